/*
 * Provides the camera capture dialog, its live preview panel and the camera settings dialog.
 * PreviewPanel gives a capture binding function pointers with itself as context; frames that
 * arrive on another thread are converted, stored under a mutex and repainted through a queued
 * update. CaptureWindow creates its TCapOpe when first shown and drops it when the dialog ends or
 * another camera is chosen. The buttons drive open, preview, shoot, crop and save through that
 * binding, with shared state such as the open camera and running preview kept in CaptureGlobals. A
 * saved portrait is written into the workspace and also kept in memory for ShowCaptureWindow to
 * return.
 */
#include "CaptureWindow.h"
#include "Workspace.h"

#include "ErrorBoundary.h"
#include "WidgetHelpers.h"
#include "Errors.h"
#include "Globals.h"
#include "Files.h"
#include "Ini.h"
#include "Prompter.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace vd {

PreviewPanel::PreviewPanel(QWidget* parent) : QWidget(parent) {
  // Points the callback table at this panel and its static Draw and Invalidate, so a C caller can
  // reach the instance through context.
  window_.context = this;
  window_.draw = &PreviewPanel::Draw;
  window_.invalidate = &PreviewPanel::Invalidate;
  // The live view's frames are 320 x 240.
  setFixedSize(320, 240);
}

// Called from the plug-in's thread through a C pointer: nothing may be thrown from here.
void PreviewPanel::Draw(void* context, const unsigned char* pixels, int width, int height, int stride) noexcept {
  // Any exception from conversion or locking is swallowed so that it never crosses the C boundary;
  // that frame is simply dropped.
  try {
    DrawFrame(static_cast<PreviewPanel*>(context), pixels, width, height, stride);
  } catch (...) {
  }
}

void PreviewPanel::DrawFrame(PreviewPanel* panel, const unsigned char* pixels, int width, int height, int stride) {
  // Rejects null or empty frames, and rows narrower than three bytes per pixel, which would be
  // read past their end.
  if (!pixels || width <= 0 || height <= 0 || stride < width * 3) return;
  // Bottom-up BGR rows into a top-down picture; the repaint is queued to the panel's thread.
  QImage image(width, height, QImage::Format_RGB888);
  if (image.isNull()) return;
  for (int y = 0; y < height; ++y) {
    // Source row height-1-y fills target row y, which flips the image; within each pixel the first
    // and third bytes swap. For a 240-row frame, target row 0 takes source row 239.
    const unsigned char* src = pixels + size_t(height - 1 - y) * stride;
    uchar* dst = image.scanLine(y);
    for (int x = 0; x < width; ++x) {
      dst[x * 3] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3];
    }
  }
  {
    // frame_ and frames_ are written here on the plug-in's thread and read by frame() and
    // framesShown() on the GUI thread, hence the lock.
    QMutexLocker lock(&panel->mutex_);
    panel->frame_ = std::move(image);
    ++panel->frames_;
  }
  // update() has to run on the widget's own thread, so it is posted rather than called.
  QMetaObject::invokeMethod(panel, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void PreviewPanel::Invalidate(void* context) noexcept {
  try {
    auto* panel = static_cast<PreviewPanel*>(context);
    {
      QMutexLocker lock(&panel->mutex_);
      // An empty image makes paintEvent leave only the window background.
      panel->frame_ = QImage();
    }
    QMetaObject::invokeMethod(panel, qOverload<>(&QWidget::update), Qt::QueuedConnection);
  } catch (...) {
  }
}

QImage PreviewPanel::frame() const {
  QMutexLocker lock(&mutex_);
  return frame_;
}

int PreviewPanel::framesShown() const {
  QMutexLocker lock(&mutex_);
  return frames_;
}

void PreviewPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  // Takes the frame through frame() so the mutex is held only for the copy, not while drawing.
  const QImage image = frame();
  if (!image.isNull()) painter.drawImage(QPoint(0, 0), image);
}

