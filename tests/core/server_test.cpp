// The connection to an office's database server, against a throw-away PostgreSQL cluster.
#include "Database.h"
#include "Prompter.h"
#include "Schema.h"
#include "ServerConnection.h"
#include "ServerSchema.h"
#include "ThrowAwayServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <thread>
#include <memory>

using namespace vd;
using namespace vd::test;

namespace {

QString Failure(const std::function<void()>& run) {
  try {
    run();
  } catch (const DbError& e) {
    return e.message();
  }
  return {};
}

ThrowAwayServer& Server() {
  static ThrowAwayServer server;
  return server;
}

#define REQUIRE_SERVER() \
  if (!Server().running()) GTEST_SKIP() << "no PostgreSQL: " << Server().reason().toStdString()

}  // namespace

TEST(ServerStatement, PlaceholdersQuotedNamesAndTheEmbeddedEnginesWords) {
  const struct {
    const char* sql;
    const char* server;
  } cases[] = {
      {"SELECT ?, ?", "SELECT $1, $2"},
      {"SELECT ?1, ?1, ?2, ?", "SELECT $1, $1, $2, $3"},
      {"UPDATE bm SET user = ?, username = ? WHERE \"user\" IS NULL",
       "UPDATE bm SET \"user\" = $1, username = $2 WHERE \"user\" IS NULL"},
      {"SELECT \"jddwZip\", PCNAME FROM bm WHERE \"sxpdjdPassed\" = ?",
       "SELECT \"jddwzip\", PCNAME FROM bm WHERE \"sxpdjdpassed\" = $1"},
      {"SELECT '?', ? FROM \"a?b\" WHERE x = 'it''s ?' AND y = ?",
       "SELECT '?', $1 FROM \"a?b\" WHERE x = 'it''s ?' AND y = $2"},
      {"SELECT ? -- why?\n, ? /* ? */", "SELECT $1 -- why?\n, $2 /* ? */"},
      {"SELECT 'unclosed ?", "SELECT 'unclosed ?"},
      // The embedded engine's words the server has otherwise.
      {"INSERT OR IGNORE INTO grjl (a) SELECT a FROM x;",
       "INSERT INTO grjl (a) SELECT a FROM x ON CONFLICT DO NOTHING;"},
      {"SELECT ifnull(max(rowid), 0), char(1114111), IFNULL (a, b) FROM bm",
       "SELECT coalesce(max(rowid), 0), chr(1114111), coalesce (a, b) FROM bm"},
      {"WHERE e.sfzh IS z.sfzh AND e.id IS NULL AND x IS NOT NULL AND y IS ?",
       "WHERE e.sfzh IS NOT DISTINCT FROM z.sfzh AND e.id IS NULL AND x IS NOT NULL AND y IS NOT DISTINCT FROM $1"},
      {"WHERE xm LIKE ? AND id like 'A%' AND isbn = 1",
       "WHERE xm ILIKE $1 ESCAPE '' AND id ILIKE 'A%' ESCAPE '' AND isbn = 1"},
      {"SELECT id FROM temp.found_ids, attempt.x", "SELECT id FROM pg_temp.found_ids, attempt.x"},
      {"CREATE TABLE Errtemp AS SELECT 1", "CREATE TEMP TABLE Errtemp AS SELECT 1"},
      {"CREATE TABLE other (a)", "CREATE TABLE other (a)"},
      {"WHERE a IS NOT b AND c IS NOT NULL AND d IS NOT ?",
       "WHERE a IS DISTINCT FROM b AND c IS NOT NULL AND d IS DISTINCT FROM $1"},
      {"WHERE xm LIKE '%' || ? || '%' AND y = ?", "WHERE xm ILIKE '%' || $1 || '%' ESCAPE '' AND y = $2"},
      {"CREATE FUNCTION f() AS $f$ SELECT x IS y, 'a?' LIKE z FROM temp.t $f$; SELECT ?",
       "CREATE FUNCTION f() AS $f$ SELECT x IS y, 'a?' LIKE z FROM temp.t $f$; SELECT $1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ServerStatement(QString::fromUtf8(c.sql)), QString::fromUtf8(c.server)) << c.sql;
}

// Values go in bound and come back with their kinds: text with quotes and question marks,
// photos with zero bytes, numbers and nulls; a unique index refuses a second row as a
// constraint, as the embedded file does.
TEST(ServerConnection, ValuesRoundTripAndConstraintsReadAsConstraints) {
  REQUIRE_SERVER();
  ServerConnection db;
  db.open(Server().url(), QString(), Server().password());
  db.execScript(
      QStringLiteral("DROP TABLE IF EXISTS t; CREATE TABLE t (n bigint, s text, b bytea, x text, d double precision);"
                     "CREATE UNIQUE INDEX t_s ON t (s)"));
  const QByteArray photo("\xFF\xD8\x00\x01'?\x00\xFF", 8);
  EXPECT_EQ(db.exec(QStringLiteral("INSERT INTO t (n, s, b, x, d) VALUES (?, ?, ?, ?, ?)"),
                    {qlonglong(42), QStringLiteral("王'五?"), photo, QVariant(), 2.5}),
            1);
  const RowSet rows = db.query(QStringLiteral("SELECT n, s, b, x, d FROM t WHERE s = ?"), {QStringLiteral("王'五?")});
  ASSERT_EQ(rows.rowCount(), 1);
  EXPECT_EQ(rows.value(0, QStringLiteral("n")).toLongLong(), 42);
  EXPECT_EQ(rows.text(0, QStringLiteral("s")), QStringLiteral("王'五?"));
  EXPECT_EQ(rows.value(0, QStringLiteral("b")).toByteArray(), photo);
  EXPECT_TRUE(rows.value(0, QStringLiteral("x")).isNull());
  EXPECT_DOUBLE_EQ(rows.value(0, QStringLiteral("d")).toDouble(), 2.5);
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM t")).toLongLong(), 1);
  try {
    db.exec(QStringLiteral("INSERT INTO t (s) VALUES (?)"), {QStringLiteral("王'五?")});
    ADD_FAILURE() << "a second row with the same key was stored";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.isConstraint()) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(db.server())) << e.message().toStdString();
  }
  // A statement given fewer values than it takes is refused before it reaches the server.
  EXPECT_TRUE(Failure([&] { db.exec(QStringLiteral("SELECT ?, ?"), {1}); }).contains(QStringLiteral("需要 2 个值")));
  // A transaction in which a statement failed: its COMMIT stores nothing and says so.
  db.execScript(QStringLiteral("BEGIN"));
  db.exec(QStringLiteral("INSERT INTO t (s) VALUES (?)"), {QStringLiteral("新")});
  EXPECT_TRUE(Failure([&] {
                db.exec(QStringLiteral("INSERT INTO t (s) VALUES (?)"), {QStringLiteral("王'五?")});
              }).contains(QStringLiteral("执行失败")));
  EXPECT_TRUE(Failure([&] { db.execScript(QStringLiteral("COMMIT")); }).contains(QStringLiteral("没有保存")));
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM t")).toLongLong(), 1);
  EXPECT_FALSE(db.inTransaction());
}

