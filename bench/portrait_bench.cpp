// The portrait path: GetPortrait on a 960 x 720 frame, the background fill by queue
// against the repeated whole passes, and the whole path from a 4000 x 3000 camera JPEG.
//   build/bin/portrait_bench
#include "Locator.h"
#include "ManualSel.h"
#include "Portrait.h"
#include "TestFrames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>

using namespace vd;

namespace {

void Write(const QString& path, const std::vector<uint8_t>& bytes) {
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main() {
  QTemporaryDir dir;
  QDir::setCurrent(dir.path());
  test::Figure figure;
  figure.noise = 3;
  const std::vector<uint8_t> frame = test::FigureBmp(figure);

  const int runs = 20;
  qint64 total = 0;
  for (int i = 0; i < runs; ++i) {
    Write(QStringLiteral("FullImg.bmp"), frame);
    QElapsedTimer t;
    t.start();
    if (!GetPortrait("out.jpg", 156, 114, 200)) {
      std::fprintf(stderr, "GetPortrait failed: %s\n", SelectErr());
      return 1;
    }
    total += t.nsecsElapsed();
  }
  std::printf("GetPortrait, 960 x 720 frame: %.1f ms average over %d\n", total / 1e6 / runs, runs);

  const std::vector<uint8_t> flat = portrait::EdgeMap(test::DrawFigure(figure));
  QElapsedTimer t;
  t.start();
  const auto byQueue = portrait::BackgroundByQueue(flat, figure.width, figure.height);
  const double queueMs = t.nsecsElapsed() / 1e6;
  t.restart();
  const auto byPasses = portrait::BackgroundByPasses(flat, figure.width, figure.height);
  const double passesMs = t.nsecsElapsed() / 1e6;
  std::printf("background fill: queue %.2f ms, repeated passes %.2f ms, same set: %s\n", queueMs, passesMs,
              byQueue == byPasses ? "yes" : "NO");

  // A camera frame of 4000 x 3000 as JPEG.
  test::Figure big;
  big.width = 4000, big.height = 3000, big.headCx = 2000, big.headTop = 500, big.headRx = 460, big.headRy = 580;
  big.neckWidth = 500, big.shoulderTop = 1960, big.shoulderWidth = 2330, big.noise = 3;
  Write(QStringLiteral("big.bmp"), test::FigureBmp(big));
  // Encode once through a conversion from a bitmap of the same picture.
  if (!BMP2JPG("big.bmp", "camera.jpg")) return 1;
  QFile::remove(QStringLiteral("big.bmp"));
  ResetPeak();
  const long before = PeakKb();
  t.restart();
  const bool ok = JPG2BMP("camera.jpg", "FullImg.bmp") && GetPortrait("portrait.jpg", 156, 114, 200);
  const double wholeMs = t.nsecsElapsed() / 1e6;
  std::printf(
      "whole path from a 4000 x 3000 JPEG (decode, BMP, scale, locate, cut, zoom, JPEG): %.0f ms, "
      "peak %.0f MB (%.0f MB before), %s\n",
      wholeMs, PeakKb() / 1024.0, before / 1024.0, ok ? "成功" : SelectErr());
  return ok ? 0 : 1;
}
