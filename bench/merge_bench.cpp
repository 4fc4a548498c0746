// Duplicate detection and merge of two workstation files of 50,000 applicants each
// (three work-history rows per applicant). Prints the figures; run by hand:
//   build/bin/merge_bench [applicants-per-file] [photo-bytes]
// With MERGE_BENCH_FILES=<folder>, the two files are made there once and copied from there
// on later runs of the same size (for profiling the merge alone). With VD_BENCH_SERVER, the
// window's merge (the last figure) works on that server.
#include "DataModule.h"
#include "Merge.h"
#include "Schema.h"
#include "ServerConnection.h"
#include "ServerTransfer.h"
#include "DemoData.h"
#include "Globals.h"
#include "TerminalPrompter.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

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
  const QString kept = qEnvironmentVariable("MERGE_BENCH_FILES");
  const QString keptLocal = QStringLiteral("%1/local-%2-%3.db").arg(kept).arg(count).arg(photo);
  const QString keptOther = QStringLiteral("%1/other-%2-%3.db").arg(kept).arg(count).arg(photo);
  const bool reuse = !kept.isEmpty() && QFileInfo::exists(keptLocal) && QFileInfo::exists(keptOther);
  if (reuse &&
      (!QFile::copy(keptLocal, dir.path() + "/local.db") || !QFile::copy(keptOther, dir.path() + "/other.db"))) {
    std::fprintf(stderr, "cannot copy the kept files\n");
    return 1;
  }
  TvdDataModule local;
  local.OpenDatabase(dir.path() + "/local.db", QString::fromLatin1(kDefaultDatabaseKey), true);
  if (!reuse) {
    AddDemoBatch(local.db());
    AddDemoApplicants(local.db(), count, photo, 1);
  }
  const QString otherPath = dir.path() + "/other.db";
  if (!reuse) {
    TvdDataModule other;
    other.OpenDatabase(otherPath, QString::fromLatin1(kDefaultDatabaseKey), true);
    AddDemoBatch(other.db());
    AddDemoApplicants(other.db(), count, photo, 2);
    // Restricted persons, a few of them known on both workstations.
    for (int i = 0; i < 2000; ++i)
      other.db().exec(
          QStringLiteral("INSERT INTO xzk (xm, sfzh, xzlx, kssj, sfyx) VALUES (?, ?, '1', '2026-01-01', 1)"),
          {QStringLiteral("限制%1").arg(i), QStringLiteral("1101011990%1").arg(i, 8, 10, QLatin1Char('0'))});
    // A tenth of the other file repeats local applicants.
    other.db().execScript(QStringLiteral("PRAGMA cipher_default_page_size = %1").arg(kNewFilePageSize));
    other.db().exec(QStringLiteral("ATTACH DATABASE ? AS l KEY ?"),
                    {dir.path() + "/local.db", QString::fromLatin1(kDefaultDatabaseKey)});
    other.db().execScript(QStringLiteral(
        "CREATE TEMP TABLE pick AS SELECT rowid AS r FROM main.bm WHERE rowid % 10 = 0;"
        "UPDATE main.bm SET xm = (SELECT xm FROM l.bm WHERE l.bm.rowid = main.bm.rowid), "
        "sfzh = (SELECT sfzh FROM l.bm WHERE l.bm.rowid = main.bm.rowid), "
        "zgzl = (SELECT zgzl FROM l.bm WHERE l.bm.rowid = main.bm.rowid) WHERE rowid IN (SELECT r FROM pick);"
        "DETACH DATABASE l;"));
  }
  if (!kept.isEmpty() && !reuse &&
      (!QFile::copy(dir.path() + "/local.db", keptLocal) || !QFile::copy(otherPath, keptOther))) {
    std::fprintf(stderr, "cannot keep the files in %s\n", qPrintable(kept));
    return 1;
  }
  // The same merge as the window runs it, on a copy of the local file made before.
  const QString windowCopy = dir.path() + "/window.db";
  QFile::copy(dir.path() + "/local.db", windowCopy);
  std::printf("setup: two files of %d applicants (%d-byte photos) in %.1f s\n", count, photo, t.elapsed() / 1000.0);

  const auto mark = [&kept](const char* what) {
    // Phase marks on the monotonic clock, for a profile taken with perf record -k CLOCK_MONOTONIC.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!kept.isEmpty())
      std::fprintf(stderr, "%s at %ld.%06ld\n", what, static_cast<long>(now.tv_sec), now.tv_nsec / 1000);
  };
  mark("FindDuplicates");
  t.restart();
  const int duplicates = local.FindDuplicates(otherPath, Globals().MaxApplications);
  const qint64 find = t.elapsed();
  const auto written = [] {
    // What this process has written and read through system calls so far, in MB.
    QFile io(QStringLiteral("/proc/self/io"));
    long long w = 0, r = 0;
    if (io.open(QIODevice::ReadOnly))
      for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:")) w = line.mid(6).trimmed().toLongLong();
        if (line.startsWith("rchar:")) r = line.mid(6).trimmed().toLongLong();
      }
    return std::make_pair(w / 1048576, r / 1048576);
  };
  const auto ioBefore = written();
  mark("MergeApplicants");
  t.restart();
  const int inserted = local.MergeApplicants(otherPath);
  const qint64 merge = t.elapsed();
  mark("end");
  const auto ioAfter = written();
  std::printf("MergeApplicants wrote %lld MB and read %lld MB; the files are %lld MB and %lld MB\n",
              ioAfter.first - ioBefore.first, ioAfter.second - ioBefore.second,
              QFileInfo(dir.path() + "/local.db").size() / 1048576, QFileInfo(otherPath).size() / 1048576);
  std::printf("FindDuplicates: %lld ms (%d duplicates)\n", static_cast<long long>(find), duplicates);
  std::printf("MergeApplicants: %lld ms (%d applicants inserted, work history with them)\n",
              static_cast<long long>(merge), inserted);
  std::printf("together: %.2f s\n", (find + merge) / 1000.0);
  {
    // Anchors: reading the other file's applicants whole (every page decrypted and checked),
    // and copying the file with cp.
    Database other;
    other.open(otherPath, QString::fromLatin1(kDefaultDatabaseKey), Database::OpenMode::ReadOnly);
    t.restart();
    const qlonglong bytes =
        other.scalar(QStringLiteral("SELECT sum(length(CAST(zp || x'' AS BLOB))) FROM bm")).toLongLong();
    const qint64 read = t.elapsed();
    t.restart();
    QProcess::execute(QStringLiteral("cp"), {otherPath, dir.path() + "/copy.db"});
    std::printf("anchors: reading the other file's applicants %lld ms (%lld MB of photos), cp of the file %lld ms\n",
                static_cast<long long>(read), bytes / 1048576, static_cast<long long>(t.elapsed()));
    QFile::remove(dir.path() + "/copy.db");
  }

  // As an operator merges a file: not read whole a moment before (its time changes).
  {
    QFile touch(otherPath);
    touch.open(QIODevice::ReadWrite);
    touch.setFileTime(QDateTime::currentDateTime().addSecs(1), QFileDevice::FileModificationTime);
  }
  // With VD_BENCH_SERVER (an empty server database; the password from PGPASSWORD or
  // ~/.pgpass) the window's merge works on the server, the local file moved there first.
  const QString server = qEnvironmentVariable("VD_BENCH_SERVER");
  if (!server.isEmpty()) {
    Database db;
    db.openServer(server);
    CopyFileToServer(db, windowCopy, QString::fromLatin1(kDefaultDatabaseKey));
    db.close();
    local.OpenServer(server, QString::fromLatin1(kDefaultDatabaseKey));
  } else {
    local.OpenDatabase(windowCopy, QString::fromLatin1(kDefaultDatabaseKey), false);
  }
  local.db().exec(QStringLiteral("INSERT INTO xzk (xm, sfzh) SELECT xm, sfzh FROM bm LIMIT 500"));
  mark("window");
  const qint64 tripsBefore = ServerConnection::RoundTrips();
  t.restart();
  const WorkstationMerge whole = MergeWorkstationFile(local, otherPath, QStringLiteral("示范师范学院"),
                                                      Globals().MaxApplications, [] { return true; });
  std::printf(
      "the window's merge of the file not checked before (the whole check, batch check, restricted persons, "
      "labels, overwrite, applicants): %.2f s "
      "(%d inserted, %d duplicates)\n",
      t.elapsed() / 1000.0, whole.inserted, whole.duplicates);
  if (local.db().isServer())
    std::printf("on the server: %lld commands, %.3f per applicant of the file\n",
                static_cast<long long>(ServerConnection::RoundTrips() - tripsBefore),
                double(ServerConnection::RoundTrips() - tripsBefore) / count);
  return 0;
}
