// The photo settings of a workspace's main.ini [pic]: what a stored photo must measure, and
// the size portraits are cropped to.
#pragma once

#include <QString>

namespace vd {

// main.ini [pic]: width, height and the largest JPEG size in KB.
struct PhotoSize {
  int x = 0, y = 0;
  qint64 kb = 0;
};
// False when a value is missing or not a number.
bool ReadPhotoSize(const QString& settingsIni, PhotoSize* size);
inline const QString kPhotoSizeMissingText = QStringLiteral("照片大小设置（main.ini [pic] x、y、size）缺少或不是数字");

// The size portraits are cropped to: main.ini [pic] x and y of the workspace, which the photo
// check enforces too; 114 x 156 when they are missing or not sensible.
struct PortraitSize {
  int width = 114, height = 156;
};
PortraitSize PortraitSizeOf(const QString& appDir);

}  // namespace vd
