#include "Backup.h"
#include "BackupCommands.h"
#include "DataModule.h"
#include "DemoData.h"
#include "ErrorBoundary.h"
#include "Startup.h"
#include "Globals.h"
#include "Schema.h"
#include "TestHelpers.h"
#include "TestWorkspace.h"
#include "MainWindow.h"
#include "EntryWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

// What a restore replaces, as one comparable text.
QString Fingerprint(Database& db) {
  QStringList parts;
  for (const char* sql : {"SELECT count(*) || ':' || ifnull(max(id),'') FROM bm", "SELECT count(*) FROM grjl",
                          "SELECT group_concat(pcid || PCNAME || ismultitc) FROM bmd", "SELECT count(*) FROM xzk"})
    parts << db.scalar(sql).toString();
  return parts.join(QLatin1Char('|'));
}

QString Integrity(const QString& path, const QString& key) {
  Database db;
  db.open(path, key);
  return db.scalar("PRAGMA integrity_check").toString();
}

// A backup of the workspace as it is now, changed afterwards so that a restore shows.
struct RestoreFixture {
  TestWorkspace ws;
  QString backup;
  QString backedUp;  // the fingerprint the backup holds
  QString current;   // the database's after the changes
  // The backup holds 30 applicants with photos of `photoBytes`.
  explicit RestoreFixture(int photoBytes = 2000) {
    ws.addApplicants(30, photoBytes, 5);
    ws.db().exec("UPDATE bmd SET PCNAME = '备份时的批次', ismultitc = '2'");
    backup = ws.path("bk/bmk2026001.db");
    QDir().mkpath(ws.path("bk"));
    BackupDatabase(ws.db(), ws.dm().databaseKey(), backup);
    backedUp = Fingerprint(ws.db());
    ws.addApplicants(7, 0, 77);
    ws.db().exec("UPDATE bmd SET PCNAME = '现在的批次', ismultitc = '1'");
    ws.db().exec("INSERT INTO xzk (xm, sfzh) VALUES ('王五', '110101199001013333')");
    current = Fingerprint(ws.db());
  }
  QString live() { return ws.path("Data/bmk.db"); }
};

}  // namespace

TEST(Backup, ProposesTheBatchNameAsksBeforeReplacingAndCopiesTheWholeDatabase) {
  TestWorkspace ws;
  ws.addApplicants(25, 3000, 3);
  MainWindow main;
  QLabel& status = *main.statusPanel(0);
  status.setText("就绪");
  const QString target = ws.path("bmk2026001.db");
  ws.prompter().chooseFile(target);
  BackupCommand(main);
  EXPECT_EQ(ws.prompter().proposed.value(0), ws.path("bmk2026001.db"));
  EXPECT_EQ(ws.prompter().captioned(), QStringList({"注意|数据备份成功！"}));
  EXPECT_EQ(ws.prompter().shown.last().icon, Prompter::Icon::Information);
  EXPECT_EQ(status.text(), "就绪");
  EXPECT_EQ(Integrity(target, ws.dm().databaseKey()), "ok");
  {
    Database copy;
    copy.open(target, ws.dm().databaseKey());
    EXPECT_EQ(Fingerprint(copy), Fingerprint(ws.db()));
  }

  // An existing file is replaced only on Yes.
  ws.addApplicants(2, 0, 4);
  const QByteArray first = FileHash(target);
  ws.prompter().clear();
  ws.prompter().chooseFile(target);
  ws.prompter().answer(false);
  BackupCommand(main);
  EXPECT_EQ(ws.prompter().questions, QStringList({"文件已经存在是否覆盖？"}));
  EXPECT_TRUE(ws.prompter().shown.isEmpty());
  EXPECT_EQ(FileHash(target), first);
  ws.prompter().chooseFile(target);
  ws.prompter().answer(true);
  BackupCommand(main);
  EXPECT_NE(FileHash(target), first);
  EXPECT_FALSE(QFile::exists(target + ".part"));

  // The open database is no target; a cancelled dialog does nothing.
  ws.prompter().clear();
  EXPECT_TRUE(FailureText([&] {
                BackupDatabase(ws.db(), ws.dm().databaseKey(), ws.path("Data/bmk.db"));
              }).contains("不能把备份写到正在使用的数据库文件上"));
  ws.prompter().chooseFile(ws.path("Data/bmk.db"));
  RunGuarded([&] { BackupCommand(main); });  // refused before the question about replacing it
  EXPECT_TRUE(ws.prompter().questions.isEmpty());
  ASSERT_EQ(ws.prompter().shown.size(), 1);
  EXPECT_TRUE(ws.prompter().shown[0].text.startsWith("不能把备份写到正在使用的数据库文件上"));
  ws.prompter().clear();
  ws.prompter().chooseFile(QString());
  BackupCommand(main);
  EXPECT_TRUE(ws.prompter().shown.isEmpty());
  EXPECT_EQ(ws.db().scalar("PRAGMA integrity_check").toString(), "ok");

  // Nor is any file kept beside it: it would be deleted, or played back into the database.
  for (const char* companion : {"Data/bmk.db-journal", "Data/bmk.db-wal", "Data/bmk.db-shm", "Data/bmk.db.restoring",
                                "Data/bmk.db.restoring-journal"}) {
    SCOPED_TRACE(companion);
    EXPECT_TRUE(FailureText([&] {
                  BackupDatabase(ws.db(), ws.dm().databaseKey(), ws.path(companion));
                }).contains("不能把备份写到正在使用的数据库文件上"));
    EXPECT_FALSE(QFile::exists(ws.path(companion)));
  }
}

