// The XML loader on arbitrary bytes, and a walk over what it accepts.
#include "Errors.h"
#include "Xml.h"

#include <cstdint>

namespace {

void Walk(xmlNode* node, int depth) {
  if (depth > 64) return;
  for (xmlNode* child : vd::ChildElements(node)) {
    vd::NodeText(vd::FirstChildElement(child, "id"));
    Walk(child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const vd::XmlDocument doc =
        vd::ParseXml(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    Walk(xmlDocGetRootElement(doc.get()), 0);
    vd::XmlToBytes(doc.get(), "gbk");
  } catch (const vd::VdError&) {
  }
  return 0;
}
