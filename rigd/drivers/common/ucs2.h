// UCS-2 file names (as requests carry them, in host order) to UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Units before the terminating zero unit; 0 for no name.
size_t rg_ucs2_strlen(const uint16_t* name);

// Each unit on its own: below 0x80 one byte, below 0x800 two, else three
// (so a surrogate pair becomes two three-byte sequences). None for no name.
std::optional<std::string> rg_ucs2_to_utf8(const uint16_t* name);
