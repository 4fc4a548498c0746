// Upload packages of 10,000 applicants with 20 KB photos, side by side with zip -P over the
// same XML files, and receiving them back into another workspace, with the peak memory.
//   build/bin/exchange_bench [applicants] [photo-bytes]
#include "ChosenExports.h"
#include "DataModule.h"
#include "DemoData.h"
#include "Globals.h"
#include "PersonsXml.h"
#include "Prompter.h"
#include "Receive.h"
#include "Schema.h"
#include "TerminalPrompter.h"
#include "Workspace.h"
#include "Ini.h"
#include "ServerConnection.h"
#include "Zip.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/resource.h>

using namespace vd;

namespace {

// Peak resident memory since the process started; it never falls, so each print shows the maximum
// so far.
long PeakMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// A JPEG of about `bytes` bytes: a portrait-sized picture with fine detail.
QByteArray Photo(int bytes) {
  // A random red, a green of 120 to 179 and a blue tied to position make fine detail that keeps
  // the JPEG large.
  QImage image(114, 156, QImage::Format_RGB32);
  // A fixed seed gives the same photo bytes each run.
  QRandomGenerator rng(5);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(rng.bounded(256), 120 + rng.bounded(60), x + y));
  QByteArray best;
  // Quality steps from 100 down to 10, and the first result of at most bytes is returned; if none
  // fits, the quality-10 one is.
  for (int quality = 100; quality >= 10; quality -= 5) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    best = jpeg;
    if (jpeg.size() <= bytes) break;
  }
  return best;
}

void MakeWorkspace(TvdDataModule& dm, const QString& dir) {
  dm.DataModuleCreate(dir);
  FillDemoDictionaries(dm.db());
  AddDemoBatch(dm.db());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int photoBytes = argc > 2 ? std::atoi(argv[2]) : 20480;
  TerminalPrompter prompter(true);
  ScopedPrompter scope(prompter);
  QTemporaryDir here, there, out;
  // Both workspace paths end in a slash for appending file names.
  const QString hereDir = here.path() + QLatin1Char('/'), thereDir = there.path() + QLatin1Char('/');
  const QByteArray photo = Photo(photoBytes);
  Globals().AppDir = hereDir;
  TvdDataModule source;
  MakeWorkspace(source, hereDir);
  AddDemoApplicants(source.db(), count, 0, 3, QStringLiteral("2026001"), photo);
  source.db().exec(QStringLiteral("UPDATE bm SET flag = '3'"));
  source.db().exec(CopyToQueryTemp(QStringLiteral("SELECT * FROM bm")));
  std::printf("%d applicants with %d-byte photos\n", count, int(photo.size()));

  // Read before the export, so the later peak shows how far the export raised it.
  const long before = PeakMb();
  QElapsedTimer t;
  t.start();
  NullProgress none;
  const UploadExportResult upload =
      ExportUploadPackages(source, hereDir, out.filePath(QStringLiteral("up.zip")), PackagePassword(hereDir), none);
  const qint64 exportMs = t.elapsed();
  std::printf("upload export: %d applicants into %d archives in %lld ms (peak memory %ld MB, %ld MB before)\n",
              upload.exported, int(upload.archives.size()), exportMs, PeakMb(), before);

  // zip -P over the same XML files.
  qint64 zipMs = 0;
  // Each archive is unpacked into its own folder xml<i>, and zip packs the same three XML files
  // again; t restarts after the unpacking, so only zip's run is summed.
  for (int i = 0; i < upload.archives.size(); ++i) {
    const QString files = out.filePath(QStringLiteral("xml%1").arg(i));
    UnzipPackage(files, upload.archives[i], false, PackagePassword(hereDir), true);
    QProcess zip;
    zip.setWorkingDirectory(files);
    t.restart();
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-P"), PackagePassword(hereDir),
                                      out.filePath(QStringLiteral("z%1.zip").arg(i)), QStringLiteral("cjdw.xml"),
                                      QStringLiteral("lmt.xml"), QStringLiteral("vd.xml")});
    // Waits up to 600,000 ms, ten minutes, per archive.
    zip.waitForFinished(600000);
    zipMs += t.elapsed();
  }
  std::printf("zip -P over the same XML files: %lld ms (ratio %.2f)\n", zipMs, double(exportMs) / double(zipMs));

  // From here on AppDir points at the receiving workspace.
  Globals().AppDir = thereDir;
  // With VD_BENCH_SERVER (an empty server database; the password from PGPASSWORD or
  // ~/.pgpass) the packages are received into the server, and its commands counted.
  if (const QString server = qEnvironmentVariable("VD_BENCH_SERVER"); !server.isEmpty()) {
    // This module only lays down the workspace files and is gone at the end of the block, so
    // target, created afterwards, reads the ini that names the server.
    TvdDataModule made;
    made.DataModuleCreate(thereDir);  // the workspace's files
    WriteIni(MainIniPath(thereDir), QStringLiteral("database"), QStringLiteral("server"), server);
  }
  TvdDataModule target;
  MakeWorkspace(target, thereDir);
  std::printf("receiving into: %s\n", target.db().isServer() ? "the server" : "a file");
  // The counter is read before receiving, so the difference counts only the commands the mapping
  // read and the receiving send.
  const qint64 tripsBefore = ServerConnection::RoundTrips();
  const ColumnMapping mapping =
      ReadColumnMapping(thereDir + QStringLiteral("conf/webtodata"), ApplicantColumns(), true);
  t.restart();
  int added = 0;
  qint64 unzipNs = 0, storeNs = 0;
  // Each archive is timed in two parts: extraction while the package is built, and reading and
  // storing; remove() falls in neither part but in the total.
  for (const QString& archive : upload.archives) {
    QElapsedTimer step;
    step.start();
    ReceivedPackage package(thereDir, archive, PackagePassword(thereDir));
    unzipNs += step.nsecsElapsed();
    step.restart();
    const ReceiveResult r = WebXmlToDataSet(target.db(), package.personFile(), mapping, none);
    storeNs += step.nsecsElapsed();
    package.remove();
    added += r.added;
  }
  // Nanosecond sums divided by 1,000,000 give whole milliseconds.
  std::printf(
      "received back: %d applicants in %lld ms (extracting %lld ms, reading and storing %lld ms; peak memory "
      "%ld MB)\n",
      added, t.elapsed(), unzipNs / 1000000, storeNs / 1000000, PeakMb());
  // Commands per applicant, or 0 when nothing was added.
  if (target.db().isServer())
    std::printf("round trips to the server: %lld, %.3f per applicant\n",
                static_cast<long long>(ServerConnection::RoundTrips() - tripsBefore),
                added ? double(ServerConnection::RoundTrips() - tripsBefore) / added : 0.0);
  return 0;
}
