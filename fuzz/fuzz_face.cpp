// The portrait library's face path on arbitrary pictures and settings: the first byte chooses
// between a CapCfg.ini text and a bitmap, on which the face detector, the frame around the face
// it finds, the measures and the report run.
#include "BmpImage.h"
#include "FaceDetect.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  ++data, --size;
  if (choice & 1) {
    const int setting = vd::portrait::FaceDetectSetting(std::string(reinterpret_cast<const char*>(data), size));
    if (setting < 0 || setting > 2) __builtin_trap();
    return 0;
  }
  vd::bmp::Image image;
  if (!vd::bmp::Decode24(data, size, &image).empty()) return 0;
  if (image.width > 640 || image.height > 640) return 0;  // the detector's time grows with the area
  vd::portrait::Face face;
  if (!vd::portrait::FindFace(image, nullptr, &face)) return 0;
  vd::portrait::Rect frame;
  if (!vd::portrait::FrameFace(face, image.width, image.height, 156, 114, &frame).empty()) return 0;
  if (frame.left < 0 || frame.top < 0 || frame.right >= image.width || frame.bottom >= image.height) __builtin_trap();
  vd::portrait::Report("人脸检测", vd::portrait::Measure(face, frame));
  return 0;
}
