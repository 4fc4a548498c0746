/*
 * Implements the camera library's C functions over one simulated camera held in a single Camera
 * record. Each call first returns any failure configured for its name, then checks the handle and
 * the state flags in the order the calls must come: CDStartSDK, enumeration from reset to release,
 * CDOpenSource, CDEnterReleaseControl, then CDRelease followed by CDGetReleasedData to stream the
 * JPEG out. Pictures and live-view frames are rendered from the current zoom, exposure and flash
 * compensation. Live view runs on its own thread until it is stopped. The CDSim functions read the
 * state and the call log, and reset everything.
 */
#include "CDSDK.h"

#include "SimCamera.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using vd::sim::Failure;

// These are the only source and enumeration handles ever issued, and functions compare against
// them, so any other value is an invalid handle.
constexpr cdHSource kSource = 0x5EED;
constexpr cdHEnum kEnum = 0xE1;
// Zoom positions run from 0 to this value, and ShotOf scales them to 0..1.
constexpr int32_t kMaxZoom = 12;
// The exposure and flash compensation codes, +10/3 stops down to -10/3.
constexpr uint16_t kCodes[21] = {0, 3, 4, 5, 8, 11, 13, 16, 19, 21, 24, 27, 29, 32, 35, 37, 40, 43, 44, 45, 48};

// The mutex is taken around reads and writes of the plain fields; viewing and frames are atomics
// because the viewer thread reads and bumps them without it.
struct Camera {
  std::mutex mutex;
  bool started = false, enumerating = false, open = false, release = false;
  // Nesting count of CDLockUI calls; CDUnlockUI refuses to go below zero.
  int locks = 0;
  int32_t zoom = 0;
  uint16_t exposure = 24, flashMode = 1, flashCompensation = 24;
  uint32_t formatValue = 0, dataKind = 0, shootingMode = 0;
  uint32_t enumerated = 0;
  // Set once CDRelease has stored a picture, and cleared when CDGetReleasedData has streamed it
  // out or when release control or the source is closed.
  bool pending = false;
  std::vector<uint8_t> picture;
  // The live view.
  std::thread viewer;
  std::atomic<bool> viewing{false};
  std::atomic<uint32_t> frames{0};
  std::string log;
};

// One camera for the whole process, built on first use and shared by every exported function.
Camera& Cam() {
  static Camera camera;
  return camera;
}

// Puts the module in bits 24 and up: Status(cdINVALID_HANDLE) is (12 << 24) | 97 = 201326689.
cdError Status(uint32_t number) { return CD_STATUS(cdMODULE_CDSDK, number); }

// Every call: logged, then the configured fault if there is one.
#define CD_ENTER(name)                                      \
  do {                                                      \
    int64_t injected = 0;                                   \
    if (Failure(name, &injected)) return cdError(injected); \
  } while (0)

// Converts a code to stops from its index i in kCodes as (10 - i) / 3: the default 24 is at index
// 10 and gives 0, while code 0 is at index 0 and gives 10/3. A code not in the table gives 0.
double StepOf(uint16_t code) {
  for (int i = 0; i < 21; ++i)
    if (kCodes[i] == code) return (10 - i) / 3.0;
  return 0;
}

bool ValidCode(uint16_t code) {
  for (uint16_t c : kCodes)
    if (c == code) return true;
  return false;
}

uint32_t DeviceCount() {
  const char* env = std::getenv("VD_SIMCAM_DEVICES");
  // The value is read as decimal on each call; when it is unset or empty the count is 1, and text
  // that is not a number gives 0, so CDEnumDeviceNext then fails at once with cdINVALID_INDEX.
  return env && *env ? uint32_t(std::strtoul(env, nullptr, 10)) : 1u;
}

