// Certificates, receipts and their settings: the certificate statement, the shipped templates,
// the settings dialog and the vdcli print commands (checked in the PDF text).
#include "Database.h"
#include "Globals.h"
#include "Ini.h"
#include "PrintCommands.h"
#include "Printing.h"
#include "Schema.h"
#include "TestWorkspace.h"
#include "Workspace.h"

#include <QCheckBox>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

// Runs pdftotext in layout mode with "-" as the output file, so the text arrives on standard
// output. It waits up to 30 s and returns whatever was captured. If the tool cannot start or does
// not finish, the result is empty, and the page checks that follow fail instead of crashing.
QString PdfText(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Exit code plus the UTF-8 decoded standard output and standard error of one vdcli run.
struct CliRun {
  int code;
  QString out, err;
};

// Every run is prefixed with --workdir and the test workspace, so the command line tool works on
// this workspace's files. The binary path comes from the VDCLI_BIN build macro, and each run may
// take up to 120 s.
CliRun Vdcli(TestWorkspace& ws, const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(VDCLI_BIN), QStringList{"--workdir", ws.dir()} + args);
  p.waitForFinished(120000);
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Certified applicants in entry order whose numbers run the other way, and three that are
// not printed: no number, state "3", a nationality code without a dictionary entry.
void AddCertified(TestWorkspace& ws) {
  // All six applicants share the identity number, sex, qualification type "4", subject, birth date
  // and issue date. Only name, certificate number, state, nationality code and entry time vary, so
  // the filters and the ordering are what the tests observe.
  const auto add = [&](const char* xm, const char* zsbh, const char* flag, const char* mz, const char* lrsj) {
    ws.addApplicant({{"xm", xm},
                     {"sfzh", "110105199001020011"},
                     {"xb", "1"},
                     {"mz", mz},
                     {"zgzl", "4"},
                     {"rjxk", "A01"},
                     {"csrq", "1990-01-02"},
                     {"flag", flag},
                     {"zsbh", zsbh},
                     {"issuedate", "2026-12-31"},
                     {"lrsj", lrsj}});
  };
  // Entry order is 甲一, 乙二, … while the numbers run …3, …1, …2. 戊五 and 己六 share number …2, but only
  // 己六 has a nationality in the dictionary, so the printable order by number is 乙二, 己六, 甲一.
  add("甲一", "20263201400000003", "4", "01", "2026-06-01");
  add("乙二", "20263201400000001", "4", "01", "2026-06-02");
  add("丙三", "", "4", "01", "2026-06-03");
  add("丁四", "20263201400000009", "3", "01", "2026-06-04");
  add("戊五", "20263201400000002", "4", "99", "2026-06-05");
  add("己六", "20263201400000002", "4", "02", "2026-06-06");
}

TEST(Certificates, StatementFiltersAndOrder) {
  TestWorkspace ws;
  AddCertified(ws);
  // The certificate statement reads querytemp, not bm, so every applicant is copied there first;
  // the later vdcli test fails with an empty querytemp.
  ws.db().exec(CopyToQueryTemp("SELECT * FROM bm"));
  // Of six rows, 丙三 (no number), 丁四 (state "3") and 戊五 (nationality "99") drop out, leaving 3.
  EXPECT_EQ(CertificateCount(ws.db()), 3);
  auto data = CertificateData(ws.db());
  const QStringList columns = data->columns();
  EXPECT_EQ(columns, (QStringList{"姓名", "证件号码", "性别", "年", "月", "日", "出生年月", "民族", "资格种类",
                                  "任教学科", "证书编号", "照片"}));
  QStringList printed;
  // Each row is built as name + nationality (column 7, shown by its dictionary name) + year, month
  // and day (columns 3–5). For example 乙二 with code "01" and issue date 2026-12-31 gives
  // "乙二汉族20261231".
  while (data->next())
    printed << data->value(0).toString() + data->value(7).toString() + data->value(3).toString() +
                   data->value(4).toString() + data->value(5).toString();
  EXPECT_EQ(printed, (QStringList{"乙二汉族20261231", "己六蒙古族20261231", "甲一汉族20261231"}));
  // For a workbook: the same rows without the photographs.
  const RowSet rows = CertificateRows(ws.db());
  // The workbook rows carry the first 11 columns, everything up to 证书编号, and drop the trailing 照片
  // column.
  EXPECT_EQ(rows.columns(), columns.mid(0, 11));
  // Row 0 is 乙二, the lowest number, so the workbook keeps the statement's number order.
  EXPECT_EQ(rows.text(0, "姓名"), "乙二");
}

TEST(Certificates, VdcliWritesThemInNumberOrder) {
  TestWorkspace ws;
  AddCertified(ws);
  // Writes the shipped templates into the workspace, which the print commands load from.
  EnsurePrintTemplates(ws.dir());
  const QString pdf = ws.path("证书.pdf");
  // querytemp is empty: nothing to print, no file.
  CliRun r = Vdcli(ws, {"print-certificates", "--pdf", pdf});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.trimmed(), "没有需要打印的数据");
  EXPECT_FALSE(QFile::exists(pdf));
  // Without --pdf the command exits with 2, which differs from the 1 it returns when there is
  // nothing to print.
  r = Vdcli(ws, {"print-certificates"});
  EXPECT_EQ(r.code, 2);
  // --all prints from every applicant instead of the empty querytemp. The later run without it
  // shows that this also leaves the rows in querytemp.
  r = Vdcli(ws, {"print-certificates", "--pdf", pdf, "--all"});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.trimmed(), "共3份");
  // pdftotext ends each page with a form feed, and SkipEmptyParts drops the empty piece after the
  // last one, so three certificates give three pages.
  const QStringList pages = PdfText(pdf).split('\f', Qt::SkipEmptyParts);
  ASSERT_EQ(pages.size(), 3);
  // One certificate per page in number order: …1, …2, …3.
  const char* expected[][2] = {
      {"乙二", "20263201400000001"}, {"己六", "20263201400000002"}, {"甲一", "20263201400000003"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(pages[i].contains(QString::fromUtf8(expected[i][0]))) << i;
    EXPECT_TRUE(pages[i].contains(QString::fromUtf8(expected[i][1]))) << i;
    // The issue date 2026-12-31 is printed as 年/月/日, and qualification type "4" is printed as
    // 高级中学教师资格.
    EXPECT_TRUE(pages[i].contains("2026年12月31日")) << i;
    EXPECT_TRUE(pages[i].contains("高级中学教师资格")) << i;
  }
  // Now querytemp holds them: the same without --all.
  r = Vdcli(ws, {"print-certificates", "--pdf", pdf});
  EXPECT_EQ(r.out.trimmed(), "共3份");
}

