/*
 * Sends printf-style driver messages to the Android log at info or error priority, and prints
 * buffers as rows of hex at debug priority.
 */
#include "drivers/common/drv_log.h"

#include <cstdarg>
#include <cstdio>

#include "log/android_log.h"

namespace {
constexpr const char* kTag = "RIGD";
}

void rg_drv_log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(ANDROID_LOG_INFO, kTag, fmt, ap);
  va_end(ap);
}

void rg_drv_log_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(ANDROID_LOG_ERROR, kTag, fmt, ap);
  va_end(ap);
}

void rg_drv_hex_dump(const uint8_t* buf, size_t len) {
  if (buf == nullptr) return;
  static const char kDigits[] = "0123456789abcdef";
  // Three characters for each of 16 bytes plus the terminator, 49 in all.
  char line[16 * 3 + 1];
  for (size_t at = 0; at < len; at += 16) {
    // The last row may be short: with len 20 the second pass has n = 4.
    size_t n = len - at < 16 ? len - at : 16;
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
      line[w++] = kDigits[buf[at + i] >> 4];
      line[w++] = kDigits[buf[at + i] & 0x0f];
      line[w++] = ' ';
    }
    line[w] = '\0';
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "RIGD: %s", line);
  }
}
