// INI files on arbitrary bytes: reading values and writing one back into the text.
#include "Ini.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vd::IniFile ini;
  ini.parse(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
  ini.value(QStringLiteral("pic"), QStringLiteral("size"));
  ini.keys(QStringLiteral("user"));
  ini.setValue(QStringLiteral("Pic"), QStringLiteral("X"), QStringLiteral("114"));
  ini.contains(QStringLiteral("pic"), QStringLiteral("x"));
  return 0;
}
