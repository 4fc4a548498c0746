/*
 * Exercises the text helpers, the INI reader and writer, the code tree builder and the workspace
 * chooser, mostly through tables of inputs and expected results run in loops. Files are made under
 * temporary directories with the local Write helper, and failed checks print through S as
 * std::string. The workspace test changes VD_HOME and XDG_DATA_HOME step by step, so each
 * expectation there depends on the environment the steps before it left.
 */
#include "CodeTree.h"
#include "Errors.h"
#include "Helpers.h"
#include "Workspace.h"
#include "Ini.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace vd;

namespace {

// Converts to std::string so that gtest can compare with string literals and print the value
// readably when a check fails.
std::string S(const QString& s) { return s.toStdString(); }

void Write(const QString& path, const QByteArray& bytes) {
  // Parent folders are made first, so a path under a folder that does not yet exist, such as a
  // dotted one, can be written.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // A fatal assertion in a void helper only leaves this helper; the calling test keeps running and
  // then fails on the file's contents.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

}  // namespace

TEST(TextHelpers, TextToBool) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {{"", false},    {"...", false},   {".", false},     {"0", false},     {"no", false}, {"NO", false},
               {"No", false},  {"false", false}, {"False", false}, {"FALSE", false}, {"1", true},   {"yes", true},
               {"true", true}, {"2", true},      {"0.", true},     {" no", true}};
  // Only empty text, dots alone, "0" and the three spellings each of "no" and "false" read as
  // false; "0." or a leading blank makes any text true.
  for (const auto& c : cases) EXPECT_EQ(TextToBool(QString::fromUtf8(c.text)), c.expected) << "'" << c.text << "'";
}

TEST(TextHelpers, BeforeAfterLastPos) {
  EXPECT_EQ(S(TextBefore("-", "1-身份证")), "1");
  EXPECT_EQ(S(TextAfter("-", "1-身份证")), "身份证");
  // A name containing "-" still yields the code; after keeps the rest whole.
  EXPECT_EQ(S(TextBefore("-", "07-高等-学校")), "07");
  EXPECT_EQ(S(TextAfter("-", "07-高等-学校")), "高等-学校");
  EXPECT_EQ(S(TextBefore("-", "无分隔")), "无分隔");
  EXPECT_EQ(S(TextAfter("-", "无分隔")), "无分隔");
  EXPECT_EQ(S(TextBefore("-", "")), "");
  // Positions count from 1, with 0 for not found: in "a-b-c" the last dash is the fourth
  // character, and in "a--b--" the last "--" starts at the fifth.
  EXPECT_EQ(LastPos("-", "a-b-c"), 4);
  EXPECT_EQ(LastPos("-", "abc"), 0);
  EXPECT_EQ(LastPos("--", "a--b--"), 5);
  EXPECT_TRUE(AllDigits(""));
  EXPECT_TRUE(AllDigits("0123456789"));
  EXPECT_FALSE(AllDigits("12a"));
  // Only ASCII 0 to 9 count. Empty text passes both AllDigits and AllDots.
  EXPECT_FALSE(AllDigits("１２"));  // full-width digits are not digits here
  EXPECT_TRUE(AllDots(""));
  EXPECT_TRUE(AllDots("..."));
  EXPECT_FALSE(AllDots(". ."));
}

TEST(TextHelpers, ReplaceAll) {
  const struct {
    const char *text, *pattern, *replacement;
    bool caseSensitive;
    const char* expected;
  } cases[] = {
      {"aXbxc", "x", "-", true, "aXb-c"},
      {"aXbxc", "x", "-", false, "a-b-c"},
      {"aaa", "a", "aa", true, "aaaaaa"},  // the inserted text is not scanned again
      {"abab", "ab", "", true, ""},
      {"abc", "", "z", true, "abc"},
      {"FieldConf", "CONF", "cfg", false, "Fieldcfg"},
      {"张三-张三", "张三", "李四", true, "李四-李四"},
  };
  // The "aaa" case shows the scan continues after each inserted replacement, giving six a's rather
  // than looping. An empty pattern leaves the text as it was.
  for (const auto& c : cases)
    EXPECT_EQ(S(ReplaceAll(QString::fromUtf8(c.text), QString::fromUtf8(c.pattern), QString::fromUtf8(c.replacement),
                           c.caseSensitive)),
              c.expected)
        << c.text << " / " << c.pattern;
}

