// ZSoft PCX, run-length encoded (or, as some writers leave it, not encoded): 1 bit (one plane), 4 bits (four planes of
// one bit), 8 bits with the 256-colour palette at the end, and 24 bits (three planes of 8 bits). Written as 1, 8 or 24
// bits.
#include <algorithm>
#include <cstring>

#include "Codecs.h"

namespace pxedit {

namespace {
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put16(uint8_t* p, int v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
}

void EncodeRun(std::vector<uint8_t>& out, const uint8_t* line, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t v = line[i];
    size_t run = 1;
    while (i + run < n && run < 63 && line[i + run] == v) ++run;
    if (run > 1 || v >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
    out.push_back(v);
    i += run;
  }
}
}  // namespace

bool DecodePcx(const uint8_t* d, size_t n, Image& img) {
  if (n < 128 || d[0] != 0x0A || d[2] > 1) return img.Fail("不是PCX文件");
  const bool rle = d[2] == 1;
  const int bitsPerPixel = d[3];
  const int64_t xmin = U16(d + 4), ymin = U16(d + 6), xmax = U16(d + 8), ymax = U16(d + 10);
  const int planes = d[65];
  const size_t bytesPerLine = U16(d + 66);
  if (xmax < xmin || ymax < ymin) return img.Fail("PCX尺寸无效");
  const int64_t w = xmax - xmin + 1, h = ymax - ymin + 1;
  std::string why;
  if (!CheckDimensions(w, h, &why)) return img.Fail(why);
  int kind;  // 1, 4, 8, 24
  if (bitsPerPixel == 1 && planes == 1)
    kind = 1;
  else if (bitsPerPixel == 1 && planes == 4)
    kind = 4;
  else if (bitsPerPixel == 8 && planes == 1)
    kind = 8;
  else if (bitsPerPixel == 8 && planes == 3)
    kind = 24;
  else
    return img.Fail("不支持的PCX颜色位数");
  // The header's line length must hold a whole row of each plane.
  if (bytesPerLine < static_cast<size_t>((w * bitsPerPixel + 7) / 8) || bytesPerLine == 0)
    return img.Fail("PCX行长度与宽度不符");

  const size_t lineTotal = bytesPerLine * planes;
  const uint8_t* end = d + n;
  size_t dataEnd = n;
  std::vector<Rgb> pal;
  if (kind == 8) {
    if (n < 128 + 769 || d[n - 769] != 0x0C) return img.Fail("PCX没有256色调色板");
    dataEnd = n - 769;
    pal.resize(256);
    for (int i = 0; i < 256; ++i) pal[i] = {d[n - 768 + 3 * i], d[n - 768 + 3 * i + 1], d[n - 768 + 3 * i + 2]};
    end = d + dataEnd;
  } else if (kind == 1) {
    pal = {{0, 0, 0}, {255, 255, 255}};
  } else if (kind == 4) {
    pal.resize(16);
    for (int i = 0; i < 16; ++i) pal[i] = {d[16 + 3 * i], d[16 + 3 * i + 1], d[16 + 3 * i + 2]};
  }
  // Two bytes of data give at most 63 bytes of picture: a header that promises more than the
  // file can hold is refused before the picture is allocated.
  if ((static_cast<uint64_t>(dataEnd) - 128) * (rle ? 63 : 2) / 2 + 63 < static_cast<uint64_t>(h) * lineTotal)
    return img.Fail("PCX数据不完整");
  if (!img.Create(static_cast<int>(w), static_cast<int>(h), kind == 24 ? 24 : 8)) return false;
  if (kind != 24) {
    img.SetPalette(pal);
    img.SetBpp(kind);
  }

  std::vector<uint8_t> line(lineTotal);
  const uint8_t* p = d + 128;
  // A run may carry over into the next line; what is left of it starts that line.
  size_t carry = 0;
  uint8_t carryValue = 0;
  for (int y = 0; y < h; ++y) {
    size_t filled = 0;
    while (filled < lineTotal) {
      size_t run = 1;
      uint8_t v;
      if (carry) {
        run = carry;
        v = carryValue;
        carry = 0;
      } else {
        if (p >= end) return img.Fail("PCX数据不完整");
        v = *p++;
        if (rle && (v & 0xC0) == 0xC0) {
          run = v & 0x3F;
          if (p >= end) return img.Fail("PCX数据不完整");
          v = *p++;
        }
      }
      const size_t take = std::min(run, lineTotal - filled);
      std::memset(line.data() + filled, v, take);
      filled += take;
      if (take < run) carry = run - take, carryValue = v;
    }
    uint8_t* o = img.Row(y);
    switch (kind) {
      case 1:
        for (int x = 0; x < w; ++x) o[x] = (line[x / 8] >> (7 - x % 8)) & 1;
        break;
      case 4:
        for (int x = 0; x < w; ++x) {
          int v = 0;
          for (int pl = 0; pl < 4; ++pl) v |= ((line[pl * bytesPerLine + x / 8] >> (7 - x % 8)) & 1) << pl;
          o[x] = static_cast<uint8_t>(v);
        }
        break;
      case 8:
        std::memcpy(o, line.data(), w);
        break;
      case 24:
        for (int x = 0; x < w; ++x) {
          o[3 * x] = line[x];
          o[3 * x + 1] = line[bytesPerLine + x];
          o[3 * x + 2] = line[2 * bytesPerLine + x];
        }
        break;
    }
  }
  return true;
}

bool EncodePcx(const Image& src, std::vector<uint8_t>& out, std::string* error) {
  const int w = src.Width(), h = src.Height();
  if (w > 65535 || h > 65535) {
    if (error) *error = "图像太大，不能保存为PCX";
    return false;
  }
  // Readers show one-bit PCX pictures in black and white: other two-colour pictures go as 8 bits.
  const auto& palette = src.Palette();
  const bool mono = src.IsIndexed() && src.Bpp() == 1 && palette.size() == 2 && palette[0] == Rgb{0, 0, 0} &&
                    palette[1] == Rgb{255, 255, 255};
  const int kind = !src.IsIndexed() ? 24 : (mono ? 1 : 8);
  const int planes = kind == 24 ? 3 : 1;
  const int bits = kind == 1 ? 1 : 8;
  size_t bytesPerLine = (static_cast<size_t>(w) * bits + 7) / 8;
  bytesPerLine += bytesPerLine & 1;  // even, as readers expect
  uint8_t header[128] = {};
  header[0] = 0x0A;
  header[1] = 5;
  header[2] = 1;
  header[3] = static_cast<uint8_t>(bits);
  Put16(header + 8, w - 1);
  Put16(header + 10, h - 1);
  Put16(header + 12, 200);
  Put16(header + 14, 200);
  if (kind == 1) {
    const auto& pal = src.Palette();
    for (int i = 0; i < 2 && i < static_cast<int>(pal.size()); ++i) {
      header[16 + 3 * i] = pal[i].r;
      header[17 + 3 * i] = pal[i].g;
      header[18 + 3 * i] = pal[i].b;
    }
  }
  header[65] = static_cast<uint8_t>(planes);
  Put16(header + 66, static_cast<int>(bytesPerLine));
  Put16(header + 68, 1);
  out.assign(header, header + 128);
  std::vector<uint8_t> line(bytesPerLine * planes);
  for (int y = 0; y < h; ++y) {
    std::fill(line.begin(), line.end(), 0);
    const uint8_t* s = src.Row(y);
    if (kind == 1) {
      for (int x = 0; x < w; ++x)
        if (s[x] & 1) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    } else if (kind == 8) {
      std::memcpy(line.data(), s, w);
    } else {
      for (int x = 0; x < w; ++x) {
        line[x] = s[3 * x];
        line[bytesPerLine + x] = s[3 * x + 1];
        line[2 * bytesPerLine + x] = s[3 * x + 2];
      }
    }
    // Each plane's line is encoded on its own (runs never cross planes or lines).
    for (int pl = 0; pl < planes; ++pl) EncodeRun(out, line.data() + pl * bytesPerLine, bytesPerLine);
  }
  if (kind == 8) {
    out.push_back(0x0C);
    const auto& pal = src.Palette();
    for (int i = 0; i < 256; ++i) {
      const Rgb c = i < static_cast<int>(pal.size()) ? pal[i] : Rgb{};
      out.push_back(c.r);
      out.push_back(c.g);
      out.push_back(c.b);
    }
  }
  return true;
}

}  // namespace pxedit
