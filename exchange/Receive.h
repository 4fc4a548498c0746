// Receiving the service's data: the package extracted into initinfo, its person file matched
// to the local applicants by name, identity number and qualification type (each stored value
// beginning with the received one), matched applicants updated and the others added, each
// marked numbered (flag "4"), the photograph decoded from Base64.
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
  QStringList log;  // the persons not stored: name and identity number
};

// Extracts the package into initinfo; VdError ("解压失败！请重试！" and the reason) when it
// cannot.
void ExtractReceivedPackage(const QString& appDir, const QString& package, const QString& password);
// The person file of initinfo: vd.xml when there is one, else the first *.xml by name; empty
// when there is none.
QString ReceivedPersonFile(const QString& appDir);
// Removes every *.xml of initinfo; VdError when one stays (it would be received again).
void RemoveReceivedFiles(const QString& appDir);

// Reads the persons of a received file one by one: for each child element of the document
// element, the text of the first child element of each name. Returns how many there were;
// VdError when the file is not well-formed or declares a DOCTYPE.
int ForEachReceivedPerson(const QString& xmlPath, const std::function<void(const QHash<QString, QString>&)>& person);

// Loads the persons of `xmlPath` into bm in one transaction. A person that cannot be stored is
// reported to the operator (caption "注意"), logged, and left out; the others are stored.
// VdError, with nothing stored, when the file is not well-formed XML (also half-way) or
// declares a DOCTYPE.
ReceiveResult WebXmlToDataSet(Database& db, const QString& xmlPath, const ColumnMapping& mapping, Progress& progress);

}  // namespace vd
