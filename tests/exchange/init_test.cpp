/*
 * Tests for importing the dictionary packages: one XML file read into a table, the check that a
 * package names every required file, full runs of DictionaryInitialiser through Fixture, the
 * initialisation window, and the vdcli binary end to end. MakePackage writes the demo
 * dictionaries, lets a test edit them, and zips them with the workspace's package password.
 * Fixture writes the point's code and name into the main ini before any Run, and replaces the
 * backup-file question with a hook. The hook records the proposed name and returns a name each
 * test chooses. Tests on packages check what the database, Globals, the progress texts and the
 * prompter hold afterwards.
 */
#include "CodeTree.h"
#include "DemoPackage.h"
#include "DictionaryInit.h"
#include "DictionaryXml.h"
#include "Globals.h"
#include "Helpers.h"
#include "Ini.h"
#include "Startup.h"
#include "TestHelpers.h"
#include "TestWorkspace.h"
#include "InitialisationWindow.h"
#include "Workspace.h"
#include "Zip.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

// Creates the parent folders first. A failing ASSERT_TRUE here only returns from Write, so the
// calling test goes on and fails on whatever it reads next.
void Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Lists both the lower- and upper-case extension, so a test can show that the XML files unpacked
// into initinfo were removed whatever their case.
QStringList XmlFilesIn(const QString& dir) {
  return QDir(dir).entryList({QStringLiteral("*.xml"), QStringLiteral("*.XML")}, QDir::Files);
}

// A package of the demo dictionaries for the given batch; `edit` may change the files first.
QString MakePackage(TestWorkspace& ws, const QString& name, const QString& bsid,
                    const std::function<void(const QString& dir)>& edit = {}) {
  // The source folder is "src-" plus the zip's name, for example src-a.zip for "a.zip".
  // RefusalsChangeNothing rezips that folder with another password, and its final listing drops
  // every src- entry.
  const QString dir = ws.path(QStringLiteral("src-") + name);
  DemoBatch batch;
  batch.bsid = bsid;
  WriteDemoPackageFiles(dir, batch);
  // Runs after the demo files are written and before they are zipped, so an edit can rename,
  // replace or delete a file.
  if (edit) edit(dir);
  QStringList files;
  // Only the files at the top of the folder go into the zip, by their full paths.
  for (const QString& f : QDir(dir).entryList(QDir::Files)) files << dir + QLatin1Char('/') + f;
  const QString zip = ws.path(name);
  // The zip sits at the workspace's top level under the given name, encrypted with the password
  // derived from the workspace folder.
  CreateZip(zip, files, PackagePassword(ws.dir()));
  return zip;
}

// Members are built in order of declaration, so init is constructed only after ws and progress
// exist.
struct Fixture {
  TestWorkspace ws{false, false};
  RecordingProgress progress;
  DictionaryInitialiser init{ws.dm(), progress};
  QString backupAsked;
  QString backupAnswer;
  Fixture() {
    // The point's code and name are what the bmd row and Globals().CurrentPointCaption are
    // expected to carry, as "3201" followed by the name.
    WriteIni(MainIniPath(ws.dir()), QStringLiteral("point"), QStringLiteral("code"), QStringLiteral("3201"));
    WriteIni(MainIniPath(ws.dir()), QStringLiteral("point"), QStringLiteral("name"), QStringLiteral("鼓楼区认定点"));
    // While backupAnswer is empty, the hook gives back an empty name, which the newer-batch test
    // treats as a cancelled backup. A backupAsked that is still empty shows that no backup was
    // ever proposed.
    init.chooseBackupFile = [this](const QString& proposed) {
      backupAsked = proposed;
      return backupAnswer;
    };
  }
  QString initinfo() const { return ws.dir() + QStringLiteral("initinfo"); }
};

}  // namespace

