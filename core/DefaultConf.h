// The configuration files a new workspace starts with.
#pragma once

#include <QString>

namespace vd {

// The field description file as the program ships it (GBK-encoded XML).
QByteArray DefaultFieldConfXml();
// Writes conf/FieldConf.xml when the workspace has none; VdError when it cannot be written.
void EnsureDefaultConf(const QString& appDir);

}  // namespace vd
