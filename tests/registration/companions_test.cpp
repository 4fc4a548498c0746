/*
 * Exercises the registration side windows and the helpers behind them. The work-history,
 * restricted-persons and collection-unit windows each check the operator's input, write to their
 * table, and show refusals through the workspace's scripted prompter. The department editor reads
 * and rewrites the indented conf/yx tree file. The refusal messages appear as "caption|text"
 * pairs, and yes/no questions are answered in advance with answer(). Most steps depend on what the
 * earlier steps in the same test left in the database or file.
 */
#include "CollectionUnits.h"
#include "Clock.h"
#include "DepartmentTree.h"
#include "Errors.h"
#include "Globals.h"
#include "Helpers.h"
#include "Restricted.h"
#include "CollectionUnitsWindow.h"
#include "TestHelpers.h"
#include "TestWorkspace.h"
#include "WorkHistoryWindow.h"
#include "RestrictedPersonsWindow.h"
#include "DepartmentsWindow.h"
#include "TreeCombo.h"
#include "WorkHistory.h"

#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

// A missing or unreadable file reads as empty, just like a file with no bytes.
QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(WorkHistory, ChecksLimitsAndDuplicatePeriods) {
  TestWorkspace ws;
  // Inserted directly with id 'A', so the window finds an existing applicant; its title is built
  // from the name and the number.
  ws.db().exec("INSERT INTO bm (id, xm, sfzh) VALUES ('A', '甲', '11010519491231002X')");
  WorkHistoryWindow w(QStringLiteral("A"));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("个人简历 - 甲 11010519491231002X"));
  // The start-date column must be at least as wide as a full yyyy-MM-dd date in the grid's font.
  EXPECT_GE(w.DBGrid1->columnWidth(1), w.DBGrid1->fontMetrics().horizontalAdvance(QStringLiteral("2026-12-31")));
  auto fill = [&](QDate from, QDate to, const char* unit, const char* position, const char* referee) {
    w.dtQsj->setDate(from);
    w.dtZsj->setDate(to);
    w.edtDw->setText(QString::fromUtf8(unit));
    w.edtZw->setText(QString::fromUtf8(position));
    w.edtZmr->setText(QString::fromUtf8(referee));
  };
  // Each row has exactly one fault: end before start, a unit that is only a blank, an empty
  // referee, or an empty position. Every fault is refused with a Warning icon and saves nothing.
  const struct {
    QDate from, to;
    const char *unit, *position, *referee, *message;
  } refusals[] = {
      {QDate(2005, 1, 1), QDate(2004, 12, 31), "一中", "教师", "张", "错误|时间错误"},
      {QDate(2005, 1, 1), QDate(2006, 1, 1), " ", "教师", "张", "错误|单位不能为空"},
      {QDate(2005, 1, 1), QDate(2006, 1, 1), "一中", "教师", "", "错误|证明人不能为空"},
      {QDate(2005, 1, 1), QDate(2006, 1, 1), "一中", "", "张", "错误|职务不能为空"},
  };
  for (const auto& r : refusals) {
    ws.prompter().clear();
    fill(r.from, r.to, r.unit, r.position, r.referee);
    w.btnAppend->click();
    EXPECT_EQ(ws.prompter().captioned(), QStringList{QString::fromUtf8(r.message)});
    EXPECT_EQ(ws.prompter().shown[0].icon, Prompter::Icon::Warning);
  }
  EXPECT_EQ(WorkHistoryCount(ws.db(), "A"), 0);

  // Equal dates pass; the same period twice is the duplicate message.
  ws.prompter().clear();
  // A period whose start equals its end passes, so only an end strictly before the start is
  // refused. The second identical append hits the duplicate check.
  fill(QDate(2001, 9, 1), QDate(2001, 9, 1), "一中", "教师", "张");
  w.btnAppend->click();
  EXPECT_TRUE(ws.prompter().shown.isEmpty());
  w.btnAppend->click();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|此时间段的记录已经存在")});
  EXPECT_EQ(WorkHistoryCount(ws.db(), "A"), 1);
  // The start date is stored as yyyy-MM-dd text.
  EXPECT_EQ(ws.db().scalar("select qsj from grjl").toString(), QStringLiteral("2001-09-01"));

  // Two rows: 退出(Esc) refuses; three: it closes.
  fill(QDate(2002, 1, 1), QDate(2003, 1, 1), "二中", "教师", "李");
  w.btnAppend->click();
  ws.prompter().clear();
  // With two rows, quit() refuses because fewer than 3 entries exist.
  w.quit();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|当前教师简历条目不足3条!")});
  // Appends one period per year from 2010 until the count reaches 9, which takes seven more rows
  // on top of the two. Each year is a new period, so none is a duplicate.
  for (int year = 2010; WorkHistoryCount(ws.db(), "A") < 9; ++year) {
    fill(QDate(year, 1, 1), QDate(year, 12, 31), "三中", "教师", "王");
    w.btnAppend->click();
  }
  ws.prompter().clear();
  // The tenth row is refused once 9 exist.
  fill(QDate(2030, 1, 1), QDate(2030, 2, 1), "四中", "教师", "赵");
  w.btnAppend->click();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|当前教师简历条目达到9条!不允许再添加！")});
  EXPECT_EQ(WorkHistoryCount(ws.db(), "A"), 9);
  // Updating a row still works with nine; rows list in date order.
  EXPECT_EQ(w.DBGrid1->rowCount(), 9);
  // Row 0 holds the earliest period, 2001-09-01 at 一中, because rows are listed by date.
  w.DBGrid1->setCurrentCell(0, 0);
  w.loadCurrentRow();
  EXPECT_EQ(w.edtDw->text(), QStringLiteral("一中"));
  w.edtZw->setText("校长");
  ws.prompter().clear();
  // The nine-row limit applies only to appending, so an update goes through silently.
  w.btnUpdate->click();
  EXPECT_TRUE(ws.prompter().shown.isEmpty());
  EXPECT_EQ(Count(ws.db(), "select count(*) from grjl where zw='校长'"), 1);
  w.DBGrid1->setCurrentCell(0, 0);
  w.deleteSelected();
  EXPECT_EQ(WorkHistoryCount(ws.db(), "A"), 8);
  w.quit();
  // With eight rows, quit() closes the dialog as Rejected.
  EXPECT_EQ(w.result(), int(QDialog::Rejected));

  // An applicant not saved yet.
  ws.prompter().clear();
  // An identifier with no bm row gets a message instead of the window.
  ShowWorkHistoryWindow(nullptr, QStringLiteral("nobody"));
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|请首先添加该申请人的基本信息")});
}