vd::sim::Shot ShotOf(const Camera& c, int width, int height) {
  vd::sim::Shot shot;
  shot.width = width, shot.height = height;
  // Example: zoom position 6 of 12 renders as 0.5.
  shot.zoom = double(c.zoom) / kMaxZoom;
  shot.exposureEv = StepOf(c.exposure);
  shot.flashEv = StepOf(c.flashCompensation);
  return shot;
}

// Only the fixed handle counts, and only while a source is open.
bool Valid(cdHSource source) { return Cam().open && source == kSource; }

// The lock is released while joining because RunViewer takes the same mutex for every frame, so
// holding it would deadlock. It is locked again before returning, so the caller's lock is back as
// it was.
void StopViewer(Camera& c, std::unique_lock<std::mutex>& lock) {
  if (!c.viewer.joinable()) return;
  c.viewing = false;
  std::thread viewer = std::move(c.viewer);
  lock.unlock();
  viewer.join();
  lock.lock();
}

// The viewfinder's own thread: 30 frames a second in bitmap file layout.
void RunViewer(cdViewFinderCallback callback, cdContext context) {
  Camera& c = Cam();
  constexpr int w = 320, h = 240;
  // 54 header bytes plus 320 * 240 * 3 = 230400 pixel bytes, 230454 in all; each row is 960 bytes,
  // a multiple of 4, so the rows need no padding.
  std::vector<uint8_t> frame(54 + size_t(w) * h * 3);
  vd::bmp::WriteHeader(frame.data(), w, h, 24, 2835);
  vd::bmp::Image image;
  int number = 0;
  while (c.viewing) {
    vd::sim::Shot shot;
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      // The settings are copied under the lock so rendering and the callback run without holding
      // it.
      shot = ShotOf(c, w, h);
    }
    // An empty result from RenderPreview is taken as success; a frame that fails to render is
    // skipped, but the loop keeps running.
    if (vd::sim::RenderPreview(shot, number++, &image).empty()) {
      // Bitmap rows run bottom-up, so image row y is written to row h - 1 - y.
      for (int y = 0; y < h; ++y) std::memcpy(&frame[54 + size_t(h - 1 - y) * w * 3], image.at(0, y), size_t(w) * 3);
      callback(frame.data(), uint32_t(frame.size()), 1, context);
      ++c.frames;
    }
    // Paced by short relative sleeps, so that a stop is seen within a few milliseconds and
    // a clock moved by the test tools does not stall the frames.
    for (int slept = 0; slept < 33 && c.viewing; slept += 3) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
}

}  // namespace

extern "C" {

cdError CDStartSDK(const cdVersionInfo* version, uint32_t) {
  // A configured fault is returned exactly as configured, without Status() adding module bits.
  CD_ENTER("CDStartSDK");
  // Size must equal sizeof(cdVersionInfo), which is 40; a second start without CDFinishSDK fails
  // with cdINVALID_FN_CALL.
  if (!version || version->Size != sizeof(cdVersionInfo)) return Status(cdINVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (Cam().started) return Status(cdINVALID_FN_CALL);
  Cam().started = true;
  return cdOK;
}

cdError CDFinishSDK(void) {
  CD_ENTER("CDFinishSDK");
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!Cam().started) return Status(cdINVALID_FN_CALL);
  Cam().started = false;
  return cdOK;
}

cdError CDEnumDeviceReset(uint32_t, cdHEnum* hEnum) {
  CD_ENTER("CDEnumDeviceReset");
  if (!hEnum) return Status(cdINVALID_POINTER);
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!Cam().started) return Status(cdINVALID_FN_CALL);
  Cam().enumerating = true;
  // Each reset restarts numbering, so the next CDEnumDeviceNext describes camera 1 again.
  Cam().enumerated = 0;
  *hEnum = kEnum;
  return cdOK;
}

cdError CDGetDeviceCount(cdHEnum hEnum, uint32_t* count) {
  CD_ENTER("CDGetDeviceCount");
  if (!count) return Status(cdINVALID_POINTER);
  if (hEnum != kEnum || !Cam().enumerating) return Status(cdINVALID_HANDLE);
  *count = DeviceCount();
  return cdOK;
}

