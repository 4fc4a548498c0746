// ZIP archives with the standard (PKWARE) password protection, on libzip: reading
// (also self-extracting archives, whose ZIP follows a program stub) and writing.
#pragma once

#include <QString>
#include <QStringList>

struct zip;

namespace vd {

class Progress;

enum class Overwrite { Never, IfNewer };

// Limits that keep a hostile archive from filling the disk.
struct ZipLimits {
  qint64 maxTotalBytes = 200LL * 1024 * 1024;
  double maxRatio = 1000.0;           // uncompressed : compressed, for entries over 1 MB
  qint64 ratioFloorBytes = 1024 * 1024;
  int maxEntries = 10000;
};

class ZipReader {
 public:
  ZipReader() = default;
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool open(const QString& path, const QString& password);
  void close();
  int entryCount() const;
  QStringList entryNames() const;
  // Extracts every entry below destDir, recreating subdirectories. Entries whose name
  // would leave destDir, links, and archives beyond the limits are refused before anything
  // is written. Each file is written whole or not at all; on failure the files written by
  // this call are removed again.
  bool extractAll(const QString& destDir, Overwrite mode, Progress* progress = nullptr,
                  const ZipLimits& limits = {});
  const QString& errorText() const { return error_; }

 private:
  ::zip* zip_ = nullptr;
  QString error_;
};

// Writes a new archive of the files, each stored under its file name (or its path relative
// to baseDir), encrypted with the password when it is not empty. The archive appears
// only when complete.
bool CreateZip(const QString& zipPath, const QStringList& files, const QString& password,
               QString* error = nullptr, const QString& baseDir = {});

// Extracts a package: false when the destination cannot be created, the archive does not
// exist, cannot be opened, has no entries, or any entry fails.
bool UnzipPackage(const QString& destDir, const QString& archivePath, bool overwriteNewer, const QString& password,
                  bool createDir, QString* error = nullptr, Progress* progress = nullptr);

}  // namespace vd
