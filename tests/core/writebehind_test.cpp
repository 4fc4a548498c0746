// The file layer that writes database files from a thread of their own: what the engine
// reads, the file's size and what a sync leaves on disk are as if every write had been made
// at once, and a write that fails is an error, never a commit.
// Built twice: in the suite, and alone under ThreadSanitizer.
#include "WriteBehind.h"

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/writebehind-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() {
    if (std::system(("rm -rf '" + path + "'").c_str()) != 0) std::fprintf(stderr, "%s left behind\n", path.c_str());
  }
};

std::vector<char> Page(int n, char fill) { return std::vector<char>(static_cast<size_t>(n), fill); }

struct OpenFile {
  sqlite3_vfs* vfs = sqlite3_vfs_find(vd::WriteBehindVfsName());
  std::unique_ptr<char[]> memory;
  sqlite3_file* file = nullptr;
  explicit OpenFile(const std::string& path) {
    memory.reset(new char[static_cast<size_t>(vfs->szOsFile)]());
    file = reinterpret_cast<sqlite3_file*>(memory.get());
    int out = 0;
    const int rc =
        vfs->xOpen(vfs, path.c_str(), file, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_CREATE | SQLITE_OPEN_READWRITE, &out);
    if (rc != SQLITE_OK) file = nullptr;
  }
  ~OpenFile() {
    if (file) file->pMethods->xClose(file);
  }
  int write(const std::vector<char>& bytes, sqlite3_int64 at) {
    return file->pMethods->xWrite(file, bytes.data(), static_cast<int>(bytes.size()), at);
  }
  std::vector<char> read(int n, sqlite3_int64 at, int* rc) {
    std::vector<char> bytes(static_cast<size_t>(n), 'x');
    *rc = file->pMethods->xRead(file, bytes.data(), n, at);
    return bytes;
  }
};

std::vector<char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

long long Scalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  long long value = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    value = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return value;
}

sqlite3* OpenDb(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vd::WriteBehindVfsName());
  sqlite3_key(db, "482716", 6);
  return db;
}

}  // namespace

