// Windows bitmaps: 1, 4, 8, 16, 24 and 32 bits, RLE8 and RLE4, bottom-up and top-down, core
// (OS/2) and info headers up to version 5; written as 1, 4, 8, 24 or (with alpha) 32 bits.
#include <cstring>

#include "Codecs.h"

namespace pxedit {

namespace {
// Every BMP field is stored little-endian, low byte first.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
// The writers append low byte first, matching U16 and U32.
void Put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(v & 0xFF);
  o.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& o, uint32_t v) {
  Put16(o, v & 0xFFFF);
  Put16(o, v >> 16);
}

// The shift and width of a bit mask, to widen masked channels to 8 bits.
struct Mask {
  // shift is the position of the mask's lowest set bit, and bits is the run of set bits above it;
  // for 0x03E0, shift is 5 and bits is 5.
  uint32_t mask = 0;
  int shift = 0, bits = 0;
  explicit Mask(uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (bits < 32 - shift && ((m >> (shift + bits)) & 1)) ++bits;
  }
  // A channel of 8 bits or more keeps its top 8 bits. A narrower one is scaled to 0..255; a 5-bit
  // 31 gives 255 and a 16 gives 131.
  uint8_t Get(uint32_t v) const {
    if (!mask || bits == 0) return 0;
    const uint32_t x = (v & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(x >> (bits - 8));
    const uint32_t max = (1u << bits) - 1;
    return static_cast<uint8_t>(x * 255 / max);
  }
};

// Reads byte pairs. A nonzero count repeats the value, and RLE4 alternates its high and low
// nibbles. A zero count is an escape: 0 ends the line, 1 ends the bitmap, 2 moves by a delta, and
// anything else starts an absolute run. y counts rows in file order, and put maps them to image
// rows when the file is bottom-up.
bool DecodeRle(const uint8_t* d, size_t n, bool rle4, Image& img, bool bottomUp) {
  const int w = img.Width(), h = img.Height();
  const int colours = img.PaletteSize();
  int x = 0, y = 0;
  size_t i = 0;
  auto put = [&](int v) -> bool {
    if (x >= w || y >= h) return true;  // runs past the row edge are clipped
    // An index past the palette fails, so later palette lookups stay inside it.
    if (v >= colours) return false;
    img.Row(bottomUp ? h - 1 - y : y)[x] = static_cast<uint8_t>(v);
    return true;
  };
  while (i + 1 < n) {
    const int count = d[i], value = d[i + 1];
    i += 2;
    if (count > 0) {
      for (int k = 0; k < count; ++k, ++x)
        if (!put(rle4 ? ((k & 1) ? value & 0x0F : value >> 4) : value)) return img.Fail("调色板索引超出范围");
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      // Once every row is filled, any data left is ignored.
      if (++y >= h) return true;
    } else if (value == 1) {  // end of bitmap
      return true;
    } else if (value == 2) {  // delta
      if (i + 1 >= n) return img.Fail("RLE数据不完整");
      // A delta moves right by its first byte and down by its second.
      x += d[i];
      y += d[i + 1];
      i += 2;
      if (y >= h) return true;
    } else {  // absolute run of `value` pixels, padded to a word
      // In RLE4 two pixels share a byte, so value 5 takes 3 bytes. The run is then padded to an
      // even count: (3 + 1) & ~1 = 4.
      const size_t bytes = rle4 ? (value + 1) / 2 : value;
      if (i + bytes > n) return img.Fail("RLE数据不完整");
      for (int k = 0; k < value; ++k, ++x) {
        const int v = rle4 ? ((k & 1) ? d[i + k / 2] & 0x0F : d[i + k / 2] >> 4) : d[i + k];
        if (!put(v)) return img.Fail("调色板索引超出范围");
      }
      i += (bytes + 1) & ~size_t{1};
    }
  }
  // The data ended before its end marker: only a picture whose last row is complete is whole.
  if (y < h - 1 || (y == h - 1 && x < w)) return img.Fail("BMP文件不完整");
  return true;
}
}  // namespace

bool DecodeBmp(const uint8_t* d, size_t n, Image& img) {
  // 26 bytes cover the 14-byte file header and the 12 bytes of a core header read below.
  if (n < 26 || d[0] != 'B' || d[1] != 'M') return img.Fail("不是BMP文件");
  const uint32_t dataOffset = U32(d + 10);
  const uint32_t headerSize = U32(d + 14);
  int64_t width, height;
  int bpp;
  uint32_t compression = 0, clrUsed = 0;
  size_t paletteEntry = 4;
  // A 12-byte core header has 16-bit sizes and 3-byte palette entries. The larger headers have
  // 32-bit sizes and 4-byte entries.
  if (headerSize == 12) {
    width = U16(d + 18);
    height = static_cast<int16_t>(U16(d + 20));
    bpp = U16(d + 24);
    paletteEntry = 3;
  } else if (headerSize >= 40 && headerSize <= 124 && n >= 14 + size_t{40}) {
    width = static_cast<int32_t>(U32(d + 18));
    height = static_cast<int32_t>(U32(d + 22));
    bpp = U16(d + 28);
    compression = U32(d + 30);
    clrUsed = U32(d + 46);
  } else {
    return img.Fail("BMP信息头无效");
  }
  // A positive height stores the bottom row first. A negative one is top-down and is made positive
  // here.
  const bool bottomUp = height > 0;
  if (height < 0) height = -height;
  std::string why;
  if (!CheckDimensions(width, height, &why)) return img.Fail(why);
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return img.Fail("不支持的BMP颜色位数");
  // Compression 1 is RLE8 and 2 is RLE4. Both 3 and 6 take their channel masks from the header.
  const bool rle8 = compression == 1, rle4 = compression == 2, bitfields = compression == 3 || compression == 6;
  if (compression > 3 && compression != 6) return img.Fail("不支持的BMP压缩方式");
  if ((rle8 && bpp != 8) || (rle4 && bpp != 4) || (bitfields && bpp != 16 && bpp != 32))
    return img.Fail("BMP压缩方式与颜色位数不符");
  if ((rle8 || rle4) && !bottomUp) return img.Fail("自上而下的BMP不能压缩");
  if (dataOffset >= n) return img.Fail("BMP文件不完整");

  // Channel masks.
  Mask mr, mg, mb, ma;
  // Without masks in the file, 16 bits are read as 5-5-5 and 32 bits as 8-8-8 with the top byte as
  // alpha.
  if (bpp == 16) mr = Mask(0x7C00), mg = Mask(0x03E0), mb = Mask(0x001F);
  if (bpp == 32) mr = Mask(0xFF0000), mg = Mask(0xFF00), mb = Mask(0xFF), ma = Mask(0xFF000000);
  if (bitfields) {
    // The masks follow the 40-byte info header. An alpha mask is read only from a header of at
    // least 56 bytes.
    const size_t at = 14 + 40;
    if (n < at + 12) return img.Fail("BMP文件不完整");
    mr = Mask(U32(d + at));
    mg = Mask(U32(d + at + 4));
    mb = Mask(U32(d + at + 8));
    ma = Mask(headerSize >= 56 && n >= at + 16 ? U32(d + at + 12) : 0);
  }

  const int w = static_cast<int>(width), h = static_cast<int>(height);
  // Rows are padded to 4 bytes. For example, 3 pixels at 24 bits is 72 bits, which becomes 12
  // bytes.
  const size_t rowBytes = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  // Only uncompressed data is checked here. The last row may lack its padding but not its pixel
  // bytes.
  if (!rle8 && !rle4 && dataOffset + rowBytes * static_cast<size_t>(h) > n) {
    // The last row may lack its padding only.
    if (dataOffset + rowBytes * (static_cast<size_t>(h) - 1) + (static_cast<size_t>(w) * bpp + 7) / 8 > n)
      return img.Fail("BMP文件不完整");
  }
  if (bpp <= 8) {
    if (!img.Create(w, h, 8)) return false;
    // A zero colour count means 1 << bpp. The count is capped at 256 and at the entries that fit
    // between the header and the pixel data.
    size_t colours = clrUsed ? clrUsed : (size_t{1} << bpp);
    if (colours > 256) colours = 256;
    const size_t palAt = 14 + headerSize;
    if (palAt > n) return img.Fail("BMP调色板不完整");
    const size_t paletteEnd = std::min<size_t>(n, dataOffset);
    const size_t available = paletteEnd > palAt ? (paletteEnd - palAt) / paletteEntry : 0;
    if (available < colours) colours = available;
    if (colours == 0) return img.Fail("BMP没有调色板");
    std::vector<Rgb> pal(colours);
    for (size_t i = 0; i < colours; ++i) {
      const uint8_t* p = d + palAt + i * paletteEntry;
      // Entries are stored blue first.
      pal[i] = {p[2], p[1], p[0]};
    }
    img.SetPalette(pal);
    img.SetBpp(bpp);
    // RLE data is decoded here and returns at once; the row loop below reads uncompressed rows
    // only.
    if (rle8 || rle4) return DecodeRle(d + dataOffset, n - dataOffset, rle4, img, bottomUp);
  } else {
    if (!img.Create(w, h, 24)) return false;
  }

  const int colours = img.PaletteSize();
  bool anyAlpha = false;
  if (bpp == 32 && ma.mask && !img.AllocateAlpha()) return false;
  for (int y = 0; y < h; ++y) {
    // With a bottom-up file, image row y comes from file row h-1-y.
    const uint8_t* s = d + dataOffset + rowBytes * static_cast<size_t>(bottomUp ? h - 1 - y : y);
    uint8_t* o = img.Row(y);
    switch (bpp) {
      case 1:
      case 4:
      case 8: {
        const int per = 8 / bpp, mask = (1 << bpp) - 1;
        for (int x = 0; x < w; ++x) {
          // Packed pixels are stored high bits first. At 4 bits, x = 3 reads byte 1 with a shift
          // of 0, the low nibble.
          const int v = (s[x / per] >> ((per - 1 - x % per) * bpp)) & mask;
          if (v >= colours) return img.Fail("调色板索引超出范围");
          o[x] = static_cast<uint8_t>(v);
        }
        break;
      }
      case 16:
        for (int x = 0; x < w; ++x) {
          const uint32_t v = U16(s + 2 * x);
          o[3 * x] = mr.Get(v), o[3 * x + 1] = mg.Get(v), o[3 * x + 2] = mb.Get(v);
        }
        break;
      case 24:
        for (int x = 0; x < w; ++x) o[3 * x] = s[3 * x + 2], o[3 * x + 1] = s[3 * x + 1], o[3 * x + 2] = s[3 * x];
        break;
      case 32: {
        uint8_t* a = ma.mask ? img.AlphaRow(y) : nullptr;
        for (int x = 0; x < w; ++x) {
          const uint32_t v = U32(s + 4 * x);
          o[3 * x] = mr.Get(v), o[3 * x + 1] = mg.Get(v), o[3 * x + 2] = mb.Get(v);
          if (a) {
            a[x] = ma.Get(v);
            anyAlpha |= a[x] != 0;
          }
        }
        break;
      }
    }
  }
  // A 32-bit bitmap whose fourth bytes are all zero has no alpha, only padding.
  if (bpp == 32 && img.HasAlpha() && !anyAlpha) img.DropAlpha();
  return true;
}

// Indexed images are written at their depth, or at 8 bits if the palette needs more entries than
// that depth holds. Other images are written at 24 bits, or 32 when they have alpha. Output is the
// 14-byte file header, a 40-byte info header, a full palette of 1 << bpp entries, then the rows
// bottom-up.
bool EncodeBmp(const Image& img, std::vector<uint8_t>& out, std::string* error) {
  const int w = img.Width(), h = img.Height();
  int bpp = img.IsIndexed() ? img.Bpp() : (img.HasAlpha() ? 32 : 24);
  // For example, a 4-bit image with 20 colours is written at 8 bits.
  if (img.IsIndexed() && img.PaletteSize() > (1 << bpp)) bpp = 8;
  const size_t colours = img.IsIndexed() ? (size_t{1} << bpp) : 0;
  const size_t rowBytes = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  const size_t offset = 14 + 40 + colours * 4;
  const size_t total = offset + rowBytes * h;
  // The file's size field holds only 32 bits.
  if (total > 0xFFFFFFFFu) {
    if (error) *error = "图像太大，不能保存为BMP";
    return false;
  }
  out.clear();
  out.reserve(total);
  out.push_back('B');
  out.push_back('M');
  Put32(out, static_cast<uint32_t>(total));
  Put32(out, 0);
  Put32(out, static_cast<uint32_t>(offset));
  Put32(out, 40);
  Put32(out, w);
  // A positive height declares the rows bottom-up, as they are written below.
  Put32(out, h);
  Put16(out, 1);
  Put16(out, bpp);
  // Compression 0 means the data is uncompressed.
  Put32(out, 0);
  Put32(out, static_cast<uint32_t>(rowBytes * h));
  Put32(out, 7874);  // 200 dpi
  Put32(out, 7874);
  Put32(out, static_cast<uint32_t>(colours));
  Put32(out, 0);
  const auto& pal = img.Palette();
  for (size_t i = 0; i < colours; ++i) {
    // Palette slots past the image's colours are written as zero entries.
    const Rgb c = i < pal.size() ? pal[i] : Rgb{};
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    out.push_back(0);
  }
  std::vector<uint8_t> row(rowBytes);
  for (int y = h - 1; y >= 0; --y) {
    // The row is cleared because packed pixels are ORed in and padding must be zero.
    std::fill(row.begin(), row.end(), 0);
    const uint8_t* s = img.Row(y);
    if (bpp <= 8) {
      const int per = 8 / bpp;
      for (int x = 0; x < w; ++x) row[x / per] |= static_cast<uint8_t>(s[x] << ((per - 1 - x % per) * bpp));
    } else {
      const uint8_t* a = bpp == 32 ? img.AlphaRow(y) : nullptr;
      // Pixels take 3 bytes each at 24 bits, or 4 at 32 bits with alpha in the fourth byte.
      const int step = bpp / 8;
      for (int x = 0; x < w; ++x) {
        row[step * x] = s[3 * x + 2];
        row[step * x + 1] = s[3 * x + 1];
        row[step * x + 2] = s[3 * x];
        if (a) row[step * x + 3] = a[x];
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return true;
}

}  // namespace pxedit
