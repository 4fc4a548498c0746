// Synthetic camera frames: a head-and-shoulders figure on a plain or slightly noisy
// background, as 24-bit BMP file images.
#pragma once

#include "BmpImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vd::test {

// Figure geometry and colours in pixels: an elliptical head centred on headCx spanning headTop to
// headTop + 2*headRy, a neck strip, and shoulders from shoulderTop to the bottom edge.
struct Figure {
  int width = 960, height = 720;
  int headCx = 480, headTop = 120, headRx = 110, headRy = 140;
  int neckWidth = 120, shoulderTop = 470, shoulderWidth = 560;
  int noise = 0;  // ± grey levels
  uint8_t background[3] = {200, 205, 210};
  uint8_t person[3] = {40, 50, 70};
};

inline bmp::Image DrawFigure(const Figure& f) {
  bmp::Image img;
  img.width = f.width, img.height = f.height;
  img.pixels.resize(size_t(f.width) * f.height * 3);
  // A fixed seed makes every noisy frame of the same Figure identical from run to run, so picture
  // comparisons stay repeatable.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> jitter(-f.noise, f.noise);
  // This is the head ellipse's centre row. With the defaults it is 120 + 140 = 260, so the head
  // covers rows 120 to 400.
  const double cy = f.headTop + f.headRy;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const double dx = (x - f.headCx) / double(f.headRx), dy = (y - cy) / double(f.headRy);
      bool inside = dx * dx + dy * dy <= 1.0;
      // The neck is the band of neckWidth columns centred on headCx, from the head's centre row
      // down to shoulderTop. With the defaults that is columns 420 to 540 and rows 260 to 469.
      if (!inside && y >= cy && y < f.shoulderTop && std::abs(x - f.headCx) <= f.neckWidth / 2) inside = true;
      if (!inside && y >= f.shoulderTop) {
        // Shoulders with rounded corners.
        const int half = f.shoulderWidth / 2, r = 60;
        const int ax = std::abs(x - f.headCx);
        if (ax <= half) {
          // The shoulder's straight part, or any row below the 60-pixel corner band, is body.
          // Otherwise the pixel lies in a corner square and counts only inside the quarter circle
          // centred at (half - r, shoulderTop + r). With the defaults, |x - 480| up to 220 is
          // always solid.
          if (ax <= half - r || y >= f.shoulderTop + r)
            inside = true;
          else {
            const double ex = ax - (half - r), ey = y - (f.shoulderTop + r);
            inside = ex * ex + ey * ey <= r * r;
          }
        }
      }
      uint8_t* p = img.at(x, y);
      const uint8_t* colour = inside ? f.person : f.background;
      // Noise is drawn per channel and clamped to 0..255. With noise 0 the generator is never
      // drawn from.
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(colour[c] + (f.noise ? jitter(rng) : 0), 0, 255));
    }
  }
  return img;
}

inline std::vector<uint8_t> FigureBmp(const Figure& f) { return bmp::Encode24(DrawFigure(f), bmp::PpmFromDpi(72)); }

}  // namespace vd::test
