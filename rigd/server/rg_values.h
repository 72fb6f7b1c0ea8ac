// Value helpers of the message library: sign-and-magnitude integers, the
// CRC-32 that zlib also computes, and big-endian writers over a plain buffer
// whose position the caller keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct RgResponseBuilder;

// A negative value becomes its magnitude with bit 31 set.
uint32_t rg_int_to_sign_magnitude(int32_t v);

// CRC-32 (reflected 0xEDB88320). The running state stays uncomplemented, so
// data can be fed in pieces; each update returns the complemented state,
// i.e. the CRC of everything fed so far.
inline constexpr uint32_t kRgCrc32Preset = 0xFFFFFFFFu;
std::unique_ptr<uint32_t> rg_crc32_new(RgResponseBuilder* b);  // empty + 0x8a on failure
uint32_t rg_crc32_update(const uint8_t* data, size_t len, uint32_t* state);
void rg_crc32_free(std::unique_ptr<uint32_t>& state);

void rg_buf_put_u8(uint8_t* buf, size_t* pos, uint8_t v);
void rg_buf_put_u16(uint8_t* buf, size_t* pos, uint16_t v);
void rg_buf_put_u32(uint8_t* buf, size_t* pos, uint32_t v);
void rg_buf_put_bytes(uint8_t* buf, size_t* pos, const void* src, size_t n);
uint32_t rg_buf_get_u32(const uint8_t* buf, size_t* pos);
