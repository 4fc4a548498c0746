#include "Backup.h"

#include "ServerConnection.h"

#include "DataModule.h"
#include "Database.h"
#include "Files.h"
#include "Schema.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace vd {

namespace {

QString Native(const QString& path) { return QDir::toNativeSeparators(path); }

// Progress of a copy in whole megabytes, so the gauge's int range holds any size.
Database::CopyProgress CopyGauge(Progress* progress) {
  if (!progress) return {};
  return [progress](qint64 done, qint64 total) {
    progress->setRange(0, static_cast<int>(total >> 20));
    progress->setPosition(static_cast<int>(done >> 20));
  };
}

QSet<QString> BatchIds(Database& db) {
  QSet<QString> ids;
  const RowSet rows = db.query(QStringLiteral("SELECT DISTINCT pcid FROM bmd WHERE pcid IS NOT NULL"));
  for (int i = 0; i < rows.rowCount(); ++i) ids.insert(rows.value(i, 0).toString());
  return ids;
}

const QStringList& RestoredTables() {
  static const QStringList tables = {QStringLiteral("bm"), QStringLiteral("grjl"), QStringLiteral("xzk"),
                                     QStringLiteral("bmd")};
  return tables;
}

// The work file must be a whole database of this system before it may replace the live one;
// what an older layout lacks (tables, indexes) is added to it here, so that the database
// opens afterwards without writing.
void PrepareRestoredFile(const QString& path, const QString& key) {
  Database copy;
  copy.open(path, key);
  const RowSet check = copy.query(QStringLiteral("PRAGMA integrity_check(20)"));
  if (check.rowCount() != 1 || check.value(0, 0).toString() != QLatin1String("ok")) {
    QStringList problems;
    for (int i = 0; i < check.rowCount() && i < 5; ++i) problems << check.value(i, 0).toString();
    throw DbError(QStringLiteral("备份文件已损坏，不能用它恢复：%1").arg(problems.join(QLatin1Char('\n'))));
  }
  CheckSystemTables(copy, QStringLiteral("main"), RestoredTables());
  CreateSchema(copy);
}

// Whether another program uses the live database is asked of its lock: the file is opened
// and locked exclusively, which waits a moment for a reader or writer and fails while one
// holds it. Opening rolls a hot journal (a writer killed in the middle of a transaction)
// back into the old file; a journal that stays after that is cold (SQLite zeroes the header
// of a finished one) and goes now, so that it never meets the restored file.
void ReleaseLiveFile(const QString& live, const QString& key) {
  const QString inUse = QStringLiteral("数据库正被其他程序使用，没有恢复：%1").arg(Native(live));
  try {
    Database probe;
    probe.open(live, key);
    probe.execScript(QStringLiteral("BEGIN EXCLUSIVE"));
    RemoveFile(live + QStringLiteral("-journal"));
    probe.execScript(QStringLiteral("ROLLBACK"));
  } catch (const DbError& e) {
    if (e.isBusy()) throw VdError(inUse);
    throw;
  }
  // This system's files never use a write-ahead log; one beside the file is another
  // program's.
  const QFileInfo wal(live + QStringLiteral("-wal"));
  if (wal.exists() && wal.size() > 0) throw VdError(inUse);
}

}  // namespace

QString ProposedBackupName(const QString& batchId) { return QStringLiteral("bmk%1.db").arg(batchId); }

QString RestoreWorkFile(const QString& databasePath) { return databasePath + QStringLiteral(".restoring"); }

namespace {
QString BackupWorkFile(const QString& target) { return target + QStringLiteral(".part"); }
}  // namespace

void CheckBackupTarget(Database& db, const QString& target) {
  // The server's own tools back it up; a copy of it goes to a file with export-file.
  if (db.isServer()) throw VdError(ServerBackupMessage(db.server()->server()));
  // The database and the files SQLite and the restore keep beside it: a backup written there
  // would be deleted, or played back into the database, at its next opening.
  const QString live = db.path();
  QStringList taken = {live, RestoreWorkFile(live)};
  for (const QString& file : QStringList(taken))
    for (const char* suffix : {"-journal", "-wal", "-shm"}) taken << file + QLatin1String(suffix);
  for (const QString& file : {target, BackupWorkFile(target)})
    for (const QString& companion : taken)
      if (SameFile(file, companion))
        throw VdError(QStringLiteral("不能把备份写到正在使用的数据库文件上：%1，请另选一个文件名。").arg(Native(file)));
}

