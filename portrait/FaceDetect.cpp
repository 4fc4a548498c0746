#include "FaceDetect.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <future>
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

// Loaded once; one detection at a time (the classifiers keep working state). The eye
// cascade is read after the face one and only waited for when a face is found: a frame
// without one needs only the first.
struct Detector {
  std::mutex mutex;  // the face cascade, and a detection
  bool tried = false;
  std::string problem, dir;
  cv::CascadeClassifier face, eyes;
  std::mutex eyesMutex;  // the eye cascade's reading
  bool eyesTried = false, eyesLoaded = false;

  // Under `mutex`.
  bool ready() {
    if (tried) return problem.empty();
    tried = true;
    dir = CascadeDir();
    if (dir.empty()) {
      problem = std::string("人脸检测模型文件不存在（") + kFaceCascade + "）";
      return false;
    }
    try {
      if (!face.load(dir + kFaceCascade)) problem = "人脸检测模型文件无法读取：" + dir;
    } catch (const cv::Exception&) {
      problem = "人脸检测模型文件无法读取：" + dir;
    }
    return problem.empty();
  }
  // After ready() has succeeded once.
  bool eyesReady() {
    std::lock_guard<std::mutex> lock(eyesMutex);
    if (eyesTried) return eyesLoaded;
    eyesTried = true;
    try {
      eyesLoaded = eyes.load(dir + kEyeCascade);
    } catch (const cv::Exception&) {
      eyesLoaded = false;
    }
    return eyesLoaded;
  }
};

Detector& TheDetector() {
  static Detector detector;
  return detector;
}

// The reading started by PrepareDetector; waited for when the process ends (the detector,
// made before it, is destroyed after it).
std::future<void>& Preparing() {
  static std::future<void> preparing;
  return preparing;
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
    *toFrame = double(frame.width) / small.cols;  // the same factor down both sides, within a pixel
    return small;
  }
  return grey;
}

}  // namespace

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

}  // namespace

void PrepareDetector() {
  static std::once_flag once;
  std::call_once(once, [] {
    Detector& d = TheDetector();
    try {
      Preparing() = std::async(std::launch::async, [&d] {
        bool ready = false;
        {
          std::lock_guard<std::mutex> lock(d.mutex);
          ready = d.ready();
        }
        if (ready) d.eyesReady();
      });
    } catch (const std::system_error&) {
      // No thread to spare: the cascades are read when a detection first needs them.
    }
  });
}

int FaceDetectSetting(const std::string& iniText) {
  std::string text = iniText;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  bool inSection = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      inSection = Lower(Trimmed(line.substr(1, line.size() - 2))) == "capturecfg";
      continue;
    }
    const size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos || Lower(Trimmed(line.substr(0, eq))) != "facedetect") continue;
    std::string value = Trimmed(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = Trimmed(value.substr(1, value.size() - 2));
    if (value == "0" || value == "1" || value == "2") return value[0] - '0';
  }
  return 1;
}

bool DetectorReady(std::string* reason) {
  Detector& d = TheDetector();
  std::lock_guard<std::mutex> lock(d.mutex);
  const bool ok = d.ready();
  if (!ok && reason) *reason = d.problem;
  return ok;
}

namespace {

// The eyes of a face square on the grey copy: in each half of its upper part, the eye
// detector's surest find; how many halves have one.
int FindEyes(Detector& d, const cv::Mat& grey, const cv::Rect& square, double toFrame, Face* face) {
  double eye[2][2] = {};
  int seen = 0;
  bool sides[2] = {false, false};
  for (int side = 0; side < 2; ++side) {
    const cv::Rect half(square.x + side * square.width / 2, square.y + square.height / 8, square.width / 2,
                        square.height / 2);
    std::vector<cv::Rect> eyes;
    std::vector<int> levels;
    std::vector<double> weights;
    const int smallest = std::max(6, square.width / 10);
    d.eyes.detectMultiScale(grey(half), eyes, levels, weights, 1.05, 2, 0, cv::Size(smallest, smallest),
                            cv::Size(square.width / 3, square.width / 3), true);
    int surest = -1;
    for (size_t i = 0; i < eyes.size() && i < weights.size(); ++i)
      if (surest < 0 || weights[i] > weights[size_t(surest)]) surest = int(i);
    if (surest < 0) continue;
    ++seen;
    sides[side] = true;
    const cv::Rect& e = eyes[size_t(surest)];
    eye[side][0] = (half.x + e.x + e.width / 2.0) * toFrame;
    eye[side][1] = (half.y + e.y + e.height / 2.0) * toFrame;
  }
  face->eyes = sides[0] && sides[1];
  if (face->eyes) {
    face->leftEyeX = eye[0][0], face->leftEyeY = eye[0][1];
    face->rightEyeX = eye[1][0], face->rightEyeY = eye[1][1];
  }
  return seen;
}

}  // namespace

