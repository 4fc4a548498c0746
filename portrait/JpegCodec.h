// JPEG decoding and encoding for the picture libraries and the camera plug-ins, on libjpeg.
// No libjpeg error escapes: every fault is a false result.
#pragma once

#include "BmpImage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vd::bmp {

// Pictures larger than this on either side, or with more pixels (a 60-megapixel camera
// still fits), are refused before any memory is taken.
inline constexpr unsigned kMaxJpegSide = 20000;
inline constexpr unsigned long long kMaxJpegPixels = 64000000ULL;

// Decodes to a 24-bit picture (any colour space libjpeg converts to RGB). `scaleDenom`
// 1, 2, 4 or 8 decodes at that fraction of the size.
bool DecodeJpeg(const uint8_t* data, size_t size, Image* image, int scaleDenom = 1);
// Decodes straight into a 24-bit BMP file image (bottom-up rows), the fast path of JPG2BMP.
// With `maxRows`, a taller picture comes out as ZoomBmp by maxRows / height would make it of
// the whole decode, byte for byte, without the whole picture ever being in memory.
bool DecodeJpegToBmp(const uint8_t* data, size_t size, uint32_t ppm, std::vector<uint8_t>* bmp, int maxRows = 0);

// The rows the portrait locator works on: taller frames are brought down to this first.
inline constexpr int kLocatorRows = 720;

// A camera's JPEG as the locator's frame (a 72-dpi BMP of at most kLocatorRows rows), the way
// every camera path and `vdcli portrait` take it in.
inline bool DecodeCameraFrame(const uint8_t* data, size_t size, std::vector<uint8_t>* bmp) {
  return DecodeJpegToBmp(data, size, PpmFromDpi(72), bmp, kLocatorRows);
}

// Encodes a 24-bit picture; quality 1-100, `compact` adds optimised tables and progressive scans.
bool EncodeJpeg(const Image& image, int quality, bool compact, std::vector<uint8_t>* out);

}  // namespace vd::bmp
