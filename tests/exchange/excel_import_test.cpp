// Applicant workbooks: the check's problem lines, the import, the window and vdcli import-excel.
#include "Database.h"
#include "ExcelExport.h"
#include "ExcelImport.h"
#include "Globals.h"
#include "Helpers.h"
#include "Schema.h"
#include "Workbook.h"
#include "ExcelImportWindow.h"
#include "TestHelpers.h"
#include "TestWorkspace.h"
#include "XlsReader.h"
#include "Zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

using Row = QMap<QString, QString>;  // heading -> cell; a missing heading is an empty cell

// An identity number of the Beijing district 110105 with its check character.
QString IdNumber(const QString& birth, int sequence, bool male) {
  const QString first17 = QStringLiteral("110105") + birth +
                          QStringLiteral("%1").arg(sequence * 2 + (male ? 1 : 0), 3, 10, QLatin1Char('0'));
  return first17 + Gb11643CheckChar(first17);
}

// A row that passes every step of the check against the demo dictionaries.
Row ValidRow(int sequence, const QString& name = QStringLiteral("张三")) {
  return {
      {"姓名", name},
      {"证件号码", IdNumber("19900102", sequence, true)},
      {"证件类型", "身份证"},
      {"工作单位", "示范中学"},
      {"户籍", "北京市"},
      {"资格种类", "高级中学教师资格"},
      {"专业类别", "师范类"},
      {"性别", "男"},
      {"民族", "汉族"},
      {"政治面貌", "群众"},
      {"出生日期", "1990-01-02"},
      {"出生地", "北京"},
      {"毕业学校", "示范大学"},
      {"所学专业", "哲学专业1"},
      {"最高学位", "学士"},
      {"最高学历", "大学本科"},
      {"从事职业", "教师"},
      {"技术职务", "中学一级教师"},
      {"任教学科", "语文"},
      {"通讯地址", "北京市朝阳区示范路1号"},
      {"邮编", "100020"},
      {"联系电话", "010-65001234"},
      {"手机号码", "13912345678"},
      {"档案号", "D0001"},
      {"教师资格认定机构意见", "同意"},
      {"电子邮箱", "zhang@example.cn"},
      {"填表时间", "2026-06-01"},
      {"鉴定单位全称", "示范中学"},
      {"鉴定单位地址", "北京市朝阳区"},
      {"鉴定单位电话", "010-65001235"},
      {"鉴定单位邮编", "100020"},
      {"思想品德鉴定意见", "合格"},
      {"身体健康状况", "合格"},
      {"两学修学情况", "已修且合格"},
      {"普通话水平", "二级甲等"},
      {"教育教学能力面试情况", "良好"},
      {"教育教学能力面试组长", "李组长"},
      {"教育教学能力试讲情况", "良好"},
      {"教育教学能力试讲组长", "王组长"},
      {"教师资格专家审查委员会意见", "同意"},
      {"教师资格专家审查委员会主任", "赵主任"},
      {"教师资格专家审查委员会意见日期", "2026-06-10"},
      {"受委托高校意见", "同意"},
      {"备注", "无"},
  };
}

QStringList AllHeadings(bool withHistory) {
  QStringList h = ExcelApplicantHeadings();
  if (withHistory)
    for (int g = 1; g <= 9; ++g)
      for (const QString& w : ExcelWorkHistoryHeadings()) h << w + QString::number(g);
  return h;
}

// Writes the rows as text cells under the headings; an empty Row is a blank line.
void WriteSheet(const QString& path, const QList<Row>& rows, const QStringList& headings = AllHeadings(false)) {
  lxw_workbook* book = workbook_new(QFile::encodeName(path).constData());
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  for (int c = 0; c < headings.size(); ++c)
    worksheet_write_string(sheet, 0, c, headings[c].toUtf8().constData(), nullptr);
  for (int r = 0; r < rows.size(); ++r)
    for (int c = 0; c < headings.size(); ++c) {
      const QString value = rows[r].value(headings[c]);
      if (!value.isEmpty()) worksheet_write_string(sheet, r + 1, c, value.toUtf8().constData(), nullptr);
    }
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
}

QString Line(const Row& r, const char* message) {
  return r.value("证件号码") + ' ' + r.value("姓名") + ' ' + r.value("资格种类") + QString::fromUtf8(message);
}

struct CheckRun {
  ExcelCheckResult result;
  QStringList lines;
};

CheckRun RunCheck(TestWorkspace& ws, const QString& path, GlobalValues globals = Globals()) {
  CheckRun run;
  ExcelImporter importer(ws.db(), globals);
  importer.problemFound = [&](const QString& line) { run.lines << line; };
  run.result = importer.Check(path);
  return run;
}

int Count(TestWorkspace& ws, const QString& sql, const Params& params = {}) {
  return ws.db().scalar(sql, params).toInt();
}

