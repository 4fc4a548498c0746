/*
 * Reads and writes ZIP archives through libzip and reports every failure as a VdError. ZipReader
 * opens a file and, when libzip finds no ZIP, retries at the offset where an embedded ZIP follows
 * a program stub. extractAll first checks every entry's path, kind, methods and sizes, then writes
 * each file through QSaveFile with CopyEntry, and removes the files it wrote if any step fails.
 * readEntry and EntryStream read a single entry found by a case-insensitive name. CreateZip builds
 * the archive in a ".part" file beside the target and replaces the target only after libzip has
 * closed it.
 */
#include "Zip.h"

#include "Errors.h"
#include "Files.h"
#include "Helpers.h"
#include "Prompter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <zip.h>
#include <zlib.h>

#include <sys/stat.h>

namespace vd {

namespace {

// Empty text when there is no archive handle.
QString LibError(zip_t* z) { return z ? QString::fromUtf8(zip_strerror(z)) : QString(); }

// Little-endian 32-bit value; the top byte is widened before the shift so that bit 31 cannot
// overflow int. For example, bytes 10 00 00 00 give 16.
quint32 Le32(const uchar* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (quint32(p[3]) << 24); }

// Where the ZIP data of a self-extracting archive start: the end-of-central-directory
// record tells the directory's recorded offset; the distance to its real place is the stub.
qint64 EmbeddedZipOffset(const QString& path) {
  // The end record is 22 bytes plus a comment of up to 65535 bytes, so only that tail is read and
  // searched backwards for the signature. A file shorter than 22 bytes gives -1.
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const qint64 size = f.size();
  const qint64 tail = qMin<qint64>(size, 65535 + 22);
  f.seek(size - tail);
  const QByteArray bytes = f.read(tail);
  const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
  for (qint64 i = bytes.size() - 22; i >= 0; --i) {
    if (data[i] == 'P' && data[i + 1] == 'K' && data[i + 2] == 5 && data[i + 3] == 6) {
      const qint64 eocd = size - tail + i;
      // Offsets 12 and 16 of the record hold the directory's size and its recorded offset.
      // Example: a record at 6300 with a 300-byte directory recorded at 5000 gives a 1000-byte
      // stub; a negative result gives -1.
      const qint64 cdSize = Le32(data + i + 12);
      const qint64 cdOffset = Le32(data + i + 16);
      const qint64 prefix = eocd - cdSize - cdOffset;
      return prefix >= 0 ? prefix : -1;
    }
  }
  return -1;
}

// Entry names carry UTF-8 when flagged so; Windows tools write them in GBK.
QString EntryName(zip_t* z, zip_uint64_t index) {
  const char* raw = zip_get_name(z, index, ZIP_FL_ENC_RAW);
  if (!raw) return {};
  return DecodeLocalText(QByteArray(raw));
}

// A relative path that stays below its folder; empty when it would not.
QString SafeRelativePath(const QString& name) {
  // Backslashes count as separators. Absolute paths, drive prefixes such as "C:" and any "." or
  // ".." component give an empty result. Empty components are dropped, so "a//b" becomes "a/b",
  // and a trailing slash, which marks a directory entry, is kept.
  QString n = name;
  n.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (n.isEmpty() || n.startsWith(QLatin1Char('/')) || (n.size() > 1 && n[1] == QLatin1Char(':'))) return {};
  const QStringList parts = n.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.isEmpty()) return {};
  for (const QString& p : parts)
    if (p == QLatin1String("..") || p == QLatin1String(".")) return {};
  QString out = parts.join(QLatin1Char('/'));
  if (n.endsWith(QLatin1Char('/'))) out += QLatin1Char('/');
  return out;
}

bool IsLink(zip_t* z, zip_uint64_t index) {
  // Attributes that cannot be read, or that come from a non-Unix system, count as no link. For
  // Unix, the upper 16 bits hold the file mode.
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// WinZip AES entries of the second kind (AE-2) carry no CRC; libzip 1.7 checks one anyway
// and fails at the end of every deflated AE-2 entry. Such an entry is read decrypted but
// still compressed and inflated here; the authentication code that the decryption checks
// at the end of the data is what protects it against a wrong password or a changed byte.
bool IsAe2Deflated(const zip_stat_t& st) {
  if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || !(st.valid & ZIP_STAT_COMP_METHOD)) return false;
  if (st.encryption_method != ZIP_EM_AES_128 && st.encryption_method != ZIP_EM_AES_192 &&
      st.encryption_method != ZIP_EM_AES_256)
    return false;
  if (st.comp_method != ZIP_CM_DEFLATE) return false;
  // libzip keeps the AES extra field (and its AE-1/AE-2 version) to itself; an AE-2 entry
  // is the one recorded with a zero CRC (an AE-1 entry of zero CRC reads the same way).
  return (st.valid & ZIP_STAT_CRC) && st.crc == 0;
}

// The deleter drops the archive with zip_discard, so nothing is written to disk; CreateZip relies
// on this on every failure.
struct ZipDiscard {
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};

struct ZipFileClose {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

// Copies one entry into `out`, at most `declared` bytes; throws with the reason.
void CopyEntry(zip_t* z, zip_uint64_t index, const zip_stat_t& st, const QString& name, QSaveFile& out,
               qint64 declared) {
  // For a deflated AE-2 entry, libzip is asked for the data without decompression, and zlib
  // inflates it as a raw stream (negative window bits, no zlib header). Other entries come from
  // libzip already decompressed.
  const bool inflateHere = IsAe2Deflated(st);
  ZipFile in(zip_fopen_index(z, index, inflateHere ? ZIP_FL_COMPRESSED : 0));
  if (!in) throw VdError(QStringLiteral("%1：%2").arg(name, LibError(z)));
  z_stream stream{};
  if (inflateHere && inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  // Ends the zlib state on every exit, including a throw, but only when it was initialised.
  struct InflateEnd {
    z_stream* s;
    bool active;
    ~InflateEnd() {
      if (active) inflateEnd(s);
    }
  } end{&stream, inflateHere};
  qint64 done = 0;
  bool streamEnded = false;
  char buffer[64 * 1024];
  char plain[64 * 1024];
  // Bytes are counted before they are written, so an entry that yields more than declared stops at
  // the chunk that crosses the limit, and the excess never reaches the file.
  auto write = [&](const char* data, qint64 n) {
    done += n;
    if (done > declared) throw VdError(QStringLiteral("%1：数据长度不符").arg(name));
    if (out.write(data, n) != n) throw VdError(QStringLiteral("无法写入文件：%1").arg(out.fileName()));
  };
  for (;;) {
    const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
    if (n < 0) throw VdError(QStringLiteral("%1：%2").arg(name, QString::fromUtf8(zip_file_strerror(in.get()))));
    if (n == 0) break;
    if (!inflateHere) {
      write(buffer, n);
      continue;
    }
    stream.next_in = reinterpret_cast<Bytef*>(buffer);
    stream.avail_in = uInt(n);
    // Inflates until the chunk is used up or the stream ends; bytes read after the stream's end
    // are dropped. Z_BUF_ERROR means no progress is possible without more input, so the next chunk
    // is read.
    while (stream.avail_in > 0 && !streamEnded) {
      stream.next_out = reinterpret_cast<Bytef*>(plain);
      stream.avail_out = sizeof plain;
      const int rc = inflate(&stream, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        throw VdError(QStringLiteral("%1：压缩数据已损坏").arg(name));
      write(plain, qint64(sizeof plain - stream.avail_out));
      if (rc == Z_STREAM_END) streamEnded = true;
      if (rc == Z_BUF_ERROR) break;
    }
  }
  // A deflated stream must have reached its end. When the size is known, the count must match it
  // exactly, whether it is too short or too long.
  if (inflateHere && !streamEnded) throw VdError(QStringLiteral("%1：压缩数据不完整").arg(name));
  if ((st.valid & ZIP_STAT_SIZE) && done != qint64(st.size))
    throw VdError(QStringLiteral("%1：数据长度不符").arg(name));
}

}  // namespace

ZipReader::~ZipReader() { close(); }

void ZipReader::close() {
  // Calling this again does nothing, because the handle is cleared; open() and the destructor both
  // call it.
  if (zip_) zip_discard(zip_);
  zip_ = nullptr;
}

void ZipReader::open(const QString& path, const QString& password) {
  // Any archive opened before is dropped first, so a failing open leaves the reader closed.
  close();
  RequireOrdinaryFile(path);
  const QByteArray file = QFile::encodeName(path);
  int code = 0;
  zip_ = zip_open(file.constData(), ZIP_RDONLY, &code);
  // The fallback is tried only when libzip says the file is no ZIP. An offset of 0 means no stub,
  // which the plain open has already rejected.
  if (!zip_ && code == ZIP_ER_NOZIP) {
    // A self-extracting archive: the ZIP follows a program stub.
    const qint64 offset = EmbeddedZipOffset(path);
    if (offset > 0) {
      zip_error_t err;
      zip_error_init(&err);
      // The source starts at the stub's end and runs to the end of the file. On success the
      // archive owns it; otherwise it is freed here.
      zip_source_t* src = zip_source_file_create(file.constData(), zip_uint64_t(offset), -1, &err);
      if (src) {
        zip_ = zip_open_from_source(src, ZIP_RDONLY, &err);
        if (!zip_) zip_source_free(src);
      }
      zip_error_fini(&err);
    }
  }
  // The message comes from the first zip_open's error code, even when the fallback was tried.
  if (!zip_) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&err));
    zip_error_fini(&err);
    throw VdError(QStringLiteral("无法打开压缩文件：%1").arg(text));
  }
  // One default password applies to every entry; with an empty password, none is set.
  if (!password.isEmpty()) zip_set_default_password(zip_, password.toUtf8().constData());
}

