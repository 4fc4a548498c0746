// Moving a workspace onto an office's database server and back into a file, through vdcli,
// against the throw-away cluster of a server run.
#include "DataModule.h"
#include "Ini.h"
#include "Schema.h"
#include "TestHelpers.h"
#include "TestWorkspace.h"
#include "Users.h"
#include "Workspace.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

#define REQUIRE_SERVER() \
  if (TestWorkspace::TestServerUrl().isEmpty()) GTEST_SKIP() << "a server run's test (VD_TEST_SERVER_DIR)"

// Every table's rows in their order, as text (photos as hex), for comparing two databases.
QStringList Contents(Database& db) {
  QStringList out;
  for (const QString& table : SchemaTables()) {
    if (table == QLatin1String("querytemp")) continue;
    QStringList quoted;
    for (const QString& c : SchemaColumns(table)) quoted << QLatin1Char('"') + c + QLatin1Char('"');
    const RowSet rows = db.query(QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid").arg(quoted.join(','), table));
    for (int r = 0; r < rows.rowCount(); ++r) {
      QStringList values;
      for (int c = 0; c < rows.columnCount(); ++c) {
        const QVariant v = rows.value(r, c);
        values << (v.isNull()                            ? QStringLiteral("<null>")
                   : v.typeId() == QMetaType::QByteArray ? QString::fromLatin1(v.toByteArray().toHex())
                                                         : v.toString());
      }
      out << table + QLatin1Char('|') + values.join(QLatin1Char('|'));
    }
  }
  return out;
}

struct Cli {
  TestWorkspace& ws;
  QString out, err;
  int operator()(const QStringList& args) {
    QProcess p;
    p.start(VDCLI_BIN, QStringList{"--workdir", ws.dir()} + args);
    p.waitForFinished(60000);
    out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return p.exitCode();
  }
};

}  // namespace

// The workspace's file goes to an empty server database whole (applicants with photos, work
// history, restricted persons, batches, dictionaries, operators, units), main.ini then names
// the server, and export-file brings the same rows back into an ordinary file.
TEST(ServerTransfer, MigrateToServerAndExportFileKeepEveryRow) {
  REQUIRE_SERVER();
  TestWorkspace ws(true, true, TestWorkspace::Store::File);
  ws.addApplicants(40, 3000, 21);
  ws.db().exec("INSERT INTO xzk (xm, sfzh, kssj) VALUES ('限制', '11010119900101123X', '2020-01-01')");
  AddUser(ws.db(), "clerk", "办事员", "pw");
  ws.db().exec("UPDATE bm SET zp = NULL WHERE rowid = 3");  // one without a photo
  const QStringList before = Contents(ws.db());
  const QString name = TestWorkspace::CreateServerDatabase();
  const QString url = TestWorkspace::TestServerUrl(name);

  Cli run{ws, {}, {}};
  ASSERT_EQ(run({"migrate-to-server", url}), 0) << run.out.toStdString();
  const QStringList lines = run.out.split('\n');
  ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("已迁入数据库服务器 127.0.0.1:")));
  EXPECT_TRUE(
      lines[0].contains(QStringLiteral("/%1：考生40人，照片39张，个人简历120条，限制库人员1人，批次1个").arg(name)))
      << lines[0].toStdString();
  EXPECT_EQ(lines[1], QStringLiteral("main.ini 已设置 [database] server=%1").arg(url));
  EXPECT_EQ(DatabaseServer(ws.dir()), url);
  {
    Database server;
    server.openServer(url);
    EXPECT_EQ(Contents(server), before);
  }
  // Once on the server, the workspace is not moved again.
  EXPECT_EQ(run({"migrate-to-server", url}), 2);

  // Another station's save on the server, then the whole batch back into a file.
  {
    TvdDataModule dm;
    dm.OpenServer(url, ws.dm().databaseKey());
    dm.db().exec("UPDATE bm SET gzdw = '服务器上改的' WHERE rowid = 1");
  }
  const QString file = ws.path("export.db");
  ASSERT_EQ(run({"export-file", file}), 0) << run.out.toStdString();
  EXPECT_EQ(run.out, QStringLiteral("已导出到文件：%1（考生40人，照片39张）").arg(file));
  Database copy;
  copy.open(file, ws.dm().databaseKey(), Database::OpenMode::ReadOnly);
  ws.db().exec("UPDATE bm SET gzdw = '服务器上改的' WHERE rowid = 1");
  EXPECT_EQ(Contents(copy), Contents(ws.db()));
  EXPECT_EQ(copy.scalar("PRAGMA integrity_check").toString(), "ok");
  TestWorkspace::DropServerDatabase(name);
}

