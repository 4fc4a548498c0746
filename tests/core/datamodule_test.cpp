#include "DemoData.h"
#include "Globals.h"
#include "Helpers.h"
#include "Ini.h"
#include "Passwords.h"
#include "Schema.h"
#include "Startup.h"
#include "TestHelpers.h"
#include "TestWorkspace.h"
#include "Users.h"
#include "Workspace.h"
#include "Xml.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

void InsertApplicant(Database& db, const QString& id, const QString& xm, const QString& sfzh, const QString& zgzl) {
  db.exec(QStringLiteral("INSERT INTO bm (id, xm, sfzh, zgzl, lrsj) VALUES (?, ?, ?, ?, ?)"),
          {id, xm, sfzh, zgzl, QStringLiteral("2026-03-01 08:00:00")});
}

}  // namespace

TEST(DataModule, CheckLoginVerifiesHashesAndUpgradesPlainText) {
  TestWorkspace ws;
  Database& db = ws.db();
  EXPECT_TRUE(ws.dm().HasNoUsers());
  AddUser(db, QStringLiteral("admin"), QStringLiteral("管理员"), QStringLiteral("s3cret"));
  EXPECT_FALSE(ws.dm().HasNoUsers());
  EXPECT_TRUE(IsPasswordHash(db.scalar(QStringLiteral("SELECT pwd FROM vdusers")).toString()));
  EXPECT_EQ(ws.dm().CheckLogin(QStringLiteral("admin"), QStringLiteral("s3cret")), QStringLiteral("管理员"));
  EXPECT_EQ(ws.dm().CheckLogin(QStringLiteral("admin"), QStringLiteral("S3cret")), QString());
  EXPECT_EQ(ws.dm().CheckLogin(QStringLiteral("admin' OR '1'='1"), QStringLiteral("x' OR '1'='1")), QString());
  EXPECT_EQ(ws.dm().CheckLogin(QStringLiteral("nobody"), QString()), QString());

  // A file of an older version keeps passwords in the clear: accepted once, then hashed.
  db.exec(QStringLiteral("INSERT INTO vdusers (id, pwd, name) VALUES ('old', 'plain', ' 老用户 ')"));
  EXPECT_EQ(ws.dm().CheckLogin(QStringLiteral("old"), QStringLiteral("wrong")), QString());
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT pwd FROM vdusers WHERE id='old'")).toString(), QStringLiteral("plain"));
  EXPECT_EQ(ws.dm().CheckLogin(QStringLiteral("old"), QStringLiteral("plain")), QStringLiteral("老用户"));
  const QString upgraded = db.scalar(QStringLiteral("SELECT pwd FROM vdusers WHERE id='old'")).toString();
  EXPECT_TRUE(IsPasswordHash(upgraded));
  EXPECT_EQ(ws.dm().CheckLogin(QStringLiteral("old"), QStringLiteral("plain")), QStringLiteral("老用户"));

  // An operator without a name cannot log in, even with the right password.
  db.exec(QStringLiteral("INSERT INTO vdusers (id, pwd, name) VALUES ('anon', ?, '  ')"), {HashPassword("pw")});
  EXPECT_EQ(ws.dm().CheckLogin(QStringLiteral("anon"), QStringLiteral("pw")), QString());
}

