/*
 * Loads a dictionary XML document through the Xml helpers and treats the root's child elements as
 * records. XmlFileToDataSet binds chosen child elements of each record into one prepared INSERT,
 * with a savepoint per row. FirstRecordValue reads a single element of the first record only.
 */
#include "DictionaryXml.h"

#include "Database.h"
#include "Prompter.h"
#include "Schema.h"

#include "Xml.h"

namespace vd {

namespace {

QVector<xmlNodePtr> Records(xmlDoc* doc) { return ChildElements(xmlDocGetRootElement(doc)); }

}  // namespace

bool XmlFileToDataSet(Database& db, const QString& path, const QString& table, QStringList elements,
                      QStringList columns, int* stored) {
  // Columns default before elements, because the default elements are the resolved column names.
  if (columns.isEmpty()) columns = SchemaColumns(table);
  if (elements.isEmpty()) elements = columns;
  // Columns are checked before the file is loaded, so an unknown column throws DbError instead of
  // showing the load notice.
  for (const QString& c : columns)
    if (!IsSchemaColumn(table, c)) throw DbError(QStringLiteral("no column %1 in %2").arg(c, table));
  XmlDocument doc;
  try {
    doc = LoadXmlFile(path);
  } catch (const VdError& e) {
    CurrentPrompter().notice(QStringLiteral("xml载入失败\r\r") + e.message());
    return false;
  }
  // Only the shorter list is paired. For example, 3 elements and 5 columns fill the first 3
  // columns and leave the other 2 out of the INSERT.
  const int n = qMin(elements.size(), columns.size());
  QStringList quoted, marks;
  for (int i = 0; i < n; ++i) {
    quoted << QLatin1Char('"') + columns[i] + QLatin1Char('"');
    marks << QStringLiteral("?");
  }
  QVector<QByteArray> names;
  // The UTF-8 names are built once and outlive the loop, because their constData pointers are
  // handed to FirstChildElement for every record.
  for (int i = 0; i < n; ++i) names << elements[i].toUtf8();
  Statement insert(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                           .arg(table, quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
  int count = 0;
  for (xmlNodePtr record : Records(doc.get())) {
    insert.reset();
    for (int i = 0; i < n; ++i) insert.bind(i + 1, NodeText(FirstChildElement(record, names[i].constData())));
    try {
      // A per-row savepoint undoes a refused row alone, so the rows stored before it stay.
      RowSavepoint row(db);
      insert.step();
      row.release();
      ++count;
    } catch (const DbError& e) {
      // A record the table refuses (a second row of one id, say) is left out and the next
      // one is read; a failure of the file itself ends the import.
      if (!e.isRowRefused()) throw;
    }
  }
  // This counts only rows actually inserted; skipped records are not counted.
  if (stored) *stored = count;
  return true;
}

std::optional<QString> FirstRecordValue(const QString& path, const QString& element) {
  const XmlDocument doc = LoadXmlFile(path);
  const QVector<xmlNodePtr> records = Records(doc.get());
  if (records.isEmpty()) return std::nullopt;
  return NodeText(FirstChildElement(records.first(), element.toUtf8().constData())).trimmed();
}

}  // namespace vd