// A database that already holds data, a file with the same person and type twice, a wrong
// address: refused with a message, nothing stored, main.ini unchanged.
TEST(ServerTransfer, MigrateRefusesWithoutStoringAnything) {
  REQUIRE_SERVER();
  TestWorkspace ws(true, true, TestWorkspace::Store::File);
  ws.addApplicants(5, 0, 22);
  Cli run{ws, {}, {}};

  EXPECT_EQ(run({"migrate-to-server", "mysql://127.0.0.1/office"}), 2);
  EXPECT_TRUE(DatabaseServer(ws.dir()).isEmpty());

  // A password on the command line is refused before the server is asked anything.
  const QString target = TestWorkspace::CreateServerDatabase();
  const QString url = TestWorkspace::TestServerUrl(target);
  const QString withOption = url + (url.contains('?') ? "&" : "?") + "password=secret";
  for (const QString& address : {QString(url).replace("://", "://someone:secret@"), withOption}) {
    EXPECT_EQ(run({"migrate-to-server", address}), 2) << address.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("地址中不能写密码"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("~/.pgpass"))) << run.err.toStdString();
    EXPECT_TRUE(DatabaseServer(ws.dir()).isEmpty());
  }
  {
    Database server;
    server.openServer(url);
    EXPECT_FALSE(server.tableExists("bm"));
  }
  TestWorkspace::DropServerDatabase(target);

  const QString busy = TestWorkspace::CreateServerDatabase();
  {
    TvdDataModule other;
    other.OpenServer(TestWorkspace::TestServerUrl(busy), QStringLiteral("k"));
    other.db().exec("INSERT INTO bm (id, xm) VALUES ('X1', '已有')");
  }
  EXPECT_EQ(run({"migrate-to-server", TestWorkspace::TestServerUrl(busy)}), 2);
  EXPECT_TRUE(DatabaseServer(ws.dir()).isEmpty());

  // A text holding a NUL, which the server's text cannot keep: the applicant is named, the
  // copy refused before anything is stored.
  const QString empty = TestWorkspace::CreateServerDatabase();
  ws.db().exec("UPDATE bm SET gzdw = '一中' || char(0) || '分校' WHERE rowid = 3");
  const RowSet third = ws.db().query("SELECT xm, sfzh FROM bm WHERE rowid = 3");
  EXPECT_EQ(run({"migrate-to-server", TestWorkspace::TestServerUrl(empty)}), 2);
  EXPECT_TRUE(run.err.contains(QStringLiteral("空字符"))) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(
      QStringLiteral("表 bm：%1（证件号码 %2）的 gzdw").arg(third.text(0, "xm"), third.text(0, "sfzh"))))
      << run.err.toStdString();
  EXPECT_TRUE(DatabaseServer(ws.dir()).isEmpty());
  ws.db().exec("UPDATE bm SET gzdw = '一中' WHERE rowid = 3");

  // The same person and type twice: the server's rule refuses the second, the whole copy
  // is rolled back.
  ws.db().exec(
      "UPDATE bm SET xm = (SELECT xm FROM bm WHERE rowid = 1), sfzh = (SELECT sfzh FROM bm WHERE rowid = 1), "
      "zgzl = (SELECT zgzl FROM bm WHERE rowid = 1) WHERE rowid = 2");
  EXPECT_EQ(run({"migrate-to-server", TestWorkspace::TestServerUrl(empty)}), 2);
  EXPECT_TRUE(DatabaseServer(ws.dir()).isEmpty());
  Database server;
  server.openServer(TestWorkspace::TestServerUrl(empty));
  for (const char* table : {"bm", "grjl", "bmd", "mz"})
    EXPECT_EQ(server.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toInt(), 0) << table;
  server.close();
  TestWorkspace::DropServerDatabase(busy);
  TestWorkspace::DropServerDatabase(empty);
}