// Fields are taken by element name, in any order, and the first of a repeated element wins. Every
// child of the root counts as a record, even one named R, while comments do not. Five records are
// read: 01, 02, 03, a second 01 and 05. The repeated 01 cannot be stored, so stored is 4. It is
// skipped without any notice.
TEST(DictionaryXml, ReadsGbkRecordsByPosition) {
  TestWorkspace ws(false, false);
  const QString path = ws.path(QStringLiteral("NATION.xml"));
  Write(path, ToGbk(QStringLiteral(
                  "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<DATA>\n"
                  "  <ROW><NATID>01</NATID><NATNAME>汉族</NATNAME></ROW>\n"
                  "  <!-- a comment is no record -->\n"
                  "  <R><NATNAME>蒙古族</NATNAME><NATID>02</NATID><NATID>99</NATID></R>\n"  // any order; first counts
                  "  <ROW><NATID>03</NATID></ROW>\n"                                        // missing element
                  "  <ROW><NATID>01</NATID><NATNAME>重复</NATNAME></ROW>\n"                 // cannot be stored
                  "  <ROW><NATID>05</NATID><NATNAME>维吾尔族 &amp; 其他</NATNAME></ROW>\n"
                  "</DATA>\n")));
  int stored = 0;
  // The element names map in order onto the table's columns id and name.
  ASSERT_TRUE(XmlFileToDataSet(ws.db(), path, QStringLiteral("mz"), {"NATID", "NATNAME"}, {}, &stored));
  EXPECT_EQ(stored, 4);
  const RowSet rows = ws.db().query(QStringLiteral("select * from mz order by id"));
  ASSERT_EQ(rows.rowCount(), 4);
  EXPECT_EQ(rows.text(0, "name"), QStringLiteral("汉族"));
  EXPECT_EQ(rows.text(1, "name"), QStringLiteral("蒙古族"));
  EXPECT_EQ(rows.text(2, "id"), QStringLiteral("03"));
  // A missing element is stored as an empty string, not as NULL.
  EXPECT_EQ(rows.value(2, "name").toString(), QString());
  EXPECT_FALSE(rows.value(2, "name").isNull());
  EXPECT_EQ(rows.text(3, "name"), QStringLiteral("维吾尔族 & 其他"));
  EXPECT_TRUE(ws.prompter().shown.isEmpty());
}

// Each case must fail with exactly one notice under the same caption and text prefix, and leave mz
// empty. Both entity declarations and the external DTD must be refused outright rather than
// resolved or fetched.
TEST(DictionaryXml, BadFilesAreReportedAndNeverFetchAnything) {
  TestWorkspace ws(false, false);
  const struct {
    const char* label;
    QByteArray content;
  } cases[] = {
      {"malformed", "<DATA><ROW><NATID>01</NATID></DATA>"},
      {"not xml", "just text"},
      {"empty", ""},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
       "<DATA><ROW><NATID>&x;</NATID></ROW></DATA>"},
      {"entity expansion",
       "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
       "<DATA><ROW><NATID>&b;</NATID></ROW></DATA>"},
      {"remote dtd", "<?xml version=\"1.0\"?><!DOCTYPE d SYSTEM \"http://127.0.0.1:9/x.dtd\"><DATA/>"},
  };
  for (const auto& c : cases) {
    ws.prompter().clear();
    const QString path = ws.path(QStringLiteral("bad.xml"));
    Write(path, c.content);
    EXPECT_FALSE(XmlFileToDataSet(ws.db(), path, QStringLiteral("mz"), {"NATID", "NATNAME"})) << c.label;
    ASSERT_EQ(ws.prompter().shown.size(), 1) << c.label;
    EXPECT_EQ(ws.prompter().shown[0].caption, QStringLiteral("注意"));
    EXPECT_TRUE(ws.prompter().shown[0].text.startsWith(QStringLiteral("xml载入失败\r\r"))) << c.label;
    EXPECT_EQ(Count(ws.db(), QStringLiteral("select count(*) from mz")), 0) << c.label;
  }
  // A file that does not exist also returns false; the notice it shows is not checked.
  EXPECT_FALSE(XmlFileToDataSet(ws.db(), ws.path(QStringLiteral("none.xml")), QStringLiteral("mz")));
}

