#include "DataModule.h"
#include "DemoData.h"
#include "Globals.h"
#include "Merge.h"
#include "Schema.h"
#include "RowSetModel.h"
#include "TestHelpers.h"
#include "TestWorkspace.h"
#include "BackupCommands.h"
#include "MainWindow.h"
#include "MergeWindow.h"
#include "Workbook.h"

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

// Another workstation's file: its own applicants (seed) of a batch, its restricted persons.
QString MakeWorkstation(TestWorkspace& ws, const QString& name, int applicants, unsigned seed,
                        const QString& pcid = QStringLiteral("2026001")) {
  const QString file = ws.path(name);
  Database other;
  other.open(file, ws.dm().databaseKey(), Database::OpenMode::Create);
  CreateSchema(other);
  AddDemoBatch(other, pcid);
  AddDemoApplicants(other, applicants, 0, seed, pcid);
  other.exec("UPDATE bm SET cjdw = '其他工作站'");
  return file;
}

void AddRestricted(Database& db, const QString& name, const QString& number) {
  db.exec("INSERT INTO xzk (xm, sfzh, xzlx, kssj, sfyx) VALUES (?, ?, '1', '2026-01-01', 1)", {name, number});
}

// Everything a merge may change, as one comparable text.
QString Fingerprint(Database& db) {
  QStringList parts;
  for (const char* sql :
       {"SELECT id || ':' || ifnull(cjdw,'') FROM bm ORDER BY id",
        "SELECT xm || ':' || sfzh FROM xzk ORDER BY xm, sfzh", "SELECT bmid || qsj || zsj FROM grjl ORDER BY 1"}) {
    const RowSet rows = db.query(sql);
    for (int i = 0; i < rows.rowCount(); ++i) parts << rows.value(i, 0).toString();
    parts << QStringLiteral("|");
  }
  return parts.join(QLatin1Char(','));
}

// Makes two of the other file's applicants repeat local ones: the first exactly, the second
// with another qualification type. Returns their identity numbers.
QStringList MakeCollisions(TestWorkspace& ws, const QString& other) {
  Database o;
  o.open(other, ws.dm().databaseKey());
  const RowSet local = ws.db().query("SELECT xm, sfzh, zgzl FROM bm ORDER BY rowid LIMIT 2");
  const RowSet theirs = o.query("SELECT id FROM bm ORDER BY rowid LIMIT 2");
  o.exec("UPDATE bm SET xm=?, sfzh=?, zgzl=?, gzdw='重复单位', lxdh='12345' WHERE id=?",
         {local.text(0, "xm"), local.text(0, "sfzh"), local.text(0, "zgzl"), theirs.text(0, "id")});
  o.exec("UPDATE bm SET xm=?, sfzh=?, zgzl=? WHERE id=?",
         {local.text(1, "xm"), local.text(1, "sfzh"), local.text(1, "zgzl") == "1" ? "2" : "1", theirs.text(1, "id")});
  return {local.text(0, "sfzh"), local.text(1, "sfzh")};
}

struct MergeFixture {
  TestWorkspace ws;
  QString other;
  QStringList collisions;
  MergeFixture() {
    ws.addApplicants(20, 0, 7);
    ws.db().exec("UPDATE bm SET cjdw = '本站'");
    for (const char* unit : {"示范师范学院", "市教育局认定中心"})
      ws.db().exec("INSERT INTO cjdw (cjdw) VALUES (?)", {unit});
    other = MakeWorkstation(ws, "other.db", 10, 99);
    collisions = MakeCollisions(ws, other);
    AddRestricted(ws.db(), "张三", "110101199001011234");
    Database o;
    o.open(other, ws.dm().databaseKey());
    AddRestricted(o, "张三", "110101199001011234");  // already restricted here
    AddRestricted(o, "李四", "11010119900101222x");  // new; the check character comes upper-cased
    o.exec(
        "UPDATE xzk SET zjlx='1', cxsj='2026-12-31', xzyy='作弊', zsbh='Z1', lrsj='2026-01-02 08:00:00', "
        "lrry='王', xb='1', mz='01', gzdw='某单位' WHERE xm='李四'");
  }
};

}  // namespace

