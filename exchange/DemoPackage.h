// A realistic dictionary package, as the service distributes it: seventeen GBK-encoded XML
// files zipped with the package password.
#pragma once

#include <QString>

namespace vd {

struct DemoBatch {
  QString bsid = QStringLiteral("2026001");
  QString name = QStringLiteral("2026年中小学教师资格认定");
  QString validBegin = QStringLiteral("2026-01-01");
  QString validEnd = QStringLiteral("2027-12-31");
};

// The demo batch of this year: valid from the first day of this year to the last day of
// the next, so that a demo workspace made today works for a while.
DemoBatch CurrentDemoBatch();

// Writes the seventeen files into dir (GBK, declared so); VdError when it cannot.
void WriteDemoPackageFiles(const QString& dir, const DemoBatch& batch);
// Writes the package archive; the password is the package password.
void WriteDemoPackage(const QString& zipPath, const QString& password, const DemoBatch& batch);

}  // namespace vd
