#include "WriteBehind.h"

#include <sqlcipher/sqlite3.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vd {

namespace {

// What one file may have waiting at most; a writer that is further ahead waits for room.
constexpr size_t kMaxPending = size_t{16} << 20;
// Adjacent writes are joined into runs of up to this size (one system call each). The
// system layer takes no more than 128 KB in one call.
constexpr size_t kMaxRun = size_t{64} << 10;
// The thread is woken when this much is waiting (or someone waits for it), not at every
// page: a wake-up per page costs as much as the page's copy.
constexpr size_t kWakeAt = size_t{512} << 10;

struct Run {
  sqlite3_int64 offset = 0;
  std::vector<char> bytes;
  sqlite3_int64 end() const { return offset + static_cast<sqlite3_int64>(bytes.size()); }
};

class Writer;

// Every writer alive, so that deleting a journal can find its database file's writer. Never
// destroyed: a connection closed during the program's exit still finds them.
std::mutex* registryMutex = new std::mutex;
std::set<Writer*>* registry = new std::set<Writer*>;
std::mutex& RegistryMutex() { return *registryMutex; }
std::set<Writer*>& Registry() { return *registry; }

// A child process starts without its parent's writers: their threads do not exist in it,
// their locks may have been held at the fork, and their pending writes are the parent's to
// make. A connection the child has from its parent (which it must not use) writes directly.
std::atomic<unsigned> forks{0};
void ForgetParentWriters() {
  forks.fetch_add(1, std::memory_order_relaxed);
  registryMutex = new std::mutex;
  registry = new std::set<Writer*>;
}

// The pending writes of one database file and the thread that makes them.
class Writer {
 public:
  Writer(sqlite3_file* file, std::string path) : file_(file), path_(std::move(path)) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().insert(this);
  }

