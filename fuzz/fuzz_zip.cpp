// The ZIP reader on arbitrary archives: open with the test password, extract into a
// scratch folder with tight limits, and remove what was written.
#include "Errors.h"
#include "Zip.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir scratch;
  const QString archive = scratch.filePath(QStringLiteral("in.zip"));
  {
    QFile f(archive);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  const QString out = scratch.filePath(QStringLiteral("out"));
  try {
    vd::ZipReader zip;
    zip.open(archive, QStringLiteral("fixturepw"));
    zip.entryNames();
    vd::ZipLimits limits;
    limits.maxTotalBytes = 4 * 1024 * 1024;
    limits.maxEntries = 200;
    zip.extractAll(out, vd::Overwrite::IfNewer, nullptr, limits);
  } catch (const vd::VdError&) {
  }
  QDir(out).removeRecursively();
  return 0;
}