TEST(ExcelImportCheck, EveryStepListsItsLineInRowOrder) {
  TestWorkspace ws;
  // Already in the database: one person applying for this type, one holding two types, one
  // restricted person.
  const QString held = IdNumber("19900102", 90, true), many = IdNumber("19900102", 91, true),
                barred = IdNumber("19900102", 92, true);
  ws.db().exec("INSERT INTO bm (id, xm, sfzh, zgzl, pcid) VALUES ('a1', '张已报', ?, '4', '2026001')", {held});
  ws.db().exec("INSERT INTO bm (id, xm, sfzh, zgzl, pcid) VALUES ('a2', '张多报', ?, '2', '2026001')", {many});
  ws.db().exec("INSERT INTO bm (id, xm, sfzh, zgzl, pcid) VALUES ('a3', '张多报', ?, '3', '2026001')", {many});
  ws.db().exec("INSERT INTO xzk (xm, sfzh) VALUES ('张受限', ?)", {barred});
  GlobalValues globals = Globals();
  globals.MaxApplications = "2";

  struct Case {
    std::function<void(Row&)> change;
    std::function<QString(const Row&)> line;  // empty: the row passes
  };
  const auto standard = [](const char* message) { return [message](const Row& r) { return Line(r, message); }; };
  const auto set = [](const char* heading, const char* value) {
    return [heading, value](Row& r) { r[heading] = value; };
  };
  const QList<Case> cases = {
      {set("证件类型", "  "), standard(" 证件类型为空")},
      {set("证件类型", "学生证"), standard(" 证件类型有错误")},
      {set("证件号码", ""),
       [](const Row& r) { return r.value("姓名") + " 身份证 " + r.value("资格种类") + " 证件号码为空"; }},
      {set("出生日期", "1990-1-2"), standard(" 出生日期有错误")},
      {set("性别", ""), standard(" 性别为空")},
      {set("性别", "未知"), standard(" 性别有错误")},
      {[](Row& r) { r["证件号码"] = r["证件号码"].left(17) + (r["证件号码"].endsWith('0') ? "1" : "0"); },
       standard(" 身份证号错误")},
      {set("出生日期", "1990-01-03"), standard(" 身份证号出生年月性别不匹配")},
      {set("性别", "女"), standard(" 身份证号出生年月性别不匹配")},
      // An "X" where the old 15-character number keeps its sex digit cannot match either.
      {[](Row& r) { r["证件号码"] = "11010590010200X"; }, standard(" 身份证号出生年月性别不匹配")},
      {set("姓名", ""), [](const Row& r) { return r.value("证件号码") + ' ' + r.value("资格种类") + " 姓名为空"; }},
      {set("资格种类", ""), [](const Row& r) { return r.value("证件号码") + ' ' + r.value("姓名") + " 资格种类为空"; }},
      {set("资格种类", "特级教师资格"),
       [](const Row& r) { return r.value("证件号码") + ' ' + r.value("姓名") + " 资格种类有错误"; }},
      {set("任教学科", ""), standard(" 任教学科为空")},
      {set("任教学科", "天文"), standard(" 任教学科有错误")},
      {set("任教学科", "幼儿教育"), standard(" 任教学科和资格种类关联有错误，请仔细检查")},
      {set("专业类别", ""), standard(" 专业类别为空")},
      {set("专业类别", "综合类"), standard(" 专业类别有错误")},
      {set("工作单位", ""), standard(" 工作单位为空")},
      {set("户籍", ""), standard(" 户籍为空")},
      {set("民族", ""), standard(" 民族为空")},
      {set("民族", "火星族"), standard(" 民族有错误")},
      {set("政治面貌", ""), {}},
      {set("政治面貌", "无党派"), standard(" 政治面貌有错误")},
      {set("毕业学校", ""), standard(" 毕业学校为空")},
      {set("所学专业", ""), standard(" 所学专业为空")},
      {set("所学专业", "炼金术"), standard(" 所学专业有错误")},
      {set("最高学历", ""), standard(" 最高学历为空")},
      {set("最高学历", "大学"), standard(" 最高学历有错误")},
      // The education warning is a row's line only when nothing else is wrong with it: a later
      // fault is the line, and keeps the row out of the import.
      {[](Row& r) { r["最高学历"] = "大学专科", r["最高学位"] = ""; }, standard(" 最高学位为空")},
      {set("最高学历", "大学专科"), standard(" 最高学历应为本科及本科以上,请核对")},
      {[](Row& r) { r["资格种类"] = "小学教师资格", r["最高学历"] = "幼师"; },
       standard(" 最高学历应为中师及中师以上,请核对")},
      {[](Row& r) { r["资格种类"] = "初级中学教师资格", r["最高学历"] = "其他中专"; },
       standard(" 最高学历应为大专及大专以上,请核对")},
      {[](Row& r) { r["资格种类"] = "幼儿园教师资格", r["任教学科"] = "幼儿教育", r["最高学历"] = "中师"; },
       standard(" 最高学历应为幼师及大学专科以上,请核对")},
      {set("最高学位", ""), standard(" 最高学位为空")},
      {set("最高学位", "院士"), standard(" 最高学位有错误")},
      {set("从事职业", ""), standard(" 从事职业为空")},
      {set("从事职业", "学徒"), standard(" 从事职业有错误")},
      {set("技术职务", ""), standard(" 技术职务为空")},
      {set("技术职务", "特级"), standard(" 技术职务有错误")},
      {set("教师资格认定机构意见", ""), standard(" 教师资格认定机构意见为空")},
      {set("教师资格认定机构意见", "待定"), standard(" 教师资格认定机构意见有错误")},
      {set("思想品德鉴定意见", ""), {}},
      {set("思想品德鉴定意见", "良好"), standard(" 思想品德鉴定意见有错误")},
      {set("思想品德鉴定意见", "不合格"), standard(" 思想品德鉴定意见为不合格，请核对")},
      {set("身体健康状况", "不合格"), standard(" 身体健康状况为不合格，请核对")},
      {set("两学修学情况", "不合格"), standard(" 两学修学情况为不合格，请核对")},
      {set("两学修学情况", "未知"), standard(" 两学修学情况有错误")},
      {set("普通话水平", "三级甲等"), standard(" 普通话水平为三级甲等，请核对")},
      {set("普通话水平", "三级乙等"), standard(" 普通话水平为三级乙等，请核对")},
      {set("普通话水平", "不合格"), standard(" 普通话水平为不合格，请核对")},
      {set("普通话水平", "四级"), standard(" 普通话水平有错误")},
      {[&](Row& r) { r["证件号码"] = held, r["姓名"] = "张已报"; }, standard(" 已存在")},
      {[&](Row& r) { r["证件号码"] = many, r["姓名"] = "张多报"; }, standard(" 超出最大类别数")},
      {[&](Row& r) { r["证件号码"] = barred, r["姓名"] = "张受限"; }, standard(" 限制人员")},
      // A quote is part of a name; a lower-case "x" is the check character all the same.
      {set("姓名", "O'Brien"), {}},
      {[](Row& r) { r["证件号码"] = IdNumber("19900102", 7, true).toLower(); }, {}},
  };
  QList<Row> rows;
  QStringList expected;
  for (int i = 0; i < cases.size(); ++i) {
    Row r = ValidRow(i);
    cases[i].change(r);
    rows << r;
    if (cases[i].line) expected << cases[i].line(r);
    if (i == 3) rows << Row{};  // a wholly blank line is passed over
  }
  const QString path = ws.path("check.xlsx");
  WriteSheet(path, rows);
  const CheckRun run = RunCheck(ws, path, globals);
  ASSERT_EQ(run.lines.size(), expected.size());
  for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(run.lines[i], expected[i]) << i;
  EXPECT_EQ(run.result.rows, cases.size());
  EXPECT_EQ(run.result.problems, expected.size());
  EXPECT_TRUE(run.result.educationWarning);
  EXPECT_TRUE(run.result.importAllowed());
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm"), 3);  // the check stores nothing
}

