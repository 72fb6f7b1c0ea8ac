// The command table of the test daemon.
#pragma once

#include <cstdint>

inline constexpr uint16_t kOpEcho = 0x0101;
inline constexpr uint16_t kOpSlow = 0x0102;
inline constexpr uint16_t kOpSuspendOnly = 0x0103;
inline constexpr uint16_t kOpBroadcast = 0x0104;
inline constexpr uint16_t kOpMissing = 0x0105;
inline constexpr uint16_t kOpSetMode = 0x0106;

inline constexpr uint32_t kSlowRecordMs = 1500;  // waited for 1 whole second
inline constexpr int kSlowHandlerMs = 2500;