// Another connection commits rows ten at a time while backups are taken: every backup is a
// whole database holding whole transactions.
TEST(Backup, CopiesAreConsistentWhileAnotherConnectionWrites) {
  TestWorkspace ws;
  ws.addApplicants(200, 4000, 9);
  const QString key = ws.dm().databaseKey();
  // The writer commits without a pause: under a loaded machine a reader may wait for the
  // shared lock longer than the usual 3 s, as long as the writer may wait for its own.
  ws.db().setBusyTimeout(10000);
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    Database w;
    w.open(ws.path("Data/bmk.db"), key);
    w.setBusyTimeout(10000);
    const QByteArray photo(4000, 'p');
    for (int round = 0; !stop; ++round) {
      Transaction tx(w);
      for (int i = 0; i < 10; ++i)
        w.exec("INSERT INTO bm (id, xm, sfzh, zp) VALUES (?, '写入', ?, ?)",
               {QStringLiteral("W%1-%2").arg(round).arg(i), QString::number(round), photo});
      tx.commit();
      ++commits;
    }
  });
  // Whatever the copies throw, the writer is stopped and joined (a joinable thread left
  // behind would abort the whole program instead of failing this test).
  struct StopWriter {
    std::atomic<bool>& stop;
    std::thread& writer;
    ~StopWriter() {
      stop = true;
      if (writer.joinable()) writer.join();
    }
  } stopWriter{stop, writer};
  for (int i = 0; i < 8; ++i) {
    const QString target = ws.path(QStringLiteral("b%1.db").arg(i));
    BackupDatabase(ws.db(), key, target);
    Database copy;
    copy.open(target, key);
    EXPECT_EQ(copy.scalar("PRAGMA integrity_check").toString(), "ok");
    EXPECT_EQ(Count(copy, "SELECT count(*) FROM bm WHERE xm = '写入'") % 10, 0);
  }
  stop = true;
  writer.join();
  EXPECT_GT(commits.load(), 0);
}

namespace {

// The main window with its entry window open, as the operator has them.
struct OpenMainWindow {
  OpenMainWindow() {
    MainWindow::SetEntryWindowFactory([](MainWindow&) -> QWidget* { return new EntryWindow; });
    main = std::make_unique<MainWindow>();
    main->openEntryWindow();
    entry = qobject_cast<EntryWindow*>(main->entryWindow());
  }
  ~OpenMainWindow() {
    main.reset();
    MainWindow::SetEntryWindowFactory({});
  }
  QString entryCount() const {
    auto* panel = entry->StatusBar1->findChild<QLabel*>("StatusPanel2");
    return panel ? panel->text() : QString();
  }
  std::unique_ptr<MainWindow> main;
  EntryWindow* entry = nullptr;
};

}  // namespace

