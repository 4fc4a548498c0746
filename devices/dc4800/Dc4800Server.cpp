/*
 * Simulates the DC4800 camera server as reference-counted objects: Dc48CreateInstance makes the
 * server, which hands out the camera collection, whose enumerator hands out numbered cameras that
 * hand out settings objects. TakePicture writes a JPEG file and returns a picture whose data
 * object yields the bitmap in a movable memory block. All settings objects share one map keyed by
 * setter method number, guarded by g_mutex and filled on the first server creation. Each object
 * counts itself in g_live while alive, so tests can check that everything was released.
 */
#include "Dc4800Server.h"

#include "BmpImage.h"
#include "SimCamera.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

using namespace dc48;

namespace {

std::atomic<int> g_live{0};
std::mutex g_mutex;
std::map<int32_t, std::vector<int32_t>> g_settings;  // the camera's values by setter method
std::string g_log;
// Only NewPictureFileName advances this counter, and no reset clears it.
int g_pictureNumber = 0;

bool Fails(const std::string& call, Result* result) {
  int64_t status = 0;
  if (!vd::sim::Failure(call.c_str(), &status)) return false;
  *result = Result(status);
  return true;
}

// Each key is a setter; its getter is the number below. Key 73 instead holds the five values read
// at once, whose first two track setter 74.
void Defaults() {
  g_settings.clear();
  g_settings[8] = {1};
  g_settings[10] = {1};
  g_settings[14] = {0};
  g_settings[20] = {1};
  g_settings[24] = {0};  // exposure compensation, tenths of a stop
  g_settings[28] = {1};
  g_settings[48] = {50};
  g_settings[60] = {0};
  g_settings[72] = {1001};
  g_settings[74] = {1536, 1024};  // picture size
  g_settings[108] = {1};
  g_settings[112] = {1};
  g_settings[73] = {1536, 1024, 3, 7, 2};  // the multi-value getter
}

// Every object starts with one reference, owned by its creator, and deletes itself when Release
// drops the count to zero.
template <class Interface>
class Object : public Interface {
 public:
  Object() { ++g_live; }
  ~Object() override { --g_live; }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Answers only the object's own interface and the unknown interface, adding the caller's
  // reference; any other identifier clears `out`.
  Result Answer(const Guid& iid, const Guid& own, void** out) {
    if (!out) return kPointer;
    if (iid == own || iid == kUnknownInterface) {
      AddRef();
      *out = static_cast<Interface*>(this);
      return kOk;
    }
    *out = nullptr;
    return kNoInterface;
  }

