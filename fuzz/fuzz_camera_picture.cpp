// The camera pictures' JPEG decoding (full size, reduced for the live view, and straight to
// the full picture bitmap) on arbitrary bytes.
#include "JpegCodec.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vd::bmp::Image image;
  vd::bmp::DecodeJpeg(data, size, &image);
  vd::bmp::DecodeJpeg(data, size, &image, 4);
  std::vector<uint8_t> bmp;
  vd::bmp::DecodeJpegToBmp(data, size, 2835, &bmp);
  return 0;
}