TEST(Restore, TheSameBatchReplacesTheDatabaseAndReloads) {
  RestoreFixture f;
  OpenMainWindow w;
  ASSERT_NE(w.entry, nullptr);
  EXPECT_EQ(w.entryCount(), "记录数：37");
  EXPECT_EQ(Globals().MaxApplications, "1");
  f.ws.prompter().answer(true);
  f.ws.prompter().chooseFile(f.backup);
  RestoreCommand(*w.main);
  EXPECT_EQ(f.ws.prompter().questions, QStringList({"数据恢复会导致在数据备份之后的所有更改都丢失，确实要恢复吗？"}));
  EXPECT_EQ(f.ws.prompter().proposed.value(0), f.ws.path("bmk2026001.db"));
  EXPECT_EQ(f.ws.prompter().captioned(), QStringList({"提示|数据恢复成功！"}));
  // The batch values and the entry window follow the restored file.
  EXPECT_EQ(Globals().MaxApplications, "2");
  EXPECT_EQ(w.entryCount(), "记录数：30");
  EXPECT_EQ(vdDataModule->applicants().rowCount(), 30);
  EXPECT_EQ(Fingerprint(f.ws.db()), f.backedUp);
  EXPECT_EQ(f.ws.db().scalar("PRAGMA integrity_check").toString(), "ok");
  EXPECT_FALSE(QFile::exists(RestoreWorkFile(f.live())));
  EXPECT_TRUE(QFile::exists(f.backup));

  // No to the question, or a cancelled dialog: nothing happens and nothing is said.
  f.ws.prompter().clear();
  f.ws.db().exec("UPDATE bmd SET ismultitc = '3'");
  f.ws.prompter().answer(false);
  RestoreCommand(*w.main);
  f.ws.prompter().answer(true);
  f.ws.prompter().chooseFile(QString());
  RestoreCommand(*w.main);
  f.ws.prompter().answer(true);
  f.ws.prompter().chooseFile(f.ws.path("no-such.db"));
  RestoreCommand(*w.main);
  EXPECT_TRUE(f.ws.prompter().shown.isEmpty());
  EXPECT_EQ(Globals().MaxApplications, "2");
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM bmd WHERE ismultitc = '3'"), 1);
}

TEST(Restore, ABackupOfSmallPagesFromEarlierVersionsRestores) {
  RestoreFixture f;
  const QString old = f.ws.path("bk/old.db");
  {
    Database backup;
    backup.open(f.backup, f.ws.dm().databaseKey());
    WriteSmallPageCopy(backup, old, f.ws.dm().databaseKey());
  }
  OpenMainWindow w;
  f.ws.prompter().answer(true);
  f.ws.prompter().chooseFile(old);
  RestoreCommand(*w.main);
  EXPECT_EQ(f.ws.prompter().captioned(), QStringList({"提示|数据恢复成功！"}));
  EXPECT_EQ(Fingerprint(f.ws.db()), f.backedUp);
  EXPECT_EQ(f.ws.db().cipherPageSize(), kOldFilePageSize);
  EXPECT_EQ(w.entryCount(), "记录数：30");
  // Backed up again, it stays a file of its own page size.
  const QString again = f.ws.path("bk/again.db");
  BackupDatabase(f.ws.db(), f.ws.dm().databaseKey(), again);
  Database copy;
  copy.open(again, f.ws.dm().databaseKey());
  EXPECT_EQ(copy.cipherPageSize(), kOldFilePageSize);
  EXPECT_EQ(Fingerprint(copy), f.backedUp);
}