TEST(Restricted, AddChangeDeleteWithTheEditWindow) {
  TestWorkspace ws;
  // The current user id is recorded as lrry on each row saved.
  Globals().CurrentUserId = QStringLiteral("zhang");
  RestrictedPersonsWindow w;
  EXPECT_EQ(w.windowTitle(), QStringLiteral("申请资格限制库管理"));
  EXPECT_EQ(w.dbgrdXzk->columnCount(), 11);
  EXPECT_EQ(w.dbgrdXzk->horizontalHeaderItem(8)->text(), QStringLiteral("限制开始时间"));
  auto fill = [&](const char* number, const char* type, const char* duration) {
    // The name is typed with spaces around it and stored trimmed, as "李四".
    w.edtXm->setText("  李四 ");
    Choose(w.cbbXb, "1");
    Choose(w.cbbMz, "01");
    w.edtHj->setText("南京");
    w.edtGzdw->setText("一中");
    w.edtSfzh->setText(QString::fromLatin1(number));
    Choose(w.cbbZjlx, QString::fromLatin1(type));
    w.dtpks->setDate(QDate(2026, 3, 1));
    w.edtcxsj->setText(QString::fromLatin1(duration));
    w.mmoxzyy->setPlainText("第一行\n第二行");
  };
  const struct {
    const char *duration, *message;
  } durations[] = {{"12a", "注意|持续时间错误"}, {"", "注意|持续时间错误"}, {"3 6", "注意|持续时间错误"}};
  for (const auto& d : durations) {
    ws.prompter().clear();
    fill("320102199001011234", "1", d.duration);
    w.btnAppend->click();
    EXPECT_EQ(ws.prompter().captioned(), QStringList{QString::fromUtf8(d.message)}) << d.duration;
  }
  ws.prompter().clear();
  fill("320102199001011234", "1", "36");
  w.btnAppend->click();
  EXPECT_TRUE(ws.prompter().shown.isEmpty());
  const RowSet row = ws.db().query("select * from xzk");
  ASSERT_EQ(row.rowCount(), 1);
  EXPECT_EQ(row.text(0, "xm"), QStringLiteral("李四"));
  EXPECT_EQ(row.text(0, "kssj"), QStringLiteral("2026-03-01"));
  EXPECT_EQ(row.text(0, "xzlx"), QStringLiteral("3"));
  EXPECT_EQ(row.text(0, "lrry"), QStringLiteral("zhang"));
  // The multi-line reason is stored with its newline intact.
  EXPECT_EQ(row.value(0, "xzyy").toString(), QStringLiteral("第一行\n第二行"));
  // The same name, number and type again; another type is a new row.
  w.btnAppend->click();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|已存在")});
  fill("320102199001011234", "3", "12");
  w.btnAppend->click();
  EXPECT_EQ(Count(ws.db(), "select count(*) from xzk"), 2);
  // The entry window's check now refuses the person.
  EXPECT_TRUE(ws.dm().IsRestricted(QStringLiteral("李四"), QStringLiteral("320102199001011234")));

  // 修改 needs a clicked row; then it changes that row.
  RestrictedPersonsWindow fresh;
  ws.prompter().clear();
  fresh.edtXm->setText("x");
  Choose(fresh.cbbXb, "1");
  Choose(fresh.cbbMz, "01");
  fresh.edtHj->setText("h");
  fresh.edtGzdw->setText("g");
  fresh.edtSfzh->setText("1");
  Choose(fresh.cbbZjlx, "1");
  fresh.edtcxsj->setText("1");
  fresh.btnUpdate->click();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|首先选择更改记录")});
  fresh.dbgrdXzk->setCurrentCell(0, 0);
  // Loading the clicked row fills the fields, including the multi-line reason.
  fresh.loadCurrentRow();
  EXPECT_EQ(fresh.edtXm->text(), QStringLiteral("李四"));
  EXPECT_EQ(fresh.mmoxzyy->toPlainText(), QStringLiteral("第一行\n第二行"));
  fresh.edtcxsj->setText("48");
  ws.prompter().clear();
  fresh.btnUpdate->click();
  EXPECT_TRUE(ws.prompter().shown.isEmpty());
  EXPECT_EQ(Count(ws.db(), "select count(*) from xzk where cxsj='48'"), 1);

  // The edit window: rows saved today can be changed; a row saved long ago cannot.
  EXPECT_TRUE(fresh.btnUpdate->isEnabled());
  // Dating the rows back puts them outside the editable window, so a newly opened window disables
  // 修改 and 删除 for them.
  ws.db().exec("update xzk set lrsj = '2020-01-01'");
  RestrictedPersonsWindow old;
  old.dbgrdXzk->setCurrentCell(0, 0);
  EXPECT_FALSE(old.btnUpdate->isEnabled());
  EXPECT_FALSE(old.btnDelete->isEnabled());
  const QDateTime now = Now();
  // The stored date must parse and fall inside the given range: 99 days back is inside a range
  // starting 100 days back, 101 days back is outside, and unparsable text is refused.
  EXPECT_TRUE(RestrictedEditable(now.addDays(-99).toString("yyyy-MM-dd"), now.addDays(-100), now.addDays(100)));
  EXPECT_FALSE(RestrictedEditable(now.addDays(-101).toString("yyyy-MM-dd"), now.addDays(-100), now.addDays(100)));
  EXPECT_FALSE(RestrictedEditable("not a date", now.addDays(-100), now.addDays(100)));
  // Delete asks first: No keeps the person, Yes deletes.
  ws.db().exec("update xzk set lrsj = ?", {now.toString("yyyy-MM-dd")});
  RestrictedPersonsWindow again;
  again.dbgrdXzk->setCurrentCell(0, 0);
  // The row's id sits in the UserRole data of column 0, and the question names the row by its
  // name.
  const QString name =
      ws.db().scalar("select xm from xzk where id = ?", {again.dbgrdXzk->item(0, 0)->data(Qt::UserRole)}).toString();
  ws.prompter().clear();
  // With No the count stays 2; with Yes it drops to 1. The same question is asked both times.
  ws.prompter().answer(false);
  again.deleteSelected();
  EXPECT_EQ(Count(ws.db(), "select count(*) from xzk"), 2);
  ws.prompter().answer(true);
  again.deleteSelected();
  EXPECT_EQ(Count(ws.db(), "select count(*) from xzk"), 1);
  EXPECT_EQ(ws.prompter().questions, QStringList(2, "确定要删除'" + name + "'吗？"));
}