// The bulk copy in both of its forms (binary where every column is of a type it writes, text
// otherwise; binary rows from another engine) stores every value as sent: texts with tabs,
// line ends and backslashes, characters beyond the basic plane, bytes of every value, numbers
// at their limits, nulls; a value a column cannot take refuses the whole copy.
TEST(ServerConnection, BulkCopiesStoreEveryValueAsSent) {
  REQUIRE_SERVER();
  ServerConnection db;
  db.open(Server().url(), QString(), Server().password());
  QByteArray bytes;
  for (int i = 0; i < 256; ++i) bytes += char(i);
  const QString text = QStringLiteral("王\t五\n\\N\r\\x41 ") + QString::fromUcs4(U"\U00020BB7\U0002A6A5");
  const QList<QVariantList> rows = {
      {qlonglong(INT64_MIN), 2147483647, text, bytes},
      {qlonglong(INT64_MAX), -2147483647 - 1, QString(), QByteArray()},
      {QVariant(), QVariant(), QVariant(), QVariant()},
      {QStringLiteral(" 7 "), true, 2.5, QStringLiteral("\\x00")},
  };
  const QStringList columns{QStringLiteral("n"), QStringLiteral("i"), QStringLiteral("s"), QStringLiteral("b")};
  for (const char* extra : {"", ", d date"}) {  // a date column: the text form
    SCOPED_TRACE(extra);
    db.execScript(
        QStringLiteral("DROP TABLE IF EXISTS c; CREATE TABLE c (k serial, n bigint, i int, s text, b bytea%1)")
            .arg(QString::fromLatin1(extra)));
    int next = 0;
    EXPECT_EQ(db.copyIn(QStringLiteral("c"), columns,
                        [&](QVariantList& values) {
                          if (next == rows.size()) return false;
                          values = rows[next++];
                          return true;
                        }),
              4);
    const RowSet back = db.query(QStringLiteral("SELECT n, i, s, b FROM c ORDER BY k"));
    ASSERT_EQ(back.rowCount(), 4);
    EXPECT_EQ(back.value(0, 0).toLongLong(), INT64_MIN);
    EXPECT_EQ(back.value(0, 1).toLongLong(), 2147483647);
    EXPECT_EQ(back.text(0, QStringLiteral("s")), text);
    EXPECT_EQ(back.value(0, 3).toByteArray(), bytes);
    EXPECT_EQ(back.value(1, 0).toLongLong(), INT64_MAX);
    EXPECT_EQ(back.value(1, 1).toLongLong(), -2147483648LL);
    EXPECT_EQ(back.text(1, QStringLiteral("s")), QString());
    EXPECT_FALSE(back.value(1, 2).isNull());
    EXPECT_TRUE(back.value(1, 3).toByteArray().isEmpty());
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(back.value(2, c).isNull()) << c;
    EXPECT_EQ(back.value(3, 0).toLongLong(), 7);
    EXPECT_EQ(back.value(3, 1).toLongLong(), 1);
    EXPECT_EQ(back.text(3, QStringLiteral("s")), QStringLiteral("2.5"));

    // A number column given a word: nothing of the copy stored.
    db.execScript(QStringLiteral("DELETE FROM c"));
    next = 0;
    const QString why = Failure([&] {
      db.copyIn(QStringLiteral("c"), columns, [&](QVariantList& values) {
        if (next == 2) return false;
        values = next++ ? QVariantList{QStringLiteral("七"), 1, QString(), QByteArray()} : rows[0];
        return true;
      });
    });
    EXPECT_TRUE(why.contains(QStringLiteral("载入数据失败"))) << why.toStdString();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM c")).toLongLong(), 0);
  }

  // Rows written in the binary form by the caller.
  db.execScript(QStringLiteral("DELETE FROM c"));
  bool sent = false;
  db.copyInRows(QStringLiteral("c"), {QStringLiteral("s"), QStringLiteral("n"), QStringLiteral("b")},
                [&](QByteArray& row) {
                  if (sent) return false;
                  const QByteArray utf8 = text.toUtf8();
                  AppendCopyRow(row, 3);
                  AppendCopyBytes(row, utf8.constData(), utf8.size());
                  AppendCopyInt8(row, -5);
                  AppendCopyNull(row);
                  sent = true;
                  return true;
                });
  const RowSet written = db.query(QStringLiteral("SELECT s, n, b FROM c"));
  ASSERT_EQ(written.rowCount(), 1);
  EXPECT_EQ(written.text(0, QStringLiteral("s")), text);
  EXPECT_EQ(written.value(0, 1).toLongLong(), -5);
  EXPECT_TRUE(written.value(0, 2).isNull());
}