TEST(Merge, WindowMergesTheSameBatchLabelledWithTheUnit) {
  // MaxApplications "1": the same person with another qualification type is a duplicate too.
  struct Case {
    const char* maxApplications;
    bool overwrite;
    int duplicates;
  };
  for (const Case c : {Case{"2", false, 1}, Case{"1", true, 2}, Case{"", false, 1}}) {
    SCOPED_TRACE(c.maxApplications);
    MergeFixture f;
    Globals().MaxApplications = QString::fromLatin1(c.maxApplications);
    const QByteArray otherBefore = FileHash(f.other);
    int reloads = 0;
    MergeWindow w;
    w.reloadEntry = [&] { ++reloads; };
    w.edtSj->setText(f.other);
    w.ComboBox1->showPopup();
    w.ComboBox1->hidePopup();
    w.ComboBox1->setCurrentIndex(w.ComboBox1->findText("示范师范学院"));
    f.ws.prompter().answer(c.overwrite);  // 记录已经存在，是否覆盖采集单位名称？
    f.ws.prompter().answer(true);         // 是否保存重复的数据？
    const QString saved = f.ws.path("dup.xlsx");
    f.ws.prompter().chooseFile(saved);
    w.merge();

    const int inserted = 10 - c.duplicates;
    EXPECT_EQ(f.ws.prompter().questions, QStringList({"记录已经存在，是否覆盖采集单位名称？", "是否保存重复的数据？"}));
    EXPECT_EQ(f.ws.prompter().captioned().value(0),
              QStringLiteral("提示|数据合并完成，导入%1条，重复%2条。").arg(inserted).arg(c.duplicates));
    EXPECT_EQ(w.statusPanel(0)->text(), QStringLiteral("导入%1重复%2").arg(inserted).arg(c.duplicates));
    EXPECT_EQ(w.statusPanel(1)->text(), "数据合并完成！");
    EXPECT_EQ(w.windowTitle(), "数据合并 - " + QDir::toNativeSeparators(f.other));
    EXPECT_TRUE(w.BitBtn1->isEnabled());
    EXPECT_EQ(reloads, 1);

    Database& db = f.ws.db();
    EXPECT_EQ(Count(db, "SELECT count(*) FROM bm"), 20 + inserted);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM bm WHERE cjdw = '示范师范学院'"),
              inserted + (c.overwrite ? 1 : 0));  // the overwrite matches type as well
    EXPECT_EQ(Count(db, "SELECT count(*) FROM grjl"), 3 * (20 + inserted));
    // The restricted person already here is not repeated; the new one arrives.
    EXPECT_EQ(Count(db, "SELECT count(*) FROM xzk WHERE xm = '张三'"), 1);
    const RowSet arrived = db.query("SELECT * FROM xzk WHERE xm = '李四'");
    ASSERT_EQ(arrived.rowCount(), 1);
    QStringList values;
    for (const char* c :
         {"sfzh", "zjlx", "xzlx", "kssj", "cxsj", "xzyy", "zsbh", "sfyx", "lrsj", "lrry", "xb", "mz", "gzdw"})
      values << arrived.text(0, c);
    // The columns that travel; sex, nation and employer stay behind.
    EXPECT_EQ(values, QStringList({"11010119900101222X", "1", "1", "2026-01-01", "2026-12-31", "作弊", "Z1", "1",
                                   "2026-01-02 08:00:00", "王", "", "", ""}));
    // Errtemp keeps the other file's duplicates, labelled like the rest.
    EXPECT_EQ(Count(db, "SELECT count(*) FROM Errtemp WHERE cjdw = '示范师范学院'"), c.duplicates);
    // The other workstation's file was only read.
    EXPECT_EQ(FileHash(f.other), otherBefore);

    // The grid lists the duplicates with name, number, employer and telephone; so does the sheet.
    const RowSet& grid = w.duplicatesModel()->rows();
    ASSERT_EQ(grid.rowCount(), c.duplicates);
    EXPECT_EQ(grid.columns(), QStringList({"姓名", "证件号码", "工作单位", "联系电话"}));
    QStringList numbers;
    for (int r = 0; r < grid.rowCount(); ++r) numbers << grid.text(r, "证件号码");
    EXPECT_EQ(numbers, f.collisions.mid(0, c.duplicates));
    EXPECT_EQ(grid.text(0, "工作单位"), "重复单位");
    EXPECT_EQ(grid.text(0, "联系电话"), "12345");
    const std::unique_ptr<SheetReader> sheet = OpenFirstSheet(saved);
    QStringList cells;
    ASSERT_TRUE(sheet->nextRow(&cells));
    EXPECT_EQ(cells, QStringList({"姓名", "证件号码", "工作单位", "联系电话"}));
    ASSERT_TRUE(sheet->nextRow(&cells));
    EXPECT_EQ(cells.value(1), f.collisions[0]);
  }
}