TEST(TextHelpers, NewRecordIdIsThirtyUpperHexAndUnique) {
  const QRegularExpression form(QStringLiteral("^[0-9A-F]{30}$"));
  QSet<QString> seen;
  // Each of 2000 ids must be 30 uppercase hex digits; the set ends at 2000 only if no id repeats.
  for (int i = 0; i < 2000; ++i) {
    const QString id = NewRecordId();
    ASSERT_TRUE(form.match(id).hasMatch()) << S(id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000);
}

TEST(TextHelpers, LocalTextIsUtf8OrGbk) {
  const QString text = QStringLiteral("教师资格认定");
  EXPECT_EQ(DecodeLocalText(text.toUtf8()), text);
  // A leading UTF-8 byte order mark is dropped before decoding.
  EXPECT_EQ(DecodeLocalText(QByteArray("\xEF\xBB\xBF") + text.toUtf8()), text);
  const QByteArray gbk = ToGbk(text);
  // Six characters at two GBK bytes each give 12; the same text in UTF-8 takes 18, so the bytes
  // here really are GBK.
  EXPECT_EQ(gbk.size(), 12);  // two bytes a character
  EXPECT_EQ(DecodeLocalText(gbk), text);
  EXPECT_EQ(FromGbk(gbk), text);
}

TEST(Ini, PathRuleReplacesOnlyTheFileNamesExtension) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"/work/app/main.ini", "/work/app/main.ini"},
      {"/opt/vd-4.0/main.ini", "/opt/vd-4.0/main.ini"},
      {"/opt/vd-4.0/main.exe", "/opt/vd-4.0/main.ini"},
      {"/opt/vd-4.0/main", "/opt/vd-4.0/main.ini"},
      {"/a/abc.x.ini", "/a/abc.ini"},
      {"C:\\Prog.Files\\vd\\main.ini", "C:\\Prog.Files\\vd\\main.ini"},
      {"main.ini", "main.ini"},
  };
  // Only the last path component's extension changes: "abc.x.ini" becomes "abc.ini", so everything
  // after that name's first dot goes. Dots in folders such as "vd-4.0" or "Prog.Files" stay, and a
  // bare "main" gains ".ini".
  for (const auto& c : cases) EXPECT_EQ(S(IniPathFor(QString::fromUtf8(c.in))), c.out) << c.in;
}

TEST(Ini, ReadWriteInADottedDirectoryKeepsOtherLines) {
  QTemporaryDir temp;
  const QString dir = temp.path() + QStringLiteral("/vd-4.0.3/");
  const QString ini = dir + QStringLiteral("main.ini");
  // CRLF endings, a comment, blanks around a value and a line without "=" are all present, so the
  // later writes can be shown to keep them.
  Write(ini, "; settings of the office\r\n[User]\r\nName = zhang \r\n\r\n[print]\r\npreview=1\r\nnot a key line\r\n");
  // Sections and keys match without regard to case; values are trimmed.
  EXPECT_EQ(S(ReadIni(ini, "user", "NAME")), "zhang");
  EXPECT_EQ(S(ReadIni(ini, "print", "preview")), "1");
  EXPECT_EQ(S(ReadIni(ini, "print", "showDlg")), "");
  EXPECT_EQ(S(ReadIni(ini, "nosection", "x")), "");

  WriteIni(ini, "user", "name", "李四");
  WriteIni(ini, "print", "showDlg", "0");
  WriteIni(ini, "pic", "size", "30");
  EXPECT_EQ(S(ReadIni(ini, "USER", "name")), "李四");
  EXPECT_EQ(S(ReadIni(ini, "print", "showDlg")), "0");
  EXPECT_EQ(S(ReadIni(ini, "pic", "size")), "30");
  QFile f(ini);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("; settings of the office")));
  EXPECT_TRUE(text.contains(QStringLiteral("not a key line")));
  // A new key in an existing section goes into that section rather than a second [print]; the new
  // [pic] section is added once.
  EXPECT_EQ(text.count(QStringLiteral("[print]")), 1);
  // Only one file in the directory: the write went where the read came from.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 1);
  // A file that cannot be written, or read first, is an error and stays as it was.
  Write(temp.path() + "/plain", "x");
  // "plain" is a file, so no main.ini can be made beneath it and WriteIni throws VdError.
  EXPECT_THROW(WriteIni(temp.path() + "/plain/main.ini", "user", "name", "x"), VdError);
  ASSERT_TRUE(QFile::setPermissions(ini, QFileDevice::WriteOwner));  // write-only: cannot be read
  // A write-only file still opens for a process that ignores permissions, so the check runs only
  // where reading really fails.
  if (!QFile(ini).open(QIODevice::ReadOnly)) {                       // (root reads it anyway)
    EXPECT_THROW(WriteIni(ini, "user", "name", "王五"), VdError);
    QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Once it is readable again, the old value is still there, showing the refused write left the
    // file unchanged.
    EXPECT_EQ(S(ReadIni(ini, "print", "preview")), "1");
  }
}

