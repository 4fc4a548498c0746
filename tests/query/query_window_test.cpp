// The query window: conditions and their messages, the accumulating list, moving entries,
// certificate mode, and the hand-over into querytemp.
#include "Database.h"
#include "QueryLists.h"
#include "QueryWindow.h"
#include "ScriptedPrompter.h"
#include "TestWorkspace.h"
#include "TreeCombo.h"

#include <QDir>
#include <QFileInfo>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QFile>

#include <functional>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

QStringList Items(ChoiceList* list) { return list->lines(); }

void Select(ChoiceList* list, const QList<int>& rows) {
  list->clearSelection();
  for (int r : rows) list->selectRows(r, r);
}

// Five applicants in entry order; 周八 holds a certificate, 吴-九's name has a dash, 郑十's major
// is not in the dictionary.
struct Fixture {
  TestWorkspace ws;
  Fixture() {
    const auto add = [&](const char* xm, const char* sfzh, const char* zgzl, const char* lrsj,
                         QHash<QString, QString> more = {}) {
      more.insert("xm", xm);
      more.insert("sfzh", sfzh);
      more.insert("zgzl", zgzl);
      more.insert("lrsj", lrsj);
      more.insert("flag", more.value("flag", "3"));
      more.insert("gzdw", more.value("gzdw", "示范中学"));
      more.insert("byxx", "示范大学");
      ws.addApplicant(more);
    };
    add("王五", "110105199001020011", "4", "2026-06-01 09:00:00", {{"cjdw", "示范师范学院"}});
    add("赵六", "110105199001020038", "2", "2026-06-02 09:00:00", {{"gzdw", "O'Neil 100%_学校"}});
    add("周八", "110105199001020054", "4", "2026-06-03 09:00:00", {{"flag", "4"}, {"zsbh", "20261100000123"}});
    add("吴-九", "110105199001020070", "3", "2026-06-04 09:00:00");
    add("郑十", "110105199001020097", "3", "2026-06-05 09:00:00", {{"sxzy", "999999"}});
  }
};

