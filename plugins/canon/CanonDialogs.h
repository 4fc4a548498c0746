// The Canon plug-in's two windows: the camera choice and the camera settings.
#pragma once

#include "CDSDK.h"
#include "PluginSupport.h"

#include <string>

namespace vd::canon {

// "选择数码相机": lists the attached cameras and fills `chosen` with the one taken (left
// zeroed on cancel). An enumeration fault sets the error text and counts as a cancel. Without
// a window system the first camera is taken, as the window would preselect it.
void SelectCamera(cdSourceInfo* chosen, plugin::LastError& error);

// "数码相机设置" for the open camera: zoom, exposure and flash compensation; OK applies them
// and writes DCamCanon.CFG, cancel puts the zoom and exposure back.
void EditSettings(cdHSource source, plugin::LastError& error);

// The settings file and its layout.
inline constexpr const char* kSettingsFile = "DCamCanon.CFG";
struct Settings {
  int32_t zoom = 0;
  uint16_t exposure = 24, flash = 24;
};
void EncodeSettings(const Settings& s, uint8_t out[8]);
Settings DecodeSettings(const uint8_t in[8]);

}  // namespace vd::canon
