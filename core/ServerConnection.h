// A connection to an office's database server (PostgreSQL, through libpq): statements written
// with "?" placeholders as for the embedded file, values bound (never spliced), rows as row
// sets, and failures that name the server. A connection the server dropped is made again at
// the next command; a transaction it was in is gone, and says so.
#pragma once

#include "Database.h"

#include <QString>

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
QString ServerStatement(const QString& sql);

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

 private:
  pg_result* run(const QString& sql, const Params& params);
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
};

}  // namespace vd
