// TIFF through libtiff, from and to memory. Reading goes through libtiff's RGBA interface, so
// strips, tiles, planar layouts, palettes, grey, 16-bit samples and YCbCr all read the same way;
// the first page is the picture. Written as palette (1, 4, 8 bits) or RGB(A), LZW-compressed.
#include <algorithm>
#include <cstring>
#include <mutex>

#include <tiffio.h>

#include "Codecs.h"

namespace pxedit {

namespace {
struct Memory {
  const uint8_t* in = nullptr;
  std::vector<uint8_t>* out = nullptr;
  size_t size = 0;
  toff_t at = 0;
};

tsize_t Read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<Memory*>(h);
  if (!m->in || m->at >= m->size) return 0;
  const size_t take = std::min<size_t>(static_cast<size_t>(n), m->size - m->at);
  std::memcpy(buf, m->in + m->at, take);
  m->at += take;
  return static_cast<tsize_t>(take);
}
tsize_t Write(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<Memory*>(h);
  if (!m->out) return 0;
  const size_t end = m->at + static_cast<size_t>(n);
  if (end > m->out->size()) m->out->resize(end);
  std::memcpy(m->out->data() + m->at, buf, static_cast<size_t>(n));
  m->at = end;
  m->size = m->out->size();
  return n;
}
toff_t Seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<Memory*>(h);
  int64_t base =
      whence == SEEK_SET ? 0 : (whence == SEEK_CUR ? static_cast<int64_t>(m->at) : static_cast<int64_t>(m->size));
  const int64_t to = base + static_cast<int64_t>(off);
  if (to < 0) return static_cast<toff_t>(-1);
  m->at = static_cast<toff_t>(to);
  return m->at;
}
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t h) { return static_cast<Memory*>(h)->size; }
// Reading maps the file's bytes: they are in memory already (and libtiff reads uncompressed
// tiles only through a map without complaint).
int Map(thandle_t h, tdata_t* base, toff_t* size) {
  auto* m = static_cast<Memory*>(h);
  if (!m->in) return 0;
  *base = const_cast<uint8_t*>(m->in);
  *size = m->size;
  return 1;
}
void Unmap(thandle_t, tdata_t, toff_t) {}

// libtiff's messages go to the caller's error text, never to the terminal.
thread_local std::string t_lastMessage;
void OnMessage(const char* module, const char* fmt, va_list ap) {
  char text[512];
  vsnprintf(text, sizeof text, fmt, ap);
  t_lastMessage = text;
}
void OnWarning(const char*, const char*, va_list) {}

void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(OnMessage);
    TIFFSetWarningHandler(OnWarning);
  });
}
}  // namespace

bool DecodeTiff(const uint8_t* data, size_t size, Image& img) {
  InstallHandlers();
  t_lastMessage.clear();
  Memory m;
  m.in = data;
  m.size = size;
  TIFF* tif = TIFFClientOpen("memory", "r", &m, Read, Write, Seek, Close, Size, Map, Unmap);
  if (!tif) return img.Fail("TIFF文件无效: " + t_lastMessage);
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::string why;
  if (!CheckDimensions(w, h, &why)) {
    TIFFClose(tif);
    return img.Fail(why);
  }
  char message[1024] = "";
  if (!TIFFRGBAImageOK(tif, message)) {
    TIFFClose(tif);
    return img.Fail(std::string("不支持的TIFF格式: ") + message);
  }
  uint16_t extra = 0;
  uint16_t* extraTypes = nullptr;
  TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
  // libtiff's RGBA interface multiplies unassociated alpha into the colours. The samples are
  // taken as stored instead (told they are associated, it copies them as they are), so that
  // a picture with straight alpha reads exactly and writes back unchanged; associated alpha is
  // divided out below, into the straight alpha the pictures here carry.
  const bool associated = extra > 0 && extraTypes && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
  if (extra > 0 && extraTypes && !associated) {
    std::vector<uint16_t> types(extraTypes, extraTypes + extra);
    types[0] = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extra, types.data());
  }
  TIFFRGBAImage rgba;
  if (!TIFFRGBAImageBegin(&rgba, tif, 0, message)) {
    TIFFClose(tif);
    return img.Fail(std::string("不支持的TIFF格式: ") + message);
  }
  rgba.req_orientation = ORIENTATION_TOPLEFT;
  std::vector<uint8_t> icc;
  {
    uint32_t length = 0;
    void* profile = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &profile) && profile && length > 0)
      icc.assign(static_cast<uint8_t*>(profile), static_cast<uint8_t*>(profile) + length);
  }
  // A file stored from the bottom up gives each band turned over on its own: the band of the
  // file's rows [top, top + rows) holds the picture's rows from h - top - rows down.
  const bool bottomUp = rgba.orientation == ORIENTATION_BOTLEFT || rgba.orientation == ORIENTATION_BOTRIGHT ||
                        rgba.orientation == ORIENTATION_LEFTBOT || rgba.orientation == ORIENTATION_RIGHTBOT;
  // Read in bands of rows, so that only the picture itself is held whole.
  constexpr uint32_t kBand = 64;
  std::vector<uint32_t> raster;
  bool ok = img.Create(static_cast<int>(w), static_cast<int>(h), 24) && (extra == 0 || img.AllocateAlpha());
  if (ok) img.SetIcc(std::move(icc));
  if (ok) {
    try {
      raster.resize(static_cast<size_t>(w) * kBand);
    } catch (const std::bad_alloc&) {
      ok = img.Fail("内存不足");
    }
  }
  for (uint32_t top = 0; ok && top < h; top += kBand) {
    const uint32_t rows = std::min(kBand, h - top);
    rgba.row_offset = static_cast<int>(top);
    rgba.col_offset = 0;
    if (!TIFFRGBAImageGet(&rgba, raster.data(), w, rows)) {
      ok = img.Fail("TIFF解码错误: " + t_lastMessage);
      break;
    }
    const uint32_t first = bottomUp ? h - top - rows : top;
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t* s = raster.data() + static_cast<size_t>(r) * w;
      uint8_t* o = img.Row(static_cast<int>(first + r));
      uint8_t* a = img.HasAlpha() ? img.AlphaRow(static_cast<int>(first + r)) : nullptr;
      for (uint32_t x = 0; x < w; ++x) {
        o[3 * x] = static_cast<uint8_t>(TIFFGetR(s[x]));
        o[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(s[x]));
        o[3 * x + 2] = static_cast<uint8_t>(TIFFGetB(s[x]));
        if (!a) continue;
        a[x] = static_cast<uint8_t>(TIFFGetA(s[x]));
        if (associated && a[x] != 0 && a[x] != 255)
          for (int c = 0; c < 3; ++c)
            o[3 * x + c] = static_cast<uint8_t>(std::min(255, (o[3 * x + c] * 255 + a[x] / 2) / a[x]));
      }
    }
  }
  TIFFRGBAImageEnd(&rgba);
  TIFFClose(tif);
  return ok;
}