TEST(Restricted, CheckCharacterMatchesWhateverItsCase) {
  TestWorkspace ws;
  RestrictedPersonsWindow w;
  w.edtXm->setText("王五");
  Choose(w.cbbXb, "1");
  Choose(w.cbbMz, "01");
  w.edtHj->setText("南京");
  w.edtGzdw->setText("一中");
  w.edtSfzh->setText("11010519491231002x");
  Choose(w.cbbZjlx, "1");
  w.edtcxsj->setText("12");
  w.btnAppend->click();
  // A lower-case check character is stored upper-cased.
  EXPECT_EQ(ws.db().scalar("select sfzh from xzk").toString(), QStringLiteral("11010519491231002X"));
  // The list shows the names of the codes.
  EXPECT_EQ(w.dbgrdXzk->item(0, 1)->text(), ws.db().scalar("select name from xb where id = '1'").toString());
  EXPECT_EQ(w.dbgrdXzk->item(0, 7)->text(), ws.db().scalar("select name from zjlx where id = '1'").toString());
  // The entry window upper-cases what the operator types; either form is refused.
  EXPECT_TRUE(ws.dm().IsRestricted(QStringLiteral("王五"), QStringLiteral("11010519491231002X")));
  EXPECT_TRUE(ws.dm().IsRestricted(QStringLiteral("王五"), QStringLiteral("11010519491231002x")));
  // A row an older version stored lower-cased is mended when the database is opened.
  ws.db().exec("update xzk set sfzh = '11010519491231002x'");
  // Creating the data module on the workspace upper-cases the stored lower-case check character.
  TvdDataModule reopened;
  reopened.DataModuleCreate(ws.dir());
  EXPECT_EQ(reopened.db().scalar("select sfzh from xzk").toString(), QStringLiteral("11010519491231002X"));
}

