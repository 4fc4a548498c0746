// The head locator of the portrait library, on a 24-bit frame.
#pragma once

#include "BmpImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vd::portrait {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The background fill (step 4) on a flat/edge map (1 flat, 0 edge) of w × h inside the
// rectangle shrunk by one pixel: the queue the locator uses, and the repeated whole passes
// it replaces. Both return the map with background 1 and everything else 0.
std::vector<uint8_t> BackgroundByQueue(const std::vector<uint8_t>& flat, int w, int h);
std::vector<uint8_t> BackgroundByPasses(const std::vector<uint8_t>& flat, int w, int h);
// Steps 2 and 3: the flat/edge map of a frame.
std::vector<uint8_t> EdgeMap(const bmp::Image& frame);

// The head the locator framed, in frame coordinates: the top of the head and the column of its
// centre always; its chin and sides when the chin was found (otherwise the frame was made
// from the body's width).
struct Head {
  bool found = false, chin = false;
  int top = 0, bottom = 0, left = 0, right = 0;
  double centreX = 0;
};

// Finds the frame rectangle for a target of height × width; an error text when it fails.
// `head`, when given, receives the head the frame was made around.
std::string Locate(const bmp::Image& frame, int targetHeight, int targetWidth, Rect* result, Head* head = nullptr);

}  // namespace vd::portrait
