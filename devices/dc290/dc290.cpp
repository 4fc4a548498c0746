/*
 * Simulates the DC290 camera library over one process-wide camera record that every entry point
 * reaches through Cam() and guards with its mutex. SC_OpenCamera stamps the caller's 20-byte
 * record with a mark and the session number, and IsOpen checks both, so a record from an earlier
 * session stops working after a reopen. SC_ControlTakePicture moves the settings in and out.
 * SC_TakePicture renders from them onto a card of native pictures, which the get, process and
 * delete calls then use. Every library call first passes the shared failure injection, which also
 * logs it.
 */
#include "dc290.h"

#include "JpegCodec.h"
#include "SimCamera.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMagic = 0x30393243;  // the camera record's mark
constexpr uint32_t kNativeMagic = 0x4E393243;

// The state behind every camera record: the current control records, copies of the last applied
// ones with their count for tests, and the card, whose pictures are numbered from 1 by position.
struct Camera {
  std::mutex mutex;
  bool open = false;
  // Bumped on each open and never reset, so each open hands out a record that no earlier one
  // matches.
  uint32_t session = 0;
  uint8_t control[SC_CONTROL_SIZE] = {};
  uint8_t control2[SC_CONTROL2_SIZE] = {};
  uint8_t applied[SC_CONTROL_SIZE] = {};
  uint8_t applied2[SC_CONTROL2_SIZE] = {};
  int appliedCount = 0;
  std::vector<std::vector<uint8_t>> card;  // native pictures
  std::string log;
};

Camera& Cam() {
  static Camera camera;
  return camera;
}

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t Get32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Sets the resolution field to 2, which SC_TakePicture reads as the larger 2240 x 1500 size
// because only 1 means standard.
void Defaults(Camera& c) {
  std::memset(c.control, 0, sizeof c.control);
  std::memset(c.control2, 0, sizeof c.control2);
  Put32(c.control + 32, 2);  // high resolution
  Put32(c.control2 + 4, 8);
}

// Logs the call and, when a failure is injected for this name, returns that status before any
// argument check, narrowed from 64 bits to the 16-bit SCStatus.
#define SC_ENTER(name)                                                \
  do {                                                                \
    int64_t injected = 0;                                             \
    if (vd::sim::Failure(name, &injected)) return SCStatus(injected); \
  } while (0)

// Reads shared state without locking, so callers take the camera mutex first; a null record, a
// closed camera, a wrong mark or a stale session all count as not open.
bool IsOpen(const SCCamera* camera) {
  const Camera& c = Cam();
  return camera && c.open && Get32(camera->bytes) == kMagic && Get32(camera->bytes + 4) == c.session;
}

}  // namespace

extern "C" {

SCStatus SC_OpenCamera(const int32_t* version, SCCamera* camera) {
  SC_ENTER("SC_OpenCamera");
  if (!version || !camera) return SC_BadArgErr;
  // A version mismatch returns the expected version number itself, a nonzero status.
  if (*version != SC_VERSION) return SC_VERSION;
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (Cam().open) return SC_ReOpenErr;
  Camera& c = Cam();
  c.open = true;
  ++c.session;
  // Defaults load only on the first open, so settings applied in one session carry into the next.
  if (c.session == 1) Defaults(c);
  std::memset(camera, 0, sizeof *camera);
  Put32(camera->bytes, kMagic);
  Put32(camera->bytes + 4, c.session);
  Put32(camera->bytes + 8, 290);
  return 0;
}

SCStatus SC_CloseCamera(SCCamera* camera) {
  SC_ENTER("SC_CloseCamera");
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!camera) return SC_BadArgErr;
  if (!IsOpen(camera)) return SC_NotOpenErr;
  Cam().open = false;
  return 0;
}

SCStatus SC_ControlTakePicture(SCCamera* camera, int32_t get, void* control, void* control2) {
  SC_ENTER("SC_ControlTakePicture");
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!camera || !control || !control2) return SC_BadArgErr;
  if (!IsOpen(camera)) return SC_NotOpenErr;
  Camera& c = Cam();
  if (get) {
    std::memcpy(control, c.control, sizeof c.control);
    std::memcpy(control2, c.control2, sizeof c.control2);
  } else {
    // Applying also keeps a copy and a count that SCSimGetState reports, so tests can see what the
    // plug-in sent.
    std::memcpy(c.control, control, sizeof c.control);
    std::memcpy(c.control2, control2, sizeof c.control2);
    std::memcpy(c.applied, control, sizeof c.applied);
    std::memcpy(c.applied2, control2, sizeof c.applied2);
    ++c.appliedCount;
  }
  return 0;
}

