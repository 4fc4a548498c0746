// vdcli portrait: a camera picture (BMP or JPEG) cropped into a portrait, with its report.
#pragma once

#include "CliSupport.h"

namespace vd::cli {

// IMAGE OUTPUT.jpg [--manual L,T,R,B] in `o`; the exit status.
int PortraitCommand(const Options& o);

}  // namespace vd::cli
