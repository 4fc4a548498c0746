#include "TestWorkspace.h"
#include "Clock.h"

#include "DemoData.h"
#include "Globals.h"
#include "Helpers.h"
#include "Startup.h"
#include "Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vd::test {

TestWorkspace::TestWorkspace(bool dictionaries, bool batch) {
  Globals() = GlobalValues{};
  Globals().AppDir = dir();
  scope_ = std::make_unique<ScopedPrompter>(prompter_);
  dm_ = std::make_unique<TvdDataModule>();
  dm_->DataModuleCreate(dir());
  if (dictionaries) FillDemoDictionaries(db());
  if (batch) AddDemoBatch(db());
  LoadBatchGlobals(db(), Globals(), Now());
}

TestWorkspace::~TestWorkspace() {
  dm_.reset();
  scope_.reset();
  Globals() = GlobalValues{};
}

QString TestWorkspace::dir() const { return temp_.path() + QLatin1Char('/'); }
QString TestWorkspace::path(const QString& relative) const { return dir() + relative; }

void TestWorkspace::addApplicants(int count, int photoBytes, unsigned seed) {
  AddDemoApplicants(db(), count, photoBytes, seed);
}

QString TestWorkspace::addApplicant(const QHash<QString, QString>& columns) {
  QHash<QString, QString> values = columns;
  if (!values.contains(QStringLiteral("id"))) values.insert(QStringLiteral("id"), NewRecordId());
  if (!values.contains(QStringLiteral("sxzy"))) values.insert(QStringLiteral("sxzy"), QStringLiteral("201001"));
  if (!values.contains(QStringLiteral("pcid"))) values.insert(QStringLiteral("pcid"), Globals().CurrentBatchId);
  QStringList names, marks;
  Params params;
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    names << QLatin1Char('"') + it.key() + QLatin1Char('"');
    marks << QStringLiteral("?");
    params << it.value();
  }
  db().exec(
      QStringLiteral("INSERT INTO bm (%1) VALUES (%2)").arg(names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
      params);
  return values.value(QStringLiteral("id"));
}

QString TestWorkspace::makeOtherDatabase(const QString& name, int applicants, unsigned seed, const QString& key) {
  const QString file = path(name);
  TvdDataModule other;
  other.OpenDatabase(file, key.isEmpty() ? dm_->databaseKey() : key, true);
  AddDemoApplicants(other.db(), applicants, 0, seed);
  return file;
}

void TestWorkspace::writeFile(const QString& relative, const QByteArray& bytes) const {
  const QString file = path(relative);
  QDir().mkpath(QFileInfo(file).absolutePath());
  QFile f(file);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

}  // namespace vd::test
