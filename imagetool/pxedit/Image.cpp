/*
 * Holds the core of Image: the process-wide pixel limit and format detection used by the codecs,
 * and the creation and clearing of pixel storage. It also loads and saves through the codec
 * functions and raises the colour depth. Rotation, flipping, conversion to sRGB, resampling and
 * convolution are here too. The operations here treat palette images as one byte per pixel and
 * 24-bit ones as three, with an optional separate alpha plane of one byte per pixel; geometric
 * operations rebuild both planes. Create and Decode carry frameIndex_, jpegQuality_ and
 * targetSize_ across Clear, so settings made before loading survive it. Failures record a message
 * in error_ and return false.
 */
#include "Image.h"

#include <algorithm>
#include <cstring>

#include <lcms2.h>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Codecs.h"

namespace pxedit {

namespace {
// Atomic, so a limit set on one thread is seen by decoders running on others.
std::atomic<int64_t> g_maxPixels{kDefaultMaxPixels};

// Only A to Z are folded; every other byte is compared as it stands.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
}  // namespace

void SetMaxPixels(int64_t pixels) { g_maxPixels = pixels; }
int64_t MaxPixels() { return g_maxPixels; }

// The int64 arguments keep width*height from overflowing. Each side may be at most 1,000,000
// whatever the limit, so 1,000,001 x 1 is refused.
bool CheckDimensions(int64_t width, int64_t height, std::string* error) {
  if (width <= 0 || height <= 0) {
    if (error) *error = "图像尺寸无效: " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  if (width > 1'000'000 || height > 1'000'000 || width * height > g_maxPixels) {
    if (error)
      *error = "图像太大: " + std::to_string(width) + "x" + std::to_string(height) + "，超过 " +
               std::to_string(g_maxPixels.load()) + " 像素";
    return false;
  }
  return true;
}

int FormatOfExtension(const std::string& extension) {
  // Case and a leading dot are ignored: ".JPEG" gives kFormatJpg, and an empty string gives
  // kFormatNone.
  std::string ext = LowerAscii(extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext == "bmp") return kFormatBmp;
  if (ext == "gif") return kFormatGif;
  if (ext == "jpg" || ext == "jpeg") return kFormatJpg;
  if (ext == "png") return kFormatPng;
  if (ext == "tif" || ext == "tiff") return kFormatTif;
  if (ext == "pcx") return kFormatPcx;
  return kFormatNone;
}

int FormatOfContents(const uint8_t* d, size_t n) {
  // The checks run in order and the first match wins, so any data starting with "BM" is taken as
  // BMP.
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return kFormatBmp;
  if (n >= 6 && std::memcmp(d, "GIF8", 4) == 0) return kFormatGif;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return kFormatJpg;
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return kFormatPng;
  if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) return kFormatTif;
  // The PCX check needs 0x0A first, byte 1 at most 5 and byte 2 at most 1.
  if (n >= 4 && d[0] == 0x0A && d[2] <= 1 && d[1] <= 5) return kFormatPcx;
  return kFormatNone;
}

bool Image::Create(int width, int height, int bpp) {
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return Fail("不支持的颜色位数: " + std::to_string(bpp));
  if (!CheckDimensions(width, height, &error_)) return false;
  // These three settings survive the Clear below, so a frame index, quality or size hint set
  // before Create stays in force.
  const int frame = frameIndex_;
  const int quality = jpegQuality_;
  TargetSizeFn hint = std::move(targetSize_);
  Clear();
  frameIndex_ = frame;
  jpegQuality_ = quality;
  targetSize_ = std::move(hint);
  width_ = width;
  height_ = height;
  bpp_ = bpp;
  originalWidth_ = width;
  originalHeight_ = height;
  try {
    // When there is no memory, the image is left cleared rather than half made.
    pixels_.assign(Stride() * static_cast<size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    Clear();
    return Fail("内存不足");
  }
  // Palette depths start with a grey ramp, index i getting i*255/(n-1): 1 bit gives 0 and 255, and
  // 4 bits give steps of 17.
  if (bpp <= 8) {
    const int n = 1 << bpp;
    palette_.resize(n);
    for (int i = 0; i < n; ++i) {
      const uint8_t v = static_cast<uint8_t>(n == 1 ? 0 : i * 255 / (n - 1));
      palette_[i] = {v, v, v};
    }
  }
  return true;
}

// Releases the memory through shrink_to_fit rather than only emptying the buffers. The error text
// and the three settings kept by Create and Decode are left as they are.
void Image::Clear() {
  width_ = height_ = bpp_ = 0;
  originalWidth_ = originalHeight_ = 0;
  pixels_.clear();
  pixels_.shrink_to_fit();
  alpha_.clear();
  alpha_.shrink_to_fit();
  palette_.clear();
  exif_.clear();
  icc_.clear();
  transIndex_ = -1;
  hasTransColour_ = false;
  frameDelay_ = 0;
  numFrames_ = 1;
}

bool Image::AllocateAlpha() {
  // An existing plane is kept; a new one starts fully opaque at 255.
  if (!alpha_.empty()) return true;
  try {
    alpha_.assign(static_cast<size_t>(width_) * height_, 255);
  } catch (const std::bad_alloc&) {
    return Fail("内存不足");
  }
  return true;
}

Rgb Image::PixelColour(int x, int y) const {
  const uint8_t* row = Row(y);
  if (bpp_ <= 8) {
    const uint8_t i = row[x];
    // An index beyond the palette reads as a value-initialised Rgb.
    return i < palette_.size() ? palette_[i] : Rgb{};
  }
  return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
}

// ---------------------------------------------------------------- files

bool Image::Load(const std::string& path, int format) {
  std::vector<uint8_t> bytes;
  // Reading stops with an error for files over kMaxFileBytes.
  if (!ReadFileBytes(path, kMaxFileBytes, bytes, &error_)) return false;
  return Decode(bytes.data(), bytes.size(), format);
}

bool Image::Decode(const uint8_t* data, size_t size, int format) {
  const int frame = frameIndex_;
  const int quality = jpegQuality_;
  TargetSizeFn hint = targetSize_;
  Clear();
  frameIndex_ = frame;
  jpegQuality_ = quality;
  targetSize_ = std::move(hint);
  error_.clear();
  // With kFormatNone the format is taken from the data's first bytes.
  if (format == kFormatNone) format = FormatOfContents(data, size);
  bool ok = false;
  try {
    switch (format) {
      case kFormatBmp:
        ok = DecodeBmp(data, size, *this);
        break;
      case kFormatGif:
        ok = DecodeGifFrame(data, size, frameIndex_, *this);
        break;
      case kFormatJpg:
        ok = DecodeJpeg(data, size, *this);
        break;
      case kFormatPng:
        ok = DecodePng(data, size, *this);
        break;
      case kFormatTif:
        ok = DecodeTiff(data, size, *this);
        break;
      case kFormatPcx:
        ok = DecodePcx(data, size, *this);
        break;
      default:
        error_ = "不认识的图像格式";
        ok = false;
    }
  } catch (const std::bad_alloc&) {
    error_ = "内存不足";
    ok = false;
  }
  // A failed decode leaves no partial image, and the error falls back to a general message when
  // the codec gave none.
  if (!ok) {
    std::string why = error_.empty() ? "图像文件无效" : error_;
    Clear();
    frameIndex_ = frame;
    error_ = std::move(why);
    return false;
  }
  // When the codec left the original size at 0, as Clear set it, the decoded size is taken as the
  // original.
  if (originalWidth_ == 0) originalWidth_ = width_, originalHeight_ = height_;
  return true;
}

bool Image::Encode(std::vector<uint8_t>& out, int format) {
  out.clear();
  if (!IsValid()) return Fail("没有图像");
  // A format without a colour profile gets the pixels in sRGB, as they look with it.
  if (!icc_.empty() && (format == kFormatBmp || format == kFormatGif || format == kFormatPcx)) {
    // The conversion works on a copy, so this image keeps its profile; the copy's profile is
    // removed by ToSrgb, so the nested Encode does not convert again.
    Image srgb = *this;
    if (!srgb.ToSrgb()) return Fail(srgb.LastError());
    const bool ok = srgb.Encode(out, format);
    if (!ok) error_ = srgb.LastError();
    return ok;
  }
  bool ok = false;
  try {
    switch (format) {
      case kFormatBmp:
        ok = EncodeBmp(*this, out, &error_);
        break;
      case kFormatGif:
        ok = EncodeGif(*this, out, &error_);
        break;
      case kFormatJpg:
        ok = EncodeJpeg(*this, jpegQuality_, out, &error_);
        break;
      case kFormatPng:
        ok = EncodePng(*this, out, &error_);
        break;
      case kFormatTif:
        ok = EncodeTiff(*this, out, &error_);
        break;
      case kFormatPcx:
        ok = EncodePcx(*this, out, &error_);
        break;
      default:
        error_ = "不能保存为这种格式";
        ok = false;
    }
  } catch (const std::bad_alloc&) {
    error_ = "内存不足";
    ok = false;
  }
  if (!ok) out.clear();
  return ok;
}

bool Image::Save(const std::string& path, int format) {
  std::vector<uint8_t> bytes;
  if (!Encode(bytes, format)) return false;
  // Saving replaces the file whole or leaves it as it was.
  return WriteFileAtomic(path, bytes.data(), bytes.size(), &error_);
}

// ---------------------------------------------------------------- depth

bool Image::IsGrayScale() const {
  // Only palette images whose entries all have equal red, green and blue count; 24-bit images
  // always give false.
  if (bpp_ > 8 || palette_.empty()) return false;
  for (const Rgb& c : palette_)
    if (c.r != c.g || c.g != c.b) return false;
  return true;
}

bool Image::IncreaseBpp(int bpp) {
  if (bpp != 24) return Fail("只能提高到24位");
  if (!IsValid()) return Fail("没有图像");
  if (bpp_ == 24) return true;
  std::vector<uint8_t> rgb;
  try {
    rgb.resize(static_cast<size_t>(width_) * height_ * 3);
  } catch (const std::bad_alloc&) {
    return Fail("内存不足");
  }
  // The 256-entry table lets any stored byte be looked up; entries past the palette are black.
  Rgb lut[256];
  for (int i = 0; i < 256; ++i) lut[i] = i < static_cast<int>(palette_.size()) ? palette_[i] : Rgb{};
  // The transparent index becomes alpha 0 in a plane that is created if needed (an existing one is
  // kept), and its colour is recorded as the transparent colour.
  const bool trans = transIndex_ >= 0 && transIndex_ < 256;
  if (trans && !AllocateAlpha()) return false;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* src = Row(y);
    uint8_t* dst = rgb.data() + static_cast<size_t>(y) * width_ * 3;
    uint8_t* a = trans ? AlphaRow(y) : nullptr;
    for (int x = 0; x < width_; ++x) {
      const Rgb c = lut[src[x]];
      dst[3 * x] = c.r;
      dst[3 * x + 1] = c.g;
      dst[3 * x + 2] = c.b;
      if (a && src[x] == transIndex_) a[x] = 0;
    }
  }
  if (trans) SetTransparentColour(lut[transIndex_]);
  pixels_.swap(rgb);
  palette_.clear();
  transIndex_ = -1;
  bpp_ = 24;
  return true;
}

// ---------------------------------------------------------------- rotation

namespace {
// Copies each pixel of a w x h buffer to the destination index that map returns; dst must already
// have the full size.
template <typename PixelFn>
void RotateBuffer(const std::vector<uint8_t>& src, std::vector<uint8_t>& dst, int w, int h, int bytes, PixelFn map) {
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src.data() + static_cast<size_t>(y) * w * bytes;
    for (int x = 0; x < w; ++x) {
      const size_t d = map(x, y) * bytes;
      for (int b = 0; b < bytes; ++b) dst[d + b] = s[x * bytes + b];
    }
  }
}
}  // namespace

