// Workbooks (.xls through FreeXL, .xlsx through our reader) on arbitrary bytes: open the first
// sheet and read its rows.
#include "Errors.h"
#include "Workbook.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir scratch;
  const QString path = scratch.filePath(QStringLiteral("in.bin"));
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  try {
    auto sheet = vd::OpenFirstSheet(path);
    QStringList cells;
    for (int rows = 0; rows < 10000 && sheet->nextRow(&cells); ++rows) {
    }
  } catch (const vd::VdError&) {
  }
  return 0;
}
