// vdxlsread FILE [SHEET]: writes a sheet (the first when SHEET, counted from 0, is not given)
// of an Excel 97-2003 workbook to standard output in the stream of XlsStream.h. The program that reads workbooks runs
// it, so that FreeXL meets outside files in a process of its own.
#include "XlsStream.h"

#include <freexl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__unix__)
#include <sys/resource.h>
#endif

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang shows AddressSanitizer through __has_feature; GCC defines the macro tested below.
#define VD_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VD_UNDER_ASAN 1
#endif

// All output collects here until Flush writes it to standard output.
std::string out;

void Put(const void* data, size_t size) { out.append(static_cast<const char*>(data), size); }
void PutByte(char c) { out.push_back(c); }
// Byte order is fixed whatever the host's: 0x01020304 is written as 04 03 02 01.
void PutU32(uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  Put(b, 4);
}
// Copies the double's bits and writes the low word first, giving the eight bytes in little-endian
// order.
void PutF64(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  PutU32(static_cast<uint32_t>(v));
  PutU32(static_cast<uint32_t>(v >> 32));
}
void PutText(char kind, const char* text) {
  // A null text gives length 0, still written with its kind. Text longer than kLongestText becomes
  // an empty cell, so no text the reader receives goes past that bound.
  const size_t length = text ? std::strlen(text) : 0;
  if (length > vd::xlsstream::kLongestText) {
    PutByte('E');
    return;
  }
  PutByte(kind);
  PutU32(static_cast<uint32_t>(length));
  Put(text, length);
}

// The buffer is cleared even after a short write; false means standard output took fewer bytes
// than were given.
bool Flush() {
  const bool ok = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
  out.clear();
  return ok;
}

// Bounds on what a hostile file can make this process take.
void LimitResources() {
#if defined(__unix__)
  // The soft and hard CPU limits are both 120 seconds; failures of setrlimit are ignored.
  rlimit cpu{120, 120};
  setrlimit(RLIMIT_CPU, &cpu);
#if !defined(VD_UNDER_ASAN)
  // A 2 GiB address-space limit; it is skipped under AddressSanitizer, which reserves far more
  // virtual memory than that.
  rlimit memory{2048UL * 1024 * 1024, 2048UL * 1024 * 1024};
  setrlimit(RLIMIT_AS, &memory);
#endif
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage exits with 2 before any of the stream is written.
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: vdxlsread FILE [SHEET]\n");
    return 2;
  }
  // Text that is no number gives 0, the first sheet; "-1" wraps to a huge value and is refused
  // below as out of range.
  const unsigned long sheet = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 0;
  LimitResources();
  // The magic leads every outcome, including 'P' and 'F'.
  Put(vd::xlsstream::kMagic, vd::xlsstream::kMagicLength);
  const void* handle = nullptr;
  int rc = freexl_open(argv[1], &handle);
  unsigned int rows = 0, sheets = 0;
  unsigned short columns = 0;
  const char* name = nullptr;
  if (rc == FREEXL_OK) {
    unsigned int protection = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &protection) == FREEXL_OK &&
        protection == FREEXL_BIFF_OBFUSCATED) {
      freexl_close(handle);
      PutByte('P');
      return Flush() ? 0 : 1;
    }
    rc = freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets);
    // A sheet past the last one is reported as an ordinary 'F' carrying this FreeXL code.
    if (rc == FREEXL_OK && sheet >= sheets) rc = FREEXL_ILLEGAL_CELL_ROW_COL;
    if (rc == FREEXL_OK) rc = freexl_select_active_worksheet(handle, static_cast<unsigned short>(sheet));
    if (rc == FREEXL_OK) rc = freexl_worksheet_dimensions(handle, &rows, &columns);
    // A name that cannot be read is not an error; it is written with length 0.
    if (rc == FREEXL_OK && freexl_get_worksheet_name(handle, static_cast<unsigned short>(sheet), &name) != FREEXL_OK)
      name = nullptr;
  }
  // Any failing step above ends here; the exit status is 0 because the outcome is in the stream
  // itself.
  if (rc != FREEXL_OK) {
    if (handle) freexl_close(handle);
    PutByte('F');
    PutU32(static_cast<uint32_t>(rc));
    return Flush() ? 0 : 1;
  }
  // Cells past column 256 are never written, and every 'R' carries this clamped count.
  if (columns > vd::xlsstream::kMostColumns) columns = vd::xlsstream::kMostColumns;
  PutByte('O');
  PutU32(rows);
  PutU32(columns);
  PutU32(sheets);
  const size_t nameLength = name ? std::strlen(name) : 0;
  // A name of 1024 bytes or more is written as an empty name.
  PutU32(static_cast<uint32_t>(nameLength < 1024 ? nameLength : 0));
  if (nameLength < 1024) Put(name, nameLength);
  for (unsigned int r = 0; r < rows; ++r) {
    PutByte('R');
    PutU32(columns);
    for (unsigned short c = 0; c < columns; ++c) {
      FreeXL_CellValue value;
      // An unreadable cell becomes 'E' instead of failing the whole sheet.
      if (freexl_get_cell_value(handle, r, c, &value) != FREEXL_OK) {
        PutByte('E');
        continue;
      }
      switch (value.type) {
        case FREEXL_CELL_INT:
          PutByte('N');
          PutF64(static_cast<double>(value.value.int_value));
          break;
        case FREEXL_CELL_DOUBLE:
          PutByte('N');
          PutF64(value.value.double_value);
          break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        // Times are passed on as plain text, not as 'D'.
        case FREEXL_CELL_TIME:
          PutText('T', value.value.text_value);
          break;
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
          PutText('D', value.value.text_value);
          break;
        default:
          PutByte('E');
      }
    }
    // Flushing past 1 MiB bounds the buffer; a failed write exits with 1 and no 'Z'.
    if (out.size() > (1 << 20) && !Flush()) return 1;
  }
  freexl_close(handle);
  PutByte('Z');
  return Flush() ? 0 : 1;
}
