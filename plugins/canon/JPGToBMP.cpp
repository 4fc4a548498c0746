// JPGToBMP: the Canon plug-in's companion that turns the camera's JPEG into the full picture
// bitmap (C export, loaded by name). The portrait locator brings every frame taller than its
// 720 rows down to them (and keeps the smaller frame) before anything else reads it, so a
// taller picture is written as that zoom makes it, byte for byte, straight from the decoder:
// a 4000 x 3000 frame is never whole in memory or on disk.
#include "BmpImage.h"
#include "JpegCodec.h"

#include <cstdio>
#include <vector>

#include "CameraPlugin.h"

namespace {

bool ReadFile(const char* path, std::vector<uint8_t>* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  ok = ok && size > 0 && size <= 256L * 1024 * 1024 && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    out->resize(size_t(size));
    ok = std::fread(out->data(), 1, out->size(), f) == out->size();
  }
  std::fclose(f);
  return ok;
}

// A file that could not be written whole is not left behind as a picture.
bool WriteFile(const char* path, const std::vector<uint8_t>& data) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  const bool closed = std::fclose(f) == 0;
  if (written && closed) return true;
  std::remove(path);
  return false;
}

}  // namespace

extern "C" VD_PLUGIN_EXPORT int JPG2BMP(const char* jpgPath, const char* bmpPath) {
  try {
    if (!jpgPath || !bmpPath) return 0;
    std::vector<uint8_t> jpeg, bmp;
    if (!ReadFile(jpgPath, &jpeg)) return 0;
    if (!vd::bmp::DecodeCameraFrame(jpeg.data(), jpeg.size(), &bmp)) return 0;
    return WriteFile(bmpPath, bmp) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