TEST(DataModule, RestrictedAndApplicationLimit) {
  TestWorkspace ws;
  Database& db = ws.db();
  db.exec(QStringLiteral("INSERT INTO xzk (xm, sfzh, kssj) VALUES ('张三', '110101199001011234', '2020-01-01')"));
  EXPECT_TRUE(ws.dm().IsRestricted(QStringLiteral("张三"), QStringLiteral("110101199001011234")));
  EXPECT_FALSE(ws.dm().IsRestricted(QStringLiteral("张三"), QStringLiteral("110101199001011235")));
  EXPECT_FALSE(ws.dm().IsRestricted(QStringLiteral("李四"), QStringLiteral("110101199001011234")));

  InsertApplicant(db, QStringLiteral("R1"), QStringLiteral("王五"), QStringLiteral("320102199001011234"),
                  QStringLiteral("2"));
  const struct {
    const char* limit;
    const char* type;
    bool reached;
  } cases[] = {
      {"1", "3", true},   // one row held, another type
      {"1", "2", false},  // same type: refused later as a duplicate
      {"2", "3", false}, {" 1 ", "4", true}, {"0", "3", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ws.dm().ApplicationLimitReached(QStringLiteral("320102199001011234"), QStringLiteral("王五"),
                                              QString::fromLatin1(c.limit), QString::fromLatin1(c.type)),
              c.reached)
        << c.limit << "/" << c.type;
  EXPECT_FALSE(ws.dm().ApplicationLimitReached(QStringLiteral("320102199001011234"), QStringLiteral("王六"),
                                               QStringLiteral("1"), QStringLiteral("3")));
  for (const char* bad : {"", "x", "1.5"}) {
    try {
      ws.dm().ApplicationLimitReached(QStringLiteral("320102199001011234"), QStringLiteral("王五"),
                                      QString::fromLatin1(bad), QStringLiteral("3"));
      ADD_FAILURE() << "no refusal for limit '" << bad << "'";
    } catch (const VdError& e) {
      EXPECT_TRUE(e.message().contains(QStringLiteral("不能增加记录"))) << e.message().toStdString();
    }
  }
}

TEST(DataModule, FindDuplicatesAndMergeBetweenEncryptedFiles) {
  for (const QString& max : {QStringLiteral("2"), QStringLiteral("1")}) {
    TestWorkspace ws;
    Database& db = ws.db();
    ws.addApplicants(20, 0, 7);
    const QString other = ws.makeOtherDatabase(QStringLiteral("other.db"), 10, 99);
    // Two rows of the other file collide with local rows: one exactly, one only on
    // number and name (another qualification type).
    {
      Database o;
      o.open(other, ws.dm().databaseKey());
      const RowSet local = db.query(QStringLiteral("SELECT xm, sfzh, zgzl FROM bm ORDER BY rowid LIMIT 2"));
      const RowSet theirs = o.query(QStringLiteral("SELECT id FROM bm ORDER BY rowid LIMIT 2"));
      o.exec(QStringLiteral("UPDATE bm SET xm=?, sfzh=?, zgzl=? WHERE id=?"),
             {local.text(0, "xm"), local.text(0, "sfzh"), local.text(0, "zgzl"), theirs.text(0, "id")});
      o.exec(
          QStringLiteral("UPDATE bm SET xm=?, sfzh=?, zgzl=? WHERE id=?"),
          {local.text(1, "xm"), local.text(1, "sfzh"), local.text(1, "zgzl") == "1" ? "2" : "1", theirs.text(1, "id")});
    }
    int affected = ws.dm().FindDuplicates(other, max);
    const int expectedDuplicates = max == QLatin1String("1") ? 2 : 1;
    EXPECT_EQ(affected, expectedDuplicates) << max.toStdString();
    EXPECT_EQ(ws.dm().MergeApplicants(other), 10 - expectedDuplicates);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT count(*) FROM bm")), 30 - expectedDuplicates);
    // Work history travels with the inserted applicants only.
    EXPECT_EQ(Count(db, QStringLiteral("SELECT count(*) FROM grjl")), 3 * (30 - expectedDuplicates));
    EXPECT_EQ(Count(db, QStringLiteral("SELECT count(*) FROM grjl WHERE bmid IN (SELECT id FROM Errtemp)")), 0);
    EXPECT_TRUE(ws.prompter().shown.isEmpty());
    // Merging the same file again inserts nothing new.
    EXPECT_EQ(ws.dm().FindDuplicates(other, max), 10);
    EXPECT_EQ(ws.dm().MergeApplicants(other), 0);
  }
}

TEST(DataModule, MergeFailuresLeaveTheLocalFileUnchanged) {
  TestWorkspace ws;
  Database& db = ws.db();
  ws.addApplicants(5, 0, 3);
  auto failure = [](const std::function<void()>& run) {
    try {
      run();
    } catch (const DbError& e) {
      return e.message();
    }
    return QString();
  };

  // Another key: the file cannot be read; a clear message, nothing changed.
  const QString foreign = ws.makeOtherDatabase(QStringLiteral("foreign.db"), 4, 11, QStringLiteral("otherkey"));
  EXPECT_TRUE(failure([&] { ws.dm().FindDuplicates(foreign, "2"); }).contains(QStringLiteral("密码错误")));
  EXPECT_FALSE(failure([&] { ws.dm().FindDuplicates(ws.path(QStringLiteral("none.db")), "2"); }).isEmpty());
  EXPECT_FALSE(QFile::exists(ws.path(QStringLiteral("none.db"))));

  // A statement that fails half-way (an id already present locally) rolls everything back.
  const QString other = ws.makeOtherDatabase(QStringLiteral("other.db"), 6, 12);
  {
    Database o;
    o.open(other, ws.dm().databaseKey());
    const QString localId = db.scalar(QStringLiteral("SELECT id FROM bm ORDER BY rowid DESC LIMIT 1")).toString();
    o.exec(QStringLiteral("UPDATE bm SET id = ? WHERE rowid = (SELECT max(rowid) FROM bm)"), {localId});
  }
  EXPECT_EQ(ws.dm().FindDuplicates(other, "2"), 0);
  EXPECT_FALSE(failure([&] { ws.dm().MergeApplicants(other); }).isEmpty());
  EXPECT_EQ(Count(db, QStringLiteral("SELECT count(*) FROM bm")), 5);
  EXPECT_EQ(Count(db, QStringLiteral("SELECT count(*) FROM grjl")), 15);
  EXPECT_FALSE(db.inTransaction());
  // Nothing of the other file stays attached (on a server: no copy of its tables).
  if (ws.onServer())
    EXPECT_FALSE(db.tableExists(QStringLiteral("bm"), QStringLiteral("pg_temp")));
  else
    EXPECT_EQ(db.query(QStringLiteral("PRAGMA database_list")).rowCount(), 1);

  // Damaged where the search for duplicates does not read (a table of its own at the end of
  // the file): the whole check refuses it, and the list of duplicates found before stays.
  const QString damaged = ws.makeOtherDatabase(QStringLiteral("damaged.db"), 4, 13);
  {
    Database o;
    o.open(damaged, ws.dm().databaseKey());
    const RowSet local = db.query(QStringLiteral("SELECT xm, sfzh, zgzl FROM bm LIMIT 1"));
    o.exec(QStringLiteral("UPDATE bm SET xm=?, sfzh=?, zgzl=? WHERE rowid = 1"),
           {local.text(0, "xm"), local.text(0, "sfzh"), local.text(0, "zgzl")});
    o.execScript(QStringLiteral("CREATE TABLE pad (b); INSERT INTO pad VALUES (zeroblob(50000))"));
  }
  {
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(f.size() - 3000);
    f.write(QByteArray(2000, '\x5a'));
  }
  const QString refused = failure([&] { ws.dm().FindDuplicates(damaged, "2"); });
  EXPECT_TRUE(refused.contains(QStringLiteral("已损坏")) && refused.contains(QStringLiteral("damaged.db")))
      << refused.toStdString();
  EXPECT_EQ(Count(db, QStringLiteral("SELECT count(*) FROM Errtemp")), 0);
  EXPECT_FALSE(db.inTransaction());

  // A file that is not of this system is refused before anything is read.
  const QString alien = ws.path(QStringLiteral("alien.db"));
  {
    Database a;
    a.open(alien, ws.dm().databaseKey(), Database::OpenMode::Create);
    a.execScript(QStringLiteral("CREATE TABLE t (x)"));
  }
  EXPECT_TRUE(failure([&] { ws.dm().FindDuplicates(alien, "2"); }).contains(QStringLiteral("缺少表 bm")));
  EXPECT_TRUE(ws.prompter().shown.isEmpty());
}

TEST(DataModule, StorePhotoByFileNameUsesTheNameBeforeTheFirstDot) {
  TestWorkspace ws;
  Database& db = ws.db();
  InsertApplicant(db, QStringLiteral("P1"), QStringLiteral("甲"), QStringLiteral("110101199001011234"),
                  QStringLiteral("1"));
  InsertApplicant(db, QStringLiteral("P2"), QStringLiteral("甲"), QStringLiteral("110101199001011234"),
                  QStringLiteral("2"));
  InsertApplicant(db, QStringLiteral("P3"), QStringLiteral("乙"), QStringLiteral("abc"), QStringLiteral("1"));
  const QByteArray jpeg("\xFF\xD8\xFF\xE0 photo", 11);
  ws.writeFile(QStringLiteral("photos/sub/110101199001011234.jpg"), jpeg);
  ws.writeFile(QStringLiteral("photos/abc.x.jpg"), jpeg + "2");
  ws.writeFile(QStringLiteral("photos/999.jpg"), jpeg);
  EXPECT_TRUE(ws.dm().StorePhotoByFileName(ws.path(QStringLiteral("photos/sub/110101199001011234.jpg"))));
  EXPECT_TRUE(ws.dm().StorePhotoByFileName(ws.path(QStringLiteral("photos/abc.x.jpg"))));
  EXPECT_FALSE(ws.dm().StorePhotoByFileName(ws.path(QStringLiteral("photos/999.jpg"))));
  EXPECT_FALSE(ws.dm().StorePhotoByFileName(ws.path(QStringLiteral("photos/missing.jpg"))));
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT zp FROM bm WHERE id='P1'")).toByteArray(), jpeg);
  EXPECT_TRUE(db.scalar(QStringLiteral("SELECT zp FROM bm WHERE id='P2'")).isNull());  // only the first row
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT zp FROM bm WHERE id='P3'")).toByteArray(), jpeg + "2");
}

TEST(DataModule, ApplicantListHoldsNoPhotoAndReadsItById) {
  TestWorkspace ws;
  ws.addApplicants(30, 2048, 5);
  ApplicantModel& list = ws.dm().OpenApplicants(QStringLiteral("select * from bm order by lrsj desc"));
  EXPECT_EQ(list.rowCount(), 30);
  EXPECT_FALSE(list.columns().contains(QStringLiteral("zp")));
  EXPECT_EQ(list.currentRow(), 0);
  const RowSet newest = ws.db().query(QStringLiteral("SELECT id, xm FROM bm ORDER BY lrsj DESC LIMIT 1"));
  EXPECT_EQ(list.id(0), newest.text(0, QStringLiteral("id")));
  EXPECT_EQ(list.text(0, QStringLiteral("xm")), newest.text(0, QStringLiteral("xm")));
  EXPECT_EQ(list.photo(0).size(), 2048);
  const RowSet record = list.record(0);
  EXPECT_EQ(record.columnIndex(QStringLiteral("zp")), -1);
  EXPECT_EQ(record.text(0, QStringLiteral("gzdw")), list.text(0, QStringLiteral("gzdw")));
  EXPECT_THROW(list.setColumns({QStringLiteral("zp")}), DbError);
  EXPECT_THROW(list.setColumns({QStringLiteral("xm; DROP TABLE bm")}), DbError);
  int moved = -2;
  QObject::connect(&list, &ApplicantModel::currentRowChanged, [&](int row) { moved = row; });
  list.setCurrentRow(5);
  EXPECT_EQ(moved, 5);
  EXPECT_EQ(ws.dm().OpenApplicants().rowCount(), 30);  // empty select: every applicant
}

TEST(DataModule, WorkHistoryXmlIsGbkWithOneResumesPerApplicant) {
  TestWorkspace ws;
  Database& db = ws.db();
  for (const char* id : {"A", "B", "C"}) {
    InsertApplicant(db, QString::fromLatin1(id), QStringLiteral("人"), QString::fromLatin1(id), QStringLiteral("1"));
    db.exec(QStringLiteral("INSERT INTO querytemp (id, xm) VALUES (?, '人')"), {QString::fromLatin1(id)});
  }
  // Rows of A were entered apart; D is not in the chosen set; C has none.
  const QList<QStringList> rows = {{"A", "2001-09-01", "2005-07-01", "第一中学", "教师", "张主任"},
                                   {"B", "2002-09-01", "2006-07-01", "第二中学", "教师", "李主任"},
                                   {"A", "2005-09-01", "2010-07-01", "第三中学", "教研组长", "王主任"},
                                   {"D", "2005-09-01", "2010-07-01", "无关", "无关", "无关"}};
  for (const QStringList& r : rows)
    db.exec(QStringLiteral("INSERT INTO grjl (bmid, qsj, zsj, dw, zw, zmr) VALUES (?, ?, ?, ?, ?, ?)"),
            {r[0], r[1], r[2], r[3], r[4], r[5]});
  const QString xml = ws.path(QStringLiteral("tmp/persons.xml"));
  ws.writeFile(QStringLiteral("tmp/persons.xml"),
               ToGbk(QStringLiteral(
                   "<?xml version=\"1.0\" encoding=\"gbk\"?>\n<persons><person><id>A</id><name>甲</name></person>"
                   "<person><id>B</id></person><person><id>C</id></person></persons>")));
  RecordingProgress progress;
  ASSERT_TRUE(ws.dm().ExportWorkHistoryXml(xml, &progress));
  EXPECT_EQ(progress.max, 3);
  EXPECT_EQ(progress.position, 3);
  EXPECT_EQ(progress.yields, 3);

  QFile f(xml);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"gbk\"?>")) << bytes.left(60).toStdString();
  EXPECT_TRUE(bytes.contains(ToGbk(QStringLiteral("第三中学"))));
  EXPECT_TRUE(bytes.contains("\n  <person>")) << "not indented";
  const XmlDocument doc = ParseXml(bytes);
  QMap<QString, QList<int>> resumesPerPerson;  // id -> resume count of each resumes element
  for (xmlNodePtr p : ChildElements(xmlDocGetRootElement(doc.get()))) {
    QList<int> lists;
    for (xmlNodePtr c : ChildElements(p)) {
      if (xmlStrcmp(c->name, BAD_CAST "resumes") != 0) continue;
      const QVector<xmlNodePtr> resumes = ChildElements(c);
      for (xmlNodePtr r : resumes) EXPECT_EQ(xmlStrcmp(r->children->name, BAD_CAST "startdate"), 0);
      lists << resumes.size();
    }
    resumesPerPerson[NodeText(FirstChildElement(p, "id"))] = lists;
  }
  // A's rows come together, in the order they were entered.
  EXPECT_EQ(resumesPerPerson[QStringLiteral("A")], (QList<int>{2}));
  EXPECT_LT(bytes.indexOf(ToGbk(QStringLiteral("第一中学"))), bytes.indexOf(ToGbk(QStringLiteral("第三中学"))));
  EXPECT_EQ(resumesPerPerson[QStringLiteral("B")], (QList<int>{1}));
  EXPECT_EQ(resumesPerPerson[QStringLiteral("C")], (QList<int>{}));

  // A file that cannot be read: a notice, false, nothing written.
  EXPECT_FALSE(ws.dm().ExportWorkHistoryXml(ws.path(QStringLiteral("tmp/none.xml"))));
  EXPECT_FALSE(QFile::exists(ws.path(QStringLiteral("tmp/none.xml"))));
  EXPECT_EQ(ws.prompter().captioned().last(), QStringLiteral("注意|xml创建失败"));
}