cdError CDEnumDeviceNext(cdHEnum hEnum, cdSourceInfo* info) {
  CD_ENTER("CDEnumDeviceNext");
  if (!info) return Status(cdINVALID_POINTER);
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (hEnum != kEnum || !Cam().enumerating) return Status(cdINVALID_HANDLE);
  if (Cam().enumerated >= DeviceCount()) return Status(cdINVALID_INDEX);
  // Cameras are numbered from 1; the first gets port "usb:001".
  const uint32_t n = ++Cam().enumerated;
  std::memset(info, 0, sizeof *info);
  info->SurceType = 1;
  info->PortType = 2;
  std::snprintf(info->Name, sizeof info->Name, "Canon PowerShot (模拟相机 %u)", n);
  std::snprintf(info->Port, sizeof info->Port, "usb:%03u", n);
  return cdOK;
}

cdError CDEnumDeviceRelease(cdHEnum hEnum) {
  CD_ENTER("CDEnumDeviceRelease");
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (hEnum != kEnum || !Cam().enumerating) return Status(cdINVALID_HANDLE);
  Cam().enumerating = false;
  return cdOK;
}

cdError CDOpenSource(const cdSourceInfo* info, cdHSource* source) {
  CD_ENTER("CDOpenSource");
  if (!info || !source) return Status(cdINVALID_POINTER);
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!Cam().started) return Status(cdINVALID_FN_CALL);
  // Opening does not require an enumeration first, only a started SDK and a non-zero SurceType; a
  // second open fails as busy.
  if (info->SurceType == 0) return Status(cdDEVICE_NOT_FOUND);
  if (Cam().open) return Status(cdDEVICE_BUSY);
  Cam().open = true;
  *source = kSource;
  return cdOK;
}

cdError CDCloseSource(cdHSource source) {
  CD_ENTER("CDCloseSource");
  Camera& c = Cam();
  std::unique_lock<std::mutex> lock(c.mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  StopViewer(c, lock);
  // Zoom, exposure and flash settings survive the close; only CDSimReset puts them back.
  c.open = c.release = c.pending = false;
  c.locks = 0;
  return cdOK;
}

cdError CDLockUI(cdHSource source) {
  CD_ENTER("CDLockUI");
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  ++Cam().locks;
  return cdOK;
}

cdError CDUnlockUI(cdHSource source) {
  CD_ENTER("CDUnlockUI");
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  if (Cam().locks == 0) return Status(cdINVALID_FN_CALL);
  --Cam().locks;
  return cdOK;
}

cdError CDEnterReleaseControl(cdHSource source, cdReleaseEventCallback, cdContext) {
  CD_ENTER("CDEnterReleaseControl");
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  // Release control cannot be entered twice, and the event callback is never called.
  if (Cam().release) return Status(cdINVALID_FN_CALL);
  Cam().release = true;
  return cdOK;
}

cdError CDExitReleaseControl(cdHSource source) {
  CD_ENTER("CDExitReleaseControl");
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  if (!Cam().release) return Status(cdINVALID_FN_CALL);
  // Leaving release control drops any picture still waiting to be fetched.
  Cam().release = Cam().pending = false;
  return cdOK;
}

cdError CDSelectReleaseDataKind(cdHSource source, uint32_t kind) {
  CD_ENTER("CDSelectReleaseDataKind");
  std::lock_guard<std::mutex> lock(Cam().mutex);
  // Without release control the call reports cdINVALID_HANDLE, not cdINVALID_FN_CALL.
  if (!Valid(source) || !Cam().release) return Status(cdINVALID_HANDLE);
  Cam().dataKind = kind;
  return cdOK;
}

cdError CDSetShootingMode(cdHSource source, uint32_t mode) {
  CD_ENTER("CDSetShootingMode");
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  Cam().shootingMode = mode;
  return cdOK;
}

cdError CDSetImageFormatAttribute(cdHSource source, uint32_t attribute, uint32_t value) {
  CD_ENTER("CDSetImageFormatAttribute");
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  if (attribute != 5) return Status(cdNOT_SUPPORTED);
  Cam().formatValue = value;
  return cdOK;
}

cdError CDRelease(cdHSource source, int, cdProgressCallback, cdContext, uint32_t, uint32_t* numData) {
  CD_ENTER("CDRelease");
  Camera& c = Cam();
  vd::sim::Shot shot;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!Valid(source)) return Status(cdINVALID_HANDLE);
    if (!c.release) return Status(cdINVALID_FN_CALL);
    shot = ShotOf(c, 2592, 1944);
  }
  std::vector<uint8_t> jpeg;
  // The full-size JPEG is rendered outside the lock, so the viewer thread and other calls are not
  // held up while it renders.
  if (!vd::sim::RenderJpeg(shot, &jpeg).empty()) return Status(cdFILE_DATA_CORRUPT);
  std::lock_guard<std::mutex> lock(c.mutex);
  // Replaces any earlier picture that was never fetched.
  c.picture.swap(jpeg);
  c.pending = true;
  if (numData) *numData = 1;
  return cdOK;
}