TEST(Ini, GbkFileFromAnOlderInstallationReads) {
  QTemporaryDir temp;
  const QString ini = temp.path() + QStringLiteral("/main.ini");
  // The whole file is GBK bytes, with CRLF endings.
  Write(ini, ToGbk(QStringLiteral("[user]\r\nname=管理员\r\n")));
  EXPECT_EQ(S(ReadIni(ini, "user", "name")), "管理员");
  // A missing or unreadable file reads as empty.
  EXPECT_EQ(S(ReadIni(temp.path() + "/none/main.ini", "user", "name")), "");
  QDir().mkpath(temp.path() + "/dir.ini");
  // A folder named like the file reads as empty instead of throwing.
  EXPECT_EQ(S(ReadIni(temp.path() + "/dir.ini", "user", "name")), "");
}

TEST(CodeTree, HangsRowsUnderTheRootAndHidesOrphans) {
  // Rows come in mixed order, children before parents; X9 names a parent ZZ that never appears,
  // and C has blanks around all three fields. Rows whose parent is "001" become the top level.
  const QVector<CodeRow> rows = {
      {"B01", "语文", "B"},      {"A", "幼儿园", "001"}, {"B", "小学", "001"},     {"X9", "孤儿", "ZZ"},
      {"A01", "幼儿-教育", "A"}, {"B02", "数学", "B"},   {"B0201", "代数", "B02"}, {" C ", " 中学 ", " 001 "},
  };
  const QVector<CodeNode> tree = BuildCodeTree(rows);
  ASSERT_EQ(tree.size(), 3);
  EXPECT_EQ(S(tree[0].caption), "A-幼儿园");
  EXPECT_EQ(S(tree[1].caption), "B-小学");
  EXPECT_EQ(S(tree[2].caption), "C-中学");  // trimmed
  ASSERT_EQ(tree[0].children.size(), 1);
  // A name containing "-" keeps its caption and its code.
  EXPECT_EQ(S(tree[0].children[0].caption), "A01-幼儿-教育");
  EXPECT_EQ(S(tree[0].children[0].code), "A01");
  ASSERT_EQ(tree[1].children.size(), 2);  // list order kept
  EXPECT_EQ(S(tree[1].children[0].caption), "B01-语文");
  ASSERT_EQ(tree[1].children[1].children.size(), 1);
  EXPECT_EQ(S(tree[1].children[1].children[0].code), "B0201");
  int total = 0;
  std::function<void(const QVector<CodeNode>&)> count = [&](const QVector<CodeNode>& nodes) {
    for (const CodeNode& n : nodes) {
      ++total;
      EXPECT_NE(n.code, QStringLiteral("X9"));
      count(n.children);
    }
  };
  count(tree);
  // Seven nodes: A, A01, B, B01, B02, B0201 and C. The eighth row, X9, is left out because its
  // parent is missing.
  EXPECT_EQ(total, 7);
}