TEST(Merge, NoToTheOverwriteKeepsLocalUnitsAndASecondMergeFindsOnlyDuplicates) {
  MergeFixture f;
  Globals().MaxApplications = "2";
  auto merge = [&](bool overwrite) {
    return MergeWorkstationFile(f.ws.dm(), f.other, "示范师范学院", Globals().MaxApplications,
                                [overwrite] { return overwrite; });
  };
  const WorkstationMerge first = merge(false);
  EXPECT_EQ(first.inserted, 9);
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM bm WHERE sfzh = ? AND cjdw = '本站'", {f.collisions[0]}), 1);
  const WorkstationMerge again = merge(true);
  EXPECT_TRUE(again.sameBatch);
  EXPECT_EQ(again.inserted, 0);
  EXPECT_EQ(again.duplicates, 10);
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM xzk"), 2);
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM bm WHERE cjdw = '本站'"), 19);
}

// A period of work history already present for an applicant is kept once, whether it was here
// before or the other file repeats it (a file of a layout without the period's index);
// periods without dates are never the same.
TEST(Merge, AWorkHistoryPeriodAlreadyPresentIsKeptOnce) {
  for (const bool repeatedInTheFile : {false, true}) {
    SCOPED_TRACE(repeatedInTheFile);
    MergeFixture f;
    Globals().MaxApplications = "2";
    Database o;
    o.open(f.other, f.ws.dm().databaseKey());
    const QString id = o.scalar("SELECT id FROM bm ORDER BY rowid DESC LIMIT 1").toString();
    const RowSet period = o.query("SELECT qsj, zsj FROM grjl WHERE bmid = ? ORDER BY qsj LIMIT 1", {id});
    o.exec("INSERT INTO grjl (bmid, qsj, zsj, dw) VALUES (?, NULL, NULL, '无日期')", {id});
    if (repeatedInTheFile) {
      o.execScript("DROP INDEX IF EXISTS grjl_period");
      o.exec("INSERT INTO grjl (bmid, qsj, zsj, dw) VALUES (?, ?, ?, '又一次')",
             {id, period.text(0, "qsj"), period.text(0, "zsj")});
    } else {
      f.ws.db().exec("INSERT INTO grjl (bmid, qsj, zsj, dw) VALUES (?, ?, ?, '已在本站')",
                     {id, period.text(0, "qsj"), period.text(0, "zsj")});
    }
    f.ws.db().exec("INSERT INTO grjl (bmid, qsj, zsj, dw) VALUES (?, NULL, NULL, '本站无日期')", {id});
    o.close();
    const WorkstationMerge merged =
        MergeWorkstationFile(f.ws.dm(), f.other, "示范师范学院", Globals().MaxApplications, [] { return false; });
    EXPECT_EQ(merged.inserted, 9);
    // Three periods of the file (one of them already here or repeated), two without dates.
    EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM grjl WHERE bmid = ?", {id}), 5);
    EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM grjl WHERE bmid = ? AND qsj = ? AND zsj = ?",
                    {id, period.text(0, "qsj"), period.text(0, "zsj")}),
              1);
    EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM grjl"), 3 * (20 + 9) + 2);
  }
}

