/*
 * Tests the portrait pipeline and its front ends. GetPortrait reads FullImg.bmp from the current
 * directory, locates the head and writes the requested JPEG and Portrait.BMP, with SelectErr
 * holding the last message. ManualSelectRect and ManualSelectionWindow handle a rectangle chosen
 * by hand. The vdcli program is run as a child process and compared with the in-process result and
 * with vdcli-commands. Frames are synthetic figures from Figure and FigureBmp, with one real
 * photograph, and each test first writes its frame into an InFolder.
 */
#include "ManualSel.h"
#include "Locator.h"
#include "Portrait.h"
#include "ManualSelectionWindow.h"

#include <QFileInfo>

#include <tuple>

#include <QLabel>
#include <QMouseEvent>
#include "TestFrames.h"
#include "TestPictures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

// Each test works in a directory of its own, as the library uses the current directory.
struct InFolder : PictureFolder {
  // ASSERT_TRUE inside a helper returns only from the helper; the test goes on but is marked
  // failed.
  void write(const QString& name, const std::vector<uint8_t>& bytes) const {
    ASSERT_TRUE(PictureFolder::write(name, bytes));
  }
};

// Converting to std::string makes EXPECT_EQ against literals compare text.
std::string Err() { return SelectErr(); }

}  // namespace

TEST(Portrait, CropsASyntheticFigure) {
  // Plain and noisy, a smaller figure, and a frame above 720 rows: the portrait is exactly
  // the size asked for (the photo check wants it so), the head framed as located.
  Figure noisy, small, tall;
  noisy.noise = 3;
  small.headRx = 90, small.headRy = 115, small.shoulderTop = 420;
  tall.width = 1280, tall.height = 960, tall.headCx = 640, tall.headTop = 160, tall.headRx = 146, tall.headRy = 186,
  tall.neckWidth = 160, tall.shoulderTop = 626, tall.shoulderWidth = 746;
  // GetPortrait takes height then width (156, 114), while QSize is width then height, hence
  // QSize(114, 156) below.
  for (const Figure& f : {Figure{}, noisy, small, tall}) {
    InFolder folder;
    folder.write("FullImg.bmp", FigureBmp(f));
    ASSERT_TRUE(GetPortrait("out.jpg", 156, 114, 200)) << Err();
    EXPECT_EQ(Err(), "");
    QImage out("out.jpg");
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(out.size(), QSize(114, 156));
    EXPECT_EQ(QImage("Portrait.BMP").size(), QSize(114, 156));
    // Background above the head, the head in the upper part, the person at the bottom.
    auto dark = [&](int x, int y) { return qGray(out.pixel(x, y)) < 120; };
    const int cx = out.width() / 2;
    EXPECT_FALSE(dark(cx, 2));
    EXPECT_TRUE(dark(cx, out.height() / 3));
    EXPECT_TRUE(dark(cx, out.height() - 3));
    EXPECT_FALSE(dark(2, out.height() / 3));  // beside the head
    EXPECT_TRUE(QFile::exists("Portrait.BMP"));
  }
}

TEST(Portrait, FramesAbove720RowsAreScaledAndWrittenBack) {
  // A 720-row frame must stay byte for byte as written; a 721-row one is rewritten with 720 rows.
  for (int rows : {720, 721}) {
    InFolder folder;
    Figure f;
    f.height = rows;
    const std::vector<uint8_t> bytes = FigureBmp(f);
    folder.write("FullImg.bmp", bytes);
    GetPortrait("out.jpg", 156, 114, 200);
    QFile frame("FullImg.bmp");
    ASSERT_TRUE(frame.open(QIODevice::ReadOnly));
    const QByteArray now = frame.readAll();
    // Offset 22 of a BMP header is its height.
    const int height = int(bmp::Le32(reinterpret_cast<const uint8_t*>(now.constData()) + 22));
    EXPECT_EQ(height, 720) << rows;
    if (rows == 720) {
      EXPECT_EQ(now, QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())));
    }
  }
}

