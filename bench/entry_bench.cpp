// The entry window on a large batch: opening it, clicking rows (photo included) and adding
// a record. Prints the figures; run by hand:
//   QT_QPA_PLATFORM=offscreen build/bin/entry_bench [applicants] [photo-bytes]
#include "ApplicantModel.h"
#include "ApplicantStore.h"
#include "ServerTransfer.h"
#include "Clock.h"
#include "DataModule.h"
#include "DemoData.h"
#include "Globals.h"
#include "Ini.h"
#include "Startup.h"
#include "TerminalPrompter.h"
#include "EntryWindow.h"
#include "TreeCombo.h"
#include "Workspace.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>

using namespace vd;

namespace {

// Takes the VmRSS line of /proc/self/status, whose figure is in kB: "VmRSS:   51200 kB" yields
// 51200; returns 0 when the file cannot be read or has no such line.
long RssKb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return 0;
}

// Selects an entry whose text starts with the code and a hyphen, so "1" matches "1-…" but not
// "10-…"; if several match the last one wins, and if none does the selection is left unchanged.
void Choose(QComboBox* list, const QString& code) {
  for (int i = 0; i < list->count(); ++i)
    if (list->itemText(i).startsWith(code + QLatin1Char('-'))) list->setCurrentIndex(i);
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform is chosen only when the caller set none, and it must be set before
  // QApplication reads it.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int photo = argc > 2 ? std::atoi(argv[2]) : 20480;
  QTemporaryDir dir;
  // AppDir ends in a slash because workspace paths are built by appending to it.
  Globals().AppDir = dir.path() + QLatin1Char('/');
  TerminalPrompter prompter(true);
  ScopedPrompter scope(prompter);
  {
    // The setup module is closed at the end of this block, before dm below opens the same
    // workspace.
    TvdDataModule setup;
    setup.DataModuleCreate(Globals().AppDir);
    FillDemoDictionaries(setup.db());
    AddDemoBatch(setup.db(), QStringLiteral("2026001"), QStringLiteral("2026-01-01"), QStringLiteral("2099-12-31"),
                 "2");
    QElapsedTimer t;
    t.start();
    // A real portrait-sized JPEG of about the wanted size, so that clicks decode a picture.
    QImage image(114, 156, QImage::Format_RGB32);
    // A fixed seed gives the same picture every run, and pure noise compresses poorly, so the JPEG
    // size is set by quality.
    QRandomGenerator noise(3);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, noise.generate() | 0xFF000000u);
    QByteArray jpeg;
    // Quality falls 95, 90 … 15 until the JPEG fits in photo bytes; if none fits, the quality-15
    // result is kept.
    for (int quality = 95; quality > 10; quality -= 5) {
      jpeg.clear();
      QBuffer buffer(&jpeg);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "JPG", quality);
      if (jpeg.size() <= photo) break;
    }
    AddDemoApplicants(setup.db(), count, 0, 5, QStringLiteral("2026001"), jpeg);
    std::printf("photo: a %lld-byte JPEG\n", static_cast<long long>(jpeg.size()));
    // The requested size is printed here; the line above prints the size actually produced.
    std::printf("setup: %d applicants with %d-byte photos in %.1f s\n", count, photo, t.elapsed() / 1000.0);
  }
  // With VD_BENCH_SERVER (an empty server database; the password from PGPASSWORD or
  // ~/.pgpass) the workspace is moved there, as vdcli migrate-to-server does, and the
  // window works on the server.
  if (const QString server = qEnvironmentVariable("VD_BENCH_SERVER"); !server.isEmpty()) {
    QElapsedTimer t;
    t.start();
    Database db;
    db.openServer(server);
    // The returned counts are per table; "bm" is the applicant table, whose count is printed.
    const TableCounts counts = CopyFileToServer(db, DatabasePath(Globals().AppDir), DatabaseKey(Globals().AppDir));
    std::printf("moved to the server: %lld applicants in %.1f s\n", static_cast<long long>(counts.value("bm")),
                t.elapsed() / 1000.0);
    // Recorded in the workspace's main ini, so dm below, made from the same AppDir, opens the
    // server.
    WriteIni(MainIniPath(Globals().AppDir), QStringLiteral("database"), QStringLiteral("server"), server);
  }
  TvdDataModule dm;
  dm.DataModuleCreate(Globals().AppDir);
  LoadBatchGlobals(dm.db(), Globals(), Now());
  std::printf("database: %s\n", dm.db().isServer() ? "server" : "file");

  // Resident memory is read before and after the window opens; the difference in kB is divided by
  // 1024 for MB.
  const long before = RssKb();
  QElapsedTimer t;
  t.start();
  EntryWindow w;
  w.resize(1280, 900);
  w.show();
  // Processing pending events lets the show and first layout happen inside the timed span.
  app.processEvents();
  const qint64 open = t.elapsed();
  const long after = RssKb();
  std::printf("open the entry window: %lld ms, %.1f MB more memory\n", static_cast<long long>(open),
              (after - before) / 1024.0);

  ApplicantModel& model = dm.applicants();
  const int clicks = 200;
  t.restart();
  // Multiplying by 7919 scatters the 200 clicks over the list: with 100,000 rows they land on 0,
  // 7919, 15838 and so on.
  for (int i = 0; i < clicks; ++i) model.setCurrentRow((i * 7919) % model.rowCount());
  std::printf("click a row (record and photo loaded into the form): %.2f ms average over %d\n",
              double(t.elapsed()) / clicks, clicks);

  // The form is cleared and filled with values the checks accept, as an operator would enter them.
  w.clearEntry();
  w.edtXm->setText(QStringLiteral("性能测试"));
  Choose(w.cbbIDStyle, "1");
  w.edtSfzh->setText(QStringLiteral("11010519491231002X"));
  w.edtHj->setText(QStringLiteral("南京"));
  Choose(w.cbbZgzl, "3");
  // Walks the whole tree and picks the item whose user data is "A02".
  for (QTreeWidgetItemIterator it(w.cbbRjxk->tree()); *it; ++it)
    if ((*it)->data(0, Qt::UserRole).toString() == QLatin1String("A02")) w.cbbRjxk->pick(*it);
  Choose(w.cbbZylb, "1");
  Choose(w.cbbXb, "2");
  Choose(w.cbbMz, "01");
  w.cbbByxx->setText(QStringLiteral("示范大学"));
  w.cbbSxzy->setText(QStringLiteral("201001-教育学专业1"));
  Choose(w.cbbZgxw, "3");
  Choose(w.cbbZgxl, "2");
  Choose(w.cbbCszy, "1");
  w.rbApproved->setChecked(true);
  t.restart();
  w.addApplicant();
  const qint64 add = t.elapsed();
  std::printf("add a valid record (checks, insert, list and form follow): %lld ms (%d rows now)\n",
              static_cast<long long>(add), model.rowCount());

  // The save alone (one transaction: the person locked on a server, the rules' checks again,
  // the row with its photo), many times.
  const QByteArray photoBytes = dm.applicants().photo(0);
  // Row 0's record and photo serve as the template for every save.
  VdRcd record = RecordFromRow(dm.applicants().record(0), 0);
  const int saves = 200;
  t.restart();
  for (int i = 0; i < saves; ++i) {
    // Each save gets its own 18-character number: i = 5 gives "1101051990" followed by "00000005".
    record.sfzh = QStringLiteral("1101051990%1").arg(i, 8, 10, QLatin1Char('0'));
    InsertApplicant(dm.db(), record, photoBytes, QStringLiteral("2"));
  }
  std::printf("save (InsertApplicant with a %lld-byte photo): %.2f ms average over %d\n",
              static_cast<long long>(photoBytes.size()), double(t.nsecsElapsed()) / 1e6 / saves, saves);
  return 0;
}