bool EncodeTiff(const Image& img, std::vector<uint8_t>& out, std::string* error) {
  // A palette picture with a transparent entry is written in colour with alpha, which keeps
  // the transparency (a TIFF palette holds none).
  if (img.IsIndexed() && img.TransparentIndex() >= 0 && img.TransparentIndex() < img.PaletteSize()) {
    Image rgba;
    if (!rgba.Create(img.Width(), img.Height(), 24) || !rgba.AllocateAlpha()) {
      if (error) *error = "内存不足";
      return false;
    }
    const auto& pal = img.Palette();
    for (int y = 0; y < img.Height(); ++y) {
      const uint8_t* s = img.Row(y);
      uint8_t* o = rgba.Row(y);
      uint8_t* a = rgba.AlphaRow(y);
      for (int x = 0; x < img.Width(); ++x) {
        const Rgb c = s[x] < pal.size() ? pal[s[x]] : Rgb{0, 0, 0};
        o[3 * x] = c.r, o[3 * x + 1] = c.g, o[3 * x + 2] = c.b;
        a[x] = s[x] == img.TransparentIndex() ? 0 : 255;
      }
    }
    rgba.SetIcc(img.Icc());
    return EncodeTiff(rgba, out, error);
  }
  InstallHandlers();
  t_lastMessage.clear();
  out.clear();
  Memory m;
  m.out = &out;
  TIFF* tif = TIFFClientOpen("memory", "w", &m, Read, Write, Seek, Close, Size, Map, Unmap);
  if (!tif) {
    if (error) *error = "TIFF编码错误: " + t_lastMessage;
    return false;
  }
  const int w = img.Width(), h = img.Height();
  const bool indexed = img.IsIndexed();
  const bool alpha = !indexed && img.HasAlpha();
  const int samples = indexed ? 1 : (alpha ? 4 : 3);
  const int depth = indexed ? (img.PaletteSize() <= 2 ? 1 : (img.PaletteSize() <= 16 ? 4 : 8)) : 8;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, depth);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (alpha) {
    uint16_t types[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, types);
  }
  if (!img.Icc().empty())
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(img.Icc().size()), img.Icc().data());
  std::vector<uint16_t> r, g, b;
  if (indexed) {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    const int n = 1 << depth;
    r.assign(n, 0), g.assign(n, 0), b.assign(n, 0);
    const auto& pal = img.Palette();
    for (int i = 0; i < n && i < static_cast<int>(pal.size()); ++i)
      r[i] = static_cast<uint16_t>(pal[i].r * 257), g[i] = static_cast<uint16_t>(pal[i].g * 257),
      b[i] = static_cast<uint16_t>(pal[i].b * 257);
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  } else {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  }
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  std::vector<uint8_t> row(static_cast<size_t>(w) * samples);
  bool ok = true;
  for (int y = 0; y < h && ok; ++y) {
    const uint8_t* s = img.Row(y);
    std::fill(row.begin(), row.end(), 0);
    if (indexed) {
      const int per = 8 / depth;
      for (int x = 0; x < w; ++x)
        row[x / per] |= static_cast<uint8_t>((s[x] & ((1 << depth) - 1)) << ((per - 1 - x % per) * depth));
    } else if (alpha) {
      const uint8_t* a = img.AlphaRow(y);
      for (int x = 0; x < w; ++x)
        row[4 * x] = s[3 * x], row[4 * x + 1] = s[3 * x + 1], row[4 * x + 2] = s[3 * x + 2], row[4 * x + 3] = a[x];
    } else {
      std::memcpy(row.data(), s, static_cast<size_t>(w) * 3);
    }
    ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) >= 0;
  }
  if (ok) ok = TIFFFlush(tif) != 0;
  TIFFClose(tif);
  if (!ok) {
    out.clear();
    if (error) *error = "TIFF编码错误: " + t_lastMessage;
    return false;
  }
  return true;
}

}  // namespace pxedit