bool Image::RotateLeft() {
  if (!IsValid()) return Fail("没有图像");
  const int w = width_, h = height_, bytes = bpp_ <= 8 ? 1 : 3;
  std::vector<uint8_t> out(pixels_.size());
  // Counter-clockwise: (x, y) goes to (y, w - 1 - x) in an image h wide.
  RotateBuffer(pixels_, out, w, h, bytes, [&](int x, int y) { return static_cast<size_t>(w - 1 - x) * h + y; });
  pixels_.swap(out);
  if (!alpha_.empty()) {
    std::vector<uint8_t> a(alpha_.size());
    RotateBuffer(alpha_, a, w, h, 1, [&](int x, int y) { return static_cast<size_t>(w - 1 - x) * h + y; });
    alpha_.swap(a);
  }
  std::swap(width_, height_);
  return true;
}

bool Image::RotateRight() {
  if (!IsValid()) return Fail("没有图像");
  const int w = width_, h = height_, bytes = bpp_ <= 8 ? 1 : 3;
  std::vector<uint8_t> out(pixels_.size());
  // Clockwise: (x, y) goes to (h - 1 - y, x).
  RotateBuffer(pixels_, out, w, h, bytes, [&](int x, int y) { return static_cast<size_t>(x) * h + (h - 1 - y); });
  pixels_.swap(out);
  if (!alpha_.empty()) {
    std::vector<uint8_t> a(alpha_.size());
    RotateBuffer(alpha_, a, w, h, 1, [&](int x, int y) { return static_cast<size_t>(x) * h + (h - 1 - y); });
    alpha_.swap(a);
  }
  std::swap(width_, height_);
  return true;
}

