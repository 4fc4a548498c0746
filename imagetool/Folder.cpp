/*
 * Lists a folder's image files by extension, and works out a thumbnail's size and the picture it
 * is drawn from. ListImages walks one directory level and keeps the regular files that IsImageName
 * accepts. ThumbnailPicture reads the file whole, tries a JPEG's Exif thumbnail first, and
 * otherwise decodes with a size hint of the thumbnail box.
 */
#include "Folder.h"

#include "pxedit/Codecs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace pixmora {

bool IsImageName(const std::string& name) {
  static const char* const kTypes[] = {"bmp", "gif", "jpg", "jpeg", "png", "tif", "tiff", "pcx"};
  // Only the text after the last dot counts, lowered by hand for ASCII letters, so "PHOTO.JPG"
  // matches "jpg"; a name with no dot is never an image.
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return ext == t; });
}

std::vector<std::string> ListImages(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // Errors end the listing quietly: an unopenable folder leaves ec set so the loop never runs, and
  // a failed increment stops it with the names gathered so far.
  std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;  // folders, pipes and devices are no pictures
    const std::string name = it->path().filename().string();
    if (IsImageName(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());  // byte order
  return names;
}

void ThumbnailSize(int width, int height, int* thumbWidth, int* thumbHeight) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  // Boxes taller than 96 by 72 are held to 72 high, the rest to 96 wide; the sides are raised to
  // at least 1 first so nothing divides by zero. For example, 800x600 is exactly 0.75 and gives
  // 96x72, while 600x800 gives 54x72.
  if (static_cast<double>(height) / width > 0.75) {
    *thumbHeight = kThumbHeight;
    *thumbWidth = std::max(1, static_cast<int>(static_cast<long long>(width) * kThumbHeight / height));
  } else {
    *thumbWidth = kThumbWidth;
    *thumbHeight = std::max(1, static_cast<int>(static_cast<long long>(height) * kThumbWidth / width));
  }
}

bool ThumbnailPicture(const std::string& path, pxedit::Image* picture, int* width, int* height) {
  std::vector<uint8_t> bytes;
  if (!pxedit::ReadFileBytes(path, pxedit::kMaxFileBytes, bytes, nullptr)) return false;
  const size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
  // A dot counts only when it comes after the last slash, so "dir.v2/photo" yields an empty
  // extension rather than "v2/photo".
  const bool named = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const int format = pxedit::FormatOfExtension(named ? path.substr(dot + 1) : std::string());
  // Only a JPEG tries its Exif thumbnail; when that fails, the whole picture is decoded below.
  if (format == pxedit::kFormatJpg && pxedit::DecodeExifThumbnail(bytes.data(), bytes.size(), *picture, width, height))
    return true;
  picture->SetTargetSizeHint([](int, int, int* w, int* h) { *w = kThumbWidth, *h = kThumbHeight; });
  if (!picture->Decode(bytes.data(), bytes.size(), format)) return false;
  *width = picture->OriginalWidth();
  *height = picture->OriginalHeight();
  return true;
}

}  // namespace pixmora
