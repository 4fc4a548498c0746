// The webcam window: open the webcam, take the picture as temp.jpg, close.
#pragma once

#include <QDialog>

class QPushButton;

namespace vd {

class Twebcam;

class TForm1 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm1(const QString& appDir, QWidget* parent = nullptr);
  ~TForm1() override;
  QPushButton *btnOpen, *btnTake, *btnClose, *btnExit;
  Twebcam* webcam() const { return webcam_; }
  void btnOpenClick();
  void btnTakeClick();
  void btnCloseClick();

 private:
  QString appDir_;
  Twebcam* webcam_;
};

// Opens the window modally; afterwards temp.jpg holds the picture when one was taken.
void ShowWebcam(QWidget* parent);

}  // namespace vd