TEST(DictionaryInit, CompletenessIgnoresCaseAndNamesEveryFile) {
  QTemporaryDir dir;
  // All 17 required files are written in lower case, and the package still counts as complete.
  EXPECT_EQ(RequiredPackageFiles().size(), 17);
  for (const QString& f : RequiredPackageFiles()) Write(dir.path() + QLatin1Char('/') + f.toLower(), "<a/>");
  EXPECT_TRUE(PackageComplete(dir.path()));
  // The path returned is the one on disk, in its lower-case spelling.
  EXPECT_EQ(FindFileNoCase(dir.path(), QStringLiteral("INFO.XML")), dir.path() + QStringLiteral("/info.xml"));
  // Each file in turn is moved aside to a name without an extension, which must make the package
  // incomplete. It is then put back in upper case, so by the end every name is upper case and the
  // package is complete again.
  for (const QString& f : RequiredPackageFiles()) {
    QFile::rename(dir.path() + QLatin1Char('/') + f.toLower(), dir.path() + "/held");
    EXPECT_FALSE(PackageComplete(dir.path())) << f.toStdString();
    QFile::rename(dir.path() + "/held", dir.path() + QLatin1Char('/') + f.toUpper());
  }
  EXPECT_TRUE(PackageComplete(dir.path()));
  DeleteExtractedXml(dir.path());
  EXPECT_TRUE(XmlFilesIn(dir.path()).isEmpty());
}

// NATION.xml is renamed to nation.XML so that a changed extension case is covered too.
TEST(DictionaryInit, FirstInitialisationImportsEverything) {
  Fixture f;
  const QString package = MakePackage(f.ws, QStringLiteral("p.zip"), QStringLiteral("2026001"), [](const QString& dir) {
    // Names in another case still count.
    QFile::rename(dir + "/NATION.xml", dir + "/nation.XML");
  });
  ASSERT_TRUE(f.init.Run(package));
  Database& db = f.ws.db();
  EXPECT_EQ(Count(db, "select count(*) from mz"), 56);
  EXPECT_EQ(Count(db, "select count(*) from sxzy"), 2000);
  EXPECT_EQ(Count(db, "select count(*) from zgzl"), 7);
  EXPECT_EQ(db.scalar("select rjxk from zgzl where id='2'").toString(), QStringLiteral("ABC"));
  EXPECT_EQ(db.scalar("select parentid from jszw where id='D0'").toString(), QStringLiteral("D"));
  // The major tree's four category headings stand at depth-first positions 0, 483, 1069, 1702.
  QList<int> headings;
  int position = 0;
  // A pre-order walk: position counts every node before its children, and the top-level nodes are
  // recorded as headings. The first heading is at 0 and the next at 483, so the first heading's
  // subtree holds 482 nodes.
  std::function<void(const QVector<CodeNode>&, int)> walk = [&](const QVector<CodeNode>& nodes, int depth) {
    for (const CodeNode& n : nodes) {
      if (depth == 0) headings << position;
      ++position;
      walk(n.children, depth + 1);
    }
  };
  walk(BuildCodeTree(CodeRowsFrom(db.query("select * from sxzy"))), 0);
  EXPECT_EQ(headings, (QList<int>{0, 483, 1069, 1702}));
  // A total of 2000 equals the sxzy row count, so every row sits in the tree exactly once.
  EXPECT_EQ(position, 2000);
  const RowSet bmd = db.query("select * from bmd");
  ASSERT_EQ(bmd.rowCount(), 1);
  EXPECT_EQ(bmd.text(0, "pcid"), QStringLiteral("2026001"));
  EXPECT_EQ(bmd.text(0, "id"), QStringLiteral("3201"));
  EXPECT_EQ(bmd.text(0, "name"), QStringLiteral("鼓楼区认定点"));
  // With no value in the package, ismultitc becomes "1", and Globals().MaxApplications follows it.
  EXPECT_EQ(bmd.text(0, "ismultitc"), QStringLiteral("1"));  // the default
  EXPECT_EQ(Globals().CurrentBatchId, QStringLiteral("2026001"));
  EXPECT_EQ(Globals().CurrentPointCaption, QStringLiteral("3201鼓楼区认定点"));
  EXPECT_EQ(Globals().MaxApplications, QStringLiteral("1"));
  EXPECT_TRUE(f.backupAsked.isEmpty());
  // initinfo stays in place, but the XML files unpacked into it are gone.
  EXPECT_TRUE(XmlFilesIn(f.initinfo()).isEmpty());
  EXPECT_TRUE(QDir(f.initinfo()).exists());
  QStringList expected;
  // On a first run the progress texts are exactly the steps, in their order; no backup text
  // appears.
  for (const InitStep& s : InitSteps()) expected << s.progressText;
  EXPECT_EQ(f.progress.texts, expected);
  EXPECT_TRUE(f.ws.prompter().shown.isEmpty()) << f.ws.prompter().texts().join('|').toStdString();
}

