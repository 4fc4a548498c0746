#include "ServerConnection.h"

#include <libpq-fe.h>

#include "Prompter.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QSysInfo>

#include <poll.h>

#include <cerrno>
#include <chrono>

#include <algorithm>
#include <atomic>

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

// Commands sent to a server by this process (ServerConnection::RoundTrips).
std::atomic<qint64> roundTrips{0};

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

// A statement's opening that the server words otherwise: "INSERT OR IGNORE" (the end then
// says what is ignored), and the scratch tables each connection keeps for itself.
QString Opening(const QString& sql, bool* ignore) {
  static const QRegularExpression insertOrIgnore(QStringLiteral("^(\\s*INSERT)\\s+OR\\s+IGNORE\\b"),
                                                 QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression scratch(
      QStringLiteral("^(\\s*CREATE)\\s+TABLE(\\s+(IF\\s+NOT\\s+EXISTS\\s+)?(Errtemp)\\b)"),
      QRegularExpression::CaseInsensitiveOption);
  QString out = sql;
  *ignore = false;
  if (const QRegularExpressionMatch m = insertOrIgnore.match(out); m.hasMatch()) {
    out.replace(0, m.capturedLength(), m.captured(1));
    *ignore = true;
  }
  if (const QRegularExpressionMatch m = scratch.match(out); m.hasMatch())
    out.replace(0, m.capturedLength(), m.captured(1) + QStringLiteral(" TEMP TABLE") + m.captured(2));
  return out;
}

// As ServerStatement, with the number of values the statement takes.
QString Translate(const QString& text, int* values) {
  bool ignore = false;
  const QString sql = Opening(text, &ignore);
  bool escapeAfter = false;
  QString out;
  out.reserve(sql.size() + 8);
  int number = 0, largest = 0;
  // After a LIKE pattern's operand (a literal or a value) that ends at `next`: the pattern
  // takes no escape character, unless the operand goes on ("'%' || ?").
  auto patternEnds = [&](int next) {
    if (!escapeAfter) return;
    while (next < sql.size() && sql[next].isSpace()) ++next;
    if (next + 1 < sql.size() && sql[next] == QLatin1Char('|') && sql[next + 1] == QLatin1Char('|')) return;
    out += QStringLiteral(" ESCAPE ''");
    escapeAfter = false;
  };
  for (int i = 0; i < sql.size(); ++i) {
    const QChar c = sql[i];
    if (c == QLatin1Char('$') && (i == 0 || !(sql[i - 1].isLetterOrNumber() || sql[i - 1] == QLatin1Char('_')))) {
      // A dollar-quoted body ($f$ ... $f$) as it stands.
      int tag = i + 1;
      while (tag < sql.size() && (sql[tag].isLetterOrNumber() || sql[tag] == QLatin1Char('_'))) ++tag;
      if (tag < sql.size() && sql[tag] == QLatin1Char('$')) {
        const QString quote = sql.mid(i, tag - i + 1);
        const int close = sql.indexOf(quote, tag + 1);
        const int stop = close < 0 ? sql.size() : close + quote.size();
        out += sql.mid(i, stop - i);
        i = stop - 1;
        continue;
      }
      out += c;
    } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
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
      if (c == QLatin1Char('\'')) patternEnds(i + 1);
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
      patternEnds(end);
      i = end - 1;
    } else if (c.isLetter() || c == QLatin1Char('_')) {
      int end = i;
      while (end < sql.size() && (sql[end].isLetterOrNumber() || sql[end] == QLatin1Char('_'))) ++end;
      const QString word = sql.mid(i, end - i);
      const QString lower = word.toLower();
      int next = end;  // the next character that is not a space
      while (next < sql.size() && sql[next].isSpace()) ++next;
      const QChar following = next < sql.size() ? sql[next] : QChar();
      if (lower == QLatin1String("user")) {
        out += QStringLiteral("\"user\"");  // a word the server reserves, here a column
      } else if (lower == QLatin1String("ifnull") && following == QLatin1Char('(')) {
        out += QStringLiteral("coalesce");
      } else if (lower == QLatin1String("char") && following == QLatin1Char('(')) {
        out += QStringLiteral("chr");
      } else if (lower == QLatin1String("temp") && end < sql.size() && sql[end] == QLatin1Char('.')) {
        out += QStringLiteral("pg_temp");
      } else if (lower == QLatin1String("like")) {
        out += QStringLiteral("ILIKE");
        escapeAfter = following == QLatin1Char('?') || following == QLatin1Char('\'');
      } else if (lower == QLatin1String("is")) {
        // Between two values "IS" is the embedded engine's equality that holds for two nulls,
        // and "IS NOT" its inequality.
        static const QStringList keep{QStringLiteral("null"), QStringLiteral("true"), QStringLiteral("false"),
                                      QStringLiteral("distinct"), QStringLiteral("unknown")};
        auto wordAt = [&](int from, int* stop) {
          *stop = from;
          while (*stop < sql.size() && sql[*stop].isLetter()) ++*stop;
          return sql.mid(from, *stop - from).toLower();
        };
        int stop = next;
        const QString then = wordAt(next, &stop);
        if (then == QLatin1String("not")) {
          int after = stop;
          while (after < sql.size() && sql[after].isSpace()) ++after;
          int afterStop = after;
          if (keep.contains(wordAt(after, &afterStop))) {
            out += word;
          } else {
            out += QStringLiteral("IS DISTINCT FROM");
            end = stop;  // past the "NOT"
          }
        } else {
          out += keep.contains(then) ? word : QStringLiteral("IS NOT DISTINCT FROM");
        }
      } else {
        out += word;
      }
      i = end - 1;
    } else {
      out += c;
    }
  }
  if (ignore) {
    int end = int(out.size());
    while (end > 0 && (out[end - 1].isSpace() || out[end - 1] == QLatin1Char(';'))) --end;
    out.insert(end, QStringLiteral(" ON CONFLICT DO NOTHING"));
  }
  if (values) *values = largest;
  return out;
}

}  // namespace

