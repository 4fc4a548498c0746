// The person documents the service exchanges: persons/person elements, one child per mapped
// column, GBK, indented; photographs as Base64 JPEG. The column mapping files conf/datatoweb
// (upload) and conf/webtodata (receive), and the working folder tmp of the upload packages.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace vd {

class Database;
class Progress;
class Statement;

// Element names and the columns they carry, in file order.
struct ColumnMapping {
  QStringList elements, columns;
};
// Reads a mapping file: each line trimmed, split at its first "=" into element and column (a
// line without "=" names both); empty lines skipped; `upperElements` upper-cases the element
// names. Every column must be one of `knownColumns` (any case; the file's spelling becomes
// the known one): VdError naming the line otherwise, before any statement sees it.
ColumnMapping ReadColumnMapping(const QString& path, const QStringList& knownColumns, bool upperElements);

// Rows for the writer, from the current one on.
class RowCursor {
 public:
  virtual ~RowCursor() = default;
  virtual QStringList columns() const = 0;
  virtual bool atEnd() const = 0;
  virtual QVariant value(int column) const = 0;
  virtual void next() = 0;
};
// The rows of a statement, read as the writer goes (memory for one row at a time).
std::unique_ptr<RowCursor> QueryCursor(Database& db, const QString& sql, const QVariantList& params = {});

inline constexpr int kPersonsPerFile = 2000;

// Writes the next rows of `rows` (at most `limit`) as a persons document to `path`, leaving
// the cursor on the row after the last one written; returns the number written. `columns`
// and `elements` default to the cursor's columns. A byte-array value that holds a JPEG is
// written as its Base64 text; any other byte array as an empty element. Characters GBK does
// not have are written as character references. When the file exists the operator is asked
// ("… 已经存在,想要覆盖吗?", "询问"); No writes nothing and returns -1. The file appears
// only when complete. With `workHistory` each person also gets its work history (grjl rows
// of the row's id) as resumes/resume elements, written as it goes. Element names must be XML
// names (letters, digits, "_", "-", "."), or VdError.
int ExportPersonsXml(const QString& path, RowCursor& rows, const QStringList& columns, const QStringList& elements,
                     Progress& progress, int limit = kPersonsPerFile, Database* workHistory = nullptr);
// tmp/lmt.xml: every restricted person ("select * from xzk order by kssj").
void ExportRestrictedXml(Database& db, const QString& appDir, Progress& progress);
// tmp/cjdw.xml: every collection unit.
void ExportCollectionUnitsXml(Database& db, const QString& appDir, Progress& progress);
// Removes the folder tmp of the workspace with everything in it; false when it could not.
bool ClearTmpDir(const QString& appDir);
QString TmpDir(const QString& appDir);

}  // namespace vd
