#include "ServerConnection.h"

#include <libpq-fe.h>

#include <QDate>
#include <QDateTime>

#include <memory>
#include <new>
#include <vector>

namespace vd {

namespace {

// The engine's result codes the DbError questions know (the embedded file's numbering).
constexpr int kBusy = 5;
constexpr int kConstraint = 19;
constexpr int kMismatch = 20;
constexpr int kIoError = 10;

// PostgreSQL's types, as the results name them.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700;

// What a failure of the server reads as to the questions DbError answers.
int CodeOf(const char* state) {
  const QByteArray s(state ? state : "");
  if (s.startsWith("23")) return kConstraint;
  if (s == "40001" || s == "40P01" || s == "55P03") return kBusy;
  if (s.startsWith("22")) return kMismatch;
  if (s.startsWith("08")) return kIoError;
  return 0;
}

QString Trimmed(const char* text) { return QString::fromUtf8(text ? text : "").trimmed(); }

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

}  // namespace

QString ServerStatement(const QString& sql) {
  QString out;
  out.reserve(sql.size() + 8);
  int number = 0;
  for (int i = 0; i < sql.size(); ++i) {
    const QChar c = sql[i];
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
      // A literal or a quoted name, to its closing quote (a doubled quote stays inside).
      const int start = i;
      for (++i; i < sql.size(); ++i) {
        if (sql[i] != c) continue;
        if (i + 1 < sql.size() && sql[i + 1] == c) {
          ++i;
          continue;
        }
        break;
      }
      const QString quoted = sql.mid(start, i - start + 1);
      out += c == QLatin1Char('"') ? quoted.toLower() : quoted;
    } else if (c == QLatin1Char('-') && i + 1 < sql.size() && sql[i + 1] == QLatin1Char('-')) {
      const int end = sql.indexOf(QLatin1Char('\n'), i);
      const int stop = end < 0 ? sql.size() : end;
      out += sql.mid(i, stop - i);
      i = stop - 1;
    } else if (c == QLatin1Char('/') && i + 1 < sql.size() && sql[i + 1] == QLatin1Char('*')) {
      const int end = sql.indexOf(QStringLiteral("*/"), i + 2);
      const int stop = end < 0 ? sql.size() : end + 2;
      out += sql.mid(i, stop - i);
      i = stop - 1;
    } else if (c == QLatin1Char('?')) {
      out += QLatin1Char('$') + QString::number(++number);
    } else if (c.isLetter() || c == QLatin1Char('_')) {
      // A word: the column "user" quoted; others as they are.
      int end = i;
      while (end < sql.size() && (sql[end].isLetterOrNumber() || sql[end] == QLatin1Char('_'))) ++end;
      const QString word = sql.mid(i, end - i);
      const bool column = word.compare(QLatin1String("user"), Qt::CaseInsensitive) == 0;
      out += column ? QStringLiteral("\"user\"") : word;
      i = end - 1;
    } else {
      out += c;
    }
  }
  return out;
}

ServerConnection::~ServerConnection() { close(); }

void ServerConnection::close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

void ServerConnection::open(const QString& url, const QString& user, const QString& password) {
  close();
  const QString scheme = url.section(QStringLiteral("://"), 0, 0).toLower();
  if (!url.contains(QStringLiteral("://")) ||
      (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres")))
    throw DbError(QStringLiteral("数据库服务器地址有误（应为 postgresql://主机/数据库）：%1").arg(url));
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.toUtf8().constData(), &error);
  if (!options) {
    const QString why = Trimmed(error);
    PQfreemem(error);
    throw DbError(QStringLiteral("数据库服务器地址有误：%1（%2）").arg(url, why));
  }
  QString host, port, database;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    const QByteArray key(o->keyword);
    if (!o->val) continue;
    if (key == "host" || key == "hostaddr") host = host.isEmpty() ? QString::fromUtf8(o->val) : host;
    if (key == "port") port = QString::fromUtf8(o->val);
    if (key == "dbname") database = QString::fromUtf8(o->val);
  }
  PQconninfoFree(options);
  url_ = url, user_ = user, password_ = password;
  server_ = QStringLiteral("%1:%2/%3")
                .arg(host.isEmpty() ? QStringLiteral("localhost") : host,
                     port.isEmpty() ? QStringLiteral("5432") : port, database);
  connect();
}

void ServerConnection::connect() {
  const QByteArray url = url_.toUtf8(), user = user_.toUtf8(), password = password_.toUtf8();
  std::vector<const char*> keys{"dbname"}, values{url.constData()};
  if (!user.isEmpty()) keys.push_back("user"), values.push_back(user.constData());
  if (!password.isEmpty()) keys.push_back("password"), values.push_back(password.constData());
  // Values the URL does not give: a bounded wait, and the program's name in the server's lists.
  if (!url.contains("connect_timeout")) keys.push_back("connect_timeout"), values.push_back("10");
  if (!url.contains("application_name")) keys.push_back("application_name"), values.push_back("vd");
  keys.push_back(nullptr), values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 1);
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    const QString why = conn ? Trimmed(PQerrorMessage(conn)) : QStringLiteral("内存不足");
    if (conn) PQfinish(conn);
    throw DbError(QStringLiteral("无法连接数据库服务器 %1：%2").arg(server_, why), kIoError);
  }
  // Text in and out as UTF-8, whatever the server's default; the server's notices ("table
  // does not exist, skipping") are not the operator's.
  PQsetClientEncoding(conn, "UTF8");
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  conn_ = conn;
}

