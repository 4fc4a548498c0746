// Certificates with photos rendered to PDF: time and peak memory for N certificates.
//   build/bin/print_bench [certificates]
#include "DataModule.h"
#include "DemoData.h"
#include "Globals.h"
#include "Printing.h"
#include "Report.h"
#include "Startup.h"
#include "TerminalPrompter.h"

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

using namespace vd;

namespace {

// ru_maxrss is in kB on Linux. Integer division by 1024 gives whole MB, rounded down.
long PeakMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// A portrait-sized photo of about 20 KB.
QByteArray Photo() {
  QImage image(114, 156, QImage::Format_RGB32);
  QPainter p(&image);
  p.fillRect(image.rect(), QColor(200, 220, 240));
  p.setBrush(QColor(230, 190, 160));
  p.drawEllipse(32, 30, 50, 64);
  p.setBrush(QColor(40, 60, 90));
  p.drawRect(15, 110, 84, 46);
  p.end();
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  // Quality 95 is what brings this 114 x 156 drawing to the intended size.
  image.save(&buffer, "JPG", 95);
  return jpeg;
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform is used only when the caller has not chosen one, so rendering needs no
  // display.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QGuiApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  QTemporaryDir dir;
  Globals().AppDir = dir.path() + QLatin1Char('/');
  TerminalPrompter prompter(true);
  ScopedPrompter scope(prompter);
  TvdDataModule dm;
  dm.DataModuleCreate(Globals().AppDir);
  FillDemoDictionaries(dm.db());
  AddDemoBatch(dm.db());
  AddDemoApplicants(dm.db(), count, 0, 3, QStringLiteral("2026001"), Photo());
  CertifyDemoApplicants(dm.db(), 1);
  LoadBatchGlobals(dm.db(), Globals(), QDateTime::currentDateTime());
  EnsurePrintTemplates(Globals().AppDir);
  HandOverCertified(dm.db(), Globals().CurrentBatchId);
  // Taken after all the data is prepared, so the final figure can be set against the memory used
  // by drawing alone.
  const long before = PeakMb();
  report::Report certificates;
  QString refused;
  // `refused` receives the loader's reason, but it is not checked or printed here.
  LoadTemplate(certificates, Globals().AppDir, kCertificateTemplate, &refused);
  auto data = CertificateData(dm.db());
  certificates.bind(kCertificateData, data.get());
  const QString pdf = dir.filePath(QStringLiteral("certificates.pdf"));
  QElapsedTimer t;
  t.start();
  // Only the export is timed. Its return value is the page count that gets printed.
  const int pages = certificates.exportPdf(pdf);
  std::printf("%d certificates with photos to PDF: %lld ms, %d pages, %.1f MB file\n", CertificateCount(dm.db()),
              static_cast<long long>(t.elapsed()), pages, QFileInfo(pdf).size() / 1048576.0);
  std::printf("peak memory: %ld MB (%ld MB before drawing)\n", PeakMb(), before);
  return 0;
}
