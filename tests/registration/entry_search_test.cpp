// The entry window's search and batch processing, the multi-condition query and the code
// search.
#include "ApplicantModel.h"
#include "Dictionaries.h"
#include "SearchWindows.h"
#include "TestHelpers.h"
#include "TestWorkspace.h"
#include "EntryWindow.h"
#include "QueryWindow.h"
#include "TreeCombo.h"
#include "Workbook.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

// Applicants in entry order: two 张, one holding a certificate, one with an empty number.
struct Fixture {
  TestWorkspace ws;
  QString zhang, certified, emptyNumber, li;
  Fixture() {
    zhang = ws.addApplicant({{"xm", "张一"},
                             {"sfzh", "110105199001020011"},
                             {"zgzl", "4"},
                             {"flag", "1"},
                             {"cjdw", "示范师范学院"},
                             {"lrsj", "2026-06-01 09:00:00"}});
    certified = ws.addApplicant({{"xm", "张二"},
                                 {"sfzh", "110105199001020038"},
                                 {"zgzl", "2"},
                                 {"flag", "4"},
                                 {"zsbh", "20261100000123"},
                                 {"lrsj", "2026-06-02 09:00:00"}});
    emptyNumber = ws.addApplicant({{"xm", "李三"},
                                   {"sfzh", "110105199001020054"},
                                   {"zgzl", "4"},
                                   {"flag", "1"},
                                   {"zsbh", ""},
                                   {"lrsj", "2026-06-03 09:00:00"}});
    li = ws.addApplicant({{"xm", "阿四"},
                          {"sfzh", "110105199001020070"},
                          {"zgzl", "3"},
                          {"flag", "1"},
                          {"lrsj", "2026-06-04 09:00:00"}});
    ws.db().exec(
        "INSERT INTO grjl (bmid, qsj, zsj, dw, zw, zmr) VALUES (?, '2010-09-01', '2015-07-01', '甲', '教师', '刘')",
        {zhang});
  }
  QStringList listed() {
    ApplicantModel& m = ws.dm().applicants();
    QStringList names;
    for (int r = 0; r < m.rowCount(); ++r) names << m.text(r, "xm");
    return names;
  }
};

TEST(EntrySearch, ConditionsFillTheListAndQueryTemp) {
  Fixture f;
  EntryWindow w;
  EXPECT_FALSE(w.Button9->isEnabled());
  const struct {
    QCheckBox* box;
    const char* message;
  } empties[] = {{w.CheckBox1, "请输入姓名！"},
                 {w.CheckBox2, "请输入证件号码！"},
                 {w.CheckBox3, "请选择资格种类！"},
                 {w.CheckBox4, "请选择采集单位！"}};
  for (const auto& e : empties) {
    f.ws.prompter().clear();
    e.box->setChecked(true);
    w.searchApplicants();
    EXPECT_EQ(f.ws.prompter().texts(), QStringList{QString::fromUtf8(e.message)});
    e.box->setChecked(false);
  }
  EXPECT_FALSE(w.Button9->isEnabled());
  // No criterion: every applicant, in entry order, and all of them into querytemp.
  w.searchApplicants();
  EXPECT_EQ(f.listed(), (QStringList{"张一", "张二", "李三", "阿四"}));
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM querytemp"), 4);
  EXPECT_TRUE(w.Button9->isEnabled());
  w.CheckBox1->setChecked(true);
  w.Edit1->setText("张");
  w.searchApplicants();
  EXPECT_EQ(f.listed(), (QStringList{"张一", "张二"}));
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM querytemp"), 2);
  // Loading a row turns the batch commands off again.
  w.loadCurrentApplicant();
  EXPECT_FALSE(w.Button9->isEnabled());
  w.CheckBox1->setChecked(false);
  w.CheckBox4->setChecked(true);
  Choose(w.ComboBox2, "示范师范学院");
  w.searchApplicants();
  EXPECT_EQ(f.listed(), QStringList{"张一"});
  // 显示全部 lists everything and leaves querytemp alone.
  w.showAll();
  EXPECT_EQ(f.listed().size(), 4);
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM querytemp"), 1);
}

