// The 4-byte header in front of every media and control packet.
#pragma once

#include <cstdint>

namespace plova {

inline constexpr int kHeaderBytes = 4;

inline constexpr uint32_t kTypeMedia = 0;
inline constexpr uint32_t kTypeMediaAlt = 1;
inline constexpr uint32_t kTypeControl = 2;
inline constexpr uint32_t kTypeRefused = 3;

inline constexpr uint32_t kPosFirst = 0;
inline constexpr uint32_t kPosMiddle = 1;
inline constexpr uint32_t kPosLast = 2;

// Largest packet count (or index) the 6-bit field can carry.
inline constexpr int kMaxPacketsPerFrame = 63;
inline constexpr uint32_t kFrameNumberModulo = 32;

struct tagFecHeader {
  uint32_t type = 0;
  uint32_t sequence = 0;
  uint32_t key = 0;
  uint32_t frameNumber = 0;
  uint32_t position = 0;
  uint32_t countOrIndex = 0;

  friend bool operator==(const tagFecHeader&, const tagFecHeader&) = default;
};

// One received packet handed to the reassembly.
struct tagRtpBuf {
  uint32_t arrival = 0;
  uint32_t unused = 0;
  const uint8_t* data = nullptr;  // header included
  int32_t length = 0;
};

uint8_t bitfieldSet(uint8_t byte, uint32_t value, int shift, int width);
uint32_t bitfieldGet(uint8_t byte, int shift, int width);

// Writes the header into packet[0..3], each field masked to its width.
int EncFecHeader(const tagFecHeader* header, uint8_t* packet);
// Reads packet->data[0..3]; the caller guarantees 4 bytes.
int DecFecHeader(const tagRtpBuf* packet, tagFecHeader* header);

tagFecHeader DecodeHeader(const uint8_t* bytes);

}  // namespace plova
