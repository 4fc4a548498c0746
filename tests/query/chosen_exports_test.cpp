/*
 * Tests the exports of applicants chosen into querytemp (CopyToQueryTemp fills it): upload
 * packages, a merge database copy and the roster. Upload packages split the agreed applicants into
 * encrypted ZIP archives of at most 2000 persons; each archive holds vd.xml with the persons, and
 * lmt.xml and cjdw.xml complete in each. A bad photograph aborts the whole set and leaves neither
 * archives nor temporary files. The merge copy holds only the chosen rows and their history,
 * opened with the workspace's key.
 */
#include "Base64.h"
#include "ChosenExports.h"
#include "DataModule.h"
#include "Files.h"
#include "Schema.h"
#include "TestHelpers.h"
#include "TestJpeg.h"
#include "TestWorkspace.h"
#include "Workspace.h"
#include "Xml.h"
#include "Zip.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

// The same password seals the archives and opens them with the library and with external tools.
const QString kPassword = QStringLiteral("Qm1WijTzqAi3eGsGy5Rj");

// Counts the root element's child elements, one per person.
int Persons(const QByteArray& xml) {
  XmlDocument doc = ParseXml(xml);
  return int(ChildElements(xmlDocGetRootElement(doc.get())).size());
}

// Returns −1 if the program does not start within 5 s, otherwise its exit code after waiting up to
// 120 s.
int RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(5000)) return -1;
  p.waitForFinished(120000);
  return p.exitCode();
}

}  // namespace

TEST(ChosenExports, ArchiveNames) {
  // The suffix [n] goes before the extension, which is written lower case; a name without .zip
  // gets it appended.
  EXPECT_EQ(UploadArchiveName("/d/2008-1-5.zip", 1), "/d/2008-1-5[1].zip");
  EXPECT_EQ(UploadArchiveName("/d/2008-1-5.ZIP", 3), "/d/2008-1-5[3].zip");
  EXPECT_EQ(UploadArchiveName("/d/upload", 2), "/d/upload[2].zip");  // nothing cut from a name without it
}

