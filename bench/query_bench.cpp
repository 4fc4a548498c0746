// Picking applicants on a large batch: the entry window's name search, "全部数据" of the query
// window, the hand-over of 10,000 chosen lines and sorting the entry list by a column.
//   QT_QPA_PLATFORM=offscreen build/bin/query_bench [applicants] [photo-bytes]
#include "ApplicantModel.h"
#include "DataModule.h"
#include "DemoData.h"
#include "Globals.h"
#include "QueryLists.h"
#include "Startup.h"
#include "QueryWindow.h"
#include "TerminalPrompter.h"
#include "EntryWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstdio>

using namespace vd;

namespace {

// Calls `f` once and returns the wall time in ms, so each measured step can be passed as a lambda.
template <typename F>
long long Time(F&& f) {
  QElapsedTimer t;
  t.start();
  f();
  return t.elapsed();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  // The photo size defaults to 20480 bytes per applicant.
  const int photo = argc > 2 ? std::atoi(argv[2]) : 20480;
  QTemporaryDir dir;
  Globals().AppDir = dir.path() + QLatin1Char('/');
  TerminalPrompter prompter(true);
  ScopedPrompter scope(prompter);
  TvdDataModule dm;
  dm.DataModuleCreate(Globals().AppDir);
  FillDemoDictionaries(dm.db());
  AddDemoBatch(dm.db());
  // Making the applicants is timed too, because it dominates the setup on a large batch.
  const long long made = Time([&] { AddDemoApplicants(dm.db(), count, photo, 9); });
  LoadBatchGlobals(dm.db(), Globals(), QDateTime::currentDateTime());
  std::printf("%d applicants with %d-byte photos made in %lld ms\n", count, photo, made);

  EntryWindow entry;
  entry.CheckBox1->setChecked(true);
  entry.Edit1->setText(QStringLiteral("王伟"));
  // After each search, the row count of dm.applicants() is printed as the number found.
  const long long search = Time([&] { entry.searchApplicants(); });
  std::printf("entry window, name search \"王伟\" (%d found, copied into querytemp): %lld ms\n",
              dm.applicants().rowCount(), search);
  entry.Edit1->setText(QStringLiteral("王"));
  const long long wide = Time([&] { entry.searchApplicants(); });
  std::printf("entry window, name search \"王\" (%d found): %lld ms\n", dm.applicants().rowCount(), wide);
  entry.showAll();
  const long long sorted = Time([&] { entry.sortByColumn(dm.applicants().columns().indexOf(QStringLiteral("xm"))); });
  // The same column is sorted twice; the printout labels the second time as the other way.
  const long long sortedBack =
      Time([&] { entry.sortByColumn(dm.applicants().columns().indexOf(QStringLiteral("xm"))); });
  std::printf("entry list of %d sorted by name: %lld ms, the other way: %lld ms\n", dm.applicants().rowCount(), sorted,
              sortedBack);

  QStringList lines;
  // Reads the query lines directly, without the window, as a baseline for the window's showAll
  // below.
  const long long found = Time([&] { lines = ApplicantLines(dm.db()).find(QueryMode::Export, Conditions()); });
  std::printf("query window's lines of every applicant (%d), read alone: %lld ms\n", int(lines.size()), found);
  QueryWindow query(QueryMode::Export);
  const long long all = Time([&] { query.showAll(); });
  std::printf("query window, 全部数据 (%d lines): %lld ms\n", query.ListBox1->count(), all);
  const long long all2 = Time([&] {
    // Selecting everything and moving it are timed together, as one step.
    query.selectAllFound();
    query.chooseSelected();
  });
  std::printf("全选 and >> of %d lines: %lld ms\n", query.ListBox2->count(), all2);
  // The reset clears the chosen list, so the count printed next holds only the moved range.
  query.reset();
  // Rows 20000 through 29999 make the 10,000 lines to be handed over.
  query.ListBox1->selectRows(20000, 29999);
  const long long moved = Time([&] { query.chooseSelected(); });
  std::printf("moving a range of %d lines to the chosen list: %lld ms\n", query.ListBox2->count(), moved);
  HandOverResult result;
  // The hand-over is timed on the 10,000 lines chosen above.
  const long long handed = Time([&] { result = query.HandOver(QStringLiteral("正在准备数据......")); });
  std::printf("hand-over of %d lines (%d applicant rows copied, photos stay in bm): %lld ms\n", result.lines,
              result.copied, handed);
  return 0;
}