TEST(QueryWindow, ConditionsMessagesAndTheAccumulatingList) {
  Fixture f;
  QueryWindow w(QueryMode::Export);
  EXPECT_EQ(w.windowTitle(), "数据导出");
  EXPECT_FALSE(w.Button11->isVisibleTo(&w));
  EXPECT_TRUE(w.Button8->isVisibleTo(&w));
  w.search();
  EXPECT_EQ(f.ws.prompter().texts(), QStringList{"请先选择查询条件！"});

  // Each ticked condition without input says so, in the order the conditions are examined.
  const struct {
    QCheckBox* box;
    const char* message;
  } empties[] = {{w.CheckBox1, "请输入姓名！"},     {w.CheckBox2, "请输入证件号码！"},
                 {w.CheckBox3, "请选择资格种类！"}, {w.CheckBox7, "请输入证书编号！"},
                 {w.CheckBox4, "请输入工作单位！"}, {w.CheckBox5, "请选择毕业院校！"},
                 {w.CheckBox6, "请选择所学专业！"}, {w.CheckBox8, "请选择数据状态！"}};
  for (const auto& e : empties) {
    f.ws.prompter().clear();
    e.box->setChecked(true);
    w.search();
    EXPECT_EQ(f.ws.prompter().texts(), QStringList{QString::fromUtf8(e.message)});
    EXPECT_EQ(w.ListBox1->count(), 0);
    e.box->setChecked(false);
  }

  // A name contains; the same query twice lists its applicants once, also after they were
  // chosen, and the hand-over copies each applicant once.
  f.ws.prompter().clear();
  w.CheckBox1->setChecked(true);
  w.Edit1->setText(" 五 ");
  w.search();
  w.search();
  const QString wang = "王五-110105199001020011-4-高级中学教师资格-示范中学-示范大学-哲学专业1-示范师范学院-3-同意-";
  EXPECT_EQ(Items(w.ListBox1), QStringList{wang});
  EXPECT_EQ(w.Label1->text(), "总人数：1   本次查询出1人");
  EXPECT_EQ(w.Label2->text(), "人数：0");
  w.selectAllFound();
  w.chooseSelected();
  w.search();
  EXPECT_EQ(w.ListBox1->count(), 0);
  EXPECT_EQ(Items(w.ListBox2), QStringList{wang});
  EXPECT_EQ(HandOverToQueryTemp(f.ws.db(), {wang, wang}).copied, 1);
  EXPECT_EQ(f.ws.db().scalar("SELECT count(*) FROM querytemp").toInt(), 1);
  w.clearLists();

  // Equality takes quotes, "%" and "_" as they are; LIKE takes the operator's wildcards.
  w.clearLists();
  w.CheckBox1->setChecked(false);
  w.CheckBox4->setChecked(true);
  w.Edit4->setText("O'Neil 100%_");
  w.search();
  EXPECT_EQ(w.ListBox1->count(), 1);
  w.Edit4->setText("_");
  w.search();
  EXPECT_EQ(w.ListBox1->count(), 4);  // every work unit has a character; 郑十 is not joined; O'Neil once
  w.CheckBox4->setChecked(false);
  w.clearLists();
  w.CheckBox7->setChecked(true);
  w.Edit3->setText("1' OR '1'='1");
  w.search();
  EXPECT_EQ(w.ListBox1->count(), 0);
  w.CheckBox7->setChecked(false);

  // An empty collection unit finds the applicants without one.
  w.clearLists();
  w.CheckBox9->setChecked(true);
  w.search();
  EXPECT_EQ(w.ListBox1->count(), 3);
  w.CheckBox9->setChecked(false);
  w.CheckBox6->setChecked(true);
  w.cbbSxzy->setText("201001-哲学专业1");
  w.clearLists();
  w.search();
  EXPECT_EQ(w.ListBox1->count(), 4);
}

TEST(QueryWindow, MovingEntriesAndTheHandOver) {
  Fixture f;
  QueryWindow w(QueryMode::Export);
  w.showAll();
  ASSERT_EQ(w.ListBox1->count(), 4);  // 郑十's major is not in the dictionary
  EXPECT_EQ(w.Label1->text(), "人数：4");
  Select(w.ListBox1, {0, 3});
  w.chooseSelected();
  EXPECT_EQ(Items(w.ListBox2).size(), 2);
  EXPECT_TRUE(Items(w.ListBox2)[1].startsWith("吴-九-"));
  EXPECT_EQ(w.Label1->text(), "人数：2");
  EXPECT_EQ(w.Label2->text(), "人数：2");
  w.invertFoundSelection();  // invert: both left entries
  w.chooseSelected();
  EXPECT_EQ(w.ListBox2->count(), 4);
  Select(w.ListBox2, {0});
  w.returnSelected();
  EXPECT_EQ(w.ListBox1->count(), 1);
  w.reset();  // 重置: everything back to the left
  EXPECT_EQ(w.ListBox1->count(), 4);
  EXPECT_EQ(w.ListBox2->count(), 0);
  // A drop from the other list moves its selection; a drop from elsewhere is refused.
  Select(w.ListBox1, {1, 2});
  {
    QMimeData data;
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.ListBox2->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());  // no source list: not from the partner
  }
  emit w.ListBox2->droppedFromPartner();
  EXPECT_EQ(w.ListBox2->count(), 2);

  // The hand-over copies the applicant rows of the chosen lines (their photos stay in bm); the name
  // with a dash is cut short and found nowhere, and a row deleted meanwhile is skipped.
  w.showAll();
  w.ListBox1->selectAll();
  w.chooseSelected();
  f.ws.db().exec("DELETE FROM bm WHERE xm = '赵六'");
  f.ws.prompter().clear();
  const HandOverResult r = w.HandOver("正在准备数据......");
  EXPECT_EQ(r.lines, 4);
  EXPECT_EQ(r.copied, 2);
  EXPECT_EQ(r.skipped, 2);
  EXPECT_EQ(
      f.ws.db().scalar("SELECT group_concat(xm, ',') FROM (SELECT xm FROM querytemp ORDER BY lrsj) AS t").toString(),
      "王五,周八");
  EXPECT_EQ(f.ws.prompter().shown.size(), 1);  // one notice with the count, not one per line
  EXPECT_TRUE(f.ws.prompter().texts().value(0).contains("2条"));
  EXPECT_TRUE(w.Gauge1->isHidden());
  w.clearLists();
  EXPECT_EQ(w.Label1->text(), "人数：0");
}

