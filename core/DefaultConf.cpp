/*
 * Builds the default contents of the three workspace configuration files and writes whichever are
 * absent. The field description is XML text encoded to GBK. The two mapping files are derived from
 * ApplicantColumns(), with ServiceName giving each column's element name, so they follow the
 * applicant schema.
 */
#include "DefaultConf.h"

#include "Files.h"
#include "Helpers.h"
#include "Schema.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace vd {

QByteArray DefaultFieldConfXml() {
  struct Field {
    const char *name, *describe, *rtable, *type;
  };
  static const Field fields[] = {
      {"zsbh", "证书编号", "", ""},
      {"sfzh", "证件号码", "", ""},
      {"xb", "性别", "xb", "table"},
      {"tbsj", "填表时间", "", "DateTime"},
      {"xm", "姓名", "", ""},
      {"gzdw", "单位", "", ""},
      {"mz", "民族", "mz", "table"},
      {"zgzl", "资格种类", "zgzl", "table"},
      {"zylb", "专业类别", "zylb", "table"},
      {"byxx", "院系", "", "yx"},
      {"rjxk", "任教学科", "rjxk", "tree"},
      {"bmd", "报名点", "bmd", "table"},
  };
  // The declaration names GBK, and ToGbk below encodes the text to match it; lines end in CRLF.
  QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<Fields>\r\n");
  // The four-argument arg() fills every placeholder in one pass, so a value containing "%2" is not
  // substituted again.
  for (const Field& f : fields)
    xml +=
        QStringLiteral("  <Field><name>%1</name><describe>%2</describe><Rtable>%3</Rtable><type>%4</type></Field>\r\n")
            .arg(QString::fromUtf8(f.name), QString::fromUtf8(f.describe), QString::fromUtf8(f.rtable),
                 QString::fromUtf8(f.type));
  xml += QStringLiteral("</Fields>\r\n");
  return ToGbk(xml);
}

namespace {

// Four columns have fixed element names; any other is upper-cased, so "gzdw" maps to "GZDW".
QString ServiceName(const QString& column) {
  if (column == QLatin1String("xm")) return QStringLiteral("NAME");
  if (column == QLatin1String("sfzh")) return QStringLiteral("IDNO");
  if (column == QLatin1String("zgzl")) return QStringLiteral("CTID");
  if (column == QLatin1String("zp")) return QStringLiteral("PHOTO");
  return column.toUpper();
}

// Every applicant column but the local record id (and, received, the state the receipt sets).
QByteArray Mapping(bool upload) {
  QString text;
  // Only the upload mapping carries the record id, as "id=id". The loop skips "id" in both
  // directions and "flag" only when receiving. Each line reads element=column, e.g. "NAME=xm".
  if (upload) text += QStringLiteral("id=id\r\n");
  for (const QString& column : ApplicantColumns()) {
    if (column == QLatin1String("id") || (!upload && column == QLatin1String("flag"))) continue;
    text += ServiceName(column) + QLatin1Char('=') + column + QStringLiteral("\r\n");
  }
  return text.toUtf8();
}

}  // namespace

QByteArray DefaultDataToWeb() { return Mapping(true); }
QByteArray DefaultWebToData() { return Mapping(false); }

void EnsureDefaultConf(const QString& appDir) {
  const struct {
    const char* name;
    QByteArray (*content)();
  } files[] = {{"conf/FieldConf.xml", DefaultFieldConfXml},
               {"conf/datatoweb", DefaultDataToWeb},
               {"conf/webtodata", DefaultWebToData}};
  for (const auto& f : files) {
    const QString path = JoinPath(appDir, QString::fromLatin1(f.name));
    // An existing file is left as it is, and its content function runs only when the file is
    // missing.
    if (!QFile::exists(path)) WriteFileAtomically(path, f.content());
  }
}

}  // namespace vd