TEST(ChosenExports, UploadPackagesOfTwoThousandEach) {
  TestWorkspace ws;
  ws.addApplicants(4600, 0, 5);
  const QByteArray jpeg = Jpeg(114, 156);
  ws.db().exec("UPDATE bm SET flag = '3', zp = ?", {jpeg});
  // The last 100 of the 4600 rows are not agreed, so 4500 are uploadable although querytemp holds
  // all 4600.
  ws.db().exec("UPDATE bm SET flag = '1' WHERE rowid > 4500");  // not agreed: not exported
  const QString first = ws.db().scalar("SELECT id FROM bm ORDER BY rowid LIMIT 1").toString();
  ws.db().exec(
      "INSERT INTO grjl (bmid, qsj, zsj, dw, zw, zmr) VALUES (?, '2001-09', '2005-07', '示范中学', '教师', '李')",
      {first});
  ws.db().exec("INSERT INTO xzk (xm, sfzh, kssj) VALUES ('张三', '110101199001011234', '2020-01-01')");
  ws.db().exec(CopyToQueryTemp("SELECT * FROM bm"));
  EXPECT_EQ(UploadableCount(ws.db()), 4500);
  QTemporaryDir out;
  RecordingProgress progress;
  const UploadExportResult r =
      ExportUploadPackages(ws.dm(), ws.dir(), out.filePath("2026-12-13.zip"), kPassword, progress);
  EXPECT_EQ(r.exported, 4500);
  // 4500 persons split as 2000 + 2000 + 500.
  ASSERT_EQ(r.archives, (QStringList{out.filePath("2026-12-13[1].zip"), out.filePath("2026-12-13[2].zip"),
                                     out.filePath("2026-12-13[3].zip")}));
  const int expected[] = {2000, 2000, 500};
  for (int i = 0; i < 3; ++i) {
    QTemporaryDir unpacked;
    UnzipPackage(unpacked.path(), r.archives[i], false, kPassword, true);
    QStringList names = QDir(unpacked.path()).entryList(QDir::Files);
    names.sort();
    EXPECT_EQ(names, (QStringList{"cjdw.xml", "lmt.xml", "vd.xml"}));
    const QByteArray vd = ReadWholeFile(unpacked.filePath("vd.xml"));
    EXPECT_EQ(Persons(vd), expected[i]);
    EXPECT_EQ(Persons(ReadWholeFile(unpacked.filePath("lmt.xml"))), 1);  // complete in every archive
    EXPECT_EQ(Persons(ReadWholeFile(unpacked.filePath("cjdw.xml"))),
              ws.db().scalar("SELECT count(*) FROM cjdw").toInt());
    if (i == 0) {
      XmlDocument doc = ParseXml(vd);
      xmlNode* person = ChildElements(xmlDocGetRootElement(doc.get())).first();
      // The first archive begins with the first applicant by rowid, who has a resume and a
      // photograph.
      EXPECT_EQ(NodeText(FirstChildElement(person, "id")), first);
      EXPECT_EQ(NodeText(FirstChildElement(person, "FLAG")), "3");
      xmlNode* resumes = FirstChildElement(person, "resumes");
      ASSERT_NE(resumes, nullptr);
      QStringList units;
      for (xmlNode* resume : ChildElements(resumes)) units << NodeText(FirstChildElement(resume, "unit"));
      EXPECT_EQ(units.size(), ws.db().scalar("SELECT count(*) FROM grjl WHERE bmid = ?", {first}).toInt());
      EXPECT_TRUE(units.contains(QStringLiteral("示范中学")));
      // The photograph round-trips through its Base64 text unchanged.
      EXPECT_EQ(Base64ToJpeg(NodeText(FirstChildElement(person, "PHOTO"))), jpeg);
    }
  }
  // Standard tools open them with the password.
  EXPECT_EQ(RunTool("unzip", {"-P", kPassword, "-t", r.archives[2]}), 0);
  EXPECT_EQ(RunTool("7z", {"t", "-p" + kPassword, r.archives[2]}), 0);
  // tmp is there and empty.
  EXPECT_TRUE(QDir(ws.path("tmp")).exists());
  EXPECT_TRUE(QDir(ws.path("tmp")).isEmpty());

  // A photograph that is not a JPEG, in the second archive: the export stops with the
  // applicant's name and number, and no archive of the unfinished set stays.
  const RowSet bad = ws.db().query("SELECT rowid, xm, sfzh FROM bm WHERE rowid = 2100");
  // Row 2100 lies among persons 2001 to 4000, the second archive, so the first is already complete
  // when the export fails.
  ws.db().exec("UPDATE bm SET zp = ? WHERE rowid = 2100", {QByteArray("BM\x36\x00 not a jpeg", 16)});
  const QString failure =
      FailureText([&] { ExportUploadPackages(ws.dm(), ws.dir(), out.filePath("again.zip"), kPassword, progress); });
  EXPECT_EQ(failure, QStringLiteral("%1（证件号码%2）的照片不是JPEG图片，不能导出，请重新采集或导入该考生的照片。")
                         .arg(bad.text(0, "xm"), bad.text(0, "sfzh")));
  // Even the finished first archive of this set is removed.
  EXPECT_TRUE(QDir(out.path()).entryList({"again*"}).isEmpty());
  EXPECT_TRUE(QDir(ws.path("tmp")).isEmpty());
}

