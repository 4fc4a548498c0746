// Duplicate detection and merge of two workstation files of 50,000 applicants each
// (three work-history rows per applicant). Prints the figures; run by hand:
//   build/bin/merge_bench [applicants-per-file] [photo-bytes]
#include "DataModule.h"
#include "DemoData.h"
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
  const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int photo = argc > 2 ? std::atoi(argv[2]) : 0;
  QTemporaryDir dir;
  TerminalPrompter prompter(true);
  ScopedPrompter scope(prompter);
  Globals().MaxApplications = QStringLiteral("2");

  QElapsedTimer t;
  t.start();
  TvdDataModule local;
  local.OpenDatabase(dir.path() + "/local.db", QString::fromLatin1(kDefaultDatabaseKey), true);
  AddDemoApplicants(local.db(), count, photo, 1);
  const QString otherPath = dir.path() + "/other.db";
  {
    TvdDataModule other;
    other.OpenDatabase(otherPath, QString::fromLatin1(kDefaultDatabaseKey), true);
    AddDemoApplicants(other.db(), count, photo, 2);
    // A tenth of the other file repeats local applicants.
    other.db().exec(QStringLiteral("ATTACH DATABASE ? AS l KEY ?"),
                    {dir.path() + "/local.db", QString::fromLatin1(kDefaultDatabaseKey)});
    other.db().execScript(QStringLiteral(
        "CREATE TEMP TABLE pick AS SELECT rowid AS r FROM main.bm WHERE rowid % 10 = 0;"
        "UPDATE main.bm SET xm = (SELECT xm FROM l.bm WHERE l.bm.rowid = main.bm.rowid), "
        "sfzh = (SELECT sfzh FROM l.bm WHERE l.bm.rowid = main.bm.rowid), "
        "zgzl = (SELECT zgzl FROM l.bm WHERE l.bm.rowid = main.bm.rowid) WHERE rowid IN (SELECT r FROM pick);"
        "DETACH DATABASE l;"));
  }
  std::printf("setup: two files of %d applicants (%d-byte photos) in %.1f s\n", count, photo, t.elapsed() / 1000.0);

  t.restart();
  const int duplicates = local.FindDuplicates(otherPath, Globals().MaxApplications);
  const qint64 find = t.elapsed();
  t.restart();
  const int inserted = local.MergeApplicants(otherPath);
  const qint64 merge = t.elapsed();
  std::printf("FindDuplicates: %lld ms (%d duplicates)\n", static_cast<long long>(find), duplicates);
  std::printf("MergeApplicants: %lld ms (%d applicants inserted, work history with them)\n",
              static_cast<long long>(merge), inserted);
  std::printf("together: %.2f s\n", (find + merge) / 1000.0);
  return 0;
}