TEST(EntrySearch, BatchOpinionLeavesNumberedRows) {
  Fixture f;
  EntryWindow w;
  w.searchApplicants();   // everyone
  w.markFoundApproved();  // 同意
  EXPECT_EQ(f.ws.prompter().captioned(),
            (QStringList{"提示|查询到记录中存在已有证书编号的数据，将只修改没有证书编号的数据！",
                         "提示|修改完成，请再次查询查看！"}));
  EXPECT_EQ(f.ws.db()
                .scalar("SELECT group_concat(xm || flag, ',') FROM (SELECT xm, flag FROM bm ORDER BY lrsj) AS t")
                .toString(),
            "张一3,张二4,李三1,阿四3");  // an empty number counts as a number
  f.ws.prompter().clear();
  w.CheckBox1->setChecked(true);
  w.Edit1->setText("阿");
  w.searchApplicants();
  w.markFoundRejected();  // 不同意: no certificate among the found, no warning
  EXPECT_EQ(f.ws.prompter().texts(), QStringList{"修改完成，请再次查询查看！"});
  EXPECT_EQ(f.ws.db().scalar("SELECT flag FROM bm WHERE xm = '阿四'").toString(), "2");
}

TEST(EntrySearch, BatchDeleteWritesTheWorkbookFirst) {
  Fixture f;
  EntryWindow w;
  w.CheckBox1->setChecked(true);
  w.Edit1->setText("张");
  w.searchApplicants();
  // No workbook (the operator gives up choosing one): nothing is deleted.
  f.ws.prompter().answer(true);
  f.ws.prompter().chooseFile(QString());
  w.deleteFound();
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM bm"), 4);
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM grjl"), 1);
  // Answered No: nothing either.
  f.ws.prompter().answer(false);
  w.deleteFound();
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM bm"), 4);
  // Yes and a file: the workbook holds the two, then they and their history are gone.
  f.ws.prompter().clear();
  const QString file = f.ws.path("删除备份.xlsx");
  f.ws.prompter().answer(true);
  f.ws.prompter().chooseFile(file);
  w.deleteFound();
  EXPECT_EQ(f.ws.prompter().questions, QStringList{"确定要删除这些数据吗？数据首先导出EXCEL，然后删除"});
  EXPECT_EQ(f.ws.prompter().captioned().last(), "注意|数据已经删除！");
  auto sheet = OpenFirstSheet(file);
  QStringList cells;
  ASSERT_TRUE(sheet->nextRow(&cells));
  EXPECT_EQ(cells.size(), 49);
  EXPECT_EQ(cells.mid(0, 4), (QStringList{"姓名", "资格种类", "任教学科", "数据状态"}));
  EXPECT_EQ(cells.last(), "从事职业");
  QStringList names;
  while (sheet->nextRow(&cells)) names << cells.value(0) + cells.value(1);
  EXPECT_EQ(names, (QStringList{"张一高级中学教师资格", "张二小学教师资格"}));
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM bm"), 2);
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM grjl"), 0);
  EXPECT_EQ(f.listed(), (QStringList{"李三", "阿四"}));
  EXPECT_TRUE(w.edtXm->text().isEmpty());  // the form is left empty
}

