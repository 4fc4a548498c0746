// The advanced query: the clauses of its conditions, running them in both modes, the dialog.
#include "AdvancedQuery.h"
#include "DefaultConf.h"
#include "Errors.h"
#include "QueryWindow.h"
#include "TestWorkspace.h"
#include "AdvancedQueryWindow.h"
#include "TreeCombo.h"

#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

TEST(AdvancedQuery, ClausesOfTheConditions) {
  const FieldDescription zsbh{"zsbh", "证书编号", "", ""}, xb{"xb", "性别", "xb", "table"},
      passed{"jgyj", "认定", "", "Boolean"}, tbsj{"tbsj", "填表时间", "", "DateTime"}, xm{"xm", "姓名", "", ""};
  const struct {
    FieldDescription field;
    const char* op;
    const char* value;
    QDate date;
    const char* line;
    const char* clause;
    QVariant bound;
  } cases[] = {
      {zsbh, "=", "000123", {}, "证书编号   =    000123", "substr(a.zsbh, 12, 6)=?", "000123"},
      {zsbh, "=", "请输入最后六位", {}, "证书编号   =    请输入最后六位", "substr(a.zsbh, 12, 6)=?", "请输入最后六位"},
      {xb, "=", "1-男", {}, "性别   =    1-男", "a.\"xb\"=?", "1"},
      {passed, "=", "true", {}, "认定   =    true", "a.\"jgyj\"=?", 1},
      {tbsj, ">", "", QDate(2008, 3, 5), "填表时间   >    2008/5/3", "a.\"tbsj\">?", "2008-03-05"},
      {xm, " <> ", "O'Brien", {}, "姓名   <>    O'Brien", "a.\"xm\"<>?", "O'Brien"},
  };
  for (const auto& c : cases) {
    const AdvancedCondition made = MakeCondition(c.field, c.op, c.value, c.date);
    EXPECT_EQ(made.line, QString::fromUtf8(c.line));
    EXPECT_EQ(made.clause, QString::fromUtf8(c.clause));
    EXPECT_EQ(made.value, c.bound) << c.line;
  }
  EXPECT_THROW(MakeCondition(xm, "= 1 OR 1=1 --", "x"), VdError);
}

TEST(AdvancedQuery, RunsInBothModesIntoTheQueryWindow) {
  TestWorkspace ws;
  EnsureDefaultConf(ws.dir());
  ws.addApplicant(
      {{"xm", "王五"}, {"sfzh", "1"}, {"xb", "1"}, {"zgzl", "4"}, {"flag", "4"}, {"zsbh", "20263201400000123"}});
  ws.addApplicant({{"xm", "赵六"}, {"sfzh", "2"}, {"xb", "1"}, {"zgzl", "2"}, {"flag", "3"}, {"sxzy", "999999"}});
  ws.addApplicant({{"xm", "孙七"}, {"sfzh", "3"}, {"xb", "2"}, {"zgzl", "2"}, {"flag", "1"}});
  const QVector<AdvancedCondition> men = {MakeCondition({"xb", "性别", "xb", "table"}, "=", "1-男")};
  // Export mode: both men, the one whose major is not in the dictionary included.
  QStringList lines = AdvancedLines(ws.db(), QueryMode::Export, men, [](const QString& code) {
    return code == "201001" ? QStringLiteral("201001-哲学专业1") : QString();
  });
  EXPECT_EQ(lines, (QStringList{"王五-1-4-高级中学教师资格---201001-哲学专业1-4-已发证-20263201400000123",
                                "赵六-2-2-小学教师资格----3-同意-"}));
  // Certificate mode: a certificate number is needed.
  lines = AdvancedLines(ws.db(), QueryMode::Certificate, men, {});
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith("王五-"));

  // The dialog: fields from FieldConf.xml, values by type, conditions kept, the result into
  // the query window's lists.
  QueryWindow query(QueryMode::Export);
  query.showAll();
  query.ListBox1->selectAll();
  query.chooseSelected();
  AdvancedQueryWindow dialog;
  ASSERT_EQ(dialog.fields().size(), 12);
  dialog.target = &query;
  dialog.cbbField->setCurrentIndex(2);  // 性别
  dialog.fieldChosen();
  EXPECT_EQ(dialog.cbbValue->currentText(), "1-男");
  dialog.addCondition();
  dialog.cbbField->setCurrentIndex(0);  // 证书编号
  dialog.fieldChosen();
  EXPECT_EQ(dialog.cbbValue->currentText(), "请输入最后六位");
  dialog.cbbValue->setEditText("000123");
  dialog.addCondition();
  dialog.cbbField->setCurrentIndex(4);  // 姓名: typed text, left behind by no other field
  dialog.fieldChosen();
  dialog.cbbValue->setEditText("张");
  dialog.cbbField->setCurrentIndex(5);  // 单位
  dialog.fieldChosen();
  EXPECT_EQ(dialog.cbbValue->currentText(), "");
  dialog.cbbField->setCurrentIndex(10);  // 任教学科: the subject tree
  dialog.fieldChosen();
  EXPECT_FALSE(dialog.cbbSubject->isHidden());
  EXPECT_TRUE(dialog.cbbValue->isHidden());
  ASSERT_EQ(dialog.ListBox1->count(), 2);
  dialog.search();
  EXPECT_EQ(query.ListBox1->count(), 1);  // 王五: a man whose number ends in 000123
  EXPECT_EQ(query.ListBox2->count(), 0);  // the chosen list is emptied
  EXPECT_EQ(dialog.conditions().size(), 2);
  dialog.ListBox1->setCurrentRow(0);
  dialog.deleteCondition();
  EXPECT_EQ(dialog.conditions().size(), 1);
  dialog.deleteAllConditions();
  EXPECT_TRUE(dialog.conditions().isEmpty());
}

}  // namespace