cdError CDGetReleasedData(cdHSource source, cdProgressCallback, cdContext, uint32_t, cdReleaseImageInfo* info,
                          cdStream* stream) {
  CD_ENTER("CDGetReleasedData");
  Camera& c = Cam();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  if (!c.pending) return Status(cdINVALID_FN_CALL);
  if (info) {
    std::memset(info, 0, sizeof *info);
    info->DataKind = 32;
    info->Format = 1;
    info->Size = uint32_t(c.picture.size());
    info->Width = 2592, info->Height = 1944;
  }
  // Without a stream only info is filled in and the picture stays pending, so a caller can ask for
  // the size first and fetch the data on a later call.
  if (!stream) return cdOK;
  if (!stream->Open || !stream->Write || !stream->Close) return Status(cdINVALID_FN_POINTER);
  cdError err = 0;
  stream->Open(stream->contextH, 2, &err);
  if (err) return Status(err);
  for (size_t done = 0; done < c.picture.size() && !err;) {
    uint32_t chunk = uint32_t(std::min<size_t>(256 * 1024, c.picture.size() - done));
    // Write may take fewer bytes than offered and reports the count it took in chunk. Example:
    // 600000 bytes go out as 262144, 262144 and 75712.
    stream->Write(stream->contextH, c.picture.data() + done, &chunk, &err);
    // A write that takes nothing and reports no error is counted as a failure, so the loop cannot
    // spin forever.
    if (!err && chunk == 0) err = 168;
    done += chunk;
  }
  cdError closeErr = 0;
  // Close is called even after a failed write; the write error is reported ahead of the close
  // error, and the picture stays pending so it can be fetched again.
  stream->Close(stream->contextH, &closeErr);
  if (err || closeErr) return Status(err ? err : closeErr);
  c.pending = false;
  return cdOK;
}

cdError CDStartViewfinder(cdHSource source, uint32_t format, cdViewFinderCallback callback, cdContext context) {
  CD_ENTER("CDStartViewfinder");
  Camera& c = Cam();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  if (!callback || format != 1) return Status(cdINVALID_PARAMETER);
  // Only one viewer thread at a time; the thread's first lock waits until this call returns.
  if (c.viewer.joinable()) return Status(cdDEVICE_BUSY);
  c.viewing = true;
  c.viewer = std::thread(RunViewer, callback, context);
  return cdOK;
}

