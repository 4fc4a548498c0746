/*
 * Sets up and tears down a test's workspace. The constructor resets the process globals and points
 * them at a temporary folder. In a server run it also creates a fresh server database and writes
 * its address to the main ini before the data module is created and filled with demo rows. The
 * destructor undoes these steps in reverse. Static helpers read the server's address and password
 * from files in VD_TEST_SERVER_DIR and create or drop databases on it.
 */
#include "TestWorkspace.h"
#include "Clock.h"

#include "DemoData.h"
#include "Globals.h"
#include "Helpers.h"
#include "Ini.h"
#include "ServerConnection.h"
#include "Startup.h"
#include "Workspace.h"

#include <unistd.h>

#include <atomic>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vd::test {

namespace {

// Returns one trimmed file of the server run's folder. The result is empty when the variable is
// unset or the file cannot be read, and an empty url is how callers tell a file run from a server
// run.
QString ServerFile(const char* name) {
  const QString dir = qEnvironmentVariable("VD_TEST_SERVER_DIR");
  if (dir.isEmpty()) return {};
  QFile f(dir + QLatin1Char('/') + QLatin1String(name));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

}  // namespace

QString TestWorkspace::TestServerUrl(const QString& database) {
  QString url = ServerFile("url");
  if (url.isEmpty()) return {};
  // The password reaches the server's library by its environment, never in an address.
  qputenv("PGPASSWORD", TestServerPassword().toUtf8());
  // This swaps the database in the address: ".../postgres?user=x" becomes ".../name?user=x". An
  // address without that exact text is returned as it was.
  return url.replace(QStringLiteral("/postgres?"), QLatin1Char('/') + database + QLatin1Char('?'));
}

QString TestWorkspace::TestServerPassword() { return ServerFile("password"); }

QString TestWorkspace::CreateServerDatabase() {
  // The process id plus a per-process counter gives names like vdws_4321_1, then vdws_4321_2. This
  // keeps names apart when several test processes share one cluster.
  static std::atomic<int> counter{0};
  const QString name = QStringLiteral("vdws_%1_%2").arg(getpid()).arg(++counter);
  ServerConnection admin;
  admin.open(TestServerUrl());
  admin.execScript(QStringLiteral("CREATE DATABASE %1").arg(name));
  return name;
}

void TestWorkspace::DropServerDatabase(const QString& name) {
  // Errors are swallowed, so the destructor that calls this never throws.
  try {
    ServerConnection admin;
    admin.open(TestServerUrl());
    admin.execScript(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
  } catch (const VdError&) {
    // The cluster goes away with the run.
  }
}

QString TestWorkspace::serverUrl() const { return onServer() ? TestServerUrl(serverDatabase_) : QString(); }

void TestWorkspace::openStation(Database& db) {
  if (onServer())
    db.openServer(serverUrl());
  else
    db.open(DatabasePath(dir()), dm().databaseKey());
}

TestWorkspace::TestWorkspace(bool dictionaries, bool batch, Store store) {
  // Globals are reset and AppDir set before anything else reads them. The ini entry is written
  // before the data module is created.
  Globals() = GlobalValues{};
  Globals().AppDir = dir();
  if (store == Store::AsRun && !TestServerUrl().isEmpty()) {
    serverDatabase_ = CreateServerDatabase();
    WriteIni(MainIniPath(dir()), QStringLiteral("database"), QStringLiteral("server"), serverUrl());
  }
  // Prompts go to the scripted prompter until scope_ is reset in the destructor.
  scope_ = std::make_unique<ScopedPrompter>(prompter_);
  dm_ = std::make_unique<TvdDataModule>();
  dm_->DataModuleCreate(dir());
  if (dictionaries) FillDemoDictionaries(db());
  if (batch) AddDemoBatch(db());
  LoadBatchGlobals(db(), Globals(), Now());
}

TestWorkspace::~TestWorkspace() {
  // The data module is closed before its server database is dropped with FORCE. Then the prompter
  // scope ends and the globals are cleared for the next test.
  dm_.reset();
  if (onServer()) DropServerDatabase(serverDatabase_);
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
  // Missing id, major and batch get defaults. Column names are quoted and values bound as
  // parameters. QHash order is arbitrary, but names, marks and params are filled in one loop, so
  // they stay aligned.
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
  // An empty key means the workspace's own database key. The new applicants carry no photo bytes.
  other.OpenDatabase(file, key.isEmpty() ? dm_->databaseKey() : key, true);
  AddDemoApplicants(other.db(), applicants, 0, seed);
  return file;
}

void TestWorkspace::writeFile(const QString& relative, const QByteArray& bytes) const {
  const QString file = path(relative);
  // Parent folders are created first. If the open fails, nothing is written and no error is
  // reported.
  QDir().mkpath(QFileInfo(file).absolutePath());
  QFile f(file);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

}  // namespace vd::test