TEST(Portrait, LocatorMessages) {
  {
    InFolder folder;
    Figure f;
    f.headTop = 4;  // the head reaches the top rows; the margin above it would start above the image
    folder.write("FullImg.bmp", FigureBmp(f));
    EXPECT_FALSE(GetPortrait("out.jpg", 156, 114, 200));
    EXPECT_EQ(Err(), "头像位置过高!");
  }
  {
    // No flat pixel anywhere near the top centre: no seed, all foreground.
    InFolder folder;
    bmp::Image img = DrawFigure(Figure{});
    // Every pixel whose x + y is odd is set to black, so no region anywhere is flat.
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x)
        if ((x + y) % 2) std::fill(img.at(x, y), img.at(x, y) + 3, 0);
    folder.write("FullImg.bmp", bmp::Encode24(img, 2835));
    EXPECT_FALSE(GetPortrait("out.jpg", 156, 114, 200));
    EXPECT_FALSE(Err().empty());
    // A failed location writes no output file.
    EXPECT_FALSE(QFile::exists("out.jpg"));
  }
  {
    InFolder folder;  // an empty background
    Figure f;
    // With zero sizes and the shoulders starting at row 10000, below the frame, nothing but
    // background is drawn.
    f.headRx = f.headRy = f.neckWidth = f.shoulderWidth = 0;
    f.shoulderTop = 10000;
    folder.write("FullImg.bmp", FigureBmp(f));
    EXPECT_FALSE(GetPortrait("out.jpg", 156, 114, 200));
    EXPECT_EQ(Err(), "没有找到人像!");
  }
}

