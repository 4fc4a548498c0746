#include "PhotoImport.h"

#include "Database.h"
#include "Errors.h"
#include "PhotoCheck.h"
#include "Prompter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace vd {

namespace {

constexpr int kPhotosPerCommit = 250;

}  // namespace

PhotoImportResult ImportPhotos(Database& db, const QString& folder, const QString& settingsIni, Progress& progress,
                               const std::function<void(const QString&)>& onLog) {
  PhotoSize size;
  if (!ReadPhotoSize(settingsIni, &size)) throw VdError(kPhotoSizeMissingText);
  const QDir dir(folder);
  if (!dir.exists()) throw VdError(QStringLiteral("照片目录不存在：%1").arg(folder));
  const QStringList files =
      dir.entryList({QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
  PhotoImportResult result;
  result.files = int(files.size());
  progress.setRange(0, result.files);
  progress.setPosition(0);
  progress.setText(QStringLiteral("总人数: %1").arg(result.files));
  progress.yield();
  if (files.isEmpty()) return result;

  Statement store(db, QStringLiteral("UPDATE bm SET zp = ? WHERE rowid = "
                                     "(SELECT rowid FROM bm WHERE sfzh = ? ORDER BY rowid LIMIT 1)"));
  auto batch = std::make_unique<Transaction>(db);
  int inBatch = 0;
  auto log = [&](const QString& line) {
    result.log << line;
    if (onLog) onLog(line);
  };
  for (const QString& name : files) {
    const QString path = dir.filePath(name);
    const QString number = name.section(QLatin1Char('.'), 0, 0);
    QByteArray bytes;
    QFile f(path);
    const bool tooLarge = QFileInfo(path).size() > kLargestPhotoFile;
    if (!tooLarge && f.open(QIODevice::ReadOnly)) bytes = f.readAll();
    const PhotoCheck check = tooLarge ? PhotoCheck::WrongSize : CheckPhotoBytes(bytes, size);
    if (check == PhotoCheck::Fits && number.isEmpty()) {
      log(name);  // no identity number in the name
    } else if (check == PhotoCheck::Fits) {
      store.bindAll({bytes, number});
      store.step();
      store.reset();
      if (db.changes() > 0) {
        ++result.stored;
        if (++inBatch == kPhotosPerCommit) {
          batch->commit();
          batch = std::make_unique<Transaction>(db);
          inBatch = 0;
        }
      } else {
        log(name);
      }
    } else if (check == PhotoCheck::WrongSize) {
      log(name + QStringLiteral("  照片大小不符"));
    } else {
      log(name + QStringLiteral("  照片无法读取"));
    }
    progress.step(1);
    progress.yield();
  }
  batch->commit();
  return result;
}

}  // namespace vd
