// Workbooks on arbitrary bytes: open the first sheet and read its rows, then look for the
// applicant sheet among all sheets as the Excel import does. Only the .xlsx reader
// is fuzzed here: .xls files go to FreeXL in a process of its own (vdxlsread), because
// Debian's FreeXL 1.0.6 reads outside its buffers on crafted .xls files (found by this
// harness); what can go wrong there ends that process, not the reader.
#include "Errors.h"
#include "ExcelImport.h"
#include "Workbook.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "\xD0\xCF\x11\xE0", 4) == 0) return 0;  // .xls: see above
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
  try {
    vd::ReadApplicantSheet(path);
  } catch (const vd::VdError&) {
  }
  return 0;
}
