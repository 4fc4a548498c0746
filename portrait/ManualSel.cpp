#include "ManualSel.h"

#include "BmpImage.h"
#include "SelectForm.h"

#include <QApplication>
#include <QFile>
#include <QSaveFile>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

using namespace vd::bmp;

namespace {

bool ReadFile(const char* path, std::vector<uint8_t>* out) {
  if (!path) return false;
  QFile f(QString::fromLocal8Bit(path));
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
  const uint8_t* palette = data.data() + 54;
  for (int y = 0; y < h.height; ++y) {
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

struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void OnJpegMessage(j_common_ptr, int) {}

bool EncodeJpeg(const Image& image, bool fromEightBits, std::vector<uint8_t>* out) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnJpegError;
  err.pub.emit_message = OnJpegMessage;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  static thread_local std::vector<uint8_t> row;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(image.width);
  cinfo.image_height = JDIMENSION(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  if (fromEightBits) {
    // Bitmaps of 256 colours: quality 70, optimised Huffman tables and progressive scans.
    jpeg_set_quality(&cinfo, 70, TRUE);
    cinfo.optimize_coding = TRUE;
    jpeg_simple_progression(&cinfo);
  }
  jpeg_start_compress(&cinfo, TRUE);
  row.resize(size_t(image.width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* bgr = image.at(0, int(cinfo.next_scanline));
    for (int x = 0; x < image.width; ++x) {
      row[size_t(x) * 3] = bgr[x * 3 + 2];
      row[size_t(x) * 3 + 1] = bgr[x * 3 + 1];
      row[size_t(x) * 3 + 2] = bgr[x * 3];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  out->assign(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return true;
}

bool DecodeJpeg(const std::vector<uint8_t>& data, Image* image) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnJpegError;
  err.pub.emit_message = OnJpegMessage;
  static thread_local std::vector<uint8_t> row;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > 20000 || cinfo.image_height > 20000) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  image->width = int(cinfo.output_width), image->height = int(cinfo.output_height);
  image->pixels.assign(size_t(image->width) * image->height * 3, 0);
  row.resize(size_t(image->width) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = int(cinfo.output_scanline);
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    uint8_t* bgr = image->at(0, y);
    for (int x = 0; x < image->width; ++x) {
      bgr[x * 3] = row[size_t(x) * 3 + 2];
      bgr[x * 3 + 1] = row[size_t(x) * 3 + 1];
      bgr[x * 3 + 2] = row[size_t(x) * 3];
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

extern "C" {

bool GETAREA(int* left, int* top, int* right, int* bottom) {
  try {
    if (!left || !top || !right || !bottom || !qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    vd::TSelectForm form(QStringLiteral("FullImg.BMP"), *left, *top, *right, *bottom);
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
    if (!EncodeJpeg(image, bits == 8, &jpeg)) return false;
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
    ReadHeader(data.data(), data.size(), &h);
    const std::vector<uint8_t> out = Encode24(image, h.ppmY);
    return WriteFile(destPath, out.data(), out.size());
  } catch (...) {
    return false;
  }
}

bool JPG2BMP(const char* jpgPath, const char* bmpPath) {
  try {
    std::vector<uint8_t> data;
    Image image;
    if (!ReadFile(jpgPath, &data) || !DecodeJpeg(data, &image)) return false;
    const std::vector<uint8_t> out = Encode24(image, PpmFromDpi(72));
    return WriteFile(bmpPath, out.data(), out.size());
  } catch (...) {
    return false;
  }
}

}  // extern "C"