bool FindFace(const bmp::Image& frame, const Rect* within, Face* result, int smallestShare) {
  if (frame.width < 24 || frame.height < 24) return false;
  Detector& d = TheDetector();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.ready()) return false;
  try {
    double toFrame = 1;
    cv::Mat grey = GreyCopy(frame, &toFrame);
    cv::equalizeHist(grey, grey);
    const int minSide = std::max(24, std::min(grey.cols, grey.rows) / std::max(1, smallestShare));
    if (grey.cols < minSide || grey.rows < minSide) return false;
    std::vector<cv::Rect> squares;
    d.face.detectMultiScale(grey, squares, 1.1, 4, 0, cv::Size(minSide, minSide));
    std::vector<cv::Rect> faces;
    for (const cv::Rect& f : squares) {
      const double cx = (f.x + f.width / 2.0) * toFrame, cy = (f.y + f.height / 2.0) * toFrame;
      if (!within || (cx >= within->left && cx <= within->right && cy >= within->top && cy <= within->bottom))
        faces.push_back(f);
    }
    if (faces.empty()) return false;
    // A detector without its eye cascade finds nothing, as one without its face cascade.
    if (!d.eyesReady()) return false;
    // The largest face; a square without eyes (a pattern of the background taken for a face)
    // only when no square has them.
    std::sort(faces.begin(), faces.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
    Face best;
    int bestEyes = -1, withEyes = 0;
    for (const cv::Rect& f : faces) {
      Face face;
      face.x = f.x * toFrame;
      face.y = f.y * toFrame;
      face.size = f.width * toFrame;
      const int eyes = FindEyes(d, grey, f, toFrame, &face);
      if (eyes > bestEyes) best = face, bestEyes = eyes;
      if (eyes == 2) ++withEyes;
    }
    // The faces told of are those with both eyes (the others may be patterns).
    best.found = std::max(1, withEyes);
    *result = best;
    return true;
  } catch (const std::exception&) {
    return false;  // a picture the detector cannot take (or no memory for it) has no face for it
  }
}

bool FindFaceInside(const bmp::Image& frame, const Rect& area, Face* result) {
  const int left = std::max(0, area.left), top = std::max(0, area.top);
  const int right = std::min(frame.width - 1, area.right), bottom = std::min(frame.height - 1, area.bottom);
  if (right - left + 1 < 24 || bottom - top + 1 < 24) return false;
  bmp::Image inside;
  inside.width = right - left + 1, inside.height = bottom - top + 1;
  inside.pixels.resize(size_t(inside.width) * inside.height * 3);
  for (int y = 0; y < inside.height; ++y)
    std::memcpy(inside.at(0, y), frame.at(left, top + y), size_t(inside.width) * 3);
  // A portrait's face takes a good part of its width: smaller squares are not searched.
  Face face;
  if (!FindFace(inside, nullptr, &face, 4)) return false;
  face.x += left, face.y += top;
  if (face.eyes) {
    face.leftEyeX += left, face.rightEyeX += left;
    face.leftEyeY += top, face.rightEyeY += top;
  }
  *result = face;
  return true;
}

std::string FrameFace(const Face& face, int width, int height, int targetHeight, int targetWidth, Rect* result) {
  // A face the picture's side cuts gives no portrait (its top and bottom fail below).
  if (face.x < 1 || face.x + face.size > width - 1) return "头像位置过偏!";
  const float a = float(targetHeight) / float(targetWidth);
  const int top = int(std::floor(face.crown())), bottom = int(std::floor(face.chin()));
  const int left = int(std::floor(face.left())), right = int(std::floor(face.right()));
  // The locator's frame for a head with its chin, and its refusals.
  int F = ((bottom - top) * 4 + 4) / 3;
  if (F / a < right - left + 1) F = int((right - left + 1) * a);
  if (F > height) return "头像过大!";
  const int frameTop = int(std::trunc(top - F * 20.0 / 263 + 1));
  if (frameTop < 0) return "头像位置过高!";
  const int frameBottom = frameTop + F - 1;
  if (frameBottom >= height) return "头像位置过低!";
  const int h2 = int(std::trunc(F / (2 * a)));
  const int centre = (left + right) / 2;
  int frameLeft = centre - h2 + 1, frameRight = centre + h2 - 1;
  if (frameRight >= width) {
    frameRight = width - 1;
    frameLeft = width - 2 * h2;
    if (frameLeft < 0) return "头像位置过偏!";
  }
  if (frameLeft < 0) {
    frameLeft = 0;
    frameRight = 2 * h2 - 1;
    if (frameRight > width - 1) return "头像位置过偏!";
  }
  if (frameRight - frameLeft < 2 || F < 3) return "人像太小!";
  *result = Rect{frameLeft, frameTop, frameRight, frameBottom};
  return {};
}