CaptureWindow::CaptureWindow(const QString& appDir, const QString& libraryDir, QWidget* parent)
    : QDialog(parent), appDir_(appDir), libraryDir_(libraryDir) {
  setObjectName(QStringLiteral("Frm_CapPic"));
  setWindowTitle(QStringLiteral("数码相机采集照片"));
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  imgImg_Curr = new QLabel(this);
  imgImg_Curr->setObjectName(QStringLiteral("imgImg_Curr"));
  imgImg_Curr->setMinimumSize(114, 156);
  imgImg_Curr->setAlignment(Qt::AlignCenter);
  imgImg_Curr->setFrameShape(QFrame::StyledPanel);
  Lbl_PortraitCheck = new QLabel(this);
  Lbl_PortraitCheck->setObjectName(QStringLiteral("Lbl_PortraitCheck"));
  Lbl_PortraitCheck->setWordWrap(true);
  Lbl_PortraitCheck->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Lbl_PortraitCheck->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Room for the report's lines from the start, so that the window does not jump.
  Lbl_PortraitCheck->setMinimumHeight(Lbl_PortraitCheck->fontMetrics().lineSpacing() * 9);
  GroupBox1 = new QGroupBox(QStringLiteral("操作"), this);
  Btn_CapOpen = MakeButton(GroupBox1, "Btn_CapOpen", QStringLiteral("打开相机"));
  Btn_CapPic = MakeButton(GroupBox1, "Btn_CapPic", QStringLiteral("采集照片"));
  Btn_CutCap = MakeButton(GroupBox1, "Btn_CutCap", QStringLiteral("手工切割照片"));
  Btn_CloseCap = MakeButton(GroupBox1, "Btn_CloseCap", QStringLiteral("关闭相机"));
  Btn_SaveCfg = MakeButton(GroupBox1, "Btn_SaveCfg", QStringLiteral("相机参数调整"));
  Btn_Close = MakeButton(GroupBox1, "Btn_Close", QStringLiteral("退出"));
  auto* grid = new QGridLayout(GroupBox1);
  grid->addWidget(Btn_CapOpen, 0, 0);
  grid->addWidget(Btn_CapPic, 1, 0);
  grid->addWidget(Btn_CutCap, 2, 0);
  grid->addWidget(Btn_CloseCap, 0, 1);
  grid->addWidget(Btn_SaveCfg, 1, 1);
  grid->addWidget(Btn_Close, 2, 1);
  Btn_View = MakeButton(this, "Btn_View", QStringLiteral("开始预览"));
  Btn_CapCfg = MakeButton(this, "Btn_CapCfg", QStringLiteral("相机设置..."));
  auto* previewBox = new QGroupBox(QStringLiteral("预览"), this);
  auto* previewLayout = new QVBoxLayout(previewBox);
  Panel9 = new PreviewPanel(previewBox);
  Panel9->setObjectName(QStringLiteral("Panel9"));
  previewLayout->addWidget(Panel9, 0, Qt::AlignCenter);

  auto* top = new QHBoxLayout;
  top->addWidget(imgImg_Curr);
  top->addWidget(GroupBox1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  // Under the portrait and the buttons, the width of the window.
  layout->addWidget(Lbl_PortraitCheck);
  auto* viewRow = new QHBoxLayout;
  viewRow->addWidget(Btn_View, 1);
  viewRow->addWidget(Btn_CapCfg);
  layout->addLayout(viewRow);
  layout->addWidget(previewBox);

  connect(Btn_CapOpen, &QPushButton::clicked, this, Guarded(this, &CaptureWindow::openCamera));
  connect(Btn_CloseCap, &QPushButton::clicked, this, Guarded(this, &CaptureWindow::closeCamera));
  connect(Btn_SaveCfg, &QPushButton::clicked, this, Guarded(this, &CaptureWindow::adjustCamera));
  connect(Btn_View, &QPushButton::clicked, this, Guarded(this, &CaptureWindow::togglePreview));
  connect(Btn_CapPic, &QPushButton::clicked, this, Guarded(this, &CaptureWindow::capture));
  connect(Btn_CutCap, &QPushButton::clicked, this, Guarded(this, &CaptureWindow::cropByHand));
  connect(Btn_Close, &QPushButton::clicked, this, Guarded(this, &CaptureWindow::quit));
  connect(Btn_CapCfg, &QPushButton::clicked, this, Guarded(this, &CaptureWindow::chooseCamera));
  // Starts in the closed state: only the open button is enabled.
  SetButtons(true);
}

CaptureWindow::~CaptureWindow() = default;

void CaptureWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The binding is created only on the first show; later shows keep the one that exists.
  if (cap_) return;
  RunGuarded([this] {
    cap_ = std::make_unique<TCapOpe>(appDir_, libraryDir_, CurrentPrompter());
    SetButtons(true);
    // A portrait left from before must not pass for a new one.
    RemoveFile(QDir(appDir_).filePath(kCapturePortraitFile));
  });
}