// In the same batch no backup is asked for, and the applicants (bm) and restricted persons (xzk)
// stay. Each dictionary table is reloaded rather than added to: the one-row SEX.xml leaves xb with
// a single row, 男性.
TEST(DictionaryInit, SameBatchReimportsWithoutBackupOrClearing) {
  Fixture f;
  ASSERT_TRUE(f.init.Run(MakePackage(f.ws, "a.zip", "2026001")));
  f.ws.addApplicants(5);
  f.ws.db().exec("insert into xzk (xm, sfzh) values ('甲', '1')");
  const QString again = MakePackage(f.ws, "b.zip", "2026001", [](const QString& dir) {
    Write(dir + "/SEX.xml", ToGbk(QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><D><R><SEXID>1</SEXID>"
                                                 "<SEXNAME>男性</SEXNAME></R></D>")));
  });
  ASSERT_TRUE(f.init.Run(again));
  EXPECT_TRUE(f.backupAsked.isEmpty());
  EXPECT_EQ(Count(f.ws.db(), "select count(*) from bm"), 5);
  EXPECT_EQ(Count(f.ws.db(), "select count(*) from xzk"), 1);
  EXPECT_EQ(Count(f.ws.db(), "select count(*) from bmd"), 1);
  EXPECT_EQ(f.ws.db().scalar("select name from xb").toString(), QStringLiteral("男性"));
  EXPECT_EQ(Count(f.ws.db(), "select count(*) from xb"), 1);
}

