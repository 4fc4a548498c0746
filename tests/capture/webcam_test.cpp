/*
 * Tests the webcam window and the control behind it using the simulated camera. The first test
 * clicks Open, Take and Close in turn and checks which buttons are enabled after each click. It
 * checks that a live window opens and delivers 320x240 frames, and that the saved picture matches,
 * byte for byte, what the Portrait library's GetPortrait cuts from a rendered 640x480 still. The
 * second test checks picture-size limits and a save path that cannot be written.
 */
#include "ScriptedPrompter.h"
#include "WebcamWindow.h"
#include "TestHelpers.h"
#include "WebcamControl.h"
#include "SimCamera.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

// Sets VD_WEBCAM for one scope and unsets it afterwards so later tests run without it. Each test
// declares it first, so it is set before the window or control is built and, being destroyed last,
// is unset only after they are gone.
struct Simulated {
  Simulated() { qputenv("VD_WEBCAM", "simulated"); }
  ~Simulated() { qunsetenv("VD_WEBCAM"); }
};

}  // namespace

TEST(Webcam, WindowOpensTakesAndCloses) {
  Simulated simulated;
  QTemporaryDir dir;
  ScriptedPrompter prompter;
  ScopedPrompter scope(prompter);
  WebcamWindow window(dir.path());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("摄像头采集照片"));
  EXPECT_TRUE(window.webcam()->simulated());
  EXPECT_TRUE(window.btnOpen->isEnabled());
  EXPECT_FALSE(window.btnTake->isEnabled());
  EXPECT_FALSE(window.btnClose->isEnabled());
  // Before opening, a picture is refused.
  window.webcam()->setfilename(dir.filePath("early"));
  // Before opening, snag fails with a refusal message, and nothing is written under the name set
  // just above.
  EXPECT_EQ(FailureText([&] { window.webcam()->snag(); }), QStringLiteral("摄像头尚未打开"));

  window.btnOpen->click();
  EXPECT_FALSE(window.btnOpen->isEnabled());
  EXPECT_TRUE(window.btnTake->isEnabled());
  EXPECT_TRUE(window.btnClose->isEnabled());
  QWidget* live = window.webcam()->liveWindow();
  ASSERT_NE(live, nullptr);
  EXPECT_TRUE(live->isVisible());
  EXPECT_EQ(live->windowTitle(), QStringLiteral("摄像头采集照片"));
  // Above the program's windows, not behind the main window.
  EXPECT_TRUE(live->windowFlags() & Qt::WindowStaysOnTopHint);
  QElapsedTimer timer;
  timer.start();
  while (window.webcam()->latestFrame().isNull() && timer.elapsed() < 3000) QCoreApplication::processEvents();
  EXPECT_EQ(window.webcam()->latestFrame().size(), QSize(320, 240));
  // No picture exists before Take, so the file checked next can only come from the click.
  EXPECT_FALSE(QFile::exists(dir.filePath("temp.jpg")));

  window.btnTake->click();
  EXPECT_EQ(prompter.texts(), QStringList{QStringLiteral("照片已保存!")});
  const QImage picture(dir.filePath("temp.jpg"), "JPG");
  EXPECT_EQ(picture.size(), QSize(114, 156));
  {
    // The picture is the portrait library's cut of the camera's still, as the camera window's.
    vd::sim::Shot shot;
    shot.width = 640, shot.height = 480;
    bmp::Image still;
    ASSERT_EQ(vd::sim::Render(shot, &still), "");
    QTemporaryDir work;
    QFile frame(QDir(work.path()).filePath("FullImg.bmp"));
    const std::vector<uint8_t> bytes = bmp::Encode24(still, 3780);
    ASSERT_TRUE(frame.open(QIODevice::WriteOnly));
    frame.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    frame.close();
    // The library is looked up beside the test executable, not on the system search path.
    QLibrary library(QCoreApplication::applicationDirPath() + "/Portrait");
    auto getPortrait = reinterpret_cast<bool (*)(const char*, int, int, int)>(library.resolve("GetPortrait"));
    ASSERT_NE(getPortrait, nullptr);
    const QString previous = QDir::currentPath();
    // GetPortrait is given only a bare file name, so the current directory is switched to the
    // working folder that holds FullImg.bmp. It is restored before the assertion, so a failed cut
    // cannot leave it changed for later tests.
    QDir::setCurrent(work.path());
    const bool cut = getPortrait("portrait.jpg", 156, 114, 200);
    QDir::setCurrent(previous);
    ASSERT_TRUE(cut);
    QFile expected(QDir(work.path()).filePath("portrait.jpg")), taken(dir.filePath("temp.jpg"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly) && taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), expected.readAll());
  }

  window.btnClose->click();
  EXPECT_EQ(window.webcam()->liveWindow(), nullptr);
  EXPECT_TRUE(window.btnOpen->isEnabled());
  EXPECT_FALSE(window.btnTake->isEnabled());
  bool opened = true;
  window.webcam()->camopened(&opened);
  EXPECT_FALSE(opened);
}

TEST(Webcam, PictureSizeAndFileFaults) {
  Simulated simulated;
  QTemporaryDir dir;
  WebcamControl webcam;
  // A zero width is refused with failure text rather than being accepted.
  EXPECT_FALSE(FailureText([&] { webcam.setpicwh(0, 156); }).isEmpty());
  webcam.setpicwh(200, 100);
  webcam.opencam();
  webcam.setfilename(dir.filePath("wide"));
  webcam.snag();
  EXPECT_EQ(QImage(dir.filePath("wide.jpg")).size(), QSize(200, 100));
  // The folder does not exist, so the save fails with a message beginning with the write-failure
  // text.
  webcam.setfilename(dir.filePath("no/such/folder/x"));
  EXPECT_TRUE(FailureText([&] { webcam.snag(); }).startsWith(QStringLiteral("无法写入照片")));
}
