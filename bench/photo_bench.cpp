// Photographs: capture with the simulated Canon to a saved portrait (the camera binding's
// Capture: picture, conversion, automatic crop), and the batch import of photo files named by
// identity number into a large batch.
//   build/bin/photo_bench [applicants] [photos] [captures]
#include "CapOpe.h"
#include "DataModule.h"
#include "ServerConnection.h"
#include "DemoData.h"
#include "DemoPhoto.h"
#include "Globals.h"
#include "Ini.h"
#include "PhotoImport.h"
#include "Prompter.h"
#include "TerminalPrompter.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vd;

// Reads three counts from the arguments: 100000 applicants, 2000 photos and 10 captures by
// default. std::atoi gives 0 for text that is not a number, so an argument of "x" for captures
// runs no capture and skips the timing printout.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int photos = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int captures = argc > 3 ? std::atoi(argv[3]) : 10;
  QTemporaryDir dir;
  // The trailing slash is needed because later paths are joined by plain concatenation, as in
  // AppDir + "photos".
  Globals().AppDir = dir.path() + QLatin1Char('/');
  TerminalPrompter prompter(true);
  ScopedPrompter scope(prompter);

  // Capture to a saved portrait.
  {
    TCapOpe camera(Globals().AppDir, QCoreApplication::applicationDirPath(), prompter, 1);
    QString result;
    camera.OpenCamera(result);
    // Without an open camera there is nothing to time, so the bench ends with exit code 1.
    if (result != kCaptureSuccess) {
      std::printf("open failed: %s\n", qPrintable(result));
      return 1;
    }
    // Set once before the loop, so every Capture call in it runs with the portrait file as the
    // current image path.
    CaptureGlobals().CurrentImagePath = kCapturePortraitFile;
    std::vector<qint64> times;
    for (int i = 0; i < captures; ++i) {
      QElapsedTimer t;
      t.start();
      // Only the Capture call is timed. Its time is recorded before the result is checked, so a
      // failing capture ends the program after its time was stored.
      camera.Capture(result);
      times.push_back(t.elapsed());
      if (result != kCaptureSuccess) {
        std::printf("capture failed: %s\n", qPrintable(result));
        return 1;
      }
    }
    if (!times.empty()) {
      // The first time is kept before sorting, because sorting loses the call order. Once sorted,
      // times[size / 2] is the median: with 10 captures it is index 5, the upper of the two middle
      // values. times.back() is the worst.
      const qint64 first = times.front();
      std::sort(times.begin(), times.end());
      std::printf("capture 2592x1944 to a saved 114x156 portrait: first %lld ms, median %lld ms, worst %lld ms\n",
                  first, times[times.size() / 2], times.back());
    }
  }

  // The import; with VD_BENCH_SERVER (an empty server database, the password from PGPASSWORD
  // or ~/.pgpass) into the server, its commands counted.
  if (const QString server = qEnvironmentVariable("VD_BENCH_SERVER"); !server.isEmpty()) {
    // Makes the workspace files with a module that is destroyed at the end of this block. The ini
    // is then pointed at the server, so the module created below opens the server database.
    TvdDataModule made;
    made.DataModuleCreate(Globals().AppDir);  // the workspace's files
    WriteIni(MainIniPath(Globals().AppDir), QStringLiteral("database"), QStringLiteral("server"), server);
  }
  TvdDataModule dm;
  dm.DataModuleCreate(Globals().AppDir);
  std::printf("importing into: %s\n", dm.db().isServer() ? "the server" : "a file");
  FillDemoDictionaries(dm.db());
  AddDemoBatch(dm.db());
  AddDemoApplicants(dm.db(), count, 0, 9);
  const QString ini = MainIniPath(Globals().AppDir);
  // Writes the portrait size of 114 x 156 and the "size" value into the same ini whose path
  // ImportPhotos receives.
  WriteIni(ini, QStringLiteral("pic"), QStringLiteral("x"), QStringLiteral("114"));
  WriteIni(ini, QStringLiteral("pic"), QStringLiteral("y"), QStringLiteral("156"));
  WriteIni(ini, QStringLiteral("pic"), QStringLiteral("size"), QStringLiteral("20"));
  // Picks up to `photos` random identity numbers. With fewer applicants than that, LIMIT returns
  // them all, so fewer files than asked for are written.
  const RowSet numbers = dm.db().query(QStringLiteral("SELECT sfzh FROM bm ORDER BY random() LIMIT ?"), {photos});
  const QString folder = Globals().AppDir + QStringLiteral("photos");
  QDir().mkpath(folder);
  for (int i = 0; i < numbers.rowCount(); ++i) {
    // Each file is named by an identity number plus ".jpg", which is the naming the import matches
    // on.
    QFile f(folder + QLatin1Char('/') + numbers.text(i, QStringLiteral("sfzh")) + QStringLiteral(".jpg"));
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(DemoPortraitJpeg(i));
  }
  NullProgress none;
  QElapsedTimer t;
  t.start();
  // The counter is read just before the import, so the difference counts only the import's round
  // trips.
  const qint64 tripsBefore = ServerConnection::RoundTrips();
  const PhotoImportResult r = ImportPhotos(dm.db(), folder, ini, none);
  std::printf("import of %d photos into %d applicants: %lld ms (%d stored, %d not)\n", r.files, count, t.elapsed(),
              r.stored, r.notStored());
  if (dm.db().isServer())
    std::printf("round trips to the server: %lld, %.3f per photo\n",
                static_cast<long long>(ServerConnection::RoundTrips() - tripsBefore),
                r.files ? double(ServerConnection::RoundTrips() - tripsBefore) / r.files : 0.0);
  return 0;
}
