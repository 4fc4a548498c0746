// Eight stations entering applicants with photos into one database server at once, each save
// the entry window's (one transaction, the person locked, the rules' checks made again).
//
//   station_load_bench URL [stations=8] [applicants=10000] [photo bytes=20480]
//   station_load_bench URL exchange [stations=4] [applicants=4000]
//
// URL names an empty database (the password from PGPASSWORD or ~/.pgpass). The applicants are
// shared out among the stations; every station also enters a tenth of its neighbour's persons
// at the same time as the neighbour, which the rules must refuse ("已存在") for one of the two.
// Printed: the throughput, the saves' latency, and the rows lost, doubled, changed (any column) or
// extra, all zero; the exit status is 1 when any is not.
//
// "exchange": the stations are vdcli processes, each with a workspace of its own on the server,
// started at the same moment: half of them import an Excel list (import-excel), the other half
// receive an upload package with photos (receive). Each list or package holds the station's own
// share and a tenth of its neighbour's, so that an import and a receive compete for the same
// persons. The server must then hold what one station importing and receiving every input in
// turn holds on a file (in either order: both are made for comparison), every column compared.
#include "ApplicantStore.h"
#include "DataModule.h"
#include "DemoData.h"
#include "Globals.h"
#include "Helpers.h"
#include "Ini.h"
#include "ServerConnection.h"
#include "Workspace.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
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
  // A valid number (an Excel list is checked as the entry form is): a birthday for every
  // thousand persons, the sex from the sequence, the check character.
  const QDate birth = QDate(1970, 1, 1).addDays(i / 1000);
  const QString first17 = QStringLiteral("110105") + birth.toString(QStringLiteral("yyyyMMdd")) +
                          QStringLiteral("%1").arg(i % 1000, 3, 10, QLatin1Char('0'));
  r.sfzh = first17 + Gb11643CheckChar(first17);
  r.zgzl = QStringLiteral("3");
  r.rjxk = QStringLiteral("A02");
  r.zylb = QStringLiteral("1");
  r.zjlx = QStringLiteral("1");
  r.gzdw = QStringLiteral("示范市第%1中学").arg(i % 40);
  r.hj = QStringLiteral("南京");
  r.xb = i % 2 ? QStringLiteral("1") : QStringLiteral("2");
  r.mz = QStringLiteral("01");
  r.csrq = birth.toString(QStringLiteral("yyyy-MM-dd"));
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

// Who enters whom: station s its own share, and a tenth of station s+1's share at once.
std::vector<std::vector<int>> ShareOut(int stations, int applicants) {
  std::vector<std::vector<int>> work(static_cast<size_t>(stations));
  for (int i = 0; i < applicants; ++i) work[size_t(i % stations)].push_back(i);
  std::vector<std::vector<int>> shared = work;
  for (int s = 0; s < stations; ++s) {
    const std::vector<int>& next = work[size_t((s + 1) % stations)];
    const std::vector<int>& mine = work[size_t(s)];
    std::vector<int> merged;
    for (size_t k = 0; k < mine.size(); ++k) {
      merged.push_back(mine[k]);
      if (k % 10 == 0 && k < next.size()) merged.push_back(next[k]);
    }
    shared[size_t(s)] = merged;
  }
  return shared;
}

// A real JPEG (a receive checks what it stores), a little different for each person.
QByteArray JpegPhoto(int i) {
  QImage image(114, 156, QImage::Format_RGB32);
  image.fill(qRgb(200, 210, 220));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 114; ++x) image.setPixel(x, y, qRgb((i * 7 + x) % 256, (i / 256) % 256, y * 10));
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 85);
  return jpeg;
}

// A workspace of the demo batch: on a file, or with main.ini naming the server.
void MakeWorkspace(const QString& dir, const QString& server = {}) {
  QDir().mkpath(dir);
  Globals().AppDir = dir + QLatin1Char('/');
  {
    TvdDataModule dm;
    dm.DataModuleCreate(Globals().AppDir);
    if (!server.isEmpty()) {
      WriteIni(MainIniPath(Globals().AppDir), QStringLiteral("database"), QStringLiteral("server"), server);
      return;
    }
    FillDemoDictionaries(dm.db());
    AddDemoBatch(dm.db());
  }
}

struct Run {
  int status = -1;
  QString lastLine, output;
};

QProcess* StartVdcli(const QString& workspace, const QStringList& arguments) {
  auto* process = new QProcess;
  process->setProcessChannelMode(QProcess::MergedChannels);
  process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/vdcli"),
                 QStringList{QStringLiteral("--workdir"), workspace, QStringLiteral("--yes")} + arguments);
  return process;
}

Run Finish(QProcess* process) {
  Run run;
  process->waitForFinished(-1);
  run.status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
  run.output = QString::fromUtf8(process->readAll());
  const QStringList lines = run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  run.lastLine = lines.isEmpty() ? QString() : lines.last();
  delete process;
  return run;
}