TEST(Merge, WithoutDuplicatesNothingIsAsked) {
  MergeFixture f;
  const QString fresh = MakeWorkstation(f.ws, "fresh.db", 5, 555);
  MergeWindow w;
  w.edtSj->setText(fresh);
  w.ComboBox1->setCurrentIndex(w.ComboBox1->findText("示范师范学院"));
  w.BitBtn1->click();  // a question now would fail the test
  EXPECT_TRUE(f.ws.prompter().questions.isEmpty());
  EXPECT_EQ(f.ws.prompter().captioned(), QStringList({"提示|数据合并完成，导入5条，重复0条。"}));
  EXPECT_EQ(w.duplicatesModel()->rowCount(), 0);
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM Errtemp"), 0);
}

TEST(Merge, AWorkstationFileOfSmallPagesFromEarlierVersionsMerges) {
  MergeFixture f;
  const QString fresh = MakeWorkstation(f.ws, "fresh.db", 5, 555);
  const QString old = f.ws.path("old.db");
  {
    Database db;
    db.open(fresh, f.ws.dm().databaseKey());
    WriteSmallPageCopy(db, old, f.ws.dm().databaseKey());
  }
  const QByteArray before = FileHash(old);
  MergeWindow w;
  w.edtSj->setText(old);
  w.ComboBox1->setCurrentIndex(w.ComboBox1->findText("示范师范学院"));
  w.BitBtn1->click();
  EXPECT_EQ(f.ws.prompter().captioned(), QStringList({"提示|数据合并完成，导入5条，重复0条。"}));
  EXPECT_EQ(FileHash(old), before);  // only read
}

