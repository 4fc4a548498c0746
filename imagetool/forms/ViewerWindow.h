// The full-screen image viewer: one picture of a list at a time, next and previous (also by the
// mouse wheel, without wrapping round), removal from the list, zoom, actual size or fit, the
// slide show with its delay, and the background colour.
#pragma once

#include <QColor>
#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "Job.h"

namespace pixmora {

class ViewerWindow : public QWidget {
  Q_OBJECT
 public:
  // `preview` shows each picture as the job would write it under `settings`.
  ViewerWindow(QStringList files, int start, QWidget* parent = nullptr, const JobSettings* preview = nullptr);

  // Opens the viewer full-screen; with nothing to show it says so and returns null.
  static ViewerWindow* Open(const QStringList& files, int start, QWidget* parent, const JobSettings* preview = nullptr);

  const QStringList& Files() const { return files_; }
  int Index() const { return index_; }
  double Zoom() const { return zoom_; }
  bool FullSize() const { return fullSize_; }
  bool SlideShowRunning() const { return slideTimer_.isActive(); }
  int SlideShowDelay() const { return delay_; }
  QColor Background() const { return background_; }
  const QImage& Picture() const { return picture_; }
  QSize ShownSize() const;  // the picture's size on the screen
  // Called with the path removed by "从列表中删除".
  std::function<void(const QString&)> removed;

 public slots:
  void next();
  void previous();
  void removeCurrent();
  void zoomIn();
  void zoomOut();
  void actualSize();
  void fitImage();
  void toggleSlideShow();
  void setSlideShowDelay(int seconds);
  void askSlideShowDelay();
  void chooseBackground();
  void setBackground(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void show(int index);
  void saveSettings();

  QStringList files_;
  int index_ = -1;
  bool previewMode_ = false;
  JobSettings preview_;
  QImage picture_;
  QImage scaled_;  // picture_ at the size last shown
  qint64 scaledKey_ = 0;
  QString error_;
  double zoom_ = 1.0;
  bool fullSize_ = true;
  int delay_ = 5;
  QColor background_ = Qt::black;
  QTimer slideTimer_;
};

}  // namespace pixmora
