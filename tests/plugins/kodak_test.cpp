/*
 * Tests the DC290 and DC4800 camera plug-ins against their simulators. Each fixture resets its
 * simulator in SetUp and closes the camera in TearDown, and its InFolder is where the plug-in's
 * FullImg.bmp and settings files are read back. The tests inspect the simulator afterwards: DC290
 * through SCSimGetState, DC4800 through Dc48SimSetting and its count of live objects. A Faults
 * object makes a named simulator call return a given code while it is in scope, and each failure
 * must leave its exact text in the plug-in's error string.
 */
#include "CameraPlugin.h"
#include "Clipboard.h"
#include "Dc4800Server.h"
#include "PluginTestSupport.h"
#include "dc290.h"

#include <QDir>
#include <QImage>

#include <cstring>

#include <gtest/gtest.h>

using namespace vd::test;

namespace {

// memcpy reads the four bytes at any offset, aligned or not, in host byte order; At32(h, 18) reads
// bytes 18 to 21, the BMP width.
uint32_t At32(const uint8_t* p, int offset) {
  uint32_t v;
  std::memcpy(&v, p + offset, 4);
  return v;
}

// The state starts zeroed before the simulator fills it.
SCSimState K29State() {
  SCSimState s{};
  SCSimGetState(&s);
  return s;
}

class DC290 : public ::testing::Test {
 protected:
  void SetUp() override { SCSimReset(); }
  // Closing here runs even when an assertion ended the test early, so no open camera carries into
  // the next test.
  void TearDown() override { DC290Close(); }
  InFolder folder;
};

}  // namespace

// Forced fields after a capture: in applied, offset 4 is 2, offset 32 is 1 and offsets 0, 8, 24
// and 40 are 0; in applied2, offsets 0, 4 and 8 are 0, 8 and 1.
TEST_F(DC290, CapturesWithTheForcedFieldsAndEmptiesTheCard) {
  ASSERT_TRUE(DC290Open()) << DC290Err();
  ASSERT_TRUE(DC290Cap()) << DC290Err();
  EXPECT_STREQ(DC290Err(), "");
  const SCSimState s = K29State();
  EXPECT_EQ(s.picturesOnCard, 0);
  EXPECT_EQ(At32(s.applied, 4), 2u);
  for (int offset : {0, 8, 24, 40}) EXPECT_EQ(At32(s.applied, offset), 0u) << offset;
  EXPECT_EQ(At32(s.applied, 32), 1u);
  EXPECT_EQ(At32(s.applied2, 0), 0u);
  EXPECT_EQ(At32(s.applied2, 4), 8u);
  EXPECT_EQ(At32(s.applied2, 8), 1u);
  const QByteArray bmp = folder.read("FullImg.bmp");
  ASSERT_GE(bmp.size(), 54);
  const auto* h = reinterpret_cast<const uint8_t*>(bmp.constData());
  EXPECT_EQ(h[0], 'B');
  EXPECT_EQ(At32(h, 2), uint32_t(bmp.size()));
  // 54 is the 14-byte file header plus the 40-byte info header checked next.
  EXPECT_EQ(At32(h, 10), 54u);
  EXPECT_EQ(At32(h, 14), 40u);
  EXPECT_EQ(At32(h, 18), 1792u);  // the forced standard resolution
  EXPECT_EQ(At32(h, 22), 1200u);
  EXPECT_EQ(h[28], 24);
  EXPECT_EQ(At32(h, 30), 0u);
  EXPECT_EQ(At32(h, 34), 0u);
  // Each row is 1792 × 3 = 5376 bytes, a multiple of 4, so there is no padding: 54 + 6,451,200 =
  // 6,451,254 bytes.
  EXPECT_EQ(bmp.size(), 54 + 1792 * 3 * 1200);
  EXPECT_FALSE(QImage::fromData(bmp, "BMP").isNull());
  EXPECT_TRUE(DC290Close());
  EXPECT_FALSE(K29State().open);
}

