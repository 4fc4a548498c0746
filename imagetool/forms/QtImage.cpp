/*
 * Converts a pxedit picture to a 32-bit QImage pixel by pixel, with ARGB only when the picture has
 * alpha.
 */
#include "forms/QtImage.h"

namespace pixmora {

QImage ToQImage(const pxedit::Image& image) {
  if (!image.IsValid()) return {};
  const int w = image.Width(), h = image.Height();
  const bool alpha = image.HasAlpha();
  QImage out(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  // A failed allocation yields a null image, as an invalid picture does.
  if (out.isNull()) return {};
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    const uint8_t* a = alpha ? image.AlphaRow(y) : nullptr;
    for (int x = 0; x < w; ++x) {
      const pxedit::Rgb c = image.PixelColour(x, y);
      line[x] = qRgba(c.r, c.g, c.b, a ? a[x] : 255);
    }
  }
  return out;
}

}  // namespace pixmora