// strftime reads a date as the embedded engine does, on either store: the certificate's year,
// month and day come from it, so a value it cannot read gives NULL (never an impossible date).
TEST(DataModule, DatesReadAsTheEmbeddedEngineReadsThem) {
  TestWorkspace ws;
  const struct {
    const char* value;
    const char* date;  // nullptr: NULL
  } cases[] = {
      {"2026-12-31", "2026-12-31"},
      {"2026-12-31 23:59", "2026-12-31"},
      {"2026-12-31T23:59:59.5", "2026-12-31"},
      {"2026-12-31 10:00:00.123456789", "2026-12-31"},
      {"2026-12-31  10:00", "2026-12-31"},
      {"2026-12-31\t10:00", "2026-12-31"},
      {"2026-12-31 T10:00", "2026-12-31"},
      {"2026-12-31T", "2026-12-31"},
      {"2026-12-31 ", "2026-12-31"},
      {"2026-12-31 24:00", "2026-12-31"},
      {"2026-02-31", "2026-02-31"},
      {"2026-12-31 10:00:00Z", "2026-12-31"},
      {"2026-12-31 10:00 +08:00", "2026-12-31"},
      {"2026-12-31 23:00-02:00", "2027-01-01"},
      {"2026-03-01 00:30+01:00", "2026-02-28"},
      {"2026-02-31 10:00+01:00", "2026-03-03"},
      {"2026-12-31 24:00-00:30", "2027-01-01"},
      {"1990-06-15 08:00:00+14:00", "1990-06-14"},
      {"0000-01-01", "0000-01-01"},
      {"9999-12-31 23:59:59+00:00", "9999-12-31"},
      {"10:00", "2000-01-01"},
      {"23:00-02:00", "2000-01-02"},
      {"2461000.5", "2025-11-21"},
      {" 2461000.5 ", "2025-11-21"},
      {"2461000", "2025-11-20"},
      {"2026-13-45", nullptr},
      {"2026-12-31junk", nullptr},
      {"2026-12-31 25:00", nullptr},
      {"2026-12-31 12:60", nullptr},
      {"2026-12-31 23:59:60", nullptr},
      {"2026-12-31 10", nullptr},
      {"2026-12-31 10:00:00.", nullptr},
      {"2026-12-31 10:00 x", nullptr},
      {"2026-12-31 10:00 +15:00", nullptr},
      {"2026-12-31Z", nullptr},
      {"2026-00-10", nullptr},
      {"2026-12-00", nullptr},
      {"2026-12-32", nullptr},
      {" 2026-12-31", nullptr},
      {"2026-1-5", nullptr},
      {"26-12-31", nullptr},
      {"2026/12/31", nullptr},
      {"１９９０-01-01", nullptr},
      {"2461000.5x", nullptr},
      {"", nullptr},
      {"abc", nullptr},
  };
  for (const auto& c : cases) {
    const QVariant date = ws.db().scalar("SELECT strftime('%Y-%m-%d', ?)", {QString::fromUtf8(c.value)});
    if (c.date)
      EXPECT_EQ(date.toString(), QString::fromUtf8(c.date)) << '"' << c.value << '"';
    else
      EXPECT_TRUE(date.isNull()) << '"' << c.value << "\" read as " << date.toString().toStdString();
  }
  // The parts the certificates print, as numbers.
  EXPECT_EQ(ws.db()
                .scalar("SELECT CAST(strftime('%Y', ?) AS INTEGER) * 10000 + CAST(strftime('%m', ?) AS INTEGER) * 100 "
                        "+ CAST(strftime('%d', ?) AS INTEGER)",
                        {QStringLiteral("2026-07-04 08:00"), QStringLiteral("2026-07-04 08:00"),
                         QStringLiteral("2026-07-04 08:00")})
                .toLongLong(),
            20260704);
}