void CaptureWindow::done(int result) {
  RunGuarded([this] {
    // A running live view ends with the window, so that the next one starts with it off.
    if (cap_ && CaptureGlobals().PreviewRunning) {
      QString ignored;
      // Toggling while the preview runs turns it off; its result text is not needed.
      cap_->TogglePreview(Panel9->window(), ignored);
    }
    // Releasing the binding here unloads the camera even though the dialog object lives on for
    // savedPortrait.
    cap_.reset();
  });
  QDialog::done(result);
}

void CaptureWindow::SetButtons(bool cameraClosed) {
  Btn_CapOpen->setEnabled(cameraClosed);
  // cameraClosed true enables only opening; false enables the five camera actions and disables
  // opening. Btn_CapCfg and Btn_Close are left as they are.
  for (QPushButton* b : {Btn_SaveCfg, Btn_CapPic, Btn_CloseCap, Btn_CutCap, Btn_View}) b->setEnabled(!cameraClosed);
}

void CaptureWindow::openCamera() {
  if (!cap_) return;
  QString result;
  try {
    // Exceptions from the binding are swallowed; success is judged only by the result text
    // matching kCaptureSuccess.
    cap_->OpenCamera(result);
  } catch (...) {
  }
  if (result == kCaptureSuccess) {
    CaptureGlobals().CameraOpened = true;
    SetButtons(false);
  }
  Btn_CapPic->setEnabled(true);
  Btn_CutCap->setEnabled(true);
}

void CaptureWindow::closeCamera() {
  if (!cap_) return;
  QString result;
  cap_->CloseCamera(result);
  // Only a reported success switches the buttons back to the closed state.
  if (result == kCaptureSuccess) SetButtons(true);
}

void CaptureWindow::adjustCamera() {
  if (!cap_) return;
  QString result;
  cap_->AdjustSettings(result);
}

void CaptureWindow::togglePreview() {
  if (!cap_) return;
  QString result;
  try {
    cap_->TogglePreview(Panel9->window(), result);
  } catch (...) {
  }
  // The label flips between start and stop only on success; any failure resets it to the start
  // label.
  if (result == kCaptureSuccess)
    Btn_View->setText(Btn_View->text() == QStringLiteral("开始预览") ? QStringLiteral("停止预览")
                                                                     : QStringLiteral("开始预览"));
  else
    Btn_View->setText(QStringLiteral("开始预览"));
}

