// GIF pictures and animations through giflib: a reader that scans a file once for its frame
// count, comment and loop count and then decodes the frames in order as the animation shows
// them, and a writer that streams frames out with their delays, disposal and transparency.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Image.h"

namespace pxedit {

// Animations are cut to this many frames.
constexpr int kMaxAnimationFrames = 512;

struct GifInfo {
  int screenWidth = 0, screenHeight = 0;
  int frames = 0;
  bool hasLoops = false;
  int loops = 0;  // 0: for ever
  std::string comment;
  int disposal = 0;  // of the first frame
};

class GifReader {
 public:
  GifReader();
  ~GifReader();
  GifReader(const GifReader&) = delete;
  GifReader& operator=(const GifReader&) = delete;

  // Scans the whole file; false (with Error()) when it is not a readable GIF.
  bool Open(const uint8_t* data, size_t size);
  const GifInfo& Info() const { return info_; }
  // The next frame, composed on the logical screen as a viewer shows it at that moment. A single
  // frame that covers the screen comes as a palette image; composed frames as 24 bits with an
  // alpha plane where the screen is transparent. The frame delay is set.
  bool Next(Image& frame);
  const std::string& Error() const { return error_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  GifInfo info_;
  std::string error_;
};

class GifWriter {
 public:
  GifWriter();
  ~GifWriter();
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;

  // Starts a GIF of the given screen size; `props` gives the loop count and comment written.
  bool Begin(std::vector<uint8_t>* out, int width, int height, const GifInfo& props);
  // Adds one frame (palette images are written as they are, others reduced to 8 bits in place);
  // with `localColourTable` the frame carries its own palette, as does any frame whose palette
  // differs from the first frame's.
  bool Add(Image& frame, int disposal, bool localColourTable);
  bool End();
  const std::string& Error() const { return error_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string error_;
  bool pendingLoops_ = false;
  int loops_ = 0;
  std::string comment_;
};

}  // namespace pxedit
