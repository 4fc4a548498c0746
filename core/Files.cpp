/*
 * Wraps file writes, copies, replacements, removals and reads so that each failure throws VdError
 * with a sentence naming the file. Writes and copies go through QSaveFile, which fills a temporary
 * file beside the target and renames it over the target on commit. Calling cancelWriting drops the
 * temporary, and the old file stays as it was. KindOfFile and ReadRegularFile look at what a name
 * leads to before opening it, so FIFOs, devices and folders are never read.
 */
#include "Files.h"

#include "Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vd {

namespace {

QString Native(const QString& path) { return QDir::toNativeSeparators(path); }

// Never returns; the message is a fixed sentence, then the native path, then the reason on its own
// line.
[[noreturn]] void CannotWrite(const QString& path, const QString& why) {
  throw VdError(QStringLiteral("无法写入文件：%1\n%2").arg(Native(path), why));
}

// A failed commit means the temporary was not renamed over the target.
void Commit(QSaveFile& file, const QString& path) {
  if (!file.commit()) CannotWrite(path, file.errorString());
}

}  // namespace

void WriteFileAtomically(const QString& path, const QByteArray& bytes) {
  // QSaveFile makes its temporary beside the target, so the parent directory must exist first.
  MakeDirectory(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) CannotWrite(path, file.errorString());
  // A short write counts as a failure; the reason is kept before cancelWriting, which drops the
  // temporary and leaves the old file.
  if (file.write(bytes) != bytes.size()) {
    const QString why = file.errorString();
    file.cancelWriting();
    CannotWrite(path, why);
  }
  Commit(file, path);
}

// Streams in 1 MiB pieces so memory does not grow with the file; each read or write failure
// cancels the temporary.
void CopyFileAtomically(const QString& source, const QString& target) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly))
    throw VdError(QStringLiteral("无法读取文件：%1\n%2").arg(Native(source), in.errorString()));
  MakeDirectory(QFileInfo(target).absolutePath());
  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly)) CannotWrite(target, out.errorString());
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    const qint64 n = in.read(buffer.data(), buffer.size());
    if (n < 0) {
      out.cancelWriting();
      throw VdError(QStringLiteral("无法读取文件：%1\n%2").arg(Native(source), in.errorString()));
    }
    if (n == 0) break;
    if (out.write(buffer.constData(), n) != n) {
      const QString why = out.errorString();
      out.cancelWriting();
      CannotWrite(target, why);
    }
  }
  Commit(out, target);
}