void CaptureWindow::capture() {
  if (!cap_) return;
  // Makes sure the workspace folder exists; the image paths used below are relative to it.
  QDir().mkpath(appDir_);
  // CurrentImagePath names the file, relative to appDir_, that ShowPortrait and SaveStep read
  // later; here it is the portrait file, while cropByHand uses the full image.
  CaptureGlobals().CurrentImagePath = kCapturePortraitFile;
  if (!CaptureGlobals().CameraOpened) {
    ShowError(QStringLiteral("先打开相机"));
    return;
  }
  QString result;
  // Nothing shown may pass for this shot until it is cropped.
  ClearPortrait();
  // The camera's failure is said as the camera says it, and nothing is cropped or saved.
  cap_->TakePicture(result);
  if (result != kCaptureSuccess) {
    QString text = WithCameraStatusMeaning(result);
    // TakePicture may clear CameraOpened in the globals, so it is checked after the call rather
    // than before.
    if (!CaptureGlobals().CameraOpened) {
      // The binding counts the camera closed after a failed shot: it is released, and the
      // buttons say so, so that 打开相机 takes it afresh.
      QString ignored;
      try {
        cap_->CloseCamera(ignored);
      } catch (...) {
      }
      SetButtons(true);
      text += QStringLiteral("\n相机已关闭，请重新打开相机");
    }
    ShowError(text);
    return;
  }
  cap_->AutoCrop(result);
  if (result != kCaptureSuccess) {
    ShowInfo(QStringLiteral("自动剪切没有成功，请手工剪切\n原因：%1").arg(result));
    return;
  }
  // Shows whatever CurrentImagePath names after cropping, with the binding's report beside it.
  ShowPortrait(CaptureGlobals().CurrentImagePath);
  // Saving asks first; a cancel leaves the shown portrait unsaved and saved_ unchanged.
  SaveStep();
}

void CaptureWindow::cropByHand() {
  if (!cap_) return;
  // Manual cropping starts from the full camera image rather than from the portrait file.
  CaptureGlobals().CurrentImagePath = QStringLiteral(VD_FULL_IMAGE_JPG);
  QString result;
  Lbl_PortraitCheck->clear();
  cap_->ManualCrop(result);
  if (result != kCaptureSuccess) {
    ShowInfo(QStringLiteral("手工剪切没有成功"));
    return;
  }
  ShowPortrait(CaptureGlobals().CurrentImagePath);
  SaveStep();
}

void CaptureWindow::quit() { close(); }

void CaptureWindow::chooseCamera() {
  CameraSettingsWindow settings(appDir_, this);
  if (settings.exec() != QDialog::Accepted) return;
  // The camera chosen now is bound at once; the one before is closed and unloaded.
  if (cap_ && CaptureGlobals().PreviewRunning) {
    QString ignored;
    cap_->TogglePreview(Panel9->window(), ignored);
  }
  // The old binding is destroyed before the new one is created, so two bindings never exist at
  // once.
  cap_.reset();
  // The new binding starts with the preview off, so the label must offer to start it.
  Btn_View->setText(QStringLiteral("开始预览"));
  cap_ = std::make_unique<TCapOpe>(appDir_, libraryDir_, CurrentPrompter());
  SetButtons(true);
}

void CaptureWindow::ClearPortrait() {
  imgImg_Curr->clear();
  Lbl_PortraitCheck->clear();
}

void CaptureWindow::ShowPortrait(const QString& path) {
  // A missing or unreadable file gives a null pixmap, and the label then shows no picture.
  const QPixmap picture(QDir(appDir_).filePath(path));
  imgImg_Curr->setPixmap(picture);
  // Beside it, before the save question: hints inform, the operator decides.
  Lbl_PortraitCheck->setText(cap_ ? cap_->PortraitReport() : QString());
}

void CaptureWindow::SaveStep() {
  if (!AskOkCancel(QStringLiteral("确认保存相片吗？"), QStringLiteral("保存相片"))) return;
  const QString source = QDir(appDir_).filePath(CaptureGlobals().CurrentImagePath);
  const QString target = QDir(appDir_).filePath(kCapturePortraitFile);
  QFile portrait(source);
  // An open failure and an error while reading both raise VdError, leaving the target and saved_
  // unchanged.
  if (!portrait.open(QIODevice::ReadOnly)) throw VdError(QStringLiteral("照片文件无法读取：%1").arg(source));
  const QByteArray jpeg = portrait.readAll();
  if (portrait.error() != QFileDevice::NoError) throw VdError(QStringLiteral("照片文件无法读取：%1").arg(source));
  // The former portrait is replaced only by a complete copy.
  if (QFileInfo(source).canonicalFilePath() != QFileInfo(target).canonicalFilePath()) WriteFileAtomically(target, jpeg);
  // saved_ holds the bytes read here, and savedPortrait gives them back after the dialog closes.
  saved_ = jpeg;
}

