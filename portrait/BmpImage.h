// BMP file images in memory: header access that never reads past the buffer, and a
// small 24-bit image type for the portrait libraries.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vd::bmp {

inline uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
inline void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }

inline uint32_t Stride(uint32_t bits, uint32_t width) { return ((bits * width + 31) / 32) * 4; }
inline uint32_t PaletteSize(uint32_t bits) { return bits == 1 ? 8 : bits == 8 ? 1024 : 0; }

// The parts of a file image that the libraries use, checked against the real length.
struct Header {
  int32_t width = 0, height = 0;
  uint32_t bits = 0, offset = 0, stride = 0, ppmY = 0;
};

// An empty error means the image is usable: "BM", the pixel offset right after header and
// palette, a supported depth, and every row inside both the declared and the real length.
inline std::string ReadHeader(const uint8_t* data, size_t length, Header* h) {
  if (!data || length < 54 || data[0] != 'B' || data[1] != 'M') return "装入图像不是Bmp格式图像";
  const uint32_t infoSize = Le32(data + 14);
  const int32_t width = int32_t(Le32(data + 18));
  const int32_t height = int32_t(Le32(data + 22));
  const uint32_t bits = Le16(data + 28);
  const uint32_t offset = Le32(data + 10);
  const uint32_t fileSize = Le32(data + 2);
  if (bits != 1 && bits != 8 && bits != 24) return "Bmp图像色彩格式错";
  if (infoSize != 40 || offset != 14 + infoSize + PaletteSize(bits)) return "Bmp格式错";
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return "Bmp格式错";
  const uint64_t stride = Stride(bits, uint32_t(width));
  const uint64_t needed = uint64_t(offset) + stride * uint64_t(height);
  if (needed > fileSize || needed > length) return "Bmp图像长度错";
  h->width = width, h->height = height, h->bits = bits, h->offset = offset, h->stride = uint32_t(stride);
  h->ppmY = Le32(data + 42);
  return {};
}

// Writes the headers of a new file image; returns the total size.
inline size_t WriteHeader(uint8_t* out, int32_t width, int32_t height, uint32_t bits, uint32_t ppm) {
  const uint32_t offset = 54 + PaletteSize(bits);
  const uint32_t size = offset + Stride(bits, uint32_t(width)) * uint32_t(height);
  std::memset(out, 0, 54);
  out[0] = 'B', out[1] = 'M';
  Put32(out + 2, size);
  Put32(out + 10, offset);
  Put32(out + 14, 40);
  Put32(out + 18, uint32_t(width));
  Put32(out + 22, uint32_t(height));
  Put16(out + 26, 1);
  Put16(out + 28, uint16_t(bits));
  Put32(out + 34, size - offset);
  Put32(out + 38, ppm);
  Put32(out + 42, ppm);
  return size;
}

// Dots per inch as pixels per metre; callers pass 0 … kMaxDpi.
inline constexpr int kMaxDpi = 100000;

// The nearest-neighbour map of the zoom by `factor` (ZoomBmp, and the camera frames that are
// decoded straight to the locator's size, which must come out the same): the zoomed length of
// a side, and the source index of zoomed index i, both counted from the same end.
inline double ZoomedLength(int side, float factor) { return std::trunc(side * double(factor)); }
inline int ZoomSource(int i, float factor, int side) { return std::min(side - 1, int(std::trunc(i / factor))); }
// The resolution a zoomed bitmap carries: whole dots per inch of the source's.
inline int ZoomedDpi(uint32_t ppm) { return int(std::trunc(ppm * 0.0254)); }
inline uint32_t PpmFromDpi(int dpi) { return dpi <= 0 ? 0 : uint32_t(double(dpi) * 100 * 0.3937007874015748); }

// A 24-bit picture, row 0 at the top, 3 bytes a pixel (blue, green, red).
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  uint8_t* at(int x, int y) { return &pixels[(size_t(y) * width + x) * 3]; }
  const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * width + x) * 3]; }
};

// Reads a 24-bit file image; an error text when it is not one.
inline std::string Decode24(const uint8_t* data, size_t length, Image* image) {
  Header h;
  std::string error = ReadHeader(data, length, &h);
  if (!error.empty()) return error;
  if (h.bits != 24) return "Bmp图像色彩格式错";
  image->width = h.width, image->height = h.height;
  image->pixels.resize(size_t(h.width) * h.height * 3);
  for (int y = 0; y < h.height; ++y)
    std::memcpy(image->at(0, y), data + h.offset + size_t(h.height - 1 - y) * h.stride, size_t(h.width) * 3);
  return {};
}

inline std::vector<uint8_t> Encode24(const Image& image, uint32_t ppm) {
  std::vector<uint8_t> out(54 + size_t(Stride(24, image.width)) * image.height);
  WriteHeader(out.data(), image.width, image.height, 24, ppm);
  const uint32_t stride = Stride(24, image.width);
  for (int y = 0; y < image.height; ++y)
    std::memcpy(out.data() + 54 + size_t(image.height - 1 - y) * stride, image.at(0, y), size_t(image.width) * 3);
  return out;
}

}  // namespace vd::bmp