TEST(Portrait, BadFramesGiveMessagesNotCrashes) {
  InFolder folder;
  // No frame has been written yet.
  EXPECT_FALSE(GetPortrait("out.jpg", 156, 114, 200));
  EXPECT_EQ(Err(), "File FullImg.BMP can't opened!");
  std::vector<uint8_t> frame = FigureBmp(Figure{});
  // Only the first half of a valid frame.
  folder.write("FullImg.bmp", std::vector<uint8_t>(frame.begin(), frame.begin() + frame.size() / 2));
  EXPECT_FALSE(GetPortrait("out.jpg", 156, 114, 200));
  EXPECT_EQ(Err(), "Bmp图像长度错");
  // A well-formed 8-bit picture is refused because the portrait needs 24 bits.
  std::vector<uint8_t> eight(54 + 1024 + 64 * 64, 0);
  bmp::WriteHeader(eight.data(), 64, 64, 8, 0);
  folder.write("FullImg.bmp", eight);
  EXPECT_FALSE(GetPortrait("out.jpg", 156, 114, 200));
  EXPECT_EQ(Err(), "Bmp图像色彩格式错");
  bmp::Put32(frame.data() + 18, 0x7FFFFFFF);
  folder.write("FullImg.bmp", frame);
  EXPECT_FALSE(GetPortrait("out.jpg", 156, 114, 200));
  EXPECT_EQ(Err(), "Bmp格式错");
  // A JPEG that libjpeg rejects never aborts the process.
  folder.write("bad.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2});
  EXPECT_FALSE(JPG2BMP("bad.jpg", "bad.bmp"));
  EXPECT_FALSE(QFile::exists("bad.bmp"));
  EXPECT_FALSE(BMP2JPG("none.bmp", "x.jpg"));
}

TEST(Portrait, ExportsRefuseBadArgumentsWithTheirText) {
  InFolder folder;
  folder.write("FullImg.bmp", FigureBmp(Figure{}));
  const struct {
    const char* path;
    int height, width, dpi;
    const char* error;
  } cases[] = {
      {nullptr, 156, 114, 200, "输出文件名为空!"},   {"", 156, 114, 200, "输出文件名为空!"},
      {"out.jpg", 0, 114, 200, "照片尺寸参数错误!"}, {"out.jpg", 156, -5, 200, "照片尺寸参数错误!"},
      {"out.jpg", 156, 114, -1, "分辨率参数错误!"},  {"out.jpg", 156, 114, 2000000000, "分辨率参数错误!"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(GetPortrait(c.path, c.height, c.width, c.dpi));
    EXPECT_EQ(Err(), c.error) << c.height << "x" << c.width << "@" << c.dpi;
    EXPECT_FALSE(ManualSelectRect(c.path, c.height, c.width, c.dpi, 10, 10, 200, 200));
    EXPECT_EQ(Err(), c.error);
  }
  // No refused call may have written the output.
  EXPECT_FALSE(QFile::exists("out.jpg"));
  // A missing file for the hand selection is a message, not a crash.
  EXPECT_FALSE(FileManualSel(nullptr));
  EXPECT_FALSE(Err().empty());
}

TEST(Portrait, HandSelectionLimitsAndSides) {
  InFolder folder;
  folder.write("FullImg.bmp", FigureBmp(Figure{}));
  // 2 × 156 / 3 = 104 rows at least.
  EXPECT_FALSE(ManualSelectRect("out.jpg", 156, 114, 200, 400, 200, 560, 303));
  EXPECT_EQ(Err(), "头像太小!");
  EXPECT_TRUE(ManualSelectRect("out.jpg", 156, 114, 200, 400, 200, 560, 304)) << Err();
  EXPECT_EQ(Err(), "");
  EXPECT_FALSE(ManualSelectRect("out.jpg", 156, 114, 200, 400, 200, 440, 320));  // 40 wide
  EXPECT_EQ(Err(), "头像太小!");
  // A selection against the left edge is refused as too far left, and one against the top edge as
  // too high.
  EXPECT_FALSE(ManualSelectRect("out.jpg", 156, 114, 200, 0, 100, 120, 400));
  EXPECT_EQ(Err(), "人像偏左!");
  EXPECT_FALSE(ManualSelectRect("out.jpg", 156, 114, 200, 400, 0, 560, 150));
  EXPECT_EQ(Err(), "人像偏上!");
  // This file was written by the accepted selection above.
  QImage out("out.jpg");
  EXPECT_EQ(out.size(), QSize(114, 156));
}

TEST(Portrait, SelectionWindowAndCancel) {
  InFolder folder;
  folder.write("FullImg.BMP", FigureBmp(Figure{}));
  // All-zero limits make the whole 960 × 720 frame allowed; below, −5 and 5000 are clamped to 0
  // and 959.
  ManualSelectionWindow form(QStringLiteral("FullImg.BMP"), 0, 0, 0, 0);
  ASSERT_TRUE(form.loaded());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("手工定位"));
  EXPECT_EQ(form.allowed(), QRect(0, 0, 960, 720));
  EXPECT_FALSE(form.OK->isEnabled());
  form.press(QPoint(500, 300));
  // y = 5000 is clamped to row 719, and the press at (500, 300) with the release gives the
  // normalised rectangle (300, 300)–(500, 719).
  form.move(QPoint(300, 5000));  // clamped into the allowed area
  form.release();
  EXPECT_TRUE(form.OK->isEnabled());
  EXPECT_EQ(form.selection(), QRect(QPoint(300, 300), QPoint(500, 719)));
  // The frame fits the window whole; a drag on the shown picture selects the frame's pixels.
  form.show();
  QCoreApplication::processEvents();
  auto* shown = form.findChild<QLabel*>(QStringLiteral("FullImage"));
  ASSERT_NE(shown, nullptr);
  EXPECT_LT(form.scale(), 1.0);
  EXPECT_LE(shown->pixmap().width(), shown->width());
  EXPECT_LE(shown->pixmap().height(), shown->height());
  EXPECT_GE(shown->pixmap().width(), shown->width() - 2);  // as large as the window allows
  for (const QPoint& p : {QPoint(0, 0), QPoint(480, 360), QPoint(959, 719)})
    EXPECT_LE((form.pictureAt(form.shownAt(p)) - p).manhattanLength(), 2) << p.x() << "," << p.y();
  // Sends synthetic events straight to the label; a move carries no button but has the left button
  // held, so it counts as a drag.
  const auto mouse = [shown](QEvent::Type type, const QPoint& at, Qt::MouseButton button) {
    QMouseEvent event(type, QPointF(at), shown->mapToGlobal(QPointF(at)), button,
                      button == Qt::NoButton ? Qt::LeftButton : button, Qt::NoModifier);
    QApplication::sendEvent(shown, &event);
  };
  mouse(QEvent::MouseButtonPress, form.shownAt(QPoint(200, 100)), Qt::LeftButton);
  mouse(QEvent::MouseMove, form.shownAt(QPoint(700, 600)), Qt::NoButton);
  mouse(QEvent::MouseButtonRelease, form.shownAt(QPoint(700, 600)), Qt::LeftButton);
  const QRect dragged = form.selection();
  EXPECT_LE((dragged.topLeft() - QPoint(200, 100)).manhattanLength(), 3);
  EXPECT_LE((dragged.bottomRight() - QPoint(700, 600)).manhattanLength(), 3);
  form.hide();
  ManualSelectionWindow limited(QStringLiteral("FullImg.BMP"), -5, 10, 5000, 200);
  EXPECT_EQ(limited.allowed(), QRect(QPoint(0, 10), QPoint(959, 200)));
  // (5, 5) lies above row 10, so the press starts no selection and OK stays disabled.
  limited.press(QPoint(5, 5));  // outside the allowed area: no drag
  limited.release();
  EXPECT_FALSE(limited.OK->isEnabled());

  // Cancelling the window through the library.
  QTimer::singleShot(200, [] {
    if (QWidget* w = QApplication::activeModalWidget()) w->findChild<QPushButton*>("CANCEL")->click();
  });
  EXPECT_FALSE(ManualSelect("out.jpg", 156, 114, 200));
  EXPECT_EQ(Err(), "User Canceled!");
}

TEST(Portrait, QueueFillMarksTheSameBackgroundAsRepeatedPasses) {
  for (int noise : {0, 6}) {
    Figure f;
    f.noise = noise;
    f.width = 320, f.height = 240, f.headCx = 160, f.headTop = 40, f.headRx = 40, f.headRy = 50;
    f.neckWidth = 40, f.shoulderTop = 160, f.shoulderWidth = 200;
    // Both background fills on the same edge map, plain and noisy, must mark identical pixels, and
    // over a third of the 320 × 240 frame (25600 pixels) must be background.
    const std::vector<uint8_t> flat = portrait::EdgeMap(DrawFigure(f));
    const std::vector<uint8_t> queue = portrait::BackgroundByQueue(flat, f.width, f.height);
    EXPECT_EQ(queue, portrait::BackgroundByPasses(flat, f.width, f.height)) << noise;
    EXPECT_GT(std::count(queue.begin(), queue.end(), 1), f.width * f.height / 3);
  }
}

TEST(Vdcli, PortraitFromBmpAndJpegFrames) {
  InFolder folder;
  folder.write("frame.bmp", FigureBmp(Figure{}));
  ASSERT_TRUE(BMP2JPG("frame.bmp", "frame.jpg"));
  auto run = [&](const QStringList& args) {
    QProcess p;
    // VDCLI_BIN is the program path given at build time; stdout and stderr are joined and trimmed.
    p.start(QStringLiteral(VDCLI_BIN), args);
    p.waitForFinished(60000);
    return std::make_pair(p.exitCode(),
                          QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed());
  };
  for (const char* frame : {"frame.bmp", "frame.jpg"}) {
    const auto [code, text] = run({"portrait", folder.dir.path() + "/" + frame, folder.dir.path() + "/photo.jpg"});
    EXPECT_EQ(code, 0) << frame << text.toStdString();
    // Success, then how the portrait was found and its measures.
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3) << text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("成功"));
    // A synthetic frame is found by the edge locator; the size is only bounded above here.
    EXPECT_EQ(lines[1], QStringLiteral("定位方法：边缘定位"));
    QImage photo(folder.dir.path() + "/photo.jpg");
    EXPECT_LE(photo.width(), 114);
    EXPECT_LE(photo.height(), 156);
    QFile::remove(folder.dir.path() + "/photo.jpg");
  }
  {
    // An ordinary photograph: the face detector's portrait.
    const auto [code, text] =
        run({"portrait", QStringLiteral(VD_TEST_DATA "/photo/astronaut.jpg"), folder.dir.path() + "/photo.jpg"});
    EXPECT_EQ(code, 0) << text.toStdString();
    // The real photograph goes to face detection and gives exactly 114 × 156.
    EXPECT_TRUE(text.startsWith(QStringLiteral("成功\n定位方法：人脸检测\n头部高度："))) << text.toStdString();
    EXPECT_EQ(QImage(folder.dir.path() + "/photo.jpg").size(), QSize(114, 156));
    QFile::remove(folder.dir.path() + "/photo.jpg");
  }
  // 303 − 200 = 103 rows, too small as in the hand selection test: exit status 1 with that
  // message.
  auto [code, text] = run(
      {"portrait", folder.dir.path() + "/frame.bmp", folder.dir.path() + "/photo.jpg", "--manual", "400,200,560,303"});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(text, QStringLiteral("头像太小!"));
  // std::tie reassigns the structured bindings declared above.
  std::tie(code, text) = run({"portrait", folder.dir.path() + "/none.bmp", folder.dir.path() + "/photo.jpg"});
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(QFile::exists(folder.dir.path() + "/photo.jpg"));
}

