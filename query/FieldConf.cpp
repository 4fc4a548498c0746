/*
 * Reads each child element of the field file's root into a description, keeping only fields whose
 * name is a bm column and whose dictionary table, if one is named, is a schema table.
 */
#include "FieldConf.h"

#include "Schema.h"
#include "Xml.h"

namespace vd {

QVector<FieldDescription> LoadFieldConf(const QString& path) {
  QVector<FieldDescription> fields;
  const XmlDocument doc = LoadXmlFile(path);
  for (xmlNode* f : ChildElements(xmlDocGetRootElement(doc.get()))) {
    auto text = [f](const char* name) { return NodeText(FirstChildElement(f, name)).trimmed(); };
    FieldDescription d{text("name"), text("describe"), text("Rtable"), text("type")};
    if (!IsSchemaColumn(QStringLiteral("bm"), d.name)) continue;
    // The table check ignores case, so Rtable may be written in any case.
    if (!d.rtable.isEmpty() && !SchemaTables().contains(d.rtable, Qt::CaseInsensitive)) continue;
    fields.append(d);
  }
  return fields;
}

}  // namespace vd