// A wrong address, a refused login and a server nobody listens on: a message naming the server.
TEST(ServerConnection, ConnectionFailuresNameTheServer) {
  ServerConnection db;
  EXPECT_TRUE(
      Failure([&] { db.open(QStringLiteral("mysql://host/db")); }).contains(QStringLiteral("数据库服务器地址有误")));
  const QString wrong = Failure([&] { db.open(QStringLiteral("postgresql://clerk:secret@host/db?nonsense=1")); });
  EXPECT_TRUE(wrong.contains(QStringLiteral("数据库服务器地址有误"))) << wrong.toStdString();
  EXPECT_FALSE(wrong.contains(QStringLiteral("secret"))) << wrong.toStdString();
  // Nobody listens on a port just freed.
  const int port = FreePort();
  ASSERT_NE(port, 0);
  const QString nowhere =
      Failure([&] { db.open(QStringLiteral("postgresql://127.0.0.1:%1/office?connect_timeout=3").arg(port)); });
  EXPECT_TRUE(nowhere.contains(QStringLiteral("无法连接数据库服务器 127.0.0.1:%1/office").arg(port)))
      << nowhere.toStdString();
  EXPECT_FALSE(db.isOpen());
  REQUIRE_SERVER();
  try {
    db.open(Server().url(), QString(), QStringLiteral("wrong"));
    ADD_FAILURE() << "a wrong password was accepted";
  } catch (const DbError& e) {
    // A refused login reads as one, so that the operator is asked again.
    EXPECT_TRUE(e.isLoginRefused());
    EXPECT_TRUE(
        e.message().contains(QStringLiteral("数据库服务器 127.0.0.1:%1/postgres 拒绝登录").arg(Server().port())))
        << e.message().toStdString();
  }
  EXPECT_FALSE(db.isOpen());
}

