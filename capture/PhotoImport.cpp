#include "PhotoImport.h"

#include "Database.h"
#include "Schema.h"
#include "ServerSchema.h"
#include "ServerConnection.h"
#include "Errors.h"
#include "Files.h"
#include "PhotoCheck.h"
#include "Prompter.h"

#include <QDir>
#include <QSet>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace vd {

namespace {

constexpr int kPhotosPerCommit = 250;

// Why a file was not imported, after its name on the log line.
QString NotImportedWhy(ReadOutcome read, const QByteArray& bytes, PhotoCheck check, const PhotoSize& size) {
  if (read == ReadOutcome::NotRegular) return QStringLiteral("照片无法读取：不是普通文件");
  if (read == ReadOutcome::TooLarge)
    return QStringLiteral("照片无法读取：文件大于%1MB").arg(kLargestPhotoFile / (1024 * 1024));
  if (read != ReadOutcome::Read) return QStringLiteral("照片无法读取：文件无法读取");
  if (check == PhotoCheck::WrongSize) {
    const JpegInfo info = InspectJpeg(bytes);
    return QStringLiteral("照片大小不符：%1 x %2 像素、%3 KB，应为 %4 x %5 像素、不超过 %6 KB")
        .arg(info.width)
        .arg(info.height)
        .arg((bytes.size() + 1023) / 1024)
        .arg(size.x)
        .arg(size.y)
        .arg(size.kb);
  }
  // JPEG data begins with its start-of-image marker.
  if (!bytes.startsWith("\xFF\xD8")) return QStringLiteral("照片无法读取：不是JPEG图片");
  const JpegInfo info = InspectJpeg(bytes);
  return QStringLiteral("照片无法读取：JPEG图片已损坏（%1）").arg(info.error);
}

const QString kNoApplicantWhy = QStringLiteral("没有该证件号码的考生");

}  // namespace

QString PhotoImportSummary(const PhotoImportResult& result) {
  QString text = QStringLiteral("共%1个照片文件，导入%2个，未导入%3个")
                     .arg(result.files)
                     .arg(result.stored)
                     .arg(result.notStored());
  if (result.noApplicant > 0) text += QStringLiteral("，其中%1个没有证件号码相同的考生").arg(result.noApplicant);
  return text;
}

