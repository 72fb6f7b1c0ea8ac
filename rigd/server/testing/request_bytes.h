// Request and answer bytes as the tests spell them: big-endian fields and
// their concatenation.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "common/rg_bytes.h"

namespace rigd_test {

inline std::vector<uint8_t> be16(uint16_t v) {
  std::vector<uint8_t> b;
  rg_append_be16(&b, v);
  return b;
}

inline std::vector<uint8_t> be32(uint32_t v) {
  std::vector<uint8_t> b;
  rg_append_be32(&b, v);
  return b;
}

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace rigd_test
