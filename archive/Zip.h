// ZIP archives with the standard (PKWARE) password protection, on libzip: reading
// (also self-extracting archives, whose ZIP follows a program stub, and WinZip AES entries
// as 7-Zip writes them) and writing. Every failure throws VdError with the reason.
#pragma once

#include <QString>
#include <QStringList>

struct zip;
struct zip_file;

namespace vd {

class Progress;

enum class Overwrite { Never, IfNewer };

// Limits that keep a hostile archive from filling the disk.
struct ZipLimits {
  qint64 maxTotalBytes = 200LL * 1024 * 1024;
  double maxRatio = 1000.0;  // uncompressed : compressed, for entries over 1 MB
  qint64 ratioFloorBytes = 1024 * 1024;
  int maxEntries = 10000;
};

class ZipReader {
 public:
  ZipReader() = default;
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  void open(const QString& path, const QString& password);
  void close();
  int entryCount() const;
  QStringList entryNames() const;
  // Extracts every entry below destDir, recreating subdirectories. Entries whose name
  // would leave destDir, links, and archives beyond the limits are refused before anything
  // is written. Each file is written whole or not at all; on failure the files written by
  // this call are removed again.
  void extractAll(const QString& destDir, Overwrite mode, Progress* progress = nullptr, const ZipLimits& limits = {});
  // True when the archive has an entry of that name (matched without regard to case).
  bool hasEntry(const QString& name) const;
  // An entry read whole, at most `limit` bytes uncompressed (a larger one is refused).
  QByteArray readEntry(const QString& name, qint64 limit) const;

  // An entry read piece by piece, for documents too large to hold at once.
  class EntryStream {
   public:
    EntryStream(const ZipReader& zip, const QString& name);
    ~EntryStream();
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;
    // Up to `size` bytes; 0 at the end; throws VdError on damaged data.
    qint64 read(char* buffer, qint64 size);

   private:
    ::zip_file* file_ = nullptr;
    QString name_;
  };

 private:
  qint64 indexOf(const QString& name) const;
  ::zip* zip_ = nullptr;
};

// Writes a new archive of the files, each stored under its file name (or its path relative
// to baseDir), encrypted with the password when it is not empty. Two files that would
// have the same name in the archive are refused. The archive appears only when complete.
void CreateZip(const QString& zipPath, const QStringList& files, const QString& password, const QString& baseDir = {});

// The operator's notice when a package could not be extracted: "解压失败！请重试！", and on a
// second line that the chosen name is no ordinary file where it is not (retrying cannot help).
QString UnzipFailedNotice(const QString& archivePath);

// Extracts a package; fails when the destination cannot be created, the archive does not
// exist, cannot be opened, has no entries, or any entry fails.
void UnzipPackage(const QString& destDir, const QString& archivePath, bool overwriteNewer, const QString& password,
                  bool createDir, Progress* progress = nullptr);

}  // namespace vd