// A camera's large JPEG: the command decodes it straight to the locator's 720 rows, and its
// portrait and report are those of the whole decode zoomed down (byte for byte, line for line),
// for a frame the locator frames and a photograph the face detector frames.
TEST(Vdcli, ALargeCameraJpegGivesTheWholeDecodesPortraitAndReport) {
  InFolder folder;
  Figure big;
  // A 4000 × 3000 frame, far above 720 rows, so the command must reduce it.
  big.width = 4000, big.height = 3000, big.headCx = 2000, big.headTop = 500, big.headRx = 460, big.headRy = 580;
  big.neckWidth = 500, big.shoulderTop = 1960, big.shoulderWidth = 2330, big.noise = 3;
  folder.write("big.bmp", FigureBmp(big));
  ASSERT_TRUE(BMP2JPG("big.bmp", "figure.jpg"));
  QFile::remove("big.bmp");
  const QImage astronaut(QStringLiteral(VD_TEST_DATA "/photo/astronaut.jpg"));
  ASSERT_FALSE(astronaut.isNull());
  ASSERT_TRUE(
      astronaut.scaled(2400, 2400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save("person.jpg", "JPEG", 90));
  const QString workspace = folder.dir.path() + "/ws";
  for (const char* jpeg : {"figure.jpg", "person.jpg"}) {
    SCOPED_TRACE(jpeg);
    // Decodes the whole JPEG into FullImg.bmp; GetPortrait then scales it to 720 rows itself.
    ASSERT_TRUE(JPG2BMP(jpeg, "FullImg.bmp"));  // the whole picture
    ASSERT_TRUE(GetPortrait("whole.jpg", 156, 114, 200)) << Err();
    const QString report = QString::fromUtf8(PortraitReport()).trimmed();
    QProcess p;
    p.start(QStringLiteral(VDCLI_BIN),
            {"--workdir", workspace, "portrait", folder.dir.path() + "/" + jpeg, folder.dir.path() + "/command.jpg"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The command prints the success line followed by the same report GetPortrait left.
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QStringLiteral("成功\n") + report);
    QFile whole("whole.jpg"), command("command.jpg");
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly) && command.open(QIODevice::ReadOnly));
    EXPECT_EQ(whole.readAll(), command.readAll());
  }
}

