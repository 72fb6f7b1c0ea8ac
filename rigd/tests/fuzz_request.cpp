// Fuzzes what the daemon reads from outside: a stream of messages (header
// and payload) as a connection or the baseband tty delivers them, and every
// reader, length check and name operation a handler may run on a payload.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "server/rg_protocol.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/rg_values.h"

namespace {

void exercise(const RgHeader& h, const uint8_t* payload, size_t n) {
  auto req = rg_req_build(h.opcode, h.tag, h.code, {payload, n});
  if (!req) return;
  RgResponsePtr b = rg_rsp_make();
  // Fields as a handler would take them, running past the end on purpose.
  const uint8_t pick = n > 0 ? payload[0] : 0;
  for (int i = 0; i < 8; ++i) {
    switch ((pick >> (i % 4)) & 3) {
      case 0: rg_req_get_u8(req.get()); break;
      case 1: rg_req_get_u16(req.get()); break;
      case 2: rg_req_get_u32(req.get()); break;
      default: {
        uint8_t dst[16];
        rg_req_get_bytes(req.get(), dst, sizeof dst);
      }
    }
  }
  rg_req_check_remaining_equal(req.get(), pick, b.get());
  rg_req_check_remaining_min(req.get(), pick, b.get());
  rg_req_check_length_equal(req.get(), pick, b.get());
  rg_req_check_length_min(req.get(), n > 1 ? payload[1] : 0, b.get());
  const uint8_t* at = rg_req_get_cursor_ptr(req.get());
  uint32_t left = rg_req_get_remaining(req.get());
  uint32_t crc = kRgCrc32Preset;
  if (left > 0) rg_crc32_update(at, left, &crc);

  req->cursor = n > 2 ? payload[2] % (n + 1) : 0;
  auto ascii = rg_req_get_ascii_filename(req.get(), b.get());
  req->cursor = 0;
  auto wide = rg_req_get_wide_filename(req.get(), b.get());
  req->cursor = n > 3 ? payload[3] % (n + 1) : 0;
  auto wide_nul = rg_req_get_wide_filename_nul(req.get(), b.get());
  if (wide_nul) rg_filename_kind(wide_nul->data());

  if (n >= 4) {
    float f;
    std::memcpy(&f, payload, sizeof f);
    if (rg_rsp_alloc_data(b.get(), 8)) {
      rg_fixed_words(f);
      rg_rsp_put_bytes(b.get(), payload, n < 8 ? n : 8);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (size - at >= kRgHeaderSize) {
    RgHeader h = rg_header_decode(data + at);
    at += kRgHeaderSize;
    size_t n = h.length < size - at ? h.length : size - at;
    exercise(h, data + at, n);
    at += n;
  }
  return 0;
}
