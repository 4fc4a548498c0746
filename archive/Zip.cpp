#include "Zip.h"

#include "Helpers.h"
#include "Prompter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <zip.h>

#include <sys/stat.h>

namespace vd {

namespace {

QString LibError(zip_t* z) { return z ? QString::fromUtf8(zip_strerror(z)) : QString(); }

quint32 Le32(const uchar* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (quint32(p[3]) << 24); }

// Where the ZIP data of a self-extracting archive start: the end-of-central-directory
// record tells the directory's recorded offset; the distance to its real place is the stub.
qint64 EmbeddedZipOffset(const QString& path) {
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
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

}  // namespace

ZipReader::~ZipReader() { close(); }

void ZipReader::close() {
  if (zip_) zip_discard(zip_);
  zip_ = nullptr;
}

bool ZipReader::open(const QString& path, const QString& password) {
  close();
  error_.clear();
  if (!QFileInfo(path).isFile()) {
    error_ = QStringLiteral("文件不存在：%1").arg(path);
    return false;
  }
  const QByteArray file = QFile::encodeName(path);
  int code = 0;
  zip_ = zip_open(file.constData(), ZIP_RDONLY, &code);
  if (!zip_ && code == ZIP_ER_NOZIP) {
    // A self-extracting archive: the ZIP follows a program stub.
    const qint64 offset = EmbeddedZipOffset(path);
    if (offset > 0) {
      zip_error_t err;
      zip_error_init(&err);
      zip_source_t* src = zip_source_file_create(file.constData(), zip_uint64_t(offset), -1, &err);
      if (src) {
        zip_ = zip_open_from_source(src, ZIP_RDONLY, &err);
        if (!zip_) zip_source_free(src);
      }
      zip_error_fini(&err);
    }
  }
  if (!zip_) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    error_ = QStringLiteral("无法打开压缩文件：%1").arg(QString::fromUtf8(zip_error_strerror(&err)));
    zip_error_fini(&err);
    return false;
  }
  if (!password.isEmpty()) zip_set_default_password(zip_, password.toUtf8().constData());
  return true;
}

int ZipReader::entryCount() const { return zip_ ? int(zip_get_num_entries(zip_, 0)) : 0; }

QStringList ZipReader::entryNames() const {
  QStringList names;
  for (int i = 0; i < entryCount(); ++i) names << EntryName(zip_, i);
  return names;
}

bool ZipReader::extractAll(const QString& destDir, Overwrite mode, Progress* progress, const ZipLimits& limits) {
  error_.clear();
  if (!zip_) {
    error_ = QStringLiteral("压缩文件未打开");
    return false;
  }
  const int count = entryCount();
  if (count > limits.maxEntries) {
    error_ = QStringLiteral("压缩文件中的文件过多（%1 个）").arg(count);
    return false;
  }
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
    if (zip_stat_index(zip_, i, 0, &st) != 0) {
      error_ = LibError(zip_);
      return false;
    }
    const QString name = EntryName(zip_, i);
    const QString relative = SafeRelativePath(name);
    if (relative.isEmpty()) {
      error_ = QStringLiteral("压缩文件中的路径不安全：%1").arg(name);
      return false;
    }
    if (IsLink(zip_, i)) {
      error_ = QStringLiteral("压缩文件中含有链接：%1").arg(name);
      return false;
    }
    const qint64 size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
    const qint64 packed = (st.valid & ZIP_STAT_COMP_SIZE) ? qint64(st.comp_size) : 0;
    total += size;
    if (total > limits.maxTotalBytes) {
      error_ = QStringLiteral("压缩文件解压后过大");
      return false;
    }
    if (size > limits.ratioFloorBytes && double(size) > limits.maxRatio * double(qMax<qint64>(packed, 1))) {
      error_ = QStringLiteral("压缩文件的压缩比异常：%1").arg(name);
      return false;
    }
    items.append({zip_uint64_t(i), relative, st});
  }

