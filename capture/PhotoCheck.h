// The photo check every photograph passes: exact pixel size and a largest JPEG size,
// from main.ini [pic] x, y and size (KB).
#pragma once

#include "PhotoSettings.h"

#include <QByteArray>
#include <QString>

namespace vd {

struct JpegInfo {
  bool ok = false;
  int width = 0, height = 0;
  QString error;
};

// Decodes the whole JPEG to prove it readable; never throws or aborts on bad data.
JpegInfo InspectJpeg(const QByteArray& bytes);

enum class PhotoCheck { Fits, WrongSize, Unreadable, SettingsMissing };

// The check of JPEG data against known settings.
PhotoCheck CheckPhotoBytes(const QByteArray& bytes, const PhotoSize& size, QString* why = nullptr);
// `settingsIni` is the main.ini of the workspace; the file is read at most `limit` bytes.
PhotoCheck CheckPhotoFile(const QString& path, const QString& settingsIni, QString* why = nullptr);
// True when the photo fits the settings (checkPic).
bool checkPic(const QString& path, const QString& settingsIni);

inline constexpr qint64 kLargestPhotoFile = 16LL * 1024 * 1024;

}  // namespace vd
