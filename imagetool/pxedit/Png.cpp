// PNG through libpng: palette pictures (with a transparent entry or, when several entries are
// partly transparent, as colour with alpha), grey, colour, and alpha; 16-bit channels are cut to 8.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "Codecs.h"

namespace pxedit {

namespace {
// Holds the input bytes and the read position for ReadFn. `at` only grows after a check that `n`
// fits in `size - at`, so that subtraction never wraps.
struct Reader {
  const uint8_t* data;
  size_t size, at;
};

// libpng calls this for every read. A request for more bytes than remain raises png_error, which
// jumps through OnError back to the setjmp in the caller, so libpng is never handed short data.
void ReadFn(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (n > r->size - r->at) png_error(png, "PNG文件不完整");
  std::memcpy(out, r->data + r->at, n);
  r->at += n;
}

// Appends each block that libpng emits to the vector given to png_set_write_fn, so `out` ends up
// holding the file in order. FlushFn has nothing to do because the output stays in memory.
void WriteFn(png_structp png, png_bytep in, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), in, in + n);
}
void FlushFn(png_structp) {}

// Carries libpng's last error text from OnError to the setjmp branch, where it is appended to the
// failure message.
struct Messages {
  std::string text;
};
// Must not return to libpng: png_longjmp goes back to the setjmp point of the decode or encode in
// progress. A null message is stored as empty text.
void OnError(png_structp png, png_const_charp message) {
  auto* m = static_cast<Messages*>(png_get_error_ptr(png));
  if (m) m->text = message ? message : "";
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}
}  // namespace

