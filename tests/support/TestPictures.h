// Pictures for the portrait library's tests and bench: a folder of its own as the current
// directory (the library works in it), and a Qt picture as the 24-bit bitmap the camera's
// companion leaves.
#pragma once

#include "BmpImage.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

namespace vd::test {

struct PictureFolder {
  QTemporaryDir dir;
  QString previous = QDir::currentPath();
  PictureFolder() { QDir::setCurrent(dir.path()); }
  ~PictureFolder() { QDir::setCurrent(previous); }
  // Writes a file of the folder; false when it cannot be written whole.
  bool write(const QString& name, const std::vector<uint8_t>& bytes) const {
    QFile f(dir.path() + QLatin1Char('/') + name);
    return f.open(QIODevice::WriteOnly) &&
           f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
  }
};

inline std::vector<uint8_t> BitmapOf(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
  bmp::Image image;
  image.width = rgb.width(), image.height = rgb.height();
  image.pixels.resize(size_t(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uchar* p = rgb.constScanLine(y) + x * 3;
      uint8_t* q = image.at(x, y);
      q[0] = p[2], q[1] = p[1], q[2] = p[0];
    }
  return bmp::Encode24(image, 3780);
}

}  // namespace vd::test
