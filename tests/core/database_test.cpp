/*
 * Tests the encrypted store through Database, Transaction, AttachGuard, CreateSchema and backups.
 * The fixture gives each test a fresh keyed file holding one applicant, A1. Failure cases (wrong
 * or empty key, missing, corrupt, locked or replaced files, bad attachments) must throw DbError
 * with a readable message. SHA-256 digests taken before and after prove the failed step left the
 * file's bytes unchanged. Other tests cover value binding, rollback without commit, schema shape
 * and repeatability, and files with both cipher page sizes.
 */
#include "DataModule.h"
#include "Database.h"
#include "Schema.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vd;

namespace {

// Returns an empty array when the file cannot be opened, so this only proves "unchanged" for files
// that exist.
QByteArray Digest(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

class DatabaseTest : public ::testing::Test {
 protected:
  // The Data folder does not exist in the new temporary directory, so OpenDatabase with true must
  // create both the folder and the file. The module is destroyed when SetUp returns, so each test
  // reaches the file through its own connection.
  void SetUp() override {
    path = dir.path() + QStringLiteral("/Data/bmk.db");
    TvdDataModule dm;
    dm.OpenDatabase(path, QStringLiteral("482716"), true);
    // The apostrophe in the name checks that quoted text survives storage intact.
    dm.db().exec(QStringLiteral("INSERT INTO bm (id, xm, sfzh, zgzl) VALUES (?, ?, ?, ?)"),
                 {QStringLiteral("A1"), QStringLiteral("O'Brien"), QStringLiteral("110"), QStringLiteral("1")});
  }
  QTemporaryDir dir;
  QString path;
};

}  // namespace

TEST_F(DatabaseTest, FileIsEncryptedAndOpensOnlyWithItsKey) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  f.close();
  // A plain SQLite file starts with this header and would show the name in clear text; an
  // encrypted file shows neither.
  EXPECT_FALSE(bytes.startsWith("SQLite format 3"));
  EXPECT_FALSE(bytes.contains("O'Brien"));

  Database db;
  db.open(path, QStringLiteral("482716"));
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT xm FROM bm WHERE id = ?"), {QStringLiteral("A1")}).toString(),
            QStringLiteral("O'Brien"));
  db.close();

  const QByteArray before = Digest(path);
  // A neighbouring key and an empty key must both fail with the password-error text and leave the
  // connection closed.
  for (const QString& key : {QStringLiteral("482717"), QString()}) {
    Database wrong;
    try {
      wrong.open(path, key);
      FAIL() << "a wrong key opened the file";
    } catch (const DbError& e) {
      EXPECT_TRUE(e.message().contains(QStringLiteral("密码错误"))) << e.message().toStdString();
    }
    EXPECT_FALSE(wrong.isOpen());
  }
  EXPECT_EQ(Digest(path), before) << "a failed open changed the file";
}

TEST_F(DatabaseTest, MissingAndCorruptFilesFailWithoutBeingTouched) {
  Database db;
  // Opening a missing file throws and, unlike the fixture's create mode, leaves no file behind.
  EXPECT_THROW(db.open(dir.path() + QStringLiteral("/none.db"), QStringLiteral("482716")), DbError);
  EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/none.db")));

  const QString junk = dir.path() + QStringLiteral("/junk.db");
  QFile f(junk);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // 8192 bytes of 'x' form no valid database; the failed open must not rewrite them.
  f.write(QByteArray(8192, 'x'));
  f.close();
  const QByteArray before = Digest(junk);
  EXPECT_THROW(db.open(junk, QStringLiteral("482716")), DbError);
  EXPECT_EQ(Digest(junk), before);
}

TEST_F(DatabaseTest, LockedFileFailsWithAClearMessage) {
  Database holder;
  holder.open(path, QStringLiteral("482716"));
  // The holder keeps an exclusive lock with an uncommitted DELETE, so the second open must fail
  // with the lock message. After ROLLBACK a count of 1 shows the delete never took effect.
  holder.execScript(QStringLiteral("BEGIN EXCLUSIVE; DELETE FROM bm;"));
  Database db;
  try {
    db.open(path, QStringLiteral("482716"));
    FAIL() << "opened a file locked by another writer";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("锁定"))) << e.message().toStdString();
  }
  holder.execScript(QStringLiteral("ROLLBACK"));
  db.open(path, QStringLiteral("482716"));
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM bm")).toInt(), 1);
}