TEST(Departments, TreeFileRoundTripAndEditing) {
  TestWorkspace ws;
  // Reading: tabs or spaces, GBK input, the two-level jump.
  ws.writeFile("conf/yx", ToGbk(QStringLiteral("示范大学\r\n\t教育学院\r\n\t\t学前教育系\r\n 文学院\r\n示范学院\r\n")));
  QVector<DepartmentNode> roots = LoadDepartmentTree(ws.path("conf/yx"));
  ASSERT_EQ(roots.size(), 2);
  ASSERT_EQ(roots[0].children.size(), 2);
  EXPECT_EQ(roots[0].children[1].text, QStringLiteral("文学院"));
  // A line two levels below its predecessor and a few control bytes each make the loader throw
  // VdError.
  for (const QByteArray& bad : {QByteArray("a\r\n\t\tb\r\n"), QByteArray("\x00\x01\x02", 3)}) {
    ws.writeFile("conf/yx", bad);
    EXPECT_THROW(LoadDepartmentTree(ws.path("conf/yx")), VdError) << bad.toHex().toStdString();
  }
  // Empty (what deleting the last node leaves) or missing: an empty list, no complaint.
  for (const QByteArray& empty : {QByteArray(""), QByteArray("\r\n \r\n")}) {
    ws.writeFile("conf/yx", empty);
    EXPECT_TRUE(LoadDepartmentTree(ws.path("conf/yx")).isEmpty());
  }
  QFile::remove(ws.path("conf/yx"));
  EXPECT_TRUE(LoadDepartmentTree(ws.path("conf/yx")).isEmpty());

  // Editing through the window, saved after every change.
  DepartmentsWindow w;
  EXPECT_EQ(w.windowTitle(), QStringLiteral("高校院系信息"));
  // A name that is only a blank is refused.
  w.edtName->setText(" ");
  w.addSibling();
  EXPECT_EQ(ws.prompter().texts().last(), QStringLiteral("名称不能为空"));
  w.edtName->setText("示范大学");
  w.addSibling();  // nothing selected: top level, no duplicate test
  w.edtName->setText("教育学院");
  w.addChild();
  w.edtName->setText("文学院");
  w.addSibling();  // sibling of 教育学院
  // The name is trimmed before the duplicate check, so " 教育学院 " collides with its sibling and the
  // selection stays on 教育学院.
  w.edtName->setText(" 教育学院 ");
  ws.prompter().clear();
  w.addSibling();
  EXPECT_EQ(ws.prompter().texts(), QStringList{QStringLiteral("名称重复，请重新输入！")});
  EXPECT_EQ(w.tvYx->currentItem()->text(0), QStringLiteral("教育学院"));
  w.tvYx->setCurrentItem(w.tvYx->topLevelItem(0));
  w.edtName->setText("示范师范学院");
  w.addSibling();
  w.edtName->setText("教育学院");  // the same name under another parent is fine
  w.addChild();
  // The file is written as UTF-8 with CRLF line ends and one tab per level, not in GBK.
  EXPECT_EQ(Read(ws.path("conf/yx")),
            QString("示范大学\r\n\t教育学院\r\n\t文学院\r\n示范师范学院\r\n\t教育学院\r\n").toUtf8());
  // Rename, then delete a university with its departments.
  w.tvYx->setCurrentItem(w.tvYx->topLevelItem(1));
  // Selecting a node copies its text into the rename field.
  EXPECT_EQ(w.edtNewName->text(), QStringLiteral("示范师范学院"));
  w.edtNewName->setText("新名称");
  w.renameNode();
  w.tvYx->setCurrentItem(w.tvYx->topLevelItem(0));
  ws.prompter().answer(true);
  // Deleting 示范大学 takes its departments with it, after a yes/no question.
  w.deleteNode();
  EXPECT_EQ(ws.prompter().questions.last(), QStringLiteral("确定要删除'示范大学'吗？"));
  EXPECT_EQ(Read(ws.path("conf/yx")), QString("新名称\r\n\t教育学院\r\n").toUtf8());
  // No .part file remains after a save.
  EXPECT_FALSE(QFile::exists(ws.path("conf/yx.part")));
  // Deleting the last node leaves an empty list, which opens again for editing.
  w.tvYx->setCurrentItem(w.tvYx->topLevelItem(0));
  ws.prompter().answer(true);
  w.deleteNode();
  // Deleting the last node leaves a file with no bytes.
  EXPECT_EQ(Read(ws.path("conf/yx")), QByteArray());
  ws.prompter().clear();
  DepartmentsWindow again;
  EXPECT_TRUE(ws.prompter().shown.isEmpty());
  // An empty list opens without a message and with Button4 enabled.
  EXPECT_TRUE(again.Button4->isEnabled());
}

