// Photographs named by identity number, from a folder into the applicants' records.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace vd {

class Database;
class Progress;

struct PhotoImportResult {
  int files = 0;        // the folder's *.jpg files
  int stored = 0;       // photographs stored into an applicant (committed)
  int noApplicant = 0;  // files whose number no (committed) applicant has
  // The files not stored, in the order met: a bare name when no applicant has that number,
  // "name  照片大小不符" for the wrong size, "name  照片无法读取" for a file that is no JPEG.
  QStringList log;
  // Why the import stopped before its end (the last line of the log too); empty when it ran
  // through. The photographs stored before the failure stay stored.
  QString failure;
  int notStored() const { return files - stored; }
};

// "共N个照片文件，导入X个，未导入Y个", then "，其中Z个没有证件号码相同的考生" when some files found
// no applicant.
QString PhotoImportSummary(const PhotoImportResult& result);

// Every *.jpg of `folder` (any case, in the file system's order) that passes the photo check
// goes into the first applicant whose sfzh is the file name before its first ".". Only
// regular files of at most kLargestPhotoFile bytes are read. Commits a few hundred photos at
// a time; a failure half-way commits what was stored before it and ends the import (see
// PhotoImportResult::failure). VdError, before anything is stored, when the size settings
// of `settingsIni` are missing or not numbers.
// `onLog` hears each log line as it is written.
PhotoImportResult ImportPhotos(Database& db, const QString& folder, const QString& settingsIni, Progress& progress,
                               const std::function<void(const QString&)>& onLog = {});

}  // namespace vd