TEST(ExcelImportCheck, IdentityNumbersTypedAsNumbers) {
  TestWorkspace ws;
  // A 15-character number is held exactly by a floating-point cell; an 18-digit one is not
  // (Excel keeps 15 significant digits), so its check character no longer fits.
  const QString path = ws.path("numbers.xlsx");
  Row old = ValidRow(1), typed = ValidRow(2), leading = ValidRow(3);
  old["证件号码"] = "110105900102003";
  leading["证件号码"] = "0" + leading["证件号码"].mid(1, 16);
  leading["证件号码"] += Gb11643CheckChar(leading["证件号码"]);
  lxw_workbook* book = workbook_new(QFile::encodeName(path).constData());
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  const QStringList headings = AllHeadings(false);
  const QList<Row> rows = {old, typed, leading};
  for (int c = 0; c < headings.size(); ++c)
    worksheet_write_string(sheet, 0, c, headings[c].toUtf8().constData(), nullptr);
  for (int r = 0; r < rows.size(); ++r)
    for (int c = 0; c < headings.size(); ++c) {
      const QString v = rows[r].value(headings[c]);
      if (headings[c] == "证件号码" && r < 2)
        worksheet_write_number(sheet, r + 1, c, v.toDouble(), nullptr);
      else
        worksheet_write_string(sheet, r + 1, c, v.toUtf8().constData(), nullptr);
    }
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
  const CheckRun run = RunCheck(ws, path);
  ASSERT_EQ(run.lines.size(), 1) << run.lines.join('\n').toStdString();
  EXPECT_TRUE(run.lines[0].startsWith("110105199001020"));
  EXPECT_NE(run.lines[0].left(18), typed["证件号码"]);
  EXPECT_TRUE(run.lines[0].endsWith(" 身份证号错误"));
}

TEST(ExcelImport, StoresCodesTextsFlagsAndWorkHistory) {
  TestWorkspace ws;
  Row a = ValidRow(1, "王一"), b = ValidRow(2, "王二"), c = ValidRow(3, "王三"), d = ValidRow(4, "王四");
  a["户籍"] = "  北京市 ";                  // stored as typed
  a["证件号码"] = a["证件号码"].toLower();  // stored upper-cased
  a["民族"] = " 汉族 ";                     // looked up trimmed
  for (int g = 1; g <= 9; ++g) {
    a[QString("起时间%1").arg(g)] = QString("20%1-09-01").arg(g, 2, 10, QLatin1Char('0'));
    a[QString("终时间%1").arg(g)] = QString("20%1-07-01").arg(g + 1, 2, 10, QLatin1Char('0'));
    a[QString("单位%1").arg(g)] = QString("单位%1").arg(g);
    a[QString("职务%1").arg(g)] = "教师";
    a[QString("证明人%1").arg(g)] = g == 2 ? "  " : "刘证明";  // group 2 is skipped, later groups are read
  }
  b["资格种类"] = "高等学校教师资格", b["任教学科"] = "哲学";  // type "7"
  c["资格种类"] = "幼儿园教师资格", c["任教学科"] = "幼儿教育", c["最高学历"] = "大学专科";
  d["民族"] = "火星族";  // an error: listed and left out
  const QString path = ws.path("import.xlsx");
  WriteSheet(path, {a, b, c, d}, AllHeadings(true));
  RecordingProgress progress;
  ExcelImporter importer(ws.db(), Globals(), &progress);
  QStringList listed;
  importer.problemFound = [&](const QString& line) { listed << line; };
  const ExcelImportResult result = importer.Import(path);
  EXPECT_EQ(result.stored, 3);
  EXPECT_EQ(result.leftOut, 1);
  EXPECT_EQ(result.text(), "共导入3条记录，1条有错误未导入");
  EXPECT_EQ(listed, QStringList{Line(d, " 民族有错误")});
  EXPECT_EQ(progress.position, 4);

  const RowSet rows = ws.db().query("SELECT * FROM bm ORDER BY xm");
  ASSERT_EQ(rows.rowCount(), 3);
  const auto value = [&](int row, const char* column) { return rows.value(row, column).toString(); };
  // 王一, 王三, 王二, 王四 in Unicode order.
  EXPECT_EQ(value(0, "xm"), "王一");
  EXPECT_EQ(value(0, "hj"), "  北京市 ");
  EXPECT_EQ(value(0, "sfzh"), a["证件号码"].toUpper());
  EXPECT_EQ(value(0, "mz"), "01");
  EXPECT_EQ(value(0, "zjlx"), "1");
  EXPECT_EQ(value(0, "zgzl"), "4");
  EXPECT_EQ(value(0, "rjxk"), "A01");
  EXPECT_EQ(value(0, "sxzy"), "101001");
  EXPECT_EQ(value(0, "jszw"), "B2");
  EXPECT_EQ(value(0, "flag"), "3");
  EXPECT_EQ(value(0, "pthjd"), "3");
  EXPECT_EQ(value(0, "jddwZip"), "100020");
  EXPECT_EQ(value(0, "user"), "admin");
  EXPECT_EQ(value(0, "pcid"), Globals().CurrentBatchId);
  EXPECT_EQ(value(0, "id").size(), 30);
  for (const char* flag :
       {"sxpdjdPassed", "stzkjdPassed", "xxkcjdPassed", "pthjdPassed", "msPassed", "sjPassed", "wyhyjPassed", "jgyj"})
    EXPECT_EQ(rows.value(0, flag).toInt(), 1) << flag;
  EXPECT_EQ(value(1, "rjxk"), "E01");
  EXPECT_EQ(value(2, "rjxk"), "F01");  // type "7" whose subject group is not A, B or C
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM grjl WHERE bmid = ?", {rows.value(0, "id")}), 8);
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM grjl WHERE bmid = ? AND dw = '单位2'", {rows.value(0, "id")}), 0);
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM grjl WHERE bmid = ? AND dw = '单位9'", {rows.value(0, "id")}), 1);
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM grjl"), 8);
}

TEST(ExcelImport, AFailedRowKeepsEveryRowBeforeIt) {
  TestWorkspace ws;
  // The database refuses row 2051 (a trigger standing for a full disk); the rows before it
  // span a commit of the import.
  QList<Row> rows;
  for (int i = 0; i < 2052; ++i) {
    Row r = ValidRow(i % 400, QStringLiteral("考生%1").arg(i));
    r["起时间1"] = "2010-09-01", r["终时间1"] = "2015-07-01", r["单位1"] = "甲校", r["职务1"] = "教师",
    r["证明人1"] = "刘";
    rows << r;
  }
  const QString path = ws.path("fails.xlsx");
  WriteSheet(path, rows, AllHeadings(true));
  if (ws.onServer())
    ws.db().execScript(
        "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $f$BEGIN "
        "IF (SELECT count(*) FROM bm) > 2049 THEN RAISE EXCEPTION 'disk full'; END IF; RETURN NEW; END$f$; "
        "CREATE TRIGGER refuse BEFORE INSERT ON grjl FOR EACH ROW EXECUTE FUNCTION refuse()");
  else
    ws.db().execScript(
        "CREATE TRIGGER refuse BEFORE INSERT ON grjl WHEN (SELECT count(*) FROM bm) > 2049 "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  ExcelImporter importer(ws.db(), Globals());
  try {
    importer.Import(path);
    FAIL() << "the import went through";
  } catch (const ExcelImportError& e) {
    EXPECT_EQ(e.stored(), 2049);
    EXPECT_TRUE(e.message().contains("第2051行")) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains("此前的2049条记录已导入")) << e.message().toStdString();
    // The engine's own words stay out of what the operator reads.
    EXPECT_FALSE(e.message().contains("disk full")) << e.message().toStdString();
  }
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm"), 2049);
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM grjl"), 2049);
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm WHERE xm = '考生2049'"), 0);
  EXPECT_FALSE(ws.db().inTransaction());
}

