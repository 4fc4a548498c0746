// What the tool window shows of a folder: its image files, and the thumbnails' geometry.
#pragma once

#include <string>
#include <vector>

#include "pxedit/Image.h"

namespace pixmora {

// Whether a file name ends (ignoring case) in one of the image types the tool lists.
bool IsImageName(const std::string& name);
// The image files of a folder (not its sub-folders), sorted by name in byte order; empty when
// the folder cannot be read.
std::vector<std::string> ListImages(const std::string& folder);

constexpr int kThumbWidth = 96, kThumbHeight = 72;
// The size of a w x h picture's thumbnail: 72 high when it is taller than 3:4, else 96 wide,
// proportions kept (at least one pixel each way).
void ThumbnailSize(int width, int height, int* thumbWidth, int* thumbHeight);

// The picture a file's thumbnail is drawn from, and the stored picture's size: a camera's own
// Exif thumbnail when the JPEG has one of its proportions, else the picture decoded at the
// smallest DCT scale that still covers a thumbnail. False when the file cannot be read.
bool ThumbnailPicture(const std::string& path, pxedit::Image* picture, int* width, int* height);

}  // namespace pixmora
