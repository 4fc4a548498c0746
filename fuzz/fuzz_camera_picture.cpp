// The camera pictures' JPEG decoding (full size, reduced for the live view, straight to the
// full picture bitmap, and to the frame at the locator's rows) on arbitrary bytes.
#include "JpegCodec.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vd::bmp::Image image;
  vd::bmp::DecodeJpeg(data, size, &image);
  vd::bmp::DecodeJpeg(data, size, &image, 4);
  std::vector<uint8_t> bmp;
  vd::bmp::DecodeJpegToBmp(data, size, 2835, &bmp);
  vd::bmp::DecodeJpegToBmp(data, size, 2835, &bmp, 16);
  return 0;
}