TEST(Restore, BadSourcesLeaveTheDatabaseAsItWasAndOpen) {
  RestoreFixture f;
  const QString key = f.ws.dm().databaseKey();
  // Another batch.
  const QString otherBatch = f.ws.path("other-batch.db");
  {
    Database o;
    o.open(otherBatch, key, Database::OpenMode::Create);
    CreateSchema(o);
    AddDemoBatch(o, "2027001");
  }
  const QString otherKey = f.ws.path("other-key.db");
  {
    Database o;
    o.open(otherKey, "another-key", Database::OpenMode::Create);
    CreateSchema(o);
    AddDemoBatch(o);
  }
  const QString noTables = f.ws.path("no-tables.db");
  {
    Database o;
    o.open(noTables, key, Database::OpenMode::Create);
    o.execScript("CREATE TABLE bmd (pcid TEXT); INSERT INTO bmd VALUES ('2026001')");
  }
  // Cut short: the first pages (with the batch) read, the rest missing.
  const QString truncated = f.ws.path("truncated.db");
  {
    QFile in(f.backup), out(truncated);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
    out.write(in.read(in.size() / 2));
  }
  // Damaged inside: a run of bytes in the middle overwritten.
  const QString damaged = f.ws.path("damaged.db");
  {
    QFile::copy(f.backup, damaged);
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::ReadWrite));
    out.seek(out.size() / 2);
    out.write(QByteArray(3000, '\x5a'));
  }
  f.ws.writeFile("text.db", "SQLite format 3 but not really");
  // A backup that someone's crashed program left half written: it is not read, nor mended.
  const QString interrupted = f.ws.path("interrupted.db");
  QFile::copy(f.backup, interrupted);
  LeaveHotJournal(interrupted, key);
  ASSERT_TRUE(QFile::exists(interrupted + "-journal"));
  const QByteArray interruptedHash = FileHash(interrupted);

  struct Case {
    QString path;
    QString shown;
  };
  const QList<Case> cases = {
      {otherBatch, "提示|将要导入的数据不是相同批次，不能恢复！"},
      {otherKey, "错误|数据库文件无法打开（密码错误或文件已损坏）"},
      {noTables, "错误|所选文件不是本系统的数据库（缺少表 bm）"},
      {truncated, "错误|"},
      {damaged, "错误|"},
      {f.ws.path("text.db"), "错误|数据库文件无法打开（密码错误或文件已损坏）"},
      {interrupted, "错误|数据库文件上次写入时中断"},
      {f.live(), "错误|所选文件就是正在使用的数据库，不能用它恢复"},
  };
  OpenMainWindow w;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    f.ws.prompter().clear();
    f.ws.prompter().answer(true);
    f.ws.prompter().chooseFile(c.path);
    RunGuarded([&] { RestoreCommand(*w.main); });
    ASSERT_EQ(f.ws.prompter().shown.size(), 1);
    EXPECT_TRUE(f.ws.prompter().captioned()[0].startsWith(c.shown)) << f.ws.prompter().captioned()[0].toStdString();
    EXPECT_EQ(Globals().MaxApplications, "1");
    EXPECT_EQ(w.entryCount(), "记录数：37");
    // The connection is open on the unchanged database.
    ASSERT_TRUE(f.ws.db().isOpen());
    EXPECT_EQ(Fingerprint(f.ws.db()), f.current);
    EXPECT_EQ(f.ws.db().scalar("PRAGMA integrity_check").toString(), "ok");
    EXPECT_FALSE(QFile::exists(RestoreWorkFile(f.live())));
  }
  EXPECT_EQ(FileHash(interrupted), interruptedHash);
  EXPECT_TRUE(QFile::exists(interrupted + "-journal"));
}

// The restore killed at each of its stages: the database afterwards opens, is whole, and is
// either the one before or the backup; a restore after it works.
TEST(Restore, ARestoreKilledAnywhereLeavesOneWholeDatabase) {
  RestoreFixture f(400 * 1024);  // a copy in several steps
  const QString key = f.ws.dm().databaseKey();
  const QString live = f.live();
  // Kill points: the n-th report of the restore (stage texts and the copy's megabytes).
  class Killing : public NullProgress {
   public:
    explicit Killing(int at) : at_(at) {}
    void setText(const QString&) override { tick(); }
    void setPosition(int) override { tick(); }

   private:
    void tick() {
      if (++n_ == at_) raise(SIGKILL);
    }
    int at_, n_ = 0;
  };
  f.ws.dm().db().close();
  const QString changed = f.ws.path("changed.db");
  ASSERT_TRUE(QFile::copy(live, changed));
  bool sawBefore = false, sawAfter = false;
  for (int at = 1; at < 40; ++at) {
    SCOPED_TRACE(at);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TvdDataModule dm;
      dm.OpenDatabase(live, key, false);
      Killing progress(at);
      try {
        RestoreDatabase(dm, f.backup, &progress);
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!finished) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }

    EXPECT_EQ(Integrity(live, key), "ok");
    TvdDataModule dm;
    dm.OpenDatabase(live, key, false);
    const QString now = Fingerprint(dm.db());
    EXPECT_TRUE(now == f.current || now == f.backedUp) << now.toStdString();
    sawBefore |= now == f.current;
    sawAfter |= now == f.backedUp;
    if (finished) break;
    if (now == f.backedUp) {
      // Killed after the rename: put the changed database back for the next point.
      dm.db().close();
      ASSERT_TRUE(QFile::remove(live) && QFile::copy(changed, live));
    }
  }
  EXPECT_TRUE(sawBefore);
  EXPECT_TRUE(sawAfter);
  // What an interrupted restore left beside the database does not stop the next one, and
  // the old work file's journal is not played back into the new one.
  f.ws.writeFile("Data/bmk.db.restoring", "half a copy");
  ASSERT_TRUE(QFile::copy(f.backup, RestoreWorkFile(live) + ".tmp"));
  LeaveHotJournal(RestoreWorkFile(live) + ".tmp", key);
  ASSERT_TRUE(QFile::rename(RestoreWorkFile(live) + ".tmp-journal", RestoreWorkFile(live) + "-journal"));
  f.ws.dm().OpenDatabase(live, key, false);
  EXPECT_EQ(RestoreDatabase(f.ws.dm(), f.backup), RestoreOutcome::Restored);
  EXPECT_EQ(Fingerprint(f.ws.db()), f.backedUp);
  EXPECT_EQ(f.ws.db().scalar("PRAGMA integrity_check").toString(), "ok");
  EXPECT_FALSE(QFile::exists(RestoreWorkFile(live)));
  EXPECT_FALSE(QFile::exists(RestoreWorkFile(live) + "-journal"));
}