TEST_F(DC290, StoredSettingsAreReappliedUnderTheForcedFields) {
  ASSERT_TRUE(DC290Open());
  ASSERT_TRUE(DC290Save()) << DC290Err();
  QByteArray stored = folder.read("DCam290.CFG");
  ASSERT_EQ(stored.size(), 356);
  // Edited settings: exposure +1 stop, and values in the forced fields.
  const uint32_t values[] = {10, 77, 5};
  std::memcpy(stored.data() + 16, &values[0], 4);
  std::memcpy(stored.data() + 0, &values[1], 4);
  std::memcpy(stored.data() + 4, &values[2], 4);
  folder.write("DCam290.CFG", stored);
  ASSERT_TRUE(DC290Cap()) << DC290Err();
  SCSimState s = K29State();
  EXPECT_EQ(At32(s.applied, 16), 10u);
  // Offset 0 is forced after the file is read, so the stored 77 is overwritten.
  EXPECT_EQ(At32(s.applied, 0), 0u);
  EXPECT_EQ(At32(s.applied, 4), 5u);  // the file's value, read over the step before
  // A file of another length is not read.
  folder.write("DCam290.CFG", stored.left(100));
  ASSERT_TRUE(DC290Cap()) << DC290Err();
  s = K29State();
  EXPECT_EQ(At32(s.applied, 4), 2u);
  EXPECT_EQ(At32(s.applied, 16), 10u);  // the camera kept what was applied last
}