// The server goes away in the middle of a transaction: the command fails saying so, nothing
// of the transaction is stored, and the next command connects again.
TEST(ServerConnection, AServerThatGoesAwayLosesTheTransactionAndIsReconnected) {
  REQUIRE_SERVER();
  ServerConnection db;
  db.open(Server().url(), QString(), Server().password());
  db.execScript(QStringLiteral("DROP TABLE IF EXISTS saves; CREATE TABLE saves (n bigint)"));
  db.execScript(QStringLiteral("BEGIN"));
  db.exec(QStringLiteral("INSERT INTO saves VALUES (?)"), {1});
  EXPECT_TRUE(db.inTransaction());
  Server().stop();
  const QString lost = Failure([&] { db.exec(QStringLiteral("INSERT INTO saves VALUES (?)"), {2}); });
  EXPECT_TRUE(lost.contains(QStringLiteral("连接已断开，本次操作没有保存"))) << lost.toStdString();
  EXPECT_TRUE(lost.contains(db.server())) << lost.toStdString();
  Server().start();
  ASSERT_TRUE(Server().running()) << Server().reason().toStdString();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM saves")).toLongLong(), 0);
  EXPECT_FALSE(db.inTransaction());
  // Until the transaction's owner ends it, a change or a commit would be stored alone: refused.
  EXPECT_TRUE(Failure([&] {
                db.exec(QStringLiteral("INSERT INTO saves VALUES (?)"), {22});
              }).contains(QStringLiteral("连接已断开，本次操作没有保存")));
  EXPECT_TRUE(Failure([&] { db.execScript(QStringLiteral("COMMIT")); }).contains(QStringLiteral("连接已断开")));
  db.execScript(QStringLiteral("ROLLBACK"));
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM saves")).toLongLong(), 0);

  // Gone between two statements of a transaction: the next statement says the transaction is
  // lost instead of being stored on its own; the one after it connects again.
  db.execScript(QStringLiteral("BEGIN"));
  db.exec(QStringLiteral("INSERT INTO saves VALUES (?)"), {3});
  Server().stop();
  Server().start();
  ASSERT_TRUE(Server().running()) << Server().reason().toStdString();
  const QString between = Failure([&] { db.exec(QStringLiteral("INSERT INTO saves VALUES (?)"), {4}); });
  EXPECT_TRUE(between.contains(QStringLiteral("连接已断开，本次操作没有保存"))) << between.toStdString();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM saves")).toLongLong(), 0);
  // Gone while no transaction is open: the next transaction or reading simply connects again.
  Server().stop();
  Server().start();
  db.execScript(QStringLiteral("BEGIN"));
  EXPECT_EQ(db.exec(QStringLiteral("INSERT INTO saves VALUES (?)"), {5}), 1);
  db.execScript(QStringLiteral("COMMIT"));
  Server().stop();
  Server().start();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM saves")).toLongLong(), 1);
}

