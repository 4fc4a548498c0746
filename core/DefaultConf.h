// The configuration files a new workspace starts with.
#pragma once

#include <QString>

namespace vd {

// The field description file as the program ships it (GBK-encoded XML).
QByteArray DefaultFieldConfXml();
// The column mappings of the service's person files: conf/datatoweb (upload: element=column,
// the element id carrying bm.id) and conf/webtodata (receive: the service's element=column).
// The service names its elements in capitals; name, identity number and qualification type
// are NAME, IDNO and CTID, the photograph PHOTO.
QByteArray DefaultDataToWeb();
QByteArray DefaultWebToData();
// Writes conf/FieldConf.xml, conf/datatoweb and conf/webtodata where the workspace has none;
// VdError when one cannot be written.
void EnsureDefaultConf(const QString& appDir);

}  // namespace vd
