// The departments tree file conf/yx on arbitrary bytes.
#include "DepartmentTree.h"
#include "Errors.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    vd::ParseDepartmentTree(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)),
                            QStringLiteral("yx"));
  } catch (const vd::VdError&) {
  }
  return 0;
}
