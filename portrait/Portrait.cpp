#include "Portrait.h"

#include "BmpImage.h"
#include "FaceDetect.h"
#include "JpegCodec.h"
#include "Locator.h"

#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QSaveFile>

#include <algorithm>
#include <cstring>

#include <cmath>
#include <string>

#include <dlfcn.h>

using namespace vd;
using namespace vd::bmp;

namespace {

// The text of the last call in this thread, as ImgLib keeps its own.
thread_local std::string g_error;

// The last portrait made in this thread, for PortraitReport: how it was found, its frame
// and where in it the portrait was cut. Measured when the report is first asked for.
struct LastPortrait {
  std::string method;
  bmp::Image frame;
  portrait::Rect cut;
  bool haveFace = false;
  portrait::Face face;
  portrait::Head head;  // the locator's, for its portraits
  bool pending = false;
};
thread_local LastPortrait g_last;
thread_local std::string g_report;

bool Fail(const std::string& text) {
  g_error = text;
  return false;
}

// Keeps what the report needs of a portrait just made: a copy of the frame at most the
// detector's size (every n-th pixel) with the cut scaled to it, or the face it was cut around.
// Only a report depends on it: whatever goes wrong here leaves no report, not a failure.
void Remember(const char* method, const bmp::Image* frame, const portrait::Rect& cut, const portrait::Face* face,
              const portrait::Head* head = nullptr) noexcept {
  try {
    g_last = LastPortrait();
    g_last.method = method;
    g_last.cut = cut;
    if (face) {
      g_last.haveFace = true;
      g_last.face = *face;
    } else if (frame) {
      const int step = (std::max(frame->width, frame->height) + portrait::kDetectSide - 1) / portrait::kDetectSide;
      bmp::Image& copy = g_last.frame;
      copy.width = frame->width / step, copy.height = frame->height / step;
      copy.pixels.resize(size_t(copy.width) * copy.height * 3);
      for (int y = 0; y < copy.height; ++y)
        for (int x = 0; x < copy.width; ++x) std::memcpy(copy.at(x, y), frame->at(x * step, y * step), 3);
      g_last.cut = portrait::Rect{cut.left / step, cut.top / step, cut.right / step, cut.bottom / step};
      if (head && head->found) {
        portrait::Head& h = g_last.head;
        h = *head;
        h.top /= step, h.bottom /= step, h.left /= step, h.right /= step;
        h.centreX /= step;
      }
    }
    g_last.pending = true;
  } catch (...) {
    g_last = LastPortrait();
  }
}

// Every export ends here: nothing is thrown across the library's boundary.
template <class Function>
bool Guarded(const char* outOfMemory, Function&& function) noexcept {
  g_error.clear();
  g_last = LastPortrait();
  g_report.clear();
  try {
    return function();
  } catch (const std::bad_alloc&) {
    return Fail(outOfMemory);
  } catch (...) {
    return Fail("Image Convert Error!");
  }
}

bool ValidTarget(const char* jpegPath, int height, int width, int dpi) {
  if (!jpegPath || !*jpegPath) return Fail("输出文件名为空!");
  if (height < 3 || width < 3 || height > 10000 || width > 10000) return Fail("照片尺寸参数错误!");
  if (dpi < 0 || dpi > kMaxDpi) return Fail("分辨率参数错误!");
  return true;
}

// The frame file: the program writes "FullImg.BMP"; Linux keeps the case of names.
QString FramePath() {
  if (QFile::exists(QStringLiteral("FullImg.bmp"))) return QStringLiteral("FullImg.bmp");
  return QStringLiteral("FullImg.BMP");
}

bool ReadAll(const QString& path, std::vector<uint8_t>* out) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly) || f.size() > 512LL * 1024 * 1024) return false;
  const QByteArray bytes = f.readAll();
  out->assign(bytes.begin(), bytes.end());
  return true;
}

bool WriteAll(const QString& path, const uint8_t* data, size_t size) {
  QSaveFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size) &&
         f.commit();
}

// How GetPortrait goes about it: CapCfg.ini (current directory), [CaptureCfg] FaceDetect:
// 0 the locator alone, 1 (or no setting) the locator and then the face detector when it
// finds nothing, 2 the face detector first and then the locator.
enum class Method { LocatorOnly = 0, LocatorThenFace = 1, FaceThenLocator = 2 };

Method ConfiguredMethod() {
  QFile file(QStringLiteral("CapCfg.ini"));
  if (!file.open(QIODevice::ReadOnly)) return Method::LocatorThenFace;
  return Method(portrait::FaceDetectSetting(file.read(64 * 1024).toStdString()));
}

// ManualSel lives beside this library.
QString CompanionPath() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&CompanionPath), &info) && info.dli_fname)
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QStringLiteral("/ManualSel");
  return QStringLiteral("ManualSel");
}

