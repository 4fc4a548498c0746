/*
 * Hands out the process's single GlobalValues, created at the first call.
 */
#include "Globals.h"

namespace vd {

GlobalValues& Globals() {
  static GlobalValues values;
  return values;
}

}  // namespace vd
