#include "FaceDetect.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace vd::portrait {

namespace {

constexpr const char* kFaceCascade = "haarcascade_frontalface_default.xml";
constexpr const char* kEyeCascade = "haarcascade_eye.xml";

bool IsFile(const std::string& path) {
  struct stat s {};
  return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

// The cascades: beside this library first (a folder "haarcascades"), then where Debian's
// opencv-data puts them.
std::string CascadeDir() {
  std::vector<std::string> dirs;
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&CascadeDir), &info) && info.dli_fname) {
    std::string own = info.dli_fname;
    own = own.substr(0, own.find_last_of('/') + 1);
    dirs.push_back(own + "haarcascades/");
  }
  dirs.push_back("/usr/share/opencv4/haarcascades/");
  dirs.push_back("/usr/share/opencv/haarcascades/");
  for (const std::string& dir : dirs)
    if (IsFile(dir + kFaceCascade) && IsFile(dir + kEyeCascade)) return dir;
  return {};
}

// Loaded once; one detection at a time (the classifiers keep working state).
struct Detector {
  std::mutex mutex;
  bool tried = false;
  std::string problem;
  cv::CascadeClassifier face, eyes;

  bool ready() {
    if (tried) return problem.empty();
    tried = true;
    const std::string dir = CascadeDir();
    if (dir.empty()) {
      problem = std::string("人脸检测模型文件不存在（") + kFaceCascade + "）";
      return false;
    }
    try {
      if (!face.load(dir + kFaceCascade) || !eyes.load(dir + kEyeCascade)) problem = "人脸检测模型文件无法读取：" + dir;
    } catch (const cv::Exception&) {
      problem = "人脸检测模型文件无法读取：" + dir;
    }
    return problem.empty();
  }
};

Detector& TheDetector() {
  static Detector detector;
  return detector;
}

// A grey copy at most kDetectSide across, and the factor from it to the frame.
cv::Mat GreyCopy(const bmp::Image& frame, double* toFrame) {
  cv::Mat grey(frame.height, frame.width, CV_8UC1);
  for (int y = 0; y < frame.height; ++y) {
    const uint8_t* p = frame.at(0, y);  // blue, green, red as the bitmap stores them
    uint8_t* out = grey.ptr<uint8_t>(y);
    for (int x = 0; x < frame.width; ++x, p += 3) out[x] = uint8_t((29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8);
  }
  const int side = std::max(frame.width, frame.height);
  *toFrame = 1.0;
  if (side > kDetectSide) {
    const double scale = double(kDetectSide) / side;
    cv::Mat small;
    cv::resize(grey, small, cv::Size(std::max(1, int(frame.width * scale)), std::max(1, int(frame.height * scale))), 0,
               0, cv::INTER_AREA);
    *toFrame = double(frame.width) / small.cols;
    return small;
  }
  return grey;
}

}  // namespace

bool DetectorReady(std::string* reason) {
  Detector& d = TheDetector();
  std::lock_guard<std::mutex> lock(d.mutex);
  const bool ok = d.ready();
  if (!ok && reason) *reason = d.problem;
  return ok;
}

bool FindFace(const bmp::Image& frame, const Rect* within, Face* result) {
  if (frame.width < 24 || frame.height < 24) return false;
  Detector& d = TheDetector();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.ready()) return false;
  try {
    double toFrame = 1;
    cv::Mat grey = GreyCopy(frame, &toFrame);
    cv::equalizeHist(grey, grey);
    const int minSide = std::max(24, std::min(grey.cols, grey.rows) / 10);
    if (grey.cols < minSide || grey.rows < minSide) return false;
    std::vector<cv::Rect> faces;
    d.face.detectMultiScale(grey, faces, 1.1, 4, 0, cv::Size(minSide, minSide));
    const cv::Rect* best = nullptr;
    int inside = 0;
    for (const cv::Rect& f : faces) {
      const double cx = (f.x + f.width / 2.0) * toFrame, cy = (f.y + f.height / 2.0) * toFrame;
      if (within && (cx < within->left || cx > within->right || cy < within->top || cy > within->bottom)) continue;
      ++inside;
      if (!best || f.area() > best->area()) best = &f;
    }
    if (!best) return false;
    Face face;
    face.found = inside;
    face.x = best->x * toFrame;
    face.y = best->y * toFrame;
    face.size = best->width * toFrame;
    // The eyes: in each half of the face's upper part, the detector's surest find.
    double eye[2][2] = {};
    bool seen[2] = {false, false};
    for (int side = 0; side < 2; ++side) {
      const cv::Rect half(best->x + side * best->width / 2, best->y + best->height / 8, best->width / 2,
                          best->height / 2);
      std::vector<cv::Rect> eyes;
      std::vector<int> levels;
      std::vector<double> weights;
      d.eyes.detectMultiScale(grey(half), eyes, levels, weights, 1.05, 2, 0,
                              cv::Size(std::max(6, best->width / 10), std::max(6, best->width / 10)),
                              cv::Size(best->width / 3, best->width / 3), true);
      int surest = -1;
      for (size_t i = 0; i < eyes.size() && i < weights.size(); ++i)
        if (surest < 0 || weights[i] > weights[size_t(surest)]) surest = int(i);
      if (surest < 0) continue;
      seen[side] = true;
      eye[side][0] = (half.x + eyes[size_t(surest)].x + eyes[size_t(surest)].width / 2.0) * toFrame;
      eye[side][1] = (half.y + eyes[size_t(surest)].y + eyes[size_t(surest)].height / 2.0) * toFrame;
    }
    if (seen[0] && seen[1]) {
      face.eyes = true;
      face.leftEyeX = eye[0][0], face.leftEyeY = eye[0][1];
      face.rightEyeX = eye[1][0], face.rightEyeY = eye[1][1];
    }
    *result = face;
    return true;
  } catch (const cv::Exception&) {
    return false;  // a picture the detector cannot take has no face for it
  }
}