TEST(ExcelImport, UnreadableWorkbooksAndMissingColumnsStopBeforeAnything) {
  TestWorkspace ws;
  const QString noDomicile = ws.path("no-hj.xlsx"), halfHistory = ws.path("half.xlsx"), empty = ws.path("empty.xlsx"),
                text = ws.path("list.xls");
  QStringList headings = AllHeadings(false);
  headings.removeAll("户籍");
  headings.removeAll("备注");
  WriteSheet(noDomicile, {ValidRow(1)}, headings);
  WriteSheet(halfHistory, {ValidRow(1)},
             AllHeadings(false) << "起时间1"
                                << "单位1");
  lxw_workbook* book = workbook_new(QFile::encodeName(empty).constData());
  workbook_add_worksheet(book, nullptr);
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
  ws.writeFile("list.xls", "姓名,证件号码\n张三,1\n");
  const QList<QPair<QString, QStringList>> cases = {
      {noDomicile, {"户籍", "备注"}},
      {halfHistory, {"终时间1", "证明人9"}},
      {empty, {"空"}},
      {text, {"不是"}},
      {ws.path("missing.xlsx"), {"文件不存在"}},
      // Makes FreeXL 1.0.6 read before its buffer (found by fuzzing): in its own process this
      // is just a damaged file.
      {QStringLiteral(VD_TEST_DATA "/xls/crafted.xls"), {"crafted.xls"}},
  };
  for (const auto& c : cases) {
    const QString& path = c.first;
    const QStringList& words = c.second;
    for (const QString& message : {FailureText([&] { RunCheck(ws, path); }),
                                   FailureText([&] { ExcelImporter(ws.db(), Globals()).Import(path); })}) {
      ASSERT_FALSE(message.isEmpty()) << path.toStdString();
      for (const QString& w : words) EXPECT_TRUE(message.contains(w)) << message.toStdString();
    }
  }
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm"), 0);
}

TEST(ExcelImport, ExportedListImportsToTheSameRows) {
  const QString columns =
      "xm, sfzh, zjlx, gzdw, hj, zgzl, zylb, xb, mz, zzmm, csrq, csd, byxx, sxzy, zgxw, zgxl, cszy, jszw, rjxk, txdz, "
      "yb, lxdh, mobile, dah, flag, dzyx, tbsj, jddwname, jddwadd, jddwtel, jddwZip, sxpdjd, stzkjd, xxkcjd, pthjd, "
      "ms, mszz, sj, sjzz, wyhyj, zr, wyhyjDate, gxyj, remark";
  // A sheet carries names: majors of the same name at several levels come back as the first
  // of them, so majors are compared by name.
  const QString rowsSql = "SELECT " +
                          QString(columns).replace(" sxzy,", " (SELECT name FROM sxzy WHERE id = bm.sxzy),") +
                          " FROM bm ORDER BY sfzh, zgzl";
  const QString historySql =
      "SELECT b.sfzh, b.zgzl, g.qsj, g.zsj, g.dw, g.zw, g.zmr FROM grjl g JOIN bm b ON b.id = g.bmid "
      "ORDER BY b.sfzh, b.zgzl, g.qsj";
  QTemporaryDir keep;
  const QString path = keep.filePath("batch.xlsx");
  QVector<QVariantList> before, historyBefore;
  {
    TestWorkspace ws;
    ws.addApplicants(40);
    const RowSet sheet = ExcelApplicantSheet(ws.db(), Globals().CurrentBatchId);
    ASSERT_EQ(sheet.rowCount(), 40);
    ASSERT_TRUE(ExportDataSetToExcel(sheet, sheet.columnCount(), QString(), path));
    const RowSet rows = ws.db().query(rowsSql), history = ws.db().query(historySql);
    for (int i = 0; i < rows.rowCount(); ++i) before << rows.row(i);
    for (int i = 0; i < history.rowCount(); ++i) historyBefore << history.row(i);
    ASSERT_GT(historyBefore.size(), 40);
  }
  TestWorkspace other;
  const CheckRun run = RunCheck(other, path);
  EXPECT_EQ(run.lines, QStringList{});
  EXPECT_EQ(ExcelImporter(other.db(), Globals()).Import(path).stored, 40);
  const RowSet rows = other.db().query(rowsSql), history = other.db().query(historySql);
  ASSERT_EQ(rows.rowCount(), before.size());
  for (int i = 0; i < rows.rowCount(); ++i)
    for (int c = 0; c < rows.columnCount(); ++c)
      EXPECT_EQ(rows.value(i, c).toString(), before[i][c].toString())
          << rows.columns()[c].toStdString() << " row " << i;
  ASSERT_EQ(history.rowCount(), historyBefore.size());
  for (int i = 0; i < history.rowCount(); ++i) EXPECT_EQ(history.row(i), historyBefore[i]) << i;
}

TEST(ExcelImport, Excel97WorkbooksReadInAProcessOfTheirOwn) {
  TestWorkspace ws;
  Row second = ValidRow(2, "李二");
  second.remove("户籍");
  const QString xlsx = ws.path("applicants.xlsx");
  WriteSheet(xlsx, {ValidRow(1, "李一"), second, ValidRow(3, "李三")});
  const CheckRun fromXlsx = RunCheck(ws, xlsx);
  EXPECT_EQ(fromXlsx.lines, QStringList{Line(second, " 户籍为空")});
  // The same workbook saved by a spreadsheet program as Excel 97-2003.
  const QString xls = QStringLiteral(VD_TEST_DATA "/xls/applicants.xls");
  ASSERT_TRUE(QFile::exists(xls));
  const CheckRun fromXls = RunCheck(ws, xls);
  EXPECT_EQ(fromXls.result.rows, 3);
  EXPECT_EQ(fromXls.lines, fromXlsx.lines);
  const ExcelImportResult fromXlsImport = ExcelImporter(ws.db(), Globals()).Import(xls);
  EXPECT_EQ(fromXlsImport.stored, 2);  // 李二 has no 户籍
  EXPECT_EQ(fromXlsImport.leftOut, 1);
  EXPECT_EQ(ws.db().scalar("SELECT sfzh FROM bm WHERE xm = '李三'").toString(), ValidRow(3)["证件号码"]);

  // A reading program that dies half-way (as FreeXL may on a crafted file) is a damaged file
  // to the operator, and this process goes on.
  const QString message = FailureText([&] {
    auto sheet = OpenXlsSheet(xls, QStringLiteral(FAKE_XLSREAD));
    QStringList cells;
    while (sheet->nextRow(&cells)) {
    }
  });
  EXPECT_TRUE(message.contains("已损坏")) << message.toStdString();
  EXPECT_TRUE(FailureText([&] { OpenXlsSheet(xls, ws.path("no-such-program")); }).contains("找不到"));
}

