#include "FieldConf.h"

#include "DictionaryXml.h"
#include "Schema.h"

#include <libxml/tree.h>

namespace vd {

namespace {

QString ChildText(xmlNodePtr parent, const char* name) {
  for (xmlNodePtr c = parent->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST name) == 0) {
      xmlChar* text = xmlNodeGetContent(c);
      const QString out = QString::fromUtf8(reinterpret_cast<const char*>(text)).trimmed();
      xmlFree(text);
      return out;
    }
  }
  return {};
}

}  // namespace

bool LoadFieldConf(const QString& path, QVector<FieldDescription>* fields, QString* error) {
  fields->clear();
  xmlDoc* doc = LoadXmlFile(path, error);
  if (!doc) return false;
  for (xmlNodePtr f = xmlDocGetRootElement(doc)->children; f; f = f->next) {
    if (f->type != XML_ELEMENT_NODE) continue;
    FieldDescription d{ChildText(f, "name"), ChildText(f, "describe"), ChildText(f, "Rtable"), ChildText(f, "type")};
    if (!IsSchemaColumn(QStringLiteral("bm"), d.name)) continue;
    if (!d.rtable.isEmpty() && !SchemaTables().contains(d.rtable, Qt::CaseInsensitive)) continue;
    fields->append(d);
  }
  xmlFreeDoc(doc);
  return true;
}

}  // namespace vd
