// A connection to an office's database server (PostgreSQL, through libpq): statements written
// with "?" placeholders as for the embedded file, values bound (never spliced), rows as row
// sets, and failures that name the server. A connection the server dropped is made again at
// the next command; a transaction it was in is gone, and says so.
#pragma once

#include "Database.h"

#include <QHash>
#include <QString>

#include <functional>

struct pg_conn;
struct pg_result;

namespace vd {

// A statement written for the embedded file, as the server takes it; every difference of the
// two dialects that statements meet is made here:
// - the "?" placeholders numbered ($1, $2, ...); a "?" inside a string literal, a quoted name
//   or a comment stays as it is;
// - quoted names in lower case, as the server keeps the schema's names (it folds unquoted
//   ones so), while the program quotes some of them in their mixed case ("jddwZip");
// - the applicant's column user, a word the server reserves, quoted wherever it stands alone.
// - "INSERT OR IGNORE" as "ON CONFLICT DO NOTHING";
// - ifnull() as coalesce(), char() as chr();
// - "a IS b" between values (not NULL) as "IS NOT DISTINCT FROM";
// - LIKE as ILIKE without an escape character: the embedded engine ignores the case of
//   Latin letters and escapes nothing;
// - the qualifier "temp." as "pg_temp.", and the scratch tables (Errtemp) made in it;
// - the bare name "rowid", which the server has as a column, is left as it is.
QString ServerStatement(const QString& sql);

// A server address as it may be kept in main.ini: the password (user:password@, password=)
// taken out; it belongs in the operator's ~/.pgpass.
QString AddressWithoutPassword(const QString& url);

// What an operator reads where the embedded file's backup or snapshot is asked of a server.
QString ServerBackupMessage(const QString& server);

class Progress;

// Whether a value is a text holding a NUL, which the server's text cannot keep (a statement
// refuses it as the row's value).
bool HoldsNulText(const QVariant& value);

// The parts of a row in the bulk copy's binary form: the row's start (its number of values),
// then each value: bytes (a text as UTF-8), a whole number (bigint) or a null.
void AppendCopyRow(QByteArray& out, int values);
void AppendCopyBytes(QByteArray& out, const char* data, qsizetype size);
void AppendCopyInt8(QByteArray& out, qint64 n);
void AppendCopyNull(QByteArray& out);

// The gauge of the work at hand: while one of its statements has waited a second for a lock
// that another station holds, it reads "正在等待其他工作站完成…" (with the stations named).
// Installed by a command or window for as long as the work runs (one per thread, innermost wins).
class ScopedServerWaitNotice {
 public:
  explicit ScopedServerWaitNotice(Progress& progress);
  ~ScopedServerWaitNotice();
  ScopedServerWaitNotice(const ScopedServerWaitNotice&) = delete;
  ScopedServerWaitNotice& operator=(const ScopedServerWaitNotice&) = delete;

 private:
  Progress* previous_;
};

// What the gauge reads while a statement waits for another station.
QString ServerWaitText();

class ServerConnection {
 public:
  ServerConnection() = default;
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // url: postgresql://host[:port]/database[?options]. An empty user or password leaves them
  // to the URL, the environment and the operator's ~/.pgpass. TLS is used when the server
  // offers it. Throws DbError naming the server when it cannot be reached or refuses the login.
  void open(const QString& url, const QString& user = {}, const QString& password = {});
  // The user an address names (empty when it names none or cannot be read).
  static QString UserOf(const QString& url);
  // Commands sent to a server by this process so far (each waits for the server's answer: a
  // round trip), for the benchmarks.
  static qint64 RoundTrips();
  void close();
  bool isOpen() const { return conn_ != nullptr; }
  // host:port/database, as messages name it.
  const QString& server() const { return server_; }

