// snapk48: the camera plug-in for the Kodak DC4800, over the maker's camera server.
#include "CameraPlugin.h"
#include "Clipboard.h"
#include "Dc4800Server.h"
#include "PluginSupport.h"

#include <cstdio>
#include <cstring>
#include <string>

using vd::plugin::LastError;

namespace {

constexpr const char* kSettingsFile = "DCam4800.CFG";
// Sixteen 32-bit values: fields 1 to 15, with field 11 taking two, laid out as Encode and Decode
// write them.
constexpr size_t kSettingsSize = 64;
// The kind number that the supported camera reports; Save and Cap compare against it.
constexpr int32_t kDc4800Kind = 6;

// Holds one reference and gives it back.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  // Any held reference is released before the slot is handed out, so a call that fills the
  // out-parameter never strands the previous object. The destructor releases whatever was filled
  // in.
  T** put() {
    reset();
    return &p_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

struct Plugin {
  // The object's code lives in this library, so ReleaseServer releases the object before it
  // unloads the library.
  vd::plugin::Library server;  // the camera server's library, loaded while its object lives
  dc48::Server* object = nullptr;
  LastError error;
};

Plugin& P() {
  static Plugin plugin;
  return plugin;
}

bool Fail(const std::string& text) {
  P().error.set(text);
  return false;
}

void ReleaseServer() {
  Plugin& p = P();
  if (p.object) p.object->Release();
  p.object = nullptr;
  p.server.unload();
}

// The fifteen fields of the settings file, field 11 two values.
struct Fields {
  // Index 0 is unused, so that f[i] matches field number i.
  int32_t f[16] = {};  // f[1] … f[15]
  int32_t f11b = 0;
};

// Writes little-endian values in field order, with field 11's second value right after it. That
// makes 16 values × 4 = 64 bytes, exactly kSettingsSize; field 12 lands at byte 48.
void Encode(const Fields& s, uint8_t out[kSettingsSize]) {
  size_t at = 0;
  for (int i = 1; i <= 15; ++i) {
    vd::plugin::Put32(out + at, uint32_t(s.f[i]));
    at += 4;
    if (i == 11) {
      vd::plugin::Put32(out + at, uint32_t(s.f11b));
      at += 4;
    }
  }
}

Fields Decode(const uint8_t in[kSettingsSize]) {
  Fields s;
  size_t at = 0;
  for (int i = 1; i <= 15; ++i) {
    s.f[i] = int32_t(vd::plugin::Get32(in + at));
    at += 4;
    if (i == 11) {
      s.f11b = int32_t(vd::plugin::Get32(in + at));
      at += 4;
    }
  }
  return s;
}

// The last camera of the server's collection; `count` how many there are.
bool FindCamera(Ref<dc48::Camera>* camera, int32_t* kind, int32_t* count) {
  // Each enumerated camera replaces the previous one in `camera`, so the last one is kept and
  // `kind` ends as its kind. An empty collection returns true with `camera` empty and kind 0.
  Plugin& p = P();
  *kind = 0;
  Ref<dc48::Cameras> cameras;
  Ref<dc48::Enumerator> walk;
  if (dc48::Failed(p.object->GetCameras(cameras.put())) || !cameras || dc48::Failed(cameras->Count(count)) ||
      dc48::Failed(cameras->GetEnumerator(walk.put())) || !walk)
    return Fail("Find Camera Error");
  for (;;) {
    Ref<dc48::Unknown> item;
    const dc48::Result r = walk->Next(item.put());
    if (dc48::Failed(r)) return Fail("Find Camera Error");
    // The false result or a missing item ends the walk normally; any failed call sets "Find Camera
    // Error".
    if (r == dc48::kFalse || !item) break;
    Ref<dc48::Camera> next;
    if (dc48::Failed(item->QueryInterface(dc48::kCameraInterface, next.putVoid())) || !next)
      return Fail("Find Camera Error");
    char name[128] = {}, mount[128] = {};
    next->Name(name, sizeof name);
    next->MountPoint(mount, sizeof mount);
    const std::string description = std::string(name) + " mounted as " + mount;
    (void)description;
    if (dc48::Failed(next->Kind(kind))) return Fail("Find Camera Error");
    dc48::Camera* taken = next.get();
    // The extra reference is taken because `next` releases its own at the end of the round; put
    // also releases the camera kept from the round before.
    taken->AddRef();
    *camera->put() = taken;
  }
  return true;
}

bool Get(dc48::Settings* s, int32_t method, int32_t* value) {
  // Invoke with a count of 1 reads a single value; on failure the error text carries the method
  // number.
  return !dc48::Failed(s->Invoke(method, value, 1)) || Fail(vd::plugin::Format("Get Setting Error(%d)", method));
}

bool Open() {
  Plugin& p = P();
  p.error.clear();
  ReleaseServer();
  // Encode's address finds this plug-in's own library, so the server library is looked up beside
  // it.
  if (!p.server.load(reinterpret_cast<const void*>(&Encode), "dc4800srv")) return Fail("OpenErr");
  auto create = reinterpret_cast<Dc48CreateInstanceFunction>(p.server.resolve("Dc48CreateInstance"));
  void* object = nullptr;
  // In-process server, in-process handler or local server.
  if (!create || dc48::Failed(create(&dc48::kServerClass, &dc48::kServerInterface, 1 | 2 | 4, &object)) || !object) {
    // Without an object nothing needs the library, so it is unloaded at once.
    p.server.unload();
    return Fail("OpenErr");
  }
  p.object = static_cast<dc48::Server*>(object);
  return true;
}

bool Save() {
  Plugin& p = P();
  p.error.clear();
  if (!p.object) return Fail("Please Open Camera First");
  Ref<dc48::Camera> camera;
  int32_t kind = 0, count = 0;
  if (!FindCamera(&camera, &kind, &count)) return false;
  if (kind != kDc4800Kind || !camera) return Fail("Please use Kodak DC4800 Camera");
  Ref<dc48::Settings> settings;
  if (dc48::Failed(camera->GetSettings(settings.put())) || !settings) return Fail("Get Settings Error");
  int32_t multi[5] = {};
  // Method 73 returns five values in one call; they are spread over fields 1, 10, 11 (both values)
  // and 14.
  if (dc48::Failed(settings->Invoke(73, multi, 5))) return Fail("Get Setting Error(73)");
  Fields s;
  s.f[1] = multi[2];
  s.f[10] = multi[4];
  s.f[11] = multi[0], s.f11b = multi[1];
  s.f[14] = multi[3];
  // Each pair names a field and the method that reads it. Field 11 comes from method 73, so it is
  // absent here. The first getter that fails stops Save before the file is written.
  const struct {
    int field, method;
  } getters[] = {{2, 7}, {3, 107}, {4, 9}, {5, 111}, {6, 13}, {7, 59}, {8, 19}, {9, 27}, {12, 71}, {13, 23}, {15, 47}};
  for (const auto& g : getters)
    if (!Get(settings.get(), g.method, &s.f[g.field])) return false;
  uint8_t bytes[kSettingsSize];
  Encode(s, bytes);
  if (!vd::plugin::WriteRaw(kSettingsFile, bytes, sizeof bytes)) return Fail("File DCamera.CFG can't opened!");
  return true;
}

// Writes the packed bitmap of the clipboard block as the full picture file.
bool WriteBitmap(const uint8_t* dib, size_t size) {
  // Forty bytes is the smallest info header that holds the width, height and bit count read below.
  if (size < 40) return Fail("Image Type Error");
  const uint32_t headerSize = vd::plugin::Get32(dib);
  const int32_t width = int32_t(vd::plugin::Get32(dib + 4)), height = int32_t(vd::plugin::Get32(dib + 8));
  const uint32_t bits = vd::plugin::Get16(dib + 14);
  // Rows are padded to 32 bits: width 1080 at 24 bits is 25920 bits, or 810 words, so each row is
  // 3240 bytes.
  const uint64_t row = (uint64_t(uint32_t(width)) * bits + 31) / 32 * 4;
  const uint64_t offset = 14 + uint64_t(headerSize);
  // A negative height (rows stored top-down) counts by its absolute value.
  const uint64_t fileSize = offset + row * uint64_t(height < 0 ? -int64_t(height) : height);
  // Nothing beyond the block is read.
  if (headerSize < 40 || width <= 0 || height == 0 || bits == 0 || fileSize - 14 > size || fileSize > 0xFFFFFFFFu)
    return Fail("Image Type Error");
  uint8_t header[14] = {};
  header[0] = 'B', header[1] = 'M';
  vd::plugin::Put32(header + 2, uint32_t(fileSize));
  vd::plugin::Put32(header + 10, uint32_t(offset));
  std::FILE* f = std::fopen(VD_FULL_IMAGE_BMP, "wb");
  if (!f) return Fail("File FullImg.BMP can't opened!");
  // The block is copied as it is, up to the end of the computed pixel data; any later bytes in the
  // block are not written.
  bool ok = std::fwrite(header, 1, 14, f) == 14 && std::fwrite(dib, 1, size_t(fileSize - 14), f) == fileSize - 14;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::remove(VD_FULL_IMAGE_BMP);
    return Fail("File FullImg.BMP can't opened!");
  }
  return true;
}

bool Cap() {
  Plugin& p = P();
  p.error.clear();
  if (!p.object) return Fail("Please Open Camera First");
  Ref<dc48::Camera> camera;
  int32_t kind = 0, count = 0;
  if (!FindCamera(&camera, &kind, &count)) return false;
  // Cap needs at least one camera but, unlike Save, checks the kind only when no settings file
  // exists.
  if (count == 0 || !camera) return Fail("Please Open Camera DC4800");
  Ref<dc48::Settings> settings;
  if (dc48::Failed(camera->GetSettings(settings.put())) || !settings) return Fail("Get Settings Error");
  // The stored settings; a file too short to hold them is not read, and the camera's
  // defaults are used without asking its kind again.
  Fields s;
  uint8_t bytes[kSettingsSize];
  std::FILE* f = std::fopen(kSettingsFile, "rb");
  const bool stored = f != nullptr;
  // `stored` means the file opened, and `complete` means it held all 64 bytes. A short file still
  // skips the kind check, but the defaults are used instead of its contents.
  const bool complete = f && std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
  if (f) std::fclose(f);
  if (!stored && kind != kDc4800Kind) return Fail("Please use Kodak DC4800 Camera");
  if (complete) {
    s = Decode(bytes);
  } else {
    // Defaults when no complete file is read: field 13 comes from the camera and the others are
    // fixed. No setter writes fields 1, 10 or 14.
    s.f[2] = 1, s.f[5] = 1, s.f[6] = 0, s.f[8] = 1, s.f[9] = 1, s.f[15] = 50;
    if (!Get(settings.get(), 23, &s.f[13])) return false;
  }
  // Forced whatever the file holds; field 11 always gets the pair 1080 and 720.
  s.f[3] = 1, s.f[4] = 1, s.f[7] = 0;
  s.f[11] = 1080, s.f11b = 720;
  s.f[12] = 1001;
  const struct {
    int field, method;
  } setters[] = {{2, 8},  {3, 108}, {4, 10},  {5, 112}, {6, 14},  {7, 60},
                 {8, 20}, {9, 28},  {11, 74}, {12, 72}, {13, 24}, {15, 48}};
  for (const auto& set : setters) {
    // The second value is always passed but counted only for field 11, where the count is 2.
    int32_t values[2] = {s.f[set.field], s.f11b};
    if (dc48::Failed(settings->Invoke(set.method, values, set.field == 11 ? 2 : 1)))
      return Fail(vd::plugin::Format("Set Setting Error(%d)", set.method));
  }
  char name[512] = {};
  Ref<dc48::Picture> picture;
  if (dc48::Failed(camera->NewPictureFileName(name, sizeof name)) ||
      dc48::Failed(p.object->TakePicture(camera.get(), name, picture.put())) || !picture) {
    // A name may already have been chosen when taking the picture fails, so any file under it is
    // removed.
    if (*name) std::remove(name);
    return Fail("Error taking picture");
  }
  Ref<dc48::DataObject> data;
  dc48::Medium medium{0, nullptr};
  const dc48::FormatEtc format{VD_CF_DIB, 1, -1, 1};
  if (dc48::Failed(picture->GetDataObject(data.put())) || !data || dc48::Failed(data->GetData(format, &medium)) ||
      !medium.global) {
    std::remove(name);
    return Fail("Get Data Error");
  }
  // Through the clipboard, as the picture has always gone.
  if (!VdOpenClipboard()) {
    // The block is freed on each path that fails before the clipboard accepts it; after
    // VdSetClipboardData succeeds it is not freed here.
    VdGlobalFree(medium.global);
    std::remove(name);
    return Fail("Set Data Error");
  }
  VdEmptyClipboard();
  if (!VdSetClipboardData(VD_CF_DIB, medium.global)) {
    VdGlobalFree(medium.global);
    VdCloseClipboard();
    std::remove(name);
    return Fail("Set Data Error");
  }
  bool written = false;
  if (VdIsClipboardFormatAvailable(VD_CF_DIB)) {
    // The block is read back from the clipboard, locked for the write, and unlocked whatever the
    // result.
    VdHGlobal block = VdGetClipboardData(VD_CF_DIB);
    const auto* dib = static_cast<const uint8_t*>(VdGlobalLock(block));
    written = dib && WriteBitmap(dib, VdGlobalSize(block));
    // A failed lock sets its own error text; a failed WriteBitmap has already set one.
    if (!dib) Fail("Image Type Error");
    VdGlobalUnlock(block);
  } else {
    Fail("Image Type Error");
  }
  VdCloseClipboard();
  if (!written) {
    // The server's picture file is removed on every path; only the success path reports a removal
    // that fails.
    std::remove(name);
    return false;
  }
  if (std::remove(name) != 0) return Fail(vd::plugin::Format("File %s Delete Error", name));
  return true;
}

// Releases the server object and its library; Close never reports failure.
bool Close() {
  P().error.clear();
  ReleaseServer();
  return true;
}

}  // namespace

extern "C" {

unsigned char DC4800Open(void) { return vd::plugin::Guarded(P().error, Open); }
unsigned char DC4800Cap(void) { return vd::plugin::Guarded(P().error, Cap); }
unsigned char DC4800Close(void) { return vd::plugin::Guarded(P().error, Close); }
unsigned char DC4800Save(void) { return vd::plugin::Guarded(P().error, Save); }
const char* DC4800Err(void) { return P().error.c_str(); }

}  // extern "C"
