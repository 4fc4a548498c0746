// The Canon live view under ThreadSanitizer: frames written by the camera's thread, drawn by
// the plug-in's thread, started and stopped from this one. Built from the sources with
// -fsanitize=thread, without a window system (the camera choice takes the first camera).
#include "CDSDK.h"
#include "CameraPlugin.h"

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Panel {
  std::vector<unsigned char> copy = std::vector<unsigned char>(320 * 240 * 3);
  std::atomic<int> frames{0}, invalidated{0};
  static void Draw(void* context, const unsigned char* pixels, int, int height, int stride) {
    auto* p = static_cast<Panel*>(context);
    std::memcpy(p->copy.data(), pixels, size_t(stride) * height);
    ++p->frames;
  }
  static void Invalidate(void* context) { ++static_cast<Panel*>(context)->invalidated; }
  bool waitFrames(int n) {
    for (int i = 0; i < 1000 && frames < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return frames >= n;
  }
};

}  // namespace

TEST(CanonLiveViewThreads, StartStopAndCloseWhileRunning) {
  QTemporaryDir dir;
  QDir::setCurrent(dir.path());
  CDSimReset();
  ASSERT_TRUE(DCCanonOpen()) << DCCanonErr();
  Panel panel;
  VdViewWindow window{&panel, &Panel::Draw, &Panel::Invalidate};
  for (int round = 0; round < 3; ++round) {
    panel.frames = 0;
    ASSERT_TRUE(DCCanonView(&window, VD_VIEW_START));
    EXPECT_TRUE(panel.waitFrames(4));
    ASSERT_TRUE(DCCanonView(&window, VD_VIEW_STOP));
  }
  ASSERT_TRUE(DCCanonView(&window, VD_VIEW_START));
  EXPECT_TRUE(panel.waitFrames(2));
  ASSERT_TRUE(DCCanonView(&window, VD_VIEW_START));  // a second start replaces the first
  EXPECT_TRUE(DCCanonCap()) << DCCanonErr();         // capture while the view runs
  EXPECT_TRUE(DCCanonClose());
  EXPECT_EQ(panel.invalidated, 5);
}