// On a server, another station's lock is waited for as long as main.ini says (two minutes
// when it says nothing usable).
TEST(DataModule, AServerWaitsForOtherStationsAsLongAsMainIniSays) {
  TestWorkspace ws;
  if (!ws.db().isServer()) GTEST_SKIP() << "a setting of the server's store";
  const struct {
    const char* value;
    const char* timeout;
  } cases[] = {{"7", "7s"}, {"", "2min"}, {"-5", "2min"}, {"soon", "2min"}};
  for (const auto& c : cases) {
    WriteIni(MainIniPath(ws.dir()), "database", "locktimeout", QString::fromUtf8(c.value));
    TvdDataModule dm;
    dm.DataModuleCreate(ws.dir());
    EXPECT_EQ(dm.db().scalar("SELECT current_setting('lock_timeout')").toString(), QString::fromUtf8(c.timeout))
        << c.value;
  }
}

// On a server, the query pick belongs to the workspace's station id, made once and kept in
// main.ini: vd and vdcli on one workspace share it; a copy of the workspace on another computer
// that claims the same id while this one is live is told so and takes an id of its own.
TEST(DataModule, AStationIdPerWorkspaceAndACopyElsewhereGetsItsOwn) {
  TestWorkspace ws;
  if (!ws.db().isServer()) GTEST_SKIP() << "stations share a database server";
  const QString ini = MainIniPath(ws.dir());
  const QString station = ReadIni(ini, "database", "station");
  EXPECT_EQ(station.size(), 16);
  const auto stationOf = [](TvdDataModule& dm) {
    return dm.db().scalar("SELECT current_setting('vd.station')").toString();
  };
  EXPECT_EQ(stationOf(ws.dm()), station);
  {
    TvdDataModule same;  // the same computer: vdcli beside the window
    same.DataModuleCreate(ws.dir());
    EXPECT_EQ(stationOf(same), station);
    EXPECT_TRUE(ws.prompter().shown.isEmpty());
  }
  Database elsewhere;
  elsewhere.openServer(ws.serverUrl());
  elsewhere.exec("INSERT INTO vd_stations (station, pid, host, addr) VALUES (?, pg_backend_pid(), 'pc-07', '10.0.0.7')",
                 {station});
  TvdDataModule copy;
  copy.DataModuleCreate(ws.dir());
  const QString renamed = ReadIni(ini, "database", "station");
  EXPECT_NE(renamed, station);
  EXPECT_EQ(renamed.size(), 16);
  EXPECT_EQ(stationOf(copy), renamed);
  ASSERT_EQ(ws.prompter().shown.size(), 1);
  const QString told = ws.prompter().texts().value(0);
  EXPECT_TRUE(told.contains(QStringLiteral("另一台电脑（pc-07 10.0.0.7）"))) << told.toStdString();
  EXPECT_TRUE(told.contains(renamed)) << told.toStdString();
  // Once the other computer's session has ended, its claim is gone; so is the claim of a
  // session that ended without a word (a machine switched off).
  elsewhere.close();
  copy.db().exec("INSERT INTO vd_stations (station, pid, host, addr) VALUES (?, 2147483000, 'pc-09', '10.0.0.9')",
                 {renamed});
  TvdDataModule later;
  later.DataModuleCreate(ws.dir());
  EXPECT_EQ(stationOf(later), renamed);
  EXPECT_EQ(ws.prompter().shown.size(), 1);
}