 private:
  std::atomic<uint32_t> refs_{1};
};

int32_t Kind() {
  const char* env = std::getenv("VD_SIMCAM_DC4800_KIND");
  return env && *env ? std::atoi(env) : 6;
}

class SettingsObject : public Object<Settings> {
 public:
  Result QueryInterface(const Guid& iid, void** out) override { return Answer(iid, kSettingsInterface, out); }
  Result Invoke(int32_t method, int32_t* values, int32_t count) override {
    Result injected;
    // Failures are injected per method, under names such as Settings.24.
    if (Fails("Settings." + std::to_string(method), &injected)) return injected;
    if (!values || count <= 0) return kPointer;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (method == 73) {
      const std::vector<int32_t>& v = g_settings[73];
      for (int32_t i = 0; i < count && i < 5; ++i) values[i] = v[size_t(i)];
      return kOk;
    }
    // Getters are the method before their setter.
    auto setter = g_settings.find(method);
    if (setter != g_settings.end()) {
      // A setter needs exactly as many values as the setting holds, two for 74 and one for 24;
      // otherwise it fails and the setting is unchanged.
      if (int32_t(setter->second.size()) != count) return kFail;
      setter->second.assign(values, values + count);
      if (method == 74) g_settings[73][0] = values[0], g_settings[73][1] = values[1];
      return kOk;
    }
    // Otherwise the method is the getter of method + 1: Invoke(23, v, 1) reads setting 24. An
    // unknown number or a mismatched count fails.
    auto getter = g_settings.find(method + 1);
    if (getter == g_settings.end() || int32_t(getter->second.size()) != count) return kFail;
    std::memcpy(values, getter->second.data(), sizeof(int32_t) * size_t(count));
    return kOk;
  }
};

class CameraObject : public Object<Camera> {
 public:
  explicit CameraObject(int number) : number_(number) {}
  Result QueryInterface(const Guid& iid, void** out) override { return Answer(iid, kCameraInterface, out); }
  Result Name(char* buffer, size_t size) override {
    if (!buffer) return kPointer;
    std::snprintf(buffer, size, "Kodak DC4800 (模拟相机 %d)", number_);
    return kOk;
  }
  Result MountPoint(char* buffer, size_t size) override {
    if (!buffer) return kPointer;
    std::snprintf(buffer, size, "usb:%03d", number_);
    return kOk;
  }
  Result Kind(int32_t* kind) override {
    if (!kind) return kPointer;
    *kind = ::Kind();
    return kOk;
  }
  Result GetSettings(Settings** settings) override {
    // Each call makes a new settings object with one reference for the caller; all of them share
    // the same values.
    Result injected;
    if (Fails("GetSettings", &injected)) return injected;
    if (!settings) return kPointer;
    *settings = new SettingsObject;
    return kOk;
  }
  Result NewPictureFileName(char* buffer, size_t size) override {
    if (!buffer) return kPointer;
    const char* tmp = std::getenv("TMPDIR");
    std::lock_guard<std::mutex> lock(g_mutex);
    // TMPDIR, or /tmp when unset or empty, then the process id and the counter: the first name is
    // like /tmp/DC4800_<pid>_0001.JPG, with the counter shared by all cameras.
    std::snprintf(buffer, size, "%s/DC4800_%d_%04d.JPG", tmp && *tmp ? tmp : "/tmp", int(getpid()), ++g_pictureNumber);
    return kOk;
  }

 private:
  int number_;
};

class EnumeratorObject : public Object<Enumerator> {
 public:
  explicit EnumeratorObject(int count) : count_(count) {}
  Result QueryInterface(const Guid& iid, void** out) override { return Answer(iid, kUnknownInterface, out); }
  // Cameras are numbered 1 to count_ in order, each a new object the caller owns; afterwards every
  // call returns kFalse with a null item.
  Result Next(Unknown** item) override {
    if (!item) return kPointer;
    if (next_ >= count_) {
      *item = nullptr;
      return kFalse;
    }
    *item = new CameraObject(++next_);
    return kOk;
  }

 private:
  int count_, next_ = 0;
};

// Read afresh on each Count and GetEnumerator call; 1 when unset or empty.
int DeviceCount() {
  const char* env = std::getenv("VD_SIMCAM_DEVICES");
  return env && *env ? std::atoi(env) : 1;
}

class CamerasObject : public Object<Cameras> {
 public:
  Result QueryInterface(const Guid& iid, void** out) override { return Answer(iid, kCamerasInterface, out); }
  Result Count(int32_t* count) override {
    if (!count) return kPointer;
    *count = DeviceCount();
    return kOk;
  }
  Result GetEnumerator(Enumerator** enumerator) override {
    if (!enumerator) return kPointer;
    *enumerator = new EnumeratorObject(DeviceCount());
    return kOk;
  }
};

class DataObjectImpl : public Object<DataObject> {
 public:
  explicit DataObjectImpl(vd::bmp::Image image) : image_(std::move(image)) {}
  Result QueryInterface(const Guid& iid, void** out) override { return Answer(iid, kUnknownInterface, out); }
  Result GetData(const FormatEtc& format, Medium* medium) override {
    Result injected;
    if (Fails("GetData", &injected)) return injected;
    if (!medium) return kPointer;
    // The aspect and index fields are not checked.
    if (format.format != VD_CF_DIB || format.medium != 1) return int32_t(0x80040064u);  // format not offered
    // A packed bitmap: its header and the bottom-up rows.
    const std::vector<uint8_t> file = vd::bmp::Encode24(image_, 3780);
    // Encodes afresh on each call and drops the 14-byte file header, so the block starts at the
    // info header; the block passes to the caller through `medium`.
    VdHGlobal block = VdGlobalAlloc(file.size() - 14);
    if (!block) return kOutOfMemory;
    std::memcpy(VdGlobalLock(block), file.data() + 14, file.size() - 14);
    VdGlobalUnlock(block);
    medium->kind = 1;
    medium->global = block;
    return kOk;
  }

