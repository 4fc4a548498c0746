// The service's dictionary XML files: a document element whose child elements are the
// records, each holding one element per column.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vd {

class Database;

// Reads the records of a dictionary file into a table: the i-th wanted element fills the
// i-th column (by default the columns are the table's own and the elements are named
// after them). A wanted element that is missing gives an empty value; the first element
// of a name counts; a record that cannot be stored is skipped. When the file cannot be
// loaded the notice "xml载入失败" with the reason is shown and false returned.
bool XmlFileToDataSet(Database& db, const QString& path, const QString& table, QStringList elements = {},
                      QStringList columns = {}, int* stored = nullptr);

// The trimmed text of the named element of the first record, for reading INFO.xml's batch
// id; nullopt when the file has no record. A file that cannot be loaded throws VdError.
std::optional<QString> FirstRecordValue(const QString& path, const QString& element);

}  // namespace vd