TEST(Startup, BatchGlobalsComeFromTheLastBatchRow) {
  TestWorkspace ws(true, false);
  const QDateTime now(QDate(2026, 5, 1), QTime(9, 30));
  LoadBatchGlobals(ws.db(), Globals(), now);
  EXPECT_TRUE(Globals().CurrentBatchId.isEmpty());
  EXPECT_TRUE(Globals().MaxApplications.isEmpty());
  EXPECT_EQ(Globals().EditRangeStart, now.addDays(-100));
  EXPECT_EQ(Globals().EditRangeEnd, now.addDays(100));

  ws.db().exec(
      QStringLiteral("INSERT INTO bmd (id, name, pcid, VALIDBEGINDATE, VALIDENDDATE, ismultitc, issuedate) "
                     "VALUES ('0101', '老认定点', '2025001', '2025-01-01', '2025-12-31', '1', '2025-12-01'), "
                     "('0102', ' 新认定点 ', ' 2026001 ', '2026-01-01', '2026-12-31', ' 2 ', '2026-12-01')"));
  LoadBatchGlobals(ws.db(), Globals(), now);
  EXPECT_EQ(Globals().CurrentBatchId, QStringLiteral("2026001"));
  EXPECT_EQ(Globals().CurrentPointId, QStringLiteral("0102"));
  EXPECT_EQ(Globals().CurrentPointCaption, QStringLiteral("0102新认定点"));
  EXPECT_EQ(Globals().MaxApplications, QStringLiteral("2"));
  EXPECT_EQ(Globals().ValidEndDate, QStringLiteral("2026-12-31"));
  EXPECT_EQ(Globals().IssueDate, QStringLiteral("2026-12-01"));
}

