/*
 * Drives a webcam for portrait capture, either a real device through Qt Multimedia or a simulated
 * camera that renders frames on a timer. opencam builds a separate always-on-top live window and
 * starts the source. Frames land in Private, where snag and latestFrame read them. snag takes one
 * picture and tries the external portrait library to cut the head and shoulders into the JPEG;
 * otherwise it writes a centred crop scaled to the set size. closecam tears everything down and is
 * also run by the destructor.
 */
#include "WebcamControl.h"
#include "Workspace.h"

#include "Errors.h"
#include "SimCamera.h"

#include <QCamera>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QLabel>
#include <QLibrary>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>
#include <QWidget>

#include <cstring>

namespace vd {

namespace {

// Rows are copied one at a time through scanLine because QImage pads each row to four bytes. The
// first and third bytes of every pixel swap places between the two images' channel orders.
QImage FromSimulated(const bmp::Image& image) {
  QImage out(image.width, image.height, QImage::Format_RGB888);
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* src = image.at(0, y);
    uchar* dst = out.scanLine(y);
    for (int x = 0; x < image.width; ++x) {
      dst[x * 3] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3];
    }
  }
  return out;
}

// The middle of the picture in the target's proportions, scaled to the target.
QImage Fitted(const QImage& frame, int width, int height) {
  // Worked example: a 640x480 frame and a 114x156 target. The source ratio 1.33 exceeds the target
  // ratio 0.73, so the crop is 350 wide (480 x 0.73), starts at x 145 and keeps all 480 rows. A
  // taller source crops rows instead. The final scale ignores aspect ratio, but the crop already
  // matches it.
  const double target = double(width) / height, source = double(frame.width()) / frame.height();
  QRect middle = frame.rect();
  if (source > target) {
    const int w = int(frame.height() * target);
    middle = QRect((frame.width() - w) / 2, 0, w, frame.height());
  } else {
    const int h = int(frame.width() / target);
    middle = QRect(0, (frame.height() - h) / 2, frame.width(), h);
  }
  return frame.copy(middle).scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The head and shoulders cut out of the picture by the portrait library beside the program,
// as the camera window cuts them (the library's own way of finding them, and the settings of
// CapCfg.ini in `appDir`), into `path` at width x height. False when the library is not
// there or finds no portrait: the caller then fits the whole picture.
bool CutPortrait(const QImage& frame, const QString& appDir, const QString& path, int width, int height) {
  // A missing library or a missing GetPortrait entry gives a null pointer, and the check below
  // turns that into false.
  QLibrary library(ProgramLibraryDir(QCoreApplication::applicationDirPath()) + QStringLiteral("/Portrait"));
  using Crop = bool (*)(const char*, int, int, int);
  auto getPortrait = reinterpret_cast<Crop>(library.resolve("GetPortrait"));
  QTemporaryDir work;
  if (!getPortrait || !work.isValid()) return false;
  // The picture as the library reads it: a 24-bit bitmap "FullImg.bmp".
  const QImage rgb = frame.convertToFormat(QImage::Format_RGB888);
  bmp::Image image;
  image.width = rgb.width(), image.height = rgb.height();
  image.pixels.resize(size_t(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y) {
    const uchar* src = rgb.constScanLine(y);
    uint8_t* dst = image.at(0, y);
    for (int x = 0; x < image.width; ++x) {
      dst[x * 3] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3];
    }
  }
  const std::vector<uint8_t> bitmap = bmp::Encode24(image, 3780);
  QFile out(QDir(work.path()).filePath(QStringLiteral("FullImg.bmp")));
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(reinterpret_cast<const char*>(bitmap.data()), qint64(bitmap.size())) != qint64(bitmap.size()))
    return false;
  // A write or flush failure returns false, so the caller falls back to the centred crop.
  if (!out.flush()) return false;
  out.close();
  const QString settings = QDir(appDir).filePath(QStringLiteral("CapCfg.ini"));
  // The settings copy is optional. Absent settings are skipped, but a failed copy of existing
  // settings returns false.
  if (QFileInfo::exists(settings) && !QFile::copy(settings, QDir(work.path()).filePath(QStringLiteral("CapCfg.ini"))))
    return false;
  // The library works in the current folder; a portrait that is not complete is not kept.
  struct InFolder {
    QString previous = QDir::currentPath();
    bool entered;
    // The destructor restores the earlier folder on every exit from the block, including the early
    // return when entering failed.
    explicit InFolder(const QString& dir) : entered(QDir::setCurrent(dir)) {}
    ~InFolder() { QDir::setCurrent(previous); }
  };
  const QString portrait = QDir(work.path()).filePath(QStringLiteral("portrait.jpg"));
  {
    InFolder folder(work.path());
    // This call passes the height before the width. A false answer means no portrait, and the
    // caller fits the whole frame.
    if (!folder.entered || !getPortrait(QFile::encodeName(portrait).constData(), height, width, 200)) return false;
  }
  QFile result(portrait);
  if (!result.open(QIODevice::ReadOnly)) return false;
  QSaveFile file(path);
  const QByteArray bytes = result.readAll();
  // Failing to write the target throws instead of returning false, so snag never writes the
  // fallback crop over a portrait the library did produce.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw VdError(QStringLiteral("无法写入照片：%1").arg(path));
  return true;
}

}  // namespace

