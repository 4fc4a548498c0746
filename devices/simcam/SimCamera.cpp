/*
 * Renders the simulated camera's pictures and provides the call log and failure injection that the
 * camera simulators share. A base image, the generated portrait or a picture file fitted to the
 * requested size, is built once per file and size and cached; Compose then applies zoom, a
 * sideways shift and exposure and flash gains. RenderJpeg also keeps the last encoded JPEG for a
 * repeated identical shot. Failure logs each call it is asked about and reads VD_SIMCAM_FAIL to
 * decide whether it fails.
 */
#include "SimCamera.h"

#include "JpegCodec.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <sys/stat.h>

namespace vd::sim {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// One key of an INI file, sections and keys matched without regard to case.
std::string IniValue(const char* file, const std::string& section, const std::string& key) {
  // Returns the first match, trimmed, after the first '='; a missing file, section or key gives an
  // empty string.
  std::ifstream in(file, std::ios::binary);
  std::string line, current;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = Lower(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    const size_t eq = line.find('=');
    if (current == Lower(section) && eq != std::string::npos && Lower(Trim(line.substr(0, eq))) == Lower(key))
      return Trim(line.substr(eq + 1));
  }
  return {};
}

// Takes an optional minus and a number in any base strtoull knows, so -1000 and 0x80004005 parse;
// trailing text such as 12abc fails.
bool ParseStatus(const std::string& text, int64_t* status) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  const bool negative = t[0] == '-';
  const std::string digits = negative ? t.substr(1) : t;
  const int64_t value = int64_t(std::strtoull(digits.c_str(), &end, 0));
  if (!end || *end) return false;
  *status = negative ? -value : value;
  return true;
}

// --- The scene ------------------------------------------------------------------------

struct Base {
  bmp::Image image;
  std::vector<uint8_t> subject;  // 1 where the person is (generated scene only)
};

bool InEllipse(double x, double y, double cx, double cy, double rx, double ry) {
  const double dx = (x - cx) / rx, dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1.0;
}

// A person before a plain backdrop, centred, head in the upper half, as a photo station
// frames an applicant.
void DrawScene(int width, int height, Base* base) {
  bmp::Image& img = base->image;
  img.width = width, img.height = height;
  img.pixels.resize(size_t(width) * height * 3);
  base->subject.assign(size_t(width) * height, 0);
  // Geometry is laid out for a 1944-row frame and scaled by height: at 1500 rows s is about 0.77,
  // putting the head's centre near row 540.
  const double s = height / 1944.0;
  const double cx = width / 2.0, headCy = 700 * s, headRx = 230 * s, headRy = 300 * s;
  const double shoulderTop = 1230 * s, shoulderHalf = 760 * s, neckHalf = 125 * s;
  for (int y = 0; y < height; ++y) {
    // The backdrop: a light grey-blue, a little darker towards the floor.
    const double shade = 1.0 - 0.06 * y / height;
    const uint8_t bg[3] = {uint8_t(228 * shade), uint8_t(214 * shade), uint8_t(200 * shade)};
    for (int x = 0; x < width; ++x) {
      const double dx = std::abs(x - cx);
      const uint8_t* c = bg;
      static const uint8_t jacket[3] = {70, 45, 35}, shirt[3] = {235, 235, 235}, skin[3] = {150, 175, 215},
                           hair[3] = {25, 28, 35}, eye[3] = {40, 30, 30}, lips[3] = {95, 95, 175};
      bool person = false;
      // Shoulders are a band with rounded outer corners: a pixel counts in the straight part,
      // below the corner centre, or inside the corner circle. The shirt wedge widens a quarter
      // pixel per row.
      if (y >= shoulderTop) {
        const double r = 160 * s;
        const double ex = dx - (shoulderHalf - r), ey = y - (shoulderTop + r);
        if (dx <= shoulderHalf && (ex <= 0 || ey >= 0 || ex * ex + ey * ey <= r * r)) {
          c = dx < 120 * s + (y - shoulderTop) * 0.25 ? shirt : jacket;
          person = true;
        }
      }
      // Later layers overwrite earlier ones: neck only where no shoulder was drawn, then hair,
      // then the face, then eyes mirrored by using the distance from centre, and lips.
      if (!person && y >= headCy && y < shoulderTop + 40 * s && dx <= neckHalf) c = skin, person = true;
      if (InEllipse(x, y, cx, headCy - 40 * s, headRx * 1.08, headRy * 0.98)) c = hair, person = true;
      if (InEllipse(x, y, cx, headCy + 20 * s, headRx * 0.95, headRy * 0.93)) {
        c = skin, person = true;
        if (InEllipse(dx, y, 85 * s, headCy - 10 * s, 28 * s, 14 * s)) c = eye;
        if (InEllipse(x, y, cx, headCy + 170 * s, 70 * s, 18 * s)) c = lips;
      }
      std::memcpy(img.at(x, y), c, 3);
      base->subject[size_t(y) * width + x] = person;
    }
  }
}

