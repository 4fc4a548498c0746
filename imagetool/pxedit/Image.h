// pxedit: the image engine of pixmora. One image in memory (palette images of 1, 4 or 8 bits,
// true-colour images of 24 bits, each with an optional alpha plane), the codecs of the formats
// the tool reads and writes, and the pixel operations a conversion job calls. No Qt.
//
// Every operation reports failure by a false result; LastError() tells why. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pxedit {

// Format codes, as the job passes them.
enum Format : int {
  kFormatNone = 0,
  kFormatBmp = 1,
  kFormatGif = 2,
  kFormatJpg = 3,
  kFormatPng = 4,
  kFormatTif = 5,
  kFormatPcx = 6
};

// The code of a file extension ("jpg", ".JPEG"), compared without regard to case; 0 when unknown.
int FormatOfExtension(const std::string& extension);
// The code of a file's contents (its signature), 0 when none matches.
int FormatOfContents(const uint8_t* data, size_t size);

// Images above this many pixels are refused before anything is allocated for them.
constexpr int64_t kDefaultMaxPixels = 100'000'000;
void SetMaxPixels(int64_t pixels);  // for harnesses that explore forged headers quickly
int64_t MaxPixels();

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// The largest character height drawn; a larger one asked for is drawn at this.
inline constexpr int kMaxTextPixels = 4096;

// A text to draw: what a Windows logical font record and a colour say about it.
struct TextInfo {
  std::string text;  // UTF-8
  std::string family = "Sans";
  int pixelHeight = 16;  // character height in pixels
  int weight = 400;      // 400 normal, 700 bold
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  Rgb colour;
};

// What a loader may be told before it decodes: the size the picture will be resampled to,
// given its stored size, so that a JPEG can be decoded at a reduced DCT scale when it will be
// shrunk by half or more. The image keeps its stored size in OriginalWidth/OriginalHeight.
using TargetSizeFn = std::function<void(int storedWidth, int storedHeight, int* width, int* height)>;

struct GifInfo;  // animation properties, Gif.h

class Image {
 public:
  Image() = default;