SCStatus SC_TakePicture(SCCamera* camera, int32_t, SCPicture* picture) {
  SC_ENTER("SC_TakePicture");
  if (!camera || !picture) return SC_BadArgErr;
  vd::sim::Shot shot;
  {
    std::lock_guard<std::mutex> lock(Cam().mutex);
    if (!IsOpen(camera)) return SC_NotOpenErr;
    const Camera& c = Cam();
    // The lock is dropped while the picture renders and retaken to store it. Exposure is in
    // tenths, so -15 gives -1.5 stops; zoom is read unsigned and capped at 100, so 50 gives 0.5.
    const bool standard = Get32(c.control + 32) == 1;
    shot.width = standard ? 1792 : 2240;
    shot.height = standard ? 1200 : 1500;
    shot.exposureEv = int32_t(Get32(c.control + 16)) / 10.0;
    shot.zoom = std::min(100u, Get32(c.control + 20)) / 100.0;
  }
  std::vector<uint8_t> jpeg;
  if (!vd::sim::RenderJpeg(shot, &jpeg).empty()) return SC_CommunicationErr;
  // The native picture: a small header and the compressed picture.
  std::vector<uint8_t> native(16 + jpeg.size());
  Put32(native.data(), kNativeMagic);
  Put32(native.data() + 4, uint32_t(shot.width));
  Put32(native.data() + 8, uint32_t(shot.height));
  Put32(native.data() + 12, uint32_t(jpeg.size()));
  std::memcpy(native.data() + 16, jpeg.data(), jpeg.size());
  std::lock_guard<std::mutex> lock(Cam().mutex);
  Camera& c = Cam();
  c.card.push_back(std::move(native));
  // The processed size is the row length rounded up to 4 bytes times the height: 2240 x 1500 gives
  // 6720 x 1500 = 10,080,000 bytes.
  picture->number = int32_t(c.card.size());
  picture->nativeSize = uint32_t(c.card.back().size());
  picture->width = shot.width;
  picture->height = shot.height;
  picture->processedSize = ((uint32_t(shot.width) * 3 + 3) / 4 * 4) * uint32_t(shot.height);
  return 0;
}

SCStatus SC_GetNativePicture(SCCamera* camera, const SCPicture* picture, void* buffer, SCProgress progress) {
  SC_ENTER("SC_GetNativePicture");
  if (!camera || !picture || !buffer) return SC_BadArgErr;
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!IsOpen(camera)) return SC_NotOpenErr;
  Camera& c = Cam();
  // The caller's nativeSize must cover the whole native picture, since the buffer is filled to its
  // full length.
  if (picture->number < 1 || size_t(picture->number) > c.card.size()) return SC_BadArgErr;
  const std::vector<uint8_t>& native = c.card[size_t(picture->number - 1)];
  if (picture->nativeSize < native.size()) return SC_BadArgErr;
  // Copies in 64 KiB steps and reports the running total after each: a 150,000-byte picture
  // reports 65,536, 131,072 and 150,000. A callback returning 0 stops with the buffer partly
  // filled.
  const size_t step = 64 * 1024;
  for (size_t done = 0; done < native.size(); done += step) {
    const size_t n = std::min(step, native.size() - done);
    std::memcpy(static_cast<uint8_t*>(buffer) + done, native.data() + done, n);
    if (progress && !progress(int32_t(done + n), int32_t(native.size()))) return SC_TerminatedByCallback;
  }
  return 0;
}

SCStatus SC_ProcNativePicture(const void* native, void* output, SCProgress progress, int32_t* width, int32_t* height) {
  SC_ENTER("SC_ProcNativePicture");
  // Needs no open camera or lock: width, height and compressed length come from the native header
  // alone.
  if (!native || !output || !width || !height) return SC_BadArgErr;
  const auto* bytes = static_cast<const uint8_t*>(native);
  if (Get32(bytes) != kNativeMagic) return SC_NotNativeImage;
  const int32_t w = int32_t(Get32(bytes + 4)), h = int32_t(Get32(bytes + 8));
  std::vector<uint8_t> bmp;
  if (!vd::bmp::DecodeJpegToBmp(bytes + 16, Get32(bytes + 12), 0, &bmp)) return SC_ImageProcessingErr;
  // The decoded bitmap file must be exactly its 54-byte headers plus padded rows of the header's
  // size, so the copy fills precisely processedSize bytes.
  if (bmp.size() != 54 + ((uint32_t(w) * 3 + 3) / 4 * 4) * uint32_t(h)) return SC_ImageProcessingErr;
  if (progress && !progress(1, 1)) return SC_TerminatedByCallback;
  std::memcpy(output, bmp.data() + 54, bmp.size() - 54);
  *width = w, *height = h;
  return 0;
}

SCStatus SC_DeletePicture(SCCamera* camera, const SCPicture* picture) {
  SC_ENTER("SC_DeletePicture");
  if (!camera || !picture) return SC_BadArgErr;
  std::lock_guard<std::mutex> lock(Cam().mutex);
  if (!IsOpen(camera)) return SC_NotOpenErr;
  Camera& c = Cam();
  // Only the newest picture may be deleted, which keeps every earlier picture's number valid.
  if (picture->number < 1 || size_t(picture->number) != c.card.size()) return SC_BadArgErr;
  c.card.pop_back();
  return 0;
}

void SCSimGetState(SCSimState* state) {
  if (!state) return;
  std::lock_guard<std::mutex> lock(Cam().mutex);
  const Camera& c = Cam();
  state->open = c.open;
  state->picturesOnCard = int(c.card.size());
  std::memcpy(state->applied, c.applied, sizeof c.applied);
  std::memcpy(state->applied2, c.applied2, sizeof c.applied2);
  state->appliedCount = c.appliedCount;
}

const char* SCSimCallLog(void) {
  std::lock_guard<std::mutex> lock(Cam().mutex);
  // Copied into the camera record so the returned pointer stays valid until the next call.
  Cam().log = vd::sim::Log().text();
  return Cam().log.c_str();
}

// The session counter keeps counting, so records from before the reset stay invalid.
void SCSimReset(void) {
  std::lock_guard<std::mutex> lock(Cam().mutex);
  Camera& c = Cam();
  c.open = false;
  c.card.clear();
  c.appliedCount = 0;
  std::memset(c.applied, 0, sizeof c.applied);
  std::memset(c.applied2, 0, sizeof c.applied2);
  Defaults(c);
  vd::sim::Log().clear();
}

}  // extern "C"