TEST(Startup, ParameterFileExpiry) {
  const QDateTime now(QDate(2026, 12, 12), QTime(10, 0));
  const struct {
    const char *begin, *end;
    QDateTime at;
    bool expired;
  } cases[] = {
      {"2026-01-01", "2026-12-12", now, false},                                          // ends today
      {"2026-01-01", "2026-12-11", now, true},                                           // ended yesterday
      {"2026-01-01", "2026-12-11", QDateTime(QDate(2026, 12, 12), QTime(0, 0)), false},  // exactly at midnight
      {"2026-01-01", "2026-12-11", QDateTime(QDate(2026, 12, 12), QTime(0, 0, 1)), true},
      {"", "2020-01-01", now, false},  // no begin: no check
      {"2026-01-01", "", now, false},
      {"2026/1/1", "2026/12/11", now, true},  // the locale's short form
      {"2026-01-01", "2027/1/1", now, false},
      {"2026-01-01", "不是日期", now, true},  // unreadable end date
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParameterFileExpired(c.at, QString::fromUtf8(c.begin), QString::fromUtf8(c.end)), c.expired)
        << c.begin << " " << c.end << " " << c.at.toString().toStdString();
}

TEST(Startup, ResolutionAdviceAndCaption) {
  // Only a screen smaller than 1024 x 768 in either direction cuts the windows.
  EXPECT_TRUE(NeedsResolutionAdvice(800, 600));
  EXPECT_TRUE(NeedsResolutionAdvice(1024, 600));
  EXPECT_TRUE(NeedsResolutionAdvice(800, 768));
  EXPECT_FALSE(NeedsResolutionAdvice(1024, 768));
  EXPECT_FALSE(NeedsResolutionAdvice(1280, 1024));
  EXPECT_FALSE(NeedsResolutionAdvice(1920, 1080));
  EXPECT_EQ(MainCaption(1024, 768), QStringLiteral("Veldana[1024,768]_V4.0.3"));
}

