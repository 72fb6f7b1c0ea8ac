/*
 * Measures a zero-terminated name, then encodes it unit by unit without pairing surrogates,
 * logging input and output.
 */
#include "drivers/common/ucs2.h"

#include "common/rg_log.h"

size_t rg_ucs2_strlen(const uint16_t* name) {
  size_t n = 0;
  if (name != nullptr) {
    while (name[n] != 0) ++n;
  }
  rg_log("Unicode filename length = %d ", static_cast<int>(n));
  return n;
}

std::optional<std::string> rg_ucs2_to_utf8(const uint16_t* name) {
  if (name == nullptr) return std::nullopt;
  size_t n = rg_ucs2_strlen(name);
  // The input as it sits in memory.
  rg_hex_dump(reinterpret_cast<const uint8_t*>(name), 2 * n);

  std::string out;
  // Three bytes is the most one unit can take, so the string does not grow again in the loop.
  out.reserve(3 * n + 1);
  for (size_t i = 0; i < n; ++i) {
    uint16_t u = name[i];
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      // Four, six and six bits: 0x20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  rg_log("UTF8 string length = %d ", static_cast<int>(out.size()));
  // The extra byte is the terminator that c_str() guarantees.
  rg_hex_dump(reinterpret_cast<const uint8_t*>(out.c_str()), out.size() + 1);
  return out;
}