// The batch commands act on the list the window shows: a search stopped by missing input
// changes nothing, and the query window's hand-over (which replaces querytemp) meanwhile
// does not change whom the batch delete exports and deletes.
TEST(EntrySearch, BatchCommandsActOnTheListShown) {
  Fixture f;
  EntryWindow w;
  w.CheckBox1->setChecked(true);
  w.Edit1->setText("张");
  w.searchApplicants();
  ASSERT_TRUE(w.Button15->isEnabled());
  w.Edit1->clear();
  f.ws.prompter().clear();
  w.searchApplicants();
  EXPECT_EQ(f.ws.prompter().texts(), QStringList{"请输入姓名！"});
  EXPECT_EQ(f.listed(), (QStringList{"张一", "张二"}));
  EXPECT_EQ(f.ws.db().scalar("SELECT group_concat(xm, ',') FROM querytemp").toString(), "张一,张二");
  EXPECT_TRUE(w.Button15->isEnabled());
  {
    QueryWindow query(QueryMode::Export);
    query.CheckBox1->setChecked(true);
    query.Edit1->setText("阿");
    query.search();
    query.selectAllFound();
    query.chooseSelected();
    f.ws.prompter().chooseFile(QString());  // handed over, then no file chosen
    query.exportMergeFile();
  }
  ASSERT_EQ(f.ws.db().scalar("SELECT group_concat(xm, ',') FROM querytemp").toString(), "阿四");
  f.ws.prompter().clear();
  const QString file = f.ws.path("删除备份.xlsx");
  f.ws.prompter().answer(true);
  f.ws.prompter().chooseFile(file);
  w.deleteFound();
  auto sheet = OpenFirstSheet(file);
  QStringList cells, names;
  ASSERT_TRUE(sheet->nextRow(&cells));
  while (sheet->nextRow(&cells)) names << cells.value(0);
  EXPECT_EQ(names, (QStringList{"张一", "张二"}));
  EXPECT_EQ(f.ws.db().scalar("SELECT group_concat(xm, ',') FROM (SELECT xm FROM bm ORDER BY lrsj) AS t").toString(),
            "李三,阿四");
}

TEST(EntrySearch, TitleClickSortsTheListBothWays) {
  Fixture f;
  EntryWindow w;
  ApplicantModel& m = f.ws.dm().applicants();
  m.setCurrentRow(2);  // 李三
  const int name = m.columns().indexOf("xm");
  w.sortByColumn(name);
  EXPECT_EQ(f.listed(), (QStringList{"阿四", "李三", "张二", "张一"}));  // by pinyin: a, li, zhang er, zhang yi
  EXPECT_EQ(m.headerData(name, Qt::Horizontal).toString(), "姓名 ▲");
  EXPECT_EQ(m.text(m.currentRow(), "xm"), "李三");
  w.sortByColumn(name);
  EXPECT_EQ(f.listed().first(), "张一");
  EXPECT_EQ(m.headerData(name, Qt::Horizontal).toString(), "姓名 ▼");
  const int number = m.columns().indexOf("sfzh");
  w.sortByColumn(number);
  EXPECT_EQ(m.headerData(name, Qt::Horizontal).toString(), "姓名");
  EXPECT_EQ(m.headerData(number, Qt::Horizontal).toString(), "证件号码 ▲");
  EXPECT_EQ(f.listed().first(), "张一");
  // Double clicks widen the list over the form, its columns sharing the width, and back.
  const int numberWidth = w.DBGrid1->columnWidth(number);
  w.toggleListWidth();
  EXPECT_FALSE(w.BitBtn4->isVisibleTo(&w));
  EXPECT_EQ(w.DBGrid1->horizontalHeader()->sectionResizeMode(number), QHeaderView::Stretch);
  w.toggleListWidth();
  EXPECT_TRUE(w.BitBtn4->isVisibleTo(&w));
  EXPECT_EQ(w.DBGrid1->horizontalHeader()->sectionResizeMode(number), QHeaderView::Interactive);
  EXPECT_EQ(w.DBGrid1->columnWidth(number), numberWidth);
}

