// ImgLib's BMP readers, built with AddressSanitizer: forged headers must never read or
// write outside the buffers.
#include "BmpImage.h"
#include "ImgLib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vd::bmp;

namespace {

// A 24-bit picture whose pixel (x, y from the top) encodes its coordinates.
std::vector<uint8_t> Coordinates(int w, int h) {
  Image img;
  img.width = w, img.height = h;
  img.pixels.resize(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      // The third byte packs the high bits, x's in its low nibble and y's in its high nibble, so
      // coordinates up to 4095 survive; for x = 259, y = 5 it stores 3, 5 and 1, and At gives back
      // 3 | 1 << 8 = 259.
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t((x >> 8) | ((y >> 8) << 4));
    }
  return Encode24(img, PpmFromDpi(72));
}

// Inverts the packing made by Coordinates, returning the source pixel's (x, y) from the top.
std::pair<int, int> At(const Image& img, int x, int y) {
  const uint8_t* p = img.at(x, y);
  return {p[0] | ((p[2] & 15) << 8), p[1] | ((p[2] >> 4) << 8)};
}

}  // namespace

// The rectangle (10, 20)–(109, 219) yields 99 × 199 pixels: columns 10 to 108 and rows 21 to 219
// from the top, so column 109 and row 20 are left out.
TEST(ImgLib, CutLeavesOutTheRightColumnAndTopRow) {
  const std::vector<uint8_t> src = Coordinates(300, 300);
  std::vector<uint8_t> dst(src.size());
  const int size = CutBmpN(dst.data(), dst.size(), src.data(), src.size(), 10, 20, 109, 219, 200);
  ASSERT_GT(size, 0) << ImgLibError();
  Image cut;
  ASSERT_EQ(Decode24(dst.data(), size_t(size), &cut), "");
  EXPECT_EQ(cut.width, 99);
  EXPECT_EQ(cut.height, 199);
  EXPECT_EQ(At(cut, 0, 0), std::make_pair(10, 21));
  EXPECT_EQ(At(cut, 98, 198), std::make_pair(108, 219));
  // Offsets 38 and 42 of the BMP header hold the horizontal and vertical pixels per metre; 200 /
  // 0.0254 = 7874.0.
  EXPECT_EQ(Le32(dst.data() + 38), 7874u);  // 200 dpi
  EXPECT_EQ(Le32(dst.data() + 42), 7874u);
  // The plain export gives the same result; a reversed rectangle is normalised.
  std::vector<uint8_t> again(src.size());
  // CutBmp takes no buffer sizes; with the corners swapped it must still give the same length and
  // the same bytes as CutBmpN.
  EXPECT_EQ(CutBmp(again.data(), src.data(), 109, 219, 10, 20, 200), size);
  EXPECT_EQ(again, dst);
}

TEST(ImgLib, ZoomIsNearestNeighbourWithTruncation) {
  const std::vector<uint8_t> src = Coordinates(99, 199);
  std::vector<uint8_t> dst(src.size());
  // 99 × 0.78 = 77.22 and 199 × 0.78 = 155.22, both truncated, give 77 × 155.
  const int size = ZoomBmpN(dst.data(), dst.size(), src.data(), src.size(), 156.0f / 200.0f);
  ASSERT_GT(size, 0) << ImgLibError();
  Image z;
  ASSERT_EQ(Decode24(dst.data(), size_t(size), &z), "");
  EXPECT_EQ(z.width, 77);
  EXPECT_EQ(z.height, 155);
  // Bottom-left origin: result (x, y) from the bottom takes source (trunc(x/f), trunc(y/f)).
  const float f = 156.0f / 200.0f;
  for (int yb : {0, 10, 154}) {
    // For yb = 10: 10 / 0.78 = 12.8 gives source row 12 from the bottom, which is row 198 − 12 =
    // 186 from the top; sx = int(51.3) = 51.
    const int sx = int(40 / f), syb = int(yb / f);
    EXPECT_EQ(At(z, 40, 154 - yb), std::make_pair(sx, 198 - syb)) << yb;
  }
}