struct WebcamControl::Private {
  bool simulated = true;
  bool opened = false;
  int top = 10, left = 10, width = 114, height = 156;
  QString title, fileName;
  std::unique_ptr<QWidget> window;
  QLabel* simulatedView = nullptr;
  QTimer simulatedTimer;
  int simulatedFrame = 0;
  std::unique_ptr<QCamera> camera;
  std::unique_ptr<QMediaCaptureSession> session;
  QVideoWidget* videoWidget = nullptr;
  QImage latest;
  QVideoFrame latestFrame;  // a real webcam's, converted only when a picture is taken
};

WebcamControl::WebcamControl(QObject* owner, Source source) : QObject(owner), d_(std::make_unique<Private>()) {
  // Automatic becomes Simulated when VD_WEBCAM equals simulated in any letter case or no video
  // input exists; otherwise it becomes Device. The choice holds for the object's life.
  if (source == Source::Automatic)
    source = qEnvironmentVariable("VD_WEBCAM").compare(QStringLiteral("simulated"), Qt::CaseInsensitive) == 0 ||
                     QMediaDevices::videoInputs().isEmpty()
                 ? Source::Simulated
                 : Source::Device;
  d_->simulated = source == Source::Simulated;
  // Each tick renders a 320x240 preview. The frame counter advances even when rendering fails, and
  // a failed render skips the tick silently.
  connect(&d_->simulatedTimer, &QTimer::timeout, this, [this] {
    vd::sim::Shot shot;
    shot.width = 320, shot.height = 240;
    bmp::Image image;
    if (!vd::sim::RenderPreview(shot, d_->simulatedFrame++, &image).empty()) return;
    d_->latest = FromSimulated(image);
    if (d_->simulatedView) d_->simulatedView->setPixmap(QPixmap::fromImage(d_->latest));
  });
}

WebcamControl::~WebcamControl() {
  try {
    closecam();
  } catch (...) {
  }
}

bool WebcamControl::simulated() const { return d_->simulated; }
QWidget* WebcamControl::liveWindow() const { return d_->window.get(); }
// A device frame, once one has arrived, takes precedence over the simulated image and is converted
// on each call.
QImage WebcamControl::latestFrame() const { return d_->latestFrame.isValid() ? d_->latestFrame.toImage() : d_->latest; }

// top is the y and left the x: move(10, 20) places the window at x 20, y 10. The values are
// stored, so they also apply to a window opened later.
void WebcamControl::move(int top, int left) {
  d_->top = top, d_->left = left;
  if (d_->window) d_->window->move(left, top);
}

void WebcamControl::setpw(const QString& wintitle) {
  d_->title = wintitle;
  if (d_->window) d_->window->setWindowTitle(wintitle);
}

QString WebcamControl::getver() const {
  return QStringLiteral("webcam 1.0 (%1)").arg(d_->simulated ? "simulated" : "Qt");
}

void WebcamControl::setpicwh(int width, int height) {
  // Each side must be 1 to 10000. A bad pair throws and keeps the previous size.
  if (width <= 0 || height <= 0 || width > 10000 || height > 10000)
    throw VdError(QStringLiteral("照片尺寸无效：%1 x %2").arg(width).arg(height));
  d_->width = width, d_->height = height;
}

void WebcamControl::camopened(bool* value) const {
  if (value) *value = d_->opened;
}

void WebcamControl::setfilename(const QString& filename) { d_->fileName = filename; }

