/*
 * Moves a workstation's tables between an encrypted embedded file and the database server, in
 * either direction. CopyServerToFile builds a new file with the whole schema and reads the server
 * in one read-only repeatable-read transaction, paging each table by rowid into a prepared insert.
 * CopyFileToServer readies the server schema, refuses a server that already holds data, counts the
 * file's rows through a separate read-only open, then attaches the file and copies each table with
 * a single INSERT … SELECT in one transaction. Both directions copy only the columns found in the
 * schema and on both sides, and both compare row counts per table before anything is committed.
 */
#include "ServerTransfer.h"

#include "Database.h"
#include "Files.h"
#include "Schema.h"
#include "ServerConnection.h"
#include "ServerSchema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace vd {

namespace {

// Joins the names as double-quoted identifiers, each prefixed with the alias and a dot when one is
// given. For example, {xm, sfzh} with alias "z" gives z."xm",z."sfzh".
QString Quoted(const QStringList& columns, const QString& alias = {}) {
  QStringList out;
  for (const QString& c : columns)
    out << (alias.isEmpty() ? QString() : alias + QLatin1Char('.')) + QLatin1Char('"') + c + QLatin1Char('"');
  return out.join(QLatin1Char(','));
}

// The columns a table has on both sides, in the schema's order.
QStringList Common(const QStringList& schema, const QStringList& a, const QStringList& b) {
  QStringList out;
  // The match ignores case because the server's columns are made in lower case. For example,
  // schema {id, XM}, one side {id, xm} and the other {id} gives {id}.
  for (const QString& c : schema)
    if (a.contains(c, Qt::CaseInsensitive) && b.contains(c, Qt::CaseInsensitive)) out << c;
  return out;
}

}  // namespace

TableCounts CopyServerToFile(ServerConnection& server, const QString& path, const QString& key) {
  // This is refused before anything is written, so the removal on failure can only delete a file
  // this call created.
  if (QFileInfo::exists(path)) throw DbError(QStringLiteral("目标文件已存在：%1").arg(QDir::toNativeSeparators(path)));
  // The export opens its own transaction on this session below.
  if (server.inTransaction()) throw DbError(QStringLiteral("数据库服务器 %1 正在写入，不能导出").arg(server.server()));
  TableCounts counts;
  try {
    Database file;
    file.open(path, key, Database::OpenMode::Create);
    CreateSchema(file);
    // Every batch query reads the same snapshot, so rows that other stations commit mid-export
    // neither appear nor shift the rowid paging.
    server.execScript(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    try {
      Transaction tx(file);
      // The status rows are the schema's own; the server's replace them.
      file.exec(QStringLiteral("DELETE FROM state"));
      for (const QString& table : SchemaTables()) {
        const QStringList columns = Common(SchemaColumns(table), server.tableColumns(table), file.tableColumns(table));
        // A table the server lacks is skipped, so it stays empty in the file and is absent from
        // the returned counts.
        if (columns.isEmpty()) continue;
        QStringList marks;
        for (int i = 0; i < columns.size(); ++i) marks << QStringLiteral("?");
        Statement insert(
            file, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, Quoted(columns), marks.join(',')));
        // A few hundred rows at a time, in the server's order: photos stay out of memory.
        qint64 last = 0, rows = 0;
        for (;;) {
          // rowid comes first, so batch column c+1 feeds insert parameter c+1. For example, with
          // columns {id, xm}, the row (rowid, id, xm) binds 1←id and 2←xm.
          const RowSet batch =
              server.query(QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid > ? ORDER BY rowid LIMIT 500")
                               .arg(Quoted(columns), table),
                           {last});
          for (int r = 0; r < batch.rowCount(); ++r) {
            insert.reset();
            for (int c = 0; c < columns.size(); ++c) insert.bind(c + 1, batch.value(r, c + 1));
            insert.step();
          }
          rows += batch.rowCount();
          // A batch shorter than 500 rows is the last one. A table of exactly 1000 rows takes a
          // third, empty query.
          if (batch.rowCount() < 500) break;
          last = batch.value(batch.rowCount() - 1, 0).toLongLong();
        }
        // This runs before the file's transaction commits, so a mismatch throws and nothing is
        // committed.
        if (file.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toLongLong() != rows)
          throw DbError(QStringLiteral("导出的表 %1 行数不符").arg(table));
        counts.insert(table, rows);
      }
      tx.commit();
    } catch (...) {
      // The server's read-only transaction is ended before rethrowing; an open one would make the
      // next export on this session fail the check above.
      server.rollbackQuietly();
      throw;
    }
    // The server's transaction ends only after the file's has committed.
    server.execScript(QStringLiteral("COMMIT"));
    file.close();
  } catch (...) {
    QFile::remove(path);  // never half a copy where the caller looks for one
    throw;
  }
  return counts;
}