TEST(CodeTree, CyclesAndSelfParentsEndAndShowEachRowOnce) {
  // A appears twice: under 001, then under B, while B hangs under A, which makes a cycle. 001 is
  // its own parent.
  const QVector<CodeRow> rows = {{"A", "甲", "001"}, {"B", "乙", "A"}, {"A", "甲二", "B"}, {"001", "根", "001"}};
  const QVector<CodeNode> tree = BuildCodeTree(rows);
  int total = 0;
  std::function<void(const QVector<CodeNode>&)> count = [&](const QVector<CodeNode>& nodes) {
    for (const CodeNode& n : nodes) {
      ++total;
      count(n.children);
    }
  };
  count(tree);
  // Four nodes for four rows: the build ends on the cycle and the self parent rather than
  // recursing forever, and nothing is shown twice.
  EXPECT_EQ(total, 4);
}

// Where the workspace is: --workdir, VD_HOME, then for an installed program the office-wide
// folder of its conf file, else the operator's data folder; a build tree's program its own.
TEST(Workspace, TheOrderOfTheWorkspacesPlaces) {
  QTemporaryDir prefix, data;
  const QString bin = prefix.filePath(QStringLiteral("bin"));
  ASSERT_TRUE(QDir().mkpath(bin));
  const QString office = prefix.filePath(QStringLiteral("veldana.conf"));
  qunsetenv("VD_HOME");
  qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
  // A build tree: the portrait library beside the program.
  EXPECT_FALSE(IsInstalledProgram(bin));
  // Without the private library folder, bin counts as a build tree and is itself the workspace,
  // given a trailing slash.
  EXPECT_EQ(ChooseWorkspace({}, bin, office).dir, bin + QLatin1Char('/'));
  // Installed: the private library folder under the prefix.
  const QString privateDir = PrivateLibraryDir(bin);
  // Making this folder is what turns bin into an installed program for IsInstalledProgram.
  ASSERT_TRUE(QDir().mkpath(privateDir));
  EXPECT_TRUE(IsInstalledProgram(bin));
  EXPECT_EQ(ProgramLibraryDir(bin), privateDir);
  EXPECT_NE(privateDir, bin);
  EXPECT_TRUE(privateDir.endsWith(QStringLiteral("/veldana")));
  WorkspaceChoice w = ChooseWorkspace({}, bin, office);
  EXPECT_EQ(w.dir, data.path() + QStringLiteral("/veldana/"));
  // made is true because the data folder's veldana directory was created by the choice.
  EXPECT_TRUE(w.made);
  {
    QFile conf(office);
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("[workspace]\r\ndir = /srv/office/veldana\r\n");
  }
  // The conf file's [workspace] dir now wins over the data folder; a trailing slash is added.
  EXPECT_EQ(ChooseWorkspace({}, bin, office).dir, QStringLiteral("/srv/office/veldana/"));
  qputenv("VD_HOME", "/data/home");
  EXPECT_EQ(ChooseWorkspace({}, bin, office).dir, QStringLiteral("/data/home/"));
  // VD_HOME outranks the conf file, and a folder taken from the environment is not reported as
  // made.
  EXPECT_FALSE(ChooseWorkspace({}, bin, office).made);
  EXPECT_EQ(ChooseWorkspace(QStringLiteral("/given"), bin, office).dir, QStringLiteral("/given/"));
  qunsetenv("VD_HOME");
  qunsetenv("XDG_DATA_HOME");
  // With XDG_DATA_HOME unset and no conf file, the data folder falls back to ~/.local/share.
  EXPECT_EQ(ChooseWorkspace({}, bin, prefix.filePath(QStringLiteral("none.conf"))).dir,
            QDir::homePath() + QStringLiteral("/.local/share/veldana/"));
  // Made when missing; refused, naming the folder, when it cannot be.
  EXPECT_NO_THROW(PrepareWorkspaceFolder(data.filePath(QStringLiteral("a/b/"))));
  EXPECT_TRUE(QFileInfo(data.filePath(QStringLiteral("a/b"))).isDir());
  QFile file(data.filePath(QStringLiteral("file")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  try {
    // A folder cannot be made under a regular file; the VdError message has to contain the full
    // requested path.
    PrepareWorkspaceFolder(data.filePath(QStringLiteral("file/veldana/")));
    ADD_FAILURE() << "a folder under a file";
  } catch (const VdError& e) {
    EXPECT_TRUE(e.message().contains(data.filePath(QStringLiteral("file/veldana/")))) << e.message().toStdString();
  }
}
