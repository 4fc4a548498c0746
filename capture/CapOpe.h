// The camera binding: which camera plug-in CapCfg.ini names, the plug-in and the portrait
// library loaded by name, and one operation per camera action, each answering "成功" or an
// error text.
#pragma once

#include "CameraPlugin.h"
#include "PhotoSettings.h"

#include <QLibrary>
#include <QString>

#include <memory>

namespace vd {

class Prompter;

inline const QString kCaptureSuccess = QStringLiteral("成功");
inline const QString kCaptureConfigFile = QStringLiteral("CapCfg.ini");
inline const QString kCapturePortraitFile = QStringLiteral("temp.jpg");

// The plug-in of each CapIndex (1-3 the camera makers' families, 4 libgphoto2); 0 and any
// other index mean no camera.
struct CameraPluginInfo {
  int index;
  const char* library;  // base name, loaded from the program's folder
  const char* prefix;   // of the exports
  const char* title;    // as the camera settings list it
  bool liveView;
};
const CameraPluginInfo* CameraPluginOf(int index);
// A camera's error text with the Chinese meaning of the maker's status name it holds
// ("…错误：DEVICE_BUSY!" -> "…错误：DEVICE_BUSY（相机忙）!"); other texts as they are.
QString WithCameraStatusMeaning(const QString& text);
const CameraPluginInfo* CameraPluginNamed(const QString& library);
inline constexpr int kCameraPluginCount = 4;

// Process-wide, as the plug-ins' own state is.
struct CaptureState {
  quint8 CapIndex = 0;
  QString CapCfgFile;
  bool CameraOpened = false;
  bool PreviewRunning = false;
  QString CurrentImagePath;
};
CaptureState& CaptureGlobals();

class TCapOpe {
 public:
  // Reads CapCfg.ini in `appDir` and loads the plug-in it names and Portrait from
  // `libraryDir`. A missing Portrait is reported once through `prompter` (caption "错误").
  // `pluginOverride` (a CapIndex) replaces the file's choice when it is not negative.
  TCapOpe(const QString& appDir, const QString& libraryDir, Prompter& prompter, int pluginOverride = -1);
  ~TCapOpe();
  TCapOpe(const TCapOpe&) = delete;
  TCapOpe& operator=(const TCapOpe&) = delete;

  void OpenCamera(QString& result);
  // Takes a picture into FullImg.bmp of the program's folder, then crops it automatically.
  // A picture that fails is the result, and nothing is cropped. Without a camera configured
  // only the crop runs, on the full picture that is there.
  void Capture(QString& result);
  // The picture alone: the camera's step of Capture. The full picture of the last capture is
  // removed first, so that a failed picture leaves none.
  void TakePicture(QString& result);
  void CloseCamera(QString& result);
  void AdjustSettings(QString& result);
  // Starts or stops the live view in `window` (plug-ins that have one; others succeed).
  void TogglePreview(VdViewWindow* window, QString& result);
  // The portrait of FullImg.bmp into CurrentImagePath, found or marked by the operator.
  void AutoCrop(QString& result);
  void ManualCrop(QString& result);

  // How the last portrait was found and its measures with their hints, one per line; empty
  // after a failed crop or with a portrait library that does not tell.
  QString PortraitReport() const;

  bool portraitLoaded() const { return portrait_.isLoaded(); }
  bool pluginLoaded() const { return plugin_.isLoaded(); }

 private:
  void LoadConfig();
  void LoadDrivers();
  void FreeDrivers();
  // The driver pattern: the slot's result, the Err text on failure.
  bool Call(VdCameraAction action, QString& result, bool clearsOpened);
  QString ErrText() const;
  QString Missing(const char* what) const;

  QString appDir_, libraryDir_;
  Prompter& prompter_;
  const CameraPluginInfo* info_ = nullptr;
  QLibrary plugin_, portrait_;
  QString pluginError_;
  VdCameraAction open_ = nullptr, cap_ = nullptr, close_ = nullptr, save_ = nullptr;
  VdCameraError err_ = nullptr;
  VdCameraView view_ = nullptr;
  using Crop = bool (*)(const char*, int, int, int);
  using CropError = const char* (*)();
  Crop getPortrait_ = nullptr, manualSelect_ = nullptr;
  CropError selectErr_ = nullptr, report_ = nullptr;
};

}  // namespace vd
