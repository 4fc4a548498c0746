/*
 * Exercises the Canon camera plug-in against a simulated camera library. Each test resets the
 * simulator, opens the camera through the plug-in's entry points while OnNextDialog answers the
 * camera choice dialog, then checks the simulator's state snapshot and call log. Fault lists set
 * through Faults make chosen library calls return a status, so the tests can check the error texts
 * and that the stages Open reached are undone in reverse. Files the plug-in writes, FullImg.jpg,
 * FullImg.bmp and DCamCanon.CFG, land in the fixture's temporary current folder. Further tests
 * cover the status texts, the stream callbacks, the settings dialog, live view drawn from another
 * thread, separately loaded copies of the plug-in, and the companion converter.
 */
#include "CDSDK.h"
#include "CameraPlugin.h"
#include "CanonStatus.h"
#include "FileStream.h"
#include "PluginTestSupport.h"
#include "ManualSel.h"
#include "Portrait.h"
#include "TestFrames.h"
#include "TestHelpers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QLibrary>
#include <QPainter>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <atomic>
#include <chrono>
#include <thread>

#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace vd::test;

namespace {

// The plug-in's last error text, empty after a success, as the capture test shows.
std::string Err() { return DCCanonErr(); }

// Zero-fills the snapshot first, so fields the simulator leaves alone read as zero or false.
CDSimState State() {
  CDSimState s{};
  CDSimGetState(&s);
  return s;
}

// Everything Open set up must be gone: the library stopped, the source closed, no interface lock
// left, release control and the viewfinder ended.
void ExpectAllReleased() {
  const CDSimState s = State();
  EXPECT_FALSE(s.sdkStarted);
  EXPECT_FALSE(s.sourceOpen);
  EXPECT_EQ(s.uiLocked, 0);
  EXPECT_FALSE(s.releaseControl);
  EXPECT_FALSE(s.viewfinder);
}

// Arms a handler for the next dialog, the camera choice dialog shown during Open, that presses its
// OK button.
void AcceptSelection() {
  OnNextDialog([](QDialog* d) { d->findChild<QPushButton*>("btnOK")->click(); });
}

// Opens the camera, taking the first one offered.
bool OpenCamera() {
  // The handler has to be armed before DCCanonOpen, since Open shows the dialog and waits on it.
  AcceptSelection();
  return DCCanonOpen() != 0;
}

class Canon : public ::testing::Test {
 protected:
  // The simulator keeps state across tests, so each test starts from a reset one.
  void SetUp() override { CDSimReset(); }
  void TearDown() override {
    // Closing first undoes whatever a failed test left open; the reset then clears the call log
    // and state for the next test.
    DCCanonClose();
    CDSimReset();
  }
  // Makes a temporary folder the current directory for the test's life, so the plug-in's files are
  // written there and the previous directory comes back afterwards.
  InFolder folder;
};

}  // namespace

TEST_F(Canon, OpensCapturesAndCloses) {
  ASSERT_TRUE(OpenCamera()) << Err();
  CDSimState s = State();
  // A successful Open leaves the library started, the source open, release control entered and
  // exactly one interface lock held.
  EXPECT_TRUE(s.sdkStarted && s.sourceOpen && s.releaseControl);
  EXPECT_EQ(s.uiLocked, 1);
  EXPECT_EQ(s.imageFormatValue, 1u);
  ASSERT_TRUE(DCCanonCap()) << Err();
  EXPECT_EQ(Err(), "");
  QImage jpeg(folder.path("FullImg.jpg"), "JPEG");
  EXPECT_EQ(jpeg.size(), QSize(2592, 1944));
  // The bitmap is the frame as the portrait locator brings it to its 720 rows (here 719).
  const QByteArray bmp = folder.read("FullImg.bmp");
  ASSERT_GE(bmp.size(), 54);
  EXPECT_TRUE(bmp.startsWith("BM"));
  // The header takes 54 bytes and each row of 959 three-byte pixels is 2877 bytes, padded to 2880
  // to reach a multiple of four, times 719 rows.
  EXPECT_EQ(bmp.size(), 54 + 2880 * 719);
  EXPECT_EQ(QImage::fromData(bmp, "BMP").size(), QSize(959, 719));
  ASSERT_TRUE(DCCanonCap()) << Err();  // any number of pictures
  // Close after captures must release every stage, and a second Close on an already closed camera
  // still reports success.
  EXPECT_TRUE(DCCanonClose());
  ExpectAllReleased();
  EXPECT_TRUE(DCCanonClose());  // closing twice is harmless
}