// The workstation schema on the server: every table and column of the embedded file's, a
// rowid for the statements that use it, the same keys; made twice, the same.
TEST(ServerSchema, TheEmbeddedFilesTablesAndColumnsWithRowids) {
  REQUIRE_SERVER();
  ServerConnection db;
  db.open(Server().url(), QString(), Server().password());
  db.execScript(QStringLiteral("DROP SCHEMA public CASCADE; CREATE SCHEMA public"));
  CreateServerSchema(db);
  CreateServerSchema(db);
  db.setSessionScript(ServerSessionScript());  // the station whose pick querytemp shows
  QTemporaryDir dir;
  Database file;
  file.open(dir.filePath(QStringLiteral("bmk.db")), QStringLiteral("482716"), Database::OpenMode::Create);
  CreateSchema(file);
  for (const QString& table : SchemaTables()) {
    SCOPED_TRACE(table.toStdString());
    const RowSet columns = db.query(QStringLiteral("SELECT attname FROM pg_attribute WHERE attrelid = to_regclass(?) "
                                                   "AND attnum > 0 AND NOT attisdropped"),
                                    {table});
    QStringList server;
    for (int i = 0; i < columns.rowCount(); ++i) server << columns.text(i, QStringLiteral("attname"));
    QStringList embedded;
    for (const QString& c : file.tableColumns(table)) embedded << c.toLower();
    EXPECT_TRUE(server.contains(QStringLiteral("rowid")));
    server.removeAll(QStringLiteral("rowid"));
    std::sort(server.begin(), server.end());
    std::sort(embedded.begin(), embedded.end());
    EXPECT_EQ(server, embedded);
  }
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM state")).toLongLong(), 4);
  // Statements written for the embedded file: quoted mixed-case names, rowids, the keys.
  db.exec(QStringLiteral("INSERT INTO bm (id, xm, \"jddwZip\", \"sxpdjdPassed\", zp) VALUES (?, ?, ?, ?, ?)"),
          {QStringLiteral("A1"), QStringLiteral("张三"), QStringLiteral("100000"), 1, QByteArray("\xFF\xD8", 2)});
  db.exec(QStringLiteral("INSERT INTO xzk (xm, sfzh) VALUES (?, ?)"), {QStringLiteral("李四"), QStringLiteral("110")});
  EXPECT_EQ(
      db.scalar(QStringLiteral("SELECT \"jddwZip\" FROM bm WHERE rowid = (SELECT max(rowid) FROM bm)")).toString(),
      QStringLiteral("100000"));
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT rowid - id FROM xzk")).toLongLong(), 0);
  try {
    db.exec(QStringLiteral("INSERT INTO bm (id, xm) VALUES (?, ?)"), {QStringLiteral("A1"), QStringLiteral("重复")});
    ADD_FAILURE() << "a second applicant with the same id was stored";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.isConstraint()) << e.message().toStdString();
  }
}

