#include "DataModule.h"
#include "DemoData.h"
#include "Workspace.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
using namespace vd;
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString key = QString::fromLatin1(kDefaultDatabaseKey);
  const QString src = "/tmp/probe/big.db";
  QElapsedTimer t;
  if (!QFile::exists(src)) {
    t.start();
    Database db;
    db.open(src, key, Database::OpenMode::Create);
    TvdDataModule dm;
    dm.OpenDatabase(src, key, true);
    AddDemoApplicants(dm.db(), 50000, 20000, 1);
    std::printf("made in %.1f s\n", t.elapsed() / 1000.0);
  }
  TvdDataModule dm;
  dm.OpenDatabase(src, key, false);
  QFile::remove("/tmp/probe/cp.db");
  QFile::remove("/tmp/probe/bk.db");
  t.start();
  std::system("cp /tmp/probe/big.db /tmp/probe/cp.db && sync -f /tmp/probe/cp.db");
  std::printf("cp+sync %lld ms\n", t.elapsed());
  t.restart();
  dm.db().backupTo("/tmp/probe/bk.db", key);
  std::printf("backupTo %lld ms\n", t.elapsed());
  t.restart();
  QVariant r = dm.db().scalar("PRAGMA integrity_check");
  std::printf("integrity %lld ms %s\n", t.elapsed(), qPrintable(r.toString()));
  t.restart();
  r = dm.db().scalar("PRAGMA quick_check");
  std::printf("quick %lld ms %s\n", t.elapsed(), qPrintable(r.toString()));
  QFile::remove("/tmp/probe/cp.db");
  t.restart();
  std::system("cp /tmp/probe/big.db /tmp/probe/cp.db");
  std::printf("cp %lld ms\n", t.elapsed());
  return 0;
}