// vdcli makes a portrait itself and hands everything else to vdcli-commands: for each form of
// the command, right or wrong, both programs answer alike (output, errors, exit status, the
// portrait written).
TEST(Vdcli, ThePortraitProgramAndTheWholeOneAnswerAlike) {
  InFolder folder;
  folder.write("frame.bmp", FigureBmp(Figure{}));
  const QString dir = folder.dir.path(), frame = dir + "/frame.bmp", ws = dir + "/ws";
  // vdcli-commands is expected beside VDCLI_BIN.
  const QString commands = QFileInfo(QStringLiteral(VDCLI_BIN)).absolutePath() + "/vdcli-commands";
  ASSERT_TRUE(QFileInfo(commands).isExecutable());
  const QList<QStringList> forms = {
      {"portrait", frame, "out.jpg"},
      {"--workdir", ws, "portrait", frame, "out.jpg", "--yes"},
      {"portrait", "--workdir=" + ws, frame, "--manual", "300,120,660,700", "out.jpg"},
      {"portrait", frame, "out.jpg", "--manual=1,2,3"},
      {"portrait", frame},
      {"portrait", frame, "out.jpg", "--bogus"},
      {"portrait", frame, "out.jpg", "--manual"},
      {"portrait", dir + "/none.bmp", "out.jpg"},
      {"portrait", "--help"},
      {"--workdir"},
      {},
      {"user", "list", "--workdir", ws},
  };
  for (const QStringList& args : forms) {
    SCOPED_TRACE(args.join(' ').toStdString());
    QList<std::tuple<int, QByteArray, QByteArray, QByteArray>> answers;
    for (const QString& program : {QStringLiteral(VDCLI_BIN), commands}) {
      // Removing out.jpg first keeps one program's portrait from being credited to the other.
      QFile::remove(dir + "/out.jpg");
      QProcess p;
      p.setWorkingDirectory(dir);
      p.start(program, args);
      ASSERT_TRUE(p.waitForFinished(60000));
      QFile out(dir + "/out.jpg");
      // A missing portrait is recorded as an empty array so absence compares equal too.
      answers.append({p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError(),
                      out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray()});
    }
    EXPECT_EQ(std::get<0>(answers[0]), std::get<0>(answers[1]));
    EXPECT_EQ(std::get<1>(answers[0]), std::get<1>(answers[1]));
    EXPECT_EQ(std::get<2>(answers[0]), std::get<2>(answers[1]));
    EXPECT_EQ(std::get<3>(answers[0]), std::get<3>(answers[1]));
  }
}
