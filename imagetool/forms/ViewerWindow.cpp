/*
 * Shows a list of image files one at a time in a full-screen window, either loaded as they are or
 * run through a job's settings as a preview. Open builds the window, and the constructor reads the
 * saved viewer options and shows the start picture. show(index) loads one file into picture_ or
 * records the error text, and paintEvent draws it centred at the size ShownSize derives from the
 * fit or actual-size mode and zoom_. Keys, the wheel, the context menu and the slide timer all
 * move through next, previous and removeCurrent, mostly wrapped in Guarded. Mode, delay and
 * background changes are written back through saveSettings, which also runs on close.
 */
#include "forms/ViewerWindow.h"

#include <QApplication>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSettings>
#include <QWheelEvent>

#include <algorithm>

#include "forms/Guard.h"
#include "forms/ProgressWindow.h"
#include "forms/QtImage.h"
#include "forms/ToolSettings.h"

namespace pixmora {

ViewerWindow::ViewerWindow(QStringList files, int start, QWidget* parent, const JobSettings* preview)
    : QWidget(parent, Qt::Window), files_(std::move(files)) {
  setObjectName(QStringLiteral("ViewerWindow"));
  setWindowTitle(QStringLiteral("Pixmora"));
  setFocusPolicy(Qt::StrongFocus);
  // preview_ holds its own copy, so the caller's JobSettings need not outlive the window.
  if (preview) {
    previewMode_ = true;
    preview_ = *preview;
  }
  auto s = OpenSettings();
  ToolSettings t;
  t.Read(*s);
  fullSize_ = t.viewFullSize != 0;
  delay_ = t.slideShowDelay;
  background_ = QColor(t.viewerRed, t.viewerGreen, t.viewerBlue);
  // Each tick advances one picture; at the last picture the timer stops itself, so the show never
  // wraps around.
  connect(&slideTimer_, &QTimer::timeout, this, [this] {
    Guarded(this, [this] {
      if (index_ + 1 < files_.size())
        next();
      else
        slideTimer_.stop();  // the slide show ends at the last picture
    });
  });
  // Clamps start into the list: with 5 files, 9 becomes 4 and -2 becomes 0. An empty list gives 0,
  // which show treats as out of range.
  show(std::clamp(start, 0, std::max(0, static_cast<int>(files_.size()) - 1)));
}

// An empty list gets a message and a null result. Otherwise the window deletes itself when closed,
// so a stored pointer to it can go stale.
ViewerWindow* ViewerWindow::Open(const QStringList& files, int start, QWidget* parent, const JobSettings* preview) {
  if (files.isEmpty()) {
    QMessageBox::information(parent, QStringLiteral("Pixmora"), QStringLiteral("没有可以显示的图像。"));
    return nullptr;
  }
  auto* viewer = new ViewerWindow(files, start, parent, preview);
  viewer->setAttribute(Qt::WA_DeleteOnClose);
  viewer->showFullScreen();
  return viewer;
}

// Picture, error and zoom are reset first, so an out-of-range index or a failed load never paints
// the previous picture.
void ViewerWindow::show(int index) {
  index_ = index;
  picture_ = QImage();
  error_.clear();
  zoom_ = 1.0;
  if (index < 0 || index >= files_.size()) {
    update();
    return;
  }
  const std::string path = files_[index].toStdString();
  pxedit::Image image;
  std::string why;
  bool ok;
  // Preview mode passes the path and the job settings to PreviewPicture. Otherwise the format
  // comes from the file's extension, and LastError supplies the text painted on failure.
  if (previewMode_) {
    ok = PreviewPicture(preview_, path, image, &why);
  } else {
    ok = image.Load(path, pxedit::FormatOfExtension(QFileInfo(files_[index]).suffix().toStdString()));
    why = image.LastError();
  }
  if (ok)
    picture_ = ToQImage(image);
  else
    error_ = QString::fromStdString(why);
  // The title is set even when loading failed.
  setWindowTitle(QStringLiteral("Pixmora - ") + QFileInfo(files_[index]).fileName());
  update();
}

// Fit mode scales to the window, or to 1024x768 before the window has a size, and zoom applies
// afterwards. For example, a 2000x1000 picture in a 1000x800 window fits at 1000x500, and zoom
// 1.33 makes that 1330x665.
QSize ViewerWindow::ShownSize() const {
  if (picture_.isNull()) return {};
  QSizeF size = picture_.size();
  if (!fullSize_) {
    const QSizeF area = this->size().isEmpty() ? QSizeF(1024, 768) : QSizeF(this->size());
    size.scale(area, Qt::KeepAspectRatio);
  }
  return (size * zoom_).toSize();
}

void ViewerWindow::next() {
  if (index_ + 1 < files_.size()) show(index_ + 1);
}

void ViewerWindow::previous() {
  if (index_ > 0) show(index_ - 1);
}

// The removed callback gets the path before the emptiness check, and an empty list closes the
// window. Otherwise the same index now holds the following file, or the new last one if the last
// was removed.
void ViewerWindow::removeCurrent() {
  if (index_ < 0 || index_ >= files_.size()) return;
  const QString gone = files_.takeAt(index_);
  if (removed) removed(gone);
  if (files_.isEmpty()) {
    QMessageBox::information(this, QStringLiteral("Pixmora"), QStringLiteral("没有可以显示的图像。"));
    close();
    return;
  }
  show(std::min(index_, static_cast<int>(files_.size()) - 1));
}

void ViewerWindow::zoomIn() {
  // Starting from 1, the largest factor reached is 1.33^5, about 4.16.
  if (zoom_ > 4) return;
  zoom_ *= 1.33;
  update();
}

void ViewerWindow::zoomOut() {
  const QSize shown = ShownSize();
  if (shown.width() < 32 || shown.height() < 32) return;
  // 0.7519 is about 1/1.33, so one step out undoes one step in. Zooming out is refused once either
  // shown side is under 32 pixels.
  zoom_ *= 0.7519;
  update();
}

// Leaving fit mode resets zoom and stores the mode at once.
void ViewerWindow::actualSize() {
  fullSize_ = true;
  zoom_ = 1.0;
  saveSettings();
  update();
}

void ViewerWindow::fitImage() {
  fullSize_ = false;
  zoom_ = 1.0;
  saveSettings();
  update();
}

void ViewerWindow::toggleSlideShow() {
  if (slideTimer_.isActive()) {
    slideTimer_.stop();
    return;
  }
  // A delay of 0 gives a zero-interval timer, which fires whenever the event loop is idle.
  slideTimer_.start(delay_ * 1000);
}

void ViewerWindow::setSlideShowDelay(int seconds) {
  // The delay is held to 0 through 100 seconds, matching the dialog's range.
  delay_ = std::clamp(seconds, 0, 100);
  if (slideTimer_.isActive()) slideTimer_.start(delay_ * 1000);  // at once
  saveSettings();
}

void ViewerWindow::askSlideShowDelay() {
  bool ok = false;
  const int seconds = QInputDialog::getInt(this, QStringLiteral("幻灯片延时"), QStringLiteral("幻灯片延时(秒):"),
                                           delay_, 0, 100, 1, &ok);
  if (ok) setSlideShowDelay(seconds);
}

void ViewerWindow::chooseBackground() {
  const QColor c = QColorDialog::getColor(background_, this, QStringLiteral("背景颜色:"));
  if (c.isValid()) setBackground(c);
}

void ViewerWindow::setBackground(const QColor& colour) {
  background_ = colour;
  saveSettings();
  update();
}

void ViewerWindow::saveSettings() {
  // Fills a fresh ToolSettings with the viewer's mode, delay and background, then writes them with
  // WriteViewer.
  auto s = OpenSettings();
  ToolSettings t;
  t.viewFullSize = fullSize_ ? 1 : 0;
  t.slideShowDelay = delay_;
  t.viewerRed = background_.red();
  t.viewerGreen = background_.green();
  t.viewerBlue = background_.blue();
  t.WriteViewer(*s);
}

void ViewerWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), background_);
  if (picture_.isNull()) {
    // The text colour is picked against the background's lightness, so the name and error stay
    // readable.
    p.setPen(background_.lightness() > 128 ? Qt::black : Qt::white);
    const QString text = files_.isEmpty() ? QStringLiteral("没有可以显示的图像。")
                                          : QFileInfo(files_.value(index_)).fileName() + QStringLiteral("\n") + error_;
    p.drawText(rect(), Qt::AlignCenter, text);
    return;
  }
  const QSize shown = ShownSize();
  const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
  // At natural size the picture is drawn directly, without touching the cache.
  if (shown == picture_.size()) {
    p.drawImage(target.topLeft(), picture_);
    return;
  }
  // Scaled once per picture and size, not at every paint.
  if (scaledKey_ != picture_.cacheKey() || scaled_.size() != shown) {
    scaled_ = picture_.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaledKey_ = picture_.cacheKey();
  }
  p.drawImage(target.topLeft(), scaled_);
}