// The cut scaled to exactly width x height (each target pixel takes the source pixel under
// its centre): the photo check wants the portrait at the size of the settings, and a factor
// from the height alone truncates a row or a column.
std::vector<uint8_t> ZoomTo(const uint8_t* cut, size_t cutSize, int width, int height) {
  Header h;
  if (!ReadHeader(cut, cutSize, &h).empty() || h.bits != 24) return {};
  std::vector<uint8_t> out(54 + size_t(Stride(24, uint32_t(width))) * size_t(height));
  WriteHeader(out.data(), width, height, 24, h.ppmY);
  const uint32_t stride = Stride(24, uint32_t(width));
  for (int y = 0; y < height; ++y) {  // counted from the bottom, as the rows are stored
    const int sy = std::min(h.height - 1, int((int64_t(2 * y + 1) * h.height) / (2 * int64_t(height))));
    const uint8_t* from = cut + h.offset + size_t(sy) * h.stride;
    uint8_t* to = out.data() + 54 + size_t(y) * stride;
    for (int x = 0; x < width; ++x) {
      const int sx = std::min(h.width - 1, int((int64_t(2 * x + 1) * h.width) / (2 * int64_t(width))));
      std::memcpy(to + size_t(x) * 3, from + size_t(sx) * 3, 3);
    }
  }
  return out;
}

// Steps 4 and 5: cut, scale to the target size, write Portrait.BMP, convert to JPEG.
bool CutZoomConvert(const std::vector<uint8_t>& frame, const portrait::Rect& f, const char* jpegPath, int height,
                    int width, int dpi) {
  std::vector<uint8_t> cut(frame.size() + 1024);
  const int cutSize =
      CutBmpN(cut.data(), cut.size(), frame.data(), frame.size(), f.left, f.top, f.right, f.bottom, dpi);
  if (cutSize == 0) return Fail(ImgLibError());
  const std::vector<uint8_t> zoomed = ZoomTo(cut.data(), size_t(cutSize), width, height);
  if (zoomed.empty()) return Fail("Bmp图像色彩格式错");
  const size_t zoomSize = zoomed.size();
  if (!WriteAll(QStringLiteral("Portrait.BMP"), zoomed.data(), zoomSize)) return Fail("文件Portrait.BMP打开失败!");
  g_error.clear();
  QLibrary manual(CompanionPath());
  using Convert = bool (*)(const char*, const char*);
  auto convert = reinterpret_cast<Convert>(manual.resolve("BMP2JPG"));
  if (!convert) return Fail("ManualSel.DLL Load Error!!");
  const bool ok = convert("Portrait.BMP", jpegPath);
  manual.unload();
  return ok ? true : Fail("Image Convert Error!");
}

bool SelectFromRect(const char* jpegPath, int height, int width, int dpi, int left, int top, int right, int bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  const int selHeight = bottom - top, selWidth = right - left;
  if (selHeight < 2 * height / 3 || selWidth < 50) return Fail("头像太小!");
  std::vector<uint8_t> frame;
  if (!ReadAll(FramePath(), &frame)) return Fail("File FullImg.BMP can't opened!");
  Header h;
  const std::string error = ReadHeader(frame.data(), frame.size(), &h);
  if (!error.empty()) return Fail(error);
  const int F = selHeight * 3 / 2;
  const int m = int(std::trunc(F * 20.0 / 243));
  const int Fw = F * width / height;
  const int cx = (left + right) / 2, cy = (top + bottom) / 2;
  portrait::Rect f;
  f.top = cy + F / 2 - selHeight / 2 - m - F / 2;
  f.bottom = f.top + 2 * (F / 2);
  f.left = cx - Fw / 2;
  f.right = cx + Fw / 2;
  // Every bound outside the picture names its side; the last one found is reported.
  std::string side;
  if (f.left < 0) side = "人像偏左!";
  if (f.right > h.width - 1) side = "人像偏右!";
  if (f.top < 0) side = "人像偏上!";
  if (f.bottom > h.height - 1) side = "人像偏下!";
  if (!side.empty()) return Fail(side);
  if (!CutZoomConvert(frame, f, jpegPath, height, width, dpi)) return false;
  Image image;
  if (Decode24(frame.data(), frame.size(), &image).empty()) Remember("手工剪切", &image, f, nullptr);
  return true;
}

}  // namespace