std::string FrameFace(const Face& face, int width, int height, int targetHeight, int targetWidth, Rect* result) {
  // A face the picture's border cuts gives no portrait.
  if (face.y < 1) return "头像位置过高!";
  if (face.y + face.size > height - 1) return "头像位置过低!";
  if (face.x < 1 || face.x + face.size > width - 1) return "头像位置过偏!";
  const float a = float(targetHeight) / float(targetWidth);
  const int top = int(std::floor(face.crown())), bottom = int(std::floor(face.chin()));
  const int left = int(std::floor(face.left())), right = int(std::floor(face.right()));
  // As the locator frames a head with its chin: the head is three quarters of the height.
  int F = ((bottom - top) * 4 + 4) / 3;
  if (F / a < right - left + 1) F = int((right - left + 1) * a);
  F = std::min({F, height, int(width * a)});
  if (F < 3) return "人像太小!";
  const int frameWidth = std::min(width, int(F / a));
  int frameTop = int(std::trunc(top - F * 20.0 / 263 + 1));
  frameTop = std::clamp(frameTop, 0, height - F);
  int frameLeft = (left + right) / 2 - frameWidth / 2;
  frameLeft = std::clamp(frameLeft, 0, width - frameWidth);
  *result = Rect{frameLeft, frameTop, frameLeft + frameWidth - 1, frameTop + F - 1};
  return {};
}

Measures Measure(const Face& face, const Rect& frame) {
  Measures m;
  const double height = frame.bottom - frame.top + 1, width = frame.right - frame.left + 1;
  if (height <= 0 || width <= 0) return m;
  m.face = true;
  m.headShare = (face.chin() - face.crown()) / height;
  m.topMargin = (face.crown() - frame.top) / height;
  m.offset = (face.centreX() - (frame.left + frame.right) / 2.0) / width;
  if (face.eyes) {
    m.tiltKnown = true;
    m.tilt = std::atan2(face.rightEyeY - face.leftEyeY, face.rightEyeX - face.leftEyeX) * 180.0 / M_PI;
  }
  return m;
}

namespace {

std::string Percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%d%%", int(std::lround(share * 100)));
  return text;
}

}  // namespace

std::string Report(const std::string& method, const Measures& m) {
  std::string out = "定位方法：" + method + "\n";
  if (!m.face) return out + "未检测到人脸，头部位置无法测量\n";
  std::vector<std::string> hints;
  const auto line = [&](const std::string& label, const std::string& value, const std::string& hint) {
    out += label + "：" + value;
    if (!hint.empty()) {
      out += "（" + hint + "）";
      hints.push_back(hint);
    }
    out += "\n";
  };
  line("头部高度", Percent(m.headShare), m.headShare < 0.65 ? "头部偏小" : m.headShare > 0.85 ? "头部偏大" : "");
  line("头顶留白", Percent(m.topMargin),
       m.topMargin < 0.03   ? "头顶空间不足"
       : m.topMargin > 0.15 ? "头顶空间过大"
                            : "");
  const std::string side = m.offset < 0 ? "偏左 " : m.offset > 0 ? "偏右 " : "";
  line("水平偏移", side + Percent(std::fabs(m.offset)),
       m.offset < -0.06  ? "头部偏左"
       : m.offset > 0.06 ? "头部偏右"
                         : "");
  if (m.tiltKnown) {
    char degrees[32];
    std::snprintf(degrees, sizeof degrees, "%.1f°", std::fabs(m.tilt));
    // Eyes found a pixel or two off make a few degrees: only a clear tilt is hinted.
    line("倾斜", degrees, std::fabs(m.tilt) > 8 ? "头部倾斜" : "");
  } else {
    out += "倾斜：未测出（未找到双眼）\n";
  }
  if (hints.empty()) return out + "提示：符合常见证件照要求\n";
  out += "提示：";
  for (size_t i = 0; i < hints.size(); ++i) out += (i ? "、" : "") + hints[i];
  return out + "\n";
}

}  // namespace vd::portrait