void ViewerWindow::wheelEvent(QWheelEvent* event) {
  Guarded(this, [&] {
    // Backward shows the next picture, forward the previous one, each at zoom 1.
    const int dy = event->angleDelta().y();
    if (dy < 0)
      next();
    else if (dy > 0)
      previous();
    // Resetting here also covers a turn at either end, where next or previous do nothing.
    zoom_ = 1.0;
    update();
  });
  event->accept();
}

void ViewerWindow::keyPressEvent(QKeyEvent* event) {
  Guarded(this, [&] {
    switch (event->key()) {
      case Qt::Key_Right:
      case Qt::Key_PageDown:
      case Qt::Key_Space:
        next();
        break;
      case Qt::Key_Left:
      case Qt::Key_PageUp:
        previous();
        break;
      case Qt::Key_Delete:
        removeCurrent();
        break;
      case Qt::Key_Plus:
      case Qt::Key_Equal:
        zoomIn();
        break;
      case Qt::Key_Minus:
        zoomOut();
        break;
      case Qt::Key_Escape:
        close();
        break;
      default:
        // Unhandled keys go on to QWidget's handler.
        QWidget::keyPressEvent(event);
    }
  });
}

void ViewerWindow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  // Each item calls its member function through Guarded.
  auto item = [&](const QString& text, void (ViewerWindow::*slot)()) {
    QAction* a = menu.addAction(text);
    connect(a, &QAction::triggered, this, [this, slot] { Guarded(this, [this, slot] { (this->*slot)(); }); });
    return a;
  };
  // Next and previous are disabled at the ends of the list.
  item(QStringLiteral("下一张图片"), &ViewerWindow::next)->setEnabled(index_ + 1 < files_.size());
  item(QStringLiteral("上一张图片"), &ViewerWindow::previous)->setEnabled(index_ > 0);
  item(QStringLiteral("从列表中删除"), &ViewerWindow::removeCurrent);
  menu.addSeparator();
  item(QStringLiteral("放大"), &ViewerWindow::zoomIn);
  item(QStringLiteral("缩小"), &ViewerWindow::zoomOut);
  QAction* actual = item(QStringLiteral("实际大小"), &ViewerWindow::actualSize);
  actual->setCheckable(true);
  actual->setChecked(fullSize_);
  QAction* fit = item(QStringLiteral("适合图像"), &ViewerWindow::fitImage);
  fit->setCheckable(true);
  fit->setChecked(!fullSize_);
  menu.addSeparator();
  QAction* slides = item(QStringLiteral("幻灯片"), &ViewerWindow::toggleSlideShow);
  slides->setCheckable(true);
  slides->setChecked(slideTimer_.isActive());
  item(QStringLiteral("幻灯片延时"), &ViewerWindow::askSlideShowDelay);
  item(QStringLiteral("背景颜色:"), &ViewerWindow::chooseBackground);
  menu.addSeparator();
  QAction* quit = menu.addAction(QStringLiteral("退出"));
  // Quit connects straight to close, without Guarded.
  connect(quit, &QAction::triggered, this, &QWidget::close);
  menu.exec(event->globalPos());
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
  // Stops the slide show and stores the options before the base close handling.
  slideTimer_.stop();
  saveSettings();
  QWidget::closeEvent(event);
}

}  // namespace pixmora