bool Image::Rotate180() {
  if (!IsValid()) return Fail("没有图像");
  const int bytes = bpp_ <= 8 ? 1 : 3;
  const size_t n = static_cast<size_t>(width_) * height_;
  // Reversing the pixel order, keeping each pixel's bytes together, turns the image half a turn
  // without any new buffer.
  for (size_t i = 0, j = n - 1; i < j; ++i, --j)
    for (int b = 0; b < bytes; ++b) std::swap(pixels_[i * bytes + b], pixels_[j * bytes + b]);
  if (!alpha_.empty()) std::reverse(alpha_.begin(), alpha_.end());
  return true;
}

bool Image::ToSrgb() {
  if (icc_.empty()) return true;
  // The profile is taken out first, so every return below leaves the image without one; when it
  // cannot be read, is not RGB or gives no transform, the pixels stay as they are.
  const std::vector<uint8_t> profile = std::move(icc_);
  icc_.clear();
  cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  if (!source) return true;  // no profile to go by: the pixels as they are
  if (cmsGetColorSpace(source) != cmsSigRgbData) {
    cmsCloseProfile(source);
    return true;
  }
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform =
      srgb ? cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0) : nullptr;
  cmsCloseProfile(source);
  if (srgb) cmsCloseProfile(srgb);
  if (!transform) return true;
  // A palette image converts only its palette entries; a 24-bit image converts row by row through
  // a scratch row.
  if (IsIndexed()) {
    for (Rgb& c : palette_) {
      uint8_t in[3] = {c.r, c.g, c.b}, out[3];
      cmsDoTransform(transform, in, out, 1);
      c = Rgb{out[0], out[1], out[2]};
    }
  } else {
    std::vector<uint8_t> row(static_cast<size_t>(width_) * 3);
    for (int y = 0; y < height_; ++y) {
      cmsDoTransform(transform, Row(y), row.data(), static_cast<cmsUInt32Number>(width_));
      std::memcpy(Row(y), row.data(), row.size());
    }
  }
  cmsDeleteTransform(transform);
  return true;
}

