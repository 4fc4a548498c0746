// Receiving the service's data: the package extracted into a folder of its own, its person
// file matched to the local applicants by name, identity number and qualification type (each
// stored value beginning with the received one), matched applicants updated and the others
// added, each marked numbered (flag "4"), the photograph decoded from Base64.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

namespace vd {

class Database;
class Progress;
struct ColumnMapping;

struct ReceiveResult {
  int persons = 0, added = 0, updated = 0;
  // Persons without a name, identity number or qualification type: never matched, not stored.
  int skipped = 0;
  QStringList log;  // the persons not stored: name and identity number, or why one was skipped
};

// The summary of a completed receive: "数据导入成功，共增加 …" (with the skipped persons when
// there were any), and the counts alone for the window's result line.
QString ReceiveSuccessText(const ReceiveResult& result);
QString ReceiveCountsText(const ReceiveResult& result);

// A received package extracted into a folder of its own under tmp/, which goes with the object
// (or with remove()). Only what this package brought is ever read from it; folders that an
// interrupted receive left behind are removed when the next package is extracted.
class ReceivedPackage {
 public:
  // VdError ("解压失败！请重试！" and the reason) when the package cannot be extracted.
  ReceivedPackage(const QString& appDir, const QString& package, const QString& password);
  ~ReceivedPackage();
  ReceivedPackage(const ReceivedPackage&) = delete;
  ReceivedPackage& operator=(const ReceivedPackage&) = delete;

  const QString& folder() const { return folder_; }
  // The person file: vd.xml when there is one, else the first *.xml by name; empty when
  // the package brought none.
  QString personFile() const;
  // Removes the folder; VdError when it stays.
  void remove();

 private:
  void release();
  QString folder_;
  int lock_ = -1;  // the folder's lock, held while the package is in use
};

// Reads the persons of a received file one by one: for each child element of the document
// element, the text of the first child element of each name. Returns how many there were;
// VdError when the file is not well-formed, declares a DOCTYPE, nests deeper than any person
// file does, or holds bytes its declared encoding cannot decode (a GBK or GB2312 declaration
// is read as GB18030, which also has the private-use codes of code page 936; a file declared
// GBK whose bytes are UTF-8 is refused).
int ForEachReceivedPerson(const QString& xmlPath, const std::function<void(const QHash<QString, QString>&)>& person);

// Loads the persons of `xmlPath` into bm in one transaction. A person that cannot be stored (a
// photograph that is not Base64 JPEG or over 1 MB, a text over 1,000 characters) is reported
// to the operator (caption "注意"), logged, and left out; a person without a name, identity
// number or qualification type is skipped and logged with its position; the others are
// stored, their dates as yyyy-MM-dd. VdError, with nothing stored, when the file cannot be
// read to its end (see ForEachReceivedPerson).
ReceiveResult WebXmlToDataSet(Database& db, const QString& xmlPath, const ColumnMapping& mapping, Progress& progress);

}  // namespace vd