// On a server that wants a password the address does not give: the operator is asked for
// the user (the address's proposed) and the password; a wrong one is asked again, and a
// cancelled question leaves no connection and says why.
TEST(DataModule, AServerLoginIsAskedOfTheOperator) {
  TestWorkspace ws;
  if (!ws.onServer()) GTEST_SKIP() << "a database server's behaviour";
  const QString url = ws.serverUrl();  // before the password leaves the environment
  const QByteArray password = qgetenv("PGPASSWORD");
  qunsetenv("PGPASSWORD");
  const QByteArray passfile = qgetenv("PGPASSFILE");
  qputenv("PGPASSFILE", ws.path("no-pgpass").toUtf8());
  struct Restore {
    QByteArray password, passfile;
    ~Restore() {
      qputenv("PGPASSWORD", password);
      if (passfile.isEmpty())
        qunsetenv("PGPASSFILE");
      else
        qputenv("PGPASSFILE", passfile);
    }
  } restore{password, passfile};

  ws.prompter().answerLogin(QStringLiteral("vdtest"), QStringLiteral("wrong"));
  ws.prompter().answerLogin(QStringLiteral("vdtest"), QString::fromUtf8(password));
  {
    TvdDataModule dm;
    dm.OpenServer(url, QStringLiteral("k"));
    EXPECT_TRUE(dm.db().isServer());
    EXPECT_TRUE(dm.HasNoUsers());
  }
  ASSERT_EQ(ws.prompter().questions.size(), 2);
  // Asked first because the address gives no password, then again because it was wrong.
  EXPECT_TRUE(ws.prompter().questions[0].contains(QStringLiteral("需要用户名和密码")))
      << ws.prompter().questions[0].toStdString();
  EXPECT_TRUE(ws.prompter().questions[1].contains(QStringLiteral("拒绝登录")))
      << ws.prompter().questions[1].toStdString();

  ws.prompter().clear();  // no answer: the operator cancels
  TvdDataModule dm;
  try {
    dm.OpenServer(url, QStringLiteral("k"));
    ADD_FAILURE() << "opened without a password";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.isLoginRefused());
    EXPECT_FALSE(e.message().contains(QString::fromUtf8(password)));
  }
  EXPECT_FALSE(dm.db().isOpen());
  EXPECT_EQ(ws.prompter().questions.size(), 1);
}
