// The test-command wire format: a 12-byte header (big-endian opcode and
// length) and `length` payload bytes, the same on the local socket, on TCP
// and on the baseband tty.
#pragma once

#include <array>
#include <cstdint>

#include "common/rg_codes.h"

inline constexpr uint32_t kRgHeaderSize = 12;

// Response flag byte (byte 0).
inline constexpr uint8_t kRgFlagResponse = 0x80;
inline constexpr uint8_t kRgFlagFailure = 0x04;
inline constexpr uint8_t kRgFlagData = 0x02;
inline constexpr uint8_t kRgFlagUnsolicited = 0x01;

// Request flags (byte 5 of a request).
inline constexpr uint8_t kRgReqNoResponse = 0x01;

// Response codes (byte 5 of a response): common/rg_codes.h.

// The opcode whose bodies may carry key material: never hex-dumped.
inline constexpr uint16_t kRgOpcodeKeyProvisioning = 0x006a;

// A header in host order. Only the opcode and the length change byte order
// on the wire; bytes 6-7 are carried as they are.
struct RgHeader {
  uint8_t flags = 0;
  uint8_t tag = 0;
  uint16_t opcode = 0;
  uint8_t reserved = 0;
  uint8_t code = 0;  // request flags in a request, response code in a response
  std::array<uint8_t, 2> reserved2{};
  uint32_t length = 0;
};

void rg_header_encode(const RgHeader& h, uint8_t* out);  // writes kRgHeaderSize bytes
RgHeader rg_header_decode(const uint8_t* in);            // reads kRgHeaderSize bytes

// The flag byte of a response: 0x80, failure when the code is not 6 or the
// failure was marked, data when the length is not 0, unsolicited as marked.
uint8_t rg_response_flags(uint32_t code, bool failure_marked, uint32_t length, bool unsolicited);

// Whether a body of this opcode may be written to the log.
constexpr bool rg_body_may_be_logged(uint16_t opcode) {
  return opcode != kRgOpcodeKeyProvisioning;
}