namespace {

// Mean grey level and the share of the frame the face covers.
struct Look {
  double grey = 0, face = 0;
};
Look LookOf(const QString& path) {
  // Scaling every picture to 324 by 243 makes the measures of different frames comparable.
  const QImage image = QImage(path).scaled(324, 243);
  Look look;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      look.grey += qGray(p);
      // A pixel counts as skin when its red exceeds 150 and is more than 40 above its blue.
      if (qRed(p) > qBlue(p) + 40 && qRed(p) > 150) look.face += 1;  // skin
    }
  const double n = image.width() * image.height();
  // Both sums become shares of the pixel count, grey a mean level from 0 to 255 and face a
  // fraction from 0 to 1.
  look.grey /= n, look.face /= n;
  return look;
}

}  // namespace

TEST_F(Canon, TheCameraFollowsZoomAndExposureAndItsFrameIsCropped) {
  ASSERT_TRUE(OpenCamera()) << Err();
  ASSERT_TRUE(DCCanonCap()) << Err();
  const Look plain = LookOf(folder.path("FullImg.bmp"));
  // Crops a 114 by 156 portrait from the captured frame; the check is that it comes out at least
  // 150 high and at most 114 wide.
  ASSERT_TRUE(GetPortrait("portrait.jpg", 156, 114, 200)) << SelectErr();
  const QImage portrait(folder.path("portrait.jpg"));
  EXPECT_GE(portrait.height(), 150);
  EXPECT_LE(portrait.width(), 114);
  // Closing before writing DCamCanon.CFG matters because the stored settings are only read when
  // the camera is opened.
  DCCanonClose();
  const struct {
    QByteArray settings;  // zoom, exposure code, flash code
    bool zoomed, brighter;
  } shots[] = {{QByteArray("\x0C\x00\x00\x00\x18\x00\x18\x00", 8), true, false},
               {QByteArray("\x00\x00\x00\x00\x13\x00\x18\x00", 8), false, true}};
  for (const auto& shot : shots) {
    folder.write("DCamCanon.CFG", shot.settings);
    ASSERT_TRUE(OpenCamera()) << Err();
    ASSERT_TRUE(DCCanonCap()) << Err();
    DCCanonClose();
    const Look look = LookOf(folder.path("FullImg.bmp"));
    // A zoomed shot must at least double the face's share of the frame, and a brighter exposure
    // must raise the mean grey by more than 20; each shot must show only its own effect.
    EXPECT_EQ(look.face > plain.face * 2, shot.zoomed) << look.face << " " << plain.face;
    EXPECT_EQ(look.grey > plain.grey + 20, shot.brighter) << look.grey << " " << plain.grey;
  }
}

