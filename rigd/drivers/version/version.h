// The version values of the phone: three from system properties, two from
// the baseband, which is asked with the same VERSION command through the
// baseband link. The module keeps no pending error text: the status says what went
// wrong and the log says why.
//
// Every operation returns err 0 and writes its status:
//   0 success, 1 value missing or the baseband failed, 2 value too long.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kRgVersionOpcode = 0x0039;
inline constexpr uint32_t kRgVersionOk = 0;
inline constexpr uint32_t kRgVersionMissing = 1;
inline constexpr uint32_t kRgVersionTooLong = 2;

inline constexpr const char* kRgPropBuildConfig = "ro.build.config.version";
inline constexpr const char* kRgPropRelease = "ro.build.id";
inline constexpr const char* kRgPropBootloader = "ro.bootloader";

// The property texts are copied without a terminator: callers zero dst.
int RG_CMN_DRV_VERSION_get_build_config(char* dst, size_t max, uint32_t* status);
int RG_CMN_DRV_VERSION_get_release(char* dst, size_t max, uint32_t* status);
// Two bytes, high byte first; length becomes 2. dst holds 2 bytes.
int RG_CMN_DRV_VERSION_get_bootloader(uint8_t* dst, size_t max, uint16_t* length,
                                      uint32_t* status);
// Zeroes max bytes of dst, then the release label.
int RG_CMN_DRV_VERSION_get_software(char* dst, size_t max, uint32_t* status);
// The baseband's factory hardware text, terminated.
int RG_CMN_DRV_VERSION_get_factory_hardware(char* dst, int max, uint32_t* status);
// The third and fourth characters of the baseband's platform text (0 when
// it is shorter or the baseband failed).
int RG_CMN_DRV_VERSION_get_platform(uint8_t* first, uint8_t* second, uint32_t* status);

// One baseband version request {opcode 0x0039, payload}; the text of the
// answer into dst, terminated. 0, 1 or 2 as the statuses above.
uint32_t rg_cmn_drv_get_bp_version(char* dst, int max, const uint8_t payload[2]);