bool Image::FlipHorizontal() {
  if (!IsValid()) return Fail("没有图像");
  const int bytes = bpp_ <= 8 ? 1 : 3;
  for (int y = 0; y < height_; ++y) {
    uint8_t* row = Row(y);
    // Swapping whole pixels from both ends mirrors each row, and the alpha row is reversed with
    // it.
    for (int i = 0, j = width_ - 1; i < j; ++i, --j)
      for (int b = 0; b < bytes; ++b) std::swap(row[i * bytes + b], row[j * bytes + b]);
    if (!alpha_.empty()) std::reverse(AlphaRow(y), AlphaRow(y) + width_);
  }
  return true;
}

// ---------------------------------------------------------------- resampling

namespace {
// Contributions of source pixels to one output coordinate, weights in 1/16384.
struct Taps {
  // For each output coordinate: the first source index, the number of taps, and where its weights
  // begin in weights.
  std::vector<int> start;
  std::vector<int> count;
  std::vector<int32_t> weights;  // count[i] entries per output pixel, at offset[i]
  std::vector<size_t> offset;
};

Taps MakeTaps(int src, int dst) {
  Taps t;
  t.start.resize(dst);
  t.count.resize(dst);
  t.offset.resize(dst);
  std::vector<double> w;
  for (int i = 0; i < dst; ++i) {
    w.clear();
    int first = 0;
    // Example of shrinking 6 to 3: s=2, so output 0 has centre 0.5 and reaches from -5 to 6. Taps
    // beyond 0 or 5 add their weight to those edge pixels.
    if (dst < src) {
      // Lanczos-3 widened by the reduction: keeps the detail area averaging blurs away (the
      // filter vipsthumbnail and ImageMagick shrink with). Taps past the edges fold onto them.
      const double s = static_cast<double>(src) / dst;
      const double centre = (i + 0.5) * s - 0.5;
      const double support = 3 * s;
      const int lo = static_cast<int>(std::ceil(centre - support)), hi = static_cast<int>(std::floor(centre + support));
      first = std::max(0, lo);
      const int last = std::min(src - 1, hi);
      w.assign(static_cast<size_t>(last - first + 1), 0.0);
      for (int k = lo; k <= hi; ++k) {
        const double x = (k - centre) / s;
        double v = 1;
        if (x != 0) {
          const double px = M_PI * x;
          v = std::fabs(x) < 3 ? 3 * std::sin(px) * std::sin(px / 3) / (px * px) : 0;
        }
        w[static_cast<size_t>(std::clamp(k, first, last) - first)] += v;
      }
    } else {
      // Bicubic (Catmull-Rom) between source pixel centres.
      const double s = static_cast<double>(src) / dst;
      // Example of enlarging 2 to 4: s=0.5, so output 0 has centre -0.25 and taps -2 to 1. After
      // folding, all of them land on source pixels 0 and 1.
      const double centre = (i + 0.5) * s - 0.5;
      const int base = static_cast<int>(std::floor(centre));
      first = base - 1;
      for (int k = base - 1; k <= base + 2; ++k) {
        const double d = std::fabs(centre - k);
        double v = 0;
        if (d < 1)
          v = 1.5 * d * d * d - 2.5 * d * d + 1;
        else if (d < 2)
          v = -0.5 * d * d * d + 2.5 * d * d - 4 * d + 2;
        w.push_back(v);
      }
      // Clamp taps to the edges by folding weights onto the border pixels.
      std::vector<double> folded;
      int lo = std::max(0, first), hi = std::min(src - 1, first + 3);
      folded.assign(hi - lo + 1, 0.0);
      for (int k = 0; k < 4; ++k) folded[std::clamp(first + k, lo, hi) - lo] += w[k];
      w.swap(folded);
      first = lo;
    }
    double sum = 0;
    for (double v : w) sum += v;
    t.start[i] = first;
    t.count[i] = static_cast<int>(w.size());
    t.offset[i] = t.weights.size();
    int32_t total = 0;
    for (size_t k = 0; k < w.size(); ++k) {
      // Weights are normalised by their sum, so they add up to about 16384 before the remainder is
      // settled.
      const int32_t q = static_cast<int32_t>(std::lround(w[k] / sum * 16384));
      t.weights.push_back(q);
      total += q;
    }
    // Rounding remainder onto the largest tap, so that flat areas stay exactly flat.
    size_t big = t.offset[i];
    for (size_t k = t.offset[i]; k < t.weights.size(); ++k)
      if (t.weights[k] > t.weights[big]) big = k;
    // If rounding gives 16383 in all, the largest tap gets the missing 1, so a flat area of value
    // v resamples to exactly v.
    t.weights[big] += 16384 - total;
  }
  return t;
}

// Resamples `channels`-interleaved 8-bit planes.
void ResamplePlane(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh, int channels) {
  // The taps are built once per axis and shared by every row or column.
  const Taps tx = MakeTaps(sw, dw);
  const Taps ty = MakeTaps(sh, dh);
  // Horizontal pass into a dw x sh buffer.
  std::vector<uint8_t> mid(static_cast<size_t>(dw) * sh * channels);
  for (int y = 0; y < sh; ++y) {
    const uint8_t* s = src + static_cast<size_t>(y) * sw * channels;
    uint8_t* m = mid.data() + static_cast<size_t>(y) * dw * channels;
    for (int x = 0; x < dw; ++x) {
      const int32_t* w = tx.weights.data() + tx.offset[x];
      const uint8_t* p = s + static_cast<size_t>(tx.start[x]) * channels;
      for (int c = 0; c < channels; ++c) {
        // Starting at 8192, half of 16384, makes the shift by 14 round to nearest. Negative lobes
        // can push a sum below 0 or above 255, hence Clamp8.
        int32_t acc = 8192;
        for (int k = 0; k < tx.count[x]; ++k) acc += w[k] * p[k * channels + c];
        m[x * channels + c] = Clamp8(acc >> 14);
      }
    }
  }
  // Vertical pass.
  const size_t rowBytes = static_cast<size_t>(dw) * channels;
  // The vertical pass adds whole intermediate rows, so memory is read in order.
  std::vector<int32_t> acc(rowBytes);
  for (int y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), 8192);
    const int32_t* w = ty.weights.data() + ty.offset[y];
    for (int k = 0; k < ty.count[y]; ++k) {
      const uint8_t* m = mid.data() + static_cast<size_t>(ty.start[y] + k) * rowBytes;
      const int32_t wk = w[k];
      for (size_t i = 0; i < rowBytes; ++i) acc[i] += wk * m[i];
    }
    uint8_t* d = dst + static_cast<size_t>(y) * rowBytes;
    for (size_t i = 0; i < rowBytes; ++i) d[i] = Clamp8(acc[i] >> 14);
  }
}
}  // namespace

