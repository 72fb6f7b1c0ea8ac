/*
 * Computes CRC-32 one byte at a time from a table built at compile time, and converts integers to
 * their message forms. The buffer helpers advance the caller's position and check no bounds, so
 * the caller must size the buffer first.
 */
#include "server/rg_values.h"

#include <array>
#include <cstring>
#include <new>

#include "common/rg_bytes.h"
#include "server/rg_protocol.h"
#include "server/rg_response.h"

namespace {

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

}  // namespace

uint32_t rg_int_to_sign_magnitude(int32_t v) {
  if (v >= 0) return static_cast<uint32_t>(v);
  // Widening before the negation keeps INT32_MIN defined: it gives 0x80000000, while -5 gives
  // 0x80000005.
  uint32_t mag = static_cast<uint32_t>(-static_cast<int64_t>(v));
  return mag | 0x80000000u;
}

std::unique_ptr<uint32_t> rg_crc32_new(RgResponseBuilder* b) {
  std::unique_ptr<uint32_t> s(new (std::nothrow) uint32_t(kRgCrc32Preset));
  if (!s) rg_rsp_buffer_failed(b, sizeof(uint32_t));
  return s;
}

uint32_t rg_crc32_update(const uint8_t* data, size_t len, uint32_t* state) {
  uint32_t c = *state;
  // One table entry stands for the eight single-bit steps of a byte.
  for (size_t i = 0; i < len; ++i) c = kCrcTable[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
  *state = c;
  return ~c;
}

void rg_crc32_free(std::unique_ptr<uint32_t>& state) { state.reset(); }

void rg_buf_put_u8(uint8_t* buf, size_t* pos, uint8_t v) { buf[(*pos)++] = v; }

void rg_buf_put_u16(uint8_t* buf, size_t* pos, uint16_t v) {
  rg_put_be16(buf + *pos, v);
  *pos += 2;
}

void rg_buf_put_u32(uint8_t* buf, size_t* pos, uint32_t v) {
  rg_put_be32(buf + *pos, v);
  *pos += 4;
}

void rg_buf_put_bytes(uint8_t* buf, size_t* pos, const void* src, size_t n) {
  // Lets an empty source be null, which memcpy does not allow even for zero bytes.
  if (n == 0) return;
  std::memcpy(buf + *pos, src, n);
  *pos += n;
}

uint32_t rg_buf_get_u32(const uint8_t* buf, size_t* pos) {
  uint32_t v = rg_get_be32(buf + *pos);
  *pos += 4;
  return v;
}