extern "C" {

bool GetPortrait(const char* jpegPath, int height, int width, int dpi) {
  return Guarded("没有足够的内存(5)!", [&] {
    if (!ValidTarget(jpegPath, height, width, dpi)) return false;
    // The detector's cascades are read meanwhile: the detector or the report needs them.
    portrait::PrepareDetector();
    std::vector<uint8_t> frame;
    if (!ReadAll(FramePath(), &frame)) return Fail("File FullImg.BMP can't opened!");
    Image image;
    std::string error = Decode24(frame.data(), frame.size(), &image);
    if (!error.empty()) return Fail(error);
    if (image.height > kLocatorRows) {
      // Frames are brought down to 720 rows first, and the smaller frame is kept.
      std::vector<uint8_t> scaled(frame.size());
      const int size =
          ZoomBmpN(scaled.data(), scaled.size(), frame.data(), frame.size(), float(kLocatorRows) / float(image.height));
      if (size == 0) return Fail(ImgLibError());
      scaled.resize(size_t(size));
      if (!WriteAll(FramePath(), scaled.data(), scaled.size())) return Fail("File FullImg.BMP can't opened!");
      frame.swap(scaled);
      error = Decode24(frame.data(), frame.size(), &image);
      if (!error.empty()) return Fail(error);
    }
    const Method method = ConfiguredMethod();
    // The face detector's frame, when it finds a face; its refusal when the face does not fit.
    portrait::Face face;
    portrait::Rect f;
    portrait::Head head;
    const auto byFace = [&](std::string* refusal) {
      if (!portrait::FindFace(image, nullptr, &face)) return false;
      *refusal = portrait::FrameFace(face, image.width, image.height, height, width, &f);
      return refusal->empty();
    };
    std::string refusal;
    bool found = method == Method::FaceThenLocator && byFace(&refusal);
    const bool byDetector = found;
    if (!found) {
      error = portrait::Locate(image, height, width, &f, &head);
      found = error.empty();
    }
    bool fallback = false;
    if (!found && method == Method::LocatorThenFace) found = fallback = byFace(&refusal);
    // Neither: a face found but not framed says why; otherwise the locator's message stands.
    if (!found) return Fail(refusal.empty() ? error : refusal);
    if (!CutZoomConvert(frame, f, jpegPath, height, width, dpi)) return false;
    if (byDetector || fallback)
      Remember("人脸检测", nullptr, f, &face);
    else
      Remember("边缘定位", &image, f, nullptr, &head);
    return true;
  });
}

bool ManualSelectRect(const char* jpegPath, int height, int width, int dpi, int left, int top, int right, int bottom) {
  return Guarded("没有足够的内存(9)!", [&] {
    if (!ValidTarget(jpegPath, height, width, dpi)) return false;
    // Frames are far smaller; larger numbers would overflow the head arithmetic.
    for (int v : {left, top, right, bottom})
      if (v < 0 || v > 65535) return Fail("选择区域参数错误!");
    return SelectFromRect(jpegPath, height, width, dpi, left, top, right, bottom);
  });
}

bool ManualSelect(const char* jpegPath, int height, int width, int dpi) {
  return Guarded("没有足够的内存(9)!", [&] {
    if (!ValidTarget(jpegPath, height, width, dpi)) return false;
    QLibrary manual(CompanionPath());
    using Area = bool (*)(int*, int*, int*, int*);
    auto area = reinterpret_cast<Area>(manual.resolve("GETAREA"));
    if (!area) return Fail("ManualSel.DLL Load Error!!");
    int left = 0, top = 0, right = 0, bottom = 0;
    const bool chosen = area(&left, &top, &right, &bottom);
    manual.unload();
    if (!chosen) return Fail("User Canceled!");
    return SelectFromRect(jpegPath, height, width, dpi, left, top, right, bottom);
  });
}

bool FileManualSel(const char* bmpPath) {
  return Guarded("没有足够的内存(9)!", [&] {
    const QString source = QString::fromLocal8Bit(bmpPath ? bmpPath : "");
    std::vector<uint8_t> data;
    if (!ReadAll(source, &data)) return Fail(QStringLiteral("%1文件无法打开!").arg(source).toStdString());
    // Written under the name the frame is read from (either spelling, and on file systems that
    // ignore case the same file), so the selection works on this picture.
    if (!WriteAll(FramePath(), data.data(), data.size())) return Fail("临时文件无法建立!");
    return ManualSelect("Portrait.jpg", 156, 114, 200);
  });
}

const char* SelectErr(void) { return g_error.c_str(); }

void PrepareFaceDetector(void) { portrait::PrepareDetector(); }

const char* PortraitReport(void) {
  if (!g_last.pending) return g_report.c_str();
  g_last.pending = false;
  try {
    portrait::Face face = g_last.face;
    if (g_last.head.found) {
      // The locator's portrait: measured on the head it was cut around; the detector says
      // whether there is a face in it at all, and its tilt.
      const bool seen = portrait::FindFaceInside(g_last.frame, g_last.cut, &face);
      std::string unavailable;
      if (!seen) portrait::DetectorReady(&unavailable);
      g_report = portrait::Report(
          g_last.method, portrait::MeasureLocated(g_last.head, g_last.cut, seen ? &face : nullptr, unavailable));
    } else {
      const bool measured = g_last.haveFace || portrait::FindFace(g_last.frame, &g_last.cut, &face);
      std::string unavailable;
      if (!measured) portrait::DetectorReady(&unavailable);
      g_report = portrait::Report(g_last.method, measured ? portrait::Measure(face, g_last.cut) : portrait::Measures(),
                                  unavailable);
    }
  } catch (...) {
    try {
      g_report = "定位方法：" + g_last.method + "\n";
    } catch (...) {
      g_report.clear();
    }
  }
  g_last = LastPortrait();
  return g_report.c_str();
}

}  // extern "C"
