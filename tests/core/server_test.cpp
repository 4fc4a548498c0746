// The connection to an office's database server, against a throw-away PostgreSQL cluster.
#include "ServerConnection.h"
#include "ThrowAwayServer.h"

#include <gtest/gtest.h>

#include <functional>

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

TEST(ServerPlaceholders, NumberedOutsideLiteralsNamesAndComments) {
  const struct {
    const char* sql;
    const char* server;
  } cases[] = {
      {"SELECT ?, ?", "SELECT $1, $2"},
      {"SELECT '?', ? FROM \"a?b\" WHERE x = 'it''s ?' AND y = ?",
       "SELECT '?', $1 FROM \"a?b\" WHERE x = 'it''s ?' AND y = $2"},
      {"SELECT ? -- why?\n, ? /* ? */", "SELECT $1 -- why?\n, $2 /* ? */"},
      {"SELECT 'unclosed ?", "SELECT 'unclosed ?"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ServerPlaceholders(QString::fromUtf8(c.sql)), QString::fromUtf8(c.server)) << c.sql;
}

// Values go in bound and come back with their kinds: text with quotes and question marks,
// photos with zero bytes, numbers and nulls; a unique index refuses a second row as a
// constraint, as the embedded file does.
TEST(ServerConnection, ValuesRoundTripAndConstraintsReadAsConstraints) {
  REQUIRE_SERVER();
  ServerConnection db;
  db.open(Server().url(), QString(), QString::fromLatin1(ThrowAwayServer::kPassword));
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
}

// A wrong address, a refused login and a server nobody listens on: a message naming the server.
TEST(ServerConnection, ConnectionFailuresNameTheServer) {
  ServerConnection db;
  EXPECT_TRUE(
      Failure([&] { db.open(QStringLiteral("mysql://host/db")); }).contains(QStringLiteral("数据库服务器地址有误")));
  EXPECT_TRUE(Failure([&] {
                db.open(QStringLiteral("postgresql://host/db?nonsense=1"));
              }).contains(QStringLiteral("数据库服务器地址有误")));
  // Nobody listens on a port just freed.
  const int port = FreePort();
  ASSERT_NE(port, 0);
  const QString nowhere =
      Failure([&] { db.open(QStringLiteral("postgresql://127.0.0.1:%1/office?connect_timeout=3").arg(port)); });
  EXPECT_TRUE(nowhere.contains(QStringLiteral("无法连接数据库服务器 127.0.0.1:%1/office").arg(port)))
      << nowhere.toStdString();
  EXPECT_FALSE(db.isOpen());
  REQUIRE_SERVER();
  const QString refused = Failure([&] { db.open(Server().url(), QString(), QStringLiteral("wrong")); });
  EXPECT_TRUE(refused.contains(QStringLiteral("无法连接数据库服务器 127.0.0.1:%1/postgres").arg(Server().port())))
      << refused.toStdString();
  EXPECT_FALSE(db.isOpen());
}

// The server goes away in the middle of a transaction: the command fails saying so, nothing
// of the transaction is stored, and the next command connects again.
TEST(ServerConnection, AServerThatGoesAwayLosesTheTransactionAndIsReconnected) {
  REQUIRE_SERVER();
  ServerConnection db;
  db.open(Server().url(), QString(), QString::fromLatin1(ThrowAwayServer::kPassword));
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
}
