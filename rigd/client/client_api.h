// Client library for the daemon's own local socket: code inside rigd that
// needs a stored element asks the daemon as any client would, on a
// connection of its own, so calls from several threads never interfere.
#pragma once

#include <cstdint>
#include <memory>

inline constexpr const char* kRgApiSocket = "/dev/socket/local_rigd";

// Library status values.
inline constexpr int kRgApiOk = 0;
inline constexpr int kRgApiFailure = -1;
inline constexpr int kRgApiTimeout = -2;
inline constexpr int kRgApiBadArguments = -3;
inline constexpr int kRgApiNoMemory = -4;

inline constexpr uint16_t kRgApiOpcodeReadElement = 0x0020;
inline constexpr uint32_t kRgApiHeaderSize = 12;
// Larger announced payloads are refused rather than allocated; the
// daemon's answers are far smaller.
inline constexpr uint32_t kRgApiMaxPayload = 1u << 20;

// Reads `length` bytes of the element from `offset` into dst.
int RG_API_DORN_read(uint16_t element, uint16_t record, uint16_t offset, uint16_t length,
                     uint32_t connect_timeout_ms, uint32_t response_timeout_ms, uint8_t* dst);

// Connects the local socket (timeout 0: no limit); the descriptor is
// blocking once connected.
int RG_API_connect(uint32_t timeout_ms, int* fd);

// Sends one request (a response wanted): 0, -1 (write failed or short),
// -3 (length without payload), -4.
int RG_API_send_request(int fd, uint16_t opcode, uint8_t tag, uint32_t length,
                        const uint8_t* payload);

// Receives messages until one answers (opcode, tag): a solicited one with
// that tag, or with want_unsolicited an unsolicited one with tag 0. Others
// are dropped and the wait starts again with a fresh time-out.
std::unique_ptr<uint8_t[]> RG_API_wait_response(int fd, uint16_t opcode, uint8_t tag,
                                                uint8_t want_unsolicited, uint32_t timeout_ms,
                                                uint32_t* total_length, int* status);

// Receives one message (header and payload).
std::unique_ptr<uint8_t[]> RG_API_receive_response(int fd, uint32_t timeout_ms,
                                                   uint32_t* total_length, int* status);

struct RgApiResponseInfo {
  uint8_t is_failed = 0;
  uint8_t is_unsolicited = 0;
  uint8_t tag = 0;
  uint16_t opcode = 0;
  uint8_t code = 0;
  uint32_t data_offset = 0;
  uint32_t data_length = 0;
};

// 0, or -1 when total_length is not the header's length + 12. `info` may
// be null.
int RG_API_parse_response(const uint8_t* message, uint32_t total_length, RgApiResponseInfo* info);

int RG_API_close(int fd);
