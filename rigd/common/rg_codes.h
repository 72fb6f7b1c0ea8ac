// The response codes of the test-command protocol (byte 5 of a response),
// shared by the server, which sends them, and the drivers, whose outcome a
// handler turns into one.
#pragma once

#include <cstdint>

inline constexpr uint8_t kRgCodeBadFileName = 0x00;
inline constexpr uint8_t kRgCodeWrongMode = 0x03;
inline constexpr uint8_t kRgCodeNotFound = 0x04;
inline constexpr uint8_t kRgCodeBadSubcommand = 0x05;
inline constexpr uint8_t kRgCodeSuccess = 0x06;
inline constexpr uint8_t kRgCodeFailure = 0x07;
inline constexpr uint8_t kRgCodeNoWorkBuffer = 0x0a;
inline constexpr uint8_t kRgCodeDataMissing = 0x0b;
inline constexpr uint8_t kRgCodeInvalidLength = 0x80;
inline constexpr uint8_t kRgCodeNeedSuspend = 0x83;
inline constexpr uint8_t kRgCodeInvalidParameter = 0x85;
inline constexpr uint8_t kRgCodeDriverFailure = 0x87;
inline constexpr uint8_t kRgCodeNoMemory = 0x8a;
inline constexpr uint8_t kRgCodeTimeout = 0x8c;
inline constexpr uint8_t kRgCodeAuxUnavailable = 0x91;
inline constexpr uint8_t kRgCodeNotSet = 0x92;
