// The portrait library's second way to a portrait: a frontal face found by the detector of
// OpenCV (the cascades Debian ships in opencv-data), framed head and shoulders as the locator
// frames a head with its chin; and the measures of a portrait against the usual ID-photo
// ranges, with their hints.
#pragma once

#include "BmpImage.h"
#include "Locator.h"

#include <string>

namespace vd::portrait {

// The detector works on a grey copy of the frame at most this many pixels across.
inline constexpr int kDetectSide = 1000;

// A face in frame coordinates (y down): the detector's square, and the eye centres where
// the eye detector finds one on each side of the face.
struct Face {
  double x = 0, y = 0, size = 0;
  bool eyes = false;
  double leftEyeX = 0, leftEyeY = 0, rightEyeX = 0, rightEyeY = 0;  // left: the picture's left
  int found = 0;  // faces with both eyes in the picture (at least this one)
  // The head the square stands for: from the top of the hair to the chin, side to side.
  double crown() const { return y - 0.5 * size; }
  double chin() const { return y + 0.92 * size; }
  double left() const { return x - 0.05 * size; }
  double right() const { return x + 1.05 * size; }
  double centreX() const { return x + size / 2; }
};

// [CaptureCfg] FaceDetect of a CapCfg.ini text: 0, 1 or 2; 1 when missing or not one of them.
// Section and key names in any case, a byte-order mark, spaces and a quoted value allowed.
int FaceDetectSetting(const std::string& iniText);

// Whether the detector can run (its cascade files are there); the reason when not.
bool DetectorReady(std::string* reason);
// Starts reading the cascades (a good part of a portrait's time) on a thread of their own, once
// per process, while the frame is read and the locator runs: a detection waits for it.
void PrepareDetector();

// The largest frontal face of the frame whose centre lies inside `within` (the whole frame
// when null). False when there is none, or the detector cannot run.
// Squares smaller than 1/`smallestShare` of the frame's shorter side are not searched.
bool FindFace(const bmp::Image& frame, const Rect* within, Face* face, int smallestShare = 8);
// The largest frontal face inside the area of the frame (a portrait's cut), searched there
// alone, in frame coordinates. False when there is none, or the detector cannot run.
bool FindFaceInside(const bmp::Image& frame, const Rect& area, Face* face);

// The portrait's frame around a face for a target of height × width, as the locator frames a
// head with its chin (the head three quarters of the height below a margin of 20/263 of it,
// centred, moved sideways to stay inside), with the locator's refusals where it does not fit
// ("头像过大!", "头像位置过高!", "头像位置过低!", "头像位置过偏!"), and "头像位置过偏!" for a face
// the picture's side cuts.
std::string FrameFace(const Face& face, int width, int height, int targetHeight, int targetWidth, Rect* result);

// A portrait's measures: shares of its height (head, margin above it) and width (offset of
// the face's centre, negative to the left), the tilt of the eyes in degrees (positive when
// the right eye is lower).
struct Measures {
  bool face = false;  // the head is measured
  int faces = 0;      // in the picture (the largest is measured)
  bool shareKnown = true;
  double headShare = 0, topMargin = 0, offset = 0;
  bool tiltKnown = false;
  double tilt = 0;
  // A head the locator measured, where the detector finds no face in the portrait: warned.
  bool noFaceInPortrait = false;
  // Why the tilt is not known, when the head was measured without eyes ("未找到双眼").
  std::string tiltUnknown = "未找到双眼";
};
Measures Measure(const Face& face, const Rect& frame);
// The measures of the head the locator framed: what the portrait was cut around. The face
// found in the portrait, if any, gives the tilt and the count of faces (and, with its eyes
// found, the head's height where the locator found no chin); without one the portrait is flagged as having none, or,
// with `unavailable`, the detector's reason stands for the tilt.
Measures MeasureLocated(const Head& head, const Rect& frame, const Face* face, const std::string& unavailable = {});

// The lines shown beside a portrait: the method, each measure with its hint when it is
// outside the usual ID-photo range, and a last line with the hints (UTF-8). Without a face,
// why nothing is measured (`unavailable`: the detector cannot run, and why).
std::string Report(const std::string& method, const Measures& measures, const std::string& unavailable = {});

}  // namespace vd::portrait
