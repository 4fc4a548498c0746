#include "DictionaryXml.h"

#include "Database.h"
#include "Prompter.h"
#include "Schema.h"

#include <QFile>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace vd {

namespace {

xmlNodePtr FirstChildElement(xmlNodePtr parent, const QByteArray& name) {
  for (xmlNodePtr c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(c->name)) return c;
  return nullptr;
}

QString Content(xmlNodePtr node) {
  if (!node) return {};
  xmlChar* text = xmlNodeGetContent(node);
  const QString out = QString::fromUtf8(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return out;
}

QVector<xmlNodePtr> Records(xmlDoc* doc) {
  QVector<xmlNodePtr> records;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (!root) return records;
  for (xmlNodePtr c = root->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) records << c;
  return records;
}

}  // namespace

xmlDoc* LoadXmlFile(const QString& path, QString* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("无法打开文件 %1").arg(path);
    return nullptr;
  }
  const QByteArray bytes = f.readAll();
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    *error = QStringLiteral("xml创建失败");
    return nullptr;
  }
  xmlDoc* doc = xmlCtxtReadMemory(ctxt, bytes.constData(), bytes.size(), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
  if (!doc) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    *error = e && e->message ? QStringLiteral("第 %1 行：%2").arg(e->line).arg(QString::fromUtf8(e->message).trimmed())
                             : QStringLiteral("文件不是有效的XML");
    xmlFreeParserCtxt(ctxt);
    return nullptr;
  }
  xmlFreeParserCtxt(ctxt);
  if (doc->intSubset || doc->extSubset) {
    xmlFreeDoc(doc);
    *error = QStringLiteral("文件含有DOCTYPE声明，不予读取");
    return nullptr;
  }
  if (!xmlDocGetRootElement(doc)) {
    xmlFreeDoc(doc);
    *error = QStringLiteral("文件没有根元素");
    return nullptr;
  }
  return doc;
}

bool XmlFileToDataSet(Database& db, const QString& path, const QString& table, QStringList elements,
                      QStringList columns, int* stored) {
  if (columns.isEmpty()) columns = SchemaColumns(table);
  if (elements.isEmpty()) elements = columns;
  for (const QString& c : columns)
    if (!IsSchemaColumn(table, c)) throw DbError(QStringLiteral("no column %1 in %2").arg(c, table));
  QString error;
  xmlDoc* doc = LoadXmlFile(path, &error);
  if (!doc) {
    CurrentPrompter().notice(QStringLiteral("xml载入失败\r\r") + error);
    return false;
  }
  const int n = qMin(elements.size(), columns.size());
  QStringList quoted, marks;
  for (int i = 0; i < n; ++i) {
    quoted << QLatin1Char('"') + columns[i] + QLatin1Char('"');
    marks << QStringLiteral("?");
  }
  QVector<QByteArray> names;
  for (int i = 0; i < n; ++i) names << elements[i].toUtf8();
  Statement insert(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                           .arg(table, quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
  int count = 0;
  for (xmlNodePtr record : Records(doc)) {
    insert.reset();
    for (int i = 0; i < n; ++i) insert.bind(i + 1, Content(FirstChildElement(record, names[i])));
    try {
      insert.step();
      ++count;
    } catch (const DbError&) {
      // A record that cannot be stored is left out; the next one is read.
    }
  }
  xmlFreeDoc(doc);
  if (stored) *stored = count;
  return true;
}

FirstRecord FirstRecordValue(const QString& path, const QString& element, QString* value, QString* error) {
  xmlDoc* doc = LoadXmlFile(path, error);
  if (!doc) return FirstRecord::Unreadable;
  const QVector<xmlNodePtr> records = Records(doc);
  if (records.isEmpty()) {
    xmlFreeDoc(doc);
    return FirstRecord::NoRecord;
  }
  *value = Content(FirstChildElement(records.first(), element.toUtf8())).trimmed();
  xmlFreeDoc(doc);
  return FirstRecord::Found;
}

}  // namespace vd
