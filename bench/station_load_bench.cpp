// Eight stations entering applicants with photos into one database server at once, each save
// the entry window's (one transaction, the person locked, the rules' checks made again).
//
//   station_load_bench URL [stations=8] [applicants=10000] [photo bytes=20480]
//
// URL names an empty database (the password from PGPASSWORD or ~/.pgpass). The applicants are
// shared out among the stations; every station also enters a tenth of its neighbour's persons
// at the same time as the neighbour, which the rules must refuse ("已存在") for one of the two.
// Printed: the throughput, the saves' latency, and the rows lost, doubled, changed (any column) or
// extra, all zero; the exit status is 1 when any is not.
#include "ApplicantStore.h"
#include "DataModule.h"
#include "DemoData.h"
#include "Globals.h"
#include "ServerConnection.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace vd;

namespace {

VdRcd Person(int i) {
  VdRcd r;
  r.xm = QStringLiteral("考生%1").arg(i);
  r.sfzh = QStringLiteral("110105199001%1").arg(i, 6, 10, QLatin1Char('0'));
  r.zgzl = QStringLiteral("3");
  r.rjxk = QStringLiteral("A02");
  r.zylb = QStringLiteral("1");
  r.zjlx = QStringLiteral("1");
  r.gzdw = QStringLiteral("示范市第%1中学").arg(i % 40);
  r.hj = QStringLiteral("南京");
  r.xb = QStringLiteral("2");
  r.mz = QStringLiteral("01");
  r.csrq = QStringLiteral("1990-01-01");
  r.byxx = QStringLiteral("示范大学");
  r.sxzy = QStringLiteral("201001");
  r.zgxw = QStringLiteral("3");
  r.zgxl = QStringLiteral("2");
  r.cszy = QStringLiteral("1");
  r.jszw = QStringLiteral("D0");
  r.flag = QStringLiteral("3");
  r.pcid = QStringLiteral("2026001");
  return r;
}

QByteArray Photo(int i, int bytes) {
  QByteArray photo(bytes, '\0');
  QRandomGenerator rng(quint32(i) + 1);
  for (char& c : photo) c = char(rng.bounded(256));
  photo[0] = char(0xFF), photo[1] = char(0xD8), photo[2] = char(0xFF);
  return photo;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: station_load_bench URL [stations] [applicants] [photo bytes]\n");
    return 2;
  }
  const QString url = QString::fromLocal8Bit(argv[1]);
  const int stations = argc > 2 ? std::atoi(argv[2]) : 8;
  const int applicants = argc > 3 ? std::atoi(argv[3]) : 10000;
  const int photoBytes = argc > 4 ? std::atoi(argv[4]) : 20480;
  try {
    TvdDataModule setup;
    setup.OpenServer(url, QStringLiteral("482716"));
    if (setup.db().scalar(QStringLiteral("SELECT 1 FROM bm LIMIT 1")).isValid()) {
      std::fprintf(stderr, "the database must be empty\n");
      return 2;
    }
    FillDemoDictionaries(setup.db());
    AddDemoBatch(setup.db());
  } catch (const VdError& e) {
    std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
    return 2;
  }

  // Who enters whom: station s its own share, and a tenth of station s+1's share at once.
  std::vector<std::vector<int>> work(static_cast<size_t>(stations));
  for (int i = 0; i < applicants; ++i) work[size_t(i % stations)].push_back(i);
  for (int s = 0; s < stations; ++s) {
    const std::vector<int>& next = work[size_t((s + 1) % stations)];
    std::vector<int> mine = work[size_t(s)];
    std::vector<int> merged;
    for (size_t k = 0; k < mine.size(); ++k) {
      merged.push_back(mine[k]);
      if (k % 10 == 0 && k < next.size()) merged.push_back(next[k]);
    }
    work[size_t(s)] = merged;
  }