TEST(Merge, RefusedFilesChangeNothing) {
  MergeFixture f;
  const QString before = Fingerprint(f.ws.db());
  const QString otherBatch = MakeWorkstation(f.ws, "batch2.db", 5, 5, "2027001");
  const QByteArray otherBatchHash = FileHash(otherBatch);
  const QString foreign = f.ws.path("foreign.db");
  {
    Database o;
    o.open(foreign, "another-key", Database::OpenMode::Create);
    CreateSchema(o);
    AddDemoBatch(o);
  }
  f.ws.writeFile("text.db", "not a database at all");
  // A file whose writer died in the middle of a transaction: refused, and left as it is.
  const QString interrupted = MakeWorkstation(f.ws, "interrupted.db", 5, 6);
  LeaveHotJournal(interrupted, f.ws.dm().databaseKey());
  const QByteArray interruptedHash = FileHash(interrupted);
  // Cut short: the beginning of a good file.
  {
    QFile in(f.other);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    f.ws.writeFile("truncated.db", in.read(in.size() / 2));
  }
  // Damaged inside: a run of bytes in the middle overwritten.
  const QString damaged = f.ws.path("damaged.db");
  {
    ASSERT_TRUE(QFile::copy(f.other, damaged));
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::ReadWrite));
    out.seek(out.size() / 2);
    out.write(QByteArray(3000, '\x5a'));
  }
  // The same damage in a file that repeats no local applicant: no question comes first, and
  // the file is read whole while it is merged.
  const QString damagedFresh = MakeWorkstation(f.ws, "damaged-fresh.db", 40, 77);
  {
    QFile out(damagedFresh);
    ASSERT_TRUE(out.open(QIODevice::ReadWrite));
    out.seek(out.size() / 2);
    out.write(QByteArray(3000, '\x5a'));
  }
  const QString alien = f.ws.path("alien.db");
  {
    Database a;
    a.open(alien, f.ws.dm().databaseKey(), Database::OpenMode::Create);
    a.execScript("CREATE TABLE bmd (pcid TEXT); INSERT INTO bmd VALUES ('2026001')");
  }

  MergeWindow w;
  w.ComboBox1->setCurrentIndex(w.ComboBox1->findText("示范师范学院"));
  struct Case {
    QString path;
    QString shown;
  };
  const QList<Case> cases = {
      {otherBatch, "提示|将要导入的数据不是相同批次，不能合并！"},
      {foreign, "错误|数据库文件无法打开（密码错误或文件已损坏）"},
      {f.ws.path("text.db"), "错误|数据库文件无法打开（密码错误或文件已损坏）"},
      {f.ws.path("truncated.db"), "错误|"},
      {damaged, "错误|"},
      {damagedFresh, "错误|数据库文件"},
      {interrupted, "错误|数据库文件上次写入时中断"},
      {alien, "错误|所选文件不是本系统的数据库（缺少表 xzk）"},
      {f.ws.path("Data/bmk.db"), "错误|所选文件就是本机正在使用的数据库"},
      {f.ws.path("missing.db"), "错误|数据库文件不存在"},
  };
  for (const Case& c : cases) {
    // On a server no file of the workspace is in use.
    if (f.ws.onServer() && c.path == f.ws.path("Data/bmk.db")) continue;
    SCOPED_TRACE(c.path.toStdString());
    f.ws.prompter().clear();
    w.edtSj->setText(c.path);
    w.BitBtn1->click();  // through the window's error boundary
    ASSERT_EQ(f.ws.prompter().shown.size(), 1);
    EXPECT_TRUE(f.ws.prompter().captioned()[0].startsWith(c.shown)) << f.ws.prompter().captioned()[0].toStdString();
    // A failure of the chosen file names that file, never the healthy local database.
    if (c.shown.startsWith("错误|") && !c.shown.contains("所选文件"))
      EXPECT_TRUE(f.ws.prompter().shown[0].text.contains(QDir::toNativeSeparators(c.path)))
          << f.ws.prompter().shown[0].text.toStdString();
    if (c.path != f.ws.path("Data/bmk.db"))
      EXPECT_FALSE(f.ws.prompter().shown[0].text.contains("bmk.db")) << f.ws.prompter().shown[0].text.toStdString();
    EXPECT_TRUE(f.ws.prompter().questions.isEmpty());
    EXPECT_TRUE(w.BitBtn1->isEnabled());
    EXPECT_EQ(Fingerprint(f.ws.db()), before);
    EXPECT_FALSE(f.ws.db().inTransaction());
    if (f.ws.onServer())
      EXPECT_FALSE(f.ws.db().tableExists("bm", "pg_temp"));  // no copy of the file stays
    else
      EXPECT_EQ(f.ws.db().query("PRAGMA database_list").rowCount(), 1);
  }
  EXPECT_EQ(FileHash(otherBatch), otherBatchHash);
  EXPECT_EQ(FileHash(interrupted), interruptedHash);
  EXPECT_FALSE(QFile::exists(f.ws.path("missing.db")));

  // Nothing chosen: the two notices, before anything is read.
  f.ws.prompter().clear();
  w.edtSj->setText("  ");
  w.merge();
  w.edtSj->setText(f.other);
  w.ComboBox1->setCurrentIndex(-1);
  w.merge();
  EXPECT_EQ(f.ws.prompter().captioned(), QStringList({"注意|请选择合并数据文件！", "注意|请选择信息采集单位！"}));
  EXPECT_EQ(Fingerprint(f.ws.db()), before);
}