  int exec(const QString& sql, const Params& params = {});
  RowSet query(const QString& sql, const Params& params = {});
  QVariant scalar(const QString& sql, const Params& params = {});
  // Statements without values, separated by semicolons.
  void execScript(const QString& sql);
  bool inTransaction() const;
  // Whether the open transaction has had a statement fail: it can only be rolled back.
  bool transactionFailed() const;
  // Rows the last statement changed, and the number given to the last row it inserted.
  int changes() const { return changes_; }
  qint64 lastInsertRowId();
  // How long a statement waits for another connection's row, table or advisory lock before it
  // fails, saying whom it waited for.
  void setLockTimeout(int milliseconds);
  int lockTimeout() const { return lockTimeout_; }
  // Loads rows into a table through the server's bulk copy: `next` fills one row's values
  // (in the order of `columns`) and returns false after the last. Photos go as bytes, nulls
  // as nulls. Returns the number of rows loaded; a failure loads none of them.
  qint64 copyIn(const QString& table, const QStringList& columns, const std::function<bool(QVariantList&)>& next);
  // The same in the copy's binary form with `next` appending one whole row (AppendCopyRow, then a
  // value per column): rows read from another engine go without a detour through QVariant.
  qint64 copyInRows(const QString& table, const QStringList& columns, const std::function<bool(QByteArray&)>& next);
  // Inside a transaction: waits until no other session holds the same key, and holds it until
  // this transaction ends (an advisory lock of the server, named by the text).
  void lockUntilCommit(const QString& key);
  // The notices of a channel this session listens to that have arrived since the last call,
  // without waiting; after the connection was made again (notices may have been missed
  // meanwhile) the first is "*".
  QStringList takeNotices(const QString& channel);
  // Result columns are named as the server folds them (lower case); a name found here (by its
  // lower case) is given in its own spelling instead, as the embedded file names it.
  void setColumnSpellings(const QHash<QString, QString>& spellings) { spellings_ = spellings; }
  // Statements run on every new connection, after the program's own settings (the session's
  // scratch tables); run now as well when connected.
  void setSessionScript(const QString& sql);
  // Ends an open transaction without storing it; never throws (for destructors).
  void rollbackQuietly() noexcept;
  // Runs statements without values, ignoring a failure (for destructors).
  void execQuietly(const char* sql) noexcept;
  // The columns of a table (schema "main": the database's own or this session's scratch
  // tables; "temp": the scratch ones), without the row number; empty when it does not exist.
  QStringList tableColumns(const QString& table, const QString& schema = QStringLiteral("main"));

 private:
  // The bulk copy in the text form (`next` appends a row without its line end) or the binary
  // one (`next` appends a whole row).
  qint64 copyInForm(const QString& table, const QStringList& columns, bool binary,
                    const std::function<bool(QByteArray&)>& next);
  pg_result* run(const QString& sql, const Params& params);
  // Sends a statement and waits for its result; after a second, asks on a connection of its
  // own whether the statement waits for another session's lock (and whose), tells the gauge,
  // and keeps the answer for the message of a lock wait given up.
  pg_result* send(const QByteArray& statement, int count, const unsigned* types, const char* const* values,
                  const int* lengths, const int* formats);
  // Whom this connection's statement waits for ("" when it waits for no lock); null when that
  // cannot be asked.
  QString lockHolders(pg_conn*& side);
  // A new connection with this one's settings, or nullptr with the reason in *why.
  pg_conn* dial(QString* why, bool* login, bool* wanted);
  void connect();
  // Before a command: a connection dropped since the last one is made again, or, when it was
  // inside a transaction, the failure said.
  void ready();
  // After a command: whether a transaction is open now; a COMMIT that rolled back fails.
  void settle(pg_result* result);
  // Whether a command failed only because the connection had dropped while nothing was open,
  // and is one that may go to a new connection (a reading, the start of a transaction).
  bool Retry(pg_result* result, const QString& sql) const;
  [[noreturn]] void fail(const QString& what, pg_result* result);

  pg_conn* conn_ = nullptr;
  QString url_, user_, password_, server_;
  bool transactionOpen_ = false, rollbackAsked_ = false;
  // The connection dropped inside a transaction whose owner has not ended it yet.
  bool lost_ = false;
  QString lastCommand_;
  int changes_ = 0;
  int lockTimeout_ = 3000;
  // A statement is on its way (another may not start on this connection meanwhile), and the
  // sessions the last one waited for.
  bool pending_ = false;
  QString waitedFor_;
  QString sessionScript_;
  QHash<QString, QString> spellings_;
  bool connectedBefore_ = false, missedNotices_ = false;
  // The column types of the tables copied into (copyIn), by table.
  QHash<QString, QHash<QString, QString>> columnTypes_;
};

}  // namespace vd