// 0 when no archive is open.
int ZipReader::entryCount() const { return zip_ ? int(zip_get_num_entries(zip_, 0)) : 0; }

QStringList ZipReader::entryNames() const {
  QStringList names;
  for (int i = 0; i < entryCount(); ++i) names << EntryName(zip_, i);
  return names;
}

void ZipReader::extractAll(const QString& destDir, Overwrite mode, Progress* progress, const ZipLimits& limits) {
  if (!zip_) throw VdError(QStringLiteral("压缩文件未打开"));
  const int count = entryCount();
  if (count > limits.maxEntries) throw VdError(QStringLiteral("压缩文件中的文件过多（%1 个）").arg(count));
  // The root is made absolute and cleaned once, so the prefix check during writing compares like
  // with like.
  const QString root = QDir::cleanPath(QFileInfo(destDir).absoluteFilePath());
  struct Item {
    zip_uint64_t index;
    QString relative;
    zip_stat_t st;
  };
  QVector<Item> items;
  qint64 total = 0;
  // Everything is checked before the first byte is written.
  for (int i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, i, 0, &st) != 0) throw VdError(LibError(zip_));
    const QString name = EntryName(zip_, i);
    const QString relative = SafeRelativePath(name);
    if (relative.isEmpty()) throw VdError(QStringLiteral("压缩文件中的路径不安全：%1").arg(name));
    if (IsLink(zip_, i)) throw VdError(QStringLiteral("压缩文件中含有链接：%1").arg(name));
    // Refused here rather than by opening the entry (libzip 1.7 leaks on that path).
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE &&
        !zip_encryption_method_supported(st.encryption_method, 0))
      throw VdError(QStringLiteral("压缩文件使用了不支持的加密方式：%1").arg(name));
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
      throw VdError(QStringLiteral("压缩文件使用了不支持的压缩方式：%1").arg(name));
    // Sizes that libzip does not know count as 0 here; CopyEntry then caps such entries at
    // maxTotalBytes.
    const qint64 size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
    const qint64 packed = (st.valid & ZIP_STAT_COMP_SIZE) ? qint64(st.comp_size) : 0;
    total += size;
    // The total is cumulative and checked after each entry. With the default limits, the ratio
    // check applies only above 1 MB: a 10 MB entry packed into 5 KB (about 2000 : 1) is refused. A
    // zero or unknown packed size counts as 1.
    if (total > limits.maxTotalBytes) throw VdError(QStringLiteral("压缩文件解压后过大"));
    if (size > limits.ratioFloorBytes && double(size) > limits.maxRatio * double(qMax<qint64>(packed, 1)))
      throw VdError(QStringLiteral("压缩文件的压缩比异常：%1").arg(name));
    items.append({zip_uint64_t(i), relative, st});
  }

  if (progress) progress->setRange(0, items.size());
  QStringList written;
  try {
    for (const Item& item : items) {
      // A second check on the joined and cleaned path keeps every target strictly below root.
      const QString target = QDir::cleanPath(root + QLatin1Char('/') + item.relative);
      if (!target.startsWith(root + QLatin1Char('/')))
        throw VdError(QStringLiteral("压缩文件中的路径不安全：%1").arg(item.relative));
      // Directory entries are only created; they write no file and advance no progress.
      if (item.relative.endsWith(QLatin1Char('/'))) {
        MakeDirectory(target);
        continue;
      }
      const QFileInfo existing(target);
      const QDateTime entryTime = (item.st.valid & ZIP_STAT_MTIME) ? QDateTime::fromSecsSinceEpoch(item.st.mtime)
                                                                   : QDateTime::currentDateTime();
      // An existing file is kept under Never. Under IfNewer it is replaced only when the entry's
      // time is strictly later. An entry with no time uses the current time, so it replaces any
      // file modified earlier.
      if (existing.exists()) {
        if (mode == Overwrite::Never) continue;
        if (entryTime <= existing.lastModified()) continue;
      }
      MakeDirectory(QFileInfo(target).absolutePath());
      // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
      // copy is cancelled and leaves the old file in place.
      QSaveFile out(target);
      if (!out.open(QIODevice::WriteOnly)) throw VdError(QStringLiteral("无法写入文件：%1").arg(target));
      // With no declared size, the copy is capped at the total limit.
      const qint64 declared = (item.st.valid & ZIP_STAT_SIZE) ? qint64(item.st.size) : limits.maxTotalBytes;
      try {
        CopyEntry(zip_, item.index, item.st, item.relative, out, declared);
      } catch (...) {
        out.cancelWriting();
        throw;
      }
      if (!out.commit()) throw VdError(QStringLiteral("无法写入文件：%1").arg(target));
      written << target;
      // The entry's time decides "only if newer" next time; a file that keeps today's
      // time is merely extracted again.
      QFile f(target);
      // Set after the commit, because the committed file carries the time it was written. A
      // failure to open it here is ignored.
      if (f.open(QIODevice::ReadWrite)) f.setFileTime(entryTime, QFileDevice::FileModificationTime);
      if (progress) {
        progress->step(1);
        progress->yield();
      }
    }
  } catch (...) {
    // Only files committed by this call are removed; directories it made stay.
    for (const QString& f : written) QFile::remove(f);  // best effort: the error that follows matters
    throw;
  }
}

