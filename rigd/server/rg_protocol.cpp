/*
 * Packs and unpacks the 12-byte header byte by byte, so neither struct padding nor the host's byte
 * order reaches the wire, and derives a response's flag byte.
 */
#include "server/rg_protocol.h"

#include "common/rg_bytes.h"

void rg_header_encode(const RgHeader& h, uint8_t* out) {
  out[0] = h.flags;
  out[1] = h.tag;
  rg_put_be16(out + 2, h.opcode);
  out[4] = h.reserved;
  out[5] = h.code;
  out[6] = h.reserved2[0];
  out[7] = h.reserved2[1];
  rg_put_be32(out + 8, h.length);
}

RgHeader rg_header_decode(const uint8_t* in) {
  RgHeader h;
  h.flags = in[0];
  h.tag = in[1];
  h.opcode = rg_get_be16(in + 2);
  h.reserved = in[4];
  h.code = in[5];
  h.reserved2 = {in[6], in[7]};
  h.length = rg_get_be32(in + 8);
  return h;
}

// The bits combine: a failed code sent with error text gives response, failure and data together.
uint8_t rg_response_flags(uint32_t code, bool failure_marked, uint32_t length, bool unsolicited) {
  uint8_t f = kRgFlagResponse;
  if (code != kRgCodeSuccess || failure_marked) f |= kRgFlagFailure;
  if (length != 0) f |= kRgFlagData;
  if (unsolicited) f |= kRgFlagUnsolicited;
  return f;
}
