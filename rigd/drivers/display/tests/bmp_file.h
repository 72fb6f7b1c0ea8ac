// Builds small BMP files for tests: 54-byte headers, rows bottom-up, each
// row filled to a multiple of 4 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/rg_bytes.h"

namespace rigd_test {

struct BmpSpec {
  uint32_t width;
  uint32_t height;
  uint16_t bits = 24;
  uint32_t data_offset = 54;
  // Pixel (x, y) of the picture as seen (y = 0 the top row): R, G, B.
  std::function<std::vector<uint8_t>(uint32_t x, uint32_t y)> pixel;
  size_t drop_tail = 0;  // bytes cut off the end
};

inline void bmp_put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  rg_put_le16(b.data() + at, v);
}
inline void bmp_put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  rg_put_le32(b.data() + at, v);
}

inline std::string make_bmp(const BmpSpec& s) {
  size_t bytes_pp = s.bits / 8u;
  size_t row = s.width * bytes_pp;
  size_t pad = (4 - row % 4) % 4;
  size_t image = (row + pad) * s.height;
  std::vector<uint8_t> b(s.data_offset + image, 0xEE);  // 0xEE marks filler
  std::fill(b.begin(), b.begin() + 54, 0);
  b[0] = 'B';
  b[1] = 'M';
  bmp_put32(b, 2, static_cast<uint32_t>(b.size()));
  bmp_put32(b, 10, s.data_offset);
  bmp_put32(b, 14, 40);
  bmp_put32(b, 18, s.width);
  bmp_put32(b, 22, s.height);
  bmp_put16(b, 26, 1);
  bmp_put16(b, 28, s.bits);
  bmp_put32(b, 34, static_cast<uint32_t>(image));
  size_t at = s.data_offset;
  for (uint32_t fy = 0; fy < s.height; ++fy) {
    uint32_t y = s.height - 1 - fy;  // the file's first row is the bottom
    for (uint32_t x = 0; x < s.width; ++x) {
      std::vector<uint8_t> rgb = s.pixel ? s.pixel(x, y) : std::vector<uint8_t>{0, 0, 0};
      if (bytes_pp >= 3) {
        b[at] = rgb[2];
        b[at + 1] = rgb[1];
        b[at + 2] = rgb[0];
      }
      at += bytes_pp;
    }
    at += pad;
  }
  b.resize(b.size() - std::min(s.drop_tail, b.size()));
  return std::string(b.begin(), b.end());
}

}  // namespace rigd_test