cdError CDTermViewfinder(cdHSource source) {
  CD_ENTER("CDTermViewfinder");
  Camera& c = Cam();
  std::unique_lock<std::mutex> lock(c.mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  // If no viewer is running this does nothing and still succeeds.
  StopViewer(c, lock);
  return cdOK;
}

cdError CDGetZoomPos(cdHSource source, int32_t* position) {
  CD_ENTER("CDGetZoomPos");
  if (!position) return Status(cdINVALID_POINTER);
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  *position = Cam().zoom;
  return cdOK;
}

cdError CDSetZoomPos(cdHSource source, int32_t position) {
  CD_ENTER("CDSetZoomPos");
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  if (position < 0 || position > kMaxZoom) return Status(cdINVALID_PARAMETER);
  Cam().zoom = position;
  return cdOK;
}

cdError CDGetMaximumZoomPos(cdHSource source, int32_t* maximum, int32_t* maximumOptical) {
  CD_ENTER("CDGetMaximumZoomPos");
  if (!maximum) return Status(cdINVALID_POINTER);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  *maximum = kMaxZoom;
  // The optical maximum equals the overall maximum.
  if (maximumOptical) *maximumOptical = kMaxZoom;
  return cdOK;
}

cdError CDGetExposureComp(cdHSource source, uint16_t* code) {
  CD_ENTER("CDGetExposureComp");
  if (!code) return Status(cdINVALID_POINTER);
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  *code = Cam().exposure;
  return cdOK;
}

cdError CDSetExposureComp(cdHSource source, uint16_t code) {
  CD_ENTER("CDSetExposureComp");
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  // Only codes listed in kCodes are accepted.
  if (!ValidCode(code)) return Status(cdINVALID_PARAMETER);
  Cam().exposure = code;
  return cdOK;
}

cdError CDGetFlashSetting(cdHSource source, uint16_t* mode, uint16_t* compensation) {
  CD_ENTER("CDGetFlashSetting");
  if (!mode || !compensation) return Status(cdINVALID_POINTER);
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  *mode = Cam().flashMode;
  *compensation = Cam().flashCompensation;
  return cdOK;
}

cdError CDSetFlashSetting(cdHSource source, uint16_t mode, uint16_t compensation) {
  CD_ENTER("CDSetFlashSetting");
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!Valid(source)) return Status(cdINVALID_HANDLE);
  // The mode is stored unchecked; an invalid compensation leaves both values as they were.
  if (!ValidCode(compensation)) return Status(cdINVALID_PARAMETER);
  Cam().flashMode = mode;
  Cam().flashCompensation = compensation;
  return cdOK;
}

void CDSimGetState(CDSimState* state) {
  if (!state) return;
  Camera& c = Cam();
  std::lock_guard<std::mutex> lock(c.mutex);
  state->sdkStarted = c.started;
  state->sourceOpen = c.open;
  // This is the nesting count, not just 0 or 1.
  state->uiLocked = c.locks;
  state->releaseControl = c.release;
  state->viewfinder = c.viewer.joinable();
  state->zoom = c.zoom;
  state->exposure = c.exposure;
  state->flashMode = c.flashMode;
  state->flashCompensation = c.flashCompensation;
  state->imageFormatValue = c.formatValue;
  state->framesSent = c.frames;
}

const char* CDSimCallLog(void) {
  Camera& c = Cam();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.log = vd::sim::Log().text();
  // The returned text stays valid only until the next call, which overwrites c.log.
  return c.log.c_str();
}

void CDSimReset(void) {
  Camera& c = Cam();
  std::unique_lock<std::mutex> lock(c.mutex);
  // The viewer is stopped first so that no frame is rendered from settings halfway through the
  // reset.
  StopViewer(c, lock);
  c.started = c.enumerating = c.open = c.release = c.pending = false;
  c.locks = 0;
  c.zoom = 0;
  c.exposure = 24, c.flashMode = 1, c.flashCompensation = 24;
  c.formatValue = 0;
  c.frames = 0;
  vd::sim::Log().clear();
}

}  // extern "C"