// Applicants stored without an id (by older versions or other tools): a NULL matches nothing,
// so neither a duplicate nor a new one of them may change what the others' ids decide.
TEST(Merge, ApplicantsWithoutAnIdAreMergedByTheirPerson) {
  MergeFixture f;
  {
    Database o;
    o.open(f.other, f.ws.dm().databaseKey());
    // The exact duplicate loses its id; so does a new applicant.
    o.exec("UPDATE bm SET id = NULL WHERE sfzh = ?", {f.collisions[0]});
    o.exec("UPDATE bm SET id = NULL WHERE rowid = (SELECT max(rowid) FROM bm)");
  }
  MergeWindow w;
  w.edtSj->setText(f.other);
  w.ComboBox1->setCurrentIndex(w.ComboBox1->findText("示范师范学院"));
  f.ws.prompter().answer(false);  // the local units stay
  f.ws.prompter().answer(false);  // the duplicates are not saved
  w.BitBtn1->click();
  EXPECT_EQ(f.ws.prompter().captioned().last(), QStringLiteral("提示|数据合并完成，导入8条，重复2条。"));
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM bm"), 28);
  // The new applicant came with an id of its own; the duplicate is here once.
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM bm WHERE id IS NULL OR length(id) <> 30"), 0);
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(DISTINCT id) FROM bm"), 28);
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM bm WHERE sfzh = ?", {f.collisions[0]}), 1);
}

TEST(Merge, TheUnitIsPickedFromTheCurrentList) {
  MergeFixture f;
  MergeWindow w;
  EXPECT_EQ(w.ComboBox1->currentIndex(), -1);
  f.ws.db().exec("INSERT INTO cjdw (cjdw) VALUES ('新单位  ')");
  w.ComboBox1->showPopup();  // the list is read again as it drops down
  w.ComboBox1->hidePopup();
  EXPECT_GE(w.ComboBox1->findText("新单位"), 0);
  w.ComboBox1->setCurrentIndex(w.ComboBox1->findText("新单位"));
  QKeyEvent typed(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, "示");
  QApplication::sendEvent(w.ComboBox1, &typed);
  EXPECT_EQ(w.ComboBox1->currentText(), "新单位");

  // 管理采集单位: the unit chosen there with 选择并返回 becomes the merge's unit.
  OnNextDialog([](QDialog* d) {
    auto* grid = d->findChild<QTableWidget*>("DBGrid1");
    for (int r = 0; r < grid->rowCount(); ++r)
      if (grid->item(r, 0) && grid->item(r, 0)->text() == "市教育局认定中心") grid->setCurrentCell(r, 0);
    d->findChild<QPushButton*>("Button3")->click();
  });
  w.manageUnits();
  EXPECT_EQ(w.ComboBox1->currentText(), "市教育局认定中心");
}

TEST(Merge, VdcliRunsTheSameMerge) {
  MergeFixture f;
  const QString otherBatch = MakeWorkstation(f.ws, "batch2.db", 3, 3, "2027001");
  f.ws.dm().db().close();
  auto run = [&](const QStringList& args, QString* out) {
    return RunProgram(VDCLI_BIN, QStringList{"--workdir", f.ws.dir()} + args, out);
  };
  QString out;
  EXPECT_EQ(run({"merge", f.other, "--unit", "不存在的单位"}, &out), 2);
  EXPECT_EQ(run({"merge", f.other, "--unit", "示范师范学院", "--overwrite", "maybe"}, &out), 2);
  EXPECT_EQ(run({"merge", otherBatch, "--unit", "示范师范学院"}, &out), 1);
  EXPECT_EQ(out, "将要导入的数据不是相同批次，不能合并！");
  EXPECT_EQ(run({"merge", f.other, "--unit", "示范师范学院", "--overwrite", "yes"}, &out), 0);
  // The batch allows one application per person: both collisions are duplicates.
  EXPECT_EQ(out, "数据合并完成，导入8条，重复2条。");
  EXPECT_EQ(run({"merge", f.other, "--unit", "示范师范学院"}, &out), 0);  // not asked without a terminal: No
  EXPECT_EQ(out, "数据合并完成，导入0条，重复10条。");
  Database db;
  f.ws.openStation(db);
  // The eight taken over, and the one exact repeat that took the unit on "yes".
  EXPECT_EQ(Count(db, "SELECT count(*) FROM bm WHERE cjdw = '示范师范学院'"), 9);
}

