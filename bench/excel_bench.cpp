// Excel export and reading: a data set of N rows x 50 columns written to .xlsx, then read back.
//   build/bin/excel_bench [rows]
#include "Database.h"
#include "ExcelExport.h"
#include "Prompter.h"
#include "TerminalPrompter.h"
#include "Workbook.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

using namespace vd;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rows = argc > 1 ? atoi(argv[1]) : 10000;
  QStringList columns;
  // Column headers run from 列1 to 列50.
  for (int c = 0; c < 50; ++c) columns << QStringLiteral("列%1").arg(c + 1);
  QVector<QVariantList> values;
  values.reserve(rows);
  for (int r = 0; r < rows; ++r) {
    QVariantList row;
    for (int c = 0; c < 50; ++c)
      row << (c == 1 ? QStringLiteral("3201021976%1").arg(r, 8, 10, QLatin1Char('0'))
                     : QStringLiteral("值%1-%2").arg(r).arg(c));
    values << row;
  }
  const RowSet data(columns, values);
  TerminalPrompter quiet(true);
  ScopedPrompter scope(quiet);
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("export.xlsx"));
  QElapsedTimer t;
  t.start();
  ExportDataSetToExcel(data, 100, QString(), file);
  std::printf("export %d rows x 50 columns: %lld ms\n", rows, static_cast<long long>(t.elapsed()));
  t.restart();
  auto sheet = OpenFirstSheet(file);
  QStringList cells;
  int read = 0;
  while (sheet->nextRow(&cells)) ++read;
  std::printf("read it back (%d rows): %lld ms\n", read, static_cast<long long>(t.elapsed()));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is in kB on Linux; integer division by 1024 gives whole MB.
  std::printf("peak memory: %ld MB\n", usage.ru_maxrss / 1024);
  return 0;
}