TEST_F(Canon, OpenUndoesEveryStageItReached) {
  // Per the texts checked below, this status has module 12 and error 129, that is 0x0C000081,
  // which reads as CDSDK DEVICE_BUSY.
  const uint32_t busy = CD_STATUS(12, 129);
  const struct {
    const char* call;
    const char* cleanUp;  // the calls after the failing one
  } cases[] = {
      {"CDStartSDK", ""},
      {"CDEnumDeviceReset", "CDFinishSDK"},
      {"CDOpenSource", "CDFinishSDK"},
      {"CDLockUI", "CDCloseSource,CDFinishSDK"},
      {"CDEnterReleaseControl", "CDUnlockUI,CDCloseSource,CDFinishSDK"},
      {"CDSelectReleaseDataKind", "CDExitReleaseControl,CDUnlockUI,CDCloseSource,CDFinishSDK"},
      {"CDSetShootingMode", "CDExitReleaseControl,CDUnlockUI,CDCloseSource,CDFinishSDK"},
      {"CDSetImageFormatAttribute", "CDExitReleaseControl,CDUnlockUI,CDCloseSource,CDFinishSDK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    CDSimReset();
    Faults faults(std::string(c.call) + "=" + std::to_string(busy));
    // The choice dialog is only answered for faults from CDOpenSource on, so the dialog comes
    // after the first two calls.
    if (std::string(c.call) != "CDStartSDK" && std::string(c.call) != "CDEnumDeviceReset") AcceptSelection();
    EXPECT_FALSE(DCCanonOpen());
    EXPECT_EQ(Err(), "模块：CDSDK    错误：DEVICE_BUSY!");
    // LogSince takes the log from the last occurrence of the failing call, so earlier calls of the
    // same name do not count.
    const std::string tail = LogSince(CDSimCallLog(), c.call);
    // For example CDLockUI must be followed by CDCloseSource,CDFinishSDK and nothing else, while
    // CDStartSDK with no clean-up expects the tail "CDStartSDK" with no comma.
    EXPECT_EQ(tail, std::string(c.call) + (*c.cleanUp ? "," : "") + c.cleanUp);
    ExpectAllReleased();
  }
}

TEST_F(Canon, CancellingTheChoiceOrHavingNoCameraGivesUp) {
  OnNextDialog([](QDialog* d) { d->findChild<QPushButton*>("btnCancel")->click(); });
  EXPECT_FALSE(DCCanonOpen());
  EXPECT_EQ(Err(), "用户放弃相机选择!");
  ExpectAllReleased();

  // With no cameras the dialog offers "(None)", and pressing OK still gives up with the same error
  // as cancelling.
  setenv("VD_SIMCAM_DEVICES", "0", 1);
  QString offered;
  OnNextDialog([&](QDialog* d) {
    offered = d->findChild<QComboBox*>("cbbCamera")->currentText();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("选择数码相机"));
    d->findChild<QPushButton*>("btnOK")->click();
  });
  EXPECT_FALSE(DCCanonOpen());
  // Cleared before the checks so a failure cannot leave the variable set for later tests.
  unsetenv("VD_SIMCAM_DEVICES");
  EXPECT_EQ(offered, QStringLiteral("(None)"));
  EXPECT_EQ(Err(), "用户放弃相机选择!");
  ExpectAllReleased();
}

TEST_F(Canon, StoredSettingsAreAppliedAndShortFilesIgnored) {
  const QByteArray eight("\x05\x00\x00\x00\x10\x00\x1D\x00", 8);  // zoom 5, +3 steps, -2 steps
  // A file one byte short of eight is ignored: the zoom stays 0 and CDSetZoomPos is never called.
  folder.write("DCamCanon.CFG", eight.left(7));
  ASSERT_TRUE(OpenCamera()) << Err();
  EXPECT_EQ(State().zoom, 0);
  EXPECT_EQ(std::string(CDSimCallLog()).find("CDSetZoomPos"), std::string::npos);
  DCCanonClose();

  folder.write("DCamCanon.CFG", eight);
  ASSERT_TRUE(OpenCamera()) << Err();
  const CDSimState s = State();
  EXPECT_EQ(s.zoom, 5);
  EXPECT_EQ(s.exposure, 16);
  EXPECT_EQ(s.flashCompensation, 29);
  DCCanonClose();

  // A value the camera refuses is reported, but the camera opens.
  folder.write("DCamCanon.CFG", QByteArray("\x63\x00\x00\x00\x18\x00\x18\x00", 8));
  // The open still succeeds with a refused value, but the refusal's status stays as the error
  // text.
  ASSERT_TRUE(OpenCamera());
  EXPECT_EQ(Err(), "模块：CDSDK    错误：INVALID_PARAMETER!");
}

TEST_F(Canon, ImageFormatIsRetriedAfterNotSupportedOrInvalidParameter) {
  for (uint32_t number : {7u, 96u}) {
    CDSimReset();
    // "#1" faults only the first call; after status 7 or 96 a second attempt sets the format to 6.
    Faults faults("CDSetImageFormatAttribute#1=" + std::to_string(CD_STATUS(12, number)));
    ASSERT_TRUE(OpenCamera()) << Err();
    EXPECT_EQ(State().imageFormatValue, 6u);
    DCCanonClose();
  }
  CDSimReset();
  // Any other status ends Open at once: the log never shows two format calls in a row.
  Faults other("CDSetImageFormatAttribute#1=" + std::to_string(CD_STATUS(12, 129)));
  EXPECT_FALSE(OpenCamera());
  EXPECT_EQ(Err(), "模块：CDSDK    错误：DEVICE_BUSY!");
  EXPECT_EQ(std::string(CDSimCallLog()).find("CDSetImageFormatAttribute,CDSetImageFormatAttribute"), std::string::npos);
}

