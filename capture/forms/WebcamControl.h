// The webcam control (`Twebcam`): the methods of the webcam component (Iwebcam), with Qt Multimedia for
// a real webcam and the simulated camera for machines without one. A live picture window of
// its own shows what the camera sees; snag writes a JPEG of the set size.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QLabel;
class QWidget;

namespace vd {

class WebcamControl : public QObject {
  Q_OBJECT
 public:
  enum class Source { Automatic, Simulated, Device };
  // Automatic: the system's first webcam, the simulated one when there is none. The
  // environment variable VD_WEBCAM=simulated chooses the simulated one always.
  explicit WebcamControl(QObject* owner = nullptr, Source source = Source::Automatic);
  ~WebcamControl() override;

  // Every method throws VdError when the webcam refuses.
  void opencam();
  void closecam();
  void snag();
  void move(int top, int left);
  void setpw(const QString& wintitle);
  QString getver() const;
  void setpicwh(int width, int height);
  void camopened(bool* value) const;
  // The file name of the next snag, without its extension (".jpg" is added).
  void setfilename(const QString& filename);

  bool simulated() const;
  QWidget* liveWindow() const;
  // The latest picture the camera delivered (null before the first).
  QImage latestFrame() const;

 private:
  struct Private;
  std::unique_ptr<Private> d_;
};

}  // namespace vd
