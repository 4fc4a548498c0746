// Text drawing: fontconfig finds the font for the family, weight and slant asked (one that has
// every character of the text when the family lacks some), FreeType renders the glyphs, and
// their coverage blends the colour into the picture. (x, y) is the left end of the baseline.
#include <cmath>
#include <map>
#include <mutex>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "Image.h"

namespace pxedit {

namespace {
// The height the text is drawn at: a size no picture needs (a settings file may ask for any)
// is brought down to one it may.
int PixelSize(const TextInfo& info) { return std::clamp(std::abs(info.pixelHeight), 1, kMaxTextPixels); }

// The lead byte sets how many continuation bytes follow. A bad lead byte gives U+FFFD and skips
// that byte. A sequence cut off at the end gives one U+FFFD and stops. A bad continuation byte
// gives U+FFFD and moves on by one byte, so "\xC3(" yields U+FFFD then "(".
std::u32string Utf8ToCodePoints(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    char32_t cp;
    int extra;
    if (c < 0x80)
      cp = c, extra = 0;
    else if ((c >> 5) == 6)
      cp = c & 0x1F, extra = 1;
    else if ((c >> 4) == 14)
      cp = c & 0x0F, extra = 2;
    else if ((c >> 3) == 30)
      cp = c & 0x07, extra = 3;
    else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (extra > 0 && i + extra >= s.size()) {
      out.push_back(0xFFFD);
      break;
    }
    bool bad = false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char d = s[i + k];
      if ((d & 0xC0) != 0x80) bad = true;
      cp = (cp << 6) | (d & 0x3F);
    }
    out.push_back(bad ? 0xFFFD : cp);
    i += bad ? 1 : extra + 1;
  }
  return out;
}

// One FreeType library and the faces opened so far; FreeType objects are used under the lock.
struct Fonts {
  // Callers take this lock before calling Init or Find and hold it for the whole layout.
  std::mutex mutex;
  FT_Library library = nullptr;
  std::map<std::pair<std::string, int>, FT_Face> faces;
  bool ready = false;

  // Once ready, later calls return at once. If fontconfig starts but FreeType fails, the next call
  // tries both again.
  bool Init(std::string* error) {
    if (ready) return true;
    if (!FcInit()) {
      *error = "fontconfig不能初始化";
      return false;
    }
    if (FT_Init_FreeType(&library)) {
      *error = "FreeType不能初始化";
      return false;
    }
    ready = true;
    return true;
  }

  // Asks fontconfig for the family, size, weight (bold from 600 up, regular below), slant, a
  // scalable font, and every character of the text above space, so that a font covering them ranks
  // higher. Faces are cached by file path and face index and shared by later calls.
  FT_Face Find(const TextInfo& info, const std::u32string& text, std::string* error) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(info.family.c_str()));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, PixelSize(info));
    FcPatternAddInteger(pattern, FC_WEIGHT, info.weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, info.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcCharSet* chars = FcCharSetCreate();
    for (char32_t c : text)
      if (c > 0x20) FcCharSetAddChar(chars, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, chars);
    // Fills in configured and default values before matching, in the order fontconfig expects.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcCharSetDestroy(chars);
    FcPatternDestroy(pattern);
    if (!match) {
      *error = "找不到字体: " + info.family;
      return nullptr;
    }
    FcChar8* file = nullptr;
    int index = 0;
    // FC_INDEX selects the face inside a font collection file.
    FcPatternGetString(match, FC_FILE, 0, &file);
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    const std::string path = file ? reinterpret_cast<const char*>(file) : "";
    FcPatternDestroy(match);
    if (path.empty()) {
      *error = "找不到字体: " + info.family;
      return nullptr;
    }
    auto key = std::make_pair(path, index);
    auto it = faces.find(key);
    if (it != faces.end()) return it->second;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), index, &face)) {
      *error = "字体文件不能打开: " + path;
      return nullptr;
    }
    faces[key] = face;
    return face;
  }
};

// Built on first use; C++ initialises a function-local static once, even with several threads.
Fonts& TheFonts() {
  static Fonts fonts;
  return fonts;
}

// In whole pixels: the face's ascent and descent, and the total pen advance.
struct Layout {
  int width = 0, ascent = 0, descent = 0;
};