void WebcamControl::opencam() {
  // Opening twice does nothing. Clearing the frames stops a later snag from using a picture from
  // an earlier session.
  if (d_->opened) return;
  d_->latest = QImage();
  d_->latestFrame = QVideoFrame();
  // The live picture stands above the program's windows (the capture window is modal and
  // the main window would otherwise cover it), and comes to the front when it opens.
  d_->window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
  d_->window->setObjectName(QStringLiteral("webcamLive"));
  d_->window->setWindowTitle(d_->title);
  d_->window->move(d_->left, d_->top);
  auto* layout = new QVBoxLayout(d_->window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  if (d_->simulated) {
    d_->simulatedView = new QLabel(d_->window.get());
    d_->simulatedView->setFixedSize(320, 240);
    layout->addWidget(d_->simulatedView);
    // The timer fires about every 33 ms, roughly 30 frames a second, and runs only while the
    // control is open.
    d_->simulatedTimer.start(33);
  } else {
    const auto inputs = QMediaDevices::videoInputs();
    // The window is destroyed before throwing, so a failed open leaves opened false and no window
    // behind.
    if (inputs.isEmpty()) {
      d_->window.reset();
      throw VdError(QStringLiteral("没有找到摄像头"));
    }
    d_->camera = std::make_unique<QCamera>(inputs.first());
    d_->session = std::make_unique<QMediaCaptureSession>();
    d_->videoWidget = new QVideoWidget(d_->window.get());
    d_->videoWidget->setMinimumSize(320, 240);
    layout->addWidget(d_->videoWidget);
    d_->session->setCamera(d_->camera.get());
    d_->session->setVideoOutput(d_->videoWidget);
    // Each delivered frame replaces latestFrame unconverted; conversion waits for snag or
    // latestFrame().
    connect(d_->videoWidget->videoSink(), &QVideoSink::videoFrameChanged, this,
            [this](const QVideoFrame& frame) { d_->latestFrame = frame; });
    d_->camera->start();
    // A start error tears down the session, camera and window, then throws with the camera's
    // message; opened stays false.
    if (d_->camera->error() != QCamera::NoError) {
      const QString why = d_->camera->errorString();
      d_->session.reset();
      d_->camera.reset();
      d_->window.reset();
      throw VdError(QStringLiteral("摄像头无法打开：%1").arg(why));
    }
  }
  d_->window->show();
  d_->window->raise();
  d_->window->activateWindow();
  d_->opened = true;
}

void WebcamControl::closecam() {
  d_->simulatedTimer.stop();
  // The camera stops before the session and camera are destroyed. Both widget pointers are cleared
  // because the widgets are children of the window that reset deletes.
  if (d_->camera) d_->camera->stop();
  d_->session.reset();
  d_->camera.reset();
  d_->videoWidget = nullptr;
  d_->simulatedView = nullptr;
  d_->window.reset();
  d_->latest = QImage();
  d_->latestFrame = QVideoFrame();
  d_->opened = false;
}

void WebcamControl::snag() {
  if (!d_->opened) throw VdError(QStringLiteral("摄像头尚未打开"));
  if (d_->fileName.isEmpty()) throw VdError(QStringLiteral("没有设置照片文件名"));
  QImage frame;
  if (d_->simulated) {
    // A still from the simulated camera at a webcam's size.
    vd::sim::Shot shot;
    shot.width = 640, shot.height = 480;
    bmp::Image image;
    const std::string error = vd::sim::Render(shot, &image);
    if (!error.empty()) throw VdError(QString::fromStdString(error));
    frame = FromSimulated(image);
  } else {
    // The next picture the camera delivers, two seconds at most.
    QElapsedTimer waited;
    waited.start();
    // Because opencam clears latestFrame, the first snag may have to wait for a frame. Events are
    // processed in steps of up to 50 ms without user input, so clicks are not handled during the
    // wait.
    while (!d_->latestFrame.isValid() && waited.elapsed() < 2000)
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    frame = d_->latestFrame.toImage();
    if (frame.isNull()) throw VdError(QStringLiteral("摄像头没有送来画面"));
  }
  const QString path = d_->fileName + QStringLiteral(".jpg");
  // For fileName "C:/app/temp", the JPEG is "C:/app/temp.jpg" and CapCfg.ini is read from
  // "C:/app". When the cut succeeds, the file is already written and nothing else runs.
  if (CutPortrait(frame, QFileInfo(d_->fileName).absolutePath(), path, d_->width, d_->height)) return;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw VdError(QStringLiteral("无法写入照片：%1").arg(path));
  QImageWriter writer(&file, "JPG");
  // The fallback JPEG is written at quality 85 through QSaveFile, so the target is replaced only
  // when the write completes.
  writer.setQuality(85);
  if (!writer.write(Fitted(frame, d_->width, d_->height)) || !file.commit())
    throw VdError(QStringLiteral("无法写入照片：%1").arg(path));
}

}  // namespace vd
