// The DC290 plug-in's error texts: by library status and by the step that returned it.
#pragma once

#include <string>

namespace vd::k29 {

// Columns: 1 open, 2 settings read, 3 settings apply, 4 take picture, 5 fetch native picture,
// 6 process picture, 7 delete picture, 8 close, 9 save. A status the column does not list
// gives "Not Defined Return NO!!(column)-status".
std::string StatusText(int status, int column);

}  // namespace vd::k29