bool ServerConnection::inTransaction() const {
  if (!conn_) return false;
  const PGTransactionStatusType status = PQtransactionStatus(conn_);
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

void ServerConnection::fail(const QString& what, PGresult* result) {
  const QString state = result ? QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QString();
  const int code = CodeOf(result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr);
  const QString text = result ? Trimmed(PQresultErrorMessage(result)) : Trimmed(PQerrorMessage(conn_));
  if (result) PQclear(result);
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The server went away: whatever the transaction held is gone; the next command
    // connects again.
    close();
    throw DbError(QStringLiteral("与数据库服务器 %1 的连接已断开，本次操作没有保存：%2").arg(server_, text), kIoError);
  }
  throw DbError(QStringLiteral("数据库服务器 %1 %2：%3").arg(server_, what, text), code);
}

PGresult* ServerConnection::run(const QString& sql, const Params& params) {
  if (!conn_) {
    if (url_.isEmpty()) throw DbError(QStringLiteral("没有连接数据库服务器"));
    connect();
  }
  const QByteArray statement = ServerStatement(sql).toUtf8();
  std::vector<QByteArray> texts(size_t(params.size()));
  std::vector<const char*> values(size_t(params.size()), nullptr);
  std::vector<int> lengths(size_t(params.size()), 0), formats(size_t(params.size()), 0);
  std::vector<Oid> types(size_t(params.size()), 0);
  for (int i = 0; i < params.size(); ++i) {
    const QVariant& v = params[i];
    const size_t k = size_t(i);
    if (v.isNull()) continue;
    switch (v.typeId()) {
      case QMetaType::QByteArray:
        texts[k] = v.toByteArray();
        types[k] = kBytea, formats[k] = 1;
        break;
      case QMetaType::Bool:
        texts[k] = v.toBool() ? "true" : "false";
        break;
      case QMetaType::Double:
      case QMetaType::Float:
        texts[k] = QByteArray::number(v.toDouble(), 'g', 17);
        break;
      case QMetaType::QDate:
        texts[k] = v.toDate().toString(Qt::ISODate).toUtf8();
        break;
      case QMetaType::QDateTime:
        texts[k] = v.toDateTime().toString(Qt::ISODate).toUtf8();
        break;
      default:
        texts[k] = v.toString().toUtf8();
    }
    values[k] = texts[k].constData();
    lengths[k] = int(texts[k].size());
  }
  PGresult* result = PQexecParams(conn_, statement.constData(), int(params.size()), types.data(), values.data(),
                                  lengths.data(), formats.data(), 0);
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(QStringLiteral("执行失败"), result);
  return result;
}

int ServerConnection::exec(const QString& sql, const Params& params) {
  const Result result(run(sql, params));
  return QByteArray(PQcmdTuples(result.get())).toInt();
}

RowSet ServerConnection::query(const QString& sql, const Params& params) {
  const Result result(run(sql, params));
  PGresult* r = result.get();
  QStringList columns;
  const int width = PQnfields(r);
  for (int c = 0; c < width; ++c) columns << QString::fromUtf8(PQfname(r, c));
  QVector<QVariantList> rows;
  rows.reserve(PQntuples(r));
  for (int row = 0; row < PQntuples(r); ++row) {
    QVariantList values;
    values.reserve(width);
    for (int c = 0; c < width; ++c) {
      if (PQgetisnull(r, row, c)) {
        values << QVariant(QMetaType::fromType<QString>());
        continue;
      }
      const char* text = PQgetvalue(r, row, c);
      switch (PQftype(r, c)) {
        case kBool:
          values << QVariant(qlonglong(text[0] == 't' ? 1 : 0));
          break;
        case kInt2:
        case kInt4:
        case kInt8:
          values << QVariant(QByteArray(text).toLongLong());
          break;
        case kFloat4:
        case kFloat8:
        case kNumeric:
          values << QVariant(QByteArray(text).toDouble());
          break;
        case kBytea: {
          size_t length = 0;
          unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
          if (!bytes) throw std::bad_alloc();
          values << QVariant(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(length)));
          PQfreemem(bytes);
          break;
        }
        default:
          values << QVariant(QString::fromUtf8(text, PQgetlength(r, row, c)));
      }
    }
    rows << values;
  }
  return RowSet(columns, rows);
}

QVariant ServerConnection::scalar(const QString& sql, const Params& params) {
  const RowSet rows = query(sql, params);
  return rows.rowCount() > 0 && rows.columnCount() > 0 ? rows.value(0, 0) : QVariant();
}

void ServerConnection::execScript(const QString& sql) {
  if (!conn_) {
    if (url_.isEmpty()) throw DbError(QStringLiteral("没有连接数据库服务器"));
    connect();
  }
  PGresult* result = PQexec(conn_, sql.toUtf8().constData());
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(QStringLiteral("执行失败"), result);
  PQclear(result);
}

}  // namespace vd