void ReplaceFile(const QString& source, const QString& target) {
#ifdef Q_OS_WIN
  // REPLACE_EXISTING lets the move overwrite the target; WRITE_THROUGH makes the call return only
  // once the move is on disk.
  const bool ok = MoveFileExW(reinterpret_cast<const wchar_t*>(Native(source).utf16()),
                              reinterpret_cast<const wchar_t*>(Native(target).utf16()),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  const int code = ok ? 0 : int(GetLastError());
#else
  const bool ok = std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0;
  const int code = ok ? 0 : errno;
  if (ok) {
    // The new name itself reaches the disk, not only the file's contents.
    const int dir = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    // A directory that cannot be opened is not an error: the rename is already done.
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
#endif
  if (!ok) CannotWrite(target, QStringLiteral("无法用 %1 替换该文件（%2）").arg(Native(source), qt_error_string(code)));
}

// exists() follows links and is false for a dangling link; the isSymLink test keeps such a link
// removable.
void RemoveFile(const QString& path) {
  QFile file(path);
  if (!file.exists() && !QFileInfo(path).isSymLink()) return;
  if (!file.remove()) throw VdError(QStringLiteral("无法删除文件：%1\n%2").arg(Native(path), file.errorString()));
}

void MakeDirectory(const QString& path) {
  if (QFileInfo(path).isDir()) return;
  if (!QDir().mkpath(path)) throw VdError(QStringLiteral("无法创建目录：%1").arg(Native(path)));
}

FileKind KindOfFile(const QString& path) {
#ifdef Q_OS_WIN
  const QFileInfo info(path);
  if (!info.exists()) return FileKind::Missing;
  return info.isFile() ? FileKind::Ordinary : FileKind::Other;
#else
  struct stat st {};
  // stat follows links: a link to a FIFO is Other, and a dangling link is Missing.
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return FileKind::Missing;
  return S_ISREG(st.st_mode) ? FileKind::Ordinary : FileKind::Other;
#endif
}

QString NotOrdinaryFileText(const QString& path) {
  return QStringLiteral("%1 不是普通文件（而是文件夹、管道或设备），不能读取").arg(Native(path));
}

QString OrdinaryFileProblem(const QString& path, const QString& missing) {
  // Ordinary gives empty text, which RequireOrdinaryFile reads as no problem.
  switch (KindOfFile(path)) {
    case FileKind::Ordinary:
      return {};
    case FileKind::Missing:
      return missing.arg(Native(path));
    case FileKind::Other:
      break;
  }
  return NotOrdinaryFileText(path);
}

void RequireOrdinaryFile(const QString& path) {
  if (const QString why = OrdinaryFileProblem(path); !why.isEmpty()) throw VdError(why);
}

QByteArray ReadWholeFile(const QString& path) {
  // Only Other is refused here; a missing file fails in open() with Qt's own reason.
  if (KindOfFile(path) == FileKind::Other) throw VdError(NotOrdinaryFileText(path));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw VdError(QStringLiteral("无法读取文件：%1\n%2").arg(Native(path), file.errorString()));
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw VdError(QStringLiteral("无法读取文件：%1\n%2").arg(Native(path), file.errorString()));
  return bytes;
}

ReadOutcome ReadRegularFile(const QString& path, qint64 limit, QByteArray* bytes) {
  // Cleared first so that outcomes decided before any reading leave it empty.
  bytes->clear();
#ifdef Q_OS_WIN
  const QFileInfo info(path);
  if (!info.isFile()) return ReadOutcome::NotRegular;
  if (info.size() > limit) return ReadOutcome::TooLarge;
  QFile file(path);
  // Reading one byte past the limit is enough for the final check to see a file that grew.
  if (!file.open(QIODevice::ReadOnly)) return ReadOutcome::Failed;
  *bytes = file.read(limit + 1);
  if (file.error() != QFileDevice::NoError) return ReadOutcome::Failed;
#else
  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  if (::stat(name.constData(), &st) != 0) return ReadOutcome::Failed;
  if (!S_ISREG(st.st_mode)) return ReadOutcome::NotRegular;
  if (st.st_size > limit) return ReadOutcome::TooLarge;
  // Non-blocking, in case the name was given to a FIFO after the look above; what was opened
  // is looked at again.
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ReadOutcome::Failed;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // fstat checks the object actually opened, in case the name changed after stat.
  if (::fstat(fd, &st) != 0) return ReadOutcome::Failed;
  if (!S_ISREG(st.st_mode)) return ReadOutcome::NotRegular;
  if (st.st_size > limit) return ReadOutcome::TooLarge;
  // To the end of the file, but never more than one byte past the limit.
  bytes->resize(qsizetype(st.st_size) + 1);
  qsizetype done = 0;
  for (;;) {
    // With limit 100 and a 10-byte file, the buffer has 11 bytes, ten are read, and the next read
    // gives 0. Had the file grown to 11 bytes, the buffer would fill and grow to min(101, 4118) =
    // 101, and filling all 101 would end as TooLarge.
    if (done == bytes->size()) {
      if (done > limit) break;
      bytes->resize(qMin<qint64>(limit + 1, done * 2 + 4096));
    }
    const ssize_t n = ::read(fd, bytes->data() + done, size_t(bytes->size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      bytes->clear();
      return ReadOutcome::Failed;
    }
    if (n == 0) break;
    done += n;
  }
  bytes->resize(done);
#endif
  // A file that grew while it was read.
  if (bytes->size() > limit) {
    bytes->clear();
    return ReadOutcome::TooLarge;
  }
  return ReadOutcome::Read;
}

// A missing file has no canonical path, so it becomes its directory's canonical path (or absolute
// path, if the directory is missing too) plus its name.
bool SameFile(const QString& a, const QString& b) {
  auto real = [](const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) return info.canonicalFilePath();
    const QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (dir.isEmpty() ? info.absolutePath() : dir) + QLatin1Char('/') + info.fileName();
  };
  const QString ra = real(a), rb = real(b);
#ifdef Q_OS_WIN
  return ra.compare(rb, Qt::CaseInsensitive) == 0;
#else
  return ra == rb;
#endif
}

}  // namespace vd
