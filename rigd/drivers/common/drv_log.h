// Log lines of the driver layer, under the daemon's tag. The texts carry
// their own "RIGD: " or "RIGD ERROR:" prefix, as the daemon writes them.
#pragma once

#include <cstddef>
#include <cstdint>

void rg_drv_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void rg_drv_log_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// One debug line "RIGD: xx xx ..." per 16 bytes.
void rg_drv_hex_dump(const uint8_t* buf, size_t len);