TableCounts CopyFileToServer(Database& db, const QString& path, const QString& key) {
  ServerConnection& server = *db.server();
  PrepareServerSchema(server);
  for (const QString& table : SchemaTables()) {
    // The state table is skipped because it holds the status rows that schema creation inserts.
    // querytemp is skipped because each session sees only its own station's rows.
    if (table == QLatin1String("querytemp") || table == QLatin1String("state")) continue;
    if (db.scalar(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(table)).isValid())
      throw DbError(
          QStringLiteral("数据库服务器 %1 上已有数据（表 %2），只能迁入空的数据库").arg(server.server(), table));
  }
  // The file's own counts, read apart from the copy.
  TableCounts expected;
  {
    Database file;
    // The count is taken apart from the attach below, so the expected numbers do not come from the
    // copy itself. The count includes state, so after the delete below the server's state must
    // match the file's exactly.
    file.open(path, key, Database::OpenMode::ReadOnly);
    CheckSystemTables(file, QStringLiteral("main"),
                      {QStringLiteral("bm"), QStringLiteral("grjl"), QStringLiteral("xzk"), QStringLiteral("bmd")});
    for (const QString& table : SchemaTables())
      if (table != QLatin1String("querytemp") && file.tableExists(table))
        expected.insert(table, file.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toLongLong());
  }
  AttachGuard other(db, path, key, QStringLiteral("other"), AttachGuard::Access::ReadOnly);
  const QString schema = other.schema();
  TableCounts counts;
  Transaction tx(db);
  // The server's status rows go, so the file's replace them and the count check for state compares
  // like with like.
  db.exec(QStringLiteral("DELETE FROM state"));
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    const QString& table = it.key();
    const QStringList columns = Common(SchemaColumns(table), db.tableColumns(table), db.tableColumns(table, schema));
    if (!columns.isEmpty()) {
      try {
        // The rows are copied in the file's rowid order, so the server's new rowids follow that
        // order, which CopyServerToFile pages back in.
        db.exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4.%1 AS z ORDER BY z.rowid")
                    .arg(table, Quoted(columns), Quoted(columns, QStringLiteral("z")), schema));
      } catch (const DbError& e) {
        // Only a constraint failure on bm gets its own message (duplicate person and type, or id).
        // Every other error passes on unchanged.
        if (e.isConstraint() && table == QLatin1String("bm"))
          throw DbError(
              QStringLiteral("文件中有同一人同一资格种类的重复报名，或重复的记录编号，不能迁入：%1").arg(e.message()),
              e.code());
        throw;
      }
    }
    const qint64 stored = db.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toLongLong();
    // A mismatch throws inside the transaction. For example, a file bm of 120 rows stored as 119
    // names both numbers and commits nothing.
    if (stored != it.value())
      throw DbError(QStringLiteral("迁入的表 %1 行数不符：文件 %2 行，服务器 %3 行，已全部撤销")
                        .arg(table)
                        .arg(it.value())
                        .arg(stored));
    counts.insert(table, stored);
  }
  // The restricted persons keep their numbers; new ones continue after them.
  db.scalar(
      QStringLiteral("SELECT setval(pg_get_serial_sequence('xzk', 'id'), coalesce(max(id), 0) + 1, false) FROM xzk"));
  tx.commit();
  return counts;
}

}  // namespace vd
