// The kernel's fuse device, shared by the fuse checks and key provisioning.
#pragma once

#include <cstddef>

inline constexpr const char* kRgFuseDevice = "/dev/tegra_fuse";
// Device commands; the result comes back as the call's result.
inline constexpr unsigned long kRgFuseProgramSbk = 0xC0049964ul;  // the key as argument
inline constexpr unsigned long kRgFuseEmmcTest = 0xC0049966ul;    // 0 as argument
inline constexpr unsigned long kRgFuseSbkVerify = 0xC0049967ul;
inline constexpr unsigned long kRgFuseIsSecure = 0xC0049968ul;  // 0 as argument
// The secure boot key the program command takes.
inline constexpr size_t kRgFuseSbkSize = 16;