Measures Measure(const Face& face, const Rect& frame) {
  Measures m;
  const double height = frame.bottom - frame.top + 1, width = frame.right - frame.left + 1;
  if (height <= 0 || width <= 0) return m;
  m.face = true;
  m.faces = face.found;
  m.headShare = (face.chin() - face.crown()) / height;
  m.topMargin = (face.crown() - frame.top) / height;
  m.offset = (face.centreX() - (frame.left + frame.right) / 2.0) / width;
  if (face.eyes) {
    m.tiltKnown = true;
    m.tilt = std::atan2(face.rightEyeY - face.leftEyeY, face.rightEyeX - face.leftEyeX) * 180.0 / M_PI;
  }
  return m;
}

Measures MeasureLocated(const Head& head, const Rect& frame, const Face* face, const std::string& unavailable) {
  Measures m;
  const double height = frame.bottom - frame.top + 1, width = frame.right - frame.left + 1;
  if (!head.found || height <= 0 || width <= 0) return m;
  m.face = true;
  m.topMargin = (head.top - frame.top) / height;
  m.offset = (head.centreX - (frame.left + frame.right) / 2.0) / width;
  // The chin: the locator's, else that of a face whose eyes were found (a square without
  // eyes may be a pattern, and its chin a guess).
  if (head.chin)
    m.headShare = (head.bottom - head.top + 1) / height;
  else if (face && face->eyes)
    m.headShare = (face->chin() - head.top) / height;
  else
    m.shareKnown = false;
  if (face) {
    const Measures byFace = Measure(*face, frame);
    m.faces = byFace.faces;
    m.tiltKnown = byFace.tiltKnown;
    m.tilt = byFace.tilt;
  } else if (unavailable.empty()) {
    m.noFaceInPortrait = true;
    m.tiltUnknown = "未检测到人脸";
  } else {
    m.tiltUnknown = "人脸检测不可用：" + unavailable;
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

std::string Report(const std::string& method, const Measures& m, const std::string& unavailable) {
  std::string out = "定位方法：" + method + "\n";
  if (!m.face) {
    if (!unavailable.empty()) return out + "人脸检测不可用，头部位置无法测量：" + unavailable + "\n";
    return out + "未检测到人脸，头部位置无法测量\n";
  }
  if (m.faces > 1) out += "画面中有" + std::to_string(m.faces) + "张人脸，测量的是最大的一张\n";
  std::vector<std::string> hints;
  const auto line = [&](const std::string& label, const std::string& value, const std::string& hint) {
    out += label + "：" + value;
    if (!hint.empty()) {
      out += "（" + hint + "）";
      hints.push_back(hint);
    }
    out += "\n";
  };
  if (m.shareKnown)
    line("头部高度", Percent(m.headShare), m.headShare < 0.65 ? "头部偏小" : m.headShare > 0.85 ? "头部偏大" : "");
  else
    out += "头部高度：未测出（未找到下巴）\n";
  line("头顶留白", Percent(m.topMargin),
       m.topMargin < 0.03   ? "头顶空间不足"
       : m.topMargin > 0.15 ? "头顶空间过大"
                            : "");
  // An offset that rounds to nothing is no side.
  const bool centred = std::lround(std::fabs(m.offset) * 100) == 0;
  line("水平偏移", centred ? std::string("居中") : (m.offset < 0 ? "偏左 " : "偏右 ") + Percent(std::fabs(m.offset)),
       m.offset < -0.06  ? "头部偏左"
       : m.offset > 0.06 ? "头部偏右"
                         : "");
  if (m.tiltKnown) {
    char degrees[32];
    std::snprintf(degrees, sizeof degrees, "%.1f°", std::fabs(m.tilt));
    // Eyes found a pixel or two off make a few degrees: only a clear tilt is hinted.
    line("倾斜", degrees, std::fabs(m.tilt) > 8 ? "头部倾斜" : "");
  } else {
    out += "倾斜：未测出（" + m.tiltUnknown + "）\n";
  }
  if (m.noFaceInPortrait) hints.push_back("剪切出的照片中没有检测到人脸，请检查照片");
  if (hints.empty()) return out + (m.shareKnown ? "提示：符合常见证件照要求\n" : "提示：其余各项符合常见证件照要求\n");
  out += "提示：";
  for (size_t i = 0; i < hints.size(); ++i) out += (i ? "、" : "") + hints[i];
  return out + "\n";
}

}  // namespace vd::portrait