TEST_F(Canon, CaptureFailuresGiveTheirTexts) {
  // Capturing before any Open fails with the not-started text.
  EXPECT_FALSE(DCCanonCap());
  EXPECT_EQ(Err(), "数码相机尚未启动!");
  ASSERT_TRUE(OpenCamera()) << Err();
  {
    // Each Faults lives only in its block, so the next capture runs without the previous fault.
    Faults f("CDRelease=" + std::to_string(CD_STATUS(3, 132)));
    EXPECT_FALSE(DCCanonCap());
    EXPECT_EQ(Err(), "模块：HLSDK    错误：DEVICE_MEMORY_FULL!");
  }
  {
    Faults f("CDGetReleasedData#1=" + std::to_string(CD_STATUS(77, 500)));
    EXPECT_FALSE(DCCanonCap());
    // CD_STATUS puts the module in the top byte and the error below it, so module 77 and error 500
    // give 0x4D0001F4, a module with no name whose text repeats the code.
    EXPECT_EQ(Err(), "错误代码：0x4D0001F4    错误代码：0x4D0001F4!");
  }
  // The stream cannot create the file: the library's stream error.
  QDir(folder.dir.path()).mkdir("FullImg.jpg");
  EXPECT_FALSE(DCCanonCap());
  EXPECT_EQ(Err(), "模块：CDSDK    错误：STREAM_OPEN_ERROR!");
  QDir(folder.dir.path()).rmdir("FullImg.jpg");
  // The bitmap cannot be written.
  QDir(folder.dir.path()).mkdir("FullImg.bmp");
  EXPECT_FALSE(DCCanonCap());
  EXPECT_EQ(Err(), "图像文件创建失败!");
  QDir(folder.dir.path()).rmdir("FullImg.bmp");
  // A picture the camera cannot decode.
  folder.write("broken.jpg", QByteArray("\xFF\xD8 not a picture", 16));
  // The simulator hands back this file as the camera's picture; after it is unset, capture works
  // again.
  setenv("VD_SIMCAM_PICTURE", folder.path("broken.jpg").toLocal8Bit().constData(), 1);
  EXPECT_FALSE(DCCanonCap());
  unsetenv("VD_SIMCAM_PICTURE");
  EXPECT_EQ(Err(), "模块：CDSDK    错误：FILE_DATA_CORRUPT!");
  EXPECT_TRUE(DCCanonCap()) << Err();
}

TEST(CanonStatus, Texts) {
  using vd::canon::StatusText;
  EXPECT_EQ(StatusText(0), "成功完成指定操作!");
  EXPECT_EQ(StatusText(CD_STATUS(1, 5)), "模块：CLIENT    错误：OPERATION_CANCELLED!");
  EXPECT_EQ(StatusText(CD_STATUS(6, 245)), "模块：VIEW_DECODING    错误：LAST_GENERIC_ERROR_PLUS_ONE!");
  EXPECT_EQ(StatusText(CD_STATUS(12, 129)), "模块：CDSDK    错误：DEVICE_BUSY!");
  // Without a module byte the text shows the whole code but still names the error.
  EXPECT_EQ(StatusText(0x00000081), "错误代码：0x00000081    错误：DEVICE_BUSY!");
  // A known module with an unnamed error 82 prints the code, 0x02000052.
  EXPECT_EQ(StatusText(CD_STATUS(2, 82)), "模块：LLSDK    错误代码：0x02000052!");
  // 0x8C000081 gives the same text as 0x0C000081, so the top bit is left out of the module number.
  EXPECT_EQ(StatusText(0x8C000081u), "模块：CDSDK    错误：DEVICE_BUSY!");  // bit 31 is not the module's
  int step = 99;
  // The test expects code 29 to give step -2 and code 25 to give no step; step 0 maps to code 24,
  // 10 to 0 and -10 to 48.
  EXPECT_TRUE(vd::canon::StepOfCode(29, &step));
  EXPECT_EQ(step, -2);
  EXPECT_FALSE(vd::canon::StepOfCode(25, &step));
  EXPECT_EQ(vd::canon::CodeOfStep(10), 0);
  EXPECT_EQ(vd::canon::CodeOfStep(-10), 48);
  EXPECT_EQ(vd::canon::CodeOfStep(0), 24);
}

