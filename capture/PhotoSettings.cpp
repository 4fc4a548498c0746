/*
 * Reads the [pic] width, height and kilobyte limit from an ini file, and derives the portrait crop
 * size from them.
 */
#include "PhotoSettings.h"

#include "Ini.h"
#include "Workspace.h"

namespace vd {

bool ReadPhotoSize(const QString& settingsIni, PhotoSize* size) {
  IniFile ini(settingsIni);
  bool okX = false, okY = false, okSize = false;
  size->x = ini.value(QStringLiteral("pic"), QStringLiteral("x")).trimmed().toInt(&okX);
  size->y = ini.value(QStringLiteral("pic"), QStringLiteral("y")).trimmed().toInt(&okY);
  size->kb = ini.value(QStringLiteral("pic"), QStringLiteral("size")).trimmed().toLongLong(&okSize);
  return okX && okY && okSize;
}

PortraitSize PortraitSizeOf(const QString& appDir) {
  PortraitSize size;
  PhotoSize settings;
  // Any unreadable value, or a side outside 32..2000, keeps the whole 114 x 156 default; the two
  // sides are never taken separately.
  if (ReadPhotoSize(MainIniPath(appDir), &settings) && settings.x >= 32 && settings.y >= 32 && settings.x <= 2000 &&
      settings.y <= 2000)
    size.width = settings.x, size.height = settings.y;
  return size;
}

}  // namespace vd
