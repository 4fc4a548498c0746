#include "ChosenExports.h"
#include "DataModule.h"
#include "PersonsXml.h"
#include "Receive.h"
#include "Schema.h"
#include "ScriptedPrompter.h"
#include "ReceiveWindow.h"
#include "Globals.h"
#include "TestHelpers.h"
#include "TestJpeg.h"
#include "TestWorkspace.h"
#include "Workspace.h"
#include "Zip.h"

#include <QDir>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

ColumnMapping Received(TestWorkspace& ws) {
  return ReadColumnMapping(ws.path("conf/webtodata"), ApplicantColumns(), true);
}

// Every column but the local id, the state and the photograph, by identity number.
QHash<QString, QStringList> Applicants(Database& db) {
  QHash<QString, QStringList> out;
  const RowSet rows = db.query("SELECT * FROM bm");
  for (int r = 0; r < rows.rowCount(); ++r) {
    QStringList values;
    for (const QString& c : ApplicantColumns())
      if (c != "id" && c != "flag" && c != "zp") values << c + "=" + rows.text(r, c);
    out.insert(rows.text(r, "sfzh"), values);
  }
  return out;
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// A person element of the service's file.
QByteArray Person(const QByteArray& name, const QByteArray& number, const QByteArray& type,
                  const QByteArray& more = {}) {
  return "<p><NAME>" + name + "</NAME><IDNO>" + number + "</IDNO><CTID>" + type + "</CTID>" + more + "</p>\n";
}

const QByteArray kGbkHeader = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<data>\n";

}  // namespace

TEST(Receive, APackageExportedHereComesBackWhole) {
  TestWorkspace here;
  here.addApplicants(40, 0, 11);
  const QByteArray jpeg = Jpeg(114, 156);
  here.db().exec("UPDATE bm SET flag = '3', zp = ?", {jpeg});
  here.db().exec(CopyToQueryTemp("SELECT * FROM bm"));
  QTemporaryDir out;
  RecordingProgress progress;
  const UploadExportResult upload =
      ExportUploadPackages(here.dm(), here.dir(), out.filePath("up.zip"), PackagePassword(here.dir()), progress);
  ASSERT_EQ(upload.archives.size(), 1);

  TestWorkspace there;
  auto package = std::make_unique<ReceivedPackage>(there.dir(), upload.archives[0], PackagePassword(there.dir()));
  const QString file = package->personFile();
  EXPECT_TRUE(file.endsWith("vd.xml"));
  EXPECT_TRUE(file.startsWith(there.path("tmp/receive-")));
  ReceiveResult r = WebXmlToDataSet(there.db(), file, Received(there), progress);
  EXPECT_EQ(r.persons, 40);
  EXPECT_EQ(r.added, 40);
  EXPECT_EQ(r.updated, 0);
  EXPECT_TRUE(r.log.isEmpty());
  EXPECT_EQ(Applicants(there.db()), Applicants(here.db()));
  EXPECT_EQ(there.db().scalar("SELECT count(*) FROM bm WHERE flag = '4' AND zp = ?", {jpeg}).toInt(), 40);
  EXPECT_EQ(there.db().scalar("SELECT min(length(id)) FROM bm").toInt(), 30);
  // Again: every person updates the applicant it brought.
  r = WebXmlToDataSet(there.db(), file, Received(there), progress);
  EXPECT_EQ(r.added, 0);
  EXPECT_EQ(r.updated, 40);
  EXPECT_EQ(there.db().scalar("SELECT count(*) FROM bm").toInt(), 40);
  const QString folder = package->folder();
  package->remove();
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_TRUE(package->personFile().isEmpty());
}

