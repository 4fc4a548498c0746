// The webcam window (`TForm1`): open the webcam, take the picture as temp.jpg, close.
#pragma once

#include <QDialog>

class QPushButton;

namespace vd {

class WebcamControl;

class WebcamWindow : public QDialog {
  Q_OBJECT
 public:
  explicit WebcamWindow(const QString& appDir, QWidget* parent = nullptr);
  ~WebcamWindow() override;
  QPushButton *btnOpen, *btnTake, *btnClose, *btnExit;
  WebcamControl* webcam() const { return webcam_; }
  void openWebcam();
  void takePicture();
  void closeWebcam();

 private:
  QString appDir_;
  WebcamControl* webcam_;
};

// Opens the window modally; afterwards temp.jpg holds the picture when one was taken.
void ShowWebcam(QWidget* parent);

}  // namespace vd
