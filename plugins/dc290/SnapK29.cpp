// snapk29: the camera plug-in for the Kodak DC290 family, over the maker's library (dc290).
#include "CameraPlugin.h"
#include "PluginSupport.h"
#include "dc290.h"

#include <cstring>
#include <memory>
#include <vector>

#include "K29Texts.h"

using vd::plugin::LastError;

namespace {

constexpr const char* kSettingsFile = "DCam290.CFG";

// State for the whole process. It holds the camera handle that the open call fills and every later
// call passes, the most recent library status, and the error text that the Err export returns.
struct Plugin {
  SCCamera camera{};
  SCStatus status = 0;
  LastError error;
};

Plugin& P() {
  static Plugin plugin;
  return plugin;
}

// A library status for the step of `column`: true when it is success.
bool Ok(SCStatus status, int column) {
  // The status is stored even on success, so it always holds the result of the latest library
  // call.
  P().status = status;
  if (status == 0) return true;
  P().error.set(vd::k29::StatusText(status, column));
  return false;
}

// Progress callback for the fetch and processing calls; it ignores both arguments and always
// returns 1.
int32_t GoOn(int32_t, int32_t) { return 1; }

// The bitmap file of the processed rows.
bool WriteBitmap(const uint8_t* pixels, uint32_t size, int32_t width, int32_t height) {
  // Header of 14 + 40 bytes: one plane, 24 bits per pixel, pixels right after the header, all
  // other fields zero. A positive height means the rows are stored bottom-up.
  uint8_t header[54] = {};
  header[0] = 'B', header[1] = 'M';
  vd::plugin::Put32(header + 2, size + 54);
  vd::plugin::Put32(header + 10, 54);
  vd::plugin::Put32(header + 14, 40);
  vd::plugin::Put32(header + 18, uint32_t(width));
  vd::plugin::Put32(header + 22, uint32_t(height));
  vd::plugin::Put16(header + 26, 1);
  vd::plugin::Put16(header + 28, 24);
  std::FILE* f = std::fopen(VD_FULL_IMAGE_BMP, "wb");
  if (!f) return false;
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header && std::fwrite(pixels, 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::remove(VD_FULL_IMAGE_BMP);
  return ok;
}

bool Open() {
  Plugin& p = P();
  // The handle is zeroed before each open, so nothing from an earlier session carries over.
  std::memset(&p.camera, 0, sizeof p.camera);
  p.error.clear();
  const int32_t version = SC_VERSION;
  Ok(SC_OpenCamera(&version, &p.camera), 1);
  return p.error.empty();
}

bool Cap() {
  Plugin& p = P();
  p.error.clear();
  std::vector<uint8_t> control(SC_CONTROL_SIZE), control2(SC_CONTROL2_SIZE);
  if (!Ok(SC_ControlTakePicture(&p.camera, 1, control.data(), control2.data()), 2)) return false;
  // A stored settings file replaces both records whole, so these two changes survive only when no
  // complete file is read.
  vd::plugin::Put32(&control[4], 2);
  vd::plugin::Put16(&control[12], 0);
  // Stored settings replace the camera's; a file too short to hold both records is not read.
  std::vector<uint8_t> stored(SC_CONTROL_SIZE + SC_CONTROL2_SIZE);
  if (vd::plugin::ReadRaw(kSettingsFile, stored.data(), stored.size())) {
    std::memcpy(control.data(), stored.data(), SC_CONTROL_SIZE);
    std::memcpy(control2.data(), stored.data() + SC_CONTROL_SIZE, SC_CONTROL2_SIZE);
  }
  // These fields are forced after any stored settings are copied in, so the file cannot override
  // them.
  for (int offset : {0, 8, 24, 40}) vd::plugin::Put32(&control[size_t(offset)], 0);
  vd::plugin::Put32(&control[32], 1);
  vd::plugin::Put32(&control2[0], 0);
  vd::plugin::Put32(&control2[4], 8);
  vd::plugin::Put32(&control2[8], 1);
  if (!Ok(SC_ControlTakePicture(&p.camera, 0, control.data(), control2.data()), 3)) return false;
  SCPicture picture{};
  if (!Ok(SC_TakePicture(&p.camera, 0, &picture), 4)) return false;
  // Both sizes must lie within 1 byte to 512 MiB before any buffer is allocated. Outside that
  // range the step reports the bad-argument text of column 5.
  if (picture.nativeSize == 0 || picture.nativeSize > 512u * 1024 * 1024 || picture.processedSize == 0 ||
      picture.processedSize > 512u * 1024 * 1024)
    return Ok(SC_BadArgErr, 5);
  std::vector<uint8_t> native(picture.nativeSize);
  if (!Ok(SC_GetNativePicture(&p.camera, &picture, native.data(), GoOn), 5)) return false;
  std::vector<uint8_t> output(picture.processedSize);
  int32_t width = 0, height = 0;
  const bool processed = Ok(SC_ProcNativePicture(native.data(), output.data(), GoOn, &width, &height), 6);
  native = {};
  if (!processed) return false;
  // Rows are padded to four bytes: width 1001 gives 3003 bytes, rounded to 3004, times height. The
  // product is taken in 64 bits.
  const uint64_t needed = uint64_t((uint32_t(width) * 3 + 3) / 4 * 4) * uint32_t(height);
  if (width <= 0 || height <= 0 || needed > output.size()) return Ok(SC_ImageProcessingErr, 6);
  if (!WriteBitmap(output.data(), uint32_t(needed), width, height)) {
    p.error.set("File FullImg.BMP can't opened!");
    return false;
  }
  // The picture is deleted from the camera only after the file is written.
  return Ok(SC_DeletePicture(&p.camera, &picture), 7);
}

bool Close() {
  Plugin& p = P();
  p.error.clear();
  Ok(SC_CloseCamera(&p.camera), 8);
  return p.error.empty();
}

bool Save() {
  Plugin& p = P();
  p.error.clear();
  std::vector<uint8_t> records(SC_CONTROL_SIZE + SC_CONTROL2_SIZE);
  // Both records are read back to back into one buffer, the same layout that Cap reads from the
  // file.
  if (!Ok(SC_ControlTakePicture(&p.camera, 1, records.data(), records.data() + SC_CONTROL_SIZE), 9)) return false;
  if (!vd::plugin::WriteRaw(kSettingsFile, records.data(), records.size()))
    p.error.set("File DCamera.CFG can't opened!");
  return p.error.empty();
}

}  // namespace

extern "C" {

unsigned char DC290Open(void) { return vd::plugin::Guarded(P().error, Open); }
unsigned char DC290Cap(void) { return vd::plugin::Guarded(P().error, Cap); }
unsigned char DC290Close(void) { return vd::plugin::Guarded(P().error, Close); }
unsigned char DC290Save(void) { return vd::plugin::Guarded(P().error, Save); }
const char* DC290Err(void) { return P().error.c_str(); }

}  // extern "C"
