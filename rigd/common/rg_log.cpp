/*
 * Formats each message on the caller's stack and passes it to the Android log under one tag, with
 * no state kept between calls.
 */
#include "common/rg_log.h"

#include <cstdarg>
#include <cstdio>

#include "log/android_log.h"

namespace {

// Long enough for every line the daemon writes (texts are cut at 999).
constexpr size_t kLineMax = 2048;

void vlog(int prio, const char* prefix, const char* fmt, va_list ap) {
  char body[kLineMax];
  // Text past 2047 characters is cut, and the result still ends in a null.
  std::vsnprintf(body, sizeof body, fmt, ap);
  // Passed as an argument, so a percent sign in the finished text is not expanded again.
  __android_log_print(prio, kRgLogTag, "%s%s", prefix, body);
}

}  // namespace

void rg_log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog(ANDROID_LOG_INFO, "RIGD: ", fmt, ap);
  va_end(ap);
}

void rg_log_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog(ANDROID_LOG_ERROR, "RIGD ERROR:", fmt, ap);
  va_end(ap);
}

void rg_log_debug(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog(ANDROID_LOG_DEBUG, "RIGD: ", fmt, ap);
  va_end(ap);
}

void rg_hex_dump(const void* buf, size_t len) {
  if (buf == nullptr) return;
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(buf);
  char line[16 * 3 + 1];
  for (size_t at = 0; at < len; at += 16) {
    size_t n = len - at < 16 ? len - at : 16;
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
      line[w++] = kDigits[p[at + i] >> 4];
      line[w++] = kDigits[p[at + i] & 0x0f];
      line[w++] = ' ';
    }
    // At most index 48, the last of the array; after a 4-byte remainder it is 12, which hides the
    // previous row's leftover digits.
    line[w] = '\0';
    __android_log_print(ANDROID_LOG_DEBUG, kRgLogTag, "RIGD: %s", line);
  }
}
