// snapce: the camera plug-in for Canon cameras, over the maker's library (CDSDK).
#include "CameraPlugin.h"
#include "CanonDialogs.h"
#include "CanonStatus.h"
#include "FileStream.h"
#include "PluginSupport.h"
#include "PluginWindows.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using vd::plugin::LastError;

namespace {

// How far Open got: each stage is undone by the clean-up.
enum Stage : uint8_t { kNothing = 0, kSdkStarted = 1, kSourceOpen = 2, kUiLocked = 3, kReleaseControl = 4 };

using Jpg2Bmp = int (*)(const char*, const char*);

struct LiveView {
  static constexpr int kWidth = 320, kHeight = 240, kBytes = kWidth * kHeight * 3;
  std::mutex mutex;  // guards the bitmap and `resumed`
  std::condition_variable wake;
  bool resumed = false;
  bool running = false;
  bool viewfinder = false;  // the camera's viewfinder was started and not yet ended
  VdViewWindow* window = nullptr;
  std::vector<uint8_t> bitmap;
  std::thread drawer;
  // The frame callback's gate: frames are taken only while `accepting`, and a stop waits for
  // the callbacks already inside.
  std::atomic<bool> accepting{false};
  std::atomic<int> inside{0};
};

struct Plugin {
  uint8_t stage = kNothing;
  cdHSource source = 0;
  vd::plugin::Library companion;
  Jpg2Bmp jpg2bmp = nullptr;
  LastError error;
  LiveView live;
};

Plugin& P() {
  static Plugin plugin;
  return plugin;
}

bool Fail(const std::string& text) {
  P().error.set(text);
  return false;
}

// An SDK status: true when it is success; otherwise its text becomes the error (unless one
// is already set) and the result is false.
bool Ok(cdError status) {
  if (status == 0) return true;
  P().error.setIfEmpty(vd::canon::StatusText(status));
  return false;
}

void CleanUp() {
  Plugin& p = P();
  switch (p.stage) {
    case kReleaseControl:
      CDExitReleaseControl(p.source);
      [[fallthrough]];
    case kUiLocked:
      CDUnlockUI(p.source);
      [[fallthrough]];
    case kSourceOpen:
      CDCloseSource(p.source);
      [[fallthrough]];
    case kSdkStarted:
      CDFinishSDK();
      break;
    default:
      break;
  }
  p.stage = kNothing;
  p.source = 0;
}

void UnloadCompanion() {
  P().jpg2bmp = nullptr;
  P().companion.unload();
}

cdError TakeFrame(const void* buffer, uint32_t size, uint32_t format);

// The frame callback, on the camera library's thread.
cdError OnFrame(const void* buffer, uint32_t size, uint32_t format, cdContext) {
  LiveView& live = P().live;
  live.inside.fetch_add(1);
  cdError status = 0;
  if (live.accepting.load()) {
    try {
      status = TakeFrame(buffer, size, format);
    } catch (...) {
    }
  }
  live.inside.fetch_sub(1);
  return status;
}

// No frame is taken any more; returns when none is being taken.
void CloseGate() {
  LiveView& live = P().live;
  live.accepting = false;
  while (live.inside.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The maker's library could not end the viewfinder, so its thread may call OnFrame at any
// time, also after Close: the plug-in's code stays in memory for the rest of the process
// (the gate keeps those calls empty), whatever the binding does with the library.
void KeepLoaded() {
#if defined(_WIN32)
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&OnFrame), &self);
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OnFrame), &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

cdError TakeFrame(const void* buffer, uint32_t size, uint32_t format) {
  if (format != 1 || !buffer || size < 54) return 0;
  LiveView& live = P().live;
  const auto* file = static_cast<const uint8_t*>(buffer);
  const uint32_t offset = vd::plugin::Get32(file + 10);
  uint32_t length = vd::plugin::Get32(file + 34);
  if (offset >= size) return 0;
  if (length > size - offset) length = size - offset;
  if (length > uint32_t(LiveView::kBytes)) length = LiveView::kBytes;
  {
    std::lock_guard<std::mutex> lock(live.mutex);
    if (live.bitmap.size() == size_t(LiveView::kBytes)) std::memcpy(live.bitmap.data(), file + offset, length);
    live.resumed = true;
  }
  live.wake.notify_one();
  return 0;
}

// The drawing thread: waits to be resumed, then hands the bitmap to the window.
void DrawFrames() {
  LiveView& live = P().live;
  std::unique_lock<std::mutex> lock(live.mutex);
  for (;;) {
    live.wake.wait(lock, [&] { return live.resumed || !live.running; });
    live.resumed = false;
    if (!live.running) break;
    VdViewWindow* w = live.window;
    if (w && w->draw)
      w->draw(w->context, live.bitmap.data(), LiveView::kWidth, LiveView::kHeight, LiveView::kWidth * 3);
  }
}

// Nothing leaves the thread: a fault ends the drawing, the view stays stoppable.
void Draw() noexcept {
  try {
    DrawFrames();
  } catch (...) {
  }
}

// Ends the drawing thread and lets the window repaint without the picture.
void StopDrawing() {
  LiveView& live = P().live;
  {
    std::lock_guard<std::mutex> lock(live.mutex);
    live.running = false;
  }
  live.wake.notify_all();
  if (live.drawer.joinable()) live.drawer.join();
  // The window is forgotten: it may go away as soon as the view has stopped.
  VdViewWindow* window = std::exchange(live.window, nullptr);
  if (window && window->invalidate) window->invalidate(window->context);
}

// Stops a running view: the camera's viewfinder first, so no frame arrives afterwards.
// Returns the camera's status.
cdError StopLiveView() {
  LiveView& live = P().live;
  cdError status = 0;
  if (live.viewfinder && P().source) {
    status = CDTermViewfinder(P().source);
    if (status == 0) live.viewfinder = false;
  }
  // Frames that still come (the viewfinder would not end) are not taken.
  CloseGate();
  if (live.drawer.joinable()) StopDrawing();
  return status;
}

// The end of a session: the view stops; when the viewfinder would not end, the plug-in stays
// loaded for the frames that may still come.
void EndLiveView() {
  StopLiveView();
  if (P().live.viewfinder) KeepLoaded();
  P().live.viewfinder = false;
}

bool Open() {
  Plugin& p = P();
  // A second Open first ends the session before it.
  if (p.stage != kNothing) {
    EndLiveView();
    CleanUp();
  }
  p.error.clear();
  if (!p.companion.load(reinterpret_cast<const void*>(&Open), "JPGToBMP")) return Fail("动态库JPGToBMP.dll不存在!");
  p.jpg2bmp = reinterpret_cast<Jpg2Bmp>(p.companion.resolve("JPG2BMP"));
  if (!p.jpg2bmp) {
    UnloadCompanion();
    return Fail("JPG2BMP函数加载失败!");
  }
  const bool ok = [&] {
    cdVersionInfo version;
    std::memset(&version, 0, sizeof version);
    version.Size = 40, version.MajorVersion = 7, version.MinorVersion = 1;
    if (!Ok(CDStartSDK(&version, 0))) return false;
    p.stage = kSdkStarted;
    cdSourceInfo chosen;
    vd::canon::SelectCamera(&chosen, p.error);
    if (chosen.SurceType == 0) {
      p.error.setIfEmpty("用户放弃相机选择!");
      return false;
    }
    if (!Ok(CDOpenSource(&chosen, &p.source))) return false;
    p.stage = kSourceOpen;
    if (!Ok(CDLockUI(p.source))) return false;
    p.stage = kUiLocked;
    if (!Ok(CDEnterReleaseControl(p.source, nullptr, nullptr))) return false;
    p.stage = kReleaseControl;
    if (!Ok(CDSelectReleaseDataKind(p.source, 2))) return false;
    if (!Ok(CDSetShootingMode(p.source, 1))) return false;
    // The stored settings; a refusal is reported but does not stop the camera.
    p.error.clear();
    uint8_t bytes[8];
    if (vd::plugin::ReadRaw(vd::canon::kSettingsFile, bytes, sizeof bytes)) {
      const vd::canon::Settings s = vd::canon::DecodeSettings(bytes);
      Ok(CDSetZoomPos(p.source, s.zoom));
      Ok(CDSetExposureComp(p.source, s.exposure));
      Ok(CDSetFlashSetting(p.source, 1, s.flash));
    }
    cdError status = CDSetImageFormatAttribute(p.source, 5, 1);
    if ((status & 0xFFFF) == 7 || (status & 0xFFFF) == 96) status = CDSetImageFormatAttribute(p.source, 5, 6);
    if (status != 0) {
      // This fault is the one reported, even after a settings refusal.
      p.error.set(vd::canon::StatusText(status));
      return false;
    }
    return true;
  }();
  if (ok) return true;
  CleanUp();
  UnloadCompanion();
  p.error.setIfEmpty("打开数码相机失败!");
  return false;
}

bool Cap() {
  Plugin& p = P();
  p.error.clear();
  if (p.stage < kReleaseControl) return Fail("数码相机尚未启动!");
  uint32_t count = 0;
  if (!Ok(CDRelease(p.source, 1, nullptr, nullptr, 1, &count))) return false;
  cdReleaseImageInfo info;
  std::memset(&info, 0, sizeof info);
  if (!Ok(CDGetReleasedData(p.source, nullptr, nullptr, 0, &info, nullptr))) return false;
  if (info.DataKind != 32 || info.Format != 1) return Fail("错误的图像类型!");
  vd::canon::FileStream record;
  cdStream stream;
  vd::canon::PrepareStream(&record, VD_FULL_IMAGE_JPG, &stream);
  const cdError status = CDGetReleasedData(p.source, nullptr, nullptr, 0, &info, &stream);
  vd::canon::ReleaseStream(&record);
  if (!Ok(status)) return false;
  if (!p.jpg2bmp || p.jpg2bmp(VD_FULL_IMAGE_JPG, VD_FULL_IMAGE_BMP) == 0) return Fail("图像文件创建失败!");
  return true;
}

bool Close() {
  Plugin& p = P();
  p.error.clear();
  // The viewfinder and the drawing thread end while the camera is still open.
  EndLiveView();
  CleanUp();
  UnloadCompanion();
  return true;
}

bool Save() {
  Plugin& p = P();
  p.error.clear();
  if (p.stage < kReleaseControl) return Fail("数码相机尚未启动!");
  vd::canon::EditSettings(p.source, p.error);
  return p.error.empty();
}

bool View(VdViewWindow* window, int32_t mode) {
  Plugin& p = P();
  LiveView& live = p.live;
  const bool stop = (mode & 0xFF) != 0;
  if (stop && !live.drawer.joinable() && !live.viewfinder) return true;
  if (p.stage < kReleaseControl) return Fail("数码相机尚未启动!");
  cdError status = CDLockUI(p.source);
  const bool locked = status == 0;
  if (stop || live.drawer.joinable() || live.viewfinder) {
    // A stop, or a start over a running view: the camera's viewfinder ends even when the
    // interface could not be locked, and so does the drawing thread.
    const cdError ended = StopLiveView();
    if (status == 0) status = ended;
  }
  if (!stop && locked && status == 0) {
    {
      std::lock_guard<std::mutex> lock(live.mutex);
      live.bitmap.assign(size_t(LiveView::kBytes), 0);
      live.window = window;
      live.running = true;
      live.resumed = false;
    }
    try {
      live.drawer = std::thread(Draw);
    } catch (...) {
      live.running = false;
      CDUnlockUI(p.source);
      throw;
    }
    live.accepting = true;
    status = CDStartViewfinder(p.source, 1, OnFrame, nullptr);
    if (status == 0) {
      live.viewfinder = true;
    } else {
      CloseGate();
      StopDrawing();
    }
  }
  if (status != 0) vd::plugin::ShowMessage(vd::plugin::Format("ErrorCode = 0x%08X", status));
  if (locked) CDUnlockUI(p.source);
  return true;
}

}  // namespace

extern "C" {

unsigned char DCCanonOpen(void) { return vd::plugin::Guarded(P().error, Open); }
unsigned char DCCanonCap(void) { return vd::plugin::Guarded(P().error, Cap); }
unsigned char DCCanonClose(void) { return vd::plugin::Guarded(P().error, Close); }
unsigned char DCCanonSave(void) { return vd::plugin::Guarded(P().error, Save); }
const char* DCCanonErr(void) { return P().error.c_str(); }
unsigned char DCCanonView(VdViewWindow* window, int32_t mode) {
  return vd::plugin::Guarded(P().error, [&] { return View(window, mode); });
}

}  // extern "C"