TEST(CanonStream, OperationsReportTheLibrarysNumbers) {
  InFolder folder;
  vd::canon::FileStream record;
  cdStream s;
  // Fills the stream callbacks so that each one works on record and the file x.bin.
  vd::canon::PrepareStream(&record, "x.bin", &s);
  cdError err = 0;
  s.Open(s.contextH, 1, &err);
  EXPECT_EQ(err, 163u);  // nothing to read yet
  s.Open(s.contextH, 4, &err);
  EXPECT_EQ(err, 171u);
  s.Tell(s.contextH, &err);
  EXPECT_EQ(err, 166u);
  s.Open(s.contextH, 3, &err);
  ASSERT_EQ(err, 0u);
  s.Open(s.contextH, 3, &err);
  EXPECT_EQ(err, 162u);
  // n carries the byte count in and the count actually moved back out.
  uint32_t n = 5;
  s.Write(s.contextH, "hello", &n, &err);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(n, 5u);
  s.Seek(s.contextH, 9, 0, &err);
  EXPECT_EQ(err, 171u);
  s.Seek(s.contextH, 1, 1, &err);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(s.Tell(s.contextH, &err), 1);
  char buffer[8] = {};
  n = 8;
  // Asking for 8 bytes from position 1 of the five written returns the remaining 4, "ello", with n
  // lowered to 4.
  s.Read(s.contextH, buffer, &n, &err);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(std::string(buffer, n), "ello");
  s.Seek(s.contextH, 3, -2, &err);
  EXPECT_EQ(s.Tell(s.contextH, &err), 3);
  s.Close(s.contextH, &err);
  EXPECT_EQ(err, 0u);
  // Closing twice, and writing after closing, are expected to give their own status numbers.
  s.Close(s.contextH, &err);
  EXPECT_EQ(err, 164u);
  n = 1;
  s.Write(s.contextH, "x", &n, &err);
  EXPECT_EQ(err, 168u);
  // Opening with these flags keeps the five bytes already written, so a read of 8 yields 5.
  s.Open(s.contextH, 1 | 4, &err);  // opens without truncating
  EXPECT_EQ(err, 0u);
  n = 8;
  s.Read(s.contextH, buffer, &n, &err);
  EXPECT_EQ(n, 5u);
  vd::canon::ReleaseStream(&record);
}

TEST_F(Canon, SettingsDialogCancelRestoresAndOkStores) {
  ASSERT_TRUE(OpenCamera()) << Err();
  OnNextDialog([](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), QStringLiteral("数码相机设置"));
    auto* zoom = d->findChild<QSlider*>("tbZoom");
    EXPECT_EQ(zoom->maximum(), 12);
    zoom->setValue(7);
    // The slider moves the camera's zoom at once, before OK or Cancel.
    EXPECT_EQ(State().zoom, 7);  // the camera follows the slider at once
    d->findChild<QSpinBox*>("seExposure")->setValue(2);
    d->findChild<QPushButton*>("btnCancel")->click();
  });
  EXPECT_TRUE(DCCanonSave()) << Err();
  // Cancel puts the zoom and exposure back to what the camera had and writes no file.
  EXPECT_EQ(State().zoom, 0);
  EXPECT_EQ(State().exposure, 24);
  EXPECT_FALSE(QFile::exists(folder.path("DCamCanon.CFG")));

  OnNextDialog([](QDialog* d) {
    d->findChild<QSlider*>("tbZoom")->setValue(4);
    d->findChild<QSpinBox*>("seExposure")->setValue(3);
    d->findChild<QSpinBox*>("seFlash")->setValue(-2);
    d->findChild<QPushButton*>("btnOK")->click();
  });
  EXPECT_TRUE(DCCanonSave()) << Err();
  // OK writes eight bytes, and the camera keeps the codes 16 and 29 for steps +3 and -2.
  EXPECT_EQ(folder.read("DCamCanon.CFG"), QByteArray("\x04\x00\x00\x00\x10\x00\x1D\x00", 8));
  EXPECT_EQ(State().zoom, 4);
  EXPECT_EQ(State().exposure, 16);
  EXPECT_EQ(State().flashCompensation, 29);
  // The dialog shows the stored steps next time.
  OnNextDialog([](QDialog* d) {
    EXPECT_EQ(d->findChild<QSpinBox*>("seExposure")->value(), 3);
    EXPECT_EQ(d->findChild<QSpinBox*>("seFlash")->value(), -2);
    EXPECT_EQ(d->findChild<QSlider*>("tbZoom")->value(), 4);
    d->findChild<QPushButton*>("btnCancel")->click();
  });
  // A cancelled dialog still lets DCCanonSave report success.
  EXPECT_TRUE(DCCanonSave());
}

