// Reading the first sheet of .xls and .xlsx workbooks: every kind of cell as text.
#include "Errors.h"
#include "ExcelExport.h"
#include "TestHelpers.h"
#include "TestWorkspace.h"
#include "Zip.h"
#include "ScriptedPrompter.h"  // readable QString failures
#include "Workbook.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <functional>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

const QString kFixtures = QStringLiteral(VD_TEST_DATA "/xls");

QList<QStringList> ReadAll(const QString& path) {
  QList<QStringList> rows;
  auto sheet = OpenFirstSheet(path);
  QStringList cells;
  while (sheet->nextRow(&cells)) rows << cells;
  return rows;
}

// The cases every reader must read alike, written with libxlsxwriter (inline strings when
// `constantMemory`, shared strings otherwise).
void WriteCases(const QString& path, bool constantMemory) {
  lxw_workbook_options options = {};
  options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
  lxw_workbook* book = workbook_new_opt(QFile::encodeName(path).constData(), &options);
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  lxw_format* date = workbook_add_format(book);
  format_set_num_format(date, "yyyy-mm-dd");
  const char* headings[] = {"姓名", "证件号码", "出生日期", "电话", "合格", "金额", "公式"};
  for (int c = 0; c < 7; ++c) worksheet_write_string(sheet, 0, c, headings[c], nullptr);
  worksheet_write_string(sheet, 1, 0, "O'Brien 张", nullptr);
  worksheet_write_string(sheet, 1, 1, "01010519491231002X", nullptr);  // leading zero, as text
  lxw_datetime birth = {1949, 12, 31, 0, 0, 0};
  worksheet_write_datetime(sheet, 1, 2, &birth, date);
  worksheet_write_number(sheet, 1, 3, 13912345678.0, nullptr);  // typed as a number
  worksheet_write_boolean(sheet, 1, 4, 1, nullptr);
  worksheet_write_number(sheet, 1, 5, 12.5, nullptr);
  worksheet_write_formula_num(sheet, 1, 6, "=F2*2", nullptr, 25.0);
  // Row 3 left out entirely; row 4 with an 18-digit number typed as a number and a gap.
  worksheet_write_string(sheet, 3, 0, "李四", nullptr);
  worksheet_write_number(sheet, 3, 1, 110105194912310021.0, nullptr);
  worksheet_write_string(sheet, 3, 6, "末列", nullptr);
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
}

void ExpectCases(const QList<QStringList>& rows, const char* kind, bool booleansAndFormulas = true) {
  ASSERT_EQ(rows.size(), 4) << kind;
  EXPECT_EQ(rows[0].join('|'), QStringLiteral("姓名|证件号码|出生日期|电话|合格|金额|公式")) << kind;
  EXPECT_EQ(rows[1].join('|'), booleansAndFormulas
                                   ? QStringLiteral("O'Brien 张|01010519491231002X|1949-12-31|13912345678|TRUE|12.5|25")
                                   : QStringLiteral("O'Brien 张|01010519491231002X|1949-12-31|13912345678||12.5|"))
      << kind;
  EXPECT_TRUE(rows[2].join(QString()).isEmpty()) << kind;  // the blank row keeps its number
  // An 18-digit number typed as a number keeps only the digits the file holds (Excel stores
  // 15 or so): every one of them, no exponent, but not the identity number that was typed.
  EXPECT_EQ(rows[3].value(1), QStringLiteral("110105194912310000")) << kind;
  EXPECT_EQ(rows[3].value(6), QStringLiteral("末列")) << kind;
}

}  // namespace

TEST(Workbook, NumbersAndDatesAsText) {
  const struct {
    double value;
    const char* text;
  } numbers[] = {{0, "0"},
                 {12.5, "12.5"},
                 {-3, "-3"},
                 {13912345678.0, "13912345678"},
                 {0.1, "0.1"},
                 {1e-7, "0.0000001"},
                 {123456789.125, "123456789.125"},
                 {1e20, "100000000000000000000"}};
  for (const auto& n : numbers) EXPECT_EQ(NumberText(n.value), QString::fromLatin1(n.text)) << n.text;
  EXPECT_EQ(DateText(18264), QStringLiteral("1950-01-01"));
  EXPECT_EQ(DateText(18264.75), QStringLiteral("1950-01-01"));
  EXPECT_EQ(DateText(0, true), QStringLiteral("1904-01-01"));
}

