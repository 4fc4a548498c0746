/*
 * Reads and rewrites the orientation held in an Exif block laid out as a TIFF structure. Block
 * reads 16- and 32-bit numbers in the byte order named by the block's first bytes, and refuses any
 * read past its end. FirstDirectory uses it to find the first directory's entries and its link to
 * the next directory. ExifOrientation looks up the orientation tag, UprightExif returns a copy
 * with that tag set to 1 and the thumbnail link cut, and ApplyOrientation turns an image's pixels
 * by a given orientation value.
 */
#include "Exif.h"

#include <cstring>

#include "Image.h"

namespace pxedit {

namespace {

// Reads the TIFF structure's numbers in its own byte order, never past its end.
struct Block {
  const std::vector<uint8_t>& bytes;
  bool little = true;
  // Eight bytes hold the byte-order mark, the magic number and the first directory's offset.
  bool Valid() const {
    return bytes.size() >= 8 && ((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'));
  }
  bool U16(size_t at, uint16_t* v) const {
    if (at + 2 > bytes.size()) return false;
    *v = little ? uint16_t(bytes[at] | bytes[at + 1] << 8) : uint16_t(bytes[at] << 8 | bytes[at + 1]);
    return true;
  }
  bool U32(size_t at, uint32_t* v) const {
    if (at + 4 > bytes.size()) return false;
    *v = little ? uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                      uint32_t(bytes[at + 3]) << 24
                : uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
                      uint32_t(bytes[at + 3]);
    return true;
  }
};

// The first directory: where its entries begin, how many there are, and where the link to the
// next directory (the thumbnail's) is; false when the block is not a TIFF structure.
bool FirstDirectory(const Block& b, size_t* entries, uint16_t* count, size_t* next) {
  if (!b.Valid()) return false;
  uint32_t offset = 0;
  // The offset is taken from the block's start. Each entry is 12 bytes, followed by a 4-byte link.
  // For example, offset 8 and count 10 give entries at 10 and the link at 130, so the block needs
  // 134 bytes.
  if (!b.U32(4, &offset) || !b.U16(offset, count)) return false;
  *entries = size_t(offset) + 2;
  *next = *entries + size_t(*count) * 12;
  return *next + 4 <= b.bytes.size();
}

constexpr uint16_t kOrientationTag = 0x0112;

}  // namespace

int ExifOrientation(const std::vector<uint8_t>& exif) {
  // "II" marks little-endian; anything else is read big-endian.
  Block b{exif, !exif.empty() && exif[0] == 'I'};
  size_t entries = 0, next = 0;
  uint16_t count = 0;
  // A malformed block gives 1, the upright orientation.
  if (!FirstDirectory(b, &entries, &count, &next)) return 1;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t at = entries + size_t(i) * 12;
    uint16_t tag = 0, type = 0, value = 0;
    if (!b.U16(at, &tag) || !b.U16(at + 2, &type)) return 1;
    // Only a SHORT (type 3) entry counts, with its value at entry offset 8. Values outside 1..8
    // give 1.
    if (tag != kOrientationTag || type != 3 || !b.U16(at + 8, &value)) continue;
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

// Returns an empty block when the input is not a TIFF structure or an entry cannot be read.
std::vector<uint8_t> UprightExif(const std::vector<uint8_t>& exif) {
  std::vector<uint8_t> out = exif;
  const bool little = !out.empty() && out[0] == 'I';
  Block b{out, little};
  size_t entries = 0, next = 0;
  uint16_t count = 0;
  if (!FirstDirectory(b, &entries, &count, &next)) return {};
  for (uint16_t i = 0; i < count; ++i) {
    const size_t at = entries + size_t(i) * 12;
    uint16_t tag = 0, type = 0;
    if (!b.U16(at, &tag) || !b.U16(at + 2, &type)) return {};
    if (tag == kOrientationTag && type == 3) {
      // Writes 1 as a 16-bit number in the block's own byte order.
      out[at + 8] = little ? 1 : 0;
      out[at + 9] = little ? 0 : 1;
    }
  }
  // FirstDirectory already checked that these 4 bytes are inside the block.
  std::memset(out.data() + next, 0, 4);  // no thumbnail: its pixels would show the old way
  return out;
}

// 2 mirrors the image, 3 turns it half round, 6 turns it right and 8 turns it left. 4, 5 and 7
// combine a turn with a mirror. A failed step returns false, and && skips the step after it. 1 and
// unknown values leave the image as it is.
bool ApplyOrientation(Image& image, int orientation) {
  switch (orientation) {
    case 2:
      return image.FlipHorizontal();
    case 3:
      return image.Rotate180();
    case 4:
      return image.Rotate180() && image.FlipHorizontal();
    case 5:  // transposed
      return image.RotateRight() && image.FlipHorizontal();
    case 6:
      return image.RotateRight();
    case 7:  // transversed
      return image.RotateLeft() && image.FlipHorizontal();
    case 8:
      return image.RotateLeft();
    default:
      return true;
  }
}

}  // namespace pxedit
