/*
 * Packs the packet header into four bytes and unpacks it again through two bit-field helpers. Both
 * directions must use the same shifts and widths, and neither checks a length, so callers supply
 * four bytes.
 */
#include "fec_header.h"

namespace plova {

// Bits above the width are dropped: frame number 33 in 5 bits is stored as 1.
uint8_t bitfieldSet(uint8_t byte, uint32_t value, int shift, int width) {
  const uint32_t mask = ((1u << width) - 1u) << shift;
  return static_cast<uint8_t>((byte & ~mask) | ((value << shift) & mask));
}

uint32_t bitfieldGet(uint8_t byte, int shift, int width) {
  return (static_cast<uint32_t>(byte) >> shift) & ((1u << width) - 1u);
}

int EncFecHeader(const tagFecHeader* h, uint8_t* packet) {
  uint8_t b0 = 0;
  // Type 2, key 1 and frame 5 give 2 + 4 + 40 = 0x2E.
  b0 = bitfieldSet(b0, h->type, 0, 2);
  b0 = bitfieldSet(b0, h->key, 2, 1);
  b0 = bitfieldSet(b0, h->frameNumber, 3, 5);
  uint8_t b1 = 0;
  b1 = bitfieldSet(b1, h->position, 0, 2);
  b1 = bitfieldSet(b1, h->countOrIndex, 2, 6);
  packet[0] = b0;
  packet[1] = b1;
  // The sequence travels high byte first and wraps at 65536.
  packet[2] = static_cast<uint8_t>((h->sequence >> 8) & 0xFFu);
  packet[3] = static_cast<uint8_t>(h->sequence & 0xFFu);
  return 1;
}

tagFecHeader DecodeHeader(const uint8_t* p) {
  tagFecHeader h;
  h.type = bitfieldGet(p[0], 0, 2);
  h.key = bitfieldGet(p[0], 2, 1);
  h.frameNumber = bitfieldGet(p[0], 3, 5);
  h.position = bitfieldGet(p[1], 0, 2);
  h.countOrIndex = bitfieldGet(p[1], 2, 6);
  h.sequence = (static_cast<uint32_t>(p[2]) << 8) | p[3];
  return h;
}

int DecFecHeader(const tagRtpBuf* packet, tagFecHeader* header) {
  *header = DecodeHeader(packet->data);
  return 1;
}

}  // namespace plova
