// A thin layer over SQLCipher: one keyed connection, prepared statements with
// bound values, row sets with named columns, RAII transactions and attachments.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "Errors.h"

#include <exception>
#include <functional>
#include <memory>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;

namespace vd {

// Any failure of the database. Common failures (locked, damaged, read-only, disk full...)
// read as a sentence naming the file, followed by the engine's own text.
class DbError : public VdError {
 public:
  explicit DbError(const QString& message, int code = 0) : VdError(message), code_(code) {}
  int code() const { return code_; }
  // A constraint (a unique index, NOT NULL, a CHECK) refused the row.
  bool isConstraint() const;
  // The row was refused for its values (a constraint, a value too large or of a wrong type),
  // as opposed to a failure of the file or the connection.
  bool isRowRefused() const;
  // Another connection or program holds a lock the statement needed.
  bool isBusy() const;
  // The database server refused the login (a user or password is wanted or wrong).
  bool isLoginRefused() const { return code_ == kLoginRefused; }
  static constexpr int kLoginRefused = 23;  // the embedded engine's "not authorized"

 private:
  int code_;
};

// The operator's text for an engine error code.
QString DescribeDbError(int code, const QString& engineText, const QString& file);

using Params = QVariantList;

// The rows of one query, all in memory, with columns found by name
// without regard to case (the schema is read as Jet read it).
class RowSet {
 public:
  RowSet() = default;
  RowSet(QStringList columns, QVector<QVariantList> rows);

  int rowCount() const { return rows_.size(); }
  int columnCount() const { return columns_.size(); }
  bool isEmpty() const { return rows_.isEmpty(); }
  const QStringList& columns() const { return columns_; }
  // -1 when the column does not exist.
  int columnIndex(const QString& name) const;
  QVariant value(int row, int column) const { return rows_[row][column]; }
  // Throws DbError for an unknown column.
  QVariant value(int row, const QString& column) const;
  // The value as trimmed text (null reads as empty).
  QString text(int row, const QString& column) const;
  const QVariantList& row(int index) const { return rows_[index]; }

 private:
  QStringList columns_;
  QHash<QString, int> index_;
  QVector<QVariantList> rows_;
};

class Database;
class ServerConnection;

// A prepared statement; values are bound by position (1-based) in the order given.
class Statement {
 public:
  Statement(Database& db, const QString& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int position, const QVariant& value);
  void bindAll(const Params& params);
  // Steps once: true while a row is available.
  bool step();
  void reset();
  int columnCount() const;
  QString columnName(int column) const;
  QVariant column(int column) const;
  QStringList columnNames() const;
  // The embedded engine's own statement (null on a server): for readers that take its values
  // without a detour through QVariant.
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  // On a server the statement runs at its first step, with the values bound by then; its rows
  // are then read from memory.
  void runOnServer() const;
  Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
  QString sql_;
  mutable Params values_;
  mutable RowSet rows_;
  mutable int row_ = -1;
  mutable bool ran_ = false;
};

// Cipher page sizes: files made before 8,192-byte pages have 1,024-byte ones; both open.
constexpr int kOldFilePageSize = 1024;
constexpr int kNewFilePageSize = 8192;

class Database {
 public:
  // ReadOnly: an existing file that this connection never writes (not even to finish what a
  // crashed writer left in its journal: such a file is refused).
  enum class OpenMode { MustExist, Create, ReadOnly };

  Database();
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens the file with its key and proves the key by reading the schema.
  // A missing file (MustExist), a wrong key, a corrupt or locked file throw DbError;
  // the file is never modified by a failed open.
  void open(const QString& path, const QString& key, OpenMode mode = OpenMode::MustExist);
  // Works on the office's database server instead of a file (see ServerConnection::open):
  // the same statements, tables and transactions. path() is then the server as messages name
  // it, and what only a file can do (attaching, snapshots, backups) is refused or done its
  // own way.
  void openServer(const QString& url, const QString& user = {}, const QString& password = {});
  void close();
  bool isOpen() const { return db_ != nullptr || server_ != nullptr; }
  bool isServer() const { return server_ != nullptr; }
  ServerConnection* server() const { return server_.get(); }
  const QString& path() const { return path_; }

