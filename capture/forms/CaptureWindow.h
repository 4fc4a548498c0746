// The digital camera window (`TFrm_CapPic`): open, settings, live view, capture with the
// automatic crop, the hand crop, and the portrait saved as temp.jpg in the program's folder;
// and the camera settings window (`TFrm_CapCfg`).
#pragma once

#include "CapOpe.h"

#include <QDialog>
#include <QImage>
#include <QMutex>
#include <QWidget>

#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vd {

// The preview panel: the plug-in's drawing thread hands frames in, the panel paints them on
// the interface thread.
class PreviewPanel : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewPanel(QWidget* parent = nullptr);
  VdViewWindow* window() { return &window_; }
  QImage frame() const;
  int framesShown() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static void Draw(void* context, const unsigned char* pixels, int width, int height, int stride) noexcept;
  static void DrawFrame(PreviewPanel* panel, const unsigned char* pixels, int width, int height, int stride);
  static void Invalidate(void* context) noexcept;
  VdViewWindow window_;
  mutable QMutex mutex_;
  QImage frame_;
  int frames_ = 0;
};

class CaptureWindow : public QDialog {
  Q_OBJECT
 public:
  // The camera binding is made when the window is shown (libraries from `libraryDir`).
  CaptureWindow(const QString& appDir, const QString& libraryDir, QWidget* parent = nullptr);
  ~CaptureWindow() override;

  QLabel* imgImg_Curr;
  QLabel* Lbl_PortraitCheck;  // how the portrait was found, its measures and hints
  QGroupBox* GroupBox1;
  QPushButton *Btn_CapOpen, *Btn_CapPic, *Btn_CutCap, *Btn_CloseCap, *Btn_SaveCfg, *Btn_Close, *Btn_View;
  // Which camera: the camera settings form, then a new binding.
  QPushButton* Btn_CapCfg;
  PreviewPanel* Panel9;

  void openCamera();
  void closeCamera();
  void adjustCamera();
  void togglePreview();
  void capture();
  void cropByHand();
  void quit();
  void chooseCamera();

  TCapOpe* binding() const { return cap_.get(); }
  // The portrait last confirmed with 确定 to "确认保存相片吗？"; empty when none was.
  const QByteArray& savedPortrait() const { return saved_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void SetButtons(bool cameraClosed);
  void ShowPortrait(const QString& path);
  void ClearPortrait();
  void SaveStep();
  QString appDir_, libraryDir_;
  std::unique_ptr<TCapOpe> cap_;
  QByteArray saved_;
};

// Opens the window modally; the portrait the operator saved (also in temp.jpg), or nothing
// when none was: a crop answered with 取消 is no photo.
QByteArray ShowCaptureWindow(QWidget* parent);

// "相机设置": which camera plug-in CapCfg.ini names, and its configuration file.
class CameraSettingsWindow : public QDialog {
  Q_OBJECT
 public:
  explicit CameraSettingsWindow(const QString& appDir, QWidget* parent = nullptr);
  QComboBox* CB_CapType;
  QLineEdit* Edt_CfgFile;
  QPushButton *btnBrowse, *btnOK, *btnCancel;
  void browseConfigFile();
  void saveSettings();

 private:
  QString appDir_;
};

}  // namespace vd
