/*
 * Draws a plain head-and-shoulders figure into an RGB buffer and compresses it with libjpeg into
 * an in-memory JPEG. Shapes are painted in order, so each later one covers the earlier ones, and
 * the variant number only shifts the palette through small modular offsets.
 */
#include "DemoPhoto.h"

#include "Errors.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace vd {

namespace {

struct Rgb {
  int r, g, b;
};

// True when (x, y) lies on or inside the axis-aligned ellipse centred at (cx, cy) with radii rx
// and ry, using the normalised test dx² + dy² <= 1.
bool InEllipse(double x, double y, double cx, double cy, double rx, double ry) {
  const double dx = (x - cx) / rx, dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1.0;
}

}  // namespace

QByteArray DemoPortraitJpeg(int variant, int width, int height) {
  // Each channel cycles with variant: for variant 7 the background is 200 - 2*6 = 188, 220 - 1*5 =
  // 215, 240.
  const Rgb background{200 - (variant % 5) * 6, 220 - (variant % 3) * 5, 240};
  const Rgb skin{232 - (variant % 4) * 8, 190 - (variant % 4) * 6, 160 - (variant % 4) * 6};
  const Rgb hair{40 + (variant % 3) * 20, 30 + (variant % 3) * 10, 25};
  const Rgb clothes{30 + (variant % 6) * 20, 50, 90 + (variant % 4) * 25};
  std::vector<unsigned char> pixels(size_t(width) * height * 3);
  const double cx = width / 2.0, headCy = height * 0.40, rx = width * 0.27, ry = height * 0.25;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c = background;
      // Clothes widen downward from the 74% line; on the last row the half-width is about width *
      // (0.25 + 0.26*1.4) ≈ 0.61 width, so they reach both bottom corners.
      if (y > height * 0.74 && std::abs(x - cx) < width * (0.25 + (y - height * 0.74) / height * 1.4)) c = clothes;
      if (InEllipse(x, y, cx, headCy - ry * 0.25, rx * 1.08, ry * 0.95)) c = hair;
      if (InEllipse(x, y, cx, headCy + ry * 0.1, rx * 0.92, ry * 0.92)) c = skin;
      if (y > headCy + ry * 0.8 && y < height * 0.8 && std::abs(x - cx) < rx * 0.35) c = skin;  // neck
      unsigned char* p = &pixels[(size_t(y) * width + x) * 3];
      p[0] = static_cast<unsigned char>(c.r);
      p[1] = static_cast<unsigned char>(c.g);
      p[2] = static_cast<unsigned char>(c.b);
    }
  }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = &pixels[size_t(cinfo.next_scanline) * width * 3];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The bytes are copied into the QByteArray before the buffer that jpeg_mem_dest allocated is
  // released with free.
  QByteArray jpeg(reinterpret_cast<const char*>(buffer), qsizetype(size));
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return jpeg;
}

}  // namespace vd