// openFirst chooses whether the fault hits DC290Open or DC290Cap. Codes the plug-in does not know
// give "Not Defined Return NO!!(n)" plus the code, where n tells the step.
TEST_F(DC290, EveryStepGivesItsColumnsText) {
  const struct {
    const char* fault;
    const char* text;
    bool openFirst;
  } cases[] = {
      {"SC_OpenCamera=306", "SDKVersion", false},
      {"SC_OpenCamera=-1016", "ReOpenErr", false},
      {"SC_OpenCamera=-1500", "Not Defined Return NO!!(1)--1500", false},
      {"SC_ControlTakePicture#1=-1006", "CommunicationErr", true},
      {"SC_ControlTakePicture#1=-1004", "Not Defined Return NO!!(2)--1004", true},
      {"SC_ControlTakePicture#2=-1013", "NotOpenErr", true},
      {"SC_TakePicture=-1022", "MemoryFullErr", true},
      {"SC_TakePicture=-1027", "CardNotInserted", true},
      {"SC_GetNativePicture=-1000", "Invalid call parameter found.", true},
      {"SC_GetNativePicture=-1004", "Operation terminated by callback function.", true},
      {"SC_ProcNativePicture=-1009", "Error occurred during image processing. Check for invalid operation.", true},
      {"SC_ProcNativePicture=-1028", "Native image is not created by a DC220/DC260/DC265/DC290 camera.", true},
      {"SC_ProcNativePicture=-1500", "Not Defined Return NO!!(6)--1500", true},
      {"SC_DeletePicture=-1002", "No camera connected to the host.", true},
      {"SC_DeletePicture=-1027", "Memory card is not inserted in the camera.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Each case starts from a fresh simulator and a closed camera; the Faults object ends with the
    // iteration.
    SCSimReset();
    DC290Close();
    if (c.openFirst) {
      ASSERT_TRUE(DC290Open());
    }
    Faults faults(c.fault);
    EXPECT_FALSE(c.openFirst ? DC290Cap() : DC290Open());
    EXPECT_STREQ(DC290Err(), c.text);
  }
  SCSimReset();
  {
    Faults faults("SC_CloseCamera=-1000");
    ASSERT_TRUE(DC290Open());
    EXPECT_FALSE(DC290Close());
    EXPECT_STREQ(DC290Err(), "SC_BadArgErr");
  }
  SCSimReset();
  DC290Close();
  // The fixture's close already ran, so this second one finds nothing open.
  EXPECT_FALSE(DC290Close());  // nothing open
  EXPECT_STREQ(DC290Err(), "SC_NoOpenErr");
  EXPECT_FALSE(DC290Save());
  EXPECT_STREQ(DC290Err(), "NotOpenErr");
  ASSERT_TRUE(DC290Open());
  // A directory under the settings file's name makes the file impossible to open for writing; the
  // text names DCamera.CFG, not DCam290.CFG.
  QDir(folder.dir.path()).mkdir("DCam290.CFG");
  EXPECT_FALSE(DC290Save());
  EXPECT_STREQ(DC290Err(), "File DCamera.CFG can't opened!");
  // The BMP from earlier captures must go before a directory can take its name.
  QFile::remove(folder.path("FullImg.bmp"));
  QDir(folder.dir.path()).mkdir("FullImg.bmp");
  EXPECT_FALSE(DC290Cap());
  EXPECT_STREQ(DC290Err(), "File FullImg.BMP can't opened!");
  QDir(folder.dir.path()).rmdir("FullImg.bmp");
  // A picture the camera cannot read fails its step with a text, never a crash.
  folder.write("bad.jpg", "not a picture");
  // VD_SIMCAM_PICTURE makes the simulator hand over this file as the camera's picture.
  setenv("VD_SIMCAM_PICTURE", folder.path("bad.jpg").toLocal8Bit().constData(), 1);
  EXPECT_FALSE(DC290Cap());
  unsetenv("VD_SIMCAM_PICTURE");
  EXPECT_STREQ(DC290Err(), "CommunicationErr");
}

namespace {

// values starts zeroed, so an element the simulator does not fill reads as 0.
int32_t Setting(int32_t method, int index = 0) {
  int32_t values[5] = {};
  Dc48SimSetting(method, values, 5);
  return values[index];
}

class DC4800 : public ::testing::Test {
 protected:
  void SetUp() override {
    Dc48SimReset();
    // With TMPDIR pointing at the folder, the camera's DC4800_* files land where pictureFiles
    // counts them.
    setenv("TMPDIR", folder.dir.path().toLocal8Bit().constData(), 1);
  }
  void TearDown() override {
    DC4800Close();
    unsetenv("TMPDIR");
    unsetenv("VD_SIMCAM_DC4800_KIND");
    unsetenv("VD_SIMCAM_DEVICES");
  }
  // The camera's own picture files left in the folder.
  int pictureFiles() const { return int(QDir(folder.dir.path()).entryList({"DC4800_*"}, QDir::Files).size()); }
  InFolder folder;
};

}  // namespace

TEST_F(DC4800, CapturesThroughTheClipboardWithDefaultsAndForcedFields) {
  // Unlike DC290Close, this succeeds with nothing open.
  EXPECT_TRUE(DC4800Close());  // nothing open yet
  ASSERT_TRUE(DC4800Open()) << DC4800Err();
  ASSERT_TRUE(DC4800Cap()) << DC4800Err();
  EXPECT_EQ(Setting(74, 0), 1080);
  EXPECT_EQ(Setting(74, 1), 720);
  EXPECT_EQ(Setting(72), 1001);
  EXPECT_EQ(Setting(108), 1);
  EXPECT_EQ(Setting(10), 1);
  EXPECT_EQ(Setting(60), 0);
  EXPECT_EQ(Setting(48), 50);
  const QImage picture(folder.path("FullImg.bmp"), "BMP");
  EXPECT_EQ(picture.size(), QSize(1080, 720));
  const QByteArray bmp = folder.read("FullImg.bmp");
  // 1080 × 3 = 3240 bytes a row, a multiple of 4: 54 + 2,332,800 = 2,332,854 bytes.
  EXPECT_EQ(bmp.size(), 54 + 1080 * 3 * 720);
  EXPECT_EQ(pictureFiles(), 0);  // the camera's file is deleted
  EXPECT_TRUE(VdIsClipboardFormatAvailable(VD_CF_DIB));
  EXPECT_TRUE(DC4800Close());
  // Every object the plug-in made in the simulator is released on close.
  EXPECT_EQ(Dc48SimLiveObjects(), 0);
}

TEST_F(DC4800, SavedSettingsAreUsedWithoutTheKindCheck) {
  ASSERT_TRUE(DC4800Open());
  ASSERT_TRUE(DC4800Save()) << DC4800Err();
  QByteArray stored = folder.read("DCam4800.CFG");
  // 64 bytes hold sixteen 4-byte fields, field n at offset 4 × (n − 1).
  ASSERT_EQ(stored.size(), 64);
  const auto* f = reinterpret_cast<const uint8_t*>(stored.constData());
  EXPECT_EQ(At32(f, 0), 3u);      // field 1: multi-value element 2
  EXPECT_EQ(At32(f, 4), 1u);      // field 2: method 7
  EXPECT_EQ(At32(f, 40), 1536u);  // field 11: elements 0 and 1
  EXPECT_EQ(At32(f, 44), 1024u);
  EXPECT_EQ(At32(f, 56), 7u);  // field 14: element 3
  EXPECT_EQ(At32(f, 60), 50u);
  const uint32_t edited[] = {3, 2000, 1500, 5};
  std::memcpy(stored.data() + 4, &edited[0], 4);   // field 2
  std::memcpy(stored.data() + 40, &edited[1], 4);  // field 11
  std::memcpy(stored.data() + 44, &edited[2], 4);
  std::memcpy(stored.data() + 48, &edited[3], 4);  // field 12
  folder.write("DCam4800.CFG", stored);
  // With the file present, a camera of another kind is still used.
  setenv("VD_SIMCAM_DC4800_KIND", "7", 1);
  ASSERT_TRUE(DC4800Cap()) << DC4800Err();
  EXPECT_EQ(Setting(8), 3);
  // The stored 2000 × 1500 in field 11 does not reach method 74, which stays at the forced 1080 ×
  // 720.
  EXPECT_EQ(Setting(74, 0), 1080);
  EXPECT_EQ(Setting(74, 1), 720);
  EXPECT_EQ(Setting(72), 1001);
  // A file too short is not read: the camera's defaults, still without the kind check.
  folder.write("DCam4800.CFG", stored.left(60));
  ASSERT_TRUE(DC4800Cap()) << DC4800Err();
  // Method 8 is back at 1, its value without the file, so a 60-byte file is not read.
  EXPECT_EQ(Setting(8), 1);
  // Without the file the kind is checked.
  QFile::remove(folder.path("DCam4800.CFG"));
  EXPECT_FALSE(DC4800Cap());
  EXPECT_STREQ(DC4800Err(), "Please use Kodak DC4800 Camera");
  EXPECT_FALSE(DC4800Save());
  EXPECT_STREQ(DC4800Err(), "Please use Kodak DC4800 Camera");
}

TEST_F(DC4800, FailuresGiveTheirTexts) {
  EXPECT_FALSE(DC4800Cap());
  EXPECT_STREQ(DC4800Err(), "Please Open Camera First");
  EXPECT_FALSE(DC4800Save());
  EXPECT_STREQ(DC4800Err(), "Please Open Camera First");
  {
    // A failing COM creation makes DC4800Open fail with OpenErr.
    Faults faults("CoCreateInstance=-2147467259");
    EXPECT_FALSE(DC4800Open());
    EXPECT_STREQ(DC4800Err(), "OpenErr");
  }
  ASSERT_TRUE(DC4800Open());
  const struct {
    const char* fault;
    const char* text;
  } cases[] = {
      {"TakePicture=-2147467259", "Error taking picture"},
      {"GetData=-2147467259", "Get Data Error"},
      {"SetClipboardData=1", "Set Data Error"},
      {"IsClipboardFormatAvailable=1", "Image Type Error"},
      {"Settings.74=-2147467259", "Set Setting Error(74)"},
      {"GetCameras=-2147467259", "Find Camera Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Faults faults(c.fault);
    EXPECT_FALSE(DC4800Cap());
    EXPECT_STREQ(DC4800Err(), c.text);
    // No failing step leaves a DC4800_* file behind.
    EXPECT_EQ(pictureFiles(), 0);
  }
  // The clipboard opens here only if each failure above closed it.
  EXPECT_TRUE(VdOpenClipboard());  // every path closed the clipboard
  VdCloseClipboard();
  // With the simulator reporting no devices, DC4800Cap fails with its own text.
  setenv("VD_SIMCAM_DEVICES", "0", 1);
  EXPECT_FALSE(DC4800Cap());
  EXPECT_STREQ(DC4800Err(), "Please Open Camera DC4800");
  unsetenv("VD_SIMCAM_DEVICES");
  QDir(folder.dir.path()).mkdir("FullImg.bmp");
  EXPECT_FALSE(DC4800Cap());
  EXPECT_STREQ(DC4800Err(), "File FullImg.BMP can't opened!");
  QDir(folder.dir.path()).mkdir("DCam4800.CFG");
  EXPECT_FALSE(DC4800Save());
  EXPECT_STREQ(DC4800Err(), "File DCamera.CFG can't opened!");
  EXPECT_TRUE(DC4800Close());
  // Live objects are zero even after the failures above.
  EXPECT_EQ(Dc48SimLiveObjects(), 0);
}