TEST(Receipts, VariablesTemplatesAndSettings) {
  TestWorkspace ws;
  // The name mixes an apostrophe, Latin letters and Chinese, so it must survive quoting and
  // encoding into the PDF. Type "2" appears as 小学教师资格 in the letter.
  const QString id = ws.addApplicant({{"xm", "O'Brien 张"}, {"zgzl", "2"}});
  const QString pdf = ws.path("凭证.pdf");
  CliRun r = Vdcli(ws, {"print-receipt", id, "--pdf", pdf});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const QString text = PdfText(pdf);
  EXPECT_TRUE(text.contains("教师资格认定申请人承诺书受理凭证"));
  EXPECT_TRUE(text.contains("O'Brien 张："));
  EXPECT_TRUE(text.contains("您申请认定小学教师资格时提交的"));
  // An identifier with no applicant exits with 1.
  EXPECT_EQ(Vdcli(ws, {"print-receipt", "no-such-id", "--pdf", pdf}).code, 1);

  // The shipped templates are written once; an operator's own design is kept.
  QFile own(ws.path("cns.fr3"));
  ASSERT_TRUE(own.open(QIODevice::WriteOnly));
  own.write(
      "<report><band type=\"masterData\" height=\"20\"><text x=\"0\" y=\"0\" w=\"100\" h=\"10\">自己的 "
      "[xm]</text></band></report>");
  own.close();
  EnsurePrintTemplates(ws.dir());
  report::Report mine;
  QString refused;
  // refused stays empty when the template is accepted, and the shipped templates are checked the
  // same way below.
  LoadTemplate(mine, ws.dir(), kReceiptTemplate, &refused);
  EXPECT_TRUE(refused.isEmpty());
  // SetReceiptVariables binds [xm] to the given name, so "自己的 [xm]" expands to "自己的 王五".
  SetReceiptVariables(mine, "王五", "小学教师资格");
  EXPECT_EQ(mine.expand(mine.layout().bands[0].texts[0].text), "自己的 王五");
  for (const QString& name : {kCertificateTemplate, kPledgeTemplate}) {
    report::Report shipped;
    LoadTemplate(shipped, ws.dir(), name, &refused);
    EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
    EXPECT_FALSE(shipped.layout().isEmpty()) << name.toStdString();
  }

  // The settings dialog states the negation of main.ini [print].
  const QString ini = MainIniPath(ws.dir());
  {
    PrintSettingsWindow dialog;
    EXPECT_TRUE(dialog.chkIsPreview->isChecked());
    EXPECT_TRUE(dialog.chkShowDlg->isChecked());
    EXPECT_TRUE(dialog.chkShowDlg->isEnabled());
    dialog.chkIsPreview->click();  // unticked: the printer dialog choice no longer applies
    EXPECT_FALSE(dialog.chkShowDlg->isEnabled());
    dialog.saveSettings();
  }
  // The preview box was left unticked and is stored as "True", so each stored value is the
  // opposite of its box; showDlg was still ticked (though disabled) and is stored as "False".
  EXPECT_EQ(ReadIni(ini, "print", "preview"), "True");
  EXPECT_EQ(ReadIni(ini, "print", "showDlg"), "False");  // from its disabled tick
  const struct {
    const char* stored;
    bool ticked;
  } reads[] = {{"yes", false}, {"1", false}, {"no", true}, {"0", true}, {"", true}, {"...", true}};
  for (const auto& c : reads) {
    WriteIni(ini, "print", "preview", c.stored);
    PrintSettingsWindow dialog;
    EXPECT_EQ(dialog.chkIsPreview->isChecked(), c.ticked) << c.stored;
    dialog.cancel();  // 取消 writes nothing
    // The stored text, including an unrecognised value, stays exactly as it was written.
    EXPECT_EQ(ReadIni(ini, "print", "preview"), QString::fromUtf8(c.stored));
  }
}

}  // namespace
