/*
 * Shows a captured frame fitted to the window and lets the operator drag a rectangle over it, kept
 * in the frame's own pixels and limited to an allowed area. The label's resize and mouse events
 * reach eventFilter, which turns screen points into frame pixels with pictureAt and passes them to
 * press, move and release. A drag runs press, any number of moves, then release: press opens it,
 * move rebuilds the selection and redraws, release ends it and enables OK. The dialog is accepted
 * or rejected by the two buttons, and the caller reads selection() afterwards.
 */
#include "ManualSelectionWindow.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace vd {

ManualSelectionWindow::ManualSelectionWindow(const QString& picture, int left, int top, int right, int bottom,
                                             QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("SelectForm"));
  setWindowTitle(QStringLiteral("手工定位"));
  picture_.load(picture, "BMP");
  if (picture_.isNull()) {
    // Linux file names keep their case: accept the frame under either spelling.
    picture_.load(QStringLiteral("FullImg.bmp"), "BMP");
  }
  // The frame fits the window, whatever its size; the selection is kept in the frame's pixels.
  FullImage = new QLabel(this);
  FullImage->setObjectName(QStringLiteral("FullImage"));
  FullImage->setAlignment(Qt::AlignCenter);
  // Ignored lets the label shrink below the pixmap it holds, so the fitted pixmap follows the
  // window down as well as up.
  FullImage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  FullImage->setMinimumSize(160, 120);
  // With tracking on, moves arrive without a button held; move() ignores them unless a drag is
  // open.
  FullImage->setMouseTracking(true);
  FullImage->installEventFilter(this);
  OK = new QPushButton(QStringLiteral("确定"), this);
  OK->setObjectName(QStringLiteral("OK"));
  OK->setEnabled(false);
  CANCEL = new QPushButton(QStringLiteral("取消"), this);
  CANCEL->setObjectName(QStringLiteral("CANCEL"));
  auto* loadImage = new QPushButton(QStringLiteral("Load Image"), this);
  loadImage->setObjectName(QStringLiteral("LoadImage"));
  loadImage->hide();
  connect(OK, &QPushButton::clicked, this, &QDialog::accept);
  connect(CANCEL, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  // What to do, beside the buttons that end it.
  auto* hint = new QLabel(QStringLiteral("用鼠标拖出头部区域，然后按确定"), this);
  hint->setObjectName(QStringLiteral("Hint"));
  buttons->addWidget(hint);
  buttons->addStretch();
  buttons->addWidget(OK);
  buttons->addWidget(CANCEL);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FullImage, 1);
  layout->addLayout(buttons);
  resize(709, 535 + 40);
  const int w = picture_.width(), h = picture_.height();
  // An empty incoming rectangle allows the whole frame; otherwise each bound outside the frame
  // falls back to that edge, e.g. with a 640x480 frame, left -5 and right 700 become 0 and 639.
  if (left == right || top == bottom) {
    allowed_ = QRect(QPoint(0, 0), QPoint(w - 1, h - 1));
  } else {
    allowed_ = QRect(QPoint(left < 0 || left >= w ? 0 : left, top < 0 || top >= h ? 0 : top),
                     QPoint(right < 0 || right >= w ? w - 1 : right, bottom < 0 || bottom >= h ? h - 1 : bottom));
  }
  redraw();
}

void ManualSelectionWindow::press(const QPoint& at) {
  // A second press during a drag, or a press outside the allowed area, starts nothing.
  if (dragging_ || !allowed_.contains(at)) return;
  start_ = at;
  dragging_ = true;
}

void ManualSelectionWindow::move(const QPoint& at) {
  if (!dragging_) return;
  // The moving corner is held inside the allowed area and the rectangle is normalised, so dragging
  // up or left still gives left <= right and top <= bottom.
  const QPoint p(qBound(allowed_.left(), at.x(), allowed_.right()), qBound(allowed_.top(), at.y(), allowed_.bottom()));
  selection_ = QRect(QPoint(qMin(start_.x(), p.x()), qMin(start_.y(), p.y())),
                     QPoint(qMax(start_.x(), p.x()), qMax(start_.y(), p.y())));
  redraw();
}

void ManualSelectionWindow::release() {
  if (!dragging_) return;
  dragging_ = false;
  // OK is enabled once any drag has ended and stays enabled for the rest of the dialog.
  OK->setEnabled(true);
}

double ManualSelectionWindow::scale() const {
  if (picture_.isNull()) return 1;
  // The smaller of the two ratios keeps the whole frame visible; e.g. a 700x535 label over a
  // 1400x1000 frame gives min(0.5, 0.535) = 0.5. The floor of 1e-3 keeps pictureAt from dividing
  // by zero when the label has no size.
  return qMax(1e-3,
              qMin(double(FullImage->width()) / picture_.width(), double(FullImage->height()) / picture_.height()));
}

QPointF ManualSelectionWindow::shownOrigin() const {
  const double k = scale();
  // The fitted frame is centred, so the leftover space is split evenly; in the example above the
  // origin is (0, 17.5).
  return {(FullImage->width() - picture_.width() * k) / 2, (FullImage->height() - picture_.height() * k) / 2};
}

QPoint ManualSelectionWindow::pictureAt(const QPointF& shown) const {
  const QPointF at = (shown - shownOrigin()) / scale();
  // Flooring maps every screen point inside a frame pixel to that pixel: shown (100, 117.5) gives
  // ((100 - 0) / 0.5, (117.5 - 17.5) / 0.5) = (200, 200).
  return {int(std::floor(at.x())), int(std::floor(at.y()))};
}

QPoint ManualSelectionWindow::shownAt(const QPoint& picture) const {
  return (QPointF(picture) * scale() + shownOrigin()).toPoint();
}

bool ManualSelectionWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FullImage) {
    if (event->type() == QEvent::Resize) redraw();
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
      press(pictureAt(static_cast<QMouseEvent*>(event)->position()));
    else if (event->type() == QEvent::MouseMove)
      move(pictureAt(static_cast<QMouseEvent*>(event)->position()));
    else if (event->type() == QEvent::MouseButtonRelease &&
             static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
      release();
  }
  // The base class decides what becomes of the event, so the label still receives its own events.
  return QDialog::eventFilter(watched, event);
}

void ManualSelectionWindow::redraw() {
  if (picture_.isNull()) return;
  const double k = scale();
  // At least 1x1, so a tiny scale still gives a pixmap to paint on.
  QPixmap shown = picture_.scaled(QSize(qMax(1, int(picture_.width() * k)), qMax(1, int(picture_.height() * k))),
                                  Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // The frame's rectangles drawn where their pixels show.
  const auto onScreen = [k](const QRect& r) {
    // The rectangles are drawn on the scaled pixmap itself, so no origin is added; a QRect's width
    // counts both edge pixels, and the -1 keeps the right and bottom lines inside the pixmap.
    return QRectF(r.left() * k, r.top() * k, (r.width()) * k, (r.height()) * k).toRect().adjusted(0, 0, -1, -1);
  };
  QPainter painter(&shown);
  painter.setPen(QPen(Qt::green, 1, Qt::DashLine));
  painter.drawRect(onScreen(allowed_));
  if (!selection_.isNull()) {
    painter.setPen(QPen(Qt::red, 2));
    painter.drawRect(onScreen(selection_));
  }
  painter.end();
  FullImage->setPixmap(shown);
}

}  // namespace vd
