#include "DemoPackage.h"

#include "DemoData.h"
#include "DictionaryInit.h"
#include "Helpers.h"
#include "Zip.h"

#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>

namespace vd {

namespace {

QString Escaped(const QString& text) { return text.toHtmlEscaped(); }

bool WriteGbkXml(const QString& path, const QStringList& elements, const QList<QStringList>& rows, QString* error) {
  QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<DATA>\r\n");
  for (const QStringList& row : rows) {
    xml += QStringLiteral("  <ROW>");
    for (int i = 0; i < elements.size(); ++i)
      xml += QStringLiteral("<%1>%2</%1>").arg(elements[i], Escaped(i < row.size() ? row[i] : QString()));
    xml += QStringLiteral("</ROW>\r\n");
  }
  xml += QStringLiteral("</DATA>\r\n");
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(ToGbk(xml)) < 0 || !f.commit()) {
    if (error) *error = QStringLiteral("无法写入 %1").arg(path);
    return false;
  }
  return true;
}

}  // namespace

bool WriteDemoPackageFiles(const QString& dir, const DemoBatch& batch, QString* error) {
  QDir().mkpath(dir);
  for (const InitStep& step : InitSteps()) {
    if (step.file.isEmpty()) continue;
    const QList<QStringList> rows = step.table == QLatin1String("bmd")
                                        ? QList<QStringList>{{batch.bsid, batch.name, batch.validBegin, batch.validEnd}}
                                        : DemoDictionaryRows(step.table);
    if (!WriteGbkXml(JoinPath(dir, step.file), step.elements, rows, error)) return false;
  }
  return true;
}

bool WriteDemoPackage(const QString& zipPath, const QString& password, const DemoBatch& batch, QString* error) {
  QTemporaryDir temp;
  if (!temp.isValid() || !WriteDemoPackageFiles(temp.path(), batch, error)) return false;
  QStringList files;
  for (const QString& name : RequiredPackageFiles()) files << JoinPath(temp.path(), name);
  return CreateZip(zipPath, files, password, error);
}

}  // namespace vd