// The command that takes a station's input in.
QStringList TakeIn(const QString& input) {
  return input.endsWith(QLatin1String(".xlsx")) ? QStringList{QStringLiteral("import-excel"), input}
                                                : QStringList{QStringLiteral("receive"), input};
}

// Every applicant of a database, keyed by person and type: each column as text, the photo as its
// MD5; a key found twice is kept in `doubled`.
QHash<QString, QHash<QString, QString>> Applicants(Database& db, QHash<QString, int>* seen) {
  QHash<QString, QHash<QString, QString>> rows;
  const RowSet all = db.query(QStringLiteral("SELECT * FROM bm"));
  for (int r = 0; r < all.rowCount(); ++r) {
    QHash<QString, QString> row;
    for (int c = 0; c < all.columnCount(); ++c) {
      const QString name = all.columns().value(c).toLower();
      const QVariant v = all.value(r, c);
      row.insert(name,
                 name == QLatin1String("zp")
                     ? QString::fromLatin1(QCryptographicHash::hash(v.toByteArray(), QCryptographicHash::Md5).toHex())
                     : v.toString());
    }
    const QString key = row.value(QStringLiteral("sfzh")) + QChar(0x1f) + row.value(QStringLiteral("xm")) +
                        QChar(0x1f) + row.value(QStringLiteral("zgzl"));
    if (seen) ++(*seen)[key];
    rows.insert(key, row);
  }
  return rows;
}

