// BMP cutting and scaling on arbitrary file images: the first bytes choose the cut and the
// factor, the rest is the picture.
#include "ImgLib.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  int16_t box[4];
  std::memcpy(box, data, sizeof box);
  const uint8_t zoom = data[8], dpiByte = data[9];
  data += 10;
  size -= 10;
  // A cut is never larger than its source; the scaled picture's room is bounded, so large
  // results are refused.
  static std::vector<uint8_t> dest, zoomed(1 << 20);
  dest.resize(size + 1024);
  CutBmpN(dest.data(), dest.size(), data, size, box[0], box[1], box[2], box[3], int(dpiByte) * 8 - 100);
  ZoomBmpN(zoomed.data(), zoomed.size(), data, size, float(zoom + 1) / 64.0f);  // 1/64 … 4
  return 0;
}