  ~Writer() {
    if (orphaned()) {
      (void)thread_.release();  // no such thread in this process
      return;
    }
    {
      std::lock_guard<std::mutex> lock(RegistryMutex());
      Registry().erase(this);
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    work_.notify_all();
    if (thread_ && thread_->joinable()) thread_->join();
  }

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool orphaned() const { return generation_ != forks.load(std::memory_order_relaxed); }

  // The journal or log of this file.
  bool ownsCompanion(const char* name) const {
    const std::string n = name ? name : "";
    return n == path_ + "-journal" || n == path_ + "-wal";
  }

  int write(const void* data, int amount, sqlite3_int64 offset) {
    if (orphaned()) return file_->pMethods->xWrite(file_, data, amount, offset);
    std::unique_lock<std::mutex> lock(m_);
    if (failure_ != SQLITE_OK) return takeFailure();
    if (!thread_ && !direct_) {
      try {
        thread_ = std::make_unique<std::thread>([this] { run(); });
      } catch (const std::exception&) {
        direct_ = true;  // no thread to be had: this file is written directly
      }
    }
    if (!direct_) {
      const size_t size = static_cast<size_t>(amount);
      await(lock, [&] { return runs_.empty() || pending_ + size <= kMaxPending; });
      if (failure_ != SQLITE_OK) return takeFailure();
      const char* bytes = static_cast<const char*>(data);
      try {
        // The run being written is not extended: its bytes are in the system call.
        Run* last = runs_.empty() || (writing_ && runs_.size() == 1) ? nullptr : &runs_.back();
        if (last && last->end() == offset && last->bytes.size() + size <= kMaxRun) {
          last->bytes.insert(last->bytes.end(), bytes, bytes + size);
        } else {
          runs_.push_back(Run{offset, std::vector<char>(bytes, bytes + size)});
        }
        pending_ += size;
        if (idle_ && pending_ >= kWakeAt) work_.notify_one();
        return SQLITE_OK;
      } catch (const std::bad_alloc&) {
        // No memory for the copy: this write is made directly, after those before it.
      }
    }
    await(lock, [&] { return runs_.empty(); });
    if (failure_ != SQLITE_OK) return takeFailure();
    lock.unlock();
    return file_->pMethods->xWrite(file_, data, amount, offset);
  }

  // Waits for every pending write. With `take`, a failure met meanwhile is given and
  // forgotten; otherwise it is given and kept for the calls that end the transaction.
  int drain(bool take) {
    if (orphaned()) return SQLITE_OK;
    std::unique_lock<std::mutex> lock(m_);
    await(lock, [&] { return runs_.empty(); });
    return take ? takeFailure() : failure_;
  }

  // As drain(false), for a read of `amount` bytes at `offset`: only the writes to a part of
  // it are waited for. (A read past the end of the file as it is written so far is short;
  // the caller then drains and reads again.)
  int drainRange(sqlite3_int64 offset, int amount) {
    if (orphaned()) return SQLITE_OK;
    std::unique_lock<std::mutex> lock(m_);
    const sqlite3_int64 end = offset + amount;
    await(lock, [&] {
      for (const Run& r : runs_)
        if (r.offset < end && r.end() > offset) return false;
      return true;
    });
    return failure_;
  }

  bool pending() {
    if (orphaned()) return false;
    std::lock_guard<std::mutex> lock(m_);
    return !runs_.empty();
  }

  // From now on every write is made directly.
  void writeDirectly() {
    if (orphaned()) return;
    std::unique_lock<std::mutex> lock(m_);
    direct_ = true;
    await(lock, [&] { return runs_.empty(); });
  }

 private:
  // Waits until `done`. While the thread sleeps, the writes are made here: waking it for
  // the little that is left at a commit would cost more than the writes themselves.
  template <typename Done>
  void await(std::unique_lock<std::mutex>& lock, Done done) {
    while (!done()) {
      if (idle_ && !writing_ && !runs_.empty()) {
        writeFront(lock);
        continue;
      }
      ++waiters_;  // the thread keeps writing however little is left
      room_.wait(lock);
      --waiters_;
    }
  }

  // Makes the first pending write; called and returning with the lock held.
  void writeFront(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    // Elements of a deque stay where they are while others are added at its end.
    const Run& run = runs_.front();
    lock.unlock();
    const int rc = file_->pMethods->xWrite(file_, run.bytes.data(), static_cast<int>(run.bytes.size()), run.offset);
    lock.lock();
    if (rc != SQLITE_OK && failure_ == SQLITE_OK) failure_ = rc;
    pending_ -= run.bytes.size();
    runs_.pop_front();
    writing_ = false;
    room_.notify_all();
  }

  int takeFailure() {
    const int rc = failure_;
    failure_ = SQLITE_OK;
    return rc;
  }

  void run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      idle_ = true;
      work_.wait(lock,
                 [&] { return !writing_ && (stop_ || (!runs_.empty() && (pending_ >= kWakeAt || waiters_ > 0))); });
      idle_ = false;
      if (runs_.empty()) return;  // stopped with nothing left
      // Once awake, everything: a thread that slept again at the first chance would be woken
      // again at every run.
      while (!runs_.empty()) writeFront(lock);
    }
  }

  sqlite3_file* file_;
  const std::string path_;
  const unsigned generation_ = forks.load(std::memory_order_relaxed);
  std::mutex m_;
  std::condition_variable work_;  // something to write, or the end
  std::condition_variable room_;  // a write made
  std::deque<Run> runs_;
  size_t pending_ = 0;
  bool writing_ = false;  // runs_.front() is in a system call
  bool idle_ = false;     // the thread sleeps
  int waiters_ = 0;       // calls waiting for writes to be made
  bool stop_ = false;
  bool direct_ = false;
  int failure_ = SQLITE_OK;
  std::unique_ptr<std::thread> thread_;
};

// Our file: the system file after it in the same allocation, and the writer of a database file.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  Writer* writer;
};

File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* Real(sqlite3_file* f) { return Of(f)->real; }
// Waits for the file's pending writes: with `take`, for a call whose failure ends the
// transaction; otherwise a failure is reported and kept.
int Drain(sqlite3_file* f, bool take) { return Of(f)->writer ? Of(f)->writer->drain(take) : SQLITE_OK; }