namespace {

struct Panel {
  // Counters are atomic because Draw and Invalidate may run on the library's viewfinder thread
  // while the test thread reads them.
  std::atomic<int> frames{0}, invalidated{0};
  std::atomic<bool> offThread{true};
  // Records the thread that built the panel, the test's own, so Draw can tell whether it is called
  // from elsewhere.
  std::thread::id ui = std::this_thread::get_id();
  std::atomic<int> firstPixel{-1};
  VdViewWindow window{this, &Panel::Draw, &Panel::Invalidate};
  static void Draw(void* context, const unsigned char* pixels, int width, int height, int stride) {
    auto* p = static_cast<Panel*>(context);
    // offThread stays true only if every frame came from another thread at 320 by 240 with a
    // 960-byte row stride, three bytes per pixel.
    if (std::this_thread::get_id() == p->ui || width != 320 || height != 240 || stride != 960) p->offThread = false;
    // Samples the first byte of the middle pixel of the bottom row, 239 * 320 + 160 pixels in.
    p->firstPixel = pixels[(239 * 320 + 160) * 3];
    ++p->frames;
  }
  static void Invalidate(void* context) { ++static_cast<Panel*>(context)->invalidated; }
  bool waitFrames(int n) {
    // Polls every 5 ms for up to 400 rounds, about two seconds, then reports whether n frames
    // came.
    for (int i = 0; i < 400 && frames < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return frames >= n;
  }
};

}  // namespace

TEST_F(Canon, LiveViewStartsAndStopsWithFramesFromAnotherThread) {
  ASSERT_TRUE(OpenCamera()) << Err();
  Panel panel;
  for (int round = 0; round < 2; ++round) {
    // Counting restarts each round so that each start must deliver its own frames.
    panel.frames = 0;
    ASSERT_TRUE(DCCanonView(&panel.window, VD_VIEW_START));
    EXPECT_TRUE(State().viewfinder);
    EXPECT_TRUE(panel.waitFrames(5));
    EXPECT_TRUE(DCCanonView(&panel.window, VD_VIEW_STOP));
    EXPECT_FALSE(State().viewfinder);
    const int after = panel.frames;
    // The 80 ms pause gives a late frame the chance to show up after the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(panel.frames, after);  // nothing drawn once stopped
  }
  EXPECT_TRUE(panel.offThread);
  // Each stop is expected to invalidate the window once: twice after two rounds, a third time when
  // Close ends the view.
  EXPECT_EQ(panel.invalidated, 2);
  EXPECT_GE(panel.firstPixel, 0);
  EXPECT_EQ(State().uiLocked, 1);  // the view's locks are paired
  // Closing with the view running ends it too.
  ASSERT_TRUE(DCCanonView(&panel.window, VD_VIEW_START));
  EXPECT_TRUE(panel.waitFrames(1));
  EXPECT_TRUE(DCCanonClose());
  ExpectAllReleased();
  EXPECT_EQ(panel.invalidated, 3);
}

TEST_F(Canon, ViewfinderEndsWhenTheInterfaceCannotBeLocked) {
  ASSERT_TRUE(OpenCamera()) << Err();
  Panel panel;
  ASSERT_TRUE(DCCanonView(&panel.window, VD_VIEW_START));
  ASSERT_TRUE(panel.waitFrames(1));
  // The third lock (open, start, stop) fails: the box shows the status, the view still ends.
  Faults faults("CDLockUI#3=" + std::to_string(CD_STATUS(12, 129)));
  QString shown;
  OnNextDialog([&](QDialog* d) {
    // The message box's text label is looked up by its Qt object name, and accept() closes the box
    // so Stop can return.
    shown = d->findChild<QLabel*>("qt_msgbox_label") ? d->findChild<QLabel*>("qt_msgbox_label")->text() : QString();
    d->accept();
  });
  EXPECT_TRUE(DCCanonView(&panel.window, VD_VIEW_STOP));
  EXPECT_EQ(shown, QStringLiteral("ErrorCode = 0x0C000081"));
  EXPECT_FALSE(State().viewfinder);
  // Even with the failed lock the count goes back to the single lock Open holds.
  EXPECT_EQ(State().uiLocked, 1);
  EXPECT_TRUE(DCCanonClose());
  ExpectAllReleased();
}

// The maker's library fails to end the viewfinder, and its thread goes on calling back: no
// frame is drawn once Close has returned, and the plug-in stays loaded for those calls when
// its user unloads it (a copy of the plug-in, loaded and unloaded as the camera binding does).
TEST_F(Canon, NoFrameAfterCloseWhenTheViewfinderWillNotEnd) {
  Dl_info info;
  // dladdr finds the file of the plug-in linked into this test, so a copy of it can be loaded
  // separately.
  ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&DCCanonOpen), &info));
  const QString original = QString::fromLocal8Bit(info.dli_fname);
  const QString copyPath = folder.path("libsnapce.so");
  ASSERT_TRUE(QFile::copy(original, copyPath));
  // The companion library is copied next to it, because Open fails without it as the next test
  // shows.
  ASSERT_TRUE(QFile::copy(QFileInfo(original).absolutePath() + "/libJPGToBMP.so", folder.path("libJPGToBMP.so")));
  // RTLD_LOCAL keeps the copy's symbols apart from the linked plug-in, so the functions below
  // belong to the copy.
  void* copy = dlopen(copyPath.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(copy, nullptr) << dlerror();
  auto open = reinterpret_cast<VdCameraAction>(dlsym(copy, "DCCanonOpen"));
  auto close = reinterpret_cast<VdCameraAction>(dlsym(copy, "DCCanonClose"));
  auto view = reinterpret_cast<VdCameraView>(dlsym(copy, "DCCanonView"));
  AcceptSelection();
  ASSERT_TRUE(open());
  Panel panel;
  ASSERT_TRUE(view(&panel.window, VD_VIEW_START));
  ASSERT_TRUE(panel.waitFrames(2));
  {
    Faults faults("CDTermViewfinder=" + std::to_string(CD_STATUS(12, 129)) +
                  ",CDCloseSource=" + std::to_string(CD_STATUS(12, 129)));
    // With both the viewfinder end and the source close failing, Close still reports success.
    EXPECT_TRUE(close());
  }
  const int drawn = panel.frames;
  const uint32_t called = State().framesSent;
  dlclose(copy);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // framesSent is read from the simulator, whose count grows while the plug-in's window receives
  // nothing.
  EXPECT_GT(State().framesSent, called);  // the library's thread still calls back
  EXPECT_EQ(panel.frames, drawn);         // and nothing reaches the window
  // RTLD_NOLOAD only returns a handle if the copy is still resident, which shows it stayed loaded
  // after its own dlclose; the extra handle is released.
  void* still = dlopen(copyPath.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr);
  if (still) dlclose(still);
}