TEST(Receive, PartialKeysBadPhotosAndHostileFiles) {
  TestWorkspace ws;
  ws.addApplicant({{"xm", "张三"}, {"sfzh", "110101199001011234X"}, {"zgzl", "3"}, {"flag", "3"}});
  const QString xml = ws.path("initinfo/in.xml");
  QDir().mkpath(ws.path("initinfo"));
  const auto write = [&](const QString& text) {
    QFile f(xml);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
  };
  write(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<data>"
      "<p><NAME>张三</NAME><IDNO>110101199001011234</IDNO><CTID>3</CTID><ZSBH>2026000009</ZSBH></p>"
      "<p><NAME>李四</NAME><IDNO>220101199202022222</IDNO><CTID>2</CTID><PHOTO>not a picture</PHOTO></p>"
      "<p><NAME>王五</NAME><IDNO>330101199303033333</IDNO><CTID>2</CTID></p></data>");
  RecordingProgress progress;
  const ReceiveResult r = WebXmlToDataSet(ws.db(), xml, Received(ws), progress);
  // The stored number only begins with the received one: the applicant is found, but its keys
  // are neither shortened nor replaced; the person is not stored, with why.
  EXPECT_EQ(r.updated, 0);
  EXPECT_EQ(r.added, 1);
  // (A server tells a person refused for its own bytes as it reads it, the others as it stores
  // them a few hundred at a time: the order may differ.)
  QStringList log = r.log;
  log.sort();
  EXPECT_EQ(log, (QStringList{QStringLiteral("张三110101199001011234"), QStringLiteral("李四220101199202022222")}));
  const QStringList shown = ws.prompter().texts();
  ASSERT_EQ(shown.size(), 2) << shown.join("\n").toStdString();
  EXPECT_TRUE(shown.contains(
      QStringLiteral("张三（110101199001011234）的证件号码与已有考生张三（110101199001011234X，资格种类3）"
                     "不完全一致，未保存")))
      << shown.join("\n").toStdString();
  EXPECT_TRUE(ws.db().scalar("SELECT zsbh FROM bm WHERE xm = '张三'").toString().isEmpty());
  EXPECT_EQ(ws.db().scalar("SELECT flag || sfzh FROM bm WHERE xm = '张三'").toString(), "3110101199001011234X");
  EXPECT_EQ(ws.db().scalar("SELECT count(*) FROM bm WHERE xm = '李四'").toInt(), 0);
  EXPECT_EQ(ws.db().scalar("SELECT count(*) FROM bm").toInt(), 2);

  // A DOCTYPE with entities is refused before anything is stored.
  write(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
      "<d><p><NAME>&b;</NAME><IDNO>9</IDNO><CTID>1</CTID></p></d>");
  EXPECT_FALSE(FailureText([&] { WebXmlToDataSet(ws.db(), xml, Received(ws), progress); }).isEmpty());
  write("<d><p><NAME>新人</NAME><IDNO>440101199404044444</IDNO><CTID>1</CTID></p><p><NAME>broken");
  EXPECT_FALSE(FailureText([&] { WebXmlToDataSet(ws.db(), xml, Received(ws), progress); }).isEmpty());
  EXPECT_EQ(ws.db().scalar("SELECT count(*) FROM bm").toInt(), 2);
}

// Persons of one package that find one another are stored as one after the other: the same
// person twice (the second with spaces around its keys) updates one applicant, and a person
// whose keys only begin another's that came before it is not stored (on a server, where
// persons are stored a few hundred at a time, too).
TEST(Receive, PersonsOfOnePackageThatFindOneAnother) {
  TestWorkspace ws;
  ws.addApplicant({{"xm", "张三"}, {"sfzh", "110101199001011234"}, {"zgzl", "3"}, {"flag", "3"}});
  const QString xml = ws.path("initinfo/in.xml");
  QDir().mkpath(ws.path("initinfo"));
  WriteBytes(xml, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<data>\n" +
                      Person("张三", "110101199001011234", "3", "<ZSBH>2026000001</ZSBH>") +
                      Person(" 张三 ", "\t110101199001011234 ", " 3", "<ZSBH>2026000002</ZSBH>") +
                      Person("王五", "330101199303033333", "2", "<ZSBH>2026000003</ZSBH>") +
                      Person("王五", "3301011993", "2", "<ZSBH>2026000004</ZSBH>") +
                      Person("赵六", "440101199404044444", "1") + "</data>");
  RecordingProgress progress;
  const ReceiveResult r = WebXmlToDataSet(ws.db(), xml, Received(ws), progress);
  EXPECT_EQ(r.updated, 2);
  EXPECT_EQ(r.added, 2);
  EXPECT_EQ(r.log, QStringList{QStringLiteral("王五3301011993")});
  EXPECT_EQ(ws.db().scalar("SELECT count(*) FROM bm").toInt(), 3);
  EXPECT_EQ(
      ws.db().scalar("SELECT zsbh || '/' || sfzh || '/' || xm || '/' || zgzl FROM bm WHERE xm = '张三'").toString(),
      "2026000002/110101199001011234/张三/3");
  EXPECT_EQ(ws.db().scalar("SELECT zsbh || '/' || sfzh FROM bm WHERE xm = '王五'").toString(),
            "2026000003/330101199303033333");
  EXPECT_EQ(ws.db().scalar("SELECT count(*) FROM bm WHERE flag = '4'").toInt(), 3);
  EXPECT_EQ(progress.position, 5);
}

