// A sink's E-EDID as the display data channel hands it out: a base block
// with the fixed header and a version, then an extension block.
#pragma once

#include <cstdint>
#include <string>

namespace rigd_test {

inline std::string make_edid(uint8_t version = 1, uint8_t revision = 3, bool good_header = true) {
  std::string e(256, '\0');
  const uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  for (int i = 0; i < 8; ++i) e[static_cast<size_t>(i)] = static_cast<char>(header[i]);
  if (!good_header) e[3] = 0x12;
  for (size_t i = 8; i < 256; ++i) e[i] = static_cast<char>(i * 7);
  e[18] = static_cast<char>(version);
  e[19] = static_cast<char>(revision);
  return e;
}

}  // namespace rigd_test