PhotoImportResult ImportPhotos(Database& db, const QString& folder, const QString& settingsIni, Progress& progress,
                               const std::function<void(const QString&)>& onLog) {
  const ScopedServerWaitNotice waitNotice(progress);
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
  // On a server a batch waits for another station's import or receive to end, and then sees
  // its applicants; an applicant still uncommitted elsewhere is not found.
  const auto begin = [&db] {
    auto tx = std::make_unique<Transaction>(db);
    LockApplicantsForUpdate(db);
    return tx;
  };
  auto batch = begin();
  int committed = 0;
  // The files stored in the open batch: stored once it is committed.
  QStringList pending;
  auto log = [&](const QString& line) {
    result.log << line;
    if (onLog) onLog(line);
  };
  QString current;
  // On a server the photos of a batch go in one bulk copy and one statement; the lines of the
  // batch's files are logged when it is stored, in the order the files were met.
  const bool bulk = db.isServer();
  struct Held {
    QString name, number, line;  // line: logged as it is (a file refused before the database)
    QByteArray bytes;
  };
  QVector<Held> held;
  int heldPhotos = 0;
  if (bulk)
    db.execScript(QStringLiteral("DROP TABLE IF EXISTS pg_temp.photo_batch; "
                                 "CREATE TEMP TABLE photo_batch (k int, sfzh text, zp bytea); ") +
                  PhotoStorageSql(QStringLiteral("pg_temp.photo_batch")));
  const auto flush = [&] {
    QSet<QString> stored;
    if (heldPhotos > 0) {
      int next = 0;
      db.server()->copyIn(QStringLiteral("pg_temp.photo_batch"),
                          {QStringLiteral("k"), QStringLiteral("sfzh"), QStringLiteral("zp")},
                          [&](QVariantList& values) {
                            while (next < held.size() && held[next].bytes.isEmpty()) ++next;
                            if (next == held.size()) return false;
                            values = {next, held[next].number, held[next].bytes};
                            ++next;
                            return true;
                          });
      // Each number's last file, into the first applicant with that number (as a file at a
      // time would leave it).
      const RowSet updated = db.query(QStringLiteral(
          "WITH last AS (SELECT DISTINCT ON (sfzh) sfzh, zp FROM pg_temp.photo_batch ORDER BY sfzh, k DESC), "
          "target AS (SELECT DISTINCT ON (b.sfzh) b.rowid, b.sfzh FROM bm AS b JOIN last AS l ON b.sfzh = l.sfzh "
          "ORDER BY b.sfzh, b.rowid) "
          "UPDATE bm SET zp = l.zp FROM target AS t JOIN last AS l ON l.sfzh = t.sfzh WHERE bm.rowid = t.rowid "
          "RETURNING bm.sfzh"));
      for (int r = 0; r < updated.rowCount(); ++r) stored.insert(updated.value(r, 0).toString());
      db.execScript(QStringLiteral("DELETE FROM pg_temp.photo_batch"));
    }
    batch->commit();
    for (const Held& h : held) {
      if (!h.line.isEmpty()) {
        log(h.line);
      } else if (stored.contains(h.number)) {
        ++result.stored;
      } else {
        ++result.noApplicant;
        log(h.name + QStringLiteral("  ") + kNoApplicantWhy);
      }
    }
    committed = result.stored;
    held.clear();
    heldPhotos = 0;
    batch = begin();
  };
  try {
    for (const QString& name : files) {
      current = name;
      const QString number = name.section(QLatin1Char('.'), 0, 0);
      QByteArray bytes;
      // Only regular files are read: a FIFO would block, a device read without end.
      const ReadOutcome read = ReadRegularFile(dir.filePath(name), kLargestPhotoFile, &bytes);
      const PhotoCheck check = read == ReadOutcome::Read ? CheckPhotoBytes(bytes, size) : PhotoCheck::Unreadable;
      if (bulk) {
        if (check == PhotoCheck::Fits && !number.isEmpty()) {
          held << Held{name, number, QString(), bytes};
          ++heldPhotos;
        } else {
          held << Held{name,
                       number,
                       name + QStringLiteral("  ") +
                           (check == PhotoCheck::Fits ? kNoApplicantWhy : NotImportedWhy(read, bytes, check, size)),
                       {}};
        }
        if (heldPhotos == kPhotosPerCommit) flush();
        progress.step(1);
        progress.yield();
        continue;
      }
      if (check == PhotoCheck::Fits && number.isEmpty()) {
        log(name + QStringLiteral("  ") + kNoApplicantWhy);  // no identity number in the name
      } else if (check == PhotoCheck::Fits) {
        store.bindAll({bytes, number});
        store.step();
        store.reset();
        if (db.changes() > 0) {
          pending << name;
          if (++result.stored - committed == kPhotosPerCommit) {
            batch->commit();
            committed = result.stored;
            pending.clear();
            batch = begin();
          }
        } else {
          ++result.noApplicant;
          log(name + QStringLiteral("  ") + kNoApplicantWhy);
        }
      } else {
        log(name + QStringLiteral("  ") + NotImportedWhy(read, bytes, check, size));
      }
      progress.step(1);
      progress.yield();
    }
    if (bulk) flush();
    batch->commit();
  } catch (const VdError& e) {
    // What was stored before the failure stays: committed now, then the failure reported.
    // Only a commit that succeeded counts; the files of a batch that was lost are listed.
    try {
      store.reset();  // repeats the statement's error, which is reported already
    } catch (const VdError&) {
    }
    try {
      if (db.inTransaction()) {
        batch->commit();
        committed = result.stored;
        pending.clear();
      }
    } catch (const VdError&) {
    }
    result.stored = committed;
    for (const QString& name : pending) log(name + QStringLiteral("  未能保存"));
    // A batch held for the server: none of its photos stored.
    for (const Held& h : held) log(h.line.isEmpty() ? h.name + QStringLiteral("  未能保存") : h.line);
    result.failure = QStringLiteral("导入%1时出错，导入停止：%2").arg(current, e.message());
    log(result.failure);
  }
  return result;
}

}  // namespace vd