TEST_F(Canon, WithoutTheCompanionLibraryOpenFails) {
  // A copy of the plug-in in a folder without JPGToBMP.
  Dl_info info;
  ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&DCCanonOpen), &info));
  // Only the plug-in is copied, so its companion cannot be found next to it.
  ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(info.dli_fname), folder.path("libsnapce.so")));
  void* copy = dlopen(folder.path("libsnapce.so").toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(copy, nullptr) << dlerror();
  auto open = reinterpret_cast<VdCameraAction>(dlsym(copy, "DCCanonOpen"));
  auto err = reinterpret_cast<VdCameraError>(dlsym(copy, "DCCanonErr"));
  EXPECT_FALSE(open());
  EXPECT_STREQ(err(), "动态库JPGToBMP.dll不存在!");
  ExpectAllReleased();
  dlclose(copy);
}

TEST(CameraCompanion, WritesTheFrameAsTheLocatorWouldZoomTheWholeDecode) {
  InFolder folder;
  // Loads JPGToBMP from the test program's folder and resolves its conversion function.
  QLibrary companion(QCoreApplication::applicationDirPath() + QStringLiteral("/JPGToBMP"));
  using Convert = int (*)(const char*, const char*);
  const auto toBmp = reinterpret_cast<Convert>(companion.resolve("JPG2BMP"));
  ASSERT_TRUE(toBmp) << companion.errorString().toStdString();
  // Both ways from the camera's JPEG to the portrait, the companion's and the whole decode of
  // the general converter: the same frame once the locator has it, and the same portrait.
  auto bothWays = [&](const QString& what, QSize frameSize) {
    SCOPED_TRACE(what.toStdString());
    // The companion writes FullImg.bmp, whose size is checked before the locator runs.
    ASSERT_TRUE(toBmp("camera.jpg", "FullImg.bmp"));
    EXPECT_EQ(QImage(folder.path("FullImg.bmp"), "BMP").size(), frameSize);
    const bool reduced = GetPortrait("reduced.jpg", 156, 114, 200);
    const std::string reducedError = SelectErr();
    // Read after the locator has run, so the frame is compared in the state the locator left it.
    const QByteArray reducedFrame = folder.read("FullImg.bmp");
    // The general converter then replaces FullImg.bmp from the same JPEG; both ways must give the
    // same result, error, frame and portrait.
    ASSERT_TRUE(JPG2BMP("camera.jpg", "FullImg.bmp"));
    const bool full = GetPortrait("full.jpg", 156, 114, 200);
    EXPECT_EQ(reduced, full);
    EXPECT_EQ(reducedError, std::string(SelectErr()));
    EXPECT_TRUE(reducedFrame == folder.read("FullImg.bmp"));
    EXPECT_EQ(folder.read("reduced.jpg"), folder.read("full.jpg"));
  };

  // Synthetic frames of the usual camera sizes, and frames the locator takes as they are.
  const struct {
    int width, height;
    QSize frame;
  } sizes[] = {{4000, 3000, {959, 719}},
               {2592, 1944, {959, 719}},
               {1920, 1080, {1280, 720}},
               {960, 720, {960, 720}},
               {640, 480, {640, 480}}};
  for (const auto& size : sizes) {
    // The figure is drawn in proportion to its height against 720 rows: for 1944 rows s is 2.7, so
    // the head top sits at row 324.
    const double s = size.height / 720.0;
    Figure f;
    f.width = size.width, f.height = size.height, f.headCx = size.width / 2, f.headTop = int(120 * s);
    f.headRx = int(110 * s), f.headRy = int(140 * s), f.neckWidth = int(120 * s), f.shoulderTop = int(470 * s);
    f.shoulderWidth = int(560 * s), f.noise = 3;
    const std::vector<uint8_t> bytes = FigureBmp(f);
    folder.write("figure.bmp", QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    ASSERT_TRUE(BMP2JPG("figure.bmp", "camera.jpg"));
    bothWays(QStringLiteral("%1 x %2").arg(size.width).arg(size.height), size.frame);
    EXPECT_TRUE(QFile::exists(folder.path("reduced.jpg")));
  }

  // A picture the zoom cannot make (two columns) is written whole; the locator refuses it as
  // it refuses the whole decode.
  QImage narrow(2, 2200, QImage::Format_RGB888);
  narrow.fill(Qt::gray);
  ASSERT_TRUE(narrow.save(folder.path("camera.jpg"), "JPEG", 90));
  // The two-column picture stays 2 by 2200, and both ways must fail or succeed alike.
  bothWays(QStringLiteral("2 x 2200"), QSize(2, 2200));

  // A photograph with all its detail: at twice its size, repeated over 2048 x 1536. The
  // locator may not find a portrait on it; the hand selection of a head gives the same one.
  const QImage photo(QStringLiteral(VD_TEST_DATA "/photo/astronaut.jpg"));
  ASSERT_FALSE(photo.isNull());
  QImage frame(2048, 1536, QImage::Format_RGB888);
  {
    QPainter painter(&frame);
    // The photograph, stretched to 1024 by 1024, is tiled over the frame, filling it two across
    // and one and a half down.
    painter.drawTiledPixmap(
        frame.rect(), QPixmap::fromImage(photo.scaled(1024, 1024, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  }
  ASSERT_TRUE(frame.save(folder.path("camera.jpg"), "JPEG", 90));
  bothWays(QStringLiteral("photograph"), QSize(960, 720));
  const auto select = [](const char* out) { return ManualSelectRect(out, 156, 114, 200, 150, 37, 272, 190); };
  // The first selection runs on the frame left by bothWays' last step, the general converter's;
  // the companion then rewrites the frame for the second.
  ASSERT_TRUE(select("full.jpg")) << SelectErr();
  ASSERT_TRUE(toBmp("camera.jpg", "FullImg.bmp"));
  ASSERT_TRUE(select("reduced.jpg")) << SelectErr();
  EXPECT_EQ(folder.read("reduced.jpg"), folder.read("full.jpg"));
}
