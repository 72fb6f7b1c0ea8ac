#include "server/rg_protocol.h"

void rg_header_encode(const RgHeader& h, uint8_t* out) {
  out[0] = h.flags;
  out[1] = h.tag;
  out[2] = static_cast<uint8_t>(h.opcode >> 8);
  out[3] = static_cast<uint8_t>(h.opcode);
  out[4] = h.reserved;
  out[5] = h.code;
  out[6] = h.reserved2[0];
  out[7] = h.reserved2[1];
  out[8] = static_cast<uint8_t>(h.length >> 24);
  out[9] = static_cast<uint8_t>(h.length >> 16);
  out[10] = static_cast<uint8_t>(h.length >> 8);
  out[11] = static_cast<uint8_t>(h.length);
}

RgHeader rg_header_decode(const uint8_t* in) {
  RgHeader h;
  h.flags = in[0];
  h.tag = in[1];
  h.opcode = static_cast<uint16_t>((in[2] << 8) | in[3]);
  h.reserved = in[4];
  h.code = in[5];
  h.reserved2 = {in[6], in[7]};
  h.length = (static_cast<uint32_t>(in[8]) << 24) | (static_cast<uint32_t>(in[9]) << 16) |
             (static_cast<uint32_t>(in[10]) << 8) | static_cast<uint32_t>(in[11]);
  return h;
}

uint8_t rg_response_flags(uint32_t code, bool failure_marked, uint32_t length, bool unsolicited) {
  uint8_t f = kRgFlagResponse;
  if (code != kRgCodeSuccess || failure_marked) f |= kRgFlagFailure;
  if (length != 0) f |= kRgFlagData;
  if (unsolicited) f |= kRgFlagUnsolicited;
  return f;
}