TEST_F(DatabaseTest, ValuesAreBoundNeverSpliced) {
  Database db;
  db.open(path, QStringLiteral("482716"));
  // The text is bound, not spliced, so it is stored verbatim, and a count of 2 shows the table
  // survived.
  const QString hostile = QStringLiteral("x'); DROP TABLE bm; --");
  db.exec(QStringLiteral("INSERT INTO bm (id, xm) VALUES (?, ?)"), {QStringLiteral("A2"), hostile});
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT xm FROM bm WHERE id = 'A2'")).toString(), hostile);
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM bm")).toInt(), 2);
  // Blobs, nulls, Booleans and numbers keep their kind.
  const QByteArray blob("\xFF\xD8\x00\x01", 4);
  // true is stored as an integer and read back as 1; the unset QVariant becomes SQL NULL.
  db.exec(QStringLiteral("UPDATE bm SET zp = ?, jgyj = ?, remark = ? WHERE id = 'A2'"), {blob, true, QVariant()});
  const RowSet rs = db.query(QStringLiteral("SELECT zp, jgyj, remark, ID FROM bm WHERE id = 'A2'"));
  ASSERT_EQ(rs.rowCount(), 1);
  EXPECT_EQ(rs.value(0, QStringLiteral("ZP")).toByteArray(), blob);
  EXPECT_EQ(rs.value(0, QStringLiteral("jgyj")).toInt(), 1);
  EXPECT_TRUE(rs.value(0, QStringLiteral("remark")).isNull());
  EXPECT_EQ(rs.text(0, QStringLiteral("id")), QStringLiteral("A2"));  // names match without case
  EXPECT_THROW(rs.value(0, QStringLiteral("nosuch")), DbError);
  // A placeholder with no value supplied throws instead of running with NULL.
  EXPECT_THROW(db.exec(QStringLiteral("SELECT ?"), {}), DbError);  // wrong number of values
}

TEST_F(DatabaseTest, TransactionRollsBackUnlessCommitted) {
  Database db;
  db.open(path, QStringLiteral("482716"));
  try {
    // The INSERT into a missing table throws before commit, so tx is destroyed uncommitted and the
    // DELETE is undone, leaving a count of 1.
    Transaction tx(db);
    db.exec(QStringLiteral("DELETE FROM bm"));
    db.exec(QStringLiteral("INSERT INTO nosuch VALUES (1)"));
    tx.commit();
  } catch (const DbError&) {
  }
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM bm")).toInt(), 1);
  {
    Transaction tx(db);
    db.exec(QStringLiteral("DELETE FROM bm"));
    tx.commit();
  }
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM bm")).toInt(), 0);
  EXPECT_FALSE(db.inTransaction());
}

TEST_F(DatabaseTest, AttachChecksKeyAndDetachesOnScopeExit) {
  const QString other = dir.path() + QStringLiteral("/other.db");
  {
    TvdDataModule dm;
    dm.OpenDatabase(other, QStringLiteral("482716"), true);
  }
  Database db;
  db.open(path, QStringLiteral("482716"));
  {
    // Attached under the guard's schema name; the column list there must equal ApplicantColumns in
    // order.
    AttachGuard guard(db, other, QStringLiteral("482716"));
    EXPECT_TRUE(db.tableExists(QStringLiteral("bm"), guard.schema()));
    EXPECT_EQ(db.tableColumns(QStringLiteral("bm"), guard.schema()), ApplicantColumns());
  }
  // After the guard's scope ends, nothing is attached under this name, so the lookup throws.
  EXPECT_THROW(db.tableColumns(QStringLiteral("bm"), QStringLiteral("other")), DbError);
  EXPECT_THROW(AttachGuard(db, other, QStringLiteral("bad")), DbError);
  EXPECT_THROW(AttachGuard(db, dir.path() + QStringLiteral("/none.db"), QStringLiteral("482716")), DbError);
  EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/none.db")));
  // After the failures the connection still works and nothing stays attached.
  EXPECT_EQ(db.query(QStringLiteral("PRAGMA database_list")).rowCount(), 1);
}

