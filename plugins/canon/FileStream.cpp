/*
 * Gives the camera library a file stream as a table of callbacks over a C FILE. PrepareStream
 * stores the file name in the FileStream record, sets that record as the stream's context and
 * fills in the six callbacks. The library then calls them through contextH. Each callback reports
 * through *err using the library's stream numbers, such as 162 for already open and 171 for bad
 * options. ReleaseStream closes a file the library left open.
 */
#include "FileStream.h"

#include <cstring>

namespace vd::canon {

namespace {

// The context is the record that PrepareStream stored in contextH.
FileStream* Of(cdContext context) { return static_cast<FileStream*>(context); }

void Open(cdContext context, uint32_t mode, cdError* err) {
  FileStream* s = Of(context);
  if (s->file) {
    *err = 162;
    return;
  }
  // The low two bits choose read (1), write (2) or both (3); with bit 4 set, an existing file is
  // opened for update and is created if it is missing. Mode 3 on its own truncates the file.
  if ((mode & 3) == 0) {
    *err = 171;
    return;
  }
  if (mode & 4) {
    s->file = std::fopen(s->name, "r+b");
    if (!s->file) s->file = std::fopen(s->name, "w+b");
  } else if (mode == 1) {
    s->file = std::fopen(s->name, "rb");
  } else if (mode == 2) {
    s->file = std::fopen(s->name, "wb");
  } else {
    s->file = std::fopen(s->name, "w+b");
  }
  *err = s->file ? 0 : 163;
}

void Close(cdContext context, cdError* err) {
  FileStream* s = Of(context);
  if (!s->file) {
    *err = 164;
    return;
  }
  const int result = std::fclose(s->file);
  s->file = nullptr;
  *err = result == 0 ? 0 : 164;
}

void Read(cdContext context, void* buffer, uint32_t* size, cdError* err) {
  FileStream* s = Of(context);
  // A null size, or a null buffer with a nonzero size, is refused, and *size is set to 0.
  if (!s->file || !size || (!buffer && *size)) {
    if (size) *size = 0;
    *err = 167;
    return;
  }
  // A short read without ferror, such as at end of file, counts as success and returns the smaller
  // count in *size.
  const size_t done = std::fread(buffer, 1, *size, s->file);
  *err = done < *size && std::ferror(s->file) ? 167 : 0;
  *size = uint32_t(done);
}

void Write(cdContext context, const void* buffer, uint32_t* size, cdError* err) {
  FileStream* s = Of(context);
  if (!s->file || !size || (!buffer && *size)) {
    if (size) *size = 0;
    *err = 168;
    return;
  }
  const size_t done = std::fwrite(buffer, 1, *size, s->file);
  *err = done == *size ? 0 : 168;
  *size = uint32_t(done);
}

void Seek(cdContext context, uint32_t origin, int32_t offset, cdError* err) {
  FileStream* s = Of(context);
  // Origins 1, 2 and 3 map to set, current and end; any other origin is refused as bad options.
  const int whence = origin == 1 ? SEEK_SET : origin == 2 ? SEEK_CUR : origin == 3 ? SEEK_END : -1;
  if (whence < 0) {
    *err = 171;
    return;
  }
  *err = s->file && std::fseek(s->file, offset, whence) == 0 ? 0 : 165;
}

int32_t Tell(cdContext context, cdError* err) {
  FileStream* s = Of(context);
  if (!s->file) {
    *err = 166;
    return -1;
  }
  const long position = std::ftell(s->file);
  *err = position < 0 ? 165 : 0;
  return int32_t(position);
}

}  // namespace

void PrepareStream(FileStream* record, const char* fileName, cdStream* stream) {
  std::memset(record->name, 0, sizeof record->name);
  // The name is cut to fit the buffer, and it always ends in a zero byte, because the buffer was
  // cleared first.
  std::strncpy(record->name, fileName, sizeof record->name - 1);
  record->file = nullptr;
  stream->contextH = record;
  stream->Open = Open;
  stream->Close = Close;
  stream->Read = Read;
  stream->Write = Write;
  stream->Seek = Seek;
  stream->Tell = Tell;
}

// Safe to call whether or not the library closed the stream, because Close sets file to null.
void ReleaseStream(FileStream* record) {
  if (record->file) std::fclose(record->file);
  record->file = nullptr;
}

}  // namespace vd::canon
