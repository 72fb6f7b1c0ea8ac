// Element records as the tests write them: the 8-byte head (element id,
// record number, offset, data length; big-endian) and the data, which is
// also the payload of a store request. A read request is the head alone,
// record 0, with the length to read.
#pragma once

#include <cstdint>
#include <vector>

#include "common/rg_bytes.h"

namespace rigd_test {

inline std::vector<uint8_t> elem_record(uint16_t id, uint16_t rec, uint16_t off,
                                        const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b;
  rg_append_be16(&b, id);
  rg_append_be16(&b, rec);
  rg_append_be16(&b, off);
  rg_append_be16(&b, static_cast<uint16_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

inline std::vector<uint8_t> elem_read_request(uint16_t id, uint16_t off, uint16_t len) {
  std::vector<uint8_t> b;
  rg_append_be16(&b, id);
  rg_append_be16(&b, 0);
  rg_append_be16(&b, off);
  rg_append_be16(&b, len);
  return b;
}

}  // namespace rigd_test