TEST(WriteBehind, ReadsSizeAndSyncSeeEveryWriteAsMade) {
  TempDir dir;
  const std::string path = dir.path + "/file.db";
  OpenFile f(path);
  ASSERT_NE(f.file, nullptr);
  // Enough pages for the thread to be at work while the reads below come in.
  constexpr int kPage = 4096;
  for (int i = 0; i < 600; ++i) ASSERT_EQ(f.write(Page(kPage, static_cast<char>('a' + i % 26)), i * kPage), SQLITE_OK);
  // One page far beyond the others: the file is longer than what has been written so far.
  const sqlite3_int64 far = 4 << 20;
  ASSERT_EQ(f.write(Page(kPage, 'Z'), far), SQLITE_OK);
  // Written twice: the later bytes are the ones read.
  ASSERT_EQ(f.write(Page(kPage, '!'), 7 * kPage), SQLITE_OK);

  struct Case {
    sqlite3_int64 at;
    char expected;
    int rc;
  } cases[] = {
      // First, while the last writes are certainly still waiting: between the pages, a hole
      // of zeros, not a short read.
      {3 << 20, '\0', SQLITE_OK},
      {5 * kPage, 'f', SQLITE_OK},  // a page written a moment ago
      {7 * kPage, '!', SQLITE_OK},  // the later of two writes
      {599 * kPage, 'a' + 599 % 26, SQLITE_OK},
      {far, 'Z', SQLITE_OK},
      {far + kPage, '\0', SQLITE_IOERR_SHORT_READ},  // past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    int rc = 0;
    const std::vector<char> bytes = f.read(kPage, c.at, &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(bytes, Page(kPage, c.expected));
  }
  // The size counts a write still waiting.
  ASSERT_EQ(f.write(Page(kPage, 'Y'), 2 * far), SQLITE_OK);
  sqlite3_int64 size = 0;
  ASSERT_EQ(f.file->pMethods->xFileSize(f.file, &size), SQLITE_OK);
  EXPECT_EQ(size, 2 * far + kPage);

  // After a sync the bytes are in the file for any other reader.
  ASSERT_EQ(f.write(Page(kPage, 'q'), 2 * kPage), SQLITE_OK);
  ASSERT_EQ(f.file->pMethods->xSync(f.file, SQLITE_SYNC_NORMAL), SQLITE_OK);
  const std::vector<char> disk = FileBytes(path);
  ASSERT_EQ(static_cast<sqlite3_int64>(disk.size()), 2 * far + kPage);
  EXPECT_EQ(disk[2 * kPage], 'q');
  EXPECT_EQ(disk[7 * kPage + 5], '!');
  EXPECT_EQ(disk[599 * kPage], 'a' + 599 % 26);
  EXPECT_EQ(disk[far], 'Z');
  EXPECT_EQ(disk[2 * far], 'Y');
}

// A write refused by the system (here: past the process's file size limit) fails the commit,
// and the file is left as it was before the transaction, whether the pages went out at the
// commit or while the transaction was still running (a cache too small to hold them).
TEST(WriteBehind, AFailedWriteFailsTheCommitAndTheFileStaysAsBefore) {
  for (const int cachePages : {2000, 4}) {
    SCOPED_TRACE(cachePages);
    TempDir dir;
    const std::string path = dir.path + "/bmk.db";
    sqlite3* db = OpenDb(path);
    ASSERT_EQ(Exec(db,
                   "CREATE TABLE t (n INTEGER, b BLOB);"
                   "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 50) "
                   "INSERT INTO t SELECT n, randomblob(20000) FROM s;"),
              SQLITE_OK);
    const long long before = Scalar(db, "SELECT sum(n) + sum(length(b)) FROM t");

    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const rlim_t limit = static_cast<rlim_t>(in.tellg()) + 256 * 1024;
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    Exec(db, ("PRAGMA cache_size = " + std::to_string(cachePages)).c_str());
    int rc = Exec(db,
                  "BEGIN; WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 200) "
                  "INSERT INTO t SELECT n, randomblob(20000) FROM s;");
    if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
    EXPECT_NE(rc, SQLITE_OK);
    Exec(db, "ROLLBACK");
    sqlite3_close(db);

    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldSignal);
    db = OpenDb(path);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    EXPECT_EQ(Scalar(db, "SELECT sum(n) + sum(length(b)) FROM t"), before);
    sqlite3_close(db);
  }
}

// A transaction that keeps reading back what it wrote with a cache of a few pages: every
// page comes from the file, many of them with their writes still pending.
TEST(WriteBehind, ATransactionReadsBackWhatItWroteThroughATinyCache) {
  TempDir dir;
  const std::string path = dir.path + "/bmk.db";
  sqlite3* db = OpenDb(path);
  ASSERT_EQ(Exec(db, "PRAGMA cache_size = 4; CREATE TABLE t (n INTEGER PRIMARY KEY, b BLOB); BEGIN;"), SQLITE_OK);
  long long expected = 0;
  for (int round = 1; round <= 20; ++round) {
    const std::string insert = "INSERT INTO t (b) SELECT replace(hex(zeroblob(3000 + " + std::to_string(round) +
                               ")), '00', 'a') FROM (WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s "
                               "WHERE n < 50) SELECT n FROM s)";
    ASSERT_EQ(Exec(db, insert.c_str()), SQLITE_OK);
    ASSERT_EQ(Exec(db, "UPDATE t SET b = b || 'z' WHERE n % 7 = 0"), SQLITE_OK);
    const long long marked = Scalar(db, "SELECT count(*) FROM t WHERE n % 7 = 0");
    expected += 50LL * (3000 + round) + marked;
    EXPECT_EQ(Scalar(db, "SELECT sum(length(b)) FROM t"), expected);
    // The last byte is at the end of each row's chain of pages: every page of it is read.
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM t WHERE substr(b, -1) = 'z'"), marked);
  }
  ASSERT_EQ(Exec(db, "COMMIT"), SQLITE_OK);
  const long long total = Scalar(db, "SELECT sum(length(b)) FROM t");
  sqlite3_close(db);
  db = OpenDb(path);
  EXPECT_EQ(Scalar(db, "SELECT sum(length(b)) FROM t"), total);
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM t WHERE substr(b, -1) = 'z'"), 1000 / 7);
  sqlite3_close(db);
}