TEST(Departments, AFileThatDidNotLoadIsNeverWrittenOver) {
  TestWorkspace ws;
  const QByteArray broken("示范大学\r\n\t\t学前教育系\r\n");  // a line two levels deeper
  ws.writeFile("conf/yx", broken);
  {
    ws.prompter().answer(false);  // keep the file: nothing may change
    DepartmentsWindow w;
    ASSERT_EQ(ws.prompter().shown.size(), 1);
    EXPECT_TRUE(ws.prompter().texts()[0].contains(QStringLiteral("第 2 行的层次不正确")));
    // Button4 is disabled, and both add commands are refused with the not-loaded message.
    EXPECT_FALSE(w.Button4->isEnabled());
    w.edtName->setText("新学院");
    w.addSibling();
    w.addChild();
    EXPECT_EQ(ws.prompter().texts().last(),
              QStringLiteral("院系列表没有载入，不能修改。请修复 conf/yx 后重新打开本窗口。"));
    EXPECT_EQ(w.tvYx->topLevelItemCount(), 0);
    EXPECT_EQ(Read(ws.path("conf/yx")), broken);
    // With the answer No, the file stays byte for byte as it was and no backup is written.
    EXPECT_FALSE(QFile::exists(ws.path("conf/yx.bak")));
  }
  {
    ws.prompter().clear();
    // An existing .bak is left alone; the broken file is copied to yx.bak2 instead.
    ws.writeFile("conf/yx.bak", "kept by an earlier recovery");
    ws.prompter().answer(true);  // start a new list; the old one is kept aside first
    DepartmentsWindow w;
    EXPECT_EQ(ws.prompter().questions.last(), QStringLiteral("是否新建院系列表？原文件将另存为 yx.bak2。"));
    EXPECT_EQ(Read(ws.path("conf/yx.bak2")), broken);
    EXPECT_EQ(Read(ws.path("conf/yx.bak")), QByteArray("kept by an earlier recovery"));
    // Names are trimmed as typed: a leading space must not make the node a level deeper.
    w.edtName->setText(QStringLiteral(" 新学院 "));
    w.addSibling();
    // The leading tab is trimmed away, so 教育系 is still exactly one level under 新学院.
    w.edtName->setText(QStringLiteral("\t教育系"));
    w.addChild();
    // The new name is trimmed too, both in the file and when it is read back.
    w.edtNewName->setText(QStringLiteral("  教育学系"));
    w.renameNode();
    EXPECT_EQ(Read(ws.path("conf/yx")), QString("新学院\r\n\t教育学系\r\n").toUtf8());
    EXPECT_EQ(LoadDepartmentTree(ws.path("conf/yx"))[0].children[0].text, QStringLiteral("教育学系"));
  }
}