QString ServerStatement(const QString& sql) { return Translate(sql, nullptr); }

namespace {

// The password an address carries (user:password@, password=).
const QRegularExpression& InlinePassword() {
  static const QRegularExpression re(QStringLiteral("(://[^:/@?#]*):([^@/?#]*)@"));
  return re;
}
const QRegularExpression& PasswordOption() {
  static const QRegularExpression re(QStringLiteral("([?&])password=([^&]*)"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// An address as messages show it: the password masked.
QString Shown(const QString& url) {
  QString shown = url;
  shown.replace(InlinePassword(), QStringLiteral("\\1:***@"));
  shown.replace(PasswordOption(), QStringLiteral("\\1password=***"));
  return shown;
}

// The values of an address by keyword (host, port, dbname, user...); false with the library's
// reason, the password masked, when it cannot be read.
bool AddressValues(const QString& url, QHash<QByteArray, QString>* values, QString* why) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.toUtf8().constData(), &error);
  if (!options) {
    // The library may quote a part of the address back, the password's too.
    QString text = Shown(Trimmed(error));
    PQfreemem(error);
    for (const QRegularExpression* re : {&InlinePassword(), &PasswordOption()})
      for (auto it = re->globalMatch(url); it.hasNext();)
        if (const QString secret = it.next().captured(2); !secret.isEmpty())
          text.replace(secret, QStringLiteral("***"));
    if (why) *why = text;
    return false;
  }
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (o->val) values->insert(o->keyword, QString::fromUtf8(o->val));
  PQconninfoFree(options);
  return true;
}

}  // namespace

QString AddressWithoutPassword(const QString& url) {
  QString out = url;
  out.replace(InlinePassword(), QStringLiteral("\\1@"));
  out.replace(PasswordOption(), QStringLiteral("\\1"));
  out.replace(QStringLiteral("?&"), QStringLiteral("?")).replace(QStringLiteral("&&"), QStringLiteral("&"));
  while (out.endsWith(QLatin1Char('&')) || out.endsWith(QLatin1Char('?'))) out.chop(1);
  return out;
}

QString ServerConnection::UserOf(const QString& url) {
  QHash<QByteArray, QString> values;
  return AddressValues(url, &values, nullptr) ? values.value("user") : QString();
}

ServerConnection::~ServerConnection() { close(); }

void ServerConnection::close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

namespace {}  // namespace

void ServerConnection::open(const QString& url, const QString& user, const QString& password) {
  close();
  // A refused address leaves no earlier server to connect to again.
  url_.clear(), user_.clear(), password_.clear(), server_.clear();
  connectedBefore_ = missedNotices_ = lost_ = false;
  const QString scheme = url.section(QStringLiteral("://"), 0, 0).toLower();
  if (!url.contains(QStringLiteral("://")) ||
      (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres")))
    throw DbError(QStringLiteral("数据库服务器地址有误（应为 postgresql://主机/数据库）：%1").arg(Shown(url)));
  QHash<QByteArray, QString> values;
  QString why;
  if (!AddressValues(url, &values, &why))
    throw DbError(QStringLiteral("数据库服务器地址有误：%1（%2）").arg(Shown(url), why));
  const QString host = values.value("host", values.value("hostaddr")), port = values.value("port"),
                database = values.value("dbname");
  url_ = url, user_ = user, password_ = password;
  server_ = QStringLiteral("%1:%2/%3")
                .arg(host.isEmpty() ? QStringLiteral("localhost") : host,
                     port.isEmpty() ? QStringLiteral("5432") : port, database);
  connect();
}

PGconn* ServerConnection::dial(QString* why, bool* login, bool* wanted) {
  const QByteArray url = url_.toUtf8(), user = user_.toUtf8(), password = password_.toUtf8();
  // The program and the computer in the server's lists: another station waiting for this one
  // names it so.
  const QByteArray application = (QStringLiteral("vd ") + QSysInfo::machineHostName()).left(60).toUtf8();
  std::vector<const char*> keys{"dbname"}, values{url.constData()};
  if (!user.isEmpty()) keys.push_back("user"), values.push_back(user.constData());
  if (!password.isEmpty()) keys.push_back("password"), values.push_back(password.constData());
  // Values the URL does not give: a bounded wait, and the program's name in the server's lists.
  if (!url.contains("connect_timeout")) keys.push_back("connect_timeout"), values.push_back("10");
  if (!url.contains("application_name")) keys.push_back("application_name"), values.push_back(application.constData());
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
  if (conn && PQstatus(conn) == CONNECTION_OK) return conn;
  *why = conn ? Trimmed(PQerrorMessage(conn)) : QStringLiteral("内存不足");
  // A password wanted and not given, or a login the server refused (28000, 28P01).
  *wanted = conn && PQconnectionNeedsPassword(conn) && password_.isEmpty();
  *login = conn && (PQconnectionNeedsPassword(conn) || why->contains(QLatin1String("authentication")) ||
                    why->contains(QLatin1String("password")));
  if (conn) PQfinish(conn);
  return nullptr;
}

void ServerConnection::connect() {
  QString why;
  bool login = false, wanted = false;
  PGconn* conn = dial(&why, &login, &wanted);
  if (!conn) {
    if (login)
      throw DbError((wanted ? QStringLiteral("数据库服务器 %1 需要用户名和密码\n%2")
                            : QStringLiteral("数据库服务器 %1 拒绝登录\n%2"))
                        .arg(server_, why),
                    DbError::kLoginRefused);
    // Made again for a command: that command is not carried out.
    throw DbError((connectedBefore_ ? QStringLiteral("无法连接数据库服务器 %1，本次操作没有保存\n%2")
                                    : QStringLiteral("无法连接数据库服务器 %1\n%2"))
                      .arg(server_, why),
                  kIoError);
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
  if (connectedBefore_) missedNotices_ = true;
  columnTypes_.clear();  // a new session: its scratch tables are made anew
  connectedBefore_ = true;
  // A scratch table of this session is found after the database's own tables (the server
  // would otherwise look at the session's first), and a lock held elsewhere is waited for as
  // long as the embedded file waits. The program's statements are short or bulk copies of
  // scratch tables whose size the planner cannot know: compiling them (JIT) costs more than
  // it saves (half a second of a merge's five).
  try {
    const Result settings(
        run(QStringLiteral("SELECT set_config('search_path', current_setting('search_path') || ', pg_temp', false), "
                           "set_config('lock_timeout', ?, false), set_config('jit', 'off', false)"),
            {QString::number(lockTimeout_)}));
    if (!sessionScript_.isEmpty()) execScript(sessionScript_);
  } catch (...) {
    close();
    throw;
  }
}

QStringList ServerConnection::takeNotices(const QString& channel) {
  QStringList notices;
  if (missedNotices_) notices << QStringLiteral("*");
  missedNotices_ = false;
  if (!conn_ || pending_) return notices;
  // Reads what the server has sent, without waiting; a dropped connection shows at the next
  // command.
  if (PQconsumeInput(conn_) != 1) return notices;
  const QByteArray name = channel.toUtf8();
  while (PGnotify* notice = PQnotifies(conn_)) {
    if (name == notice->relname) notices << QString::fromUtf8(notice->extra);
    PQfreemem(notice);
  }
  return notices;
}

void ServerConnection::lockUntilCommit(const QString& key) {
  if (!inTransaction()) throw DbError(QStringLiteral("lockUntilCommit outside a transaction"));
  exec(QStringLiteral("SELECT pg_advisory_xact_lock(hashtextextended(?, 0))"), {key});
}

void ServerConnection::setSessionScript(const QString& sql) {
  sessionScript_ = sql;
  if (conn_ && !sql.isEmpty()) execScript(sql);
}

void ServerConnection::setLockTimeout(int milliseconds) {
  lockTimeout_ = std::max(0, milliseconds);
  if (conn_) exec(QStringLiteral("SELECT set_config('lock_timeout', ?, false)"), {QString::number(lockTimeout_)});
}

qint64 ServerConnection::lastInsertRowId() {
  // The row number of the last row inserted is the last value its table's sequence gave. Before
  // any, the server fails the question; inside a transaction that failure is kept to a
  // savepoint so that the transaction goes on.
  if (!conn_) return 0;
  const bool inside = inTransaction();
  auto plain = [this](const char* sql) {
    PGresult* r = PQexec(conn_, sql);
    if (r) PQclear(r);
  };
  if (inside) plain("SAVEPOINT vd_lastval");
  Result result(PQexec(conn_, "SELECT lastval()"));
  const bool ok = result && PQresultStatus(result.get()) == PGRES_TUPLES_OK && PQntuples(result.get()) == 1;
  if (inside) plain(ok ? "RELEASE SAVEPOINT vd_lastval" : "ROLLBACK TO SAVEPOINT vd_lastval");
  return ok ? QByteArray(PQgetvalue(result.get(), 0, 0)).toLongLong() : 0;
}

void ServerConnection::execQuietly(const char* sql) noexcept {
  if (!conn_) return;
  if (PGresult* result = PQexec(conn_, sql)) PQclear(result);
  transactionOpen_ = inTransaction();
}

void ServerConnection::rollbackQuietly() noexcept {
  lost_ = false;
  if (!conn_ || !inTransaction()) {
    transactionOpen_ = false;
    return;
  }
  PGresult* result = PQexec(conn_, "ROLLBACK");
  if (result) PQclear(result);
  transactionOpen_ = inTransaction();
}

QStringList ServerConnection::tableColumns(const QString& table, const QString& schema) {
  // "main" is what the search path finds: the database's table, else this session's.
  auto quoted = [](QString name) {
    return QLatin1Char('"') + name.toLower().replace(QLatin1Char('"'), QString()) + QLatin1Char('"');
  };
  QString name = quoted(table);
  if (schema.compare(QLatin1String("temp"), Qt::CaseInsensitive) == 0 ||
      schema.compare(QLatin1String("pg_temp"), Qt::CaseInsensitive) == 0)
    name = QStringLiteral("pg_temp.") + name;
  else if (schema.compare(QLatin1String("main"), Qt::CaseInsensitive) != 0)
    name = quoted(schema) + QLatin1Char('.') + name;
  const RowSet rows = query(QStringLiteral("SELECT attname FROM pg_attribute WHERE attrelid = to_regclass(?) "
                                           "AND attnum > 0 AND NOT attisdropped ORDER BY attnum"),
                            {name});
  QStringList columns;
  for (int i = 0; i < rows.rowCount(); ++i) {
    const QString column = rows.value(i, 0).toString();
    if (column != QLatin1String("rowid")) columns << column;
  }
  return columns;
}

namespace {

// Appends a text to a row of the bulk copy's text form, its backslashes, tabs and line ends
// escaped.
void AppendCopyText(QByteArray& out, const char* text, qsizetype size) {
  out.reserve(out.size() + size + 8);
  const char* end = text + size;
  while (text < end) {
    // The runs between characters to escape go whole.
    const char* run = text;
    while (run < end && *run != '\\' && *run != '\n' && *run != '\r' && *run != '\t') ++run;
    out.append(text, run - text);
    if (run == end) break;
    switch (*run) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\t";
    }
    text = run + 1;
  }
}

// A value's text as the server reads it (bytes in bytea's hex input form), before the text
// form's escaping.
QByteArray CopyText(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool:
      return v.toBool() ? "1" : "0";
    case QMetaType::Double:
    case QMetaType::Float:
      return QByteArray::number(v.toDouble(), 'g', 15);
    case QMetaType::QByteArray:
      return "\\x" + v.toByteArray().toHex();
    default:
      return v.toString().toUtf8();
  }
}

// One value in the text form of the bulk copy.
void AppendCopyValue(QByteArray& out, const QVariant& v) {
  if (v.isNull() || !v.isValid()) {
    out += "\\N";
    return;
  }
  const QByteArray text = CopyText(v);
  AppendCopyText(out, text.constData(), text.size());
}

// A column's binary form in the bulk copy, for the types the program's tables use.
enum class CopyType { Text, Bytes, Int8, Int4, Other };

CopyType CopyTypeOf(const QString& serverType) {
  if (serverType == QLatin1String("text") || serverType == QLatin1String("character varying")) return CopyType::Text;
  if (serverType == QLatin1String("bytea")) return CopyType::Bytes;
  if (serverType == QLatin1String("bigint")) return CopyType::Int8;
  if (serverType == QLatin1String("integer")) return CopyType::Int4;
  return CopyType::Other;
}

void AppendInt32(QByteArray& out, qint32 n) {
  const quint32 u = quint32(n);
  const char bytes[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
  out.append(bytes, 4);
}

}  // namespace

void AppendCopyRow(QByteArray& out, int values) {
  const char count[2] = {char(values >> 8), char(values)};
  out.append(count, 2);
}

void AppendCopyBytes(QByteArray& out, const char* data, qsizetype size) {
  AppendInt32(out, qint32(size));
  out.append(data, size);
}

void AppendCopyInt8(QByteArray& out, qint64 n) {
  AppendInt32(out, 8);
  AppendInt32(out, qint32(quint64(n) >> 32));
  AppendInt32(out, qint32(quint64(n) & 0xFFFFFFFFu));
}

void AppendCopyNull(QByteArray& out) { AppendInt32(out, -1); }

namespace {

// One value in the binary form. A value the column's type cannot take ends the copy, as the
// server would refuse it.
void AppendBinaryValue(QByteArray& out, CopyType type, const QVariant& v, const QString& column) {
  if (v.isNull() || !v.isValid()) {
    AppendCopyNull(out);
    return;
  }
  if (type == CopyType::Int8 || type == CopyType::Int4) {
    bool ok = v.typeId() == QMetaType::Bool;
    const qlonglong n = ok ? qlonglong(v.toBool()) : v.toString().trimmed().toLongLong(&ok);
    if (!ok || (type == CopyType::Int4 && (n < INT32_MIN || n > INT32_MAX)))
      throw DbError(QStringLiteral("列 %1 的值“%2”不是整数").arg(column, v.toString()));
    if (type == CopyType::Int8) {
      AppendCopyInt8(out, n);
    } else {
      AppendInt32(out, 4);
      AppendInt32(out, qint32(n));
    }
    return;
  }
  // Bytes as they are; anything else as the text form carries it.
  const QByteArray bytes = type == CopyType::Bytes && v.typeId() != QMetaType::QByteArray ? v.toString().toUtf8()
                           : type == CopyType::Bytes                                      ? v.toByteArray()
                                                                                          : CopyText(v);
  AppendCopyBytes(out, bytes.constData(), bytes.size());
}

}  // namespace

qint64 ServerConnection::copyIn(const QString& table, const QStringList& columns,
                                const std::function<bool(QVariantList&)>& next) {
  // The binary form where every column is of a type it is written for here: a photo goes as
  // its bytes instead of twice as many hexadecimal digits the server must read again. A
  // table's types are asked once per connection (the scratch tables are made alike each time).
  if (!columnTypes_.contains(table)) {
    QHash<QString, QString> types;
    const RowSet rows = query(QStringLiteral("SELECT attname, atttypid::regtype::text FROM pg_attribute "
                                             "WHERE attrelid = to_regclass(?) AND attnum > 0 AND NOT attisdropped"),
                              {table});
    for (int i = 0; i < rows.rowCount(); ++i) types.insert(rows.value(i, 0).toString(), rows.value(i, 1).toString());
    if (!types.isEmpty()) columnTypes_.insert(table, types);
  }
  const QHash<QString, QString> typeOf = columnTypes_.value(table);
  QVector<CopyType> kinds;
  bool binary = true;
  for (const QString& c : columns) {
    kinds << CopyTypeOf(typeOf.value(c.toLower()));
    binary = binary && kinds.last() != CopyType::Other;
  }
  QVariantList values;
  if (binary)
    return copyInForm(table, columns, true, [&](QByteArray& tuple) {
      values.clear();
      if (!next(values)) return false;
      AppendCopyRow(tuple, int(columns.size()));
      for (int i = 0; i < columns.size(); ++i) AppendBinaryValue(tuple, kinds[i], values.value(i), columns[i]);
      return true;
    });
  return copyInForm(table, columns, false, [&](QByteArray& line) {
    values.clear();
    if (!next(values)) return false;
    for (int i = 0; i < columns.size(); ++i) {
      if (i) line += '\t';
      AppendCopyValue(line, values.value(i));
    }
    return true;
  });
}

qint64 ServerConnection::copyInRows(const QString& table, const QStringList& columns,
                                    const std::function<bool(QByteArray&)>& next) {
  return copyInForm(table, columns, true, next);
}

qint64 ServerConnection::copyInForm(const QString& table, const QStringList& columns, bool binary,
                                    const std::function<bool(QByteArray&)>& next) {
  QStringList quoted;
  for (const QString& c : columns) quoted << QLatin1Char('"') + c.toLower() + QLatin1Char('"');
  // Started as any statement, so that a dropped connection or a failure is told the same way.
  {
    lastCommand_ = QStringLiteral("COPY");
    ready();
    const QByteArray sql =
        QStringLiteral("COPY %1 (%2) FROM STDIN%3")
            .arg(table, quoted.join(QLatin1Char(',')), binary ? QStringLiteral(" (FORMAT binary)") : QString())
            .toUtf8();
    ++roundTrips;
    PGresult* started = PQexec(conn_, sql.constData());
    if (!started || PQresultStatus(started) != PGRES_COPY_IN) fail(QStringLiteral("不能载入数据"), started);
    PQclear(started);
  }
  qint64 rows = 0;
  QByteArray buffer;
  // The binary form's signature, flags and header extension (none).
  if (binary) buffer = QByteArray("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19);
  QString abort;
  try {
    for (;;) {
      const qsizetype start = buffer.size();
      if (!next(buffer)) {
        buffer.truncate(start);
        break;
      }
      if (!binary) buffer += '\n';
      ++rows;
      if (buffer.size() >= (1 << 20)) {
        // Refused (the connection broke): the copy ends with the failure, none of it stored.
        if (PQputCopyData(conn_, buffer.constData(), int(buffer.size())) != 1) {
          abort = QStringLiteral("数据未能送达服务器");
          break;
        }
        buffer.clear();
      }
    }
  } catch (const std::exception& e) {
    abort = QString::fromUtf8(e.what());
  } catch (...) {
    abort = QStringLiteral("载入中断");
  }
  if (binary && abort.isEmpty()) buffer += QByteArray("\xff\xff", 2);  // the trailer
  if (abort.isEmpty() && !buffer.isEmpty() && PQputCopyData(conn_, buffer.constData(), int(buffer.size())) != 1)
    abort = QStringLiteral("数据未能送达服务器");
  PQputCopyEnd(conn_, abort.isEmpty() ? nullptr : abort.toUtf8().constData());
  PGresult* result = PQgetResult(conn_);
  bool ok = result && PQresultStatus(result) == PGRES_COMMAND_OK;
  // The copy's end has one result; anything after it is drained.
  if (ok) {
    PQclear(result);
    result = nullptr;
  }
  while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
  if (!ok) fail(QStringLiteral("载入数据失败"), result);
  transactionOpen_ = inTransaction();
  return rows;
}

QString ServerBackupMessage(const QString& server) {
  return QStringLiteral("数据保存在数据库服务器 %1 上，请用服务器自带的工具（pg_dump、pg_restore）备份和恢复")
      .arg(server);
}

bool ServerConnection::transactionFailed() const { return conn_ && PQtransactionStatus(conn_) == PQTRANS_INERROR; }

bool ServerConnection::inTransaction() const {
  if (!conn_) return false;
  const PGTransactionStatusType status = PQtransactionStatus(conn_);
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

void ServerConnection::fail(const QString& what, PGresult* result) {
  const int code = CodeOf(result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr);
  // lock_timeout ran out (55P03).
  const bool lockGivenUp = result && QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)) == "55P03";
  const QString text = result ? Trimmed(PQresultErrorMessage(result)) : Trimmed(PQerrorMessage(conn_));
  if (result) PQclear(result);
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The server went away: whatever the transaction held is gone; the next command
    // connects again, but a change of the transaction's owner is refused until it has ended
    // the transaction (it would be stored alone).
    const bool committing = lastCommand_.trimmed().startsWith(QLatin1String("COMMIT"), Qt::CaseInsensitive);
    lost_ = transactionOpen_ && !committing;
    close();
    transactionOpen_ = false;
    if (committing)
      throw DbError(QStringLiteral("与数据库服务器 %1 的连接在提交时断开，无法确定本次操作是否已保存，请核对\n%2")
                        .arg(server_, text),
                    kIoError);
    throw DbError(QStringLiteral("与数据库服务器 %1 的连接已断开，本次操作没有保存\n%2").arg(server_, text), kIoError);
  }
  if (lockGivenUp) {
    throw DbError(QStringLiteral("等待其他工作站%1完成已超过 %2 秒（main.ini [database] locktimeout），已放弃，"
                                 "未完成的改动没有保存\n%3")
                      .arg(waitedFor_.isEmpty() ? QString() : QStringLiteral("（%1）").arg(waitedFor_))
                      .arg(lockTimeout_ % 1000 ? QString::number(lockTimeout_ / 1000.0, 'f', 1)
                                               : QString::number(lockTimeout_ / 1000))
                      .arg(text),
                  kBusy);
  }
  // The sentence first, the server's own words on the lines after it.
  throw DbError(QStringLiteral("数据库服务器 %1 %2\n%3").arg(server_, what, text), code);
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
    if (held) {
      lost_ = true;
      throw DbError(QStringLiteral("与数据库服务器 %1 的连接已断开，本次操作没有保存").arg(server_), kIoError);
    }
  }
  if (lost_) {
    // The transaction died with the connection. Its end (ROLLBACK) is what the owner does
    // next; a reading may go on, and a new transaction starts afresh; a change would be
    // stored alone.
    const QString start = lastCommand_.trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
    if (start == QLatin1String("BEGIN")) {
      lost_ = false;
    } else if (start != QLatin1String("SELECT") && start != QLatin1String("ROLLBACK")) {
      throw DbError(QStringLiteral("与数据库服务器 %1 的连接已断开，本次操作没有保存").arg(server_), kIoError);
    }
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
  lastCommand_ = sql;
  if (lost_ && sql.trimmed().compare(QLatin1String("ROLLBACK"), Qt::CaseInsensitive) == 0) {
    lost_ = false;  // nothing is left to roll back
    return PQmakeEmptyPGresult(nullptr, PGRES_COMMAND_OK);
  }
  if (pending_) throw DbError(QStringLiteral("数据库服务器 %1 正在执行上一条语句，请稍后再试").arg(server_), kBusy);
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
      default: {
        const QString text = v.toString();
        // The server's text ends at a NUL: refused as a value, never stored cut short.
        if (text.contains(QChar(0)))
          throw DbError(QStringLiteral("文字中含有空字符（\\0），数据库服务器不能保存：%1")
                            .arg(QString(text).replace(QChar(0), QStringLiteral("\\0")).left(60)),
                        kMismatch);
        texts[k] = text.toUtf8();
      }
    }
    values[k] = texts[k].constData();
    lengths[k] = int(texts[k].size());
  }
  PGresult* result = send(statement, int(params.size()), types.data(), values.data(), lengths.data(), formats.data());
  if (Retry(result, sql)) {
    // The server had dropped the connection while nothing was open: a reading or the start of
    // a transaction (which cannot have been carried out twice) goes to a new connection.
    PQclear(result);
    close();
    connect();
    result = send(statement, int(params.size()), types.data(), values.data(), lengths.data(), formats.data());
  }
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(QStringLiteral("执行失败"), result);
  settle(result);
  return result;
}

