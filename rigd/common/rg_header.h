// The 12-byte header of every test-command message (big-endian opcode and
// length), the same on the local socket, on TCP and on the baseband tty:
// its fields and flags, shared by the server and the client library.
#pragma once

#include <array>
#include <cstdint>

inline constexpr uint32_t kRgHeaderSize = 12;

// Response flag byte (byte 0).
inline constexpr uint8_t kRgFlagResponse = 0x80;
inline constexpr uint8_t kRgFlagFailure = 0x04;
inline constexpr uint8_t kRgFlagData = 0x02;
inline constexpr uint8_t kRgFlagUnsolicited = 0x01;

// Request flags (byte 5 of a request).
inline constexpr uint8_t kRgReqNoResponse = 0x01;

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
