#include "ManualSelectionWindow.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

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
  box_ = new QScrollArea(this);
  FullImage = new QLabel(box_);
  FullImage->setObjectName(QStringLiteral("FullImage"));
  FullImage->setPixmap(picture_);
  FullImage->resize(picture_.size());
  FullImage->setMouseTracking(true);
  FullImage->installEventFilter(this);
  box_->setWidget(FullImage);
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
  layout->addWidget(box_, 1);
  layout->addLayout(buttons);
  resize(709, 535 + 40);
  const int w = picture_.width(), h = picture_.height();
  if (left == right || top == bottom) {
    allowed_ = QRect(QPoint(0, 0), QPoint(w - 1, h - 1));
  } else {
    allowed_ = QRect(QPoint(left < 0 || left >= w ? 0 : left, top < 0 || top >= h ? 0 : top),
                     QPoint(right < 0 || right >= w ? w - 1 : right, bottom < 0 || bottom >= h ? h - 1 : bottom));
  }
  redraw();
}

void ManualSelectionWindow::press(const QPoint& at) {
  if (dragging_ || !allowed_.contains(at)) return;
  start_ = at;
  dragging_ = true;
}

void ManualSelectionWindow::move(const QPoint& at) {
  if (!dragging_) return;
  const QPoint p(qBound(allowed_.left(), at.x(), allowed_.right()), qBound(allowed_.top(), at.y(), allowed_.bottom()));
  selection_ = QRect(QPoint(qMin(start_.x(), p.x()), qMin(start_.y(), p.y())),
                     QPoint(qMax(start_.x(), p.x()), qMax(start_.y(), p.y())));
  redraw();
  box_->ensureVisible(p.x(), p.y(), 10, 10);
}

void ManualSelectionWindow::release() {
  if (!dragging_) return;
  dragging_ = false;
  OK->setEnabled(true);
}

bool ManualSelectionWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FullImage) {
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
      press(static_cast<QMouseEvent*>(event)->position().toPoint());
    else if (event->type() == QEvent::MouseMove)
      move(static_cast<QMouseEvent*>(event)->position().toPoint());
    else if (event->type() == QEvent::MouseButtonRelease &&
             static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
      release();
  }
  return QDialog::eventFilter(watched, event);
}

void ManualSelectionWindow::redraw() {
  if (picture_.isNull()) return;
  QPixmap shown = picture_;
  QPainter painter(&shown);
  painter.setPen(QPen(Qt::green, 1, Qt::DashLine));
  painter.drawRect(allowed_);
  if (!selection_.isNull()) {
    painter.setPen(QPen(Qt::red, 2));
    painter.drawRect(selection_);
  }
  painter.end();
  FullImage->setPixmap(shown);
}

}  // namespace vd
