// The simulated camera behind our stand-ins for the camera makers' libraries.
//
// Picture: the file named by the environment variable VD_SIMCAM_PICTURE, else by the key
// Picture of section [Simulator] in CapCfg.ini of the current directory (a JPEG or a 24-bit
// BMP), else a generated head-and-shoulders scene. It is fitted to the camera's size, then
// the zoom narrows the view and the exposure and flash compensations brighten or darken it.
//
// Faults: VD_SIMCAM_FAIL lists calls that fail and the status each returns, for example
// "CDOpenSource=0x0C000081,SC_TakePicture=-1027"; a status is decimal or 0x hexadecimal.
// "CALL#N=status" fails only the Nth call of CALL, counted since the stand-in was loaded or
// last reset.
#pragma once

#include "BmpImage.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vd::sim {

// True when `call` is to fail now; `status` receives the status to return. Every call is
// counted and written to the call log.
bool Failure(const char* call, int64_t* status);

// The calls made so far, comma-separated, and a fresh start.
class CallLog {
 public:
  void add(const char* call);
  std::string text();
  void clear();
  int count(const std::string& call);

 private:
  std::mutex mutex_;
  std::string text_;
  std::vector<std::pair<std::string, int>> counts_;
};
CallLog& Log();

// What the shot is made with.
struct Shot {
  int width = 2592, height = 1944;
  double zoom = 0;        // 0 wide … 1 full tele (three times narrower)
  double exposureEv = 0;  // brightness in stops
  double flashEv = 0;     // the subject's extra brightness in stops
};

// The configured picture file, empty for the generated scene.
std::string PicturePath();

// The shot as a picture; an empty text on success, else why it failed (a picture file that
// cannot be read or decoded).
std::string Render(const Shot& shot, bmp::Image* out);
// The shot as the camera's JPEG (kept for a repeated identical shot).
std::string RenderJpeg(const Shot& shot, std::vector<uint8_t>* jpeg);
// A live-view frame of width x height: the shot at that size with the frame number's
// small movement of the subject.
std::string RenderPreview(const Shot& shot, int frameNumber, bmp::Image* out);

}  // namespace vd::sim