namespace {

thread_local Progress* waitProgress = nullptr;

}  // namespace

bool HoldsNulText(const QVariant& value) {
  return value.typeId() == QMetaType::QString && value.toString().contains(QChar(0));
}

QString ServerWaitText() { return QStringLiteral("正在等待其他工作站完成…"); }

qint64 ServerConnection::RoundTrips() { return roundTrips.load(); }

ScopedServerWaitNotice::ScopedServerWaitNotice(Progress& progress) : previous_(waitProgress) {
  waitProgress = &progress;
}

ScopedServerWaitNotice::~ScopedServerWaitNotice() { waitProgress = previous_; }

QString ServerConnection::lockHolders(PGconn*& side) {
  if (!side) {
    QString why;
    bool login = false, wanted = false;
    side = dial(&why, &login, &wanted);
    if (!side) return {};
  }
  const QByteArray pid = QByteArray::number(PQbackendPID(conn_));
  const char* values[] = {pid.constData()};
  const Result r(PQexecParams(side,
                              "SELECT a.wait_event_type = 'Lock', (SELECT string_agg(DISTINCT "
                              "coalesce(nullif(b.application_name, ''), 'pid ' || b.pid) || "
                              "coalesce(' ' || host(b.client_addr), ''), '、') FROM pg_stat_activity b "
                              "WHERE b.pid = ANY (pg_blocking_pids(a.pid))) FROM pg_stat_activity a WHERE a.pid = $1",
                              1, nullptr, values, nullptr, nullptr, 0));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) return {};
  if (QByteArray(PQgetvalue(r.get(), 0, 0)) != "t") return QStringLiteral("");
  const QString holders = QString::fromUtf8(PQgetvalue(r.get(), 0, 1));
  return holders.isEmpty() ? QStringLiteral("?") : holders;
}