void BackupDatabase(Database& db, const QString& key, const QString& target, Progress* progress) {
  CheckBackupTarget(db, target);
  const QString part = BackupWorkFile(target);
  if (progress) progress->setText(QStringLiteral("正在备份数据......"));
  try {
    db.snapshotTo(part, key, CopyGauge(progress));
    ReplaceFile(part, target);
  } catch (...) {
    QFile::remove(part);  // best effort: the next backup to this name removes it too
    throw;
  }
}

WorkstationFileCounts WriteWorkstationFile(Database& db, const QString& key, const QString& target) {
  const QString part = BackupWorkFile(target);
  if (!QFile::remove(part) && QFile::exists(part)) throw VdError(QStringLiteral("无法删除文件：%1").arg(Native(part)));
  WorkstationFileCounts counts;
  try {
    db.backupTo(part, key);
    Database copy;
    copy.open(part, key, Database::OpenMode::ReadOnly);
    counts.applicants = copy.scalar(QStringLiteral("SELECT count(*) FROM bm")).toLongLong();
    counts.photos = copy.scalar(QStringLiteral("SELECT count(*) FROM bm WHERE zp IS NOT NULL")).toLongLong();
    copy.close();
    ReplaceFile(part, target);
  } catch (...) {
    QFile::remove(part);  // best effort: the next copy to this name removes it too
    throw;
  }
  return counts;
}

RestoreOutcome RestoreDatabase(TvdDataModule& dm, const QString& source, Progress* progress) {
  Database& db = dm.db();
  if (db.isServer()) throw VdError(ServerBackupMessage(db.server()->server()));
  const QString live = db.path();
  const QString key = dm.databaseKey();
  RequireOrdinaryFile(source);
  if (SameFile(source, live))
    throw VdError(QStringLiteral("所选文件就是正在使用的数据库，不能用它恢复：%1").arg(Native(source)));
  const QString work = RestoreWorkFile(live);
  if (SameFile(source, work)) throw VdError(QStringLiteral("不能用数据恢复的临时文件恢复：%1").arg(Native(source)));
  // What an interrupted restore left, its journal with it: a journal of the old work file
  // would be played back into the new one.
  RemoveFile(work + QStringLiteral("-journal"));
  RemoveFile(work);

  // The batch check and the copy read the backup under one read lock of its own connection,
  // which never writes to it.
  {
    Database backup;
    backup.open(source, key, Database::OpenMode::ReadOnly);
    CheckSystemTables(backup, QStringLiteral("main"), {QStringLiteral("bmd")});
    if (!BatchIds(backup).intersects(BatchIds(db))) return RestoreOutcome::OtherBatch;
    if (progress) progress->setText(QStringLiteral("正在复制备份文件......"));
    backup.snapshotTo(work, key, CopyGauge(progress));
  }
  // On the ways out below, the work file is removed on a best-effort basis: the error is
  // reported either way, and the next restore removes a leftover before it starts.
  try {
    if (progress) progress->setText(QStringLiteral("正在检查备份文件......"));
    PrepareRestoredFile(work, key);
  } catch (...) {
    QFile::remove(work);
    throw;
  }

  if (progress) progress->setText(QStringLiteral("正在恢复数据......"));
  db.close();
  try {
    ReleaseLiveFile(live, key);
    ReplaceFile(work, live);
  } catch (const VdError& e) {
    QFile::remove(work);
    try {
      dm.OpenDatabase(live, key, false);
    } catch (const VdError& reopen) {
      throw VdError(e.message() + QStringLiteral("\n") + reopen.message());
    }
    throw;
  } catch (...) {
    QFile::remove(work);
    dm.OpenDatabase(live, key, false);
    throw;
  }
  if (progress) progress->setText(QStringLiteral("正在打开恢复的数据库......"));
  try {
    dm.OpenDatabase(live, key, false);
  } catch (const VdError& e) {
    // The restored file is in place; the connection must not stay closed on it.
    if (!db.isOpen()) {
      try {
        db.open(live, key);
      } catch (const VdError&) {
      }
    }
    throw VdError(QStringLiteral("数据已经恢复，但重新打开数据库时出错，请重新启动程序：%1").arg(e.message()));
  }
  emit dm.applicantsChanged();
  return RestoreOutcome::Restored;
}

}  // namespace vd
