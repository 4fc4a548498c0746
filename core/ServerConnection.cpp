#include "ServerConnection.h"

#include <libpq-fe.h>

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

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
  if (s.startsWith("08") && s != "08P01") return kIoError;
  if (s == "25P02") return kIoError;  // the transaction had already failed
  return 0;
}

QString Trimmed(const char* text) { return QString::fromUtf8(text ? text : "").trimmed(); }

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

}  // namespace

namespace {

// As ServerStatement, with the number of values the statement takes.
QString Translate(const QString& sql, int* values) {
  QString out;
  out.reserve(sql.size() + 8);
  int number = 0, largest = 0;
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
      // "?NNN" is the NNN-th value; a bare "?" the one after the largest so far, as the
      // embedded engine counts them.
      int end = i + 1;
      while (end < sql.size() && sql[end].isDigit()) ++end;
      number = end > i + 1 ? sql.mid(i + 1, end - i - 1).toInt() : largest + 1;
      largest = std::max(largest, number);
      out += QLatin1Char('$') + QString::number(number);
      i = end - 1;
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
  if (values) *values = largest;
  return out;
}

}  // namespace

QString ServerStatement(const QString& sql) { return Translate(sql, nullptr); }

ServerConnection::~ServerConnection() { close(); }

void ServerConnection::close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

namespace {

// A URL as messages show it: a password in it masked.
QString Shown(const QString& url) {
  static const QRegularExpression password(QStringLiteral("(://[^:/@?#]*:)[^@/?#]*@"));
  QString shown = url;
  shown.replace(password, QStringLiteral("\\1***@"));
  static const QRegularExpression option(QStringLiteral("([?&]password=)[^&]*"),
                                         QRegularExpression::CaseInsensitiveOption);
  shown.replace(option, QStringLiteral("\\1***"));
  return shown;
}

}  // namespace

void ServerConnection::open(const QString& url, const QString& user, const QString& password) {
  close();
  // A refused address leaves no earlier server to connect to again.
  url_.clear(), user_.clear(), password_.clear(), server_.clear();
  const QString scheme = url.section(QStringLiteral("://"), 0, 0).toLower();
  if (!url.contains(QStringLiteral("://")) ||
      (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres")))
    throw DbError(QStringLiteral("数据库服务器地址有误（应为 postgresql://主机/数据库）：%1").arg(Shown(url)));
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.toUtf8().constData(), &error);
  if (!options) {
    const QString why = Trimmed(error);
    PQfreemem(error);
    throw DbError(QStringLiteral("数据库服务器地址有误：%1（%2）").arg(Shown(url), why));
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
  // A link that dies without a word (a cable, a router) is noticed within half a minute
  // instead of leaving a save waiting for minutes.
  if (!url.contains("keepalives")) {
    keys.push_back("keepalives"), values.push_back("1");
    keys.push_back("keepalives_idle"), values.push_back("10");
    keys.push_back("keepalives_interval"), values.push_back("5");
    keys.push_back("keepalives_count"), values.push_back("3");
  }
  if (!url.contains("tcp_user_timeout")) keys.push_back("tcp_user_timeout"), values.push_back("30000");
  keys.push_back(nullptr), values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 1);
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    const QString why = conn ? Trimmed(PQerrorMessage(conn)) : QStringLiteral("内存不足");
    if (conn) PQfinish(conn);
    throw DbError(QStringLiteral("无法连接数据库服务器 %1：%2").arg(server_, why), kIoError);
  }
  // Text in and out as UTF-8, whatever the server's default; the server's notices ("table
  // does not exist, skipping") are not the operator's.
  if (PQsetClientEncoding(conn, "UTF8") != 0) {
    PQfinish(conn);
    throw DbError(QStringLiteral("数据库服务器 %1 不能使用 UTF-8 编码").arg(server_), kIoError);
  }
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
  const int code = CodeOf(result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr);
  const QString text = result ? Trimmed(PQresultErrorMessage(result)) : Trimmed(PQerrorMessage(conn_));
  if (result) PQclear(result);
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The server went away: whatever the transaction held is gone; the next command
    // connects again.
    close();
    transactionOpen_ = false;
    throw DbError(QStringLiteral("与数据库服务器 %1 的连接已断开，本次操作没有保存：%2").arg(server_, text), kIoError);
  }
  throw DbError(QStringLiteral("数据库服务器 %1 %2：%3").arg(server_, what, text), code);
}

bool ServerConnection::Retry(PGresult* result, const QString& sql) const {
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || PQstatus(conn_) == CONNECTION_OK) return false;
  if (transactionOpen_) return false;
  const QString start = sql.trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
  return start == QLatin1String("SELECT") || start == QLatin1String("BEGIN") || start == QLatin1String("BEGIN;");
}

void ServerConnection::ready() {
  if (conn_ && PQstatus(conn_) != CONNECTION_OK) {
    // Dropped since the last command. Inside a transaction what it held is gone, and the
    // statements after it must not be stored one by one: the transaction's owner hears so.
    const bool held = transactionOpen_;
    close();
    transactionOpen_ = false;
    if (held) throw DbError(QStringLiteral("与数据库服务器 %1 的连接已断开，本次操作没有保存").arg(server_), kIoError);
  }
  if (!conn_) {
    if (url_.isEmpty()) throw DbError(QStringLiteral("没有连接数据库服务器"));
    connect();
  }
}

void ServerConnection::settle(PGresult* result) {
  transactionOpen_ = inTransaction();
  // A COMMIT the server turned into a rollback (a statement of the transaction had failed)
  // stored nothing: that is a failure, not a success.
  if (result && QByteArray(PQcmdStatus(result)) == "ROLLBACK" && !rollbackAsked_) {
    PQclear(result);
    throw DbError(QStringLiteral("数据库服务器 %1 没有保存本次操作：事务中有语句失败，已全部撤销").arg(server_),
                  kIoError);
  }
}

PGresult* ServerConnection::run(const QString& sql, const Params& params) {
  ready();
  int needed = 0;
  const QByteArray statement = Translate(sql, &needed).toUtf8();
  if (needed != params.size())
    throw DbError(QStringLiteral("数据库语句需要 %1 个值，给了 %2 个：%3").arg(needed).arg(params.size()).arg(sql));
  rollbackAsked_ = sql.trimmed().startsWith(QLatin1String("ROLLBACK"), Qt::CaseInsensitive);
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
        texts[k] = v.toBool() ? "1" : "0";  // as the embedded file stores a Boolean
        break;
      case QMetaType::Double:
      case QMetaType::Float:
        texts[k] = QByteArray::number(v.toDouble(), 'g', 15);  // the embedded engine's text of a real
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
  if (Retry(result, sql)) {
    // The server had dropped the connection while nothing was open: a reading or the start of
    // a transaction (which cannot have been carried out twice) goes to a new connection.
    PQclear(result);
    close();
    connect();
    result = PQexecParams(conn_, statement.constData(), int(params.size()), types.data(), values.data(), lengths.data(),
                          formats.data(), 0);
  }
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(QStringLiteral("执行失败"), result);
  settle(result);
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
  ready();
  rollbackAsked_ = sql.trimmed().startsWith(QLatin1String("ROLLBACK"), Qt::CaseInsensitive);
  PGresult* result = PQexec(conn_, sql.toUtf8().constData());
  if (Retry(result, sql)) {
    PQclear(result);
    close();
    connect();
    result = PQexec(conn_, sql.toUtf8().constData());
  }
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(QStringLiteral("执行失败"), result);
  settle(result);
  PQclear(result);
}

}  // namespace vd
