#include "ImgLib.h"

#include "BmpImage.h"

#include <algorithm>
#include <cmath>
#include <string>

using namespace vd::bmp;

namespace {

thread_local std::string g_error;

size_t DeclaredSize(const void* source) {
  // The plain exports have no length: the declared size, read from the header, is all
  // there is (at least the headers themselves).
  const auto* p = static_cast<const uint8_t*>(source);
  if (!p || p[0] != 'B' || p[1] != 'M') return 54;
  return std::max<size_t>(54, Le32(p + 2));
}

int Fail(const std::string& text) {
  g_error = text;
  return 0;
}

// Every export ends here: nothing is thrown across the library's boundary.
template <class Function>
int Guarded(Function&& function) noexcept {
  g_error.clear();
  try {
    return function();
  } catch (const std::bad_alloc&) {
    return Fail("没有足够的内存");
  } catch (...) {
    return Fail("图像处理错误");
  }
}

}  // namespace

extern "C" {

int CutBmpN(void* dest, size_t destLength, const void* source, size_t sourceLength, int left, int top, int right,
            int bottom, int dpi) {
  return Guarded([&] {
    if (dpi < 0 || dpi > kMaxDpi) return Fail("分辨率错");
    const auto* src = static_cast<const uint8_t*>(source);
    Header h;
    std::string error = ReadHeader(src, sourceLength, &h);
    if (!error.empty()) return Fail(error);
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    // Columns left … right−1 of rows top+1 … bottom, all inside the picture.
    if (left < 0 || top < 0 || right > h.width || bottom >= h.height || right - left < 1 || bottom - top < 1)
      return Fail("剪切区域超出图像范围");
    const int width = right - left, height = bottom - top;
    const uint32_t palette = PaletteSize(h.bits);
    const uint32_t stride = Stride(h.bits, uint32_t(width));
    const size_t size = 54 + palette + size_t(stride) * height;
    if (!dest || size > destLength) return Fail("目标缓冲区不足");
    auto* out = static_cast<uint8_t*>(dest);
    WriteHeader(out, width, height, h.bits, PpmFromDpi(dpi));
    std::memcpy(out + 54, src + 54, palette);
    uint8_t* pixels = out + 54 + palette;
    for (int y = 0; y < height; ++y) {
      const int sourceRow = top + 1 + y;  // counted from the top
      const uint8_t* from = src + h.offset + size_t(h.height - 1 - sourceRow) * h.stride;
      uint8_t* to = pixels + size_t(height - 1 - y) * stride;
      std::memset(to, 0, stride);
      if (h.bits == 24) {
        std::memcpy(to, from + size_t(left) * 3, size_t(width) * 3);
      } else if (h.bits == 8) {
        std::memcpy(to, from + left, size_t(width));
      } else {
        for (int x = 0; x < width; ++x) {
          const int sx = left + x;
          if (from[sx / 8] & (0x80 >> (sx % 8))) to[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
      }
    }
    return int(size);
  });
}

int ZoomBmpN(void* dest, size_t destLength, const void* source, size_t sourceLength, float factor) {
  return Guarded([&] {
    const auto* src = static_cast<const uint8_t*>(source);
    Header h;
    std::string error = ReadHeader(src, sourceLength, &h);
    if (!error.empty()) return Fail(error);
    if (h.bits != 24) return Fail("Bmp图像色彩格式错");
    if (!(factor > 0) || !std::isfinite(factor)) return Fail("缩放比例错");
    const double w = ZoomedLength(h.width, factor), ht = ZoomedLength(h.height, factor);
    if (w < 1 || ht < 1 || w > 65535 || ht > 65535) return Fail("缩放比例错");
    const int width = int(w), height = int(ht);
    const uint32_t stride = Stride(24, uint32_t(width));
    const size_t size = 54 + size_t(stride) * height;
    if (!dest || size > destLength) return Fail("目标缓冲区不足");
    auto* out = static_cast<uint8_t*>(dest);
    WriteHeader(out, width, height, 24, PpmFromDpi(ZoomedDpi(h.ppmY)));
    for (int y = 0; y < height; ++y) {  // counted from the bottom, as the rows are stored
      const int sy = ZoomSource(y, factor, h.height);
      uint8_t* to = out + 54 + size_t(y) * stride;
      std::memset(to, 0, stride);
      const uint8_t* from = src + h.offset + size_t(sy) * h.stride;
      for (int x = 0; x < width; ++x) {
        const int sx = ZoomSource(x, factor, h.width);
        std::memcpy(to + size_t(x) * 3, from + size_t(sx) * 3, 3);
      }
    }
    return int(size);
  });
}

int CutBmp(void* dest, const void* source, int left, int top, int right, int bottom, int dpi) {
  // The destination is trusted to be as large as the source, as the callers provide; a
  // cut of the same depth is never larger.
  const size_t size = DeclaredSize(source);
  return CutBmpN(dest, size, source, size, left, top, right, bottom, dpi);
}

int ZoomBmp(void* dest, const void* source, float factor) {
  const size_t size = DeclaredSize(source);
  const auto* p = static_cast<const uint8_t*>(source);
  // The plain form cannot know the destination's size: it is taken from the result's.
  size_t wanted = size;
  if (p && size >= 54 && factor > 0) {
    const double w = std::trunc(int32_t(Le32(p + 18)) * double(factor)),
                 h = std::trunc(int32_t(Le32(p + 22)) * double(factor));
    if (w > 0 && h > 0 && w < 65536 && h < 65536) wanted = 54 + size_t(Stride(24, uint32_t(w))) * size_t(h);
  }
  return ZoomBmpN(dest, wanted, source, size, factor);
}

const char* ImgLibError(void) { return g_error.c_str(); }

}  // extern "C"