bool Image::Resample(int width, int height, int mode) {
  if (!IsValid()) return Fail("没有图像");
  if (!CheckDimensions(width, height, &error_)) return false;
  if (width == width_ && height == height_) return true;
  // Palette images are widened to 24 bits first, and that change stays even if the allocation
  // below fails.
  if (bpp_ != 24 && !IncreaseBpp(24)) return false;
  try {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
    ResamplePlane(pixels_.data(), width_, height_, out.data(), width, height, 3);
    std::vector<uint8_t> a;
    if (!alpha_.empty()) {
      a.resize(static_cast<size_t>(width) * height);
      ResamplePlane(alpha_.data(), width_, height_, a.data(), width, height, 1);
    }
    // The new planes replace the old only after both are computed, so a failed allocation leaves
    // the pixels as they were.
    pixels_.swap(out);
    alpha_.swap(a);
  } catch (const std::bad_alloc&) {
    return Fail("内存不足");
  }
  width_ = width;
  height_ = height;
  return true;
}

// ---------------------------------------------------------------- filter

bool Image::Filter(const int* kernel, int size, int divisor, int offset) {
  // The kernel is size x size in row-major order. Pixels beyond the edges repeat the nearest edge
  // pixel, and each channel becomes sum/divisor + offset, clamped to 0..255. Example: nine ones
  // with divisor 9 give a 3x3 box blur.
  if (!IsValid()) return Fail("没有图像");
  if (size != 3 && size != 5) return Fail("滤镜尺寸无效");
  // A zero divisor is treated as 1.
  if (divisor == 0) divisor = 1;
  if (bpp_ != 24 && !IncreaseBpp(24)) return false;
  const int half = size / 2;
  std::vector<uint8_t> out(pixels_.size());
  for (int y = 0; y < height_; ++y) {
    uint8_t* d = out.data() + static_cast<size_t>(y) * width_ * 3;
    for (int x = 0; x < width_; ++x) {
      int acc[3] = {0, 0, 0};
      for (int j = -half; j <= half; ++j) {
        // Neighbours are read from the unfiltered pixels while results go to a separate buffer, so
        // no output feeds another; the alpha plane is not filtered.
        const uint8_t* row = Row(std::clamp(y + j, 0, height_ - 1));
        for (int i = -half; i <= half; ++i) {
          const int k = kernel[(j + half) * size + (i + half)];
          const uint8_t* p = row + 3 * std::clamp(x + i, 0, width_ - 1);
          acc[0] += k * p[0];
          acc[1] += k * p[1];
          acc[2] += k * p[2];
        }
      }
      for (int c = 0; c < 3; ++c) d[3 * x + c] = Clamp8(acc[c] / divisor + offset);
    }
  }
  pixels_.swap(out);
  return true;
}

}  // namespace pxedit