qint64 ZipReader::indexOf(const QString& name) const {
  if (!zip_) throw VdError(QStringLiteral("压缩文件未打开"));
  // A linear scan that returns the first case-insensitive match; hasEntry, readEntry and
  // EntryStream each repeat it.
  for (int i = 0; i < entryCount(); ++i)
    if (EntryName(zip_, zip_uint64_t(i)).compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

bool ZipReader::hasEntry(const QString& name) const { return indexOf(name) >= 0; }

QByteArray ZipReader::readEntry(const QString& name, qint64 limit) const {
  EntryStream stream(*this, name);
  QByteArray out;
  char buffer[64 * 1024];
  for (;;) {
    const qint64 n = stream.read(buffer, sizeof buffer);
    if (n == 0) break;
    // Checked before appending: an entry of exactly limit bytes is accepted, and one byte more
    // throws.
    if (out.size() + n > limit) throw VdError(QStringLiteral("压缩文件中的 %1 过大").arg(name));
    out.append(buffer, qsizetype(n));
  }
  return out;
}

ZipReader::EntryStream::EntryStream(const ZipReader& zip, const QString& name) : name_(name) {
  // Unlike extractAll, this refuses any encrypted entry, whatever password was given. The stream
  // reads through the reader's handle, so the reader must stay open while the stream exists.
  const qint64 index = zip.indexOf(name);
  if (index < 0) throw VdError(QStringLiteral("压缩文件中缺少 %1").arg(name));
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip.zip_, zip_uint64_t(index), 0, &st) != 0) throw VdError(LibError(zip.zip_));
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
    throw VdError(QStringLiteral("压缩文件使用了不支持的压缩方式：%1").arg(name));
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    throw VdError(QStringLiteral("文件已加密，无法读取：%1").arg(name));
  file_ = zip_fopen_index(zip.zip_, zip_uint64_t(index), 0);
  if (!file_) throw VdError(QStringLiteral("%1：%2").arg(name, LibError(zip.zip_)));
}