// Before use: a database in another encoding, or holding some of the tables but not all of them
// or not all of their columns (another program's), is refused with a sentence naming why and
// is left as it was; one made before the functions were kept at a level gets this version's.
TEST(ServerSchema, DatabasesItCannotKeepAreRefusedAndItsOwnAreBroughtUpToDate) {
  REQUIRE_SERVER();
  ServerConnection admin;
  admin.open(Server().url(), QString(), Server().password());
  const auto fresh = [&](const QString& name, const QString& options = {}) {
    admin.execScript(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name));
    admin.execScript(QStringLiteral("CREATE DATABASE %1 %2").arg(name, options));
    auto db = std::make_unique<ServerConnection>();
    db->open(Server().url(name), QString(), Server().password());
    return db;
  };
  {
    auto db = fresh(QStringLiteral("latin"),
                    QStringLiteral("ENCODING 'LATIN1' TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'"));
    const QString why = Failure([&] { PrepareServerSchema(*db); });
    EXPECT_TRUE(why.contains(QStringLiteral("不是 UTF-8 编码（而是 LATIN1）"))) << why.toStdString();
    EXPECT_TRUE(db->tableColumns(QStringLiteral("bm")).isEmpty());
  }
  const struct {
    const char* script;
    const char* named;
  } foreign[] = {
      {"CREATE TABLE bm (id text, xm text); CREATE TABLE vdusers (id text)",
       "缺少表 querytemp、grjl、xzk、bmd、cjdw、state、zjlx、zylb等22个；表 bm 缺少列 pcid"},
      {nullptr, "表 bm 缺少列 zsbh"},
  };
  for (const auto& f : foreign) {
    auto db = fresh(QStringLiteral("other"));
    if (f.script) {
      db->execScript(QString::fromUtf8(f.script));
    } else {
      // Every table, one column short.
      CreateServerSchema(*db);
      db->execScript(QStringLiteral("DROP FUNCTION vd_schema_level(); ALTER TABLE bm DROP COLUMN zsbh"));
    }
    const QString why = Failure([&] { PrepareServerSchema(*db); });
    EXPECT_TRUE(why.contains(QStringLiteral("不是本程序建立的"))) << why.toStdString();
    EXPECT_TRUE(why.contains(QString::fromUtf8(f.named))) << why.toStdString();
    if (f.script) EXPECT_TRUE(db->tableColumns(QStringLiteral("grjl")).isEmpty());
  }
  {
    // The schema of the version before: every table, the old date function, no level.
    auto db = fresh(QStringLiteral("older"));
    CreateServerSchema(*db);
    db->execScript(QStringLiteral(
        "DROP FUNCTION vd_schema_level(); "
        "CREATE OR REPLACE FUNCTION strftime(format text, value text) RETURNS text LANGUAGE sql IMMUTABLE AS "
        "$f$ SELECT substr(value, 1, 4) $f$"));
    db->exec(QStringLiteral("INSERT INTO bm (id, xm) VALUES ('A1', '张三')"));
    PrepareServerSchema(*db);
    EXPECT_TRUE(db->scalar(QStringLiteral("SELECT strftime('%Y-%m-%d', '2026-13-45')")).isNull());
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT xm FROM bm")).toString(), QStringLiteral("张三"));
    PrepareServerSchema(*db);  // the second time, nothing to do
    EXPECT_TRUE(Failure([&] { PrepareServerSchema(*db); }).isEmpty());
  }
  {
    auto empty = fresh(QStringLiteral("empty"));
    PrepareServerSchema(*empty);
    EXPECT_FALSE(empty->tableColumns(QStringLiteral("xzk")).isEmpty());
  }
  for (const char* name : {"latin", "other", "older", "empty"})
    admin.execScript(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QString::fromLatin1(name)));
}

// A text with a NUL, which the server's text cannot hold, is refused as the row's value (the
// transaction goes on), never stored cut short.
TEST(ServerConnection, ATextWithANulIsRefusedNotCutShort) {
  REQUIRE_SERVER();
  ServerConnection db;
  db.open(Server().url(), QString(), Server().password());
  db.execScript(QStringLiteral("DROP TABLE IF EXISTS nul_texts; CREATE TABLE nul_texts (t text); BEGIN"));
  try {
    db.exec(QStringLiteral("INSERT INTO nul_texts VALUES (?)"),
            {QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")});
    ADD_FAILURE() << "a text with a NUL was taken";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.isRowRefused()) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(QStringLiteral("空字符"))) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(QStringLiteral("ab\\0cd"))) << e.message().toStdString();
  }
  db.exec(QStringLiteral("INSERT INTO nul_texts VALUES (?)"), {QStringLiteral("ef")});
  db.execScript(QStringLiteral("COMMIT"));
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(t, ',') FROM nul_texts")).toString(), QStringLiteral("ef"));
  db.execScript(QStringLiteral("DROP TABLE nul_texts"));
}