// Lays out the text with the face at the asked size; calls `glyph` per rendered glyph.
template <typename GlyphFn>
bool LayOut(FT_Face face, const TextInfo& info, const std::u32string& text, Layout& layout, GlyphFn glyph,
            std::string* error) {
  const int px = PixelSize(info);
  if (FT_Set_Pixel_Sizes(face, 0, px)) {
    *error = "字体不能设定大小";
    return false;
  }
  // Metrics are 26.6 fixed point, so >> 6 gives whole pixels. The descender is negative and is
  // negated first: an ascender of 1216 gives 19, a descender of -256 gives 4.
  layout.ascent = static_cast<int>(face->size->metrics.ascender >> 6);
  layout.descent = static_cast<int>(-face->size->metrics.descender >> 6);
  int pen = 0;
  FT_UInt previous = 0;
  const bool kerning = FT_HAS_KERNING(face);
  for (char32_t c : text) {
    // A character missing from the face gets index 0. Kerning is skipped when either glyph is 0. A
    // glyph that fails to load adds no advance and does not become `previous`.
    const FT_UInt index = FT_Get_Char_Index(face, c);
    if (kerning && previous && index) {
      FT_Vector delta;
      if (!FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta)) pen += static_cast<int>(delta.x >> 6);
    }
    // Rendering on load makes slot->bitmap ready for the callback. The next load overwrites the
    // slot, so the callback must use it at once.
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) continue;
    FT_GlyphSlot slot = face->glyph;
    glyph(pen, slot);
    pen += static_cast<int>(slot->advance.x >> 6);
    previous = index;
  }
  layout.width = pen;
  return true;
}

}  // namespace

// Height is the face's ascent plus descent, not the extent of the text's ink. Width is the pen
// advance. The empty callback only lays out the glyphs.
bool Image::MeasureString(const TextInfo& info, int* width, int* height, std::string* error) {
  Fonts& fonts = TheFonts();
  std::lock_guard<std::mutex> lock(fonts.mutex);
  std::string why;
  if (!fonts.Init(&why)) {
    if (error) *error = why;
    return false;
  }
  const std::u32string text = Utf8ToCodePoints(info.text);
  FT_Face face = fonts.Find(info, text, &why);
  Layout layout;
  if (!face || !LayOut(
                   face, info, text, layout, [](int, FT_GlyphSlot) {}, &why)) {
    if (error) *error = why;
    return false;
  }
  if (width) *width = layout.width;
  if (height) *height = layout.ascent + layout.descent;
  return true;
}

// The picture is first raised to 24 bits. Errors go to error_, and the font lock is held for the
// whole drawing.
bool Image::DrawString(int x, int y, const TextInfo& info) {
  if (!IsValid()) return Fail("没有图像");
  if (info.text.empty()) return true;
  if (bpp_ != 24 && !IncreaseBpp(24)) return false;
  Fonts& fonts = TheFonts();
  std::lock_guard<std::mutex> lock(fonts.mutex);
  if (!fonts.Init(&error_)) return false;
  const std::u32string text = Utf8ToCodePoints(info.text);
  FT_Face face = fonts.Find(info, text, &error_);
  if (!face) return false;
  const Rgb colour = info.colour;
  // Clips to the picture and mixes with rounding: colour 255 over 0 at coverage 128 gives (32640 +
  // 127) / 255 = 128. Any covered pixel's alpha is set to opaque.
  auto blend = [&](int px, int py, int coverage) {
    if (px < 0 || py < 0 || px >= width_ || py >= height_ || coverage <= 0) return;
    uint8_t* p = Row(py) + 3 * px;
    p[0] = static_cast<uint8_t>((colour.r * coverage + p[0] * (255 - coverage) + 127) / 255);
    p[1] = static_cast<uint8_t>((colour.g * coverage + p[1] * (255 - coverage) + 127) / 255);
    p[2] = static_cast<uint8_t>((colour.b * coverage + p[2] * (255 - coverage) + 127) / 255);
    if (!alpha_.empty()) AlphaRow(py)[px] = 255;
  };
  Layout layout;
  const bool ok = LayOut(
      face, info, text, layout,
      [&](int pen, FT_GlyphSlot slot) {
        const FT_Bitmap& bm = slot->bitmap;
        // bitmap_left offsets from the pen position. bitmap_top counts rows above the baseline, so
        // the top row is `y` minus it.
        const int left = x + pen + slot->bitmap_left, top = y - slot->bitmap_top;
        for (unsigned r = 0; r < bm.rows; ++r) {
          // The pitch is the signed byte step between rows, so the product is kept in a signed
          // type.
          const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
          for (unsigned c = 0; c < bm.width; ++c) {
            int coverage;
            // Mono bitmaps hold one bit per pixel, highest bit first, giving full or no coverage.
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
              coverage = (src[c / 8] >> (7 - c % 8)) & 1 ? 255 : 0;
            else
              coverage = src[c];
            blend(left + static_cast<int>(c), top + static_cast<int>(r), coverage);
          }
        }
      },
      &error_);
  if (!ok) return false;
  // Underline below the baseline, strike-out through the middle of the lower-case letters.
  const int thickness = std::max(1, PixelSize(info) / 14);
  auto line = [&](int top) {
    for (int t = 0; t < thickness; ++t)
      for (int i = 0; i < layout.width; ++i) blend(x + i, top + t, 255);
  };
  // The underline sits half the descent below the baseline (at least 1 pixel), and the strike-out
  // a third of the ascent above it; both span only the laid-out width.
  if (info.underline) line(y + std::max(1, layout.descent / 2));
  if (info.strikeOut) line(y - layout.ascent / 3);
  return true;
}

}  // namespace pxedit