PGresult* ServerConnection::send(const QByteArray& statement, int count, const Oid* types, const char* const* values,
                                 const int* lengths, const int* formats) {
  waitedFor_.clear();
  // Statements without values (a script) may be several at once.
  const int sent = count < 0
                       ? PQsendQuery(conn_, statement.constData())
                       : PQsendQueryParams(conn_, statement.constData(), count, types, values, lengths, formats, 0);
  if (!sent) return nullptr;
  ++roundTrips;
  pending_ = true;
  PGconn* side = nullptr;
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto asked = started;
  bool told = false;
  // Until each result is ready (a script's statements come one after the other, and any of
  // them may wait), then the next.
  PGresult* last = nullptr;
  for (;;) {
    if (PQconsumeInput(conn_) != 1 || !PQisBusy(conn_)) {
      PGresult* r = PQgetResult(conn_);
      if (!r) break;
      if (last) PQclear(last);
      last = r;
      continue;
    }
    pollfd wait{PQsocket(conn_), POLLIN, 0};
    const int ready = poll(&wait, 1, 250);
    if (ready < 0 && errno != EINTR) {
      // Without a poll the results are waited for as they come.
      while (PGresult* r = PQgetResult(conn_)) {
        if (last) PQclear(last);
        last = r;
      }
      break;
    }
    if (ready != 0) continue;
    if (told) {
      waitProgress->yieldWaiting();  // the window stays alive while it waits
      continue;
    }
    // A second without an answer, and each second after: a lock held by another station, or
    // only a long statement?
    const auto now = Clock::now();
    if (now - started < std::chrono::seconds(1) || now - asked < std::chrono::seconds(1)) continue;
    asked = now;
    const QString holders = lockHolders(side);
    if (holders.isEmpty()) continue;
    waitedFor_ = holders;
    if (waitProgress) {
      told = true;
      waitProgress->setWaiting(QStringLiteral("%1（%2）").arg(ServerWaitText(), holders));
    }
  }
  if (side) PQfinish(side);
  pending_ = false;
  if (told) waitProgress->setWaiting(QString());
  return last;
}

