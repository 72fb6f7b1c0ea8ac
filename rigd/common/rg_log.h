// The daemon's log: tag "RIGD" on the Android log. Ordinary lines get the
// prefix "RIGD: ", errors "RIGD ERROR:" (no blank after the colon, as the
// daemon has always written them). Callers pass the text without prefix:
//
//   rg_log("Created client thread (%d)", n);   -> "RIGD: Created client thread (3)"
//   rg_log_error("Read failed");                -> "RIGD ERROR:Read failed"
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kRgLogTag = "RIGD";

void rg_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void rg_log_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Debug priority, same "RIGD: " prefix.
void rg_log_debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// One debug line "RIGD: xx xx ... " per 16 bytes (two lower-case digits and
// a blank per byte); the last line holds the remainder; nothing for len 0.
void rg_hex_dump(const void* buf, size_t len);