// The picture file fitted to width x height: scaled to cover, the middle kept.
std::string LoadPicture(const std::string& path, int width, int height, Base* base) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "无法读取模拟相机的图片文件" + path;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bmp::Image source;
  bool ok = false;
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
    ok = bmp::Decode24(bytes.data(), bytes.size(), &source).empty();
  else
    ok = bmp::DecodeJpeg(bytes.data(), bytes.size(), &source);
  if (!ok) return "模拟相机的图片文件无法解码：" + path;
  // Scales to cover and crops the middle: a 3000 x 2000 file into 2240 x 1500 takes scale 0.75 and
  // starts about 7 columns in; sampling is nearest-neighbour.
  const double scale = std::max(double(width) / source.width, double(height) / source.height);
  const double offX = (source.width - width / scale) / 2, offY = (source.height - height / scale) / 2;
  base->image.width = width, base->image.height = height;
  base->image.pixels.resize(size_t(width) * height * 3);
  // With no mask, Compose gives every pixel the subject gain.
  base->subject.clear();
  for (int y = 0; y < height; ++y) {
    const int sy = std::clamp(int(offY + y / scale), 0, source.height - 1);
    for (int x = 0; x < width; ++x) {
      const int sx = std::clamp(int(offX + x / scale), 0, source.width - 1);
      std::memcpy(base->image.at(x, y), source.at(sx, sy), 3);
    }
  }
  return {};
}

// Size and modification time make a replaced file get a new key and a fresh base; an unstattable
// file is keyed by path alone.
std::string FileKey(const std::string& path) {
  if (path.empty()) return "scene";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return path;
  std::ostringstream key;
  key << path << '|' << st.st_size << '|' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec;
  return key.str();
}

std::mutex g_cacheMutex;
std::map<std::string, std::shared_ptr<const Base>> g_bases;
std::string g_jpegKey;
std::vector<uint8_t> g_jpeg;

std::string GetBase(int width, int height, std::shared_ptr<const Base>* out) {
  if (width <= 0 || height <= 0 || width > 10000 || height > 10000) return "模拟相机的画面尺寸无效";
  const std::string path = PicturePath();
  const std::string key = FileKey(path) + '|' + std::to_string(width) + 'x' + std::to_string(height);
  // The lock is held while building, so concurrent requests for one key build once. Failed loads
  // are not cached and are retried.
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  auto found = g_bases.find(key);
  if (found != g_bases.end()) {
    *out = found->second;
    return {};
  }
  auto base = std::make_shared<Base>();
  if (path.empty()) {
    DrawScene(width, height, base.get());
  } else {
    const std::string error = LoadPicture(path, width, height, base.get());
    if (!error.empty()) return error;
  }
  // Emptied whole when over eight entries, so at most nine are held; callers keep their bases
  // through the shared pointers.
  if (g_bases.size() > 8) g_bases.clear();
  g_bases[key] = base;
  *out = base;
  return {};
}