TEST(QueryWindow, NamesStoredWithBlanksAreHandedOver) {
  TestWorkspace ws;
  ws.addApplicant({{"xm", " 钱七 "}, {"sfzh", "110105199001020011"}, {"zgzl", "4"}, {"lrsj", "2026-06-01"}});
  QueryWindow w(QueryMode::Export);
  w.showAll();
  w.chooseSelected();  // nothing selected: only the labels
  EXPECT_EQ(w.Label1->text(), "人数：1");
  w.selectAllFound();
  w.chooseSelected();
  const HandOverResult r = w.HandOver("正在准备数据......");
  EXPECT_EQ(r.copied, 1);
  EXPECT_EQ(r.skipped, 0);
}

TEST(QueryWindow, CertificateModeListsCertifiedApplicantsOnly) {
  Fixture f;
  QueryWindow w(QueryMode::Certificate);
  w.show();
  EXPECT_EQ(w.windowTitle(), "证书打印");
  EXPECT_FALSE(w.CheckBox8->isEnabled());
  EXPECT_EQ(w.ComboBox1->currentText(), "4-已发证");
  EXPECT_TRUE(w.Button11->isVisible());
  EXPECT_FALSE(w.Button8->isVisible());
  EXPECT_EQ(QueryWindow::Current(), &w);
  w.showAll();
  ASSERT_EQ(w.ListBox1->count(), 1);
  EXPECT_TRUE(w.ListBox1->text(0).endsWith("-4-已发证-20261100000123"));
  w.CheckBox1->setChecked(true);
  w.Edit1->setText("王");
  w.search();
  EXPECT_EQ(w.ListBox1->count(), 1);  // 王五 has no certificate
  EXPECT_EQ(w.size(), QSize(1016, 585));
}

}  // namespace

