#include "PortraitCommand.h"
#include "Workspace.h"

#include "Errors.h"
#include "Files.h"
#include "Globals.h"
#include "JpegCodec.h"
#include "PhotoSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QTemporaryDir>

#include <thread>
#include <vector>

namespace vd::cli {

namespace {

// The largest camera picture the command reads (a 64-megapixel JPEG is far smaller).
constexpr qint64 kLargestCameraPicture = 256LL * 1024 * 1024;

}  // namespace

// The portrait libraries sit beside the program and are loaded by name, as vd does.
int PortraitCommand(const Options& o) {
  const QString frame = QFileInfo(o.args[0]).absoluteFilePath();
  const QString output = QFileInfo(o.args[1]).absoluteFilePath();
  if (const QString why = OrdinaryFileProblem(frame); !why.isEmpty()) {
    Err(why);
    return 1;
  }
  QList<int> area;
  if (o.named.contains(QStringLiteral("manual"))) {
    for (const QString& part : o.named.value(QStringLiteral("manual")).split(QLatin1Char(','))) {
      bool ok = false;
      area << part.trimmed().toInt(&ok);
      if (!ok) area.clear();
    }
    if (area.size() != 4) {
      Err(QStringLiteral("--manual 须为 L,T,R,B 四个整数"));
      return 2;
    }
  }
  // The libraries work in the current directory, on FullImg.bmp.
  QTemporaryDir work;
  if (!work.isValid()) throw VdError(QStringLiteral("无法创建临时目录"));
  const QString previous = QDir::currentPath();
  if (!QDir::setCurrent(work.path())) throw VdError(QStringLiteral("无法进入临时目录：%1").arg(work.path()));
  // The workspace's camera settings say how the library looks for the portrait.
  const QString settings = QDir(Globals().AppDir).filePath(QStringLiteral("CapCfg.ini"));
  if (QFileInfo::exists(settings) && !QFile::copy(settings, QStringLiteral("CapCfg.ini"))) {
    QDir::setCurrent(previous);
    throw VdError(QStringLiteral("无法复制相机设置：%1").arg(settings));
  }
  // The libraries are loaded, and the face detector's cascades (which the report reads)
  // begun, on a thread of their own while the camera picture is decoded.
  const QString dir = ProgramLibraryDir(QCoreApplication::applicationDirPath());
  QLibrary manual(dir + QStringLiteral("/ManualSel")), portrait(dir + QStringLiteral("/Portrait"));
  std::thread loading([&manual, &portrait] {
    manual.load();
    if (portrait.load())
      if (auto prepare = reinterpret_cast<void (*)()>(portrait.resolve("PrepareFaceDetector"))) prepare();
  });
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{loading};
  QByteArray picture;
  const ReadOutcome read = ReadRegularFile(frame, kLargestCameraPicture, &picture);
  const bool isBmp = read == ReadOutcome::Read && picture.startsWith("BM");
  const QByteArray source = QFile::encodeName(frame), target = QFile::encodeName(output);
  bool ok = false;
  if (!isBmp && read == ReadOutcome::Read) {
    // As a camera's picture comes in: decoded straight to the locator's 720 rows, the frame
    // the whole decode would be zoomed to, byte for byte (never whole in memory or on disk).
    std::vector<uint8_t> bmp;
    ok = bmp::DecodeCameraFrame(reinterpret_cast<const uint8_t*>(picture.constData()), size_t(picture.size()), &bmp);
    picture.clear();
    if (ok)
      WriteFileAtomically(QStringLiteral("FullImg.bmp"),
                          QByteArray::fromRawData(reinterpret_cast<const char*>(bmp.data()), qsizetype(bmp.size())));
  }
  loading.join();
  using Convert = bool (*)(const char*, const char*);
  using Auto = bool (*)(const char*, int, int, int);
  using Rect = bool (*)(const char*, int, int, int, int, int, int, int);
  using Error = const char* (*)();
  auto toBmp = reinterpret_cast<Convert>(manual.resolve("BMPTo24BMP"));
  auto getPortrait = reinterpret_cast<Auto>(portrait.resolve("GetPortrait"));
  auto selectRect = reinterpret_cast<Rect>(portrait.resolve("ManualSelectRect"));
  auto selectErr = reinterpret_cast<Error>(portrait.resolve("SelectErr"));
  auto report = reinterpret_cast<Error>(portrait.resolve("PortraitReport"));
  if (!toBmp || !getPortrait || !selectRect || !selectErr) {
    QDir::setCurrent(previous);
    Err(QStringLiteral("无法载入人像库：%1 %2").arg(manual.errorString(), portrait.errorString()));
    return 1;
  }
  if (isBmp) ok = toBmp(source.constData(), "FullImg.bmp");
  QString message = ok ? QString() : QStringLiteral("无法读取图像：%1").arg(frame);
  if (ok) {
    const PortraitSize size = PortraitSizeOf(Globals().AppDir);
    ok = area.isEmpty()
             ? getPortrait(target.constData(), size.height, size.width, 200)
             : selectRect(target.constData(), size.height, size.width, 200, area[0], area[1], area[2], area[3]);
    message = ok ? QStringLiteral("成功") : QString::fromUtf8(selectErr());
  }
  // How the portrait was found, and its measures with their hints.
  const QString lines = ok && report ? QString::fromUtf8(report()).trimmed() : QString();
  QDir::setCurrent(previous);
  if (ok) {
    Print(message);
    if (!lines.isEmpty()) Print(lines);
  } else
    Err(message);
  return ok ? 0 : 1;
}

}  // namespace vd::cli