  // --- creation and properties
  bool Create(int width, int height, int bpp);  // bpp 1, 4, 8 (grey palette) or 24
  void Clear();
  bool IsValid() const { return width_ > 0 && height_ > 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Bpp() const { return bpp_; }
  bool IsIndexed() const { return bpp_ <= 8; }
  int OriginalWidth() const { return originalWidth_; }
  int OriginalHeight() const { return originalHeight_; }
  const std::vector<Rgb>& Palette() const { return palette_; }
  void SetPalette(std::vector<Rgb> palette) { palette_ = std::move(palette); }
  int PaletteSize() const { return static_cast<int>(palette_.size()); }
  bool HasAlpha() const { return !alpha_.empty(); }
  void DropAlpha() { alpha_.clear(); }

  // Row access: one byte per pixel (a palette index) for palette images, three (R, G, B) for
  // 24 bits; rows top-down without padding.
  uint8_t* Row(int y) { return pixels_.data() + static_cast<size_t>(y) * Stride(); }
  const uint8_t* Row(int y) const { return pixels_.data() + static_cast<size_t>(y) * Stride(); }
  uint8_t* AlphaRow(int y) { return alpha_.data() + static_cast<size_t>(y) * width_; }
  const uint8_t* AlphaRow(int y) const { return alpha_.data() + static_cast<size_t>(y) * width_; }
  size_t Stride() const { return static_cast<size_t>(width_) * (bpp_ <= 8 ? 1 : 3); }
  bool AllocateAlpha();  // opaque alpha plane
  Rgb PixelColour(int x, int y) const;

  // Transparency: an index of the palette, and for true-colour images the colour it had.
  int TransparentIndex() const { return transIndex_; }
  void SetTransparentIndex(int index) { transIndex_ = index; }
  bool HasTransparentColour() const { return hasTransColour_; }
  Rgb TransparentColour() const { return transColour_; }
  void SetTransparentColour(Rgb colour) {
    transColour_ = colour;
    hasTransColour_ = true;
  }

  // GIF frame properties (hundredths of a second; disposal 0..3).
  int FrameDelay() const { return frameDelay_; }
  void SetFrameDelay(int delay) { frameDelay_ = delay; }
  int NumFrames() const { return numFrames_; }
  void SetFrame(int index) { frameIndex_ = index; }  // selects the frame Load decodes
  int Frame() const { return frameIndex_; }

  // The picture's EXIF block (the TIFF structure, without "Exif\0\0"), as an upright picture
  // carries it: written into the outputs that hold EXIF (JPEG).
  const std::vector<uint8_t>& Exif() const { return exif_; }
  void SetExif(std::vector<uint8_t> exif) { exif_ = std::move(exif); }
  // The picture's colour profile (ICC), written into the outputs that hold one (JPEG, PNG,
  // TIFF); the others get the pixels converted to sRGB (ToSrgb) so that they look the same.
  const std::vector<uint8_t>& Icc() const { return icc_; }
  // Only an RGB profile is kept (the pictures here are RGB or a palette of RGB colours).
  void SetIcc(std::vector<uint8_t> icc) {
    const bool rgb = icc.size() >= 132 && icc[16] == 'R' && icc[17] == 'G' && icc[18] == 'B' && icc[19] == ' ';
    icc_ = rgb ? std::move(icc) : std::vector<uint8_t>();
  }
  // The pixels (or palette) converted from the profile to sRGB, and the profile dropped; a
  // profile that cannot be used is dropped and the pixels kept.
  bool ToSrgb();

  int JpegQuality() const { return jpegQuality_; }
  void SetJpegQuality(int quality) { jpegQuality_ = quality < 1 ? 1 : (quality > 100 ? 100 : quality); }
  void SetTargetSizeHint(TargetSizeFn fn) { targetSize_ = std::move(fn); }

  const std::string& LastError() const { return error_; }

  // --- files
  bool Load(const std::string& path, int format);
  bool Decode(const uint8_t* data, size_t size, int format);
  bool Save(const std::string& path, int format);  // replaces the file whole or leaves it
  bool Encode(std::vector<uint8_t>& out, int format);

  // --- operations
  bool Resample(int width, int height, int mode = 0);
  bool RotateLeft();
  bool RotateRight();
  bool Rotate180();
  bool FlipHorizontal();
  bool Filter(const int* kernel, int size, int divisor, int offset);
  bool DrawString(int x, int y, const TextInfo& info);
  static bool MeasureString(const TextInfo& info, int* width, int* height, std::string* error);
  bool IsGrayScale() const;
  bool IncreaseBpp(int bpp);  // to 24
  // Reduces to 8 bits with an octree palette of at most 256 colours (6 significant bits per
  // channel), with Floyd-Steinberg error diffusion when asked; `palette` receives the palette.
  bool DecreaseBpp(int bpp, bool errorDiffusion, std::vector<Rgb>* palette = nullptr);

  // Internal: used by the codecs.
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  void SetOriginalSize(int width, int height) {
    originalWidth_ = width;
    originalHeight_ = height;
  }
  void SetNumFrames(int frames) { numFrames_ = frames; }
  void SetBpp(int bpp) { bpp_ = bpp; }  // palette depth kept for saving (1, 4, 8)
  const TargetSizeFn& TargetSizeHint() const { return targetSize_; }
  std::vector<uint8_t>& PixelBuffer() { return pixels_; }
  std::vector<uint8_t>& AlphaBuffer() { return alpha_; }

 private:
  int width_ = 0, height_ = 0, bpp_ = 0;
  int originalWidth_ = 0, originalHeight_ = 0;
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t> alpha_;
  std::vector<Rgb> palette_;
  std::vector<uint8_t> exif_;
  std::vector<uint8_t> icc_;
  int transIndex_ = -1;
  bool hasTransColour_ = false;
  Rgb transColour_;
  int frameDelay_ = 0;
  int numFrames_ = 1;
  int frameIndex_ = 0;
  int jpegQuality_ = 90;
  TargetSizeFn targetSize_;
  std::string error_;
};

// Checks a width and height against MaxPixels(); false with a message when refused.
bool CheckDimensions(int64_t width, int64_t height, std::string* error);

}  // namespace pxedit
