// The received person files (streamed XML, any encoding the file declares) and the Base64 of
// their photographs, on arbitrary bytes.
#include "Base64.h"
#include "Errors.h"
#include "Receive.h"

#include <QByteArray>
#include <QTemporaryFile>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  vd::Base64Decode(bytes);
  QTemporaryFile file;
  if (!file.open()) return 0;
  file.write(bytes);
  file.flush();
  try {
    vd::ForEachReceivedPerson(file.fileName(), [](const QHash<QString, QString>& fields) {
      try {
        vd::Base64ToJpeg(fields.value(QStringLiteral("PHOTO")));
      } catch (const vd::VdError&) {
      }
    });
  } catch (const vd::VdError&) {
  }
  return 0;
}