TEST(ExcelImportWindow, CheckDecidesImportAndCloseShowsAll) {
  TestWorkspace ws;
  Row warned = ValidRow(2, "赵二");
  warned["最高学历"] = "大学专科";
  Row wrong = ValidRow(3, "赵三");
  wrong["性别"] = "";
  const QString faulty = ws.path("faulty.xlsx"), warning = ws.path("warning.xlsx");
  WriteSheet(faulty, {ValidRow(1, "赵一"), wrong});
  WriteSheet(warning, {ValidRow(1, "赵一"), warned});

  int shownAll = 0;
  ExcelImportWindow window;
  window.showAll = [&] { ++shownAll; };
  EXPECT_TRUE(window.Button2->isEnabled());
  window.checkWorkbook();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{"注意|请先选择要导入的Excel文件！"});
  ws.prompter().clear();

  ws.prompter().chooseFile(faulty);
  window.chooseWorkbook();
  EXPECT_FALSE(window.Button2->isEnabled());
  window.checkWorkbook();
  EXPECT_EQ(window.lstchong->toPlainText(), Line(wrong, " 性别为空"));
  const QColor errorColour =
      window.lstchong->document()->firstBlock().begin().fragment().charFormat().foreground().color();
  EXPECT_FALSE(window.lstchong->document()->firstBlock().begin().fragment().charFormat().fontItalic());
  EXPECT_EQ(window.Label3->text(), "本批次id是：" + Globals().CurrentBatchId);
  EXPECT_FALSE(window.Button2->isEnabled());
  EXPECT_TRUE(window.Gauge1->isHidden());
  EXPECT_EQ(ws.prompter().captioned(), QStringList{"提示|当前欲导入的Excel文件存在问题！请按照上述提示核对修改！"});
  ws.prompter().clear();

  ws.prompter().chooseFile(warning);
  window.chooseWorkbook();
  window.checkWorkbook();
  EXPECT_EQ(window.lstchong->toPlainText(), Line(warned, " 最高学历应为本科及本科以上,请核对"));
  // A warning (its row is imported all the same) does not look like an error.
  const QTextCharFormat warningLook = window.lstchong->document()->firstBlock().begin().fragment().charFormat();
  EXPECT_TRUE(warningLook.fontItalic());
  EXPECT_NE(warningLook.foreground().color(), errorColour);
  EXPECT_TRUE(window.Button2->isEnabled());
  window.importWorkbook();
  EXPECT_FALSE(window.Button2->isEnabled());
  EXPECT_EQ(ws.prompter().captioned().last(), "提示|共导入2条记录");
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm"), 2);

  // Checked again: both rows are there already, and nothing is left to import.
  ws.prompter().clear();
  window.checkWorkbook();
  EXPECT_EQ(window.lstchong->toPlainText(), Line(ValidRow(1, "赵一"), " 已存在") + '\n' + Line(warned, " 已存在"));
  EXPECT_FALSE(window.Button2->isEnabled());
  // The file saved again since it was read is read again for the check.
  WriteSheet(warning, {ValidRow(4, "赵四"), warned});
  window.checkWorkbook();
  EXPECT_EQ(window.lstchong->toPlainText(), Line(warned, " 已存在"));
  EXPECT_FALSE(window.Button2->isEnabled());
  ws.prompter().clear();
  ws.prompter().chooseFile(QString());  // the operator cancels: the path stays
  window.chooseWorkbook();
  EXPECT_EQ(QDir::fromNativeSeparators(window.Edit1->text()), warning);
  window.quit();
  EXPECT_EQ(shownAll, 1);
  EXPECT_EQ(window.result(), QDialog::Accepted);
}

// The import template: exactly the headings the import reads, no rows; from the window and
// from vdcli, and read back by the import as an empty list.
TEST(ExcelImport, TheTemplateHasTheHeadingsTheImportReads) {
  TestWorkspace ws;
  QStringList expected = ExcelApplicantHeadings();
  for (int g = 1; g <= 9; ++g)
    for (const QString& h : ExcelWorkHistoryHeadings()) expected << h + QString::number(g);
  const auto headingsOf = [](const QString& path) {
    QStringList cells, more;
    auto sheet = OpenFirstSheet(path);
    EXPECT_TRUE(sheet->nextRow(&cells));
    while (sheet->nextRow(&more))
      EXPECT_TRUE(std::all_of(more.begin(), more.end(), [](const QString& c) { return c.isEmpty(); }));
    return cells;
  };
  {
    ExcelImportWindow window;
    ws.prompter().chooseFile(ws.path("模板"));
    window.btnTemplate->click();
    ASSERT_TRUE(QFile::exists(ws.path("模板.xlsx")));
    EXPECT_EQ(headingsOf(ws.path("模板.xlsx")), expected);
    ASSERT_EQ(ws.prompter().shown.size(), 1);
    EXPECT_TRUE(ws.prompter().shown[0].text.startsWith(QStringLiteral("已写入导入模板：")));
  }
  QProcess p;
  const QString path = ws.path("template.xlsx");
  p.start(QStringLiteral(VDCLI_BIN), {"export-excel", "--template", path});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
            QStringLiteral("已写入导入模板：") + QDir::toNativeSeparators(path));
  EXPECT_EQ(headingsOf(path), expected);
  const ExcelSheet sheet = ReadApplicantSheet(path);
  EXPECT_EQ(sheet.rowCount(), 0);
  EXPECT_EQ(RunCheck(ws, path).lines, QStringList{});
}