// On a server, another station's uncommitted save of a person the package brings is waited for:
// the receive then updates that applicant instead of adding a second one (which the server's
// rule would refuse, leaving the person unsaved).
TEST(Receive, AnotherStationsSaveIsWaitedForAndUpdated) {
  TestWorkspace ws;
  if (!ws.onServer()) GTEST_SKIP() << "stations share a database server";
  Database other;
  other.openServer(ws.serverUrl());
  other.execScript("BEGIN");
  LockPersonForChange(other, "110101199001011234", "张三");
  other.exec("INSERT INTO bm (id, xm, sfzh, zgzl, flag) VALUES ('o1', '张三', '110101199001011234', '3', '3')");
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    other.execScript("COMMIT");
  });
  const QString xml = ws.path("initinfo/in.xml");
  QDir().mkpath(ws.path("initinfo"));
  WriteBytes(xml, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<data>\n" +
                      Person("张三", "110101199001011234", "3", "<ZSBH>2026000007</ZSBH>") + "</data>");
  RecordingProgress progress;
  const ReceiveResult r = WebXmlToDataSet(ws.db(), xml, Received(ws), progress);
  commit.join();
  EXPECT_EQ(r.updated, 1);
  EXPECT_EQ(r.added, 0);
  EXPECT_TRUE(r.log.isEmpty()) << r.log.join('\n').toStdString();
  EXPECT_EQ(ws.db().scalar("SELECT count(*) FROM bm").toInt(), 1);
  EXPECT_EQ(ws.db().scalar("SELECT zsbh FROM bm WHERE id = 'o1'").toString(), "2026000007");
}