  // Runs one or more statements without parameters or results.
  void execScript(const QString& sql);
  // Runs one statement with bound values; returns the number of rows it changed.
  int exec(const QString& sql, const Params& params = {});
  RowSet query(const QString& sql, const Params& params = {});
  // First column of the first row, or an invalid QVariant when there is no row.
  QVariant scalar(const QString& sql, const Params& params = {});
  qint64 lastInsertRowId() const;
  // Rows changed by the last statement that finished.
  int changes() const;
  bool tableExists(const QString& table, const QString& schema = QStringLiteral("main"));
  QStringList tableColumns(const QString& table, const QString& schema = QStringLiteral("main"));
  bool inTransaction() const;
  // On a server: what other stations changed in the applicant table since the last call
  // ("I", "U" or "D" followed by the id, or "*" for many rows at once); empty for a file.
  QStringList takeChangeNotices();
  // How long a statement waits for another connection's lock before it fails (3 s by default).
  void setBusyTimeout(int milliseconds);

  sqlite3* handle() const { return db_; }
  // The open file's cipher page size (0 for a file without a key).
  int cipherPageSize() const { return pageSize_; }

  // Copies the whole open database into a new keyed file through the online backup (from a
  // server: every table of the schema, as one moment of it).
  void backupTo(const QString& path, const QString& key);
  // Writes a byte copy of the database file to `target` (created or replaced) and flushes it
  // to the disk. The bytes are read through the connection's own file handle while it holds a
  // read transaction, so no writer, here or in another process, changes the file meanwhile:
  // the copy is the database as of one moment, encrypted with the same key. A file in
  // write-ahead-log mode is copied through the online backup instead. A failure removes the
  // partial target and throws. Not inside a transaction of this connection.
  using CopyProgress = std::function<void(qint64 done, qint64 total)>;
  void snapshotTo(const QString& target, const QString& key, const CopyProgress& progress = {});

 private:
  bool openWith(const QString& path, const QByteArray& key, OpenMode mode, int pageSize, bool last);
  sqlite3* db_ = nullptr;
  std::unique_ptr<ServerConnection> server_;
  QString path_;
  int pageSize_ = 0;
};

// Begins on construction, rolls back on destruction unless committed. An immediate
// transaction takes the write lock of every attached file at once; a deferred one takes a
// file's lock at its first read or write, so a file attached read-only can take part.
class Transaction {
 public:
  enum class Start { Immediate, Deferred };
  explicit Transaction(Database& db, Start start = Start::Immediate);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool active_ = false;
};

// A row's statements where the caller goes on after a refused row, inside a transaction. The
// embedded file undoes a failed statement alone; a database server spoils the whole
// transaction instead, so there the row stands in a savepoint, undone when the row is
// refused (the guard destroyed without release()). Outside a transaction, and on the file, it
// does nothing.
class RowSavepoint {
 public:
  explicit RowSavepoint(Database& db);
  ~RowSavepoint();
  RowSavepoint(const RowSavepoint&) = delete;
  RowSavepoint& operator=(const RowSavepoint&) = delete;
  void release();

 private:
  Database& db_;
  bool open_ = false;
};

// Attaches another keyed database under a schema name for its lifetime. The file is
// checked (it must exist, open with the key and pass a quick check) before use. Attached
// read-only, the file is never written, whatever the statements try.
//
// Check::Whole reads the file whole (a quick check) before the guard exists. Check::Concurrently
// runs that check on a connection and thread of its own while the caller works with the file
// (the key and the page size are proven first); confirm() waits for it and throws what the
// whole check would have thrown. The caller keeps everything it derives from the file
// uncommitted until confirm() has returned, and reports a fault met meanwhile through confirm()
// first: in a damaged file the check's message is the one that tells what is wrong.
//
// On a database server the file is opened on a connection of its own, checked whole, and its
// tables copied into tables of the server session (schema() is then "pg_temp"), which the
// same statements read; they are dropped with the guard. The file is never written.
class AttachGuard {
 public:
  enum class Access { ReadWrite, ReadOnly };
  enum class Check { Whole, Concurrently };
  AttachGuard(Database& db, const QString& path, const QString& key, const QString& schema = QStringLiteral("other"),
              Access access = Access::ReadWrite, Check check = Check::Whole);
  ~AttachGuard();
  AttachGuard(const AttachGuard&) = delete;
  AttachGuard& operator=(const AttachGuard&) = delete;
  const QString& schema() const { return schema_; }
  void confirm();

 private:
  void checkConcurrently(const QString& path, const QString& key, const QString& stamp);
  void copyToServer(const QString& path, const QString& key);
  Database& db_;
  QStringList copied_;
  QString schema_;
  bool attached_ = false;
  std::thread checker_;
  std::exception_ptr checkError_;
  QString stamp_;
  bool pending_ = false;
};

// Standard quoting of a string literal; for messages and generated scripts only,
// values reach statements bound.
QString QuotedLiteral(const QString& text);

}  // namespace vd
