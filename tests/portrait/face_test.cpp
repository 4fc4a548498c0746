// The portrait library on ordinary photographs: the face detector after (or before) the
// locator, the measures and hints of a portrait, and pictures that have no usable face.
#include "BmpImage.h"
#include "FaceDetect.h"
#include "Portrait.h"
#include "TestFrames.h"
#include "TestPictures.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QTransform>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

using InFolder = PictureFolder;

void WriteBytes(const QString& name, const std::vector<uint8_t>& bytes) {
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())), qint64(bytes.size()));
}

// A picture as the camera's companion leaves it: FullImg.bmp, 24 bits.
void WriteFrame(const QImage& picture) { WriteBytes(QStringLiteral("FullImg.bmp"), BitmapOf(picture)); }

// How GetPortrait goes about it: "" no setting, "0" the locator alone, "2" the face first.
void Configure(const char* faceDetect) {
  QFile::remove(QStringLiteral("CapCfg.ini"));
  if (*faceDetect) {
    QFile f(QStringLiteral("CapCfg.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("[CaptureCfg]\r\nCapIndex=1\r\nFaceDetect=") + faceDetect + "\r\n");
  }
}

QImage Astronaut() { return QImage(QStringLiteral(VD_TEST_DATA "/photo/astronaut.jpg")); }

QByteArray Bytes(const QString& name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The largest face an independent run of the detector sees in a picture.
cv::Rect FaceIn(const QImage& picture) {
  const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  cv::Mat mat(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.constBits()), size_t(grey.bytesPerLine()));
  cv::Mat equalised;
  cv::equalizeHist(mat, equalised);
  cv::CascadeClassifier cascade("/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml");
  std::vector<cv::Rect> faces;
  cascade.detectMultiScale(equalised, faces, 1.05, 3, 0, cv::Size(20, 20));
  cv::Rect best;
  for (const cv::Rect& f : faces)
    if (f.area() > best.area()) best = f;
  return best;
}

std::string Err() { return SelectErr(); }
QString Report() { return QString::fromUtf8(PortraitReport()); }

}  // namespace

// A person before a flag and a model shuttle: the locator finds nothing there, the detector
// finds the face, and the portrait has it in its upper half, whole.
TEST(FaceDetection, CropsAnOrdinaryPhotographTheLocatorCannot) {
  InFolder folder;
  WriteFrame(Astronaut());
  Configure("0");
  EXPECT_FALSE(GetPortrait("out.jpg", 156, 114, 200));
  const std::string locatorSays = Err();
  EXPECT_FALSE(locatorSays.empty());
  EXPECT_FALSE(QFile::exists("out.jpg"));
  EXPECT_TRUE(Report().isEmpty());

  for (const char* setting : {"", "1", "2"}) {
    SCOPED_TRACE(setting);
    Configure(setting);
    QFile::remove("out.jpg");
    ASSERT_TRUE(GetPortrait("out.jpg", 156, 114, 200)) << Err();
    EXPECT_EQ(Err(), "");
    const QImage out("out.jpg");
    ASSERT_EQ(out.size(), QSize(114, 156));
    const QString report = Report();
    EXPECT_TRUE(report.startsWith(QStringLiteral("定位方法：人脸检测\n"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("提示：符合常见证件照要求"))) << report.toStdString();
    // Asked twice, the same.
    EXPECT_EQ(Report(), report);
    // The face whole inside the portrait with room above it, framed as the locator frames a
    // head (three quarters of the height under a margin): the eyes about half-way down, the
    // face's upper half in the portrait's upper half.
    const cv::Rect face = FaceIn(out);
    ASSERT_GT(face.area(), 0);
    EXPECT_GE(face.x, 0);
    EXPECT_LE(face.x + face.width, out.width());
    EXPECT_GE(face.y, 4);
    EXPECT_LE(face.y + face.height, out.height());
    EXPECT_LT(face.y + face.height * 2 / 5, out.height() * 14 / 25);
    EXPECT_LT(face.y + face.height / 4, out.height() / 2);
    EXPECT_GT(face.width, out.width() / 3);  // a portrait, not a distant figure
  }
}

// Where the locator finds the portrait, it is the one kept, byte for byte, whatever the
// setting; the face detector only comes in when the locator finds nothing.
TEST(FaceDetection, LeavesTheLocatorsPortraitsAsTheyWere) {
  Figure noisy, small, tall;
  noisy.noise = 3;
  small.headRx = 90, small.headRy = 115, small.shoulderTop = 420;
  tall.width = 1280, tall.height = 960, tall.headCx = 640, tall.headTop = 160, tall.headRx = 146, tall.headRy = 186,
  tall.neckWidth = 160, tall.shoulderTop = 626, tall.shoulderWidth = 746;
  for (const Figure& f : {Figure{}, noisy, small, tall}) {
    InFolder folder;
    QByteArray portrait, bitmap;
    for (const char* setting : {"0", "", "2"}) {
      SCOPED_TRACE(setting);
      WriteBytes(QStringLiteral("FullImg.bmp"), FigureBmp(f));
      Configure(setting);
      ASSERT_TRUE(GetPortrait("out.jpg", 156, 114, 200)) << Err();
      if (portrait.isEmpty()) {
        portrait = Bytes("out.jpg"), bitmap = Bytes("Portrait.BMP");
      } else {
        EXPECT_EQ(Bytes("out.jpg"), portrait);
        EXPECT_EQ(Bytes("Portrait.BMP"), bitmap);
      }
      // Measured on the head the locator cut around: its own framing gives no hint; the
      // drawn figure has no face, which is warned.
      const QString report = Report();
      // The head's height where the locator found the chin (three quarters), else said unknown.
      EXPECT_TRUE(report.startsWith(QStringLiteral("定位方法：边缘定位\n头部高度：7")) ||
                  report.startsWith(QStringLiteral("定位方法：边缘定位\n头部高度：未测出（未找到下巴）\n")))
          << report.toStdString();
      for (const char* hint : {"偏小", "偏大", "不足", "过大", "偏左", "偏右"})
        EXPECT_FALSE(report.contains(QString::fromUtf8(hint))) << report.toStdString();
      EXPECT_TRUE(report.contains(QStringLiteral("\n倾斜：未测出（未检测到人脸）\n"))) << report.toStdString();
      EXPECT_TRUE(report.endsWith(QStringLiteral("\n提示：剪切出的照片中没有检测到人脸，请检查照片\n")))
          << report.toStdString();
    }
  }
}

// A picture where both find the portrait (a face on the booth's figure): the locator's is the
// one kept, and measured; first the face detector's by the setting that puts it first.
TEST(FaceDetection, WhereBothFindTheLocatorComesFirst) {
  InFolder folder;
  const Figure figure;
  const bmp::Image drawn = DrawFigure(figure);
  QImage picture(drawn.width, drawn.height, QImage::Format_RGB888);
  for (int y = 0; y < drawn.height; ++y)
    for (int x = 0; x < drawn.width; ++x) {
      const uint8_t* p = drawn.at(x, y);
      picture.setPixel(x, y, qRgb(p[2], p[1], p[0]));
    }
  QPainter painter(&picture);
  QPainterPath head;
  head.addEllipse(QPointF(figure.headCx, figure.headTop + figure.headRy), figure.headRx, figure.headRy);
  painter.setClipPath(head);
  painter.drawImage(QRect(figure.headCx - 170, figure.headTop - 40, 340, 340), Astronaut().copy(130, 10, 190, 190));
  painter.end();
  QByteArray locators;
  for (const char* setting : {"0", "", "2"}) {
    SCOPED_TRACE(setting);
    WriteFrame(picture);
    Configure(setting);
    ASSERT_TRUE(GetPortrait("out.jpg", 156, 114, 200)) << Err();
    const QString report = Report();
    if (*setting == '2') {
      EXPECT_TRUE(report.startsWith(QStringLiteral("定位方法：人脸检测\n"))) << report.toStdString();
      EXPECT_NE(Bytes("out.jpg"), locators);
    } else {
      EXPECT_TRUE(report.startsWith(QStringLiteral("定位方法：边缘定位\n头部高度："))) << report.toStdString();
      // The face in the locator's portrait is found: no warning, and its own framing no hint.
      EXPECT_TRUE(report.endsWith(QStringLiteral("\n提示：符合常见证件照要求\n"))) << report.toStdString();
      if (locators.isEmpty())
        locators = Bytes("out.jpg");
      else
        EXPECT_EQ(Bytes("out.jpg"), locators);
    }
  }
}

// The frame around a face: the locator's framing and its refusals where it does not fit.
TEST(FaceDetection, FramesAroundAFaceAsTheLocatorFramesAHead) {
  const auto face = [](double x, double y, double size) {
    portrait::Face f;
    f.x = x, f.y = y, f.size = size;
    return f;
  };
  const struct {
    const char* name;
    portrait::Face face;
    int width, height;
    const char* refusal;  // empty: framed
  } cases[] = {
      {"in the middle", face(430, 200, 100), 960, 720, ""},
      {"near the left side: moved inside", face(20, 200, 100), 960, 720, ""},
      {"near the right side: moved inside", face(835, 200, 100), 960, 720, ""},
      {"cut by the left side", face(0, 200, 100), 960, 720, "头像位置过偏!"},
      {"too close to the top", face(430, 40, 100), 960, 720, "头像位置过高!"},
      {"too close to the bottom", face(430, 600, 100), 960, 720, "头像位置过低!"},
      {"larger than the picture", face(300, 200, 400), 960, 720, "头像过大!"},
      {"a picture too narrow for the frame", face(15, 200, 100), 130, 720, "头像位置过偏!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    portrait::Rect r;
    const std::string refusal = portrait::FrameFace(c.face, c.width, c.height, 156, 114, &r);
    EXPECT_EQ(refusal, c.refusal);
    if (*c.refusal) continue;
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LT(r.right, c.width);
    EXPECT_LT(r.bottom, c.height);
    const double height = r.bottom - r.top + 1, width = r.right - r.left + 1;
    EXPECT_NEAR(height / width, 156.0 / 114, 0.03);
    // The head three quarters of the height, under a margin of 20/263 of it.
    const portrait::Measures m = portrait::Measure(c.face, r);
    EXPECT_NEAR(m.headShare, 0.75, 0.02);
    EXPECT_NEAR(m.topMargin, 20.0 / 263, 0.01);
  }
}

// The report's lines for a locator's head: an offset that rounds to nothing is centred, a
// head without its chin has no height, a portrait without a face is warned.
TEST(FaceDetection, ALocatorsHeadIsReportedAsItWasCut) {
  const portrait::Rect cut{100, 50, 213, 205};  // 114 x 156
  portrait::Head head;
  head.found = head.chin = true;
  head.top = 62, head.bottom = 178, head.left = 110, head.right = 204;
  const struct {
    double centreX;
    bool chin;
    const char* unavailable;
    const char* report;
  } cases[] = {
      {156.9, true, "",
       "定位方法：边缘定位\n头部高度：75%\n头顶留白：8%\n水平偏移：居中\n倾斜：未测出（未检测到人脸）\n"
       "提示：剪切出的照片中没有检测到人脸，请检查照片\n"},
      {154.2, true, "",
       "定位方法：边缘定位\n头部高度：75%\n头顶留白：8%\n水平偏移：偏左 2%\n倾斜：未测出（未检测到人脸）\n"
       "提示：剪切出的照片中没有检测到人脸，请检查照片\n"},
      {170, false, "模型文件不存在",
       "定位方法：边缘定位\n头部高度：未测出（未找到下巴）\n头顶留白：8%\n水平偏移：偏右 12%（头部偏右）\n"
       "倾斜：未测出（人脸检测不可用：模型文件不存在）\n提示：头部偏右\n"},
  };
  for (const auto& c : cases) {
    portrait::Head h = head;
    h.centreX = c.centreX, h.chin = c.chin;
    EXPECT_EQ(portrait::Report("边缘定位", portrait::MeasureLocated(h, cut, nullptr, c.unavailable)), c.report);
  }
  // With the face found in it: its tilt, and no warning.
  portrait::Face face;
  face.x = 120, face.y = 90, face.size = 75, face.found = 1;
  face.eyes = true, face.leftEyeX = 140, face.leftEyeY = 110, face.rightEyeX = 175, face.rightEyeY = 111;
  head.centreX = 157;
  EXPECT_EQ(portrait::Report("边缘定位", portrait::MeasureLocated(head, cut, &face)),
            "定位方法：边缘定位\n头部高度：75%\n头顶留白：8%\n水平偏移：居中\n倾斜：1.6°\n提示：符合常见证件照要求\n");
}

// Pictures without a usable face: the locator's message, or the detector's refusal of a
// face the border cuts; never a portrait, never a crash.
TEST(FaceDetection, PicturesWithoutAUsableFaceAreRefusedWithAMessage) {
  QImage flat(960, 720, QImage::Format_RGB888);
  flat.fill(QColor(200, 205, 210));
  QImage tiny(1, 1, QImage::Format_RGB888);
  tiny.fill(Qt::gray);
  // The face cut by the left border.
  const QImage cut = Astronaut().copy(215, 0, 297, 512);
  // 60 million pixels of wall.
  QImage huge(10000, 6000, QImage::Format_RGB888);
  huge.fill(QColor(180, 180, 175));
  const struct {
    const char* name;
    const QImage* picture;
    const char* message;  // empty: any message
  } cases[] = {
      {"no person", &flat, "没有找到人像!"},
      {"one pixel", &tiny, ""},
      {"face cut by the border", &cut, ""},
      {"60 million pixels", &huge, "没有找到人像!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InFolder folder;
    WriteFrame(*c.picture);
    for (const char* setting : {"", "2"}) {
      Configure(setting);
      EXPECT_FALSE(GetPortrait("out.jpg", 156, 114, 200));
      EXPECT_FALSE(Err().empty());
      if (*c.message) {
        EXPECT_EQ(Err(), c.message);
      }
      EXPECT_FALSE(QFile::exists("out.jpg"));
      EXPECT_TRUE(Report().isEmpty());
    }
  }
}

// Two people: the larger face is the portrait's (the smaller one is grey here, so the
// portrait's colour tells which was taken).
TEST(FaceDetection, OfSeveralFacesTheLargestIsTaken) {
  InFolder folder;
  QImage group(1300, 700, QImage::Format_RGB888);
  group.fill(QColor(120, 130, 140));
  QPainter painter(&group);
  painter.drawImage(QPoint(20, 140), Astronaut().scaled(420, 420).convertToFormat(QImage::Format_Grayscale8));
  painter.drawImage(QPoint(700, 60), Astronaut());
  painter.end();
  WriteFrame(group);
  Configure("2");
  ASSERT_TRUE(GetPortrait("out.jpg", 156, 114, 200)) << Err();
  const QString report = Report();
  EXPECT_TRUE(report.startsWith(QStringLiteral("定位方法：人脸检测\n画面中有2张人脸"))) << report.toStdString();
  const QImage out("out.jpg");
  double saturation = 0;
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) saturation += QColor(out.pixel(x, y)).hsvSaturation();
  EXPECT_GT(saturation / (out.width() * out.height()), 40);
}

// The hints: a portrait cut beside the face, and a tilted head.
TEST(FaceDetection, HintsSayWhatIsOutsideTheUsualRange) {
  {
    // The hand selection a little right of the face: the face sits left in the portrait.
    InFolder folder;
    WriteFrame(Astronaut());
    ASSERT_TRUE(ManualSelectRect("out.jpg", 156, 114, 200, 205, 20, 330, 160)) << Err();
    const QString report = Report();
    EXPECT_TRUE(report.startsWith(QStringLiteral("定位方法：手工剪切\n"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("水平偏移：偏左"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("（头部偏左）"))) << report.toStdString();
    // The selection leaves much room round the head: a small head too.
    EXPECT_TRUE(report.contains(QStringLiteral("（头部偏小）"))) << report.toStdString();
  }
  {
    InFolder folder;
    QImage tilted(700, 700, QImage::Format_RGB888);
    tilted.fill(QColor(210, 210, 210));
    QPainter painter(&tilted);
    painter.translate(350, 350);
    painter.rotate(-14);
    painter.drawImage(QPoint(-256, -256), Astronaut());
    painter.end();
    WriteFrame(tilted);
    ASSERT_TRUE(GetPortrait("out.jpg", 156, 114, 200)) << Err();
    const QString report = Report();
    EXPECT_TRUE(report.contains(QStringLiteral("（头部倾斜）"))) << report.toStdString();
  }
}

// The setting as offices write CapCfg.ini: any case, spaces, a byte-order mark, quotes.
TEST(FaceDetection, TheSettingIsReadAsOfficesWriteIt) {
  const struct {
    const char* text;
    int setting;
  } cases[] = {
      {"", 1},
      {"[CaptureCfg]\r\nCapIndex=1\r\nFaceDetect=2\r\n", 2},
      {"\xEF\xBB\xBF[capturecfg]\nfacedetect = 0\n", 0},
      {"[ CaptureCfg ]\nFaceDetect=\"2\"\n", 2},
      {"[Simulator]\nFaceDetect=2\n[CaptureCfg]\nCapIndex=1\n", 1},  // another section's key
      {"[CaptureCfg]\nFaceDetect=3\n", 1},
      {"[CaptureCfg]\nFaceDetect=yes\nFaceDetect=0\n", 0},
      {"[CaptureCfg]\nFaceDetect", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(portrait::FaceDetectSetting(c.text), c.setting) << c.text;
}
