/*
 * Splits a stream into lines with fgets; a missing newline in the buffer is what shows a line was
 * cut.
 */
#include "drivers/common/line_reader.h"

#include <cstring>

bool rg_read_line(std::FILE* f, char* buf, size_t size) {
  if (size < 2 || std::fgets(buf, static_cast<int>(size), f) == nullptr) return false;
  size_t n = std::strlen(buf);
  if (n == 0 || buf[n - 1] != '\n') {
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
    }
  }
  return true;
}