namespace {

// A gauge that keeps what it was told.
struct RecordingProgress : Progress {
  void setRange(int, int) override {}
  void setPosition(int) override {}
  void step(int) override {}
  void setText(const QString& text) override { texts << text; }
  void setWaiting(const QString& text) override { waits << text; }
  QStringList texts, waits;
};

}  // namespace

// A lock another station holds is waited for, the gauge saying so and naming the station, and
// the statement goes on once it is free; held past the lock timeout, the statement gives up
// with a sentence naming whom it waited for, and the transaction stores nothing.
TEST(ServerConnection, AnotherStationsLockIsWaitedForUpToTheLockTimeout) {
  REQUIRE_SERVER();
  ServerConnection holder, waiter;
  holder.open(Server().url(), QString(), Server().password());
  waiter.open(Server().url(), QString(), Server().password());
  waiter.execScript(QStringLiteral("DROP TABLE IF EXISTS waits; CREATE TABLE waits (n int)"));
  RecordingProgress gauge;
  const ScopedServerWaitNotice notice(gauge);

  // Held for 1.5 s of a 10 s timeout: waited for.
  waiter.setLockTimeout(10000);
  holder.execScript(QStringLiteral("BEGIN"));
  holder.lockUntilCommit(QStringLiteral("person"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    holder.execScript(QStringLiteral("COMMIT"));
  });
  const auto started = std::chrono::steady_clock::now();
  // The statement that waits is a script's second.
  waiter.execScript(QStringLiteral("BEGIN; SELECT 1; SELECT pg_advisory_xact_lock(hashtextextended('person', 0))"));
  waiter.exec(QStringLiteral("INSERT INTO waits VALUES (1)"));
  waiter.execScript(QStringLiteral("COMMIT"));
  release.join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
  ASSERT_EQ(gauge.waits.size(), 2) << gauge.waits.join('|').toStdString();
  EXPECT_TRUE(gauge.waits[0].startsWith(ServerWaitText() + QStringLiteral("（vd "))) << gauge.waits[0].toStdString();
  EXPECT_TRUE(gauge.waits[1].isEmpty());

  // Held past a 2 s timeout: given up, nothing of the transaction stored.
  waiter.setLockTimeout(2000);
  holder.execScript(QStringLiteral("BEGIN"));
  holder.lockUntilCommit(QStringLiteral("person"));
  waiter.execScript(QStringLiteral("BEGIN"));
  waiter.exec(QStringLiteral("INSERT INTO waits VALUES (2)"));
  try {
    waiter.lockUntilCommit(QStringLiteral("person"));
    ADD_FAILURE() << "the lock was had while another session held it";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.isBusy()) << e.message().toStdString();
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("等待其他工作站（vd "))) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(QStringLiteral("已超过 2 秒"))) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(QStringLiteral("未完成的改动没有保存"))) << e.message().toStdString();
  }
  waiter.rollbackQuietly();
  holder.execScript(QStringLiteral("COMMIT"));
  EXPECT_EQ(waiter.scalar(QStringLiteral("SELECT string_agg(n::text, ',') FROM waits")).toString(),
            QStringLiteral("1"));
  waiter.execScript(QStringLiteral("DROP TABLE waits"));
}

// The address main.ini keeps: its password taken out, wherever the address carries it.
TEST(ServerAddress, KeptWithoutItsPassword) {
  const struct {
    const char* url;
    const char* kept;
  } cases[] = {
      {"postgresql://clerk:s3cret@host:5432/db", "postgresql://clerk@host:5432/db"},
      {"postgresql://host/db?user=clerk&password=s3cret", "postgresql://host/db?user=clerk"},
      {"postgresql://host/db?password=s3cret&sslmode=require", "postgresql://host/db?sslmode=require"},
      {"postgresql://host/db?PASSWORD=s3cret", "postgresql://host/db"},
      {"postgresql://clerk@host/db?user=x", "postgresql://clerk@host/db?user=x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AddressWithoutPassword(QString::fromUtf8(c.url)), QString::fromUtf8(c.kept)) << c.url;
}