TEST(QueryWindow, ExportsOfTheChosenApplicants) {
  Fixture f;
  QueryWindow w(QueryMode::Export);
  w.show();
  ScriptedPrompter& p = f.ws.prompter();
  // Nothing chosen: the exports do nothing.
  w.Button8->click();
  EXPECT_TRUE(p.shown.isEmpty());
  w.showAll();
  w.selectAllFound();  // all of the found list
  w.chooseSelected();
  ASSERT_GE(w.ListBox2->count(), 4);
  QTemporaryDir out;
  // Upload packages: only the agreed applicants (周八 is numbered).
  p.chooseFile(out.filePath("up.zip"));
  w.Button8->click();
  EXPECT_EQ(p.texts().first(),
            QStringLiteral("只能导出认定机构意见为“同意”（即数据状态为审核通过未编号）的数据，其他的数据不予导出！"));
  const int chosen = f.ws.db().scalar("SELECT count(*) FROM querytemp").toInt();
  EXPECT_EQ(chosen, w.ListBox2->count() - 1);  // 吴-九's line finds no applicant
  // The files written, by name and folder; a success's icon.
  EXPECT_EQ(p.texts().last(), QStringLiteral("导出完毕，共导出%1条数据！\n已写入%2：up[1].zip")
                                  .arg(chosen - 1)
                                  .arg(QDir::toNativeSeparators(QFileInfo(out.filePath("up.zip")).absolutePath())));
  EXPECT_EQ(p.shown.last().icon, Prompter::Icon::Information);
  EXPECT_TRUE(QFile::exists(out.filePath("up[1].zip")));
  EXPECT_TRUE(w.Button8->isEnabled());
  EXPECT_FALSE(w.Label3->isVisible());
  // The merge copy, and the question before replacing it.
  p.clear();
  p.chooseFile(out.filePath("m.db"));
  w.Button9->click();
  EXPECT_EQ(p.texts().last(), QStringLiteral("导出完毕，共导出%1条数据！").arg(chosen));
  p.clear();
  p.chooseFile(out.filePath("m.db"));
  p.answer(false);
  w.Button9->click();
  EXPECT_EQ(p.questions, QStringList{QStringLiteral("文件已经存在是否覆盖？")});
  EXPECT_FALSE(p.texts().join("|").contains(QStringLiteral("导出完毕")));
  // The roster's field chooser.
  w.Button20->click();
  EXPECT_FALSE(w.GroupBox1->isVisible());
  EXPECT_TRUE(w.ListBox3->isVisible());
  EXPECT_TRUE(w.Button10->isVisible());
  EXPECT_EQ(w.ListBox3->count(), 47);
  EXPECT_EQ(w.Label4->text(), QStringLiteral("字段数：47"));
  w.ListBox3->setCurrentRow(5);  // 证件号码
  w.Button18->click();
  w.ListBox3->setCurrentRow(0);  // 姓名: adds no column
  w.Button18->click();
  EXPECT_EQ(w.Label5->text(), QStringLiteral("字段数：2"));
  w.ListBox4->setCurrentRow(0);
  w.ListBox3->setCurrentRow(-1);
  w.Button25->click();
  EXPECT_EQ(w.Label5->text(), QStringLiteral("已经到顶,不能再上移了!"));
  w.Button26->click();
  EXPECT_EQ(w.ListBox4->item(1)->text(), QStringLiteral("证件号码"));
  w.Button21->click();
  EXPECT_EQ(w.ListBox3->count(), 0);
  EXPECT_FALSE(w.Button18->isEnabled());
  w.Button22->click();
  EXPECT_EQ(w.ListBox4->count(), 0);
  EXPECT_FALSE(w.Button19->isEnabled());
  w.ListBox3->setCurrentRow(1);  // 性别
  w.Button18->click();
  p.clear();
  p.chooseFile(out.filePath("roster.xlsx"));
  w.Button10->click();
  EXPECT_TRUE(QFile::exists(out.filePath("roster.xlsx")));
  EXPECT_EQ(p.texts().last(), QStringLiteral("导出完毕，共导出%1条数据！").arg(chosen));
}

// While the hand-over's transaction is open (its gauge lets events through), the window's
// commands and lists are off, and the window does not close; afterwards all is as before.
TEST(QueryWindow, TheHandOverHoldsTheWindowStill) {
  TestWorkspace ws;
  ws.addApplicants(120);
  QueryWindow w(QueryMode::Export);
  w.showAll();
  w.selectAllFound();
  w.chooseSelected();
  ASSERT_EQ(w.ListBox2->count(), 120);
  QStringList enabledDuring;
  bool closed = false;
  QTimer::singleShot(0, [&] {
    for (QPushButton* b : w.findChildren<QPushButton*>())
      if (b->isEnabled()) enabledDuring << b->text();
    if (w.ListBox2->isEnabled()) enabledDuring << "ListBox2";
    w.close();
    closed = !w.isVisible();
  });
  ws.prompter().chooseFile(QString());
  w.show();
  w.exportMergeFile();
  EXPECT_EQ(enabledDuring, QStringList{});
  EXPECT_FALSE(closed);
  EXPECT_TRUE(w.Button14->isEnabled());
  EXPECT_TRUE(w.ListBox2->isEnabled());
  EXPECT_EQ(ws.db().scalar("SELECT count(*) FROM querytemp").toInt(), 120);
}
