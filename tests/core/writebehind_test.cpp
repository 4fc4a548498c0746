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
#include <functional>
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

// Beneath the layer, the system's files with one failure on demand: the n-th write to a
// database file fails once.
struct Faults {
  int failAt = 0;  // 0: none
  int writes = 0;  // database-file writes counted since the last arm()
  int code = SQLITE_IOERR_WRITE;
  void arm(int n, int failure = SQLITE_IOERR_WRITE) {
    failAt = n;
    writes = 0;
    code = failure;
  }
};
Faults faults;

struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool database;
};
sqlite3_vfs* System() {
  static sqlite3_vfs* files = sqlite3_vfs_find("unix");
  return files;
}
sqlite3_file* R(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }
int FClose(sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); }
int FRead(sqlite3_file* f, void* d, int n, sqlite3_int64 o) { return R(f)->pMethods->xRead(R(f), d, n, o); }
int FWrite(sqlite3_file* f, const void* d, int n, sqlite3_int64 o) {
  if (reinterpret_cast<FaultFile*>(f)->database && ++faults.writes == faults.failAt) return faults.code;
  return R(f)->pMethods->xWrite(R(f), d, n, o);
}
int FTruncate(sqlite3_file* f, sqlite3_int64 n) { return R(f)->pMethods->xTruncate(R(f), n); }
int FSync(sqlite3_file* f, int flags) { return R(f)->pMethods->xSync(R(f), flags); }
int FSize(sqlite3_file* f, sqlite3_int64* n) { return R(f)->pMethods->xFileSize(R(f), n); }
int FLock(sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); }
int FUnlock(sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); }
int FReserved(sqlite3_file* f, int* out) { return R(f)->pMethods->xCheckReservedLock(R(f), out); }
int FControl(sqlite3_file* f, int op, void* a) { return R(f)->pMethods->xFileControl(R(f), op, a); }
int FSector(sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); }
int FDevice(sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); }
int FShmMap(sqlite3_file* f, int r, int s, int e, void volatile** p) {
  return R(f)->pMethods->xShmMap(R(f), r, s, e, p);
}
int FShmLock(sqlite3_file* f, int o, int n, int fl) { return R(f)->pMethods->xShmLock(R(f), o, n, fl); }
void FShmBarrier(sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); }
int FShmUnmap(sqlite3_file* f, int d) { return R(f)->pMethods->xShmUnmap(R(f), d); }
const sqlite3_io_methods kFaultMethods = {2,        FClose,      FRead,     FWrite,   FTruncate, FSync,   FSize,
                                          FLock,    FUnlock,     FReserved, FControl, FSector,   FDevice, FShmMap,
                                          FShmLock, FShmBarrier, FShmUnmap, nullptr,  nullptr};
int FOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
  auto* file = reinterpret_cast<FaultFile*>(f);
  file->base.pMethods = nullptr;
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  std::memset(file->real, 0, static_cast<size_t>(System()->szOsFile));
  const int rc = System()->xOpen(System(), name, file->real, flags, out);
  if (rc != SQLITE_OK) {
    if (file->real->pMethods) file->real->pMethods->xClose(file->real);
    return rc;
  }
  file->base.pMethods = &kFaultMethods;
  return SQLITE_OK;
}

// Made the default before the layer first looks for the system's files, so that the layer
// stands on it.
const bool faultLayerInstalled = [] {
  static sqlite3_vfs vfs = *System();
  vfs.pNext = nullptr;
  vfs.zName = "faults";
  vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + System()->szOsFile;
  vfs.xOpen = FOpen;
  return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
}();

}  // namespace