// Runs in two phases. The header is checked and transforms are chosen; then either indexed or grey
// rows are read straight into the picture, or everything else is read as RGBA and split into
// colour and alpha. Every libpng failure, including the ones raised here, lands in the setjmp
// branch.
bool DecodePng(const uint8_t* data, size_t size, Image& img) {
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return img.Fail("不是PNG文件");
  Messages messages;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &messages, OnError, OnWarning);
  if (!png) return img.Fail("内存不足");
  png_infop info = png_create_info_struct(png);
  Reader reader{data, size, 0};
  std::vector<png_bytep> rows;
  std::vector<uint8_t> rgba;
  std::vector<uint8_t> icc, exif;
  std::string why;
  // setjmp returns 0 when first called and non-zero after a png_error. A non-empty `why` comes
  // from CheckDimensions and is reported instead of the generic "too large".
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return img.Fail(why.empty() ? "PNG解码错误: " + messages.text : why);
  }
  png_set_read_fn(png, &reader, ReadFn);
  // Width and height are each capped at 1,000,000, and any single chunk allocation at 64u << 20 =
  // 67,108,864 bytes, before CheckDimensions applies its own limit.
  png_set_user_limits(png, 1'000'000, 1'000'000);
  png_set_chunk_malloc_max(png, 64u << 20);
  // png_read_info stops at the first image data, so iCCP and eXIf chunks written before that point
  // are already known here.
  png_read_info(png, info);
  {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // The profile and EXIF bytes are copied because libpng owns its buffers and frees them in
    // png_destroy_read_struct.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile)
      icc.assign(profile, profile + length);
    png_bytep block = nullptr;
    png_uint_32 blockLength = 0;
    if (png_get_eXIf_1(png, info, &blockLength, &block) && block) exif.assign(block, block + blockLength);
  }
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // CheckDimensions fills `why`; png_error then jumps to the error branch, which reports `why`.
  if (!CheckDimensions(w, h, &why)) png_error(png, "too large");
  const int colourType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (depth == 16) png_set_strip_16(png);
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);

  // A palette keeps its indexes when at most one entry is transparent and that one fully.
  bool keepPalette = false;
  // Records the first fully transparent palette entry. Any partly transparent entry, or a second
  // fully transparent one, clears keepPalette. For example, tRNS {255, 0, 0} has a second 0 at
  // entry 2, so the picture is decoded as RGBA.
  int transIndex = -1;
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    keepPalette = true;
    png_bytep trans = nullptr;
    int transCount = 0;
    if (png_get_tRNS(png, info, &trans, &transCount, nullptr)) {
      for (int i = 0; i < transCount; ++i) {
        if (trans[i] == 255) continue;
        if (trans[i] == 0 && transIndex < 0) {
          transIndex = i;
          continue;
        }
        keepPalette = false;
      }
    }
  }
  // Grey without tRNS is kept as one 8-bit value per pixel with no palette set. Depths below 8 are
  // scaled up to 0–255; for example, a 2-bit value of 3 becomes 255.
  const bool greyOnly = colourType == PNG_COLOR_TYPE_GRAY && !png_get_valid(png, info, PNG_INFO_tRNS);
  if (keepPalette || greyOnly) {
    // Packing unpacks 1-, 2- and 4-bit pixels to one byte each, so every row byte is a palette
    // index.
    if (depth < 8) png_set_packing(png);
    if (greyOnly && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // Must come after all the transforms are set and before any row is read, so libpng's row
    // layout matches them.
    png_read_update_info(png, info);
    if (!img.Create(static_cast<int>(w), static_cast<int>(h), 8)) png_error(png, "memory");
    if (keepPalette) {
      png_colorp pal = nullptr;
      int count = 0;
      png_get_PLTE(png, info, &pal, &count);
      std::vector<Rgb> palette(count);
      for (int i = 0; i < count; ++i) palette[i] = {pal[i].red, pal[i].green, pal[i].blue};
      img.SetPalette(palette);
      if (transIndex >= 0 && transIndex < count) img.SetTransparentIndex(transIndex);
      // Records the file's own depth; a 2-bit file is marked as 4 bits.
      img.SetBpp(depth <= 1 ? 1 : (depth <= 4 ? 4 : 8));
    }
    rows.resize(h);
    // The row pointers point into the picture itself, so png_read_image writes in place. Each row
    // must hold `w` bytes, which the 8-bit Create provides.
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = img.Row(static_cast<int>(y));
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    img.SetIcc(std::move(icc));
    img.SetExif(std::move(exif));
    // A file can hold indexes past the last PLTE entry. With a four-entry palette, any pixel of 4
    // or more makes the decode fail, even though the rows have already been read.
    if (keepPalette) {
      const int colours = img.PaletteSize();
      for (int y = 0; y < img.Height(); ++y) {
        const uint8_t* r = img.Row(y);
        for (int x = 0; x < img.Width(); ++x)
          if (r[x] >= colours) return img.Fail("调色板索引超出范围");
      }
    }
    return true;
  }
  // Everything else as colour with alpha, row by row into the picture (an interlaced file needs
  // its whole picture at once).
  png_set_expand(png);
  // Together these three calls give 4 bytes per pixel in every case: palette becomes RGB, tRNS
  // becomes alpha, grey becomes RGB, and 0xFF is filled in where there is no alpha.
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  png_read_update_info(png, info);
  // A failed allocation goes through png_error, so the libpng structs are freed in the error
  // branch.
  if (!img.Create(static_cast<int>(w), static_cast<int>(h), 24) || !img.AllocateAlpha()) png_error(png, "memory");
  // Splits one RGBA row into the picture's 3-byte colour row and its separate alpha row.
  auto split = [&](const uint8_t* s, int y) {
    uint8_t* o = img.Row(y);
    uint8_t* a = img.AlphaRow(y);
    for (int x = 0; x < img.Width(); ++x) {
      o[3 * x] = s[4 * x], o[3 * x + 1] = s[4 * x + 1], o[3 * x + 2] = s[4 * x + 2];
      a[x] = s[4 * x + 3];
    }
  };
  // Interlace passes revisit rows, so an interlaced file is read whole into a w × h × 4 buffer.
  // Otherwise a single w × 4 row buffer is reused for each row.
  if (interlaced) {
    rgba.resize(static_cast<size_t>(w) * h * 4);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = rgba.data() + static_cast<size_t>(y) * w * 4;
    png_read_image(png, rows.data());
    for (png_uint_32 y = 0; y < h; ++y) split(rows[y], static_cast<int>(y));
  } else {
    rgba.resize(static_cast<size_t>(w) * 4);
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, rgba.data(), nullptr);
      split(rgba.data(), static_cast<int>(y));
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  img.SetIcc(std::move(icc));
  img.SetExif(std::move(exif));
  // An alpha plane that is opaque everywhere is no alpha.
  bool anyAlpha = false;
  // The filler added for files without alpha is 255 everywhere, so such pictures lose the alpha
  // plane again here.
  for (const uint8_t v : img.AlphaBuffer())
    if (v != 255) {
      anyAlpha = true;
      break;
    }
  if (!anyAlpha) img.DropAlpha();
  return true;
}

