// The head locator of the portrait library, on a 24-bit frame.
#pragma once

#include "BmpImage.h"

#include <string>

namespace vd::portrait {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Finds the frame rectangle for a target of height × width; an error text when it fails.
std::string Locate(const bmp::Image& frame, int targetHeight, int targetWidth, Rect* result);

}  // namespace vd::portrait
