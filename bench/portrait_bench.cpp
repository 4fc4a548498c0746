// The portrait path: GetPortrait on a 960 x 720 frame, the background fill by queue
// against the repeated whole passes, the whole path from a 4000 x 3000 camera JPEG, and
// `vdcli portrait` on that JPEG as a process against one whole decode by djpeg as a process
// (each the best of five, process start included; the peak memory of the vdcli process).
//   build/bin/portrait_bench
#include "Locator.h"
#include "ManualSel.h"
#include "Portrait.h"
#include "TestFrames.h"
#include "TestPictures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLibrary>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace vd;

namespace {

// Opening with WriteOnly truncates the file, so each call replaces the file's whole contents with
// `bytes`.
void Write(const QString& path, const std::vector<uint8_t>& bytes) {
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

// Returns the VmHWM value from /proc/self/status, which is the process's peak resident memory in
// kB. substr(6) drops the "VmHWM:" label; std::stol skips the leading spaces and stops before "
// kB". The result is 0 when there is no such line.
long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// On Linux, writing "5" to clear_refs resets the peak resident memory to the current amount, so
// the next PeakKb covers only what follows.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A program run to its end: the best time of five and the largest peak memory of them.
struct ChildRun {
  // Starts high so the first run's time always replaces it through std::min.
  double ms = 1e9;
  long peakKb = 0;
  // Stays true only if all five runs exit normally with status 0.
  bool ok = true;
};
// Forks and execs `args` five times, with the child's standard output sent to `output`. It returns
// the shortest wall time, which includes fork and exec, and the largest ru_maxrss of the runs.
ChildRun RunChild(const std::vector<std::string>& args, const char* output = "/dev/null") {
  ChildRun best;
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid == 0) {
      // If the output file cannot be opened, the child keeps the inherited standard output.
      const int fd = ::open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) dup2(fd, 1);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      // execvp searches PATH for argv[0]. If the exec fails, _exit(127) ends the child without
      // running the parent's exit handlers or destructors.
      execvp(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the finished child's rusage. A failed fork or wait aborts all the runs with ok
    // false and a time of 1e9.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return {1e9, 0, false};
    best.ms = std::min(best.ms, timer.nsecsElapsed() / 1e6);
    // ru_maxrss is in kB on Linux, which matches peakKb.
    best.peakKb = std::max(best.peakKb, long(usage.ru_maxrss));
    best.ok = best.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  // PORTRAIT_BENCH_KEEP=1 keeps the pictures made (for profiling): their folder is printed.
  if (qEnvironmentVariableIsSet("PORTRAIT_BENCH_KEEP")) {
    dir.setAutoRemove(false);
    std::fprintf(stderr, "pictures in %s\n", qPrintable(dir.path()));
  }
  // The temporary folder becomes the current folder because all files below use relative names.
  // GetPortrait is given no input path, and every call to it is preceded by writing FullImg.bmp
  // here.
  QDir::setCurrent(dir.path());
  test::Figure figure;
  figure.noise = 3;
  const std::vector<uint8_t> frame = test::FigureBmp(figure);

  const int runs = 20;
  qint64 total = 0;
  for (int i = 0; i < runs; ++i) {
    // The frame is rewritten before the timer starts, so each run begins from the same input and
    // the write is not timed.
    Write(QStringLiteral("FullImg.bmp"), frame);
    QElapsedTimer t;
    t.start();
    if (!GetPortrait("out.jpg", 156, 114, 200)) {
      std::fprintf(stderr, "GetPortrait failed: %s\n", SelectErr());
      return 1;
    }
    total += t.nsecsElapsed();
  }
  // The nanosecond total divided by 1e6 and by the number of runs gives the average in ms.
  std::printf("GetPortrait, 960 x 720 frame: %.1f ms average over %d\n", total / 1e6 / runs, runs);

  // Both fills get the same edge map, so their results can be compared element by element.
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

  // Camera frames of 4000 x 3000 as JPEG: the synthetic figure (encoded through a conversion
  // from its bitmap), and a photograph enlarged and repeated over the frame (the locator finds
  // no portrait on it, but decoding it is a camera's real work).
  test::Figure big;
  big.width = 4000, big.height = 3000, big.headCx = 2000, big.headTop = 500, big.headRx = 460, big.headRy = 580;
  big.neckWidth = 500, big.shoulderTop = 1960, big.shoulderWidth = 2330, big.noise = 3;
  Write(QStringLiteral("big.bmp"), test::FigureBmp(big));
  // Without figure.jpg the camera path has nothing to decode, so the bench ends with exit code 1.
  // The BMP is then removed and only the JPEG is kept.
  if (!BMP2JPG("big.bmp", "figure.jpg")) return 1;
  QFile::remove(QStringLiteral("big.bmp"));
  {
    const QImage photo(QStringLiteral(VD_TEST_DATA "/photo/astronaut.jpg"));
    QImage frame(4000, 3000, QImage::Format_RGB888);
    QPainter painter(&frame);
    // With a 1500 x 1500 tile, the loops draw at x = 0, 1500 and 3000 and at y = 0 and 1500. The
    // tiles on the right and bottom edges are clipped by the frame.
    const QImage tile = photo.scaled(1500, 1500, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int y = 0; y < frame.height(); y += tile.height())
      for (int x = 0; x < frame.width(); x += tile.width()) painter.drawImage(x, y, tile);
    painter.end();
    // A photo that failed to load scales to a null image and draws nothing, so it is checked here
    // together with the save.
    if (photo.isNull() || !frame.save(QStringLiteral("photo.jpg"), "JPEG", 92)) return 1;
  }

  // The camera's companion, loaded by name as the Canon plug-in does.
  QLibrary companion(QCoreApplication::applicationDirPath() + QStringLiteral("/JPGToBMP"));
  using Convert = int (*)(const char*, const char*);
  // QLibrary adds the platform's suffix to the name given. A null symbol means either the library
  // or JPG2BMP is missing.
  auto cameraToBmp = reinterpret_cast<Convert>(companion.resolve("JPG2BMP"));
  if (!cameraToBmp) {
    std::fprintf(stderr, "JPGToBMP: %s\n", qPrintable(companion.errorString()));
    return 1;
  }
  struct Run {
    double ms = 1e9;
    double peakMb = 0, startMb = 0;
    bool converted = true, located = true;
  };
  // Runs five passes of converting `jpeg` to FullImg.bmp and then locating. It keeps the best time
  // and the largest peak, and keeps converted and located only if they held on all five passes.
  // startMb is overwritten on each pass, so it reports the last pass.
  auto measure = [&](const char* jpeg, const char* out, auto convert) {
    Run best;
    for (int i = 0; i < 5; ++i) {
      // Removing the old frame first means a converter that fails cannot leave the locator reading
      // the previous run's file.
      QFile::remove(QStringLiteral("FullImg.bmp"));
      ResetPeak();
      const long before = PeakKb();
      QElapsedTimer timer;
      timer.start();
      const bool converted = convert(jpeg, "FullImg.bmp");
      // The locator runs only on a frame that was actually converted.
      const bool located = converted && GetPortrait(out, 156, 114, 200);
      const double ms = timer.nsecsElapsed() / 1e6;
      best.converted = best.converted && converted;
      best.located = best.located && located;
      if (ms < best.ms) best.ms = ms;
      best.peakMb = std::max(best.peakMb, PeakKb() / 1024.0);
      best.startMb = before / 1024.0;
    }
    return best;
  };
  // Returns the mean absolute difference per byte, or -1 when the first image does not load or the
  // sizes differ. For example, two 2 x 1 images that differ by 6 in one byte give 6 / 6 = 1.0.
  auto difference = [](const QString& first, const QString& second) {
    QImage a(first), b(second);
    if (a.isNull() || a.size() != b.size()) return -1.0;
    a = a.convertToFormat(QImage::Format_RGB888), b = b.convertToFormat(QImage::Format_RGB888);
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width() * 3; ++x) sum += std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x]));
    return double(sum) / (a.width() * a.height() * 3.0);
  };
  auto frameBytes = [] {
    QFile f(QStringLiteral("FullImg.bmp"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  // Returns the best of five djpeg runs in ms, or -1 when djpeg fails to start or exits non-zero.
  // waitForFinished has Qt's default limit of 30 seconds.
  auto djpeg = [](const char* scale, const char* jpeg) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      QProcess process;
      process.setStandardOutputFile(QStringLiteral("djpeg.bmp"));
      QElapsedTimer timer;
      timer.start();
      process.start(QStringLiteral("djpeg"), {QStringLiteral("-scale"), QString::fromLatin1(scale),
                                              QStringLiteral("-bmp"), QString::fromLatin1(jpeg)});
      if (!process.waitForFinished() || process.exitCode() != 0) return -1.0;
      best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
  };

  bool ok = true;
  for (const char* jpeg : {"figure.jpg", "photo.jpg"}) {
    const QString portraitA = QString::fromLatin1(jpeg) + QStringLiteral(".camera.jpg");
    const QString portraitB = QString::fromLatin1(jpeg) + QStringLiteral(".full.jpg");
    const Run camera = measure(jpeg, qPrintable(portraitA), cameraToBmp);
    // Read before the second measure overwrites FullImg.bmp, so the two converters' frames can be
    // compared. An empty camera frame counts as different.
    const QByteArray cameraFrame = frameBytes();
    const Run full = measure(jpeg, qPrintable(portraitB), [](const char* a, const char* b) { return JPG2BMP(a, b); });
    const bool sameFrame = !cameraFrame.isEmpty() && cameraFrame == frameBytes();
    std::printf("camera path, %s of 4000 x 3000 (%lld KB) to a saved portrait:\n", jpeg,
                QFileInfo(QString::fromLatin1(jpeg)).size() / 1024);
    const char* outcome = "";
    for (const Run* run : {&camera, &full}) {
      outcome = !run->converted ? "  FAILED" : run->located ? "  (portrait saved)" : "  (no portrait found)";
      std::printf("  %-36s %6.0f ms, peak %.0f MB (%.0f MB before)%s\n",
                  run == &camera ? "camera companion, 720-row frame" : "whole decode, then the locator's zoom", run->ms,
                  run->peakMb, run->startMb, outcome);
      // Only conversion is required here, since the locator may find no portrait on photo.jpg.
      ok = ok && run->converted;
    }
    const double diff = camera.located && full.located ? difference(portraitA, portraitB) : -1;
    std::printf("  the locator's frames are %s", sameFrame ? "identical" : "DIFFERENT");
    if (diff >= 0) std::printf("; portraits differ by %.2f per channel on average", diff);
    std::printf("\n");
    // Both paths must also give the same frame and agree on whether a portrait was found.
    ok = ok && sameFrame && camera.located == full.located;
    for (const char* scale : {"1/4", "1/1"}) {
      const double ms = djpeg(scale, jpeg);
      if (ms < 0)
        std::printf("  djpeg: not available (libjpeg-turbo-progs)\n");
      else
        std::printf("  anchor: djpeg -scale %s -bmp, a process of its own %6.0f ms\n", scale, ms);
    }
    // The command an office scripts, in a workspace of its own, against one whole decode.
    const std::string vdcli = QCoreApplication::applicationDirPath().toStdString() + "/vdcli";
    // vdcli gets its own workspace under the temporary folder. Its standard output goes to
    // /dev/null, the default of RunChild.
    const ChildRun command =
        RunChild({vdcli, "--workdir", dir.path().toStdString() + "/ws", "portrait", jpeg, "vdcli-portrait.jpg"});
    const ChildRun decode = RunChild({"djpeg", "-bmp", jpeg});
    std::printf("  vdcli portrait (a process) %6.0f ms, peak %.0f MB%s; djpeg -bmp to /dev/null %6.0f ms: %.2fx\n",
                command.ms, command.peakKb / 1024.0, command.ok ? "" : " (no portrait)", decode.ms,
                decode.ok ? command.ms / decode.ms : 0.0);
  }

  // The face detector after the locator, on ordinary photographs: the locator alone (which
  // finds nothing there) against the locator and then the detector, each the best of five.
  // The detector works on a copy at most 1,000 pixels across of the frame the locator reads
  // (a larger picture is first brought down to 720 rows, as for the locator).
  const QImage astronaut(QStringLiteral(VD_TEST_DATA "/photo/astronaut.jpg"));
  const auto frameOf = [&astronaut](int width, int height) {
    // A busy background (noise), on which the locator finds no person's outline.
    QImage canvas(width, height, QImage::Format_RGB888);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
      uchar* line = canvas.scanLine(y);
      for (int x = 0; x < width * 3; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // seed >> 25 lies in 0..127, so every byte lies between 110 and 237.
        line[x] = uchar(110 + (seed >> 25));
      }
    }
    QPainter painter(&canvas);
    // The photo fills 5/7 of the shorter side, centred. For 960 x 720 that gives side 514, placed
    // at (223, 103).
    const int side = std::min(width, height) * 5 / 7;
    painter.drawImage(QRect((width - side) / 2, (height - side) / 2, side, side), astronaut);
    painter.end();
    return canvas;
  };

  std::printf("face detection after the locator, on a photograph (the locator finds nothing there):\n");
  for (const QSize size : {QSize(512, 512), QSize(960, 720), QSize(10000, 6000)}) {
    const std::vector<uint8_t> bytes =
        test::BitmapOf(size == QSize(512, 512) ? astronaut : frameOf(size.width(), size.height()));
    double best[2] = {1e9, 1e9};
    bool found[2] = {false, false};
    double peak = 0;
    for (int setting = 0; setting < 2; ++setting) {
      // Setting 0 writes a CaptureCfg section with FaceDetect=0, which the printout calls the
      // locator alone. Setting 1 writes an empty file, which the printout calls the locator then
      // the detector.
      Write(QStringLiteral("CapCfg.ini"),
            setting == 0 ? std::vector<uint8_t>{'[', 'C', 'a', 'p', 't', 'u', 'r', 'e', 'C', 'f', 'g', ']', '\n',
                                                'F', 'a', 'c', 'e', 'D', 'e', 't', 'e', 'c', 't', '=', '0', '\n'}
                         : std::vector<uint8_t>{});
      for (int i = 0; i < 5; ++i) {
        Write(QStringLiteral("FullImg.bmp"), bytes);
        ResetPeak();
        QElapsedTimer t;
        t.start();
        found[setting] = GetPortrait("face.jpg", 156, 114, 200);
        best[setting] = std::min(best[setting], t.nsecsElapsed() / 1e6);
        // The peak is recorded only for the runs with the detector.
        if (setting == 1) peak = std::max(peak, PeakKb() / 1024.0);
      }
    }
    QFile::remove(QStringLiteral("CapCfg.ini"));
    std::printf(
        "  %5d x %-5d locator alone %6.1f ms (%s), then the detector %6.1f ms (%s): the detector %5.1f ms; peak %.0f "
        "MB\n",
        size.width(), size.height(), best[0], found[0] ? "portrait" : "none", best[1], found[1] ? "portrait" : "none",
        best[1] - best[0], peak);
    // Every size must give a portrait once the detector runs.
    ok = ok && found[1];
  }
  return ok ? 0 : 1;
}