TEST(ImgLib, FormatFaultsAndForgedHeadersReturnZero) {
  const std::vector<uint8_t> good = Coordinates(40, 30);
  std::vector<uint8_t> dst(good.size() * 4);
  const struct {
    const char* label;
    size_t at;
    uint32_t value;
    int bytes;
    const char* error;
  } forgeries[] = {
      {"not BM", 0, 'X', 1, "装入图像不是Bmp格式图像"},
      {"huge width", 18, 0x7FFFFFFF, 4, "Bmp格式错"},
      {"negative height", 22, 0xFFFFFFF0, 4, "Bmp格式错"},
      {"offset past palette", 10, 54 + 1024, 4, "Bmp格式错"},
      {"16 bits", 28, 16, 2, "Bmp图像色彩格式错"},
      {"declared size too small", 2, 100, 4, "Bmp图像长度错"},
      {"height beyond the data", 22, 3000, 4, "Bmp图像长度错"},
  };
  // Each forgery patches one little-endian field of the 40 × 30 picture: offset 0 is the
  // signature, 2 the file size, 10 the pixel offset, 18 the width, 22 the height and 28 the bit
  // count.
  for (const auto& f : forgeries) {
    std::vector<uint8_t> bad = good;
    if (f.bytes == 1) bad[f.at] = uint8_t(f.value);
    if (f.bytes == 2) Put16(bad.data() + f.at, uint16_t(f.value));
    if (f.bytes == 4) Put32(bad.data() + f.at, f.value);
    EXPECT_EQ(CutBmpN(dst.data(), dst.size(), bad.data(), bad.size(), 0, 0, 10, 10, 200), 0) << f.label;
    // Checked straight after CutBmpN, before ZoomBmpN's failure can replace the last error text.
    EXPECT_EQ(std::string(ImgLibError()), f.error) << f.label;
    EXPECT_EQ(ZoomBmpN(dst.data(), dst.size(), bad.data(), bad.size(), 2.0f), 0) << f.label;
  }
  // A truncated buffer, a cut outside the picture, a destination too small, no buffer.
  EXPECT_EQ(CutBmpN(dst.data(), dst.size(), good.data(), good.size() - 10, 0, 0, 10, 10, 200), 0);
  // x2 = 41 lies past the 40-pixel width.
  EXPECT_EQ(CutBmpN(dst.data(), dst.size(), good.data(), good.size(), 0, 0, 41, 10, 200), 0);
  // Sixty bytes cannot hold the 54-byte header plus ten rows of a 10 × 10 cut.
  EXPECT_EQ(CutBmpN(dst.data(), 60, good.data(), good.size(), 0, 0, 10, 10, 200), 0);
  EXPECT_EQ(ZoomBmpN(dst.data(), 100, good.data(), good.size(), 3.0f), 0);
  // A zero factor is refused, not turned into an empty picture.
  EXPECT_EQ(ZoomBmpN(dst.data(), dst.size(), good.data(), good.size(), 0.0f), 0);
  EXPECT_EQ(CutBmpN(dst.data(), dst.size(), nullptr, 0, 0, 0, 1, 1, 200), 0);
  // A resolution outside 0 … 100,000 dpi (a negative one used to overflow the conversion).
  for (int dpi : {-1, -200, 100001, 2147483647}) {
    EXPECT_EQ(CutBmpN(dst.data(), dst.size(), good.data(), good.size(), 0, 0, 10, 10, dpi), 0) << dpi;
    EXPECT_EQ(std::string(ImgLibError()), "分辨率错");
  }
  // 1- and 8-bit pictures cut with their palette.
  for (uint32_t bits : {1u, 8u}) {
    const uint32_t w = 37, h = 11;
    // Filled with 0x5A so the palette and pixels are not zero; WriteHeader then overwrites the
    // first 54 bytes.
    std::vector<uint8_t> img(54 + PaletteSize(bits) + size_t(Stride(bits, w)) * h, 0x5A);
    WriteHeader(img.data(), int32_t(w), int32_t(h), bits, 0);
    std::vector<uint8_t> out(img.size());
    // (3, 2)–(20, 9) gives 17 × 7, the same subtraction as for 24 bits.
    const int size = CutBmpN(out.data(), out.size(), img.data(), img.size(), 3, 2, 20, 9, 200);
    ASSERT_GT(size, 0) << bits << ImgLibError();
    Header hdr;
    EXPECT_EQ(ReadHeader(out.data(), size_t(size), &hdr), "");
    EXPECT_EQ(hdr.width, 17);
    EXPECT_EQ(hdr.height, 7);
    EXPECT_EQ(hdr.bits, bits);
  }
}