TEST(CollectionUnits, EditDeleteRuleAndChoice) {
  TestWorkspace ws;     // the demo units
  ws.addApplicants(2);  // carrying 示范师范学院
  CollectionUnitsWindow w;
  EXPECT_EQ(w.windowTitle(), QStringLiteral("编辑采集单位"));
  // The three demo units are listed.
  EXPECT_EQ(w.DBGrid1->rowCount(), 3);
  w.addUnit();
  // Editing a cell writes straight to cjdw. Renaming the new row again updates that same row, so
  // the total is 4, not 5.
  w.DBGrid1->item(3, 0)->setText("新单位");
  EXPECT_EQ(Count(ws.db(), "select count(*) from cjdw where cjdw='新单位'"), 1);
  w.DBGrid1->item(3, 0)->setText("新单位二");
  EXPECT_EQ(Count(ws.db(), "select count(*) from cjdw where cjdw='新单位二'"), 1);
  EXPECT_EQ(Count(ws.db(), "select count(*) from cjdw"), 4);
  // A unit carried by an applicant cannot be deleted.
  int carried = -1;
  // The row is found by its text, because the grid's order is not fixed here.
  for (int r = 0; r < w.DBGrid1->rowCount(); ++r)
    if (w.DBGrid1->item(r, 0)->text() == QStringLiteral("示范师范学院")) carried = r;
  ASSERT_GE(carried, 0);
  w.DBGrid1->setCurrentCell(carried, 0);
  // A unit that an applicant carries is refused under the 提示 caption and is not deleted.
  w.deleteUnit();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("提示|此信息采集单位有数据，不能删除！")});
  EXPECT_EQ(Count(ws.db(), "select count(*) from cjdw"), 4);
  // One nobody carries goes after the question.
  w.DBGrid1->setCurrentCell(3, 0);
  ws.prompter().answer(true);
  w.deleteUnit();
  EXPECT_EQ(ws.prompter().questions.last(), QStringLiteral("确定要删除'新单位二'吗？"));
  EXPECT_EQ(Count(ws.db(), "select count(*) from cjdw"), 3);
  w.DBGrid1->setCurrentCell(0, 0);
  // chooseAndReturn takes the current row's text as chosen() and accepts the dialog.
  w.chooseAndReturn();
  EXPECT_EQ(w.chosen(), w.DBGrid1->item(0, 0)->text());
  EXPECT_EQ(w.result(), int(QDialog::Accepted));
}