TEST_F(DatabaseTest, SchemaHasEveryTableAndTheStatusRows) {
  Database db;
  db.open(path, QStringLiteral("482716"));
  // EXPECT_EQ on lists compares order, so each table's columns must match SchemaColumns position
  // by position.
  for (const QString& t : SchemaTables()) {
    EXPECT_TRUE(db.tableExists(t)) << t.toStdString();
    QStringList expected = SchemaColumns(t);
    QStringList have = db.tableColumns(t);
    EXPECT_EQ(have, expected) << t.toStdString();
  }
  EXPECT_EQ(db.tableColumns(QStringLiteral("querytemp")), db.tableColumns(QStringLiteral("bm")));
  EXPECT_EQ(ApplicantColumns().last(), QStringLiteral("zp"));
  // Applicant rows have 68 columns, with the photo column zp last.
  EXPECT_EQ(ApplicantColumns().size(), 68);
  const RowSet states = db.query(QStringLiteral("select * from state order by id"));
  ASSERT_EQ(states.rowCount(), 4);
  EXPECT_EQ(states.text(0, QStringLiteral("name")), QStringLiteral("暂不处理"));
  EXPECT_EQ(states.text(1, QStringLiteral("name")), QStringLiteral("不同意"));
  EXPECT_EQ(states.text(2, QStringLiteral("name")), QStringLiteral("同意"));
  // The same period twice for one applicant is refused by the unique index.
  db.exec(QStringLiteral("INSERT INTO grjl (bmid, qsj, zsj) VALUES ('A1', '2001-09-01', '2005-07-01')"));
  EXPECT_THROW(db.exec(QStringLiteral("INSERT INTO grjl (bmid, qsj, zsj) VALUES ('A1', '2001-09-01', '2005-07-01')")),
               DbError);
  // Creating the schema again changes nothing.
  CreateSchema(db);
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM state")).toInt(), 4);
}

TEST_F(DatabaseTest, BackupIsAKeyedCopyOfTheLiveFile) {
  Database db;
  db.open(path, QStringLiteral("482716"));
  const QString copy = dir.path() + QStringLiteral("/Data/bmk2026001.db");
  // The copy is written under the same key; a second backup to the same path throws instead of
  // replacing it.
  db.backupTo(copy, QStringLiteral("482716"));
  EXPECT_THROW(db.backupTo(copy, QStringLiteral("482716")), DbError);  // never overwrites
  Database b;
  b.open(copy, QStringLiteral("482716"));
  EXPECT_EQ(b.scalar(QStringLiteral("SELECT xm FROM bm")).toString(), QStringLiteral("O'Brien"));
  EXPECT_THROW(Database().open(copy, QStringLiteral("0")), DbError);
}