ZipReader::EntryStream::~EntryStream() {
  if (file_) zip_fclose(file_);
}

qint64 ZipReader::EntryStream::read(char* buffer, qint64 size) {
  // Gives 0 at the end of the entry; a negative result from libzip throws.
  const zip_int64_t n = zip_fread(file_, buffer, zip_uint64_t(size));
  if (n < 0) throw VdError(QStringLiteral("%1：%2").arg(name_, QString::fromUtf8(zip_file_strerror(file_))));
  return qint64(n);
}

void CreateZip(const QString& zipPath, const QStringList& files, const QString& password, const QString& baseDir) {
  // All names are worked out and checked before the archive is begun; names[i] belongs to
  // files[i].
  if (files.isEmpty()) throw VdError(QStringLiteral("没有要压缩的文件"));
  const QDir base(baseDir);
  QStringList names;
  for (const QString& file : files) {
    const QFileInfo info(file);
    if (!info.isFile()) throw VdError(QStringLiteral("文件不存在：%1").arg(file));
    const QString name = baseDir.isEmpty() ? info.fileName() : base.relativeFilePath(info.absoluteFilePath());
    // Archive names are matched without regard to case by the service's tools.
    if (names.contains(name, Qt::CaseInsensitive))
      throw VdError(QStringLiteral("压缩文件中不能有两个同名的文件：%1").arg(name));
    names << name;
  }
  const QString temp = zipPath + QStringLiteral(".part");
  // A .part file left by an earlier attempt is removed; ZIP_TRUNCATE also starts the archive
  // empty.
  RemoveFile(temp);
  int code = 0;
  // Discarded (and the partial file removed) on every way out but a successful close.
  std::unique_ptr<zip_t, ZipDiscard> z(zip_open(QFile::encodeName(temp).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!z) throw VdError(QStringLiteral("无法创建压缩文件：%1").arg(zipPath));
  // Declared after z, so it is destroyed first: the partial file is removed, and then the handle
  // is discarded.
  struct PartialFile {
    QString path;
    bool keep = false;
    ~PartialFile() {
      if (!keep) QFile::remove(path);  // best effort: the next attempt removes it first
    }
  } partial{temp};
  for (int i = 0; i < files.size(); ++i) {
    const QFileInfo info(files[i]);
    // libzip reads the source files when the archive is written at zip_close, so they must stay in
    // place until then. If the add fails, the source is freed here; after a successful add, the
    // archive owns it.
    zip_source_t* src = zip_source_file(z.get(), QFile::encodeName(info.absoluteFilePath()).constData(), 0, -1);
    const zip_int64_t index = src ? zip_file_add(z.get(), names[i].toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (src) zip_source_free(src);
      throw VdError(QStringLiteral("无法加入文件 %1：%2").arg(files[i], LibError(z.get())));
    }
    // Each entry keeps its file's own modification time. Encryption uses the traditional PKWARE
    // method.
    zip_file_set_mtime(z.get(), index, time_t(info.lastModified().toSecsSinceEpoch()), 0);
    if (!password.isEmpty() &&
        zip_file_set_encryption(z.get(), index, ZIP_EM_TRAD_PKWARE, password.toUtf8().constData()) != 0)
      throw VdError(QStringLiteral("无法加密：%1").arg(LibError(z.get())));
  }
  // If closing fails, the handle stays with z and is discarded. After a successful close,
  // zip_close has freed it, hence release().
  if (zip_close(z.get()) != 0) throw VdError(QStringLiteral("无法写入压缩文件：%1").arg(LibError(z.get())));
  z.release();  // closed: the handle is gone
  // The target is replaced only now. If ReplaceFile throws, keep is still false and the .part file
  // is removed.
  ReplaceFile(temp, zipPath);
  partial.keep = true;
}

QString UnzipFailedNotice(const QString& archivePath) {
  const QString notice = QStringLiteral("解压失败！请重试！");
  return KindOfFile(archivePath) == FileKind::Other ? notice + QLatin1Char('\n') + NotOrdinaryFileText(archivePath)
                                                    : notice;
}

void UnzipPackage(const QString& destDir, const QString& archivePath, bool overwriteNewer, const QString& password,
                  bool createDir, Progress* progress) {
  // The destination is made before the archive is checked, and open() checks the file again
  // itself. Extraction uses the default limits.
  if (createDir) MakeDirectory(destDir);
  RequireOrdinaryFile(archivePath);
  ZipReader zip;
  zip.open(archivePath, password);
  if (zip.entryCount() == 0) throw VdError(QStringLiteral("压缩文件是空的"));
  zip.extractAll(destDir, overwriteNewer ? Overwrite::IfNewer : Overwrite::Never, progress);
}

}  // namespace vd