TEST(ImportExcelCommand, OutputLinesAndExitStatus) {
  TestWorkspace ws;
  Row wrong = ValidRow(3, "钱三");
  wrong["民族"] = "火星族";
  Row warned = ValidRow(4, "钱四");
  warned["最高学历"] = "大学专科";
  const QString clean = ws.path("clean.xlsx"), faulty = ws.path("faulty.xlsx"), warning = ws.path("warning.xlsx"),
                broken = ws.path("broken.xlsx");
  WriteSheet(clean, {ValidRow(1, "钱一"), ValidRow(2, "钱二")});
  WriteSheet(faulty, {ValidRow(5, "钱五"), wrong});
  WriteSheet(warning, {warned});
  QStringList noName = AllHeadings(false);
  noName.removeAll("姓名");
  WriteSheet(broken, {ValidRow(6)}, noName);
  struct Result {
    int code;
    QStringList out;
    QString err;
  };
  const auto run = [&](const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(VDCLI_BIN), QStringList{"--workdir", ws.dir(), "import-excel"} + args);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return Result{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                  QString::fromUtf8(p.readAllStandardError())};
  };
  const QString passed = "检测完毕，当前Excel文件完全正确可以导入！";
  const QString problems = "当前欲导入的Excel文件存在问题！请按照上述提示核对修改！";
  Result r = run({faulty, "--check-only"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, (QStringList{Line(wrong, " 民族有错误"), problems}));
  r = run({faulty});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm"), 0);
  r = run({clean, "--check-only"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, QStringList{passed});
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm"), 0);
  r = run({clean});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, (QStringList{passed, "共导入2条记录"}));
  r = run({warning, "--check-only"});
  EXPECT_EQ(r.code, 1);
  r = run({warning});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, (QStringList{Line(warned, " 最高学历应为本科及本科以上,请核对"), problems, "共导入1条记录"}));
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm"), 3);
  // A warning among errors: the rows without an error are stored, and the exit status says
  // that some were left out.
  Row warnedToo = ValidRow(7, "钱七");
  warnedToo["最高学历"] = "大学专科";
  const QString mixed = ws.path("mixed.xlsx");
  WriteSheet(mixed, {warnedToo, wrong});
  r = run({mixed});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, (QStringList{Line(warnedToo, " 最高学历应为本科及本科以上,请核对"), Line(wrong, " 民族有错误"),
                                problems, Line(wrong, " 民族有错误"), "共导入1条记录，1条有错误未导入"}));
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm"), 4);
  r = run({broken});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.contains("缺少列：姓名")) << r.err.toStdString();
  r = run({ws.path("nothing.xlsx")});
  EXPECT_EQ(r.code, 2);
}

// A workbook with one education warning among errors: the import stores exactly the rows
// without an error (the warned one included), checking each again as it stores it.
TEST(ExcelImport, OnlyRowsWithoutAnErrorAreStored) {
  TestWorkspace ws;
  const QString held = IdNumber("19900102", 80, true), barred = IdNumber("19900102", 81, true);
  ws.db().exec("INSERT INTO bm (id, xm, sfzh, zgzl, pcid) VALUES ('a1', '孙已报', ?, '4', '2026001')", {held});
  ws.db().exec("INSERT INTO xzk (xm, sfzh) VALUES ('孙受限', ?)", {barred});
  Row warned = ValidRow(1, "孙一"), valid = ValidRow(2, "孙二"), late = ValidRow(3, "孙三"),
      existing = ValidRow(80, "孙已报"), noNumber = ValidRow(5, "孙五"), shortNumber = ValidRow(6, "孙六"),
      restricted = ValidRow(81, "孙受限");
  warned["最高学历"] = "大学专科";
  noNumber["证件号码"] = "";
  shortNumber["证件号码"] = "123";
  const QString path = ws.path("mixed.xlsx");
  WriteSheet(path, {warned, existing, valid, noNumber, shortNumber, restricted, late});
  const ExcelSheet sheet = ReadApplicantSheet(path);
  ExcelImporter importer(ws.db(), Globals());
  QStringList listed;
  importer.problemFound = [&](const QString& line) { listed << line; };
  const ExcelCheckResult check = importer.Check(sheet);
  EXPECT_EQ(check.problems, 5);
  EXPECT_TRUE(check.importAllowed());
  // Stored by someone else between the check and the import: left out as well.
  ws.db().exec("INSERT INTO bm (id, xm, sfzh, zgzl, pcid) VALUES ('a2', '孙三', ?, '4', '2026001')",
               {late["证件号码"]});
  const QByteArray before = TableDigest(ws.db(), "bm");
  listed.clear();
  const ExcelImportResult result = importer.Import(sheet);
  EXPECT_EQ(result.stored, 2);
  EXPECT_EQ(result.leftOut, 5);
  EXPECT_EQ(result.text(), "共导入2条记录，5条有错误未导入");
  EXPECT_EQ(listed,
            (QStringList{Line(existing, " 已存在"), "孙五 身份证 高级中学教师资格 证件号码为空",
                         Line(shortNumber, " 身份证号错误"), Line(restricted, " 限制人员"), Line(late, " 已存在")}));
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm"), 4);
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm WHERE xm IN ('孙一', '孙二') AND pcid = ?", {Globals().CurrentBatchId}),
            2);
  ws.db().exec("DELETE FROM bm WHERE xm IN ('孙一', '孙二')");
  EXPECT_EQ(TableDigest(ws.db(), "bm"), before);
}

// On a server, another station's application of the same person, saved but not yet committed,
// is waited for and then counted: the limit of types per person holds across stations. Held
// past the lock timeout, the import stops with a sentence naming the wait and stores nothing.
TEST(ExcelImport, AnotherStationsApplicationsAreWaitedForAndCounted) {
  TestWorkspace ws;
  if (!ws.onServer()) GTEST_SKIP() << "stations share a database server";
  GlobalValues globals = Globals();
  globals.MaxApplications = "1";
  const Row first = ValidRow(1, "孙一"), second = ValidRow(2, "孙二");
  const QString path = ws.path("stations.xlsx");
  WriteSheet(path, {first, second});
  const ExcelSheet sheet = ReadApplicantSheet(path);

  Database other;
  other.openServer(ws.serverUrl());
  const auto otherStationSaves = [&](const QString& id) {
    other.execScript("BEGIN");
    LockPersonForChange(other, first["证件号码"], "孙一");
    other.exec("INSERT INTO bm (id, xm, sfzh, zgzl, pcid) VALUES (?, '孙一', ?, '7', ?)",
               {id, first["证件号码"], globals.CurrentBatchId});
  };

  // Committed 1.5 s later: the import waits, then refuses the person's second type.
  otherStationSaves("o1");
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    other.execScript("COMMIT");
  });
  ExcelImporter importer(ws.db(), globals);
  QStringList listed;
  importer.problemFound = [&](const QString& line) { listed << line; };
  const ExcelImportResult result = importer.Import(sheet);
  commit.join();
  EXPECT_EQ(result.stored, 1);
  EXPECT_EQ(listed, QStringList{Line(first, " 超出最大类别数")});
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm WHERE sfzh = ?", {first["证件号码"]}), 1);

  // Held past the lock timeout: nothing of the sheet stored, the wait named.
  ws.db().exec("DELETE FROM bm");
  otherStationSaves("o2");
  ws.db().setBusyTimeout(1500);
  const QString why = FailureText([&] { ExcelImporter(ws.db(), globals).Import(sheet); });
  other.execScript("ROLLBACK");
  EXPECT_TRUE(why.contains(QStringLiteral("等待其他工作站"))) << why.toStdString();
  EXPECT_TRUE(why.contains(QStringLiteral("此前的0条记录已导入"))) << why.toStdString();
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm"), 0);
}