TEST(Workbook, XlsxWithSharedAndInlineStrings) {
  QTemporaryDir dir;
  for (bool constantMemory : {false, true}) {
    const QString path = dir.filePath(constantMemory ? "inline.xlsx" : "shared.xlsx");
    WriteCases(path, constantMemory);
    ExpectCases(ReadAll(path), constantMemory ? "inline strings" : "shared strings");
  }
}

TEST(Workbook, XlsOfExcel97) {
  // The same cases saved as Excel 97-2003 (FreeXL only reads, so the file is kept here).
  const QString path = kFixtures + "/cases.xls";
  ASSERT_TRUE(QFile::exists(path));
  // FreeXL gives no value for Boolean and formula cells of .xls files (still to be read).
  ExpectCases(ReadAll(path), "xls", false);
}

TEST(Workbook, BadFilesGiveAMessage) {
  QTemporaryDir dir;
  auto write = [&](const char* name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return dir.filePath(name);
  };
  const QString cases[] = {
      write("text.xlsx", "name,number\n张三,1\n"),
      write("empty.xls", ""),
      write("ole.xls", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\0')),
      write("zip.xlsx", QByteArray("PK\x03\x04", 4) + QByteArray(100, 'x')),
      dir.filePath("missing.xlsx"),
  };
  for (const QString& path : cases) EXPECT_FALSE(FailureText([&] { ReadAll(path); }).isEmpty()) << path.toStdString();

  // An Excel 2007 workbook saved with a password is a compound file holding the encrypted
  // package: the operator reads that it has a password.
  auto compound = [&](const char* name, const QString& stream) {
    QByteArray file(1024, '\0');
    file.replace(0, 8, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    file[0x1E] = 9;  // 512-byte sectors; the directory starts at sector 0 (offset 0x30)
    for (int e = 0; e < 2; ++e) {
      const QString entry = e == 0 ? QStringLiteral("Root Entry") : stream;
      file.replace(512 + 128 * e, entry.size() * 2,
                   QByteArray(reinterpret_cast<const char*>(entry.utf16()), entry.size() * 2));
    }
    return write(name, file);
  };
  EXPECT_TRUE(FailureText([&] { ReadAll(compound("locked.xlsx", "EncryptedPackage")); }).contains("设有密码"));
  EXPECT_FALSE(FailureText([&] { ReadAll(compound("other.xls", "Workbook")); }).contains("设有密码"));

  // Hand-made .xlsx files: a row number far beyond Excel's last row, rows out of order, and a
  // sheet that declares entities.
  auto xlsx = [&](const QString& name, const QByteArray& sheet, const QByteArray& strings = {}) {
    const QString src = dir.filePath(name + ".src");
    QDir().mkpath(src + "/xl/_rels");
    QDir().mkpath(src + "/xl/worksheets");
    auto put = [&](const QString& part, const QByteArray& bytes) {
      QFile f(src + "/" + part);
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(bytes);
      return src + "/" + part;
    };
    QStringList parts = {
        put("xl/workbook.xml",
            "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"),
        put("xl/_rels/workbook.xml.rels",
            "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"),
        put("xl/worksheets/sheet1.xml", sheet)};
    if (!strings.isEmpty()) parts << put("xl/sharedStrings.xml", strings);
    CreateZip(dir.filePath(name), parts, QString(), src);
    return dir.filePath(name);
  };
  const struct {
    const char* name;
    const char* rows;
  } sheets[] = {
      {"far.xlsx", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row><row r=\"2000000000\"/>"},
      {"order.xlsx", "<row r=\"5\"/><row r=\"2\"/>"},
  };
  for (const auto& s : sheets) {
    const QString path = xlsx(s.name, QByteArray("<worksheet><sheetData>") + s.rows + "</sheetData></worksheet>");
    EXPECT_TRUE(FailureText([&] { ReadAll(path); }).contains(QStringLiteral("行号不正确"))) << s.name;
  }
  const QString entities = xlsx("entities.xlsx",
                                "<!DOCTYPE w [<!ENTITY a \"aaaa\">]><worksheet><sheetData><row r=\"1\">"
                                "<c t=\"inlineStr\"><is><t>&a;</t></is></c></row></sheetData></worksheet>");
  EXPECT_TRUE(FailureText([&] { ReadAll(entities); }).contains(QStringLiteral("DOCTYPE")));

  // Shared strings as other programs write them: rich-text runs make one text, phonetic
  // guides are left out, an empty item keeps its place.
  const QString rich =
      xlsx("rich.xlsx",
           "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
           "<c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c></row></sheetData></worksheet>",
           "<sst><si><r><rPr><b/></rPr><t>张</t></r><r><t xml:space=\"preserve\">三 </t></r>"
           "<rPh sb=\"0\" eb=\"1\"><t>ちょう</t></rPh><phoneticPr fontId=\"1\"/></si><si/>"
           "<si><t>末</t><rPh sb=\"0\" eb=\"1\"><t>すえ</t></rPh></si></sst>");
  EXPECT_EQ(ReadAll(rich), QList<QStringList>{(QStringList{"张三 ", "", "末"})});
  const QString badStrings = xlsx("strings.xlsx", "<worksheet><sheetData/></worksheet>",
                                  "<!DOCTYPE s [<!ENTITY a \"aaaa\">]><sst><si><t>&a;</t></si></sst>");
  EXPECT_TRUE(FailureText([&] { ReadAll(badStrings); }).contains(QStringLiteral("DOCTYPE")));
}

TEST(ExcelExport, RoundTripKeepsEveryValueAsText) {
  TestWorkspace ws;
  ws.addApplicants(3, 0, 21);
  ws.db().exec("update bm set dah = '0012' where rowid = 1");
  const RowSet data =
      ws.db().query("select xm as 姓名, sfzh as 证件号码, dah as 档案号, zp as 照片 from bm order by rowid");
  const QString file = ws.path("名册");  // ".xlsx" is added
  ASSERT_TRUE(ExportDataSetToExcel(data, 100, QStringLiteral("2026年 名册"), file));
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|导出完毕，共导出3条数据！")});
  const QList<QStringList> rows = ReadAll(file + ".xlsx");
  ASSERT_EQ(rows.size(), 5);
  EXPECT_EQ(rows[0].value(0), QStringLiteral("2026年 名册"));  // the merged title row
  EXPECT_EQ(rows[1], (QStringList{"姓名", "证件号码", "档案号", "照片"}));
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(rows[r + 2].value(0), data.text(r, "姓名"));
    EXPECT_EQ(rows[r + 2].value(1), data.text(r, "证件号码"));  // 18 digits, as text
  }
  EXPECT_EQ(rows[2].value(2), QStringLiteral("0012"));
  EXPECT_FALSE(QFile::exists(file + ".xlsx.part"));

  // An existing file: replaced only on Yes; the column limit; an empty set gives headings.
  ws.prompter().clear();
  ws.prompter().answer(false);
  EXPECT_FALSE(ExportDataSetToExcel(data, 100, QString(), file + ".xlsx"));
  EXPECT_EQ(ws.prompter().questions, QStringList{QStringLiteral("文件已经存在是否覆盖？")});
  ws.prompter().answer(true);
  const RowSet none = ws.db().query("select xm as 姓名, sfzh as 证件号码 from bm where 0");
  ASSERT_TRUE(ExportDataSetToExcel(none, 1, QString(), file + ".xlsx"));
  EXPECT_EQ(ReadAll(file + ".xlsx"), (QList<QStringList>{{"姓名"}}));
  EXPECT_EQ(ws.prompter().captioned().last(), QStringLiteral("注意|导出完毕，共导出0条数据！"));
}