// Whether the database is in use is asked of its lock, not of the files beside it.
TEST(Restore, TheLockDecidesWhetherTheDatabaseIsInUse) {
  RestoreFixture f;
  const QString live = f.live(), key = f.ws.dm().databaseKey();
  // A journal a killed writer left cold (its header zeroed) is no use of the database.
  f.ws.writeFile("Data/bmk.db-journal", QByteArray(4096, '\0'));
  EXPECT_EQ(RestoreDatabase(f.ws.dm(), f.backup), RestoreOutcome::Restored);
  EXPECT_EQ(Fingerprint(f.ws.db()), f.backedUp);
  EXPECT_FALSE(QFile::exists(live + "-journal"));

  // A hot one is rolled back into the old file, and never meets the restored one.
  f.ws.db().close();
  LeaveHotJournal(live, key);
  ASSERT_TRUE(QFile::exists(live + "-journal"));
  f.ws.dm().OpenDatabase(live, key, false);
  EXPECT_EQ(RestoreDatabase(f.ws.dm(), f.backup), RestoreOutcome::Restored);
  EXPECT_EQ(Fingerprint(f.ws.db()), f.backedUp);
  EXPECT_EQ(f.ws.db().scalar("PRAGMA integrity_check").toString(), "ok");

  // Another program writing: the restore waits a moment for its lock, then says so and
  // leaves the database as it was, open.
  f.ws.db().exec("UPDATE bmd SET PCNAME = '使用中'");
  const QString before = Fingerprint(f.ws.db());
  Database other;
  other.open(live, key);
  other.execScript("BEGIN IMMEDIATE; UPDATE bm SET xm = xm");
  EXPECT_TRUE(
      FailureText([&] { RestoreDatabase(f.ws.dm(), f.backup); }).startsWith("数据库正被其他程序使用，没有恢复"));
  other.execScript("ROLLBACK");
  other.close();
  ASSERT_TRUE(f.ws.db().isOpen());
  EXPECT_EQ(Fingerprint(f.ws.db()), before);
  EXPECT_FALSE(QFile::exists(RestoreWorkFile(live)));
}

TEST(Restore, VdcliBackupAndRestore) {
  RestoreFixture f;
  f.ws.dm().db().close();
  auto run = [&](const QStringList& args, QString* out) {
    return RunProgram(VDCLI_BIN, QStringList{"--workdir", f.ws.dir()} + args, out);
  };
  QString out;
  const QString target = f.ws.path("cli.db");
  EXPECT_EQ(run({"backup", target}, &out), 0);
  EXPECT_EQ(out, "数据备份成功！");
  EXPECT_EQ(run({"backup", target}, &out), 1);  // exists, not confirmed
  EXPECT_EQ(run({"--yes", "backup", target}, &out), 0);
  EXPECT_EQ(run({"backup", f.live()}, &out), 2);
  EXPECT_EQ(run({"restore", f.backup}, &out), 1);  // not confirmed
  EXPECT_EQ(run({"--yes", "restore", f.ws.path("none.db")}, &out), 2);
  EXPECT_EQ(run({"--yes", "restore", f.backup}, &out), 0);
  EXPECT_EQ(out, "数据恢复成功！");
  Database db;
  db.open(f.live(), f.ws.dm().databaseKey());
  EXPECT_EQ(Fingerprint(db), f.backedUp);
  db.close();
  EXPECT_EQ(run({"--yes", "restore", target}, &out), 0);
  db.open(f.live(), f.ws.dm().databaseKey());
  EXPECT_EQ(Fingerprint(db), f.current);
}
