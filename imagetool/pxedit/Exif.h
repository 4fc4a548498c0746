// The EXIF block of a picture (the TIFF structure after "Exif\0\0" in a JPEG's APP1): its
// orientation, and the block as an output that has been turned upright carries it.
#pragma once

#include <cstdint>
#include <vector>

namespace pxedit {

class Image;

// The orientation tag (1..8); 1 when the block holds none or cannot be read.
int ExifOrientation(const std::vector<uint8_t>& exif);
// The block for a picture turned upright: the orientation set to 1 (normal) and the
// thumbnail's directory unlinked. An unreadable block gives an empty one.
std::vector<uint8_t> UprightExif(const std::vector<uint8_t>& exif);
// Turns the pixels as the orientation asks (2..8); false when there is no memory for it.
bool ApplyOrientation(Image& image, int orientation);

}  // namespace pxedit