// The steps share one fixture and one newer package, and each refusal is checked to have left the
// 7 applicants in place.
TEST(DictionaryInit, NewerBatchBacksUpThenClearsTheApplicants) {
  Fixture f;
  ASSERT_TRUE(f.init.Run(MakePackage(f.ws, "a.zip", "2026001")));
  f.ws.addApplicants(7);
  f.ws.db().exec("insert into xzk (xm, sfzh) values ('甲', '1')");
  f.ws.db().exec("insert into querytemp (id) values ('q')");
  const QString newer = MakePackage(f.ws, "b.zip", "2026002");

  // Cancelling the backup changes nothing.
  f.ws.prompter().clear();
  ASSERT_FALSE(f.init.Run(newer));
  // The proposed name is "bmk" followed by the batch id now in use.
  EXPECT_EQ(f.backupAsked, QStringLiteral("bmk2026001"));
  EXPECT_EQ(Count(f.ws.db(), "select count(*) from bm"), 7);
  EXPECT_TRUE(XmlFilesIn(f.initinfo()).isEmpty());
  const QString notice = QStringLiteral(
      "注意|将要导入的是新的参数文件，上一批次的数据将被清除，清除数据前会把上一批次的数据导出，\r"
      "请您妥善保存导出的备份文件！");
  EXPECT_EQ(f.ws.prompter().captioned(), QStringList{notice});

  // A backup that cannot be written stops everything before anything is cleared.
  f.backupAnswer = f.ws.path("no/such/folder/bmk2026001.db");
  f.ws.prompter().clear();
  ASSERT_FALSE(f.init.Run(newer));
  // The notice about the new batch comes first, then the error about the backup.
  ASSERT_EQ(f.ws.prompter().shown.size(), 2);
  EXPECT_EQ(f.ws.prompter().shown[1].caption, QStringLiteral("错误"));
  EXPECT_TRUE(f.ws.prompter().shown[1].text.startsWith(QStringLiteral("数据备份失败，没有清除任何数据")));
  EXPECT_EQ(Count(f.ws.db(), "select count(*) from bm"), 7);
  // The second copy under Data is not written either when the first one fails.
  EXPECT_FALSE(QFile::exists(f.ws.path("Data/bmk2026001.db")));

  // The open database itself as the backup file (the same file by another name): refused
  // with a clear message; the live file stays in place and writable.
  f.backupAnswer = f.ws.path("Data/../Data/./bmk.db");
  f.ws.prompter().clear();
  ASSERT_FALSE(f.init.Run(newer));
  EXPECT_TRUE(f.ws.prompter().questions.isEmpty());  // refused before "文件已经存在是否覆盖？"
  EXPECT_TRUE(f.ws.prompter().texts().last().contains(QStringLiteral("不能把备份写到正在使用的数据库文件上")))
      << f.ws.prompter().texts().last().toStdString();
  EXPECT_EQ(Count(f.ws.db(), "select count(*) from bm"), 7);
  f.ws.db().exec("insert into querytemp (id) values ('still writable')");
  f.ws.db().exec("delete from querytemp where id = 'still writable'");
  EXPECT_FALSE(QFile::exists(f.ws.path("Data/bmk.db.part")));

  // An existing file, and the operator says No to replacing it.
  f.backupAnswer = f.ws.path("backup/bmk2026001.db");
  Write(f.backupAnswer, "old");
  // The queued No answers the overwrite question about the existing file.
  f.ws.prompter().answer(false);
  ASSERT_FALSE(f.init.Run(newer));
  EXPECT_EQ(f.ws.prompter().questions.last(), QStringLiteral("文件已经存在是否覆盖？"));
  EXPECT_EQ(Count(f.ws.db(), "select count(*) from bm"), 7);

  // Yes: both copies are written, then the previous batch's data are cleared.
  f.ws.prompter().answer(true);
  ASSERT_TRUE(f.init.Run(newer));
  // Both the chosen file and Data/bmk<old batch id>.db hold the old batch: 7 applicants, 21
  // periods of work history (3 each), and pcid 2026001.
  for (const QString& copy : {f.backupAnswer, f.ws.path("Data/bmk2026001.db")}) {
    Database b;
    b.open(copy, f.ws.dm().databaseKey());
    EXPECT_EQ(Count(b, "select count(*) from bm"), 7) << copy.toStdString();
    EXPECT_EQ(Count(b, "select count(*) from grjl"), 21);
    EXPECT_EQ(b.scalar("select pcid from bmd").toString(), QStringLiteral("2026001"));
  }
  // Only after both copies are written are bm, grjl, xzk and querytemp emptied for the new batch.
  for (const char* table : {"bm", "grjl", "xzk", "querytemp"})
    EXPECT_EQ(Count(f.ws.db(), QStringLiteral("select count(*) from %1").arg(table)), 0) << table;
  EXPECT_EQ(Globals().CurrentBatchId, QStringLiteral("2026002"));
  EXPECT_TRUE(f.progress.texts.contains(QStringLiteral("正在备份数据......")));
}

TEST(DictionaryInit, PackageRepackedBy7ZipWithAes256Initialises) {
  // Skipped when 7z is not on the PATH. The package is made by the 7z command line with AES-256
  // and the workspace's password, and the run is allowed 60 seconds.
  if (QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty()) GTEST_SKIP() << "7z is not installed";
  Fixture f;
  const QString dir = f.ws.path(QStringLiteral("src-7z"));
  DemoBatch batch;
  WriteDemoPackageFiles(dir, batch);
  const QString package = f.ws.path(QStringLiteral("repacked.zip"));
  QProcess sz;
  sz.setWorkingDirectory(dir);
  sz.start(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                                  QStringLiteral("-p") + PackagePassword(f.ws.dir()), package, QStringLiteral(".")});
  ASSERT_TRUE(sz.waitForFinished(60000));
  ASSERT_EQ(sz.exitCode(), 0) << sz.readAll().toStdString();
  ASSERT_TRUE(f.init.Run(package)) << f.ws.prompter().texts().join('|').toStdString();
  EXPECT_EQ(Globals().CurrentBatchId, batch.bsid);
  EXPECT_GT(Count(f.ws.db(), "select count(*) from sxzy"), 1000);
  EXPECT_TRUE(XmlFilesIn(f.initinfo()).isEmpty());
}

