// The hand-selection window (`TSelectForm`): the operator drags the head area over the captured frame.
#pragma once

#include <QDialog>
#include <QPixmap>

#include "ImgLib.h"

class QLabel;
class QPushButton;

namespace vd {

class VD_EXPORT ManualSelectionWindow : public QDialog {
  Q_OBJECT
 public:
  // The allowed area comes from the incoming rectangle; an empty one allows the whole picture.
  ManualSelectionWindow(const QString& picture, int left, int top, int right, int bottom, QWidget* parent = nullptr);
  bool loaded() const { return !picture_.isNull(); }
  QRect allowed() const { return allowed_; }
  QRect selection() const { return selection_; }

  // The frame is shown fitted to the window: how many screen pixels a frame pixel takes, and
  // the frame's pixel under a point of the shown picture and back.
  double scale() const;
  QPoint pictureAt(const QPointF& shown) const;
  QPoint shownAt(const QPoint& picture) const;

  // The mouse as the window receives it, in picture coordinates.
  void press(const QPoint& at);
  void move(const QPoint& at);
  void release();

  QPushButton *OK, *CANCEL;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void redraw();
  QPointF shownOrigin() const;
  QPixmap picture_;
  QLabel* FullImage;
  QRect allowed_, selection_;
  QPoint start_;
  bool dragging_ = false;
};

}  // namespace vd
