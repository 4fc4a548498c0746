#include "CameraPlugin.h"
#include "PluginTestSupport.h"
#include "TestJpeg.h"

#include <QDateTime>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define VD_LSAN 1
#endif
#endif

using namespace vd::test;

namespace {

// libgphoto2 keeps allocations of the camera drivers it loads and unloads, which the leak
// checker then reports without a module; it is not asked about them here.
#ifdef VD_LSAN
struct LibraryLeaksIgnored {
  __lsan::ScopedDisabler disabler;
};
#else
struct LibraryLeaksIgnored {};
#endif

std::string Err() { return DCGphotoErr(); }

// A folder of pictures as the libgphoto2 folder camera, named in the settings file.
struct FolderCamera {
  InFolder work;
  QString pictures = work.path("card");
  FolderCamera() {
    QDir().mkpath(pictures + "/DCIM/100CANON");
    work.write("DCamGphoto.CFG", ("[Camera]\nModel=Directory Browse\nPort=disk:" + pictures + "\n").toUtf8());
  }
  void add(const QString& relative, const QByteArray& bytes, int ageSeconds) const {
    QFile f(pictures + "/" + relative);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
  }
};

}  // namespace

// The folder camera stands for every camera that cannot be released from the computer: the
// operator takes the picture with the camera's button, and a capture gives the newest JPEG
// that appeared since the camera was opened or last gave one, never an older one.
TEST(Gphoto, FolderCameraGivesOnlyANewJpeg) {
  [[maybe_unused]] LibraryLeaksIgnored ignored;
  FolderCamera camera;
  camera.add("old.jpg", Jpeg(640, 480), 3600);
  camera.add("DCIM/100CANON/IMG_0001.JPG", Jpeg(320, 240), 60);
  ASSERT_TRUE(DCGphotoOpen()) << Err();
  // Only what was there before the opening: the previous applicant's picture is not given.
  EXPECT_FALSE(DCGphotoCap());
  EXPECT_EQ(Err(), "相机上没有新的照片");
  EXPECT_FALSE(QFile::exists(camera.work.path("FullImg.bmp")));
  camera.add("DCIM/100CANON/IMG_0002.JPG", Jpeg(640, 480), 20);
  camera.add("DCIM/100CANON/IMG_0003.JPG", Jpeg(800, 600), 10);
  camera.add("notes.txt", "not a picture", 0);
  ASSERT_TRUE(DCGphotoCap()) << Err();
  EXPECT_EQ(QImage(camera.work.path("FullImg.bmp"), "BMP").size(), QSize(800, 600));
  EXPECT_EQ(QImage(camera.work.path("FullImg.jpg"), "JPEG").size(), QSize(800, 600));
  // Given once: the next capture needs a picture taken after it.
  EXPECT_FALSE(DCGphotoCap());
  EXPECT_EQ(Err(), "相机上没有新的照片");
  camera.add("DCIM/100CANON/IMG_0004.JPG", Jpeg(400, 300), 0);
  ASSERT_TRUE(DCGphotoCap()) << Err();
  EXPECT_EQ(QImage(camera.work.path("FullImg.bmp"), "BMP").size(), QSize(400, 300));
  // Settings and live view where the camera has none.
  EXPECT_FALSE(DCGphotoSave());
  EXPECT_EQ(Err(), "该相机没有可调整的设置!");
  VdViewWindow window{nullptr, nullptr, nullptr};
  EXPECT_FALSE(DCGphotoView(&window, VD_VIEW_START));
  EXPECT_EQ(Err(), "该相机不支持实时取景!");
  EXPECT_TRUE(DCGphotoView(&window, VD_VIEW_STOP));
  EXPECT_TRUE(DCGphotoClose());
  EXPECT_TRUE(DCGphotoClose());
}

TEST(Gphoto, FailuresGiveTheirTexts) {
  [[maybe_unused]] LibraryLeaksIgnored ignored;
  EXPECT_FALSE(DCGphotoCap());
  EXPECT_EQ(Err(), "数码相机尚未启动!");
  {
    FolderCamera camera;
    ASSERT_TRUE(DCGphotoOpen()) << Err();
    EXPECT_FALSE(DCGphotoCap());
    EXPECT_EQ(Err(), "相机中没有照片!");
    camera.add("broken.jpg", QByteArray("\xFF\xD8\xFF\xE0 broken", 11), 0);
    EXPECT_FALSE(DCGphotoCap());
    EXPECT_EQ(Err(), "图像文件创建失败!");
    DCGphotoClose();
  }
  {
    InFolder work;
    work.write("DCamGphoto.CFG", "[Camera]\nModel=No Such Camera 9000\nPort=usb:001,001\n");
    EXPECT_FALSE(DCGphotoOpen());
    EXPECT_EQ(Err(), "不支持的数码相机型号：No Such Camera 9000");
  }
  {
    // Nothing named and nothing attached.
    InFolder work;
    EXPECT_FALSE(DCGphotoOpen());
    EXPECT_EQ(Err(), "未找到数码相机!");
  }
}
