/*
 * Shows the Canon plug-in's two windows and saves the camera settings. SelectCamera walks the
 * library's device enumeration (reset, count, next for each, release), collects the source
 * records, passes their names to plugin::ChooseCamera and copies back the record picked.
 * EditSettings builds a SettingsDialog, calls Load to read the camera's zoom, exposure and flash
 * values, and shows it only if that succeeds. Confirm sends the new values to the camera and
 * writes an 8-byte record through EncodeSettings. Every failing library call goes through Check
 * into the caller's LastError, whose setIfEmpty keeps the first failure's text.
 */
#include "CanonDialogs.h"

#include "CanonStatus.h"
#include "PluginWindows.h"

#include <QApplication>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstring>
#include <vector>

namespace vd::canon {

namespace {

using plugin::HaveWindows;

// The device name a source record holds from byte 8.
std::string NameOf(const cdSourceInfo& info) { return std::string(info.Name, strnlen(info.Name, sizeof info.Name)); }

class SettingsDialog : public QDialog {
 public:
  // Only builds the widgets and makes no camera call; the zoom range and all starting values are
  // set later, in Load.
  SettingsDialog(cdHSource source, plugin::LastError& error) : source_(source), error_(error) {
    setWindowTitle(QStringLiteral("数码相机设置"));
    auto* form = new QFormLayout;
    exposure_ = StepBox(QStringLiteral("seExposure"));
    flash_ = StepBox(QStringLiteral("seFlash"));
    zoom_ = new QSlider(Qt::Horizontal, this);
    zoom_->setObjectName(QStringLiteral("tbZoom"));
    zoom_->setTickPosition(QSlider::TicksBelow);
    zoom_->setTickInterval(1);
    zoom_->setMinimumWidth(220);
    auto* zoomRow = new QHBoxLayout;
    zoomRow->addWidget(new QLabel(QStringLiteral("广角"), this));
    zoomRow->addWidget(zoom_);
    form->addRow(QStringLiteral("曝光补偿："), exposure_);
    form->addRow(QStringLiteral("变焦设置："), zoomRow);
    form->addRow(QStringLiteral("闪光灯补偿："), flash_);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    cancel->setObjectName(QStringLiteral("btnCancel"));
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { Confirm(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  }

  // Reads the camera's values; false (error set) when it cannot.
  bool Load() {
    // All four values are read before any widget is touched, so a failing read returns early and
    // EditSettings never shows the dialog.
    int32_t maximum = 0;
    if (!Check(CDGetMaximumZoomPos(source_, &maximum, nullptr))) return false;
    if (!Check(CDGetZoomPos(source_, &zoomBefore_))) return false;
    uint16_t flashMode = 0, flashCode = 0;
    if (!Check(CDGetExposureComp(source_, &exposureBefore_))) return false;
    if (!Check(CDGetFlashSetting(source_, &flashMode, &flashCode))) return false;
    zoom_->setRange(0, maximum);
    zoom_->setValue(zoomBefore_);
    int step = 0;
    // A code that is not in the table leaves the spin box at 0; for example, a camera exposure
    // code of 24 gives step 0.
    if (StepOfCode(exposureBefore_, &step)) exposure_->setValue(step);
    if (StepOfCode(flashCode, &step)) flash_->setValue(step);
    // The camera follows the slider at once.
    connect(zoom_, &QSlider::valueChanged, this, [this](int position) { Check(CDSetZoomPos(source_, position)); });
    // The slider is connected only after setValue(zoomBefore_), so loading the starting position
    // sends no zoom command to the camera.
    return true;
  }

  // Cancel, Escape and closing the window all pass through here and put back the zoom and exposure
  // read by Load. Flash is not restored, because only Confirm changes it.
  void reject() override {
    Check(CDSetZoomPos(source_, zoomBefore_));
    Check(CDSetExposureComp(source_, exposureBefore_));
    QDialog::reject();
  }

 private:
  QSpinBox* StepBox(const QString& name) {
    auto* box = new QSpinBox(this);
    box->setObjectName(name);
    // The range is narrower than CodeOfStep's -10…10; for example, step 6 gives code 8 and step -6
    // gives code 40.
    box->setRange(-6, 6);
    box->setDisplayIntegerBase(10);
    return box;
  }

  bool Check(cdError status) {
    if (status == 0) return true;
    error_.setIfEmpty(StatusText(status));
    return false;
  }

  void Confirm() {
    Settings s;
    s.zoom = zoom_->value();
    // s.zoom starts as the slider value and is then overwritten by the position the camera
    // reports.
    Check(CDGetZoomPos(source_, &s.zoom));
    s.exposure = CodeOfStep(exposure_->value());
    Check(CDSetExposureComp(source_, s.exposure));
    s.flash = CodeOfStep(flash_->value());
    // A failing setter only records error text; the file is still written and the dialog is still
    // accepted.
    Check(CDSetFlashSetting(source_, 1, s.flash));
    uint8_t bytes[8];
    EncodeSettings(s, bytes);
    // set, not setIfEmpty, so this message replaces any earlier camera error.
    if (!plugin::WriteRaw(kSettingsFile, bytes, sizeof bytes)) error_.set("File DCamCanon.CFG can't opened!");
    accept();
  }

  cdHSource source_;
  plugin::LastError& error_;
  QSlider* zoom_;
  QSpinBox* exposure_;
  QSpinBox* flash_;
  int32_t zoomBefore_ = 0;
  // 24 is the code of step 0, so a camera that was never read counts as having no compensation.
  uint16_t exposureBefore_ = 24;
};

}  // namespace

void SelectCamera(cdSourceInfo* chosen, plugin::LastError& error) {
  // Zeroed first, so an enumeration error, a cancel or an index out of range leaves `chosen` all
  // zero.
  std::memset(chosen, 0, sizeof *chosen);
  std::vector<cdSourceInfo> devices;
  cdHEnum handle = 0;
  cdError status = CDEnumDeviceReset(1, &handle);
  if (status == 0) {
    uint32_t count = 0;
    status = CDGetDeviceCount(handle, &count);
    // Takes at most 64 devices, and stops at the first failing call.
    for (uint32_t i = 0; status == 0 && i < count && i < 64; ++i) {
      cdSourceInfo info;
      std::memset(&info, 0, sizeof info);
      status = CDEnumDeviceNext(handle, &info);
      if (status == 0) devices.push_back(info);
    }
    // Release always runs once reset has succeeded; its status is reported only if enumeration
    // itself went well, so the first error wins.
    const cdError released = CDEnumDeviceRelease(handle);
    if (status == 0) status = released;
  }
  if (status != 0) {
    error.setIfEmpty(StatusText(status));
    return;
  }
  std::vector<std::string> names;
  for (const cdSourceInfo& d : devices) names.push_back(NameOf(d));
  const int index = plugin::ChooseCamera(names);
  // A negative index, which means cancel, copies nothing.
  if (index >= 0 && size_t(index) < devices.size()) *chosen = devices[size_t(index)];
}

void EditSettings(cdHSource source, plugin::LastError& error) {
  if (!HaveWindows()) {
    error.set("没有可以显示相机设置的窗口环境!");
    return;
  }
  SettingsDialog dialog(source, error);
  if (!dialog.Load()) return;
  dialog.exec();
}

// Bytes 0–3 hold the zoom, 4–5 the exposure code and 6–7 the flash code, in whatever byte order
// plugin::Put32 and Put16 use.
void EncodeSettings(const Settings& s, uint8_t out[8]) {
  plugin::Put32(out, uint32_t(s.zoom));
  plugin::Put16(out + 4, s.exposure);
  plugin::Put16(out + 6, s.flash);
}

// The inverse of EncodeSettings; casting the zoom back to int32_t lets a negative zoom survive the
// round trip.
Settings DecodeSettings(const uint8_t in[8]) {
  Settings s;
  s.zoom = int32_t(plugin::Get32(in));
  s.exposure = plugin::Get16(in + 4);
  s.flash = plugin::Get16(in + 6);
  return s;
}

}  // namespace vd::canon
