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
  std::vector<uint8_t> dest(size + 1024);
  CutBmpN(dest.data(), dest.size(), data, size, box[0], box[1], box[2], box[3], int(dpiByte) * 8 - 100);
  // Factors from 1/16 to 4; the destination is bounded, so large results are refused.
  std::vector<uint8_t> zoomed(1 << 20);
  ZoomBmpN(zoomed.data(), zoomed.size(), data, size, float(zoom + 1) / 64.0f);
  return 0;
}
