// Excel import: an applicant list of N rows with nine work-history groups each (written in the
// import's own layout), checked and then imported into a database that already holds the
// batch's other applicants.
//   build/bin/excel_import_bench [rows] [applicants-already-stored]
//   build/bin/excel_import_bench bomb    a workbook of a few hundred kilobytes whose shared
//                                        strings unpack to millions: the time and memory it
//                                        takes to be refused
// With the environment variable VD_BENCH_SHEET naming a workbook, the list is written there
// when the file does not exist yet, and read from it when it does (peak memory then reflects
// the check and the import alone). With VD_BENCH_SERVER naming an empty server database (the
// password from PGPASSWORD or ~/.pgpass), the import works on the server, and the commands sent
// to it (round trips) are counted.
#include "DataModule.h"
#include "Database.h"
#include "DemoData.h"
#include "ExcelExport.h"
#include "ExcelImport.h"
#include "Globals.h"
#include "ServerConnection.h"
#include "Startup.h"
#include "TerminalPrompter.h"
#include "Workbook.h"
#include "Zip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

using namespace vd;

namespace {

long PeakMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

void OpenWorkspace(TvdDataModule& dm, const QString& path) {
  dm.OpenDatabase(path, QStringLiteral("bench-key"), true);
  FillDemoDictionaries(dm.db());
  AddDemoBatch(dm.db());
}

// Writes the memory bomb: 3,000,000 one-letter shared strings behind a one-row sheet.
QString WriteBomb(const QTemporaryDir& dir) {
  QDir parts(dir.filePath(QStringLiteral("bomb")));
  QDir().mkpath(parts.filePath(QStringLiteral("xl/worksheets")));
  QDir().mkpath(parts.filePath(QStringLiteral("xl/_rels")));
  const auto write = [&](const QString& name, const QByteArray& text) {
    QFile f(parts.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) std::abort();
    return f.fileName();
  };
  QByteArray strings = "<sst>";
  for (int i = 0; i < 3'000'000; ++i) strings += "<si><t>x</t></si>";
  strings += "</sst>";
  const QStringList files = {
      write(QStringLiteral("xl/workbook.xml"),
            "<workbook><sheets><sheet name=\"s\" r:id=\"rId1\" xmlns:r=\"r\"/></sheets></workbook>"),
      write(QStringLiteral("xl/_rels/workbook.xml.rels"),
            "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"),
      write(QStringLiteral("xl/worksheets/sheet1.xml"),
            "<worksheet><sheetData><row r=\"1\"><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>"),
      write(QStringLiteral("xl/sharedStrings.xml"), strings)};
  const QString bomb = dir.filePath(QStringLiteral("bomb.xlsx"));
  CreateZip(bomb, files, QString(), parts.path());
  parts.removeRecursively();
  return bomb;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc > 1 && qstrcmp(argv[1], "bomb") == 0) {
    QTemporaryDir dir;
    const QString bomb = WriteBomb(dir);
    const long before = PeakMb();
    QElapsedTimer t;
    t.start();
    QString message;
    try {
      ReadApplicantSheet(bomb);
    } catch (const VdError& e) {
      message = e.message();
    }
    std::printf("a %lld KB workbook of 3,000,000 shared strings: %s in %lld ms, peak memory %ld MB (%ld MB before)\n",
                static_cast<long long>(QFileInfo(bomb).size() / 1024), message.isEmpty() ? "read" : "refused",
                static_cast<long long>(t.elapsed()), PeakMb(), before);
    return message.isEmpty() ? 1 : 0;
  }
  const int rows = argc > 1 ? atoi(argv[1]) : 10000;
  const int stored = argc > 2 ? atoi(argv[2]) : 10000;
  TerminalPrompter quiet(true);
  ScopedPrompter scope(quiet);
  QTemporaryDir dir;
  QString sheet = qEnvironmentVariable("VD_BENCH_SHEET");
  if (sheet.isEmpty() || !QFile::exists(sheet)) {
    if (sheet.isEmpty()) sheet = dir.filePath(QStringLiteral("list.xlsx"));
    TvdDataModule source;
    OpenWorkspace(source, dir.filePath(QStringLiteral("source.db")));
    AddDemoApplicants(source.db(), rows, 0, 7);
    // Nine periods for every applicant.
    source.db().execScript(QStringLiteral("DELETE FROM grjl"));
    {
      Transaction tx(source.db());
      Statement st(
          source.db(),
          QStringLiteral("INSERT INTO grjl (bmid, qsj, zsj, dw, zw, zmr) SELECT id, ?, ?, ?, '教师', '刘' FROM bm"));
      for (int g = 0; g < 9; ++g) {
        st.reset();
        st.bindAll({QStringLiteral("%1-09-01").arg(2000 + g), QStringLiteral("%1-07-01").arg(2001 + g),
                    QStringLiteral("示范学校%1").arg(g)});
        st.step();
      }
      tx.commit();
    }
    const RowSet list = ExcelApplicantSheet(source.db(), QStringLiteral("2026001"));
    QElapsedTimer t;
    t.start();
    ExportDataSetToExcel(list, list.columnCount(), QString(), sheet);
    std::printf("wrote the list: %d rows x %d columns in %lld ms\n", list.rowCount(), list.columnCount(),
                static_cast<long long>(t.elapsed()));
  }
  TvdDataModule dm;
  const QString server = qEnvironmentVariable("VD_BENCH_SERVER");
  if (server.isEmpty()) {
    OpenWorkspace(dm, dir.filePath(QStringLiteral("bmk.db")));
  } else {
    dm.OpenServer(server, QStringLiteral("bench-key"));
    FillDemoDictionaries(dm.db());
    AddDemoBatch(dm.db());
  }
  std::printf("database: %s\n", dm.db().isServer() ? "server" : "file");
  AddDemoApplicants(dm.db(), stored, 0, 99);
  LoadBatchGlobals(dm.db(), Globals(), QDateTime::currentDateTime());
  const long before = PeakMb();

