/*
 * Runs a modal dialog that drives a WebcamControl through opening, taking a snapshot and closing,
 * using four buttons. The constructor lays the buttons out in a 2x2 grid and leaves only Open and
 * Exit enabled. openWebcam sizes the control from the workspace's portrait size, opens it and
 * flips which buttons are enabled; closeWebcam flips them back, so Take can be clicked only while
 * the camera is open. takePicture hands the control a path named temp in the dialog's directory
 * and then always shows the saved message. ShowWebcam builds the dialog on the stack over the
 * global workspace directory and runs it.
 */
#include "WebcamWindow.h"

#include "ErrorBoundary.h"
#include "WidgetHelpers.h"
#include "Globals.h"
#include "Prompter.h"
#include "WebcamControl.h"
#include "CapOpe.h"

#include <QDir>
#include <QGridLayout>
#include <QPushButton>

namespace vd {

WebcamWindow::WebcamWindow(const QString& appDir, QWidget* parent) : QDialog(parent), appDir_(appDir) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("摄像头采集照片"));
  btnOpen = MakeButton(this, "btnOpen", QStringLiteral("打开摄像头"));
  btnTake = MakeButton(this, "btnTake", QStringLiteral("拍照保存"));
  btnClose = MakeButton(this, "btnClose", QStringLiteral("关闭摄像头"));
  btnExit = MakeButton(this, "btnExit", QStringLiteral("退出"));
  auto* layout = new QGridLayout(this);
  layout->addWidget(btnOpen, 0, 0);
  layout->addWidget(btnTake, 0, 1);
  layout->addWidget(btnClose, 1, 0);
  layout->addWidget(btnExit, 1, 1);
  webcam_ = new WebcamControl(this);
  btnTake->setEnabled(false);
  btnClose->setEnabled(false);
  connect(btnOpen, &QPushButton::clicked, this, Guarded(this, &WebcamWindow::openWebcam));
  connect(btnTake, &QPushButton::clicked, this, Guarded(this, &WebcamWindow::takePicture));
  connect(btnClose, &QPushButton::clicked, this, Guarded(this, &WebcamWindow::closeWebcam));
  connect(btnExit, &QPushButton::clicked, this, &QDialog::close);
}

WebcamWindow::~WebcamWindow() = default;

void WebcamWindow::openWebcam() {
  webcam_->move(10, 10);
  // The size comes from Globals().AppDir, not from appDir_, so the two can differ when the dialog
  // is built directly.
  const PortraitSize size = PortraitSizeOf(Globals().AppDir);
  webcam_->setpicwh(size.width, size.height);
  webcam_->setpw(QStringLiteral("摄像头采集照片"));
  webcam_->opencam();
  btnOpen->setEnabled(false);
  btnTake->setEnabled(true);
  btnClose->setEnabled(true);
}

void WebcamWindow::takePicture() {
  webcam_->setfilename(QDir(appDir_).filePath(QStringLiteral("temp")));
  webcam_->snag();
  ShowInfo(QStringLiteral("照片已保存!"));
}

void WebcamWindow::closeWebcam() {
  webcam_->closecam();
  btnOpen->setEnabled(true);
  btnTake->setEnabled(false);
  btnClose->setEnabled(false);
}

void ShowWebcam(QWidget* parent) {
  WebcamWindow window(Globals().AppDir, parent);
  window.exec();
}

}  // namespace vd