// Two stations importing lists that share a person at the same moment (each on a connection of
// its own): the same person and type, or, where a person may apply for one type only, two
// types. What is stored is what one station importing both lists in turn would store: the
// shared person once, the other import leaving it out with the rule's own line.
TEST(ExcelImport, TwoStationsImportingListsOfTheSamePersonAtOnce) {
  const struct {
    const char* case_;
    const char* secondType;
    const char* max;
    const char* refusal;
  } cases[] = {
      {"same person and type", "高级中学教师资格", "2", " 已存在"},
      {"one type per person", "初级中学教师资格", "1", " 超出最大类别数"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_);
    TestWorkspace ws;
    GlobalValues globals = Globals();
    globals.MaxApplications = QString::fromLatin1(c.max);
    // Each list: 300 persons of its own, the shared person last (the rows before it keep the
    // two imports busy at the same time).
    const Row shared = ValidRow(400, "周同");
    QList<ExcelSheet> sheets;
    for (int list = 0; list < 2; ++list) {
      QList<Row> rows;
      const QString birth = QStringLiteral("1990010%1").arg(3 + list);
      for (int i = 0; i < 300; ++i) {
        Row r = ValidRow(0, QStringLiteral("周%1_%2").arg(list).arg(i));
        r["证件号码"] = IdNumber(birth, i, true);
        r["出生日期"] = QStringLiteral("1990-01-0%1").arg(3 + list);
        rows << r;
      }
      Row mine = shared;
      if (list == 1) mine["资格种类"] = QString::fromUtf8(c.secondType);
      rows << mine;
      const QString path = ws.path(QStringLiteral("list%1.xlsx").arg(list));
      WriteSheet(path, rows);
      sheets << ReadApplicantSheet(path);
    }
    std::atomic<int> ready{0};
    std::mutex mutex;
    QStringList lines, failures;
    int stored = 0;
    auto station = [&](int list) {
      Database db;
      try {
        ws.openStation(db);
        db.setBusyTimeout(20000);
        ExcelImporter importer(db, globals);
        importer.problemFound = [&](const QString& line) {
          std::lock_guard<std::mutex> lock(mutex);
          lines << line;
        };
        ++ready;
        while (ready < 2) std::this_thread::yield();
        const ExcelImportResult result = importer.Import(sheets[list]);
        std::lock_guard<std::mutex> lock(mutex);
        stored += result.stored;
      } catch (const VdError& e) {
        std::lock_guard<std::mutex> lock(mutex);
        failures << e.message();
      }
    };
    std::thread a(station, 0), b(station, 1);
    a.join(), b.join();
    EXPECT_EQ(failures, QStringList());
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].endsWith(QString::fromUtf8(c.refusal))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].startsWith(shared["证件号码"] + ' ' + shared["姓名"])) << lines[0].toStdString();
    EXPECT_EQ(stored, 601);
    EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm"), 601);
    EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm WHERE sfzh = ?", {shared["证件号码"]}), 1);
  }
}

// On a server, a connection lost in the middle of the second chunk: the first chunk stays, the
// message says how many were stored, and a second run stores the rest without doubles.
TEST(ExcelImport, ALostConnectionSaysHowManyWereStored) {
  TestWorkspace ws;
  if (!ws.onServer()) GTEST_SKIP() << "a connection to a database server";
  QList<Row> rows;
  for (int i = 0; i < 2100; ++i) {
    Row r = ValidRow(0, QStringLiteral("孙%1").arg(i));
    r["证件号码"] = IdNumber(QDate(1990, 1, 2).addDays(i / 400).toString("yyyyMMdd"), i % 400, true);
    r["出生日期"] = QDate(1990, 1, 2).addDays(i / 400).toString(Qt::ISODate);
    rows << r;
  }
  const QString path = ws.path("long.xlsx");
  WriteSheet(path, rows);
  const ExcelSheet sheet = ReadApplicantSheet(path);
  ConnectionCutAt progress(ws, 2050);
  try {
    ExcelImporter(ws.db(), Globals(), &progress).Import(sheet);
    ADD_FAILURE() << "the import went on without its connection";
  } catch (const ExcelImportError& e) {
    EXPECT_EQ(e.stored(), 2000);
    EXPECT_TRUE(e.message().contains(QStringLiteral("已保存前2000条，其后未能保存"))) << e.message().toStdString();
  }
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm"), 2000);

  ExcelImporter again(ws.db(), Globals());
  int repeated = 0;
  again.problemFound = [&](const QString& line) { repeated += line.endsWith(QStringLiteral(" 已存在")); };
  const ExcelImportResult rest = again.Import(sheet);
  EXPECT_EQ(rest.stored, 100);
  EXPECT_EQ(repeated, 2000);
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm"), 2100);
  EXPECT_EQ(Count(ws, "SELECT count(DISTINCT sfzh) FROM bm"), 2100);
}

// The same person twice in one workbook is reported on the later row as if the first were
// stored; two groups of one period are reported on their row, so a passed check never ends in
// a failed import.
TEST(ExcelImport, RepeatsWithinTheWorkbook) {
  TestWorkspace ws;
  Row first = ValidRow(1, "周一"), again = first, otherType = first, twoPeriods = ValidRow(2, "周二");
  otherType["资格种类"] = "初级中学教师资格";
  for (int g : {1, 3}) {
    twoPeriods[QString("起时间%1").arg(g)] = "2010-09-01", twoPeriods[QString("终时间%1").arg(g)] = "2015-07-01";
    twoPeriods[QString("单位%1").arg(g)] = "甲校", twoPeriods[QString("职务%1").arg(g)] = "教师",
    twoPeriods[QString("证明人%1").arg(g)] = "刘";
  }
  const QString path = ws.path("repeats.xlsx");
  WriteSheet(path, {first, again, otherType, twoPeriods}, AllHeadings(true));
  GlobalValues one = Globals();
  one.MaxApplications = "1";
  const CheckRun run = RunCheck(ws, path, one);
  EXPECT_EQ(run.lines, (QStringList{Line(again, " 已存在"), Line(otherType, " 超出最大类别数"),
                                    Line(twoPeriods, " 个人简历第3组的起止时间与前面一组相同")}));
  // With two applications a person, the other type passes.
  GlobalValues two = Globals();
  two.MaxApplications = "2";
  EXPECT_EQ(RunCheck(ws, path, two).lines.size(), 2);
  const ExcelImportResult result = ExcelImporter(ws.db(), two).Import(path);
  EXPECT_EQ(result.stored, 2);
  EXPECT_EQ(result.leftOut, 2);
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM bm WHERE xm = '周一'"), 2);
  EXPECT_EQ(Count(ws, "SELECT count(*) FROM grjl"), 0);
}

