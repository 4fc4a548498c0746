// The photo check's JPEG decoding on arbitrary bytes.
#include "PhotoCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vd::InspectJpeg(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
  return 0;
}