TEST_F(DatabaseTest, FilesOfBothPageSizesOpenAttachAndBackUp) {
  // A file as earlier versions made it: the same database with 1,024-byte cipher pages.
  const QString old = dir.path() + QStringLiteral("/old.db");
  QFile(old).open(QIODevice::WriteOnly);  // empty: the attachment below gives it its pages
  {
    Database db;
    db.open(path, QStringLiteral("482716"));
    EXPECT_EQ(db.cipherPageSize(), kNewFilePageSize);
    // The default page size applies to databases attached afterwards, so it is set before the
    // ATTACH. sqlcipher_export then copies main into the empty file with 1024-byte pages.
    db.execScript(QStringLiteral("PRAGMA cipher_default_page_size = 1024"));
    db.exec(QStringLiteral("ATTACH DATABASE ? AS old KEY '482716'"), {old});
    db.execScript(
        QStringLiteral("SELECT sqlcipher_export('old'); DETACH DATABASE old; PRAGMA cipher_default_page_size = 1024"));
  }
  for (const QString& file : {path, old}) {
    SCOPED_TRACE(file.toStdString());
    Database db;
    db.open(file, QStringLiteral("482716"));
    // Each file's page size is read from the file itself: 1024-byte files report kOldFilePageSize,
    // fresh ones kNewFilePageSize.
    EXPECT_EQ(db.cipherPageSize(), file == old ? kOldFilePageSize : kNewFilePageSize);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT xm FROM bm")).toString(), QStringLiteral("O'Brien"));
    // The other kind attaches, read-only and writable.
    const QString other = file == old ? path : old;
    {
      AttachGuard g(db, other, QStringLiteral("482716"), QStringLiteral("other"), AttachGuard::Access::ReadOnly);
      EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM other.bm")).toInt(), 1);
    }
    {
      AttachGuard g(db, other, QStringLiteral("482716"));
      // A writable attachment allows the update; exactly one row (A1) changes.
      EXPECT_EQ(db.exec(QStringLiteral("UPDATE other.bm SET bmh = 'x'")), 1);
    }
    // A backup keeps the page size of its source and opens again.
    const QString copy = file + QStringLiteral(".bak");
    db.backupTo(copy, QStringLiteral("482716"));
    Database b;
    b.open(copy, QStringLiteral("482716"));
    EXPECT_EQ(b.cipherPageSize(), db.cipherPageSize());
    EXPECT_EQ(b.scalar(QStringLiteral("SELECT xm FROM bm")).toString(), QStringLiteral("O'Brien"));
    // A wrong key still fails as it always did.
    try {
      Database().open(file, QStringLiteral("0"));
      ADD_FAILURE() << "opened with a wrong key";
    } catch (const DbError& e) {
      // what() carries the same message as UTF-8 bytes.
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("密码错误"))) << e.what();
    }
    EXPECT_THROW(AttachGuard(db, other, QStringLiteral("0")), DbError);
  }
}

TEST_F(DatabaseTest, AFileChangedSinceItsCheckIsCheckedAgain) {
  // A copy attached and checked; then damaged inside: the next attachment reads it whole again.
  const QString other = dir.path() + QStringLiteral("/other.db");
  // The copy is attached once so it has been checked, then damaged, and must be checked again
  // rather than trusted.
  ASSERT_TRUE(QFile::copy(path, other));
  Database db;
  db.open(path, QStringLiteral("482716"));
  { AttachGuard g(db, other, QStringLiteral("482716"), QStringLiteral("other"), AttachGuard::Access::ReadOnly); }
  {
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(f.size() - 3000);
    f.write(QByteArray(2000, '\x5a'));
    f.close();
    // Reopened after close so the write has landed before its time is set. The size is unchanged,
    // and the modification time moves 5 s ahead so the changed file is told apart from the one
    // checked earlier.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
  }
  EXPECT_THROW(AttachGuard(db, other, QStringLiteral("482716"), QStringLiteral("other"), AttachGuard::Access::ReadOnly),
               DbError);
}

// A file replaced under an open connection (a restore renames its copy over it): the next
// change fails saying so, not that the file is read-only, and the new file is untouched.
TEST_F(DatabaseTest, AFileReplacedWhileOpenSaysSoAndTakesNoChange) {
  Database db;
  db.open(path, QStringLiteral("482716"));
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM bm")).toInt(), 1);
  const QString copy = dir.path() + QStringLiteral("/Data/restored.db");
  ASSERT_TRUE(QFile::copy(path, copy));
  // The copy is renamed over the open file. The connection still points at the old file, and the
  // digest captures the replacement's bytes.
  ASSERT_EQ(std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
  const QByteArray restored = Digest(path);
  try {
    db.exec(QStringLiteral("INSERT INTO bm (id, xm, sfzh, zgzl) VALUES ('A2', '王', '111', '1')"));
    FAIL() << "a change went to the replaced file";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("被数据恢复或其他程序替换了，此后的改动没有保存")))
        << e.message().toStdString();
    EXPECT_FALSE(e.message().contains(QStringLiteral("只读"))) << e.message().toStdString();
  }
  // The refused insert left the replacement file byte for byte as it was.
  EXPECT_EQ(Digest(path), restored);
}