QByteArray ShowCaptureWindow(QWidget* parent) {
  // One modal run; the portrait saved during it, if any, is read back after exec returns.
  CaptureWindow window(Globals().AppDir, ProgramLibraryDir(QCoreApplication::applicationDirPath()), parent);
  window.exec();
  return window.savedPortrait();
}

CameraSettingsWindow::CameraSettingsWindow(const QString& appDir, QWidget* parent) : QDialog(parent), appDir_(appDir) {
  setObjectName(QStringLiteral("Frm_CapCfg"));
  setWindowTitle(QStringLiteral("相机设置"));
  CB_CapType = new QComboBox(this);
  CB_CapType->setObjectName(QStringLiteral("CB_CapType"));
  // Items are numbered from 1 and the plug-in index is stored as item data, so a combo row differs
  // from its saved index by one.
  for (int index = 1; index <= kCameraPluginCount; ++index)
    CB_CapType->addItem(QString::fromUtf8(CameraPluginOf(index)->title), index);
  Edt_CfgFile = new QLineEdit(this);
  Edt_CfgFile->setObjectName(QStringLiteral("Edt_CfgFile"));
  btnBrowse = MakeButton(this, "btnBrowse", QStringLiteral("..."));
  btnOK = MakeButton(this, "btnOK", QStringLiteral("确定"));
  btnCancel = MakeButton(this, "btnCancel", QStringLiteral("取消"));
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(Edt_CfgFile, 1);
  fileRow->addWidget(btnBrowse);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("相机类型"), CB_CapType);
  form->addRow(QStringLiteral("配置文件"), fileRow);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  const IniFile ini(QDir(appDir_).filePath(kCaptureConfigFile));
  // The stored value is masked to its low byte; a missing or non-numeric entry gives 0.
  const int index = ini.value(QStringLiteral("CaptureCfg"), QStringLiteral("CapIndex")).trimmed().toInt() & 0xFF;
  // No camera configured yet: nothing is chosen until the operator chooses.
  CB_CapType->setCurrentIndex(CB_CapType->findData(index));
  Edt_CfgFile->setText(ini.value(QStringLiteral("CaptureCfg"), QStringLiteral("CapCfgFile")));
  connect(btnBrowse, &QPushButton::clicked, this, Guarded(this, &CameraSettingsWindow::browseConfigFile));
  connect(btnOK, &QPushButton::clicked, this, Guarded(this, &CameraSettingsWindow::saveSettings));
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CameraSettingsWindow::browseConfigFile() {
  const QString path =
      CurrentPrompter().chooseOpenFile(QStringLiteral("配置文件"), QStringLiteral("*.CFG (*.CFG *.cfg)"), appDir_);
  // An empty path leaves the field's text as it was.
  if (!path.isEmpty()) Edt_CfgFile->setText(path);
}

void CameraSettingsWindow::saveSettings() {
  // Row -1 means no camera type has been chosen; nothing is written and the dialog stays open.
  if (CB_CapType->currentIndex() < 0) {
    CurrentPrompter().notice(QStringLiteral("请选择相机类型"));
    return;
  }
  // WriteIni never writes over a settings file it could not read.
  const QString file = QDir(appDir_).filePath(kCaptureConfigFile);
  WriteIni(file, QStringLiteral("CaptureCfg"), QStringLiteral("CapIndex"),
           QString::number(CB_CapType->currentData().toInt()));
  WriteIni(file, QStringLiteral("CaptureCfg"), QStringLiteral("CapCfgFile"), Edt_CfgFile->text());
  // accept makes exec return Accepted, which in chooseCamera rebinds the camera.
  accept();
}

}  // namespace vd
