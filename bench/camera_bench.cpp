// The Canon plug-in over the simulated camera: capture (2592 x 1944 JPEG to FullImg.bmp)
// and the live view's frame rate and processor use.
//   build/bin/camera_bench [captures] [view-seconds]
#include "CDSDK.h"
#include "CameraPlugin.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

// Converts any clock duration to fractional milliseconds, so 1,500 microseconds gives 1.5.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sums user and system processor time of the whole process, so threads the plug-in runs are
// counted too; the microsecond parts are added before dividing, so 0.6 s and 0.5 s of microseconds
// give 1.1 s.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The host's side of the view: copies each frame, as a window does before repainting.
struct Panel {
  // Sized for one 320 x 240 frame of three bytes per pixel, 230,400 bytes.
  std::vector<unsigned char> copy = std::vector<unsigned char>(320 * 240 * 3);
  // Atomic, so the count stays whole if frames arrive on a thread other than main's; main reads it
  // only after the view is stopped.
  std::atomic<int> frames{0};
  // Matches the callback slot of VdViewWindow; context is the Panel given as the window's first
  // field.
  static void Draw(void* context, const unsigned char* pixels, int width, int height, int stride) {
    auto* p = static_cast<Panel*>(context);
    std::memcpy(p->copy.data(), pixels, size_t(stride) * height);
    ++p->frames;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Missing arguments give 20 captures and 5 seconds; atoi turns a non-number into 0.
  const int captures = argc > 1 ? std::atoi(argv[1]) : 20;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  QTemporaryDir dir;
  // Captures write their file into the current directory, so it goes into the temporary directory,
  // which is removed when dir goes out of scope.
  QDir::setCurrent(dir.path());
  if (!DCCanonOpen()) {
    std::printf("open failed: %s\n", DCCanonErr());
    return 1;
  }
  std::vector<double> times;
  for (int i = 0; i < captures; ++i) {
    const auto start = Clock::now();
    if (!DCCanonCap()) {
      std::printf("capture failed: %s\n", DCCanonErr());
      return 1;
    }
    times.push_back(Ms(Clock::now() - start));
  }
  // The first capture is kept apart and the sort starts one element later, so its longer time
  // never counts as median or worst; with 20 captures the median is index 10 of the sorted 19.
  const double first = times.front();
  std::sort(times.begin() + 1, times.end());
  std::printf("capture 2592x1944: first %.1f ms (the camera renders its scene), then median %.1f ms, worst %.1f ms\n",
              first, times[times.size() / 2], times.back());

  Panel panel;
  VdViewWindow window{&panel, &Panel::Draw, nullptr};
  // Processor time and wall time bracket the same start, sleep and stop, so their ratio is the
  // share of one core.
  const double cpuBefore = CpuSeconds();
  const auto start = Clock::now();
  DCCanonView(&window, VD_VIEW_START);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  DCCanonView(&window, VD_VIEW_STOP);
  // Wall seconds; 150 frames over 5.0 s prints 30.0 frames/s, and 2.5 s of processor time prints
  // 0.500 of one core.
  const double wall = Ms(Clock::now() - start) / 1000;
  const double cpu = CpuSeconds() - cpuBefore;
  std::printf("live view: %.1f frames/s, %.3f of one core (camera's frames and drawing together)\n",
              panel.frames / wall, cpu / wall);
  DCCanonClose();
  return 0;
}