// In each case Run returns false and shows exactly one message. No XML may be left in initinfo,
// the digest of mz and bmd must stay the same, the 3 applicants must remain, and no backup may be
// asked for.
TEST(DictionaryInit, RefusalsChangeNothing) {
  Fixture f;
  ASSERT_TRUE(f.init.Run(MakePackage(f.ws, "a.zip", "2026005")));
  f.ws.addApplicants(3);
  const auto dictionaryDigest = [&] {
    return f.ws.db().scalar("select group_concat(id || name, ',') from (select * from mz order by id)").toString() +
           f.ws.db().scalar("select group_concat(pcid) from bmd").toString();
  };
  const QString before = dictionaryDigest();

  // The incomplete, empty-INFO and bad-id packages carry a batch number above the current one or
  // no valid number at all, so the newer-or-older check is not what refuses them.
  const QString incomplete =
      MakePackage(f.ws, "incomplete.zip", "2026006", [](const QString& dir) { QFile::remove(dir + "/PUTONGHUA.xml"); });
  const QString older = MakePackage(f.ws, "older.zip", "2026004");
  const QString noRecord = MakePackage(f.ws, "norecord.zip", "2026006", [](const QString& dir) {
    Write(dir + "/INFO.xml", "<?xml version=\"1.0\"?><DATA></DATA>");
  });
  const QString badId = MakePackage(f.ws, "badid.zip", "2026A06");
  const QString wrongKey = f.ws.path("wrongkey.zip");
  {
    QStringList files;
    const QString src = f.ws.path("src-a.zip");
    for (const QString& n : QDir(src).entryList(QDir::Files)) files << src + "/" + n;
    CreateZip(wrongKey, files, QStringLiteral("not-the-password"));
  }
  const struct {
    QString package;
    QString message;
  } cases[] = {
      {incomplete, QStringLiteral("注意|所选择的目录下的参数文件不全，导入失败")},
      {older, QStringLiteral("注意|将要导入的参数文件比现在正在使用的参数文件旧，不能执行导入！")},
      {noRecord, QStringLiteral("注意|参数文件 INFO.xml 中没有批次记录，导入失败")},
      {badId, QStringLiteral("注意|参数文件 INFO.xml 中的批次号“2026A06”不是整数，导入失败")},
      {wrongKey, QStringLiteral("注意|解压失败！请重试！")},
      {f.ws.path("missing.zip"), QStringLiteral("注意|解压失败！请重试！")},
  };
  for (const auto& c : cases) {
    f.ws.prompter().clear();
    EXPECT_FALSE(f.init.Run(c.package)) << c.package.toStdString();
    EXPECT_EQ(f.ws.prompter().captioned(), QStringList{c.message}) << c.package.toStdString();
    EXPECT_TRUE(XmlFilesIn(f.initinfo()).isEmpty()) << c.package.toStdString();
    EXPECT_EQ(dictionaryDigest(), before);
    EXPECT_EQ(Count(f.ws.db(), "select count(*) from bm"), 3);
    EXPECT_TRUE(f.backupAsked.isEmpty());
  }
  // Nothing was ever written beside initinfo.
  QStringList top = QDir(f.ws.dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  // The lookahead drops names starting with "src-" and the lookbehind drops names ending in
  // ".zip". For example, both src-a.zip and older.zip go, leaving only the workspace's own
  // entries.
  top = top.filter(QRegularExpression("^(?!src-).*(?<!\\.zip)$"));
  EXPECT_EQ(top, (QStringList{"conf", "Data", "initinfo", "main.ini"}));
}

// DEGREE.xml is cut off inside a record. Run still succeeds and shows a single load notice. zgxw
// is left empty rather than keeping the earlier rows, and the later steps still load zgxl's 8
// rows.
TEST(DictionaryInit, AFileThatFailsToLoadLeavesItsTableEmpty) {
  Fixture f;
  ASSERT_TRUE(f.init.Run(MakePackage(f.ws, "a.zip", "2026001")));
  const QString broken =
      MakePackage(f.ws, "b.zip", "2026001", [](const QString& dir) { Write(dir + "/DEGREE.xml", "<DATA><ROW>"); });
  f.ws.prompter().clear();
  ASSERT_TRUE(f.init.Run(broken));
  EXPECT_EQ(Count(f.ws.db(), "select count(*) from zgxw"), 0);
  EXPECT_EQ(Count(f.ws.db(), "select count(*) from zgxl"), 8);  // the following steps still ran
  ASSERT_EQ(f.ws.prompter().shown.size(), 1);
  EXPECT_TRUE(f.ws.prompter().shown[0].text.startsWith(QStringLiteral("xml载入失败")));
}

TEST(InitWindow, BrowseImportsAndReportsSuccess) {
  Fixture f;
  const QString package = MakePackage(f.ws, "p.zip", "2026001");
  InitialisationWindow w;
  EXPECT_EQ(w.windowTitle(), QStringLiteral("系统初始化"));
  EXPECT_FALSE(w.GroupBox2->isVisibleTo(&w));
  int reloaded = 0;
  w.batchLoaded = [&] { ++reloaded; };
  // An empty file choice stands for the operator cancelling. It gives a notice, and batchLoaded is
  // not called.
  f.ws.prompter().chooseFile(QString());  // the operator cancels the choice
  w.importPackage();
  EXPECT_EQ(f.ws.prompter().captioned(), QStringList{QStringLiteral("注意|用户中途放弃选择zip文件！")});
  f.ws.prompter().clear();
  f.ws.prompter().chooseFile(package);
  w.importPackage();
  // A successful import calls batchLoaded exactly once and reports success in both the label and a
  // notice.
  EXPECT_EQ(reloaded, 1);
  EXPECT_EQ(w.Label1->text(), QStringLiteral("导入成功！"));
  EXPECT_EQ(f.ws.prompter().captioned(), QStringList{QStringLiteral("提示|导入成功！")});
  EXPECT_EQ(Globals().CurrentBatchId, QStringLiteral("2026001"));
}

TEST(Vdcli, InitEndToEnd) {
  QTemporaryDir temp;
  // Each run passes --workdir and closes stdin so the program cannot wait on input. It returns the
  // exit code and stderr, the channel the messages are checked on.
  auto run = [&](const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(VDCLI_BIN), QStringList{QStringLiteral("--workdir"), temp.path()} + args);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardError()));
  };
  ASSERT_EQ(run({"demo-package", temp.path() + "/p1.zip", "--bsid", "2026001"}).first, 0);
  ASSERT_EQ(run({"demo-package", temp.path() + "/p2.zip", "--bsid", "2026002"}).first, 0);
  auto [code, err] = run({"init", temp.path() + "/p1.zip"});
  ASSERT_EQ(code, 0) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("导入成功！")));
  // Importing the same package again is accepted.
  std::tie(code, err) = run({"init", temp.path() + "/p1.zip"});
  EXPECT_EQ(code, 0) << err.toStdString();
  // A newer batch without --backup is refused and changes nothing.
  std::tie(code, err) = run({"init", temp.path() + "/p2.zip"});
  EXPECT_NE(code, 0);
  // With --backup the newer batch goes in, writing both the named file and the copy under Data.
  std::tie(code, err) = run({"init", temp.path() + "/p2.zip", "--backup", temp.path() + "/b.db"});
  EXPECT_EQ(code, 0) << err.toStdString();
  EXPECT_TRUE(QFile::exists(temp.path() + "/b.db"));
  EXPECT_TRUE(QFile::exists(temp.path() + "/Data/bmk2026001.db"));
  // After that, p1 is older than the batch in use and is refused.
  std::tie(code, err) = run({"init", temp.path() + "/p1.zip"});
  EXPECT_NE(code, 0);
  EXPECT_TRUE(err.contains(QStringLiteral("旧")));
  std::tie(code, err) = run({"init", temp.path() + "/none.zip"});
  EXPECT_NE(code, 0);
  EXPECT_TRUE(err.contains(QStringLiteral("解压失败！请重试！")));
}
