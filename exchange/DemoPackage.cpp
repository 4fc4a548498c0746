/*
 * Builds a demo dictionary package: a batch for the current year, one GBK XML file for each
 * InitSteps step that names a file, and a password-protected zip of those files. The files are
 * written into a temporary directory, which QTemporaryDir removes when WriteDemoPackage returns or
 * throws.
 */
#include "DemoPackage.h"

#include "Clock.h"
#include "Errors.h"
#include "Files.h"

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

// Each row gets one element per name in elements. Cells missing from a short row are written
// empty, and the text is HTML-escaped so markup characters stay data.
void WriteGbkXml(const QString& path, const QStringList& elements, const QList<QStringList>& rows) {
  QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<DATA>\r\n");
  for (const QStringList& row : rows) {
    xml += QStringLiteral("  <ROW>");
    for (int i = 0; i < elements.size(); ++i)
      xml += QStringLiteral("<%1>%2</%1>").arg(elements[i], Escaped(i < row.size() ? row[i] : QString()));
    xml += QStringLiteral("</ROW>\r\n");
  }
  xml += QStringLiteral("</DATA>\r\n");
  WriteFileAtomically(path, ToGbk(xml));
}

}  // namespace

// For year Y the id is Y followed by 001, valid from the first day of Y to the last day of Y + 1.
DemoBatch CurrentDemoBatch() {
  const int year = Today().year();
  DemoBatch batch;
  batch.bsid = QString::number(year) + QStringLiteral("001");
  batch.name = QStringLiteral("%1年中小学教师资格认定").arg(year);
  batch.validBegin = QStringLiteral("%1-01-01").arg(year);
  batch.validEnd = QStringLiteral("%1-12-31").arg(year + 1);
  return batch;
}

void WriteDemoPackageFiles(const QString& dir, const DemoBatch& batch) {
  MakeDirectory(dir);
  for (const InitStep& step : InitSteps()) {
    if (step.file.isEmpty()) continue;
    // bmd holds the single batch row, in the order of its step's elements; every other table takes
    // its demo rows.
    const QList<QStringList> rows = step.table == QLatin1String("bmd")
                                        ? QList<QStringList>{{batch.bsid, batch.name, batch.validBegin, batch.validEnd}}
                                        : DemoDictionaryRows(step.table);
    WriteGbkXml(JoinPath(dir, step.file), step.elements, rows);
  }
}

void WriteDemoPackage(const QString& zipPath, const QString& password, const DemoBatch& batch) {
  QTemporaryDir temp;
  if (!temp.isValid()) throw VdError(QStringLiteral("无法创建临时目录"));
  WriteDemoPackageFiles(temp.path(), batch);
  QStringList files;
  // Zips the files named by RequiredPackageFiles, the same seventeen names the file steps write.
  for (const QString& name : RequiredPackageFiles()) files << JoinPath(temp.path(), name);
  CreateZip(zipPath, files, password);
}

}  // namespace vd
