// Stands in for the Excel 97-2003 reading program when it dies half-way through a sheet.
#include <cstdio>
#include <cstdlib>

int main() {
  static const char stream[] = "VDXLS2\nO\x03\0\0\0\x02\0\0\0\x01\0\0\0\x01\0\0\0SR\x02\0\0\0EE";
  std::fwrite(stream, 1, sizeof stream - 1, stdout);
  std::fflush(stdout);
  std::abort();
}