int RunExchange(const QString& url, int stations, int applicants) {
  QTemporaryDir root;
  const std::vector<std::vector<int>> work = ShareOut(stations, applicants);
  QElapsedTimer t;
  t.start();
  // The inputs, made from a workspace of each station's persons: even stations an Excel list,
  // odd ones an upload package.
  QStringList inputs;
  for (int s = 0; s < stations; ++s) {
    const QString source = root.filePath(QStringLiteral("source%1").arg(s));
    MakeWorkspace(source);
    {
      TvdDataModule dm;
      dm.OpenDatabase(source + QStringLiteral("/Data/bmk.db"), QString::fromLatin1(kDefaultDatabaseKey), false);
      for (int i : work[size_t(s)]) InsertApplicant(dm.db(), Person(i), JpegPhoto(i), QStringLiteral("2"));
    }
    const bool sheet = s % 2 == 0;
    const QString out = root.filePath(QStringLiteral("in%1.%2").arg(s).arg(sheet ? "xlsx" : "zip"));
    const Run made = Finish(
        StartVdcli(source, sheet ? QStringList{QStringLiteral("export-excel"), out, QStringLiteral("--for-import")}
                                 : QStringList{QStringLiteral("export-upload"), out, QStringLiteral("--all")}));
    if (made.status != 0) {
      std::fprintf(stderr, "station %d's input: %s\n", s, made.lastLine.toLocal8Bit().constData());
      return 2;
    }
    if (sheet) {
      inputs << out;
    } else {
      QStringList archives;  // named "in1[1].zip" and on: brackets a name filter would read as a pattern
      for (const QString& name : QDir(root.path()).entryList({QStringLiteral("*.zip")}, QDir::Files))
        if (name.startsWith(QStringLiteral("in%1[").arg(s))) archives << name;
      if (archives.size() != 1) {
        std::fprintf(stderr, "station %d: %lld archives (at most 2,000 persons to a station)\n%s", s,
                     static_cast<long long>(archives.size()), made.output.toLocal8Bit().constData());
        return 2;
      }
      inputs << root.filePath(archives.first());
    }
  }
  std::printf("made %d inputs (%d Excel lists, %d packages) in %.1f s\n", stations, (stations + 1) / 2, stations / 2,
              t.elapsed() / 1000.0);

  // The stations at once.
  QStringList workspaces;
  for (int s = 0; s < stations; ++s) {
    workspaces << root.filePath(QStringLiteral("station%1").arg(s));
    MakeWorkspace(workspaces.last(), url);
  }
  QList<QProcess*> running;
  t.restart();
  for (int s = 0; s < stations; ++s) running << StartVdcli(workspaces[s], TakeIn(inputs[s]));
  QList<Run> runs;
  for (QProcess* p : running) runs << Finish(p);
  const double seconds = t.elapsed() / 1000.0;
  // What must be stored: every package's persons (a receive adds or updates), and the persons of
  // every list that was imported. A list whose check found persons already stored by another
  // station is refused whole, as on a file; then only "已存在" may be its complaint.
  const auto keyOf = [](int i) {
    const VdRcd r = Person(i);
    return r.sfzh + QChar(0x1f) + r.xm + QChar(0x1f) + r.zgzl;
  };
  QSet<QString> expected, carried;
  int failures = 0, refusedLists = 0;
  for (int s = 0; s < stations; ++s) {
    const bool list = s % 2 == 0;
    std::printf("station %d (%s): exit %d, %s\n", s, list ? "import-excel" : "receive", runs[s].status,
                runs[s].lastLine.toLocal8Bit().constData());
    if (qEnvironmentVariableIsSet("VD_BENCH_VERBOSE"))
      std::printf("%s\n", runs[s].output.left(2000).toLocal8Bit().constData());
    bool taken = runs[s].status == 0 || runs[s].status == 1;
    if (list && taken && !runs[s].lastLine.startsWith(QStringLiteral("共导入"))) {
      taken = false;
      ++refusedLists;
      for (const QString& line : runs[s].output.split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("考生")) && !line.endsWith(QStringLiteral(" 已存在"))) {
          std::printf("station %d: %s\n", s, line.toLocal8Bit().constData());
          ++failures;
          break;
        }
    } else if (!taken) {
      ++failures;
    }
    for (int i : work[size_t(s)]) {
      carried.insert(keyOf(i));
      if (taken) expected.insert(keyOf(i));
    }
  }
  std::printf("time: %.2f s for %d stations at once (%d lists refused whole for persons stored meanwhile)\n", seconds,
              stations, refusedLists);

  // One station taking every input in turn, on a file: the lists first (the packages then update
  // the persons they share), and the packages first (the lists are then refused whole).
  QList<QHash<QString, QHash<QString, QString>>> references;
  for (const bool listsFirst : {true, false}) {
    const QString reference =
        root.filePath(listsFirst ? QStringLiteral("lists-first") : QStringLiteral("packages-first"));
    MakeWorkspace(reference);
    for (int pass = 0; pass < 2; ++pass)
      for (int s = 0; s < stations; ++s)
        if ((s % 2 == 0) == (listsFirst == (pass == 0))) Finish(StartVdcli(reference, TakeIn(inputs[s])));
    TvdDataModule dm;
    dm.OpenDatabase(reference + QStringLiteral("/Data/bmk.db"), QString::fromLatin1(kDefaultDatabaseKey), false);
    references << Applicants(dm.db(), nullptr);
  }
  if (references[0].size() != applicants) {
    std::printf("the lists-first reference holds %d persons, not %d\n", int(references[0].size()), applicants);
    return 2;
  }

  Database check;
  check.openServer(url);
  QHash<QString, int> seen;
  const QHash<QString, QHash<QString, QString>> stored = Applicants(check, &seen);
  // The save's own: its moment, the row's place; an import makes a new id for each row.
  const QStringList own{QStringLiteral("rowid"), QStringLiteral("lrsj"), QStringLiteral("id")};
  int lost = 0, doubled = 0, changed = 0, extra = 0;
  QStringList changes;
  for (const QString& key : expected)
    if (!seen.contains(key)) ++lost;
  for (auto it = seen.cbegin(); it != seen.cend(); ++it)
    if (it.value() > 1) doubled += it.value() - 1;
  for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
    if (!carried.contains(it.key()) || !expected.contains(it.key())) {
      ++extra;
      continue;
    }
    // As one of the two references has it: each column, the photo's bytes.
    QStringList differing[2];
    bool same = false;
    for (int r = 0; r < 2 && !same; ++r) {
      if (!references[r].contains(it.key())) continue;
      const QHash<QString, QString> want = references[r].value(it.key());
      for (auto c = want.cbegin(); c != want.cend(); ++c)
        if (!own.contains(c.key()) && it.value().value(c.key()) != c.value()) differing[r] << c.key();
      same = differing[r].isEmpty();
    }
    if (!same) {
      ++changed;
      if (changes.size() < 5)
        changes << QStringLiteral("%1: %2").arg(it.value().value(QStringLiteral("xm")),
                                                differing[0].join(QLatin1Char(',')));
    }
  }
  std::printf("persons: %d on %d lists and packages (a tenth on two), %d of them to be stored\n", applicants, stations,
              int(expected.size()));
  std::printf("rows lost %d, doubled %d, changed %d, extra %d, station failures %d\n", lost, doubled, changed, extra,
              failures);
  for (const QString& c : changes) std::printf("changed: %s\n", c.toLocal8Bit().constData());
  return lost == 0 && doubled == 0 && changed == 0 && extra == 0 && failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: station_load_bench URL [stations] [applicants] [photo bytes]\n");
    return 2;
  }
  const QString url = QString::fromLocal8Bit(argv[1]);
  const bool exchange = argc > 2 && qstrcmp(argv[2], "exchange") == 0;
  if (exchange) {
    argv += 1;
    argc -= 1;
  }
  const int stations = argc > 2 ? std::atoi(argv[2]) : (exchange ? 4 : 8);
  const int applicants = argc > 3 ? std::atoi(argv[3]) : (exchange ? 4000 : 10000);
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
  if (exchange) {
    try {
      return RunExchange(url, stations, applicants);
    } catch (const VdError& e) {
      std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
      return 2;
    }
  }
  const std::vector<std::vector<int>> work = ShareOut(stations, applicants);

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
