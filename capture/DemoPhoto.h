// A passport-style portrait for demo applicants: a real JPEG of the photo size, drawn here.
#pragma once

#include <QByteArray>

namespace vd {

// 114 x 156 pixels by default; `variant` changes the colours a little. Small enough for the
// photo check's 20 KB.
QByteArray DemoPortraitJpeg(int variant = 0, int width = 114, int height = 156);

}  // namespace vd