TEST(WriteBehind, ReadsSizeAndSyncSeeEveryWriteAsMade) {
  ASSERT_TRUE(faultLayerInstalled);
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
  // In a write-ahead log too, whose checkpoint writes the file while a second connection reads.
  for (const char* mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string path = dir.path + "/bmk.db";
    sqlite3* db = OpenDb(path);
    ASSERT_EQ(Exec(db, (std::string("PRAGMA journal_mode = ") + mode +
                        "; PRAGMA cache_size = 4; CREATE TABLE t (n INTEGER PRIMARY KEY, b BLOB);")
                           .c_str()),
              SQLITE_OK);
    // A second connection that has read the file before.
    sqlite3* reader = OpenDb(path);
    ASSERT_EQ(Scalar(reader, "SELECT count(*) FROM t"), 0);
    ASSERT_EQ(Exec(db, "BEGIN"), SQLITE_OK);
    long long expected = 0;
    for (int round = 1; round <= 20; ++round) {
      const std::string insert = "INSERT INTO t (b) SELECT replace(hex(zeroblob(3000 + " + std::to_string(round) +
                                 ")), '00', 'a') FROM (WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM "
                                 "s WHERE n < 50) SELECT n FROM s)";
      ASSERT_EQ(Exec(db, insert.c_str()), SQLITE_OK);
      ASSERT_EQ(Exec(db, "UPDATE t SET b = b || 'z' WHERE n % 7 = 0"), SQLITE_OK);
      const long long marked = Scalar(db, "SELECT count(*) FROM t WHERE n % 7 = 0");
      expected += 50LL * (3000 + round) + marked;
      EXPECT_EQ(Scalar(db, "SELECT sum(length(b)) FROM t"), expected);
      // The last byte is at the end of each row's chain of pages: every page of it is read.
      EXPECT_EQ(Scalar(db, "SELECT count(*) FROM t WHERE substr(b, -1) = 'z'"), marked);
    }
    ASSERT_EQ(Exec(db, "COMMIT"), SQLITE_OK);
    if (std::string(mode) == "WAL") {
      ASSERT_EQ(Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
    }
    EXPECT_EQ(Scalar(reader, "SELECT sum(length(b)) FROM t"), expected);
    EXPECT_EQ(Scalar(reader, "SELECT count(*) FROM t WHERE substr(b, -1) = 'z'"), 1000 / 7);
    sqlite3_close(reader);
    sqlite3_close(db);
    db = OpenDb(path);
    EXPECT_EQ(Scalar(db, "SELECT sum(length(b)) FROM t"), expected);
    sqlite3_close(db);
  }
}

// A write that fails once, anywhere in a transaction that spills pages while it runs, reads
// them back and commits: the transaction fails whatever the engine asks of the file next,
// and the file stays as it was before. Also for a full disk, after which the engine may undo
// a statement alone, and a caller that goes on with the transaction.
TEST(WriteBehind, AWriteThatFailsOnceFailsTheTransaction) {
  ASSERT_TRUE(faultLayerInstalled);
  TempDir dir;
  const std::string path = dir.path + "/bmk.db";
  {
    sqlite3* db = OpenDb(path);
    ASSERT_EQ(Exec(db,
                   "CREATE TABLE t (n INTEGER PRIMARY KEY, b BLOB);"
                   "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 50) "
                   "INSERT INTO t (b) SELECT randomblob(3000) FROM s;"),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const auto integrity = [&path] {
    sqlite3* db = OpenDb(path);
    sqlite3_stmt* st = nullptr;
    std::string check = "?";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      check = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return check;
  };
  // Every row's length and last bytes (the end of each row's chain of pages).
  const auto content = [&path, &integrity] {
    sqlite3* db = OpenDb(path);
    sqlite3_stmt* st = nullptr;
    std::string rows;
    if (sqlite3_prepare_v2(db, "SELECT length(b) || hex(substr(b, -4)) FROM t ORDER BY n", -1, &st, nullptr) ==
        SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW)
        rows += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + " ";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return integrity() + " " + rows;
  };
  const std::string before = content();
  const std::string copy = dir.path + "/pristine.db";
  ASSERT_EQ(std::system(("cp '" + path + "' '" + copy + "'").c_str()), 0);

  enum class Caller { ReadsBackGivesUp, WritesOnlyGivesUp, ReadsBackGoesOn };
  // The transaction; true when every statement succeeded. A caller that gives up at the first
  // failure does as the program does (the engine has rolled the transaction back then).
  // Without reading back, a page whose write was lost is not looked at again before the commit.
  const auto transaction = [&path](Caller caller) {
    sqlite3* db = OpenDb(path);
    bool ok = Exec(db, "PRAGMA cache_size = 8; BEGIN") == SQLITE_OK;
    const auto step = [&](const std::function<bool()>& statement) {
      if (ok || caller == Caller::ReadsBackGoesOn) ok = statement() && ok;
    };
    for (int round = 0; round < 6; ++round) {
      step([&] {
        return Exec(db,
                    "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 40) "
                    "INSERT INTO t (b) SELECT randomblob(3000) FROM s") == SQLITE_OK;
      });
      if (caller == Caller::WritesOnlyGivesUp) continue;
      step([&] { return Scalar(db, "SELECT sum(length(hex(substr(b, -1)))) FROM t") >= 0; });
      step([&] { return Exec(db, "UPDATE t SET b = b || 'z' WHERE n % 9 = 0") == SQLITE_OK; });
    }
    step([&] { return Exec(db, "COMMIT") == SQLITE_OK; });
    Exec(db, "ROLLBACK");
    sqlite3_close(db);
    return ok;
  };

  for (const Caller caller : {Caller::ReadsBackGivesUp, Caller::WritesOnlyGivesUp, Caller::ReadsBackGoesOn}) {
    SCOPED_TRACE(static_cast<int>(caller));
    const int failure = caller == Caller::ReadsBackGoesOn ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    ASSERT_EQ(std::system(("cp '" + copy + "' '" + path + "'").c_str()), 0);
    faults.arm(0);
    ASSERT_TRUE(transaction(caller));
    const int total = faults.writes;
    ASSERT_GT(total, 100);
    ASSERT_NE(content(), before);

    for (const int at : {1, 2, total / 4, total / 2, total * 3 / 4, total - 1, total}) {
      SCOPED_TRACE(at);
      ASSERT_EQ(std::system(("cp '" + copy + "' '" + path + "'").c_str()), 0);
      faults.arm(at, failure);
      EXPECT_FALSE(transaction(caller));
      faults.arm(0);
      // A caller that went on has stored its later statements one by one: the file is whole.
      if (caller == Caller::ReadsBackGoesOn)
        EXPECT_EQ(integrity(), "ok");
      else
        EXPECT_EQ(content(), before);
    }
  }
}