// Writes a workbook of the given parts (a name inside the archive, its text).
void WriteParts(const QString& path, const QList<QPair<QString, QByteArray>>& parts) {
  QTemporaryDir dir;
  QStringList files;
  for (const auto& [name, text] : parts) {
    const QString file = dir.filePath(name);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    files << file;
  }
  CreateZip(path, files, QString(), dir.path());
}

const QByteArray kWorkbookRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
    "Target=\"worksheets/sheet2.xml\"/></Relationships>";

// Which sheet is read, and what a workbook may cost.
TEST(ExcelImport, TheSheetWithTheHeadingsAndWorkbooksBuiltToExhaustMemory) {
  TestWorkspace ws;
  // A note first, the list on the second sheet.
  QByteArray list = "<worksheet><sheetData><row r=\"1\">";
  const QStringList headings = AllHeadings(false);
  for (const QString& h : headings) list += "<c t=\"inlineStr\"><is><t>" + h.toUtf8() + "</t></is></c>";
  list += "</row><row r=\"2\">";
  const Row row = ValidRow(1, "吴一");
  for (const QString& h : headings) list += "<c t=\"inlineStr\"><is><t>" + row.value(h).toUtf8() + "</t></is></c>";
  list += "</row></sheetData></worksheet>";
  const QByteArray note =
      "<worksheet><sheetData><row r=\"1\"><c "
      "t=\"inlineStr\"><is><t>填表说明</t></is></c></row></sheetData></worksheet>";
  const QByteArray workbook =
      "<workbook><sheets><sheet name=\"说明\" r:id=\"rId1\" xmlns:r=\"r\"/><sheet name=\"报名表\" r:id=\"rId2\" "
      "xmlns:r=\"r\"/></sheets></workbook>";
  const QString second = ws.path("second.xlsx");
  WriteParts(second, {{"xl/workbook.xml", workbook},
                      {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                      {"xl/worksheets/sheet1.xml", note},
                      {"xl/worksheets/sheet2.xml", list}});
  const ExcelSheet sheet = ReadApplicantSheet(second);
  EXPECT_EQ(sheet.name, "报名表");
  EXPECT_EQ(sheet.rowCount(), 1);
  EXPECT_EQ(RunCheck(ws, second).lines, QStringList{});

  // No sheet has the headings: one line about the first.
  const QString none = ws.path("none.xlsx");
  WriteParts(none, {{"xl/workbook.xml", workbook},
                    {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                    {"xl/worksheets/sheet1.xml", note},
                    {"xl/worksheets/sheet2.xml", note}});
  const QString message = FailureText([&] { ReadApplicantSheet(none); });
  EXPECT_TRUE(message.contains("的第一个工作表“说明”缺少列：姓名、证件号码、证件类型")) << message.toStdString();
  EXPECT_FALSE(message.contains('\n'));

  // Two million and more tiny shared strings, a few hundred kilobytes packed.
  QByteArray strings = "<sst>";
  strings.reserve(17 * 2'000'100);
  for (int i = 0; i < 2'000'100; ++i) strings += "<si><t>x</t></si>";
  strings += "</sst>";
  const QString bomb = ws.path("bomb.xlsx");
  WriteParts(bomb, {{"xl/workbook.xml", workbook},
                    {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                    {"xl/sharedStrings.xml", strings},
                    {"xl/worksheets/sheet1.xml", list}});
  EXPECT_LT(QFileInfo(bomb).size(), 1 << 20);
  EXPECT_TRUE(FailureText([&] { ReadApplicantSheet(bomb); }).contains("共享字符串太多"));

  // Rows of a cell outside the headings, a few bytes each packed: a hundred thousand are read
  // (as rows the check then refuses) in a few megabytes, rows past Excel's own last one refuse
  // the sheet (the reading alone: the same on both engines).
  const auto tallSheet = [&](int count) {
    QByteArray rows = list.left(list.indexOf("</row>") + 6);
    rows.reserve(40 * qsizetype(count) + 100);
    for (int i = 0; i < count; ++i) rows += "<row><c r=\"CZ1\"><v>1</v></c></row>";
    rows += "</sheetData></worksheet>";
    const QString tall = ws.path("tall.xlsx");
    QFile::remove(tall);
    WriteParts(tall, {{"xl/workbook.xml", workbook},
                      {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                      {"xl/worksheets/sheet1.xml", rows},
                      {"xl/worksheets/sheet2.xml", note}});
    return tall;
  };
  if (!ws.onServer()) {
    EXPECT_EQ(ReadApplicantSheet(tallSheet(100'000)).rowCount(), 100'000);
    const QString tooTall = FailureText([&] { ReadApplicantSheet(tallSheet(1'048'576)); });
    EXPECT_TRUE(tooTall.contains("行号不正确（1048577）")) << tooTall.toStdString();
  }

  // A reading that is cancelled says so.
  std::atomic<bool> cancel{true};
  EXPECT_THROW(ReadApplicantSheet(second, nullptr, &cancel), ReadCancelled);
}

}  // namespace

// A damaged workbook is told in a sentence; nothing of its bytes is echoed raw.
TEST(ExcelImport, ADamagedWorkbookIsNeverEchoedRaw) {
  TestWorkspace ws;
  const QByteArray workbook = "<workbook><sheets><sheet name=\"s\" r:id=\"rId1\" xmlns:r=\"r\"/></sheets></workbook>";
  const QByteArray rels = "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
  const QList<QPair<QString, QByteArray>> damaged = {
      {"xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>\xFF\xFE\xFD</t></is></c></row></sheetData>"
       "</worksheet>"},
      {"xl/sharedStrings.xml", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><sst><si><t>\xFF\xFE</t></si></sst>"},
  };
  for (const auto& part : damaged) {
    SCOPED_TRACE(part.first.toStdString());
    const QString path = ws.path("damaged.xlsx");
    QFile::remove(path);
    QList<QPair<QString, QByteArray>> parts = {{"xl/workbook.xml", workbook}, {"xl/_rels/workbook.xml.rels", rels}};
    if (part.first != "xl/worksheets/sheet1.xml")
      parts << QPair<QString, QByteArray>{"xl/worksheets/sheet1.xml", "<worksheet><sheetData/></worksheet>"};
    parts << part;
    WriteParts(path, parts);
    QProcess p;
    p.start(QStringLiteral(VDCLI_BIN), {"--workdir", ws.dir(), "import-excel", path, "--check-only"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 2) << err.toStdString();
    EXPECT_FALSE(err.isEmpty());
    EXPECT_FALSE(err.contains("\xFF\xFE")) << err.toStdString();
    for (const char* raw : {"encoding error", "Bytes:", "parser error", "^"})
      EXPECT_FALSE(err.contains(raw)) << err.toStdString();
  }
}
