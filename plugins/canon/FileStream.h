// The file stream the camera library writes the picture to: a file name, a handle, and six
// operations that report the library's error numbers.
#pragma once

#include "CDSDK.h"

#include <cstdio>

namespace vd::canon {

struct FileStream {
  char name[261] = {};
  std::FILE* file = nullptr;
};

// Fills `stream` with the operations over `record` (which must outlive the stream's use).
// Modes of Open: 1 read an existing file; 2 create or truncate for writing; 3 create or
// truncate for reading and writing; with 4 added to a reading or writing mode, open or
// create for reading and writing without truncating.
void PrepareStream(FileStream* record, const char* fileName, cdStream* stream);
// Closes the file if the library left it open.
void ReleaseStream(FileStream* record);

}  // namespace vd::canon
