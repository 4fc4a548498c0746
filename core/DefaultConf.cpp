#include "DefaultConf.h"

#include "Files.h"
#include "Helpers.h"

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
  QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<Fields>\r\n");
  for (const Field& f : fields)
    xml +=
        QStringLiteral("  <Field><name>%1</name><describe>%2</describe><Rtable>%3</Rtable><type>%4</type></Field>\r\n")
            .arg(QString::fromUtf8(f.name), QString::fromUtf8(f.describe), QString::fromUtf8(f.rtable),
                 QString::fromUtf8(f.type));
  xml += QStringLiteral("</Fields>\r\n");
  return ToGbk(xml);
}

void EnsureDefaultConf(const QString& appDir) {
  const QString path = JoinPath(appDir, QStringLiteral("conf/FieldConf.xml"));
  if (QFile::exists(path)) return;
  WriteFileAtomically(path, DefaultFieldConfXml());
}

}  // namespace vd
