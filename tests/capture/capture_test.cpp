#include "CDSDK.h"
#include "CapOpe.h"
#include "PhotoCheck.h"
#include "ScriptedPrompter.h"
#include "CaptureWindow.h"
#include "TestHelpers.h"
#include "TestJpeg.h"
#include "dc290.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdlib>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

// A program folder of its own with CapCfg.ini, and the scripted prompter.
struct Station {
  QTemporaryDir dir;
  QString app = dir.path() + QLatin1Char('/');
  ScriptedPrompter prompter;
  ScopedPrompter scope{prompter};
  QString libraries = QCoreApplication::applicationDirPath();
  explicit Station(const QByteArray& capCfg = {}) {
    if (!capCfg.isNull()) write("CapCfg.ini", capCfg);
    CDSimReset();
    SCSimReset();
    CaptureGlobals() = CaptureState{};
  }
  ~Station() { unsetenv("VD_SIMCAM_FAIL"); }
  void write(const QString& name, const QByteArray& bytes) const {
    QFile f(app + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  bool exists(const QString& name) const { return QFile::exists(app + name); }
  QByteArray read(const QString& name) const {
    QFile f(app + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

void AcceptCameraChoice() {
  OnNextDialog([](QDialog* d) { d->findChild<QPushButton*>("btnOK")->click(); });
}

bool Enabled(const CaptureWindow& w, const char* name) { return w.findChild<QPushButton*>(name)->isEnabled(); }

}  // namespace

TEST(CapOpe, TheConfigurationChoosesThePlugin) {
  const struct {
    QByteArray ini;
    int index;
    bool loaded;
  } cases[] = {
      {QByteArray(), 0, false},
      {"[CaptureCfg]\nCapIndex=0\n", 0, false},
      {"[capturecfg]\ncapindex=2\nCapCfgFile=C:\\cam\\DCam290.CFG\n", 2, true},
      {"[CaptureCfg]\nCapIndex=5\n", 5, false},
      {"[CaptureCfg]\nCapIndex=258\n", 2, true},  // the low byte
      {"[CaptureCfg]\nCapIndex=x\n", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini.toStdString());
    Station station(c.ini);
    TCapOpe cap(station.app, station.libraries, station.prompter);
    EXPECT_EQ(CaptureGlobals().CapIndex, c.index);
    EXPECT_EQ(cap.pluginLoaded(), c.loaded);
    EXPECT_TRUE(cap.portraitLoaded());
    QString result;
    cap.OpenCamera(result);
    EXPECT_EQ(result, kCaptureSuccess);  // no camera, or the simulated DC290
    cap.TogglePreview(nullptr, result);  // no live view: nothing happens
    EXPECT_EQ(result, kCaptureSuccess);
    EXPECT_EQ(std::string(SCSimCallLog()).empty(), !c.loaded);
  }
  Station station("[CaptureCfg]\nCapIndex=2\nCapCfgFile=D:\\x.CFG\n");
  TCapOpe cap(station.app, station.libraries, station.prompter);
  EXPECT_EQ(CaptureGlobals().CapCfgFile, QStringLiteral("D:\\x.CFG"));
}

TEST(CapOpe, WithoutACameraCaptureOnlyCrops) {
  Station station;
  TCapOpe cap(station.app, station.libraries, station.prompter);
  CaptureGlobals().CurrentImagePath = kCapturePortraitFile;
  QString result;
  cap.Capture(result);
  EXPECT_EQ(result, QStringLiteral("File FullImg.BMP can't opened!"));  // no full picture yet
  // A frame left by an earlier capture is cropped.
  {
    TCapOpe camera(station.app, station.libraries, station.prompter, 1);  // the Canon, in the same folder
    AcceptCameraChoice();
    camera.OpenCamera(result);
    ASSERT_EQ(result, kCaptureSuccess);
    CaptureGlobals().CurrentImagePath = QStringLiteral("first.jpg");
    camera.Capture(result);
    ASSERT_EQ(result, kCaptureSuccess);
  }
  CaptureGlobals().CurrentImagePath = kCapturePortraitFile;
  cap.Capture(result);
  EXPECT_EQ(result, kCaptureSuccess);
  const QImage portrait(station.app + kCapturePortraitFile);
  EXPECT_GE(portrait.width(), 110);
  EXPECT_LE(portrait.width(), 114);
}

TEST(CapOpe, DriverFailuresCarryThePluginsText) {
  Station station("[CaptureCfg]\nCapIndex=2\n");
  TCapOpe cap(station.app, station.libraries, station.prompter);
  QString result;
  setenv("VD_SIMCAM_FAIL", "SC_OpenCamera=-1016", 1);
  cap.OpenCamera(result);
  EXPECT_EQ(result, QStringLiteral("ReOpenErr"));
  unsetenv("VD_SIMCAM_FAIL");
  cap.OpenCamera(result);
  ASSERT_EQ(result, kCaptureSuccess);
  CaptureGlobals().CameraOpened = true;
  setenv("VD_SIMCAM_FAIL", "SC_TakePicture=-1027", 1);
  CaptureGlobals().CurrentImagePath = kCapturePortraitFile;
  cap.Capture(result);
  // The failed picture is the result; nothing is cropped.
  EXPECT_EQ(result, QStringLiteral("CardNotInserted"));
  EXPECT_FALSE(CaptureGlobals().CameraOpened);
  unsetenv("VD_SIMCAM_FAIL");
  CaptureGlobals().CameraOpened = true;
  setenv("VD_SIMCAM_FAIL", "SC_ControlTakePicture=-1013", 1);
  cap.AdjustSettings(result);
  EXPECT_EQ(result, QStringLiteral("NotOpenErr"));
  EXPECT_TRUE(CaptureGlobals().CameraOpened);  // settings leave the flag alone
  unsetenv("VD_SIMCAM_FAIL");
  cap.Capture(result);
  EXPECT_EQ(result, kCaptureSuccess);
  EXPECT_TRUE(station.exists(kCapturePortraitFile));
  cap.CloseCamera(result);
  EXPECT_EQ(result, kCaptureSuccess);
}

TEST(CapOpe, CameraStatusNamesCarryTheirMeaning) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"模块：CDSDK    错误：DEVICE_BUSY!", "模块：CDSDK    错误：DEVICE_BUSY（相机忙）!"},
      {"错误代码：0x00000086    错误：DEVICE_INVALID_PARAMETER!",
       "错误代码：0x00000086    错误：DEVICE_INVALID_PARAMETER（相机参数无效）!"},
      {"模块：CDSDK    错误：DEVICE_NO_DISK!", "模块：CDSDK    错误：DEVICE_NO_DISK（相机中没有存储卡）!"},
      {"CardNotInserted", "CardNotInserted"},
      {"拍照失败：I/O in progress", "拍照失败：I/O in progress"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithCameraStatusMeaning(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
}

TEST(CapOpe, CanonPreviewTogglesStartThenStop) {
  Station station("[CaptureCfg]\nCapIndex=1\n");
  TCapOpe cap(station.app, station.libraries, station.prompter);
  QString result;
  // Before the camera is open the start fails, but the flag still turns.
  cap.TogglePreview(nullptr, result);
  EXPECT_EQ(result, QStringLiteral("数码相机尚未启动!"));
  EXPECT_TRUE(CaptureGlobals().PreviewRunning);
  cap.TogglePreview(nullptr, result);  // the stop
  EXPECT_EQ(result, kCaptureSuccess);
  EXPECT_FALSE(CaptureGlobals().PreviewRunning);
  AcceptCameraChoice();
  cap.OpenCamera(result);
  ASSERT_EQ(result, kCaptureSuccess);
  PreviewPanel panel;
  cap.TogglePreview(panel.window(), result);
  EXPECT_EQ(result, kCaptureSuccess);
  CDSimState s{};
  CDSimGetState(&s);
  EXPECT_TRUE(s.viewfinder);
  QElapsedTimer timer;
  timer.start();
  while (panel.framesShown() < 3 && timer.elapsed() < 3000) QCoreApplication::processEvents();
  EXPECT_GE(panel.framesShown(), 3);
  EXPECT_EQ(panel.frame().size(), QSize(320, 240));
  cap.TogglePreview(panel.window(), result);
  EXPECT_EQ(result, kCaptureSuccess);
  CDSimGetState(&s);
  EXPECT_FALSE(s.viewfinder);
}

TEST(CapOpe, MissingLibrariesAndEntryPoints) {
  // A folder with a "plug-in" that lacks the exports and no Portrait.
  Station station("[CaptureCfg]\nCapIndex=2\n");
  QTemporaryDir libraries;
  ASSERT_TRUE(QFile::copy(station.libraries + "/libJPGToBMP.so", libraries.path() + "/libsnapk29.so"));
  TCapOpe cap(station.app, libraries.path(), station.prompter);
  ASSERT_EQ(station.prompter.shown.size(), 1);
  EXPECT_EQ(station.prompter.shown[0].caption, QStringLiteral("错误"));
  EXPECT_TRUE(station.prompter.shown[0].text.contains(QStringLiteral("Portrait")));
  CaptureGlobals().CameraOpened = true;
  QString result;
  cap.OpenCamera(result);
  EXPECT_EQ(result, QStringLiteral("相机驱动snapk29缺少函数DC290Open"));
  EXPECT_FALSE(CaptureGlobals().CameraOpened);
  cap.AutoCrop(result);
  EXPECT_FALSE(result.isEmpty());
  EXPECT_NE(result, kCaptureSuccess);
  cap.ManualCrop(result);
  EXPECT_NE(result, kCaptureSuccess);
  // A plug-in that is not there at all.
  Station other("[CaptureCfg]\nCapIndex=3\n");
  TCapOpe none(other.app, libraries.path(), other.prompter);
  none.OpenCamera(result);
  EXPECT_TRUE(result.startsWith(QStringLiteral("相机驱动snapk48无法加载"))) << result.toStdString();
}

TEST(CapPicWindow, ButtonSetsAndMessages) {
  Station station("[CaptureCfg]\nCapIndex=1\n");
  station.write(kCapturePortraitFile, "an old portrait");
  CaptureWindow window(station.app, station.libraries);
  window.show();
  EXPECT_FALSE(station.exists(kCapturePortraitFile));  // removed when the window shows
  auto closedSet = [&] {
    EXPECT_TRUE(Enabled(window, "Btn_CapOpen"));
    for (const char* b : {"Btn_SaveCfg", "Btn_CapPic", "Btn_CloseCap", "Btn_CutCap", "Btn_View"})
      EXPECT_FALSE(Enabled(window, b)) << b;
  };
  closedSet();
  // Capture before opening.
  window.capture();
  EXPECT_EQ(station.prompter.captioned(), QStringList{QStringLiteral("错误|先打开相机")});
  station.prompter.clear();
  // A failed open still allows capture and hand crop, and says nothing.
  OnNextDialog([](QDialog* d) { d->findChild<QPushButton*>("btnCancel")->click(); });
  window.Btn_CapOpen->click();
  EXPECT_TRUE(Enabled(window, "Btn_CapPic"));
  EXPECT_TRUE(Enabled(window, "Btn_CutCap"));
  EXPECT_TRUE(Enabled(window, "Btn_CapOpen"));
  EXPECT_TRUE(station.prompter.shown.isEmpty());
  // The hand crop on the frame an earlier capture left, cancelled.
  QImage frame(640, 480, QImage::Format_RGB888);
  frame.fill(Qt::gray);
  ASSERT_TRUE(frame.save(station.app + "FullImg.bmp", "BMP"));
  OnNextDialog([](QDialog* d) { d->findChild<QPushButton*>("CANCEL")->click(); });
  window.Btn_CutCap->click();
  EXPECT_EQ(station.prompter.texts(), QStringList{QStringLiteral("手工剪切没有成功")});
  station.prompter.clear();
  // Opened: the reverse set; closed again.
  AcceptCameraChoice();
  window.Btn_CapOpen->click();
  EXPECT_FALSE(Enabled(window, "Btn_CapOpen"));
  for (const char* b : {"Btn_SaveCfg", "Btn_CapPic", "Btn_CloseCap", "Btn_CutCap", "Btn_View"})
    EXPECT_TRUE(Enabled(window, b)) << b;
  window.Btn_CloseCap->click();
  closedSet();
}

TEST(CapPicWindow, CaptureCropsAndSavesThePortrait) {
  Station station("[CaptureCfg]\nCapIndex=1\n");
  CaptureWindow window(station.app, station.libraries);
  window.show();
  AcceptCameraChoice();
  window.Btn_CapOpen->click();
  ASSERT_TRUE(CaptureGlobals().CameraOpened);
  // The live view in the panel, and its caption.
  window.Btn_View->click();
  EXPECT_EQ(window.Btn_View->text(), QStringLiteral("停止预览"));
  QElapsedTimer timer;
  timer.start();
  while (window.Panel9->framesShown() < 2 && timer.elapsed() < 3000) QCoreApplication::processEvents();
  EXPECT_GE(window.Panel9->framesShown(), 2);
  window.Btn_View->click();
  EXPECT_EQ(window.Btn_View->text(), QStringLiteral("开始预览"));
  // Capture, crop, the question, and the portrait shown.
  station.prompter.answer(true);
  window.Btn_CapPic->click();
  EXPECT_EQ(station.prompter.questions, QStringList{QStringLiteral("确认保存相片吗？")});
  // Exactly the size of the settings, so that the program's own photo check takes it.
  EXPECT_EQ(QImage(station.app + kCapturePortraitFile).size(), QSize(114, 156));
  station.write("main.ini", "[pic]\nx=114\ny=156\nsize=20\n");
  QString why;
  EXPECT_EQ(CheckPhotoFile(station.app + kCapturePortraitFile, station.app + "main.ini", &why), PhotoCheck::Fits)
      << why.toStdString();
  EXPECT_FALSE(window.imgImg_Curr->pixmap().isNull());
  EXPECT_TRUE(station.prompter.shown.isEmpty());
  // Beside the portrait: how it was found, and its measures (the simulated person has no face).
  // Measured on the head the locator cut around, as the saved portrait shows it: the margin
  // above it its framing leaves (20/263), centred, and no hint of the program's own framing;
  // the booth's drawn person has no chin the locator finds, so no head height is claimed.
  const QString booth = window.Lbl_PortraitCheck->text();
  EXPECT_EQ(booth, QStringLiteral("定位方法：边缘定位\n头部高度：未测出（未找到下巴）\n头顶留白：8%\n水平偏移：居中\n"
                                  "倾斜：未测出（未找到双眼）\n提示：其余各项符合常见证件照要求"));
  const QByteArray saved = station.read(kCapturePortraitFile);
  EXPECT_EQ(window.savedPortrait(), saved);
  // Cancel after an automatic crop: the crop reaches the work file (at the size the settings
  // name now), but the portrait the operator saved is still the one before.
  station.write("main.ini", "[pic]\nx=120\ny=160\nsize=30\n");
  QFile::remove(station.app + kCapturePortraitFile);
  station.prompter.answer(false);
  window.Btn_CapPic->click();
  EXPECT_TRUE(station.exists(kCapturePortraitFile));
  EXPECT_EQ(QImage(station.app + kCapturePortraitFile).size(), QSize(120, 160));
  EXPECT_EQ(window.savedPortrait(), saved);
  // A frame without a person: the automatic crop fails.
  station.write("wall.jpg", Jpeg(1600, 1200));
  setenv("VD_SIMCAM_PICTURE", (station.app + "wall.jpg").toLocal8Bit().constData(), 1);
  window.Btn_CapPic->click();
  unsetenv("VD_SIMCAM_PICTURE");
  // The library's reason beside the request to crop by hand.
  ASSERT_EQ(station.prompter.texts().size(), 1);
  EXPECT_EQ(station.prompter.texts()[0], QStringLiteral("自动剪切没有成功，请手工剪切\n原因：没有找到人像!"));
  EXPECT_TRUE(window.imgImg_Curr->pixmap().isNull());
  EXPECT_TRUE(window.Lbl_PortraitCheck->text().isEmpty());
  // An ordinary photograph, a person before a flag, on a plain wall: the locator takes the
  // photograph's edge for a person's, and the measures beside its portrait say it is wrong;
  // with the face detector first (FaceDetect=2) the portrait is the face's.
  QImage room(1024, 768, QImage::Format_RGB888);
  room.fill(QColor(170, 175, 180));
  QPainter(&room).drawImage(QPoint(256, 128), QImage(VD_TEST_DATA "/photo/astronaut.jpg"));
  ASSERT_TRUE(room.save(station.app + "person.jpg", "JPG", 92));
  setenv("VD_SIMCAM_PICTURE", (station.app + "person.jpg").toLocal8Bit().constData(), 1);
  for (const bool faceFirst : {false, true}) {
    SCOPED_TRACE(faceFirst);
    station.write("CapCfg.ini", faceFirst ? "[CaptureCfg]\nCapIndex=1\nFaceDetect=2\n" : "[CaptureCfg]\nCapIndex=1\n");
    station.prompter.shown.clear();
    station.prompter.answer(false);
    window.Btn_CapPic->click();
    EXPECT_TRUE(station.prompter.texts().isEmpty()) << station.prompter.texts().join(' ').toStdString();
    const QString report = window.Lbl_PortraitCheck->text();
    if (faceFirst) {
      EXPECT_TRUE(report.startsWith(QStringLiteral("定位方法：人脸检测\n"))) << report.toStdString();
      EXPECT_TRUE(report.endsWith(QStringLiteral("提示：符合常见证件照要求"))) << report.toStdString();
    } else {
      EXPECT_TRUE(report.startsWith(QStringLiteral("定位方法：边缘定位\n"))) << report.toStdString();
      EXPECT_TRUE(report.contains(QStringLiteral("（头部偏小）"))) << report.toStdString();
    }
  }
  unsetenv("VD_SIMCAM_PICTURE");
  // Closing with the live view running ends it.
  window.Btn_View->click();
  ASSERT_TRUE(CaptureGlobals().PreviewRunning);
  window.Btn_Close->click();
  EXPECT_FALSE(CaptureGlobals().PreviewRunning);
  CDSimState s{};
  CDSimGetState(&s);
  EXPECT_FALSE(s.sourceOpen);
}

// A shot that fails after a good one: the camera's error is shown, and neither the former
// full picture nor the former portrait passes for the new applicant's.
TEST(CapPicWindow, AFailedShotNeverCropsThePreviousPicture) {
  Station station("[CaptureCfg]\nCapIndex=1\n");
  {
    CaptureWindow window(station.app, station.libraries);
    window.show();
    AcceptCameraChoice();
    window.Btn_CapOpen->click();
    station.prompter.answer(true);
    window.Btn_CapPic->click();
    ASSERT_TRUE(station.exists(kCapturePortraitFile));
    ASSERT_TRUE(station.exists("FullImg.bmp"));
    const QByteArray first = FileHash(station.app + kCapturePortraitFile);
    station.prompter.clear();
    setenv("VD_SIMCAM_FAIL", "CDRelease=" + QByteArray::number(CD_STATUS(12, 129)), 1);
    window.Btn_CapPic->click();
    unsetenv("VD_SIMCAM_FAIL");
    EXPECT_TRUE(station.prompter.questions.isEmpty());
    ASSERT_EQ(station.prompter.shown.size(), 1);
    EXPECT_EQ(station.prompter.shown[0].caption, QStringLiteral("错误"));
    // The maker's status with its meaning; the camera released, and the buttons say so.
    EXPECT_EQ(station.prompter.shown[0].text,
              QStringLiteral("模块：CDSDK    错误：DEVICE_BUSY（相机忙）!\n相机已关闭，请重新打开相机"));
    EXPECT_FALSE(station.exists("FullImg.bmp"));
    EXPECT_EQ(FileHash(station.app + kCapturePortraitFile), first);  // the saved portrait stays as it was
    // Nothing shown passes for this shot.
    EXPECT_TRUE(window.imgImg_Curr->pixmap().isNull());
    EXPECT_TRUE(window.Lbl_PortraitCheck->text().isEmpty());
    EXPECT_TRUE(window.Btn_CapOpen->isEnabled());
    EXPECT_FALSE(window.Btn_CapPic->isEnabled());
    // Opened again, the camera takes the next shot.
    station.prompter.clear();
    AcceptCameraChoice();
    window.Btn_CapOpen->click();
    ASSERT_TRUE(CaptureGlobals().CameraOpened);
    station.prompter.answer(true);
    window.Btn_CapPic->click();
    EXPECT_TRUE(station.prompter.shown.isEmpty()) << station.prompter.texts().join('|').toStdString();
    EXPECT_FALSE(window.imgImg_Curr->pixmap().isNull());
  }
  // The binding's own capture says the same.
  TCapOpe cap(station.app, station.libraries, station.prompter);
  QString result;
  AcceptCameraChoice();
  cap.OpenCamera(result);
  ASSERT_EQ(result, kCaptureSuccess);
  CaptureGlobals().CurrentImagePath = QStringLiteral("second.jpg");
  setenv("VD_SIMCAM_FAIL", "CDRelease=" + QByteArray::number(CD_STATUS(12, 129)), 1);
  cap.Capture(result);
  unsetenv("VD_SIMCAM_FAIL");
  EXPECT_NE(result, kCaptureSuccess);
  EXPECT_FALSE(station.exists("second.jpg"));
}

// Two capture windows in a row, the first with its live view used: the second opens the
// camera and shows frames (the plug-in forgot the first window's panel).
TEST(CapPicWindow, ASecondWindowAfterALiveView) {
  Station station("[CaptureCfg]\nCapIndex=1\n");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto window = std::make_unique<CaptureWindow>(station.app, station.libraries);
    window->show();
    AcceptCameraChoice();
    window->Btn_CapOpen->click();
    ASSERT_TRUE(CaptureGlobals().CameraOpened);
    window->Btn_View->click();
    QElapsedTimer timer;
    timer.start();
    while (window->Panel9->framesShown() < 2 && timer.elapsed() < 3000) QCoreApplication::processEvents();
    EXPECT_GE(window->Panel9->framesShown(), 2);
    window->Btn_View->click();
    window->Btn_Close->click();
    window.reset();
  }
}

TEST(CapPicWindow, HandCropSavesOnOkAndKeepsTheFormerPortraitOnCancel) {
  Station station("[CaptureCfg]\nCapIndex=1\n");
  CaptureWindow window(station.app, station.libraries);
  window.show();
  AcceptCameraChoice();
  window.Btn_CapOpen->click();
  station.prompter.answer(true);
  window.Btn_CapPic->click();  // a full picture, and a portrait in temp.jpg
  const QByteArray automatic = [&] {
    QFile f(station.app + kCapturePortraitFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  ASSERT_FALSE(automatic.isEmpty());
  // The operator marks the head by hand on the full picture.
  const auto markHead = [](QDialog* d) {
    QWidget* picture = d->findChild<QWidget*>("FullImage");
    ASSERT_NE(picture, nullptr);
    auto mouse = [picture](QEvent::Type type, QPoint at, Qt::MouseButton button) {
      QMouseEvent event(type, at, picture->mapToGlobal(at), button, button == Qt::NoButton ? Qt::LeftButton : button,
                        Qt::NoModifier);
      QApplication::sendEvent(picture, &event);
    };
    // The head and shoulders of the picture as shown (fitted to the window, centred in it).
    const QSize shown = static_cast<QLabel*>(picture)->pixmap().size();
    const QPoint origin((picture->width() - shown.width()) / 2, (picture->height() - shown.height()) / 2);
    const QPoint from = origin + QPoint(shown.width() * 35 / 100, shown.height() * 13 / 100);
    const QPoint to = origin + QPoint(shown.width() * 65 / 100, shown.height() * 72 / 100);
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(QEvent::MouseMove, to, Qt::NoButton);
    mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton);
    d->findChild<QPushButton*>("OK")->click();
  };
  OnNextDialog(markHead);
  station.prompter.answer(false);  // not saved
  window.Btn_CutCap->click();
  EXPECT_TRUE(station.prompter.texts().isEmpty()) << station.prompter.texts().join(";").toStdString();
  QFile kept(station.app + kCapturePortraitFile);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), automatic);
  kept.close();
  OnNextDialog(markHead);
  station.prompter.answer(true);
  window.Btn_CutCap->click();
  QFile saved(station.app + kCapturePortraitFile);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QByteArray hand = saved.readAll();
  EXPECT_NE(hand, automatic);
  QFile cut(station.app + "FullImg.jpg");
  ASSERT_TRUE(cut.open(QIODevice::ReadOnly));
  EXPECT_EQ(hand, cut.readAll());
  EXPECT_GE(QImage::fromData(hand).height(), 150);
}

TEST(CapPicWindow, CameraSettingsFormWritesTheConfiguration) {
  Station station("[CaptureCfg]\nCapIndex=2\nCapCfgFile=old.CFG\n");
  CameraSettingsWindow form(station.app);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("相机设置"));
  EXPECT_EQ(form.CB_CapType->currentText(), QStringLiteral("柯达DC2900或柯达DC3900"));
  EXPECT_EQ(form.Edt_CfgFile->text(), QStringLiteral("old.CFG"));
  QStringList items;
  for (int i = 0; i < form.CB_CapType->count(); ++i) items << form.CB_CapType->itemText(i);
  EXPECT_EQ(items, (QStringList{QStringLiteral("佳能系列"), QStringLiteral("柯达DC2900或柯达DC3900"),
                                QStringLiteral("柯达DC4800"), QStringLiteral("其他数码相机（libgphoto2）")}));
  form.CB_CapType->setCurrentIndex(3);
  form.Edt_CfgFile->setText("DCamGphoto.CFG");
  form.btnOK->click();
  TCapOpe cap(station.app, station.libraries, station.prompter);
  EXPECT_EQ(CaptureGlobals().CapIndex, 4);
  EXPECT_EQ(CaptureGlobals().CapCfgFile, QStringLiteral("DCamGphoto.CFG"));
  EXPECT_TRUE(cap.pluginLoaded());
  // Without a configured camera nothing is preselected, and OK asks for a choice.
  Station empty;
  CameraSettingsWindow first(empty.app);
  EXPECT_EQ(first.CB_CapType->currentIndex(), -1);
  first.btnOK->click();
  EXPECT_EQ(empty.prompter.captioned(), QStringList{QStringLiteral("注意|请选择相机类型")});
  EXPECT_FALSE(empty.exists("CapCfg.ini"));
}

TEST(CaptureCommand, PrintsSuccessOrTheCamerasText) {
  Station station;
  struct Result {
    int code;
    QString out;
    QString err;  // shown when a check fails
  };
  const auto run = [&](const QStringList& args, const QByteArray& faults = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!faults.isEmpty()) env.insert("VD_SIMCAM_FAIL", QString::fromLatin1(faults));
    // Under the sanitizers, the leak checker's own tracer now and then crashes at the exit of
    // a vdcli that loaded and unloaded the camera libraries ("Tracer caught signal 11"), which
    // turns a good run into exit code 1. Leaks of those libraries are checked by their
    // in-process tests; here the command's result is what is tested.
    if (env.contains("ASAN_OPTIONS")) env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VDCLI_BIN), QStringList{"--workdir", station.app, "capture"} + args);
    p.waitForFinished(60000);
    return Result{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
                  QString::fromUtf8(p.readAllStandardError())};
  };
  const QString output = station.app + "portrait.jpg";
  // No camera configured: nothing to photograph with.
  Result r = run({output});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, QStringLiteral("未配置数码相机"));
  for (const char* plugin : {"snapce", "snapk29", "snapk48"}) {
    SCOPED_TRACE(plugin);
    QFile::remove(output);
    r = run({output, "--plugin", plugin});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, kCaptureSuccess);
    EXPECT_GE(QImage(output).width(), 110);
  }
  // A failed picture is reported, even with an older full picture at hand.
  r = run({output, "--plugin", "snapce"}, "CDRelease=201326721");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, QStringLiteral("模块：CDSDK    错误：DEVICE_BUSY!"));
  r = run({output, "--plugin", "snapk29"}, "SC_OpenCamera=306");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, QStringLiteral("SDKVersion"));
  // The configured camera.
  station.write("CapCfg.ini", "[CaptureCfg]\nCapIndex=3\n");
  r = run({output}, "TakePicture=-2147467259");
  EXPECT_EQ(r.out, QStringLiteral("Error taking picture"));
  r = run({output, "--plugin", "canon"});
  EXPECT_EQ(r.code, 2);
  // Even with a full picture left by the captures above.
  station.write("CapCfg.ini", "[CaptureCfg]\nCapIndex=0\n");
  r = run({output});
  EXPECT_EQ(r.out, QStringLiteral("未配置数码相机"));
}