TEST(ChosenExports, MergeCopyHoldsOnlyTheChosen) {
  TestWorkspace ws;
  ws.addApplicants(50, 0, 6);
  const QByteArray jpeg = Jpeg(114, 156);
  ws.db().exec("UPDATE bm SET zp = ?", {jpeg});
  const QStringList ids = [&] {
    QStringList l;
    const RowSet rows = ws.db().query("SELECT id FROM bm ORDER BY rowid");
    for (int i = 0; i < rows.rowCount(); ++i) l << rows.text(i, "id");
    return l;
  }();
  for (const QString& id : {ids[0], ids[1], ids[40]}) ws.db().exec("INSERT INTO grjl (bmid, dw) VALUES (?, 'x')", {id});
  // Applicants without an id, one chosen and one not: neither keeps the whole database.
  ws.db().exec("UPDATE bm SET id = NULL WHERE rowid IN (5, 30)");
  ws.db().exec(CopyToQueryTemp("SELECT * FROM bm WHERE rowid <= 10"));
  // Counts resume rows of chosen applicants (ids[0] and ids[1]); the next line makes sure some
  // belong to others (ids[40]), so copying all of grjl would show.
  const int history = ws.db().scalar("SELECT count(*) FROM grjl WHERE bmid IN (SELECT id FROM querytemp)").toInt();
  ASSERT_GT(history, 0);
  ASSERT_GT(ws.db().scalar("SELECT count(*) FROM grjl").toInt(), history);
  QTemporaryDir out;
  const QString copy = out.filePath("merge.db");
  const QString key = DatabaseKey(ws.dir());
  EXPECT_EQ(ExportMergeCopy(ws.db(), copy, key), 10);
  Database other;
  other.open(copy, key);
  EXPECT_EQ(other.scalar("SELECT count(*) FROM bm").toInt(), 10);
  EXPECT_EQ(other.scalar("SELECT count(*) FROM grjl").toInt(), history);
  EXPECT_EQ(other.scalar("SELECT zp FROM bm WHERE id = ?", {ids[3]}).toByteArray(), jpeg);
  // The chosen applicant without an id is copied as well.
  EXPECT_EQ(other.scalar("SELECT sfzh FROM bm WHERE id IS NULL").toString(),
            ws.db().scalar("SELECT sfzh FROM bm WHERE rowid = 5").toString());
  // The mz table is copied whole, not filtered by the choice.
  EXPECT_EQ(other.scalar("SELECT count(*) FROM mz").toInt(), ws.db().scalar("SELECT count(*) FROM mz").toInt());
  EXPECT_EQ(other.scalar("PRAGMA integrity_check").toString(), "ok");
  other.close();
  EXPECT_EQ(ws.db().scalar("SELECT count(*) FROM bm").toInt(), 50);  // the source as it was
  Database wrong;
  // The copy opens only with the workspace's key.
  EXPECT_FALSE(FailureText([&] { wrong.open(copy, "not the key"); }).isEmpty());
}

TEST(ChosenExports, RosterColumns) {
  ASSERT_EQ(RosterLabels().size(), 47);
  EXPECT_EQ(RosterLabels().first(), QStringLiteral("姓名"));
  EXPECT_EQ(RosterLabels().last(), QStringLiteral("备注"));
  TestWorkspace ws;
  ws.addApplicants(3, 0, 7);
  ws.db().exec(CopyToQueryTemp("SELECT * FROM bm"));
  const RowSet roster =
      RosterRows(ws.db(), {QStringLiteral("证件号码"), QStringLiteral("姓名"), QStringLiteral("是否是师范类"),
                           QStringLiteral("教师资格专家审查委员会审查日期"), QStringLiteral("性别")});
  // Columns come back in the roster's own order and wording: 姓名 ahead of 证件号码, and two requested
  // labels under their roster names.
  EXPECT_EQ(roster.columns(),
            (QStringList{"姓名", "证件号码", "是否师范类", "教师资格专家审查委员会意见日期", "性别"}));
  EXPECT_EQ(roster.rowCount(), 3);
  EXPECT_FALSE(roster.text(0, "性别").isEmpty());
  const RowSet all = RosterRows(ws.db(), RosterLabels());
  EXPECT_EQ(all.columnCount(), 47);
}