  if (progress) progress->setRange(0, items.size());
  QStringList written;
  auto fail = [&](const QString& text) {
    error_ = text;
    for (const QString& f : written) QFile::remove(f);
    return false;
  };
  for (const Item& item : items) {
    const QString target = QDir::cleanPath(root + QLatin1Char('/') + item.relative);
    if (!target.startsWith(root + QLatin1Char('/'))) return fail(QStringLiteral("压缩文件中的路径不安全：%1").arg(item.relative));
    if (item.relative.endsWith(QLatin1Char('/'))) {
      if (!QDir().mkpath(target)) return fail(QStringLiteral("无法创建目录：%1").arg(target));
      continue;
    }
    const QFileInfo existing(target);
    const QDateTime entryTime = (item.st.valid & ZIP_STAT_MTIME) ? QDateTime::fromSecsSinceEpoch(item.st.mtime)
                                                                 : QDateTime::currentDateTime();
    if (existing.exists()) {
      if (mode == Overwrite::Never) continue;
      if (entryTime <= existing.lastModified()) continue;
    }
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) return fail(QStringLiteral("无法创建目录：%1").arg(target));
    zip_file_t* in = zip_fopen_index(zip_, item.index, 0);
    if (!in) return fail(QStringLiteral("%1：%2").arg(item.relative, LibError(zip_)));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
      zip_fclose(in);
      return fail(QStringLiteral("无法写入文件：%1").arg(target));
    }
    const qint64 declared = (item.st.valid & ZIP_STAT_SIZE) ? qint64(item.st.size) : limits.maxTotalBytes;
    qint64 done = 0;
    char buffer[64 * 1024];
    bool ok = true;
    QString readError;
    for (;;) {
      const zip_int64_t n = zip_fread(in, buffer, sizeof buffer);
      if (n < 0) {
        ok = false;
        readError = QString::fromUtf8(zip_file_strerror(in));
        break;
      }
      if (n == 0) break;
      done += n;
      if (done > declared || out.write(buffer, n) != n) {
        ok = false;
        readError = QStringLiteral("数据长度不符或写入失败");
        break;
      }
    }
    zip_fclose(in);
    if (!ok) {
      out.cancelWriting();
      return fail(QStringLiteral("%1：%2").arg(item.relative, readError));
    }
    if (!out.commit()) return fail(QStringLiteral("无法写入文件：%1").arg(target));
    written << target;
    QFile f(target);
    if (f.open(QIODevice::ReadWrite)) f.setFileTime(entryTime, QFileDevice::FileModificationTime);
    if (progress) {
      progress->step(1);
      progress->yield();
    }
  }
  return true;
}

bool CreateZip(const QString& zipPath, const QStringList& files, const QString& password, QString* error,
               const QString& baseDir) {
  auto report = [&](const QString& text) {
    if (error) *error = text;
    return false;
  };
  const QString temp = zipPath + QStringLiteral(".part");
  QFile::remove(temp);
  int code = 0;
  zip_t* z = zip_open(QFile::encodeName(temp).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) return report(QStringLiteral("无法创建压缩文件：%1").arg(zipPath));
  const QDir base(baseDir);
  for (const QString& file : files) {
    const QFileInfo info(file);
    if (!info.isFile()) {
      zip_discard(z);
      QFile::remove(temp);
      return report(QStringLiteral("文件不存在：%1").arg(file));
    }
    const QString name = baseDir.isEmpty() ? info.fileName() : base.relativeFilePath(info.absoluteFilePath());
    zip_source_t* src = zip_source_file(z, QFile::encodeName(info.absoluteFilePath()).constData(), 0, -1);
    const zip_int64_t index =
        src ? zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (src) zip_source_free(src);
      const QString text = LibError(z);
      zip_discard(z);
      QFile::remove(temp);
      return report(QStringLiteral("无法加入文件 %1：%2").arg(file, text));
    }
    zip_file_set_mtime(z, index, time_t(info.lastModified().toSecsSinceEpoch()), 0);
    if (!password.isEmpty() &&
        zip_file_set_encryption(z, index, ZIP_EM_TRAD_PKWARE, password.toUtf8().constData()) != 0) {
      const QString text = LibError(z);
      zip_discard(z);
      QFile::remove(temp);
      return report(QStringLiteral("无法加密：%1").arg(text));
    }
  }
  if (zip_close(z) != 0) {
    const QString text = LibError(z);
    zip_discard(z);
    QFile::remove(temp);
    return report(QStringLiteral("无法写入压缩文件：%1").arg(text));
  }
  if (files.isEmpty()) return report(QStringLiteral("没有要压缩的文件"));
  QFile::remove(zipPath);
  if (!QFile::rename(temp, zipPath)) {
    QFile::remove(temp);
    return report(QStringLiteral("无法写入压缩文件：%1").arg(zipPath));
  }
  return true;
}

bool UnzipPackage(const QString& destDir, const QString& archivePath, bool overwriteNewer, const QString& password,
                  bool createDir, QString* error, Progress* progress) {
  auto report = [&](const QString& text) {
    if (error) *error = text;
    return false;
  };
  if (createDir && !QDir(destDir).exists() && !QDir().mkpath(destDir))
    return report(QStringLiteral("无法创建目录：%1").arg(destDir));
  if (!QFileInfo(archivePath).isFile()) return report(QStringLiteral("文件不存在：%1").arg(archivePath));
  ZipReader zip;
  if (!zip.open(archivePath, password)) return report(zip.errorText());
  if (zip.entryCount() == 0) return report(QStringLiteral("压缩文件是空的"));
  if (!zip.extractAll(destDir, overwriteNewer ? Overwrite::IfNewer : Overwrite::Never, progress))
    return report(zip.errorText());
  return true;
}

}  // namespace vd