namespace {

long KillAfter = 0;
long Steps = 0;
int CountingHandler(void*) {
  if (++Steps == KillAfter) raise(SIGKILL);
  return 0;
}

}  // namespace

// A merge killed anywhere leaves the database as it was before or as the whole merge left
// it, never between.
TEST(Merge, AMergeKilledAnywhereLeavesAllOrNothing) {
  MergeFixture f;
  // The kills count the embedded engine's steps; a server's transaction dies with its client.
  if (f.ws.onServer()) GTEST_SKIP() << "the workspace's own file";
  {
    // Enough work for the kills to land inside each statement.
    Database o;
    o.open(f.other, f.ws.dm().databaseKey());
    AddDemoApplicants(o, 3000, 0, 1234);
  }
  Globals().MaxApplications = "2";
  const QString dbPath = f.ws.path("Data/bmk.db");
  const QString key = f.ws.dm().databaseKey();
  const QString before = Fingerprint(f.ws.db());
  f.ws.dm().db().close();  // the child opens its own connection
  auto merge = [&](Database& db) {
    TvdDataModule dm;
    dm.OpenDatabase(db.path(), key, false);
    sqlite3_progress_handler(dm.db().handle(), 1, CountingHandler, nullptr);
    Steps = 0;
    MergeWorkstationFile(dm, f.other, "示范师范学院", "2", [] { return true; });
    return Fingerprint(dm.db());
  };
  // The complete result and the engine's steps to it, from a copy.
  const QString copy = f.ws.path("copy.db");
  ASSERT_TRUE(QFile::copy(dbPath, copy));
  Database copyDb;
  copyDb.open(copy, key);
  KillAfter = -1;
  const QString after = merge(copyDb);
  const long total = Steps;
  ASSERT_NE(before, after);

  for (const double at : {0.02, 0.2, 0.4, 0.6, 0.8, 0.95, 0.999}) {
    SCOPED_TRACE(at);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KillAfter = static_cast<long>(total * at);
      Database db;
      db.open(dbPath, key);
      try {
        merge(db);
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    TvdDataModule dm;
    dm.OpenDatabase(dbPath, key, false);
    EXPECT_EQ(dm.db().scalar("PRAGMA integrity_check").toString(), "ok");
    const QString now = Fingerprint(dm.db());
    EXPECT_TRUE(now == before || now == after);
    if (now == after) break;  // it had committed: later points find nothing to do
  }
  f.ws.dm().OpenDatabase(dbPath, key, false);
}

// On a database server the backup and the restore are the server's own tools': both commands
// say so before asking anything, and no file is written or read.
TEST(ServerWorkspace, BackupAndRestoreSayTheServersToolsDoIt) {
  TestWorkspace ws;
  if (!ws.onServer()) GTEST_SKIP() << "a database server's behaviour";
  MainWindow main;
  BackupCommand(main);
  RestoreCommand(main);
  const QString said =
      QStringLiteral("注意|数据保存在数据库服务器 %1 上，请用服务器自带的工具（pg_dump、pg_restore）备份和恢复")
          .arg(ws.db().path());
  EXPECT_EQ(ws.prompter().captioned(), (QStringList{said, said}));
  EXPECT_TRUE(ws.prompter().questions.isEmpty());
  EXPECT_TRUE(ws.prompter().proposed.isEmpty());
}