namespace {
// The picture's colour profile (iCCP) and EXIF (eXIf) into the file.
void SetProfileAndExif(png_structp png, png_infop info, const Image& img) {
  // Only non-empty blocks are written, which leaves files without a profile or EXIF free of empty
  // chunks.
  if (!img.Icc().empty())
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, img.Icc().data(),
                 static_cast<png_uint_32>(img.Icc().size()));
  if (!img.Exif().empty())
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(img.Exif().size()), const_cast<png_bytep>(img.Exif().data()));
}
}  // namespace

// Writes indexed pictures as palette PNG at the smallest depth that holds the palette. All other
// pictures are written as 8-bit RGB, or as RGBA when they have alpha. Output goes into `out`
// through WriteFn, and errors jump back to the setjmp branch.
bool EncodePng(const Image& img, std::vector<uint8_t>& out, std::string* error) {
  out.clear();
  Messages messages;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, OnError, OnWarning);
  if (!png) {
    if (error) *error = "内存不足";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row;
  std::vector<png_color> colours;
  std::vector<png_byte> trans;
  // Reached after a png_error raised during writing; `out` may hold a partial file at that point.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (error) *error = "PNG编码错误: " + messages.text;
    return false;
  }
  png_set_write_fn(png, &out, WriteFn, FlushFn);
  png_set_compression_level(png, 6);
  const int w = img.Width(), h = img.Height();
  if (img.IsIndexed()) {
    const auto& pal = img.Palette();
    const int count = std::min<int>(256, static_cast<int>(pal.size()));
    // The palette is capped at 256 entries. The depth is the smallest that holds it: 3 colours
    // give 2 bits, 17 give 8.
    const int depth = count <= 2 ? 1 : (count <= 4 ? 2 : (count <= 16 ? 4 : 8));
    png_set_IHDR(png, info, w, h, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // At least one entry is written, so an empty palette becomes a single black entry.
    colours.assign(std::max(count, 1), png_color{});
    for (int i = 0; i < count; ++i) colours[i] = {pal[i].r, pal[i].g, pal[i].b};
    png_set_PLTE(png, info, colours.data(), std::max(count, 1));
    // tRNS lists alpha for entries 0 through the transparent index: 255 for each one except the
    // last, which is 0. For example, index 2 gives {255, 255, 0}.
    if (img.TransparentIndex() >= 0 && img.TransparentIndex() < count) {
      trans.assign(img.TransparentIndex() + 1, 255);
      trans.back() = 0;
      png_set_tRNS(png, info, trans.data(), static_cast<int>(trans.size()), nullptr);
    }
    SetProfileAndExif(png, info, img);
    png_write_info(png, info);
    // Set after png_write_info so that rows given as one byte per index are packed down to `depth`
    // bits.
    if (depth < 8) png_set_packing(png);
    for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(img.Row(y)));
  } else {
    // Colour rows are read as 3 bytes per pixel. With alpha, each row is interleaved with its
    // alpha row into the 4-byte-per-pixel `row` buffer before writing.
    const bool alpha = img.HasAlpha();
    png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    SetProfileAndExif(png, info, img);
    png_write_info(png, info);
    row.resize(static_cast<size_t>(w) * 4);
    for (int y = 0; y < h; ++y) {
      if (!alpha) {
        png_write_row(png, const_cast<png_bytep>(img.Row(y)));
        continue;
      }
      const uint8_t* s = img.Row(y);
      const uint8_t* a = img.AlphaRow(y);
      for (int x = 0; x < w; ++x)
        row[4 * x] = s[3 * x], row[4 * x + 1] = s[3 * x + 1], row[4 * x + 2] = s[3 * x + 2], row[4 * x + 3] = a[x];
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace pxedit
