// Backup and restore of a large database, timed side by side with cp of the same file.
// Run by hand:
//   build/bin/backup_bench [megabytes] [rounds]
// The database (applicants with 20 KB photos) is built in a temporary folder; with
// VD_BENCH_DB=FILE it is kept in FILE and reused by later runs.
#include "Backup.h"
#include "DataModule.h"
#include "DemoData.h"
#include "Globals.h"
#include "Schema.h"
#include "TerminalPrompter.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace vd;

namespace {

// Sorts a copy; with an even count it takes the upper of the two middle values. It needs at least
// one value, so rounds must be 1 or more.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Declared ahead, because Seconds calls it.
void Shell(const QString& command);

// Each measure starts with nothing left to write back from the one before.
double Seconds(const std::function<void()>& run) {
  // sync runs before the clock starts, so flushing earlier writes is not counted.
  Shell(QStringLiteral("sync"));
  QElapsedTimer t;
  t.start();
  run();
  return t.nsecsElapsed() / 1e9;
}

void Shell(const QString& command) {
  // A failing command is reported, but the measurement goes on.
  if (std::system(command.toUtf8().constData()) != 0) std::fprintf(stderr, "failed: %s\n", qPrintable(command));
}

// The time of each stage a restore reports.
class StageTimes : public NullProgress {
 public:
  StageTimes() { clock_.start(); }
  // Each new stage text prints the time of the stage before it. Nothing is printed before the
  // first text, and close() prints the last stage.
  void setText(const QString& text) override {
    close();
    current_ = text;
  }
  void close() {
    if (!current_.isEmpty()) std::printf("    %-28s %6.2f s\n", qPrintable(current_), clock_.nsecsElapsed() / 1e9);
    clock_.restart();
  }

 private:
  QElapsedTimer clock_;
  QString current_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Defaults: 1024 MB and 3 rounds.
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  TerminalPrompter prompter(true);
  ScopedPrompter scope(prompter);
  QTemporaryDir dir;
  const QString key = QString::fromLatin1(kDefaultDatabaseKey);
  const QString live = dir.filePath("Data/bmk.db");
  QDir().mkpath(dir.filePath("Data"));

  const QString kept = qEnvironmentVariable("VD_BENCH_DB");
  // A kept database is copied in, so the run never changes the kept file.
  if (!kept.isEmpty() && QFileInfo::exists(kept)) {
    QFile::copy(kept, live);
  } else {
    const double made = Seconds([&] {
      Database db;
      db.open(live, key, Database::OpenMode::Create);
      CreateSchema(db);
      AddDemoBatch(db);
      // The applicant count follows from the size: 1024 MB at 20 KB each gives 52428 applicants.
      AddDemoApplicants(db, megabytes * 1024 / 20, 20 * 1024, 1);
    });
    std::printf("built the database in %.1f s\n", made);
    if (!kept.isEmpty()) QFile::copy(live, kept);
  }
  const double size = QFileInfo(live).size() / 1048576.0;
  std::printf("database: %.0f MB\n", size);

  TvdDataModule dm;
  dm.OpenDatabase(live, key, false);
  const QString backup = dir.filePath("bmk2026001.db");
  const QString copy = dir.filePath("cp.db");
  std::vector<double> cp, cpSync, backupTimes, restoreTimes, check;
  for (int r = 0; r < rounds; ++r) {
    // Each round times cp alone, cp with sync, the backup, the restore with its stage times, and
    // an integrity check. The copy target is removed first so that cp writes a new file.
    QFile::remove(copy);
    cp.push_back(Seconds([&] { Shell(QStringLiteral("cp '%1' '%2'").arg(live, copy)); }));
    QFile::remove(copy);
    cpSync.push_back(Seconds([&] { Shell(QStringLiteral("cp '%1' '%2' && sync '%2'").arg(live, copy)); }));
    QFile::remove(backup);  // each copy writes a new file
    backupTimes.push_back(Seconds([&] { BackupDatabase(dm.db(), key, backup); }));
    StageTimes stages;
    restoreTimes.push_back(Seconds([&] { RestoreDatabase(dm, backup, &stages); }));
    stages.close();
    // Timed apart from the restore, on the data module's database once the restore is done, and
    // subtracted from the restore time below.
    check.push_back(Seconds([&] { dm.db().scalar(QStringLiteral("PRAGMA integrity_check")); }));
  }
  std::printf("cp:                %6.2f s (median of %d)\n", Median(cp), rounds);
  std::printf("cp + sync:         %6.2f s\n", Median(cpSync));
  std::printf("backup:            %6.2f s  (%.2fx cp + sync, the copy is flushed)\n", Median(backupTimes),
              Median(backupTimes) / Median(cpSync));
  std::printf("restore:           %6.2f s  (%.2fx cp + sync)\n", Median(restoreTimes),
              Median(restoreTimes) / Median(cpSync));
  std::printf("  of which the integrity check of the restored copy, alone: %.2f s\n", Median(check));
  std::printf("  restore without that check: %.2f s (%.2fx cp + sync)\n", Median(restoreTimes) - Median(check),
              (Median(restoreTimes) - Median(check)) / Median(cpSync));
  return 0;
}
