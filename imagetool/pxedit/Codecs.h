// The format readers and writers behind Image::Decode and Image::Encode, and the file helpers
// the engine and the job share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <string>
#include <vector>

#include "Image.h"

namespace pxedit {

bool DecodeBmp(const uint8_t* data, size_t size, Image& image);
bool EncodeBmp(const Image& image, std::vector<uint8_t>& out, std::string* error);
bool DecodePcx(const uint8_t* data, size_t size, Image& image);
bool EncodePcx(const Image& image, std::vector<uint8_t>& out, std::string* error);
bool DecodeJpeg(const uint8_t* data, size_t size, Image& image);
bool EncodeJpeg(const Image& image, int quality, std::vector<uint8_t>& out, std::string* error);
// The thumbnail a camera stores in a JPEG's Exif block, when it has the picture's proportions;
// the picture's own size comes from its frame header.
bool DecodeExifThumbnail(const uint8_t* data, size_t size, Image& thumb, int* pictureWidth, int* pictureHeight);
bool DecodePng(const uint8_t* data, size_t size, Image& image);
bool EncodePng(const Image& image, std::vector<uint8_t>& out, std::string* error);
bool DecodeTiff(const uint8_t* data, size_t size, Image& image);
bool EncodeTiff(const Image& image, std::vector<uint8_t>& out, std::string* error);
bool DecodeGifFrame(const uint8_t* data, size_t size, int frame, Image& image);
bool EncodeGif(const Image& image, std::vector<uint8_t>& out, std::string* error);

// Reads a whole regular file of at most `limit` bytes.
bool ReadFileBytes(const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string* error);
// Writes a file whole: into a temporary file beside it (a short name, whatever the target's
// length), flushed, then renamed over the target. A symbolic link is written through (its
// target replaced, the link kept); a file replaced keeps its permission bits, and its owner and
// group where the process may set them. On failure, or when `cancel` is set by the time the
// data is written, the target is as it was and no temporary file is left.
bool WriteFileAtomic(const std::string& path, const uint8_t* data, size_t size, std::string* error,
                     const std::atomic<bool>* cancel = nullptr);
bool FileExists(const std::string& path);

// The largest file the engine reads (a forged size field cannot make it read more).
constexpr size_t kMaxFileBytes = size_t{1} << 30;

}  // namespace pxedit