TEST(MultiConditionQuery, SearchChooseAndReturn) {
  Fixture f;
  EntryWindow entry;
  {
    ApplicantSearchWindow q;
    const QList<QPair<QCheckBox*, const char*>> empties = {
        {q.CheckBox1, "请输入姓名！"},     {q.CheckBox2, "请输入证件号码！"}, {q.CheckBox3, "请选择资格种类！"},
        {q.CheckBox7, "请输入证书编号！"}, {q.CheckBox4, "请输入工作单位！"}, {q.CheckBox5, "请选择毕业院校！"},
        {q.CheckBox6, "请选择所学专业！"}, {q.CheckBox9, "请选择性别！"},     {q.CheckBox10, "请输入报名号！"},
        {q.CheckBox11, "请选择数据状态！"}};
    for (const auto& [box, message] : empties) {
      f.ws.prompter().clear();
      box->setChecked(true);
      q.search();
      EXPECT_EQ(f.ws.prompter().texts(), QStringList{QString::fromUtf8(message)});
      box->setChecked(false);
    }
    EXPECT_TRUE(q.statement().isEmpty());
    q.search();  // nothing ticked: everyone
    EXPECT_EQ(q.Label1->text(), "记录：4");
    EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM querytemp"), 4);
    q.CheckBox11->setChecked(true);
    Choose(q.ComboBox3, "1");
    q.search();
    EXPECT_EQ(q.Label1->text(), "记录：3");
    EXPECT_EQ(q.DBGrid1->model()->columnCount(), 11);
    EXPECT_EQ(q.DBGrid1->model()->data(q.DBGrid1->model()->index(0, 10)).toString(), "1");  // raw code
    q.chooseAndReturn();
    ASSERT_TRUE(q.chosen());
    EXPECT_TRUE(q.searched());
    entry.openList(q.statement(), q.params());
  }
  EXPECT_EQ(f.listed(), (QStringList{"张一", "李三", "阿四"}));
  // "全部" then choose: every applicant, querytemp as the search left it.
  ApplicantSearchWindow q;
  q.showAll();
  q.chooseAndReturn();
  EXPECT_FALSE(q.searched());  // the batch commands stay off: querytemp is not what is shown
  entry.openList(q.statement(), q.params());
  EXPECT_EQ(f.listed().size(), 4);
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM querytemp"), 3);
}

TEST(CodeSearch, LeavesWithTheirAncestors) {
  TestWorkspace ws;
  Database& db = ws.db();
  // Majors: leaves only, each with its chain up to the root.
  const QStringList majors = CodeSearch(db, "sxzy", "哲学专业1");
  ASSERT_FALSE(majors.isEmpty());
  EXPECT_EQ(majors.first(), "101001-哲学专业1_101-哲学类_1-研究生专业");
  EXPECT_TRUE(CodeSearch(db, "sxzy", "研究生专业").isEmpty());  // a category is no leaf
  // Subjects of an "ABC" qualification come from A, B and C only; a "D" one from D.
  EXPECT_EQ(CodeSearch(db, "rjxk", "术", "ABC"), (QStringList{"B03-美术_B-中小学艺体", "C01-信息技术_C-中小学其他"}));
  EXPECT_EQ(CodeSearch(db, "rjxk", "术", "D"), QStringList{"D04-电子技术_D-中等职业学校专业课"});
  // A parent that is missing ends the chain; a quote is just a character, and a "%" typed
  // by the operator matches anything, as in every contains-search.
  db.exec("INSERT INTO rjxk (id, name, parentid) VALUES ('Z01', 'O''Brien学', 'Z')");
  EXPECT_EQ(CodeSearch(db, "rjxk", "O'Brien"), QStringList{"Z01-O'Brien学"});
  EXPECT_EQ(CodeSearch(db, "rjxk", "%'"), QStringList{"Z01-O'Brien学"});

  // The dialog writes the picked leaf into the entry window's picker.
  EntryWindow entry;
  Choose(entry.cbbZgzl, "3");
  CodeSearchWindow dialog(CodeSearchWindow::Mode::Subjects, entry.cbbZgzl->currentText());
  EXPECT_EQ(dialog.Label2->text(), "任教学科列表：");
  dialog.search();
  EXPECT_EQ(ws.prompter().texts(), QStringList{"请输入查询条件！"});
  dialog.Edit1->setText("美");
  dialog.search();
  ASSERT_EQ(dialog.ListBox1->count(), 1);
  dialog.ListBox1->setCurrentRow(0);
  dialog.chooseAndReturn();
  EXPECT_EQ(dialog.picked(), "B03-美术");
}

}  // namespace
