#include "Database.h"

#include "Files.h"
#include "Schema.h"
#include "ServerConnection.h"
#include "ServerSchema.h"
#include "ServerTransfer.h"
#include "WriteBehind.h"

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <system_error>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vd {

namespace {

QString ErrorOf(sqlite3* db) {
  return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("database not open");
}

QString FileOf(sqlite3* db) {
  const char* name = db ? sqlite3_db_filename(db, "main") : nullptr;
  return name ? QString::fromUtf8(name) : QString();
}

void Check(sqlite3* db, int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  throw DbError(DescribeDbError(rc, ErrorOf(db), FileOf(db)), rc);
}

}  // namespace

bool DbError::isConstraint() const { return (code_ & 0xff) == SQLITE_CONSTRAINT; }

bool DbError::isBusy() const {
  const int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool DbError::isRowRefused() const {
  const int primary = code_ & 0xff;
  return primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH || primary == SQLITE_TOOBIG;
}

QString DescribeDbError(int code, const QString& engineText, const QString& file) {
  QString sentence;
  if (code == SQLITE_READONLY_ROLLBACK) {
    sentence = QStringLiteral("数据库文件上次写入时中断，旁边留有未完成的日志文件（-journal），只读时无法读取：%1");
    return sentence.arg(QDir::toNativeSeparators(file)) + QStringLiteral("\n") + engineText;
  }
  if (code == SQLITE_READONLY_DBMOVED) {
    // The name now leads to another file (a restore, a copy over it): what this connection
    // would write belongs to the file that was there before.
    sentence = QStringLiteral("数据库文件在本次操作进行时被数据恢复或其他程序替换了，此后的改动没有保存：%1");
    return sentence.arg(QDir::toNativeSeparators(file)) + QStringLiteral("\n") + engineText;
  }
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      sentence = QStringLiteral("数据库文件正被其他程序或窗口使用，暂时无法读写，请稍后重试：%1");
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      sentence = QStringLiteral("数据库文件已损坏或密码不符，无法读取：%1");
      break;
    case SQLITE_READONLY:
      sentence = QStringLiteral("数据库文件是只读的，修改无法保存，请检查文件和所在目录的写入权限：%1");
      break;
    case SQLITE_FULL:
      sentence = QStringLiteral("磁盘空间已满，数据库文件无法写入：%1");
      break;
    case SQLITE_IOERR:
      sentence = QStringLiteral("读写数据库文件时发生磁盘错误：%1");
      break;
    case SQLITE_CANTOPEN:
      sentence = QStringLiteral("无法打开数据库文件：%1");
      break;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      sentence = QStringLiteral("没有访问数据库文件的权限：%1");
      break;
    default:
      return engineText;
  }
  return sentence.arg(file.isEmpty() ? QStringLiteral("（内存数据库）") : QDir::toNativeSeparators(file)) +
         QStringLiteral("\n") + engineText;
}

// ---------------------------------------------------------------- RowSet

RowSet::RowSet(QStringList columns, QVector<QVariantList> rows) : columns_(std::move(columns)), rows_(std::move(rows)) {
  for (int i = 0; i < columns_.size(); ++i) {
    const QString key = columns_[i].toLower();
    if (!index_.contains(key)) index_.insert(key, i);
  }
}

int RowSet::columnIndex(const QString& name) const { return index_.value(name.toLower(), -1); }

QVariant RowSet::value(int row, const QString& column) const {
  const int c = columnIndex(column);
  if (c < 0) throw DbError(QStringLiteral("no column %1 in the result").arg(column));
  return rows_[row][c];
}

QString RowSet::text(int row, const QString& column) const {
  const QVariant v = value(row, column);
  if (v.isNull()) return {};
  return v.toString().trimmed();
}

// ---------------------------------------------------------------- Statement

Statement::Statement(Database& db, const QString& sql) : db_(db), sql_(sql) {
  if (!db.isOpen()) throw DbError(QStringLiteral("database not open"));
  if (db.isServer()) return;
  const QByteArray utf8 = sql.toUtf8();
  Check(db.handle(), sqlite3_prepare_v2(db.handle(), utf8.constData(), utf8.size(), &stmt_, nullptr));
  if (!stmt_) throw DbError(QStringLiteral("empty statement"));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::runOnServer() const {
  if (ran_) return;
  rows_ = db_.server()->query(sql_, values_);
  row_ = -1;
  ran_ = true;
}

void Statement::bind(int position, const QVariant& value) {
  if (db_.isServer()) {
    if (position < 1) throw DbError(QStringLiteral("bad value position %1").arg(position));
    while (values_.size() < position) values_ << QVariant();
    values_[position - 1] = value;
    return;
  }
  int rc = SQLITE_OK;
  if (value.isNull() || !value.isValid()) {
    rc = sqlite3_bind_null(stmt_, position);
  } else {
    switch (value.typeId()) {
      case QMetaType::Bool:
        rc = sqlite3_bind_int(stmt_, position, value.toBool() ? 1 : 0);
        break;
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::LongLong:
      case QMetaType::ULongLong:
      case QMetaType::Long:
      case QMetaType::ULong:
        rc = sqlite3_bind_int64(stmt_, position, value.toLongLong());
        break;
      case QMetaType::Double:
      case QMetaType::Float:
        rc = sqlite3_bind_double(stmt_, position, value.toDouble());
        break;
      case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        rc = sqlite3_bind_blob64(stmt_, position, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
        break;
      }
      default: {
        const QByteArray utf8 = value.toString().toUtf8();
        rc = sqlite3_bind_text64(stmt_, position, utf8.constData(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
    }
  }
  Check(db_.handle(), rc);
}

void Statement::bindAll(const Params& params) {
  if (db_.isServer()) {
    values_ = params;  // the server counts them when the statement runs
    return;
  }
  const int expected = sqlite3_bind_parameter_count(stmt_);
  if (expected != params.size())
    throw DbError(QStringLiteral("statement takes %1 values, %2 given").arg(expected).arg(params.size()));
  for (int i = 0; i < params.size(); ++i) bind(i + 1, params[i]);
}

bool Statement::step() {
  if (db_.isServer()) {
    runOnServer();
    return ++row_ < rows_.rowCount();
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The statement's own error code; step() returns only the generic one on older engines.
  const int code = sqlite3_errcode(db_.handle());
  throw DbError(DescribeDbError(sqlite3_extended_errcode(db_.handle()), ErrorOf(db_.handle()), FileOf(db_.handle())),
                code);
}

void Statement::reset() {
  if (db_.isServer()) {
    ran_ = false;
    rows_ = RowSet();
    values_.clear();
    return;
  }
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const {
  if (db_.isServer()) {
    runOnServer();
    return rows_.columnCount();
  }
  return sqlite3_column_count(stmt_);
}

QString Statement::columnName(int column) const {
  if (db_.isServer()) {
    runOnServer();
    return rows_.columns().value(column);
  }
  return QString::fromUtf8(sqlite3_column_name(stmt_, column));
}

QStringList Statement::columnNames() const {
  QStringList names;
  for (int i = 0; i < columnCount(); ++i) names << columnName(i);
  return names;
}

QVariant Statement::column(int column) const {
  if (db_.isServer()) {
    if (row_ < 0 || row_ >= rows_.rowCount() || column < 0 || column >= rows_.columnCount())
      return QVariant(QMetaType::fromType<QString>());
    return rows_.value(row_, column);
  }
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL:
      return QVariant(QMetaType::fromType<QString>());
    case SQLITE_INTEGER:
      return QVariant(static_cast<qlonglong>(sqlite3_column_int64(stmt_, column)));
    case SQLITE_FLOAT:
      return QVariant(sqlite3_column_double(stmt_, column));
    case SQLITE_BLOB: {
      const void* data = sqlite3_column_blob(stmt_, column);
      const int size = sqlite3_column_bytes(stmt_, column);
      return QVariant(QByteArray(static_cast<const char*>(data), size));
    }
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
      const int size = sqlite3_column_bytes(stmt_, column);
      return QVariant(QString::fromUtf8(text, size));
    }
  }
}

// ---------------------------------------------------------------- Database

Database::Database() = default;
Database::~Database() { close(); }

namespace {

// The cipher page sizes a file of ours may have, most likely first. Files made before the
// larger page have 1,024-byte pages, which a file length that is no multiple of 8,192 proves;
// new files have 8,192-byte pages (a 20 KB photo then crosses three pages instead of twenty,
// and every page is one decryption, one authentication and one system call).
QList<int> CandidatePageSizes(const QString& path) {
  const qint64 size = QFileInfo(path).size();
  if (size > 0 && size % kNewFilePageSize != 0) return {kOldFilePageSize};
  return {kNewFilePageSize, kOldFilePageSize};
}

// Deriving the cipher key from the passphrase and the file's salt (PBKDF2-HMAC-SHA1, 64,000
// rounds, 32 bytes: the derivation files of this system are keyed with) takes tens of
// milliseconds at every open and attachment. It is made once per passphrase and salt in this
// process and handed to the engine ready, as its raw-key form "x'...'". Empty for a file
// without a salt yet (new or empty) and for a plain file.
QByteArray PreparedKey(const QString& path, const QByteArray& passphrase) {
  if (passphrase.isEmpty()) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray salt = file.read(16);
  if (salt.size() != 16 || salt.startsWith("SQLite format 3")) return {};
  static std::mutex mutex;
  static QHash<QByteArray, QByteArray> keys;
  const QByteArray id = salt + passphrase;
  std::lock_guard<std::mutex> lock(mutex);
  if (const auto it = keys.constFind(id); it != keys.constEnd()) return it.value();
  unsigned char key[32];
  if (PKCS5_PBKDF2_HMAC_SHA1(passphrase.constData(), static_cast<int>(passphrase.size()),
                             reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                             64000, static_cast<int>(sizeof key), key) != 1)
    return {};
  const QByteArray raw = "x'" + QByteArray(reinterpret_cast<const char*>(key), sizeof key).toHex() + "'";
  OPENSSL_cleanse(key, sizeof key);
  if (keys.size() >= 64) keys.clear();
  keys.insert(id, raw);
  return raw;
}

// The ways to read an existing file, most likely first: its page sizes with the prepared key,
// then with the passphrase itself (a file keyed with another derivation).
struct KeyAttempt {
  int pageSize;
  QByteArray key;
};
QList<KeyAttempt> KeyAttempts(const QString& path, const QString& passphrase, bool fresh) {
  const QByteArray pass = passphrase.toUtf8();
  const QList<int> sizes = fresh || pass.isEmpty() ? QList<int>{kNewFilePageSize} : CandidatePageSizes(path);
  QList<KeyAttempt> attempts;
  if (const QByteArray prepared = fresh ? QByteArray() : PreparedKey(path, pass); !prepared.isEmpty())
    for (int size : sizes) attempts.append({size, prepared});
  for (int size : sizes) attempts.append({size, pass});
  return attempts;
}

void SetCipherPageSize(sqlite3* db, const char* schema, int pageSize) {
  const QByteArray sql =
      QStringLiteral("PRAGMA %1.cipher_page_size = %2").arg(QLatin1String(schema)).arg(pageSize).toUtf8();
  sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
}

}  // namespace

void Database::open(const QString& path, const QString& key, OpenMode mode) {
  close();
  if (mode != OpenMode::Create)
    if (const QString why = OrdinaryFileProblem(path, QStringLiteral("数据库文件不存在：%1")); !why.isEmpty())
      throw DbError(why, SQLITE_CANTOPEN);
  const bool fresh = !QFileInfo(path).isFile() || QFileInfo(path).size() == 0;
  const QList<KeyAttempt> attempts = KeyAttempts(path, key, fresh);
  for (int i = 0; i < attempts.size(); ++i) {
    // A wrong page size reads as a wrong key: the next way is tried before giving up.
    if (openWith(path, attempts[i].key, mode, attempts[i].pageSize, i + 1 == attempts.size())) return;
  }
}

bool Database::openWith(const QString& path, const QByteArray& k, OpenMode mode, int pageSize, bool last) {
  // URI names let ATTACH open a file read-only; a plain path stays a path because it is
  // made absolute ("file:" never starts one).
  int flags = (mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_FULLMUTEX |
              SQLITE_OPEN_URI;
  if (mode == OpenMode::Create) flags |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  const QByteArray file = QFileInfo(path).absoluteFilePath().toUtf8();
  int rc = sqlite3_open_v2(file.constData(), &db, flags, WriteBehindVfsName());
  if (rc != SQLITE_OK) {
    const QString text = DescribeDbError(rc, ErrorOf(db), path);
    sqlite3_close(db);
    throw DbError(text, rc);
  }
  // An empty key means a plain file; it cannot read an encrypted one.
  rc = k.isEmpty() ? SQLITE_OK : sqlite3_key(db, k.constData(), static_cast<int>(k.size()));
  if (rc == SQLITE_OK) {
    // Files stay exchangeable with workstations whose SQLCipher 4 builds would otherwise
    // use other defaults; SQLCipher 3 ignores these pragmas. The page size comes after them.
    sqlite3_exec(db, "PRAGMA cipher_compatibility = 3; PRAGMA cipher_default_compatibility = 3", nullptr, nullptr,
                 nullptr);
    if (!k.isEmpty()) SetCipherPageSize(db, "main", pageSize);
    sqlite3_busy_timeout(db, 3000);
    // Reading the schema proves the key; nothing is written.
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    if (rc == SQLITE_NOTADB && !last) {
      sqlite3_close(db);
      return false;
    }
    QString text = DescribeDbError(sqlite3_extended_errcode(db), ErrorOf(db), path);
    if (rc == SQLITE_NOTADB)
      text = QStringLiteral("数据库文件无法打开（密码错误或文件已损坏）：%1").arg(path);
    else if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
      text = QStringLiteral("数据库文件被其他程序锁定：%1").arg(path);
    sqlite3_close(db);
    throw DbError(text, rc);
  }
  // The default cache (2,000 small pages) makes every index update of a large batch
  // re-read and re-decrypt pages; 64 MB keeps the working set in memory.
  sqlite3_exec(db, "PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
  db_ = db;
  path_ = path;
  pageSize_ = k.isEmpty() ? 0 : pageSize;
  return true;
}

void Database::openServer(const QString& url, const QString& user, const QString& password) {
  close();
  auto server = std::make_unique<ServerConnection>();
  server->setColumnSpellings(ServerColumnSpellings());
  server->setSessionScript(ServerSessionScript());
  server->open(url, user, password);
  path_ = server->server();
  pageSize_ = 0;
  server_ = std::move(server);
}

void Database::close() {
  server_.reset();
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

void Database::execScript(const QString& sql) {
  if (server_) return server_->execScript(sql);
  if (!db_) throw DbError(QStringLiteral("database not open"));
  char* err = nullptr;
  const QByteArray utf8 = sql.toUtf8();
  const int rc = sqlite3_exec(db_, utf8.constData(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    const QString text = err ? QString::fromUtf8(err) : ErrorOf(db_);
    sqlite3_free(err);
    throw DbError(DescribeDbError(rc, text, path_), rc);
  }
}

int Database::exec(const QString& sql, const Params& params) {
  if (server_) return server_->exec(sql, params);
  Statement st(*this, sql);
  st.bindAll(params);
  while (st.step()) {
  }
  return sqlite3_changes(db_);
}

int Database::changes() const { return server_ ? server_->changes() : sqlite3_changes(db_); }

RowSet Database::query(const QString& sql, const Params& params) {
  if (server_) return server_->query(sql, params);
  Statement st(*this, sql);
  st.bindAll(params);
  QVector<QVariantList> rows;
  const int n = st.columnCount();
  while (st.step()) {
    QVariantList row;
    row.reserve(n);
    for (int i = 0; i < n; ++i) row << st.column(i);
    rows << row;
  }
  return RowSet(st.columnNames(), std::move(rows));
}

QVariant Database::scalar(const QString& sql, const Params& params) {
  if (server_) return server_->scalar(sql, params);
  Statement st(*this, sql);
  st.bindAll(params);
  if (st.step() && st.columnCount() > 0) return st.column(0);
  return {};
}

qint64 Database::lastInsertRowId() const {
  return server_ ? server_->lastInsertRowId() : sqlite3_last_insert_rowid(db_);
}
void Database::setBusyTimeout(int milliseconds) {
  if (server_) server_->setLockTimeout(milliseconds);
  if (db_) sqlite3_busy_timeout(db_, milliseconds);
}

QStringList Database::takeChangeNotices() {
  return server_ ? server_->takeNotices(QStringLiteral("vd_bm")) : QStringList();
}

bool Database::inTransaction() const {
  if (server_) return server_->inTransaction();
  return db_ && !sqlite3_get_autocommit(db_);
}

bool Database::tableExists(const QString& table, const QString& schema) {
  // The schema name cannot be bound; only our own names are accepted.
  static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  if (!ident.match(schema).hasMatch()) throw DbError(QStringLiteral("bad schema name"));
  if (server_) return !server_->tableColumns(table, schema).isEmpty();
  return scalar(QStringLiteral("SELECT count(*) FROM %1.sqlite_master WHERE type='table' AND "
                               "lower(name)=lower(?)")
                    .arg(schema),
                {table})
             .toInt() > 0;
}

QStringList Database::tableColumns(const QString& table, const QString& schema) {
  static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  if (!ident.match(schema).hasMatch() || !ident.match(table).hasMatch())
    throw DbError(QStringLiteral("bad table name"));
  if (server_) return server_->tableColumns(table, schema);
  QStringList names;
  const RowSet rs = query(QStringLiteral("PRAGMA %1.table_info(\"%2\")").arg(schema, table));
  for (int i = 0; i < rs.rowCount(); ++i) names << rs.value(i, QStringLiteral("name")).toString();
  return names;
}

void Database::backupTo(const QString& path, const QString& key) {
  if (server_) {
    CopyServerToFile(*server_, path, key);
    return;
  }
  if (!db_) throw DbError(QStringLiteral("database not open"));
  if (QFileInfo::exists(path)) throw DbError(QStringLiteral("目标文件已存在：%1").arg(path));
  // The online backup copies page by page under a read lock, so writers elsewhere never
  // leave a torn copy; the target connection encrypts every page with its own key.
  sqlite3* target = nullptr;
  const QByteArray file = path.toUtf8();
  int rc = sqlite3_open_v2(file.constData(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, WriteBehindVfsName());
  const QByteArray k = key.toUtf8();
  if (rc == SQLITE_OK && !k.isEmpty()) rc = sqlite3_key(target, k.constData(), k.size());
  if (rc == SQLITE_OK && !k.isEmpty()) {
    // The online backup copies pages as they are: the copy has the source's page size.
    sqlite3_exec(target, "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr);
    SetCipherPageSize(target, "main", pageSize_ ? pageSize_ : kOldFilePageSize);
  }
  QString error;
  if (rc == SQLITE_OK) {
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", db_, "main");
    if (!backup) {
      rc = sqlite3_errcode(target);
      error = ErrorOf(target);
    } else {
      do {
        rc = sqlite3_backup_step(backup, 4096);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
      } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
      const int finish = sqlite3_backup_finish(backup);
      if (rc == SQLITE_DONE) rc = finish;
      if (rc != SQLITE_OK) error = ErrorOf(target);
    }
  } else {
    error = ErrorOf(target);
  }
  sqlite3_close_v2(target);
  if (rc != SQLITE_OK) {
    QString text = QStringLiteral("数据备份失败：%1").arg(DescribeDbError(rc, error, path));
    if (!QFile::remove(path) && QFile::exists(path))
      text += QStringLiteral("\n不完整的备份文件未能删除：%1").arg(QDir::toNativeSeparators(path));
    throw DbError(text, rc);
  }
}

namespace {

[[noreturn]] void CopyFailed(const QString& target, const QString& why) {
  throw DbError(QStringLiteral("无法写入文件：%1\n%2").arg(QDir::toNativeSeparators(target), why), SQLITE_IOERR);
}

bool FlushToDisk(QFile& file) {
  if (!file.flush()) return false;
#ifdef Q_OS_WIN
  return _commit(file.handle()) == 0;
#else
  return ::fsync(file.handle()) == 0;
#endif
}

}  // namespace

void Database::snapshotTo(const QString& target, const QString& key, const CopyProgress& progress) {
  if (server_) throw DbError(ServerBackupMessage(server_->server()));
  if (!db_) throw DbError(QStringLiteral("database not open"));
  if (inTransaction())
    throw DbError(QStringLiteral("数据库正在写入，不能复制：%1").arg(QDir::toNativeSeparators(path_)));
  if (!QFile::remove(target) && QFile::exists(target)) CopyFailed(target, QStringLiteral("已有的文件无法删除"));
  // Committed pages of a write-ahead log are not in the file yet.
  if (scalar(QStringLiteral("PRAGMA main.journal_mode"))
          .toString()
          .compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0) {
    backupTo(target, key);
    return;
  }
  // The read transaction holds the shared lock until the copy is complete; starting it
  // rolls back what a crashed writer left half done.
  execScript(QStringLiteral("BEGIN"));
  struct EndRead {
    sqlite3* db;
    ~EndRead() { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }
  } endRead{db_};
  scalar(QStringLiteral("SELECT count(*) FROM sqlite_master"));
  // The engine's own handle: a second descriptor of the same file, once closed, would drop
  // the locks this process holds on it.
  sqlite3_file* source = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &source) != SQLITE_OK || !source ||
      !source->pMethods)
    throw DbError(QStringLiteral("无法读取数据库文件：%1").arg(QDir::toNativeSeparators(path_)), SQLITE_IOERR);
  sqlite3_int64 size = 0;
  Check(db_, source->pMethods->xFileSize(source, &size));

  QFile out(target);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) CopyFailed(target, out.errorString());
  try {
    constexpr qint64 kChunk = 4 << 20;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (sqlite3_int64 done = 0; done < size;) {
      const int n = static_cast<int>(std::min<sqlite3_int64>(kChunk, size - done));
      const int rc = source->pMethods->xRead(source, buffer.get(), n, done);
      if (rc != SQLITE_OK) throw DbError(DescribeDbError(rc, ErrorOf(db_), path_), rc);
      if (out.write(buffer.get(), n) != n) CopyFailed(target, out.errorString());
      done += n;
      if (progress) progress(done, size);
    }
    if (!FlushToDisk(out)) CopyFailed(target, out.errorString());
    out.close();
    if (out.error() != QFileDevice::NoError) CopyFailed(target, out.errorString());
  } catch (...) {
    out.close();
    QFile::remove(target);  // best effort: the error goes on, and the next copy replaces it
    throw;
  }
}

// ---------------------------------------------------------------- Transaction

Transaction::Transaction(Database& db, Start start) : db_(db) {
  // The server takes its locks row by row as the statements need them.
  db_.execScript(start == Start::Immediate && !db.isServer() ? QStringLiteral("BEGIN IMMEDIATE")
                                                             : QStringLiteral("BEGIN"));
  active_ = true;
}

Transaction::~Transaction() {
  if (!active_) return;
  if (db_.server()) {
    db_.server()->rollbackQuietly();
  } else if (db_.handle()) {
    sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Transaction::commit() {
  db_.execScript(QStringLiteral("COMMIT"));
  active_ = false;
}

RowSavepoint::RowSavepoint(Database& db) : db_(db) {
  if (!db.server() || !db.inTransaction()) return;
  db.execScript(QStringLiteral("SAVEPOINT vd_row"));
  open_ = true;
}

void RowSavepoint::release() {
  if (!open_) return;
  open_ = false;
  db_.execScript(QStringLiteral("RELEASE SAVEPOINT vd_row"));
}

RowSavepoint::~RowSavepoint() {
  // A connection lost meanwhile fails the transaction's next statement instead.
  if (open_ && db_.server()) db_.server()->execQuietly("ROLLBACK TO SAVEPOINT vd_row; RELEASE SAVEPOINT vd_row");
}

// ---------------------------------------------------------------- AttachGuard

namespace {

// An error met while attaching a file names that file: the engine's own description would
// name the main database, which is not the one that failed.
DbError AttachedFileError(const DbError& e, int extendedCode, const QString& engineText, const QString& path) {
  if (e.code() == 0) return e;  // our own message, which names the file
  const int code = (extendedCode & 0xff) == (e.code() & 0xff) ? extendedCode : e.code();
  if ((code & 0xff) == SQLITE_NOTADB)
    return DbError(QStringLiteral("数据库文件无法打开（密码错误或文件已损坏）：%1").arg(QDir::toNativeSeparators(path)),
                   code);
  QString text = DescribeDbError(code, engineText, path);
  if (!text.contains(QDir::toNativeSeparators(path)))
    text = QStringLiteral("无法读取数据库文件：%1\n%2").arg(QDir::toNativeSeparators(path), engineText);
  return DbError(text, code);
}

}  // namespace

namespace {
// What identifies a file's contents for the check below: where it is, its size, and its
// modification and status-change times; empty when it cannot be read.
QString FileStamp(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return {};
  return QStringLiteral("%1|%2|%3|%4")
      .arg(info.absoluteFilePath())
      .arg(info.size())
      .arg(info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch())
      .arg(info.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch());
}

// The last file that passed the whole check, for two minutes.
struct CheckedFile {
  QString stamp;
  qint64 at = 0;
};
CheckedFile& LastChecked() {
  static CheckedFile last;
  return last;
}
bool RecentlyChecked(const QString& stamp) {
  const CheckedFile& last = LastChecked();
  return !stamp.isEmpty() && stamp == last.stamp && QDateTime::currentMSecsSinceEpoch() - last.at < 120000;
}
void RememberChecked(const QString& stamp) { LastChecked() = {stamp, QDateTime::currentMSecsSinceEpoch()}; }

// A quick check's answer: anything but "ok" is a damaged file.
void RequireWhole(const QVariant& check, const QString& path) {
  if (check.toString() != QStringLiteral("ok"))
    throw DbError(QStringLiteral("数据库文件已损坏：%1（%2）").arg(QDir::toNativeSeparators(path), check.toString()));
}

// Later attachments and connections start again from the engine's default page size.
void RestoreDefaultPageSize(Database& db) {
  sqlite3_exec(db.handle(),
               QStringLiteral("PRAGMA cipher_default_page_size = %1").arg(kOldFilePageSize).toUtf8().constData(),
               nullptr, nullptr, nullptr);
}
}  // namespace

AttachGuard::AttachGuard(Database& db, const QString& path, const QString& key, const QString& schema, Access access,
                         Check check)
    : db_(db), schema_(schema) {
  static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  if (!ident.match(schema).hasMatch()) throw DbError(QStringLiteral("bad schema name"));
  if (const QString why = OrdinaryFileProblem(path, QStringLiteral("数据库文件不存在：%1")); !why.isEmpty())
    throw DbError(why);
  if (db.isServer()) {
    copyToServer(path, key);
    return;
  }
  QString name = QFileInfo(path).absoluteFilePath();
  if (access == Access::ReadOnly) {
    // A URI: the characters that would end its path are escaped.
    QString escaped = name;
    escaped.replace(QLatin1Char('%'), QStringLiteral("%25"))
        .replace(QLatin1Char('?'), QStringLiteral("%3F"))
        .replace(QLatin1Char('#'), QStringLiteral("%23"));
    name = QStringLiteral("file:") + (escaped.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
           escaped + QStringLiteral("?mode=ro");
  }
  // The other file's page size is found as its key is: by reading it (an attached file takes
  // the connection's default cipher settings). Only "not a database" sends on to the next size.
  const QList<KeyAttempt> attempts =
      key.isEmpty() ? QList<KeyAttempt>{{kOldFilePageSize, QByteArray()}} : KeyAttempts(path, key, false);
  for (int i = 0; i < attempts.size(); ++i) {
    if (!key.isEmpty())
      sqlite3_exec(
          db_.handle(),
          QStringLiteral("PRAGMA cipher_default_page_size = %1").arg(attempts[i].pageSize).toUtf8().constData(),
          nullptr, nullptr, nullptr);
    try {
      db_.exec(QStringLiteral("ATTACH DATABASE ? AS %1 KEY ?").arg(schema_),
               {name, QString::fromUtf8(attempts[i].key)});
    } catch (const DbError& e) {
      const int extended = sqlite3_extended_errcode(db_.handle());
      const QString engine = ErrorOf(db_.handle());
      RestoreDefaultPageSize(db_);
      throw AttachedFileError(e, extended, engine, path);
    }
    attached_ = true;
    // The check comes first: any statement before it would read the file's schema and leave
    // another error than the one that tells what is wrong with the file.
    try {
      // A file checked whole a moment ago and not changed since is not read whole again (the
      // duplicate search and the merge attach the same file one after the other).
      const QString stamp = FileStamp(path);
      const bool recent = RecentlyChecked(stamp);
      if (recent || check == Check::Concurrently)
        db_.scalar(QStringLiteral("SELECT count(*) FROM %1.sqlite_master").arg(schema_));  // the key, still
      if (!recent && check == Check::Concurrently) {
        checkConcurrently(path, key, stamp);
      } else if (!recent) {
        RequireWhole(db_.scalar(QStringLiteral("PRAGMA %1.quick_check").arg(schema_)), path);
        RememberChecked(stamp);
      }
      RestoreDefaultPageSize(db_);
      return;
    } catch (const DbError& e) {
      const int extended = sqlite3_extended_errcode(db_.handle());
      const QString engine = ErrorOf(db_.handle());
      sqlite3_exec(db_.handle(), QStringLiteral("DETACH DATABASE %1").arg(schema_).toUtf8().constData(), nullptr,
                   nullptr, nullptr);
      RestoreDefaultPageSize(db_);
      attached_ = false;
      if ((extended & 0xFF) == SQLITE_NOTADB && i + 1 < attempts.size()) continue;
      throw AttachedFileError(e, extended, engine, path);
    }
  }
}

void AttachGuard::copyToServer(const QString& path, const QString& key) {
  ServerConnection& server = *db_.server();
  if (server.inTransaction())
    throw DbError(QStringLiteral("数据库服务器 %1 正在写入，不能读入文件：%2").arg(server.server(), path));
  Database file;
  file.open(path, key, Database::OpenMode::ReadOnly);
  if (const QString stamp = FileStamp(path); !RecentlyChecked(stamp)) {
    RequireWhole(file.scalar(QStringLiteral("PRAGMA quick_check")), path);
    RememberChecked(stamp);
  }
  schema_ = QStringLiteral("pg_temp");
  // Texts holding a NUL, which the server cannot keep: every such row is named, then refused.
  QStringList withNul;
  int nulRows = 0;
  const RowSet tables = file.query(
      QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name"));
  try {
    for (int t = 0; t < tables.rowCount(); ++t) {
      // Only the workstation schema's own tables: what the statements read of another file.
      // The file's scratch tables (its own list of duplicates, its pick) are not this
      // session's, and a name of the file's own making never reaches the server.
      const QString table = tables.value(t, 0).toString().toLower();
      if (!SchemaTables().contains(table) || table == QLatin1String("querytemp")) continue;
      // The columns in the server's types where the server's own table has the column (a photo
      // as bytes, a Boolean as a number), else as text; and the file's row number.
      const QStringList columns = file.tableColumns(table);
      QHash<QString, QString> types;
      const RowSet own =
          server.query(QStringLiteral("SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute "
                                      "WHERE attrelid = to_regclass(?) AND attnum > 0 AND NOT attisdropped"),
                       {QLatin1Char('"') + table + QLatin1Char('"')});
      for (int i = 0; i < own.rowCount(); ++i) types.insert(own.value(i, 0).toString(), own.value(i, 1).toString());
      QStringList defs{QStringLiteral("rowid bigint")}, names{QStringLiteral("rowid")};
      QList<bool> numeric{true}, bytes{false};
      QStringList selected{QStringLiteral("rowid")};
      static const QRegularExpression ident(QStringLiteral("^[a-z_][a-z0-9_]*$"));
      for (const QString& c : columns) {
        const QString lower = c.toLower();
        // A column of a name no statement of the program uses stays behind.
        if (lower == QLatin1String("rowid") || names.contains(lower) || !ident.match(lower).hasMatch()) continue;
        QString type =
            types.value(lower, lower == QLatin1String("zp") ? QStringLiteral("bytea") : QStringLiteral("text"));
        if (type.startsWith(QLatin1String("text"))) type = QStringLiteral("text COLLATE ucs_basic");
        defs << QLatin1Char('"') + lower + QStringLiteral("\" ") + type;
        names << lower;
        numeric << (type == QLatin1String("bigint"));
        bytes << (type == QLatin1String("bytea"));
        QString q = c;
        selected << QLatin1Char('"') + q.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
      }
      server.execScript(QStringLiteral("DROP TABLE IF EXISTS pg_temp.%1; CREATE TEMP TABLE %1 (%2); %3")
                            .arg(table, defs.join(QStringLiteral(", ")),
                                 bytes.contains(true) && names.contains(QStringLiteral("zp"))
                                     ? PhotoStorageSql(QStringLiteral("pg_temp.") + table)
                                     : QString()));
      copied_ << table;
      Statement rows(file, QStringLiteral("SELECT %1 FROM \"%2\"").arg(selected.join(QLatin1Char(',')), table));
      const int name = int(names.indexOf(QStringLiteral("xm"))), number = int(names.indexOf(QStringLiteral("sfzh")));
      // The file's values go straight into the copy; only the odd ones (a number column holding
      // text, a text column holding a number or bytes) go the general way.
      sqlite3_stmt* raw = rows.handle();
      QByteArray text;
      server.copyInRows(QStringLiteral("pg_temp.") + table, names, [&](QByteArray& row) {
        if (!rows.step()) return false;
        QStringList nulColumns;
        AppendCopyRow(row, int(names.size()));
        for (int i = 0; i < names.size(); ++i) {
          const int type = sqlite3_column_type(raw, i);
          if (type == SQLITE_NULL) {
            AppendCopyNull(row);
          } else if (numeric[i]) {
            // A number column of the embedded file may hold text; what is no whole number is empty.
            bool ok = type == SQLITE_INTEGER;
            qlonglong n = ok ? sqlite3_column_int64(raw, i) : 0;
            if (!ok) n = rows.column(i).toString().trimmed().toLongLong(&ok);
            if (ok)
              AppendCopyInt8(row, n);
            else
              AppendCopyNull(row);
          } else if (bytes[i]) {
            if (type == SQLITE_BLOB) {
              AppendCopyBytes(row, static_cast<const char*>(sqlite3_column_blob(raw, i)), sqlite3_column_bytes(raw, i));
            } else {
              const QByteArray value = rows.column(i).toByteArray();
              AppendCopyBytes(row, value.constData(), value.size());
            }
          } else {
            if (type == SQLITE_TEXT) {
              const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
              const int size = sqlite3_column_bytes(raw, i);
              bool plain = true;  // ASCII without NUL goes as it is
              for (int k = 0; k < size && plain; ++k) plain = static_cast<unsigned char>(data[k] - 1) < 0x7F;
              if (plain) {
                AppendCopyBytes(row, data, size);
                continue;
              }
            }
            // As the general reader makes it: a broken UTF-8 sequence becomes a replacement
            // character the server accepts, a number its usual text.
            QString value = rows.column(i).toString();
            if (value.contains(QChar(0))) {
              nulColumns << names[i];
              value.remove(QChar(0));
            }
            text = value.toUtf8();
            AppendCopyBytes(row, text.constData(), text.size());
          }
        }
        if (!nulColumns.isEmpty() && ++nulRows <= 20) {
          const QString who = name > 0 && number > 0 ? QStringLiteral("%1（证件号码 %2）")
                                                           .arg(rows.column(name).toString().remove(QChar(0)),
                                                                rows.column(number).toString().remove(QChar(0)))
                                                     : QStringLiteral("第 %1 行").arg(rows.column(0).toLongLong());
          withNul << QStringLiteral("表 %1：%2的 %3").arg(table, who, nulColumns.join(QStringLiteral("、")));
        }
        return true;
      });
    }
    if (nulRows > 0)
      throw DbError(
          QStringLiteral(
              "文件 %1 中有 %2 条记录的文字含有空字符（\\0），数据库服务器不能保存，请先在文件中改正：\n%3%4")
              .arg(QDir::toNativeSeparators(path))
              .arg(nulRows)
              .arg(withNul.join(QLatin1Char('\n')), nulRows > withNul.size() ? QStringLiteral("\n……") : QString()),
          SQLITE_MISMATCH);
  } catch (...) {
    // The session's tables went with a lost connection: no new one is made to drop them.
    for (const QString& table : copied_)
      if (server.isOpen())
        server.execQuietly(QStringLiteral("DROP TABLE IF EXISTS pg_temp.%1").arg(table).toUtf8().constData());
    copied_.clear();
    throw;
  }
}

void AttachGuard::checkConcurrently(const QString& path, const QString& key, const QString& stamp) {
  stamp_ = stamp;
  try {
    checker_ = std::thread([this, path, key] {
      try {
        Database file;
        file.open(path, key, Database::OpenMode::ReadOnly);
        RequireWhole(file.scalar(QStringLiteral("PRAGMA quick_check")), path);
      } catch (...) {
        checkError_ = std::current_exception();
      }
    });
    pending_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: the check is made here.
    RequireWhole(db_.scalar(QStringLiteral("PRAGMA %1.quick_check").arg(schema_)), path);
    RememberChecked(stamp);
  }
}

void AttachGuard::confirm() {
  if (pending_) {
    checker_.join();
    pending_ = false;
    if (!checkError_) RememberChecked(stamp_);
  }
  if (checkError_) std::rethrow_exception(checkError_);
}

AttachGuard::~AttachGuard() {
  if (checker_.joinable()) checker_.join();
  if (db_.server() && !copied_.isEmpty()) {
    // Inside a transaction that failed the tables go with its rollback or the session.
    if (!db_.inTransaction() && db_.server()->isOpen()) {
      QStringList drops;
      for (const QString& table : copied_) drops << QStringLiteral("DROP TABLE IF EXISTS pg_temp.%1").arg(table);
      db_.server()->execQuietly(drops.join(QStringLiteral("; ")).toUtf8().constData());
    }
    return;
  }
  if (attached_ && db_.handle())
    sqlite3_exec(db_.handle(), QStringLiteral("DETACH DATABASE %1").arg(schema_).toUtf8().constData(), nullptr, nullptr,
                 nullptr);
}

QString QuotedLiteral(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QLatin1Char('\'') + out + QLatin1Char('\'');
}

}  // namespace vd
