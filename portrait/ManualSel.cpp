/*
 * C exports for a Qt program: a manual area picker over FullImg.BMP, and file conversions between
 * BMP and JPEG built on the bitmap and JPEG codecs. Each export catches every exception and
 * reports failure as false. Paths are taken in the local 8-bit encoding, and output goes through
 * QSaveFile, so the target file is replaced only when commit succeeds.
 */
#include "ManualSel.h"

#include "BmpImage.h"
#include "JpegCodec.h"
#include "ManualSelectionWindow.h"

#include <QApplication>
#include <QFile>
#include <QSaveFile>

using namespace vd::bmp;

namespace {

bool ReadFile(const char* path, std::vector<uint8_t>* out) {
  if (!path) return false;
  QFile f(QString::fromLocal8Bit(path));
  // Files larger than 512 MiB are refused before reading.
  if (!f.open(QIODevice::ReadOnly) || f.size() > 512LL * 1024 * 1024) return false;
  const QByteArray bytes = f.readAll();
  out->assign(bytes.begin(), bytes.end());
  return true;
}

bool WriteFile(const char* path, const uint8_t* data, size_t size) {
  QSaveFile f(QString::fromLocal8Bit(path));
  return f.open(QIODevice::WriteOnly) && f.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size) &&
         f.commit();
}

// Any supported bitmap (1, 8 or 24 bits) as a 24-bit picture.
bool ReadBitmap(const std::vector<uint8_t>& data, Image* image, uint32_t* bits) {
  Header h;
  if (!ReadHeader(data.data(), data.size(), &h).empty()) return false;
  *bits = h.bits;
  image->width = h.width, image->height = h.height;
  image->pixels.assign(size_t(h.width) * h.height * 3, 0);
  // Palette entries follow the 54-byte header, four bytes each, and only their first three colour
  // bytes are copied.
  const uint8_t* palette = data.data() + 54;
  for (int y = 0; y < h.height; ++y) {
    // File rows are bottom-up while picture rows are top-down; in 1-bit rows the most significant
    // bit is the leftmost pixel.
    const uint8_t* row = data.data() + h.offset + size_t(h.height - 1 - y) * h.stride;
    for (int x = 0; x < h.width; ++x) {
      uint8_t* px = image->at(x, y);
      if (h.bits == 24) {
        std::memcpy(px, row + size_t(x) * 3, 3);
      } else {
        const int index = h.bits == 8 ? row[x] : ((row[x / 8] >> (7 - x % 8)) & 1);
        std::memcpy(px, palette + size_t(index) * 4, 3);
      }
    }
  }
  return true;
}

}  // namespace

extern "C" {

bool GETAREA(int* left, int* top, int* right, int* bottom) {
  try {
    // Needs a running QApplication; the four values give the dialog its starting rectangle and
    // receive the chosen one.
    if (!left || !top || !right || !bottom || !qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    vd::ManualSelectionWindow form(QStringLiteral("FullImg.BMP"), *left, *top, *right, *bottom);
    if (!form.loaded() || form.exec() != QDialog::Accepted) return false;
    const QRect r = form.selection();
    *left = r.left(), *top = r.top(), *right = r.right(), *bottom = r.bottom();
    return true;
  } catch (...) {
    return false;
  }
}

bool BMP2JPG(const char* bmpPath, const char* jpgPath) {
  try {
    std::vector<uint8_t> data, jpeg;
    Image image;
    uint32_t bits = 0;
    if (!ReadFile(bmpPath, &data) || !ReadBitmap(data, &image, &bits)) return false;
    // Bitmaps of 256 colours: quality 70, optimised tables and progressive scans.
    if (!EncodeJpeg(image, bits == 8 ? 70 : 75, bits == 8, &jpeg)) return false;
    return WriteFile(jpgPath, jpeg.data(), jpeg.size());
  } catch (...) {
    return false;
  }
}

bool BMPTo24BMP(const char* sourcePath, const char* destPath) {
  try {
    std::vector<uint8_t> data;
    Image image;
    uint32_t bits = 0;
    if (!ReadFile(sourcePath, &data) || !ReadBitmap(data, &image, &bits)) return false;
    Header h;
    // The header is read again only for its vertical resolution; ReadBitmap has already accepted
    // it.
    ReadHeader(data.data(), data.size(), &h);
    const std::vector<uint8_t> out = Encode24(image, h.ppmY);
    return WriteFile(destPath, out.data(), out.size());
  } catch (...) {
    return false;
  }
}

bool JPG2BMP(const char* jpgPath, const char* bmpPath) {
  try {
    std::vector<uint8_t> data, out;
    // Decodes at full size with a 72-dpi header.
    if (!ReadFile(jpgPath, &data) || !DecodeJpegToBmp(data.data(), data.size(), PpmFromDpi(72), &out)) return false;
    return WriteFile(bmpPath, out.data(), out.size());
  } catch (...) {
    return false;
  }
}

}  // extern "C"