int ServerConnection::exec(const QString& sql, const Params& params) {
  const Result result(run(sql, params));
  changes_ = QByteArray(PQcmdTuples(result.get())).toInt();
  return changes_;
}

RowSet ServerConnection::query(const QString& sql, const Params& params) {
  const Result result(run(sql, params));
  PGresult* r = result.get();
  changes_ = QByteArray(PQcmdTuples(r)).toInt();
  // The row number is a column here, but in the embedded file a hidden one: a "*" does not
  // bring it unless the statement names it.
  static const QRegularExpression named(QStringLiteral("\\browid\\b"), QRegularExpression::CaseInsensitiveOption);
  const bool hideRowNumber = !named.match(sql).hasMatch();
  QStringList columns;
  QVector<int> kept;
  for (int c = 0; c < PQnfields(r); ++c) {
    const QString name = QString::fromUtf8(PQfname(r, c));
    if (hideRowNumber && name == QLatin1String("rowid")) continue;
    columns << spellings_.value(name, name);
    kept << c;
  }
  const int width = int(kept.size());
  QVector<QVariantList> rows;
  rows.reserve(PQntuples(r));
  for (int row = 0; row < PQntuples(r); ++row) {
    QVariantList values;
    values.reserve(width);
    for (int k = 0; k < width; ++k) {
      const int c = kept[k];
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
  lastCommand_ = sql;
  if (lost_ && sql.trimmed().compare(QLatin1String("ROLLBACK"), Qt::CaseInsensitive) == 0) {
    lost_ = false;  // nothing is left to roll back
    return;
  }
  if (pending_) throw DbError(QStringLiteral("数据库服务器 %1 正在执行上一条语句，请稍后再试").arg(server_), kBusy);
  ready();
  rollbackAsked_ = sql.trimmed().startsWith(QLatin1String("ROLLBACK"), Qt::CaseInsensitive);
  const QByteArray script = Translate(sql, nullptr).toUtf8();
  PGresult* result = send(script, -1, nullptr, nullptr, nullptr, nullptr);
  if (Retry(result, sql)) {
    PQclear(result);
    close();
    connect();
    result = send(script, -1, nullptr, nullptr, nullptr, nullptr);
  }
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(QStringLiteral("执行失败"), result);
  settle(result);
  PQclear(result);
}

}  // namespace vd