  std::atomic<int> stored{0}, refused{0}, failed{0}, ready{0};
  std::mutex mutex;
  std::vector<double> latencies;
  QStringList failures;
  QElapsedTimer wall;
  auto station = [&](int s) {
    Database db;
    std::vector<double> mine;
    try {
      db.openServer(url);
      ++ready;
      while (ready < stations) std::this_thread::yield();
      QElapsedTimer t;
      for (int i : work[size_t(s)]) {
        const QByteArray photo = Photo(i, photoBytes);
        t.start();
        try {
          InsertApplicant(db, Person(i), photo, QStringLiteral("2"));
          ++stored;
        } catch (const ApplicantRefused&) {
          ++refused;
        }
        mine.push_back(double(t.nsecsElapsed()) / 1e6);
      }
    } catch (const VdError& e) {
      ++failed;
      std::lock_guard<std::mutex> lock(mutex);
      failures << e.message();
    }
    std::lock_guard<std::mutex> lock(mutex);
    latencies.insert(latencies.end(), mine.begin(), mine.end());
  };
  std::vector<std::thread> threads;
  wall.start();
  for (int s = 0; s < stations; ++s) threads.emplace_back(station, s);
  for (std::thread& t : threads) t.join();
  const double seconds = double(wall.nsecsElapsed()) / 1e9;

  // What the server holds against what was entered, column by column: each expected applicant
  // found once (lost: expected and not found; doubled: rows beyond one per person and type),
  // every column as the save wrote it and the photo that was sent; rows nobody entered are
  // extra.
  Database check;
  check.openServer(url);
  QHash<QString, int> expected;  // person and type -> applicant number
  for (int i = 0; i < applicants; ++i) {
    const VdRcd r = Person(i);
    expected.insert(r.sfzh + QChar(0x1f) + r.xm + QChar(0x1f) + r.zgzl, i);
  }
  const RowSet rows = check.query(QStringLiteral("SELECT *, md5(zp) AS photo_md5 FROM bm"));
  QHash<QString, int> found;
  int changed = 0, extra = 0;
  QStringList changes;
  // lrsj (the moment of the save) and id (made by the save) are the save's own.
  QStringList compared = ApplicantValues(Person(0), {}).keys();
  compared.removeAll(QStringLiteral("lrsj"));
  compared.removeAll(QStringLiteral("id"));
  compared.removeAll(QStringLiteral("zp"));
  for (int r = 0; r < rows.rowCount(); ++r) {
    const QString key = rows.text(r, QStringLiteral("sfzh")) + QChar(0x1f) + rows.text(r, QStringLiteral("xm")) +
                        QChar(0x1f) + rows.text(r, QStringLiteral("zgzl"));
    const auto at = expected.constFind(key);
    if (at == expected.cend()) {
      ++extra;
      continue;
    }
    ++found[key];
    const int i = at.value();
    const QHash<QString, QVariant> want = ApplicantValues(Person(i), {});
    QStringList differing;
    for (const QString& c : compared)
      if (rows.value(r, c).toString() != want.value(c).toString()) differing << c;
    const QByteArray sent = QCryptographicHash::hash(Photo(i, photoBytes), QCryptographicHash::Md5).toHex();
    if (rows.text(r, QStringLiteral("photo_md5")).toLatin1() != sent) differing << QStringLiteral("zp");
    if (!differing.isEmpty()) {
      ++changed;
      if (changes.size() < 5) changes << QStringLiteral("%1: %2").arg(Person(i).xm, differing.join(QLatin1Char(',')));
    }
  }
  int lost = 0, doubled = 0;
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    const int n = found.value(it.key());
    if (n == 0) ++lost;
    if (n > 1) doubled += n - 1;
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies.empty() ? 0.0 : latencies[size_t(q * double(latencies.size() - 1))]; };
  std::printf("stations: %d, applicants: %d with %d-byte photos, saves tried: %zu\n", stations, applicants, photoBytes,
              latencies.size());
  std::printf("time: %.2f s, %.0f saves/s, %.1f MB/s of photos\n", seconds, double(latencies.size()) / seconds,
              double(stored) * photoBytes / seconds / 1e6);
  std::printf("save latency: median %.2f ms, 95%% %.2f ms, 99%% %.2f ms, max %.2f ms\n", at(0.5), at(0.95), at(0.99),
              latencies.empty() ? 0.0 : latencies.back());
  std::printf("stored %d, refused as already there %d, station failures %d\n", int(stored), int(refused), int(failed));
  std::printf("rows lost %d, doubled %d, changed %d, extra %d\n", lost, doubled, changed, extra);
  for (const QString& c : changes) std::printf("changed: %s\n", c.toLocal8Bit().constData());
  for (const QString& f : failures) std::printf("failure: %s\n", f.toLocal8Bit().constData());
  return lost == 0 && doubled == 0 && changed == 0 && extra == 0 && failed == 0 && stored == applicants ? 0 : 1;
}
