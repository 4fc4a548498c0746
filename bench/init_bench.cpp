// System initialisation from a full dictionary package (2,000-node major tree): first
// initialisation, re-import of the same batch, and a new batch with its backup.
//   build/bin/init_bench [applicants-before-new-batch]
#include "DataModule.h"
#include "DemoData.h"
#include "DemoPackage.h"
#include "DictionaryInit.h"
#include "Globals.h"
#include "TerminalPrompter.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace vd;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // With no argument, 10,000 applicants are added before the new batch.
  const int applicants = argc > 1 ? std::atoi(argv[1]) : 10000;
  QTemporaryDir dir;
  Globals().AppDir = dir.path() + QLatin1Char('/');
  TerminalPrompter prompter(true);
  // The prompter's save file and chooseBackupFile below give the same path, so backups need no
  // answer from a person.
  prompter.setSaveFile(dir.path() + QStringLiteral("/backup.db"));
  ScopedPrompter scope(prompter);
  const QString password = PackagePassword(Globals().AppDir);
  DemoBatch first, second;
  // The second package differs only in bsid, so loading it is a new batch.
  second.bsid = QStringLiteral("2026002");
  WriteDemoPackage(dir.path() + "/p1.zip", password, first);
  WriteDemoPackage(dir.path() + "/p2.zip", password, second);
  TvdDataModule dm;
  dm.DataModuleCreate(Globals().AppDir);
  NullProgress progress;
  DictionaryInitialiser init(dm, progress);
  init.chooseBackupFile = [&](const QString&) { return dir.path() + QStringLiteral("/backup.db"); };

  QElapsedTimer t;
  t.start();
  // Any failed run ends the program with status 1.
  if (!init.Run(dir.path() + "/p1.zip")) return 1;
  std::printf("first initialisation: %lld ms\n", static_cast<long long>(t.elapsed()));
  t.restart();
  // Running p1 a second time measures the re-import of a batch already present.
  if (!init.Run(dir.path() + "/p1.zip")) return 1;
  std::printf("same batch again: %lld ms\n", static_cast<long long>(t.elapsed()));
  // The applicants, with 20,480-byte photos, are added only now, so the first two runs see none
  // and the third has them to back up.
  AddDemoApplicants(dm.db(), applicants, 20480, 3);
  t.restart();
  if (!init.Run(dir.path() + "/p2.zip")) return 1;
  std::printf("new batch, backing up %d applicants with 20 KB photos twice: %lld ms\n", applicants,
              static_cast<long long>(t.elapsed()));
  return 0;
}