  QElapsedTimer t;
  t.start();
  {
    auto reader = OpenFirstSheet(sheet);
    QStringList cells;
    int read = 0;
    while (reader->nextRow(&cells)) ++read;
    std::printf("read the sheet alone (%d rows): %lld ms, peak memory %ld MB\n", read,
                static_cast<long long>(t.elapsed()), PeakMb());
  }
  t.restart();
  const ExcelSheet list = ReadApplicantSheet(sheet);
  std::printf("read the applicant sheet once for the check and the import (%d rows): %lld ms, peak memory %ld MB\n",
              list.rowCount(), static_cast<long long>(t.elapsed()), PeakMb());
  ExcelImporter importer(dm.db(), Globals());
  int problems = 0;
  importer.problemFound = [&](const QString&) { ++problems; };
  t.restart();
  const ExcelCheckResult check = importer.Check(list);
  std::printf("check %d rows (%d stored already): %lld ms, %d problem lines, peak memory %ld MB\n", check.rows, stored,
              static_cast<long long>(t.elapsed()), problems, PeakMb());
  t.restart();
  const qint64 tripsBefore = ServerConnection::RoundTrips();
  const ExcelImportResult imported = importer.Import(list);
  const qint64 importMs = t.elapsed(), trips = ServerConnection::RoundTrips() - tripsBefore;
  std::printf("import %d rows (%d left out) with %lld work-history rows: %lld ms\n", imported.stored, imported.leftOut,
              static_cast<long long>(dm.db().scalar(QStringLiteral("SELECT count(*) FROM grjl")).toLongLong()),
              static_cast<long long>(importMs));
  if (dm.db().isServer())
    std::printf("round trips to the server: %lld, %.2f per row\n", static_cast<long long>(trips),
                list.rowCount() ? double(trips) / list.rowCount() : 0.0);
  std::printf("peak memory: %ld MB (%ld MB before the check)\n", PeakMb(), before);
  return 0;
}
