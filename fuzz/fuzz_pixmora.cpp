// pixmora's readers on arbitrary bytes, one harness per format (PIXMORA_FORMAT): the picture is
// decoded under a small pixel limit, then put through what a job does to it, and a GIF's
// frames are all read; a JPEG's Exif thumbnail is looked for.
#include <cstdint>
#include <vector>

#include "pxedit/Codecs.h"
#include "pxedit/Gif.h"
#include "pxedit/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    pxedit::SetMaxPixels(1 << 22);
    return true;
  }();
  (void)init;
  pxedit::Image img;
  if (img.Decode(data, size, PIXMORA_FORMAT)) {
    img.RotateRight();
    img.Resample(17, 11);
    std::vector<uint8_t> out;
    img.DecreaseBpp(8, true);
    img.Encode(out, PIXMORA_FORMAT);
  }
  if (PIXMORA_FORMAT == pxedit::kFormatJpg) {
    pxedit::Image thumb;
    int w = 0, h = 0;
    pxedit::DecodeExifThumbnail(data, size, thumb, &w, &h);
  }
  if (PIXMORA_FORMAT == pxedit::kFormatGif) {
    pxedit::GifReader reader;
    if (reader.Open(data, size)) {
      pxedit::Image frame;
      for (int k = 0; k < reader.Info().frames && k < 64; ++k)
        if (!reader.Next(frame)) break;
    }
  }
  return 0;
}
