/*
 * Runs a small modal window that drives a Twebcam: open it, take pictures named temp in the
 * program folder, and close it. Take and close are enabled only between a successful open and a
 * close.
 */
#include "TForm1.h"

#include "ErrorBoundary.h"
#include "WidgetHelpers.h"
#include "Globals.h"
#include "Prompter.h"
#include "Webcam.h"

#include <QDir>
#include <QGridLayout>
#include <QPushButton>

namespace vd {

TForm1::TForm1(const QString& appDir, QWidget* parent) : QDialog(parent), appDir_(appDir) {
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
  webcam_ = new Twebcam(this);
  // Nothing can be taken or closed before the camera is opened.
  btnTake->setEnabled(false);
  btnClose->setEnabled(false);
  connect(btnOpen, &QPushButton::clicked, this, Guarded(this, &TForm1::btnOpenClick));
  connect(btnTake, &QPushButton::clicked, this, Guarded(this, &TForm1::btnTakeClick));
  connect(btnClose, &QPushButton::clicked, this, Guarded(this, &TForm1::btnCloseClick));
  connect(btnExit, &QPushButton::clicked, this, &QDialog::close);
}

TForm1::~TForm1() = default;

void TForm1::btnOpenClick() {
  webcam_->move(10, 10);
  // The position and the 114 by 156 picture size are set before opencam, so they are in place when
  // it runs.
  webcam_->setpicwh(114, 156);
  webcam_->setpw(QStringLiteral("摄像头采集照片"));
  webcam_->opencam();
  // The buttons change only after opencam returns. If it throws, they stay as they were.
  btnOpen->setEnabled(false);
  btnTake->setEnabled(true);
  btnClose->setEnabled(true);
}

void TForm1::btnTakeClick() {
  webcam_->setfilename(QDir(appDir_).filePath(QStringLiteral("temp")));
  webcam_->snag();
  // The notice appears only when snag returns without throwing.
  ShowInfo(QStringLiteral("照片已保存!"));
}

void TForm1::btnCloseClick() {
  webcam_->closecam();
  btnOpen->setEnabled(true);
  btnTake->setEnabled(false);
  btnClose->setEnabled(false);
}

void ShowWebcam(QWidget* parent) {
  TForm1 window(Globals().AppDir, parent);
  window.exec();
}

}  // namespace vd