 private:
  vd::bmp::Image image_;
};

class PictureObject : public Object<Picture> {
 public:
  explicit PictureObject(vd::bmp::Image image) : image_(std::move(image)) {}
  Result QueryInterface(const Guid& iid, void** out) override { return Answer(iid, kUnknownInterface, out); }
  Result GetDataObject(DataObject** data) override {
    if (!data) return kPointer;
    *data = new DataObjectImpl(image_);
    return kOk;
  }

 private:
  vd::bmp::Image image_;
};

class ServerObject : public Object<Server> {
 public:
  Result QueryInterface(const Guid& iid, void** out) override { return Answer(iid, kServerInterface, out); }
  Result GetCameras(Cameras** cameras) override {
    Result injected;
    if (Fails("GetCameras", &injected)) return injected;
    if (!cameras) return kPointer;
    *cameras = new CamerasObject;
    return kOk;
  }
  Result TakePicture(Camera* camera, const char* fileName, Picture** picture) override {
    Result injected;
    if (Fails("TakePicture", &injected)) return injected;
    if (!camera || !fileName || !picture) return kPointer;
    vd::sim::Shot shot;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      // Only picture size and exposure compensation reach the shot; setting 24 at -10 gives -1.0
      // stop.
      const std::vector<int32_t>& size = g_settings[74];
      shot.width = size[0], shot.height = size[1];
      shot.exposureEv = g_settings[24][0] / 10.0;
    }
    vd::bmp::Image image;
    std::vector<uint8_t> jpeg;
    // The bitmap stays in the picture object and the JPEG goes to `fileName`; `camera` is only
    // checked for null.
    if (!vd::sim::Render(shot, &image).empty() || !vd::sim::RenderJpeg(shot, &jpeg).empty()) return kFail;
    // The camera leaves its own file of the picture.
    std::FILE* f = std::fopen(fileName, "wb");
    if (!f) return kNotFound;
    const bool written = std::fwrite(jpeg.data(), 1, jpeg.size(), f) == jpeg.size();
    if (std::fclose(f) != 0 || !written) return kFail;
    *picture = new PictureObject(std::move(image));
    return kOk;
  }
};

}  // namespace

extern "C" {

Result Dc48CreateInstance(const Guid* classId, const Guid* interfaceId, uint32_t, void** out) {
  Result injected;
  if (Fails("CoCreateInstance", &injected)) return injected;
  if (!classId || !interfaceId || !out) return kPointer;
  *out = nullptr;
  if (!(*classId == kServerClass)) return kClassNotAvailable;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Defaults load once, so settings survive later creations until Dc48SimReset.
    if (g_settings.empty()) Defaults();
  }
  // QueryInterface adds the caller's reference on success and Release drops the creation one, so
  // the caller ends with exactly one, or the refused object is deleted.
  ServerObject* server = new ServerObject;
  const Result r = server->QueryInterface(*interfaceId, out);
  server->Release();
  return r;
}

// Copies no more values than the setting holds; returns 0 for a null buffer or a number that is
// not a setter key.
int Dc48SimSetting(int32_t method, int32_t* values, int32_t count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = g_settings.find(method);
  if (found == g_settings.end() || !values) return 0;
  for (int32_t i = 0; i < count && size_t(i) < found->second.size(); ++i) values[i] = found->second[size_t(i)];
  return 1;
}

int Dc48SimLiveObjects(void) { return g_live; }

const char* Dc48SimCallLog(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_log = vd::sim::Log().text();
  return g_log.c_str();
}

// Live objects and the picture-name counter are left untouched.
void Dc48SimReset(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Defaults();
  vd::sim::Log().clear();
}

}  // extern "C"
