// pixmora's folder view over 1,000 camera JPEGs (4000 x 3000): the time to list the folder,
// the time until every thumbnail is in, the longest pause of the window's event loop meanwhile,
// and the peak memory.
//   QT_QPA_PLATFORM=offscreen build/bin/pixmora_thumbs_bench [files] [folder]
// Two folders under /tmp/pixmora-thumbs are filled once with links to twenty pictures each: as a
// camera writes them (with an Exif thumbnail) and without one (the reduced DCT decode).
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "forms/ToolWindow.h"
#include "pxedit/Codecs.h"
#include "pxedit/Image.h"

namespace fs = std::filesystem;

[[noreturn]] static void Die(const std::string& why) {
  std::fprintf(stderr, "pixmora_thumbs_bench: %s\n", why.c_str());
  std::exit(1);
}

static std::string CameraPicture(const std::string& dir, int k, bool exif) {
  const std::string path = dir + "/source" + std::to_string(k) + ".jpg";
  if (fs::exists(path)) return path;
  pxedit::Image img;
  img.Create(4000, 3000, 24);
  std::mt19937 random(k);
  for (int y = 0; y < 3000; ++y) {
    uint8_t* row = img.Row(y);
    for (int x = 0; x < 4000; ++x) {
      const int n = static_cast<int>(random() % 40);
      row[3 * x] = static_cast<uint8_t>((x / 16 + k * 30 + n) & 0xFF);
      row[3 * x + 1] = static_cast<uint8_t>((y / 12 + n) & 0xFF);
      row[3 * x + 2] = static_cast<uint8_t>(((x + y) / 20 + n) & 0xFF);
    }
  }
  img.SetJpegQuality(92);
  std::vector<uint8_t> main, thumb;
  if (!img.Encode(main, pxedit::kFormatJpg)) Die("cannot encode a picture");
  if (!exif) {
    if (!pxedit::WriteFileAtomic(path, main.data(), main.size(), nullptr)) Die("cannot write " + path);
    return path;
  }
  // As a camera writes it: an Exif block after the start marker, holding a 160 x 120 thumbnail.
  pxedit::Image small = img;
  small.Resample(160, 120);
  if (!small.Encode(thumb, pxedit::kFormatJpg)) Die("cannot encode a thumbnail");
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 14, 0, 0, 0, 2, 0};
  auto put16 = [&](uint32_t v) { tiff.push_back(v & 0xFF), tiff.push_back((v >> 8) & 0xFF); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  const uint32_t thumbAt = 16 + 2 * 12 + 4;
  put16(0x0201), put16(4), put32(1), put32(thumbAt);
  put16(0x0202), put16(4), put32(1), put32(static_cast<uint32_t>(thumb.size()));
  put32(0);
  tiff.insert(tiff.end(), thumb.begin(), thumb.end());
  std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1};
  const size_t length = 2 + 6 + tiff.size();
  out.push_back(static_cast<uint8_t>(length >> 8)), out.push_back(static_cast<uint8_t>(length & 0xFF));
  for (char c : std::string("Exif\0\0", 6)) out.push_back(static_cast<uint8_t>(c));
  out.insert(out.end(), tiff.begin(), tiff.end());
  out.insert(out.end(), main.begin() + 2, main.end());
  if (!pxedit::WriteFileAtomic(path, out.data(), out.size(), nullptr)) Die("cannot write " + path);
  return path;
}

// Lists `folder` in a fresh window and waits for its thumbnails; prints the figures.
static void Measure(const char* what, const std::string& folder, int files) {
  pixmora::ToolWindow window;
  window.show();
  QApplication::processEvents();
  QElapsedTimer clock;
  clock.start();
  window.chooseFolder(QString::fromStdString(folder));
  const double listed = clock.nsecsElapsed() / 1e6;
  qint64 last = clock.elapsed(), longest = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  tick.start(5);
  while (window.ThumbnailPassRunning()) QApplication::processEvents(QEventLoop::AllEvents, 10);
  const double filled = clock.nsecsElapsed() / 1e9;
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "%-34s listed in %6.1f ms (%d entries), thumbnails in %5.2f s (%.1f ms each); "
      "longest pause of the window %lld ms; peak memory so far %ld MB\n",
      what, listed, window.folderView->count(), filled, filled * 1000 / files, static_cast<long long>(longest),
      usage.ru_maxrss / 1024);
}

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  const std::string base = argc > 2 ? argv[2] : "/tmp/pixmora-thumbs";
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  QTemporaryDir profile;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profile.path());
  for (const bool exif : {true, false}) {
    const std::string folder = base + (exif ? "/camera" : "/plain");
    const std::string sources = base + (exif ? "/camera-sources" : "/plain-sources");
    // The links are made afresh: a folder left by a run of another size would be measured too.
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::create_directories(sources);
    std::vector<std::string> pictures;
    for (int k = 0; k < 20; ++k) pictures.push_back(CameraPicture(sources, k, exif));
    for (int i = 0; i < files; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "/camera%04d.jpg", i);
      fs::create_symlink(pictures[i % pictures.size()], folder + name);  // throws when it cannot
    }
    std::printf("%d JPEGs of 4000 x 3000 (%s), %u processors\n", files,
                exif ? "with a camera's Exif thumbnail" : "without a thumbnail", std::thread::hardware_concurrency());
    Measure(exif ? "  Exif thumbnails:" : "  reduced DCT decode:", folder, files);
  }
  return 0;
}
