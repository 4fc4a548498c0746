/*
 * Tests that CheckPhotoFile and checkPic judge a JPEG file against the pixel width, height and
 * kilobyte limit in main.ini's [pic] section. Each case writes its bytes to a file in a temporary
 * folder, then compares CheckPhotoFile's PhotoCheck answer with checkPic's boolean. The cases are
 * padded, resized, turned, truncated and non-picture files, plus a settings value that is not a
 * number. A second test requires the demo portraits to fit these settings.
 */
#include "DemoPhoto.h"
#include "Ini.h"
#include "PhotoCheck.h"
#include "TestJpeg.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

// The same picture grown to exactly `size` bytes by a comment segment after SOI.
QByteArray PaddedTo(const QByteArray& jpeg, int size) {
  // The 4 bytes are the FF FE comment marker and its two length bytes. For example, a 3000-byte
  // base padded to 20480 gives a payload of 17476, so the result is exactly 20480 bytes.
  const int payload = size - jpeg.size() - 4;
  // A segment's length field holds at most 65535 and counts its own 2 bytes. An empty result is
  // caught by the loop's isEmpty assertion.
  if (payload < 0 || payload > 65533) return {};
  QByteArray comment("\xFF\xFE", 2);
  comment.append(char((payload + 2) >> 8)).append(char((payload + 2) & 0xFF));
  comment.append(QByteArray(payload, 'c'));
  // The segment goes right after the 2-byte SOI marker, so the rest of the picture is left as it
  // was.
  return jpeg.left(2) + comment + jpeg.mid(2);
}

// main.ini [pic] of the demo workspace: 114 x 156 pixels, 20 KB at most.
QString PhotoSettings(const QTemporaryDir& dir) {
  const QString ini = dir.filePath("main.ini");
  WriteIni(ini, "pic", "x", "114");
  WriteIni(ini, "pic", "y", "156");
  WriteIni(ini, "pic", "size", "20");
  return ini;
}

}  // namespace

TEST(PhotoCheck, SizeLimitIsInclusiveAndPixelsMustMatch) {
  QTemporaryDir dir;
  const QString ini = PhotoSettings(dir);
  const QByteArray base = Jpeg(114, 156);
  // Padding can only grow a file, so the base must start below the limit.
  ASSERT_LT(base.size(), 20 * 1024);
  const struct {
    const char* label;
    QByteArray bytes;
    PhotoCheck expected;
  } cases[] = {
      {"exactly 20 KB", PaddedTo(base, 20 * 1024), PhotoCheck::Fits},
      {"one byte more", PaddedTo(base, 20 * 1024 + 1), PhotoCheck::WrongSize},
      {"small", base, PhotoCheck::Fits},
      {"other pixels", Jpeg(115, 156), PhotoCheck::WrongSize},
      {"turned", Jpeg(156, 114), PhotoCheck::WrongSize},
      {"not a picture", QByteArray("plain text"), PhotoCheck::Unreadable},
      {"truncated", base.left(base.size() / 2), PhotoCheck::Unreadable},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.isEmpty()) << c.label;
    // Every case overwrites the same file, so after the loop it holds the last case, the truncated
    // one.
    const QString path = dir.filePath("photo.jpg");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.bytes);
    f.close();
    QString why;
    EXPECT_EQ(CheckPhotoFile(path, ini, &why), c.expected) << c.label << " " << why.toStdString();
    EXPECT_EQ(checkPic(path, ini), c.expected == PhotoCheck::Fits) << c.label;
  }
  // The truncated file stays in place. The check at the end expects SettingsMissing for it, not
  // Unreadable, so bad settings are reported first.
  ASSERT_EQ(QFileInfo(dir.filePath("photo.jpg")).size(), base.size() / 2);
  // A detailed picture cut off inside its picture data (its header whole) is unreadable too.
  QImage noise(114, 156, QImage::Format_RGB32);
  // Varied pixels keep the compressed data large, so a 70% cut falls inside the picture data
  // rather than the header.
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x)
      noise.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (y * 53) % 256));
  QByteArray detailed;
  QBuffer buffer(&detailed);
  buffer.open(QIODevice::WriteOnly);
  noise.save(&buffer, "JPG", 95);
  QFile cut(dir.filePath("cut.jpg"));
  ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
  cut.write(detailed.left(detailed.size() * 7 / 10));
  cut.close();
  EXPECT_EQ(CheckPhotoFile(dir.filePath("cut.jpg"), ini), PhotoCheck::Unreadable);
  // Settings that are missing or not numbers give their own answer.
  WriteIni(ini, "pic", "size", "二十");
  EXPECT_EQ(CheckPhotoFile(dir.filePath("photo.jpg"), ini), PhotoCheck::SettingsMissing);
}

TEST(PhotoCheck, DemoPortraitsPassIt) {
  QTemporaryDir dir;
  const QString ini = PhotoSettings(dir);
  for (int variant : {0, 1, 7}) {
    const QString path = dir.filePath(QStringLiteral("demo%1.jpg").arg(variant));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(DemoPortraitJpeg(variant));
    f.close();
    QString why;
    EXPECT_EQ(CheckPhotoFile(path, ini, &why), PhotoCheck::Fits) << variant << why.toStdString();
  }
}
