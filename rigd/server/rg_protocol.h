// The test-command wire format: a 12-byte header (big-endian opcode and
// length) and `length` payload bytes, the same on the local socket, on TCP
// and on the baseband tty.
#pragma once

#include <cstdint>

#include "common/rg_codes.h"
#include "common/rg_header.h"  // the header's fields and flags

// Response codes (byte 5 of a response): common/rg_codes.h.

// The opcode whose bodies may carry key material: never hex-dumped.
inline constexpr uint16_t kRgOpcodeKeyProvisioning = 0x006a;

void rg_header_encode(const RgHeader& h, uint8_t* out);  // writes kRgHeaderSize bytes
RgHeader rg_header_decode(const uint8_t* in);            // reads kRgHeaderSize bytes

// The flag byte of a response: 0x80, failure when the code is not 6 or the
// failure was marked, data when the length is not 0, unsolicited as marked.
uint8_t rg_response_flags(uint32_t code, bool failure_marked, uint32_t length, bool unsolicited);

// Whether a body of this opcode may be written to the log.
constexpr bool rg_body_may_be_logged(uint16_t opcode) {
  return opcode != kRgOpcodeKeyProvisioning;
}