TEST(Receive, CommandLineExportAndReceive) {
  TestWorkspace here, there;
  here.addApplicants(12, 0, 12);
  here.db().exec("UPDATE bm SET flag = CASE WHEN rowid <= 8 THEN '3' ELSE '1' END");
  QTemporaryDir out;
  const auto run = [](const QString& dir, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(VDCLI_BIN), QStringList{"--workdir", dir} + args);
    p.waitForFinished(120000);
    return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts));
  };
  auto [code, lines] = run(here.dir(), {"export-upload", out.filePath("pkg.zip"), "--all"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(lines, (QStringList{QDir::toNativeSeparators(out.filePath("pkg[1].zip")),
                                QStringLiteral("导出完毕，共导出8条数据！")}));
  std::tie(code, lines) = run(there.dir(), {"receive", out.filePath("pkg[1].zip")});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(lines, QStringList{QStringLiteral("数据导入成功，共增加 8 条记录，更新 0 条记录！")});
  EXPECT_TRUE(QDir(there.path("tmp")).entryList({"receive-*"}, QDir::Dirs).isEmpty());
  // Into a pipe (a log file alike) the progress is plain lines, not bars redrawn in place.
  {
    QProcess p;
    p.start(QStringLiteral(VDCLI_BIN), {"--workdir", there.dir(), "receive", out.filePath("pkg[1].zip")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray err = p.readAllStandardError();
    EXPECT_FALSE(err.contains('\r')) << err.toStdString();
    EXPECT_TRUE(err.contains("100%\n")) << err.toStdString();
  }
  std::tie(code, lines) = run(there.dir(), {"receive", out.filePath("missing.zip")});
  EXPECT_EQ(code, 2);
  std::tie(code, lines) = run(here.dir(), {"export-merge", out.filePath("m.db")});  // querytemp from the upload
  EXPECT_EQ(code, 0);
  EXPECT_EQ(lines, QStringList{QStringLiteral("导出完毕，共导出12条数据！")});
}

// A receive removes only what interrupted receives left: the folder of a receive still
// running (the window's extracted package, another vdcli) stays, whoever starts next.
TEST(Receive, AnotherReceivesFolderIsKeptAndOnlyLeftoversAreRemoved) {
  TestWorkspace ws;
  QTemporaryDir out;
  const QString xml = out.filePath("vd.xml");
  WriteBytes(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data>\n" + Person("王一", "110101199001011234", "3") +
                      "</data>\n");
  const QString package = out.filePath("answer.zip");
  CreateZip(package, {xml}, PackagePassword(ws.dir()), out.path());
  // Left by receives that died: one of an earlier version (no lock file), one whose lock
  // nobody holds any more.
  const QDir tmp(ws.path("tmp"));
  ASSERT_TRUE(tmp.mkpath("receive-old1") && tmp.mkpath("receive-old2"));
  WriteBytes(tmp.filePath("receive-old2/.lock"), {});
  WriteBytes(tmp.filePath("receive-old2/vd.xml"), "<data/>");

  auto first = std::make_unique<ReceivedPackage>(ws.dir(), package, PackagePassword(ws.dir()));
  EXPECT_FALSE(tmp.exists("receive-old1"));
  EXPECT_FALSE(tmp.exists("receive-old2"));
  const QString file = first->personFile();
  ASSERT_TRUE(QFileInfo::exists(file));
  // Another process receives, then another package in this one: the first is still there.
  QProcess p;
  p.start(QStringLiteral(VDCLI_BIN), {"--workdir", ws.dir(), "receive", package});
  ASSERT_TRUE(p.waitForFinished(120000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  {
    ReceivedPackage second(ws.dir(), package, PackagePassword(ws.dir()));
    EXPECT_NE(second.folder(), first->folder());
    EXPECT_TRUE(QFileInfo::exists(file));
  }
  RecordingProgress progress;
  const ReceiveResult r = WebXmlToDataSet(ws.db(), file, Received(ws), progress);
  EXPECT_EQ(r.updated, 1);
  const QString folder = first->folder();
  first.reset();
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_EQ(tmp.entryList({"receive-*", ".making-*"}, QDir::Dirs | QDir::Hidden), QStringList());
}

// Nothing of a hostile file is echoed raw on the terminal: the reason is one sentence.
TEST(Receive, AHostileFileIsToldInASentenceNeverEchoedRaw) {
  TestWorkspace ws;
  QTemporaryDir out;
  const QList<QByteArray> files = {
      "\xEF\xBB\xBF" + kGbkHeader + Person("\xFF\xFE\xFD", "1", "1") + "</data>",
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<data>" + Person("\xFF\xFE\xFD", "1", "1") + "</data>",
      "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>\n<data>" + Person("\x1B$B\xFF\xFF", "1", "1") + "</data>",
  };
  for (const QByteArray& bytes : files) {
    const QString xml = out.filePath("vd.xml"), package = out.filePath("answer.zip");
    WriteBytes(xml, bytes);
    QFile::remove(package);
    CreateZip(package, {xml}, PackagePassword(ws.dir()), out.path());
    QProcess p;
    p.start(QStringLiteral(VDCLI_BIN), {"--workdir", ws.dir(), "receive", package});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 2) << err.toStdString();
    EXPECT_FALSE(err.contains("\xFF\xFE")) << err.toStdString();
    for (const char* raw : {"encoding error", "Bytes:", "parser error", "^"})
      EXPECT_FALSE(err.contains(raw)) << err.toStdString();
  }
  EXPECT_EQ(ws.db().scalar("SELECT count(*) FROM bm").toInt(), 0);
}

TEST(Receive, TheReceiveWindow) {
  TestWorkspace here, there;
  here.addApplicants(6, 0, 13);
  here.db().exec("UPDATE bm SET flag = '3'");
  here.db().exec(CopyToQueryTemp("SELECT * FROM bm"));
  QTemporaryDir out;
  RecordingProgress progress;
  const QString package =
      ExportUploadPackages(here.dm(), here.dir(), out.filePath("p.zip"), PackagePassword(here.dir()), progress)
          .archives[0];
  Globals().AppDir = there.dir();
  ScriptedPrompter& p = there.prompter();
  int reloaded = 0;
  ReceiveWindow w;
  w.reloadEntry = [&] { ++reloaded; };
  EXPECT_EQ(w.windowTitle(), QStringLiteral("导入WEB系统导出的人员数据用于打印证书"));
  EXPECT_FALSE(w.Button2->isEnabled());
  p.chooseFile(QString());
  w.Button1->click();
  EXPECT_EQ(p.captioned().last(), QStringLiteral("注意|用户中途放弃选择zip文件！"));
  QFile bad(out.filePath("bad.zip"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not an archive");
  bad.close();
  p.chooseFile(bad.fileName());
  w.Button1->click();
  EXPECT_EQ(p.captioned().last(), QStringLiteral("注意|解压失败！请重试！"));
  p.chooseFile(package);
  w.Button1->click();
  EXPECT_EQ(w.edtWebData->text(), package);
  ASSERT_TRUE(w.Button2->isEnabled());
  w.Button2->click();
  EXPECT_EQ(p.captioned().last(), QStringLiteral("提示|数据导入成功，共增加 6 条记录，更新 0 条记录！"));
  EXPECT_EQ(w.Label4->text(), QStringLiteral("共增加 6 条记录，更新 0 条记录！"));
  EXPECT_EQ(w.Label2->text(), QStringLiteral("总人数：6"));
  EXPECT_EQ(w.Label3->text(), QStringLiteral("当前: 6"));
  EXPECT_FALSE(w.Button2->isEnabled());
  EXPECT_EQ(reloaded, 1);
  EXPECT_TRUE(QDir(there.path("tmp")).entryList({"receive-*"}, QDir::Dirs).isEmpty());
  EXPECT_EQ(there.db().scalar("SELECT count(*) FROM bm WHERE flag = '4'").toInt(), 6);

  // A package whose file cannot be decoded: the receive fails with the reason, nothing stored.
  WriteBytes(out.filePath("vd.xml"), kGbkHeader + Person("\xD5\xC5", "710101199001011111", "1") +
                                         Person("\xFF\xFE", "720101199001011111", "1") + "</data>");
  CreateZip(out.filePath("bad-names.zip"), {out.filePath("vd.xml")}, PackagePassword(there.dir()));
  const QByteArray before = TableDigest(there.db(), "bm");
  p.chooseFile(out.filePath("bad-names.zip"));
  w.Button1->click();
  ASSERT_TRUE(w.Button2->isEnabled());
  p.clear();
  w.Button2->click();
  ASSERT_EQ(p.captioned().size(), 2);
  EXPECT_TRUE(p.captioned()[0].contains(QStringLiteral("vd.xml：第4行有不能按GBK解码的字节：FF FE")))
      << p.captioned()[0].toStdString();
  EXPECT_EQ(p.captioned()[1], QStringLiteral("提示|数据导入失败！"));
  EXPECT_EQ(TableDigest(there.db(), "bm"), before);
  EXPECT_TRUE(QDir(there.path("tmp")).entryList({"receive-*"}, QDir::Dirs).isEmpty());
}

TEST(Receive, AReceiveKilledHalfWayLeavesTheDatabaseAsItWas) {
  TestWorkspace here, there;
  here.addApplicants(2000, 0, 14);
  // Photographs of some size, so that the receipt takes a while.
  QImage detailed(114, 156, QImage::Format_RGB32);
  for (int y = 0; y < detailed.height(); ++y)
    for (int x = 0; x < detailed.width(); ++x) detailed.setPixel(x, y, qRgb((x * 97 + y * 31) % 256, (x * y) % 256, y));
  QByteArray photo;
  QBuffer buffer(&photo);
  buffer.open(QIODevice::WriteOnly);
  detailed.save(&buffer, "JPG", 98);
  here.db().exec("UPDATE bm SET flag = '3', zp = ?", {photo});
  here.db().exec(CopyToQueryTemp("SELECT * FROM bm"));
  QTemporaryDir out;
  RecordingProgress progress;
  const QString package =
      ExportUploadPackages(here.dm(), here.dir(), out.filePath("p.zip"), PackagePassword(here.dir()), progress)
          .archives[0];
  there.addApplicants(30, 0, 15);
  const QString key = DatabaseKey(there.dir());
  const QString file = DatabasePath(there.dir());
  // The workspace's database as another program sees it (its file, or the server).
  auto open = [&](Database& db) {
    if (there.onServer())
      db.openServer(there.serverUrl());
    else
      db.open(file, key);
  };
  for (int after : {100, 200, 300, 450, 600}) {
    SCOPED_TRACE(after);
    QProcess p;
    p.start(QStringLiteral(VDCLI_BIN), {"--workdir", there.dir(), "receive", package});
    ASSERT_TRUE(p.waitForStarted(10000));
    QThread::msleep(after);
    p.kill();
    p.waitForFinished(10000);
    Database db;
    open(db);
    if (!db.isServer()) EXPECT_EQ(db.scalar("PRAGMA integrity_check").toString(), "ok");
    const int count = db.scalar("SELECT count(*) FROM bm").toInt();
    // Everything from before, or the complete receipt.
    EXPECT_TRUE(count == 30 || count == 2030) << count;
    if (count == 2030) {
      EXPECT_EQ(db.scalar("SELECT count(*) FROM bm WHERE flag = '4'").toInt(), 2000);
    }
    db.close();
  }
  // The package received next is the one chosen, whatever the killed receives left behind.
  TestWorkspace other;
  other.addApplicants(3, 0, 17);
  other.db().exec("UPDATE bm SET flag = '3'");
  other.db().exec(CopyToQueryTemp("SELECT * FROM bm"));
  const QString next =
      ExportUploadPackages(other.dm(), other.dir(), out.filePath("next.zip"), PackagePassword(other.dir()), progress)
          .archives[0];
  Database db;
  open(db);
  const int before = db.scalar("SELECT count(*) FROM bm").toInt();
  db.close();
  QString output;
  EXPECT_EQ(RunProgram(QStringLiteral(VDCLI_BIN), {"--workdir", there.dir(), "receive", next}, &output), 0);
  EXPECT_EQ(output, QStringLiteral("数据导入成功，共增加 3 条记录，更新 0 条记录！"));
  open(db);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM bm").toInt(), before + 3);
  EXPECT_TRUE(QDir(there.path("tmp")).entryList({"receive-*"}, QDir::Dirs).isEmpty());
}

// Files as the service writes them in code page 936, and files that go wrong the way real
// ones do: each refused file leaves the applicants exactly as they were.
TEST(Receive, CodePageFilesAndFilesRefusedWhole) {
  TestWorkspace ws;
  ws.addApplicants(5, 0, 16);
  const QString xml = ws.path("in.xml");
  RecordingProgress progress;

  // 张 (D5 C5), then FE 50, a user-defined code of code page 936 that a strict GBK table lacks.
  WriteBytes(xml, kGbkHeader + Person("\xD5\xC5\xFE\x50", "510101199001011111", "2") + "</data>\n");
  ReceiveResult r = WebXmlToDataSet(ws.db(), xml, Received(ws), progress);
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(ws.db().scalar("SELECT xm FROM bm WHERE sfzh = '510101199001011111'").toString(),
            QStringLiteral("张") + QChar(0x2E81));

  // GBK whose every pair also reads as two-byte UTF-8 (谢伟, 石平) is GBK all the same.
  WriteBytes(xml, kGbkHeader + Person("\xD0\xBB\xCE\xB0", "520101199001011111", "2") +
                      Person("\xCA\xAF\xC6\xBD", "530101199001011111", "2") + "</data>\n");
  r = WebXmlToDataSet(ws.db(), xml, Received(ws), progress);
  EXPECT_EQ(r.added, 2);
  EXPECT_EQ(ws.db()
                .scalar("SELECT group_concat(xm, ',') FROM (SELECT xm FROM bm WHERE sfzh IN "
                        "('520101199001011111', '530101199001011111') ORDER BY sfzh) AS t")
                .toString(),
            QStringLiteral("谢伟,石平"));

  // A byte-order mark says the encoding: UTF-8, or UTF-16 (whose declaration is not read).
  const QByteArray utf8Header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data>\n";
  WriteBytes(xml, "\xEF\xBB\xBF" + utf8Header + Person("周一", "540101199001011111", "2") + "</data>\n");
  r = WebXmlToDataSet(ws.db(), xml, Received(ws), progress);
  EXPECT_EQ(r.added, 1);
  const QString utf16 = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<data>\n") +
                        QString::fromUtf8(Person("周二", "550101199001011111", "2")) + QStringLiteral("</data>\n");
  WriteBytes(xml, QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2));
  r = WebXmlToDataSet(ws.db(), xml, Received(ws), progress);
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(ws.db().scalar("SELECT count(*) FROM bm WHERE xm IN ('周一', '周二')").toInt(), 2);

  const QByteArray before = TableDigest(ws.db(), "bm");
  QByteArray deep = "<data><p>";
  for (int i = 0; i < 300000; ++i) deep += "<a>";
  const QByteArray good = Person("\xC0\xEE\xCB\xC4", "620101199202022222", "1");  // 李四
  const struct {
    const char* what;
    QByteArray file;
    QString reason;
  } refused[] = {
      {"undecodable bytes after a good person", kGbkHeader + good + "\n" + Person("\xFF\xFF", "1", "1") + "</data>",
       QStringLiteral("第5行有不能按GBK解码的字节：FF FF")},
      {"a lead byte before markup", kGbkHeader + good + Person("\xD5", "1", "1") + "</data>",
       QStringLiteral("第4行有不能按GBK解码的字节：D5")},
      {"UTF-8 declared GBK", kGbkHeader + Person("张三", "630101199303033333", "1") + "</data>\n",
       QStringLiteral("文件声明为GBK编码，内容却是UTF-8编码")},
      {"a UTF-8 mark declared GBK", "\xEF\xBB\xBF" + kGbkHeader + Person("张三", "630101199303033333", "1") + "</data>",
       QStringLiteral("文件以UTF-8的字节顺序标记开头，却声明为GBK编码")},
      {"a UTF-8 mark before GBK bytes", "\xEF\xBB\xBF" + utf8Header + good + "</data>",
       QStringLiteral("第3行有不能按UTF-8解码的字节：C0 EE CB C4")},
      {"nesting no person file has", deep, QStringLiteral("元素嵌套超过16层")},
      {"a file that ends half-way", kGbkHeader + good + "<p><NAME>", QString()},
      {"a CDATA end in text, after a good person", kGbkHeader + good + Person("a]]>b", "1", "1") + "</data>",
       QStringLiteral("第4行：Sequence ']]>' not allowed in content")},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    WriteBytes(xml, c.file);
    const QString failure = FailureText([&] { WebXmlToDataSet(ws.db(), xml, Received(ws), progress); });
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_TRUE(failure.contains(c.reason)) << failure.toStdString();
    EXPECT_EQ(TableDigest(ws.db(), "bm"), before);
  }
}

// A person without one of the three keys never matches (an empty prefix would take the first
// applicant); values no column can sensibly hold refuse their person; dates are stored
// padded whatever the file wrote.
TEST(Receive, KeylessOversizedAndDatedPersons) {
  TestWorkspace ws;
  ws.addApplicant({{"xm", "张三"}, {"sfzh", "110101199001011234"}, {"zgzl", "3"}, {"flag", "3"}});
  const QByteArray first = TableDigest(ws.db(), "bm");
  QByteArray photo = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(1100 * 1024, 'x');
  // Characters beyond the basic plane (CJK Extension B) count once each: 1,000 pass.
  const auto extB = [](int n) { return QString::fromUcs4(U"\U00020BB7").repeated(n).toUtf8(); };
  const QByteArray file =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<data>\n" + Person("", "110101199001011234", "3") +
      Person("张三", "", "3") + "<p><NAME>张三</NAME><IDNO>110101199001011234</IDNO></p>\n" +
      Person("王五", "330101199303033333", "2", "<ZSBH>" + extB(1001) + "</ZSBH>") +
      Person("孙八", "660101199606066666", "2", "<ZSBH>" + extB(1000) + "</ZSBH>") +
      Person("赵六", "440101199404044444", "2", "<PHOTO>" + photo.toBase64() + "</PHOTO>") +
      Person("钱七", "550101199505055555", "2", "<ISSUEDATE>2026-1-5</ISSUEDATE><CSRQ>1995/5/5</CSRQ>") + "</data>\n";
  WriteBytes(ws.path("in.xml"), file);
  RecordingProgress progress;
  const ReceiveResult r = WebXmlToDataSet(ws.db(), ws.path("in.xml"), Received(ws), progress);
  EXPECT_EQ(r.persons, 7);
  EXPECT_EQ(r.skipped, 3);
  EXPECT_EQ(r.added, 2);
  EXPECT_EQ(r.updated, 0);
  EXPECT_EQ(r.log, (QStringList{QStringLiteral("第1个人员没有姓名、证件号码或资格种类，已跳过"),
                                QStringLiteral("第2个人员没有姓名、证件号码或资格种类，已跳过"),
                                QStringLiteral("第3个人员没有姓名、证件号码或资格种类，已跳过"),
                                QStringLiteral("王五330101199303033333"), QStringLiteral("赵六440101199404044444")}));
  // The two refused persons were shown to the operator, with why.
  const QStringList shown = ws.prompter().texts();
  ASSERT_EQ(shown.size(), 2);
  EXPECT_TRUE(shown[0].contains(QStringLiteral("ZSBH内容过长（1001个字符，最多1000个）"))) << shown[0].toStdString();
  EXPECT_TRUE(shown[1].contains(QStringLiteral("PHOTO的照片超过1MB"))) << shown[1].toStdString();
  EXPECT_EQ(ReceiveSuccessText(r), QStringLiteral("数据导入成功，共增加 2 条记录，更新 0 条记录，跳过 3 条记录！"));
  // 张三 untouched, 孙八 whole, 钱七 stored with padded dates.
  EXPECT_EQ(ws.db().scalar("SELECT count(*) FROM bm").toInt(), 3);
  EXPECT_EQ(ws.db().scalar("SELECT zsbh FROM bm WHERE xm = '孙八'").toString(), QString::fromUtf8(extB(1000)));
  ws.db().exec("DELETE FROM bm WHERE xm = '孙八'");
  EXPECT_EQ(ws.db().scalar("SELECT issuedate || ' ' || csrq FROM bm WHERE xm = '钱七'").toString(),
            "2026-01-05 1995-05-05");
  ws.db().exec("DELETE FROM bm WHERE xm = '钱七'");
  EXPECT_EQ(TableDigest(ws.db(), "bm"), first);
}

// A person the database itself refuses (here a trigger, as a constraint would) is left out
// whole, its row and index entries undone with it; a fault that ends the whole transaction
// ends the import with nothing stored, and the persons after it are not stored one by one.
TEST(Receive, APersonTheDatabaseRefusesIsLeftOutWholeAndAnEndedTransactionEndsTheImport) {
  TestWorkspace ws;
  ws.addApplicant({{"xm", "张三"}, {"sfzh", "110101199001011234"}, {"zgzl", "3"}, {"flag", "3"}});
  if (ws.onServer()) {
    // The server refuses the same rows; for "毁" it goes away in the middle of the import.
    ws.db().execScript(
        "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $f$BEGIN "
        "IF NEW.xm = '毁' THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; "
        "IF NEW.zsbh = 'bad' OR NEW.xm = '坏人' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END$f$; "
        "CREATE TRIGGER refuse AFTER INSERT OR UPDATE ON bm FOR EACH ROW EXECUTE FUNCTION refuse()");
  } else {
    ws.db().exec(
        "CREATE TRIGGER refuse_update AFTER UPDATE ON bm WHEN NEW.zsbh = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    ws.db().exec(
        "CREATE TRIGGER refuse_insert AFTER INSERT ON bm WHEN NEW.xm = '坏人' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    ws.db().exec(
        "CREATE TRIGGER end_all AFTER INSERT ON bm WHEN NEW.xm = '毁' "
        "BEGIN SELECT RAISE(ROLLBACK, 'ended'); END");
  }
  const QByteArray before = TableDigest(ws.db(), "bm");
  const QByteArray utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<data>\n";
  WriteBytes(ws.path("in.xml"), utf8 + Person("张三", "110101199001011234", "3", "<ZSBH>bad</ZSBH>") +
                                    Person("坏人", "220101199202022222", "2") +
                                    Person("王五", "330101199303033333", "2") + "</data>\n");
  RecordingProgress progress;
  const ReceiveResult r = WebXmlToDataSet(ws.db(), ws.path("in.xml"), Received(ws), progress);
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(r.updated, 0);
  EXPECT_EQ(r.log, (QStringList{QStringLiteral("张三110101199001011234"), QStringLiteral("坏人220101199202022222")}));
  EXPECT_EQ(ws.prompter().texts().size(), 2);
  EXPECT_EQ(ws.db().scalar("SELECT coalesce(zsbh, '') || '/' || flag FROM bm WHERE xm = '张三'").toString(), "/3");
  EXPECT_EQ(ws.db().scalar("SELECT count(*) FROM bm WHERE xm = '坏人' OR sfzh = '220101199202022222'").toInt(), 0);
  if (!ws.onServer()) {
    EXPECT_EQ(ws.db().scalar("SELECT count(*) FROM bm INDEXED BY bm_person WHERE sfzh >= ''").toInt(), 2);
    EXPECT_EQ(ws.db().scalar("PRAGMA integrity_check").toString(), "ok");
  }
  ws.db().exec("DELETE FROM bm WHERE xm = '王五'");
  EXPECT_EQ(TableDigest(ws.db(), "bm"), before);

  WriteBytes(ws.path("in.xml"), utf8 + Person("王五", "330101199303033333", "2") + Person("毁", "9", "1") +
                                    Person("赵六", "440101199404044444", "2") + "</data>\n");
  const QString ended = FailureText([&] { WebXmlToDataSet(ws.db(), ws.path("in.xml"), Received(ws), progress); });
  EXPECT_FALSE(ended.isEmpty());
  if (ws.onServer())
    EXPECT_TRUE(ended.contains(QStringLiteral("的连接已断开，本次操作没有保存"))) << ended.toStdString();
  EXPECT_FALSE(ws.db().inTransaction());
  EXPECT_EQ(TableDigest(ws.db(), "bm"), before);  // on a server: the next command connects again
}