// The view through the zoom, shifted by `shift` pixels, with the compensations applied.
void Compose(const Base& base, const Shot& shot, double shift, bmp::Image* out) {
  const int w = base.image.width, h = base.image.height;
  // Zoom 0 to 1 becomes magnification 1 to 3: zoom 0.5 on a 2240-wide base views 1120 columns
  // starting at 560, less `shift`.
  const double factor = 1.0 + 2.0 * std::clamp(shot.zoom, 0.0, 1.0);
  const double left = (w - w / factor) / 2 - shift, top = (h - h / factor) / 2;
  uint8_t lut[256], subjectLut[256];
  // Gain is 2 to the clamped exposure, so -1.5 gives about 0.35; subject pixels also get the flash
  // gain, with half the flash exponent when there is no mask.
  const double gain = std::pow(2.0, std::clamp(shot.exposureEv, -4.0, 4.0));
  const double flash = gain * std::pow(2.0, std::clamp(shot.flashEv, -4.0, 4.0) * (base.subject.empty() ? 0.5 : 1));
  for (int i = 0; i < 256; ++i) {
    lut[i] = uint8_t(std::min(255.0, i * gain));
    subjectLut[i] = uint8_t(std::min(255.0, i * flash));
  }
  out->width = w, out->height = h;
  out->pixels.resize(size_t(w) * h * 3);
  std::vector<int> columns(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x) columns[size_t(x)] = std::clamp(int(left + x / factor), 0, w - 1);
  for (int y = 0; y < h; ++y) {
    const int sy = std::clamp(int(top + y / factor), 0, h - 1);
    const uint8_t* row = base.image.at(0, sy);
    const uint8_t* mask = base.subject.empty() ? nullptr : &base.subject[size_t(sy) * w];
    uint8_t* dst = out->at(0, y);
    for (int x = 0; x < w; ++x) {
      const int sx = columns[size_t(x)];
      const uint8_t* table = (mask ? mask[sx] : 1) ? subjectLut : lut;
      const uint8_t* p = row + size_t(sx) * 3;
      dst[0] = table[p[0]], dst[1] = table[p[1]], dst[2] = table[p[2]];
      dst += 3;
    }
  }
}

}  // namespace

void CallLog::add(const char* call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!text_.empty()) text_ += ',';
  text_ += call;
  for (auto& c : counts_)
    if (c.first == call) {
      ++c.second;
      return;
    }
  counts_.emplace_back(call, 1);
}

std::string CallLog::text() {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

void CallLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  text_.clear();
  counts_.clear();
}

int CallLog::count(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& c : counts_)
    if (c.first == call) return c.second;
  return 0;
}

CallLog& Log() {
  static CallLog log;
  return log;
}

// Logs first, so the count includes this call. Items are name=status or name#n=status:
// SC_TakePicture#2=-1006 fails only the second call since the log was cleared.
bool Failure(const char* call, int64_t* status) {
  Log().add(call);
  const char* spec = std::getenv("VD_SIMCAM_FAIL");
  if (!spec || !*spec) return false;
  const int number = Log().count(call);
  std::stringstream items(spec);
  std::string item;
  while (std::getline(items, item, ',')) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string name = Trim(item.substr(0, eq));
    int only = 0;
    const size_t hash = name.find('#');
    if (hash != std::string::npos) {
      only = std::atoi(name.c_str() + hash + 1);
      name = name.substr(0, hash);
    }
    // The first item matching name and call number decides; a zero or unparsable status means no
    // failure.
    if (name != call || (only && only != number)) continue;
    // A status of 0 is no fault.
    return ParseStatus(item.substr(eq + 1), status) && *status != 0;
  }
  return false;
}

// An empty result selects the generated scene; CapCfg.ini is read from the working directory.
std::string PicturePath() {
  const char* env = std::getenv("VD_SIMCAM_PICTURE");
  if (env && *env) return env;
  return IniValue("CapCfg.ini", "Simulator", "Picture");
}

std::string Render(const Shot& shot, bmp::Image* out) {
  std::shared_ptr<const Base> base;
  const std::string error = GetBase(shot.width, shot.height, &base);
  if (!error.empty()) return error;
  Compose(*base, shot, 0, out);
  return {};
}

std::string RenderJpeg(const Shot& shot, std::vector<uint8_t>* jpeg) {
  std::ostringstream key;
  key << FileKey(PicturePath()) << '|' << shot.width << 'x' << shot.height << '|' << shot.zoom << '|' << shot.exposureEv
      << '|' << shot.flashEv;
  {
    // Rendering happens outside the lock, so two threads may both render a new shot; the last to
    // finish is stored.
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    if (key.str() == g_jpegKey) {
      *jpeg = g_jpeg;
      return {};
    }
  }
  bmp::Image image;
  std::string error = Render(shot, &image);
  if (!error.empty()) return error;
  if (!bmp::EncodeJpeg(image, 90, false, jpeg)) return "模拟相机无法生成JPEG图像";
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  g_jpegKey = key.str();
  g_jpeg = *jpeg;
  return {};
}

std::string RenderPreview(const Shot& shot, int frameNumber, bmp::Image* out) {
  std::shared_ptr<const Base> base;
  const std::string error = GetBase(shot.width, shot.height, &base);
  if (!error.empty()) return error;
  // A person never holds quite still.
  Compose(*base, shot, 3.0 * std::sin(frameNumber / 7.0), out);
  return {};
}

}  // namespace vd::sim