sqlite3_vfs* Lower();

int Close(sqlite3_file* f) {
  File* file = Of(f);
  const int pending = Drain(f, true);
  delete file->writer;
  file->writer = nullptr;
  const int rc = file->real->pMethods ? file->real->pMethods->xClose(file->real) : SQLITE_OK;
  return pending != SQLITE_OK ? pending : rc;
}

int Read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  Writer* w = Of(f)->writer;
  if (w)
    if (const int rc = w->drainRange(offset, amount); rc != SQLITE_OK) return rc;
  int rc = Real(f)->pMethods->xRead(Real(f), data, amount, offset);
  // Short: the file may be longer once the writes after this part are made.
  if (rc == SQLITE_IOERR_SHORT_READ && w && w->pending()) {
    if (const int pending = w->drain(false); pending != SQLITE_OK) return pending;
    rc = Real(f)->pMethods->xRead(Real(f), data, amount, offset);
  }
  return rc;
}

int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  if (Writer* w = Of(f)->writer) return w->write(data, amount, offset);
  return Real(f)->pMethods->xWrite(Real(f), data, amount, offset);
}

int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (const int rc = Drain(f, true); rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xTruncate(Real(f), size);
}

int Sync(sqlite3_file* f, int flags) {
  if (const int rc = Drain(f, true); rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xSync(Real(f), flags);
}

int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  if (const int rc = Drain(f, false); rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xFileSize(Real(f), size);
}

int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }

// The engine does not look at what these return: they wait, and a failure stays for the
// calls that end the transaction.
int Unlock(sqlite3_file* f, int level) {
  Drain(f, false);  // another connection may read the file as soon as the lock is gone
  return Real(f)->pMethods->xUnlock(Real(f), level);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  Drain(f, false);
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}

int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }

int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }

// Write-ahead-log mode: its readers take pages from the file as the shared memory says the
// file holds them, without asking this layer; the file is written directly from now on.
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  if (Writer* w = Of(f)->writer) w->writeDirectly();
  const sqlite3_io_methods* m = Real(f)->pMethods;
  return m->iVersion >= 2 && m->xShmMap ? m->xShmMap(Real(f), region, size, extend, out) : SQLITE_IOERR_SHMMAP;
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  const sqlite3_io_methods* m = Real(f)->pMethods;
  return m->iVersion >= 2 && m->xShmLock ? m->xShmLock(Real(f), offset, n, flags) : SQLITE_IOERR_SHMLOCK;
}
void ShmBarrier(sqlite3_file* f) {
  const sqlite3_io_methods* m = Real(f)->pMethods;
  if (m->iVersion >= 2 && m->xShmBarrier) m->xShmBarrier(Real(f));
}
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
  const sqlite3_io_methods* m = Real(f)->pMethods;
  return m->iVersion >= 2 && m->xShmUnmap ? m->xShmUnmap(Real(f), deleteFlag) : SQLITE_OK;
}
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  *out = nullptr;
  if (const int rc = Drain(f, false); rc != SQLITE_OK) return rc;
  const sqlite3_io_methods* m = Real(f)->pMethods;
  return m->iVersion >= 3 && m->xFetch ? m->xFetch(Real(f), offset, amount, out) : SQLITE_OK;
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  const sqlite3_io_methods* m = Real(f)->pMethods;
  return m->iVersion >= 3 && m->xUnfetch ? m->xUnfetch(Real(f), offset, p) : SQLITE_OK;
}

const sqlite3_io_methods kMethods = {3,
                                     Close,
                                     Read,
                                     Write,
                                     Truncate,
                                     Sync,
                                     FileSize,
                                     Lock,
                                     Unlock,
                                     CheckReservedLock,
                                     FileControl,
                                     SectorSize,
                                     DeviceCharacteristics,
                                     ShmMap,
                                     ShmLock,
                                     ShmBarrier,
                                     ShmUnmap,
                                     Fetch,
                                     Unfetch};

// The file's thread writes while the engine reads other parts of the same file: the system
// layer must read and write at a position in one call (pread64 and pwrite64), never seek
// first. A build of it that seeks writes every file directly.
bool PositionedCalls() {
  static const bool positioned = Lower()->iVersion >= 3 && Lower()->xGetSystemCall &&
                                 Lower()->xGetSystemCall(Lower(), "pread64") &&
                                 Lower()->xGetSystemCall(Lower(), "pwrite64");
  return positioned;
}

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  File* file = Of(f);
  file->base.pMethods = nullptr;
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->writer = nullptr;
  std::memset(file->real, 0, static_cast<size_t>(Lower()->szOsFile));
  const int rc = Lower()->xOpen(Lower(), name, file->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    // A system file that was half opened is closed by its own layer.
    if (file->real->pMethods) file->real->pMethods->xClose(file->real);
    return rc;
  }
  if ((flags & SQLITE_OPEN_MAIN_DB) && PositionedCalls()) {
    try {
      file->writer = new Writer(file->real, name ? name : "");
    } catch (const std::exception&) {
      file->writer = nullptr;  // written directly
    }
  }
  file->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir) {
  // A journal is deleted at commit: its file's writes are made first, whatever the
  // synchronous setting, and a journal whose file has a failed write stays to roll it back.
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (Writer* w : Registry())
      if (w->ownsCompanion(name) && w->drain(false) != SQLITE_OK) return SQLITE_IOERR_DELETE;
  }
  return Lower()->xDelete(Lower(), name, syncDir);
}

int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return Lower()->xAccess(Lower(), name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return Lower()->xFullPathname(Lower(), name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return Lower()->xDlOpen(Lower(), name); }
void DlError(sqlite3_vfs*, int n, char* out) { Lower()->xDlError(Lower(), n, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return Lower()->xDlSym(Lower(), handle, symbol); }
void DlClose(sqlite3_vfs*, void* handle) { Lower()->xDlClose(Lower(), handle); }
int Randomness(sqlite3_vfs*, int n, char* out) { return Lower()->xRandomness(Lower(), n, out); }
int Sleep(sqlite3_vfs*, int micros) { return Lower()->xSleep(Lower(), micros); }
int CurrentTime(sqlite3_vfs*, double* out) { return Lower()->xCurrentTime(Lower(), out); }
int GetLastError(sqlite3_vfs*, int n, char* out) {
  return Lower()->xGetLastError ? Lower()->xGetLastError(Lower(), n, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  if (Lower()->iVersion >= 2 && Lower()->xCurrentTimeInt64) return Lower()->xCurrentTimeInt64(Lower(), out);
  double days = 0;
  const int rc = Lower()->xCurrentTime(Lower(), &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

sqlite3_vfs* Lower() {
  static sqlite3_vfs* lower = sqlite3_vfs_find(nullptr);
  return lower;
}

sqlite3_vfs* Layer() {
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs v{};
    v.iVersion = 2;
    v.szOsFile = static_cast<int>(sizeof(File)) + Lower()->szOsFile;
    v.mxPathname = Lower()->mxPathname;
    v.zName = "vd-writebehind";
    v.xOpen = Open;
    v.xDelete = Delete;
    v.xAccess = Access;
    v.xFullPathname = FullPathname;
    v.xDlOpen = DlOpen;
    v.xDlError = DlError;
    v.xDlSym = DlSym;
    v.xDlClose = DlClose;
    v.xRandomness = Randomness;
    v.xSleep = Sleep;
    v.xCurrentTime = CurrentTime;
    v.xGetLastError = GetLastError;
    v.xCurrentTimeInt64 = CurrentTimeInt64;
    return v;
  }();
  return &vfs;
}

}  // namespace

const char* WriteBehindVfsName() {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, ForgetParentWriters);
    sqlite3_initialize();
    return sqlite3_vfs_register(Layer(), 0) == SQLITE_OK;
  }();
  return registered ? Layer()->zName : nullptr;
}

}  // namespace vd
