// The crash records other parts of the phone leave behind: the baseband's
// panic log, the application processor's tombstones, the kernel's panic
// log and the Java ANR traces. Counted, described, read in byte ranges and
// erased for the station.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kRgPanicTypeBaseband = 0;
inline constexpr uint16_t kRgPanicTypeTombstone = 1;
inline constexpr uint16_t kRgPanicTypeUnsupported = 2;
inline constexpr uint16_t kRgPanicTypeKernel = 3;
inline constexpr uint16_t kRgPanicTypeAnr = 4;
inline constexpr uint16_t kRgPanicTypeAll = 0xFFFF;

// Results.
inline constexpr int kRgPanicOk = 0;
inline constexpr int kRgPanicInvalidParameter = 1;
inline constexpr int kRgPanicFileAccess = 4;
// Statuses.
inline constexpr uint32_t kRgPanicTypeInvalid = 1;
inline constexpr uint32_t kRgPanicIdInvalid = 4;

inline constexpr const char* kRgPanicBpLog1 = "/data/panic/bp_panic.log1";
inline constexpr const char* kRgPanicBpLog2 = "/data/panic/bp_panic.log2";
inline constexpr const char* kRgPanicTombstoneDir = "/data/tombstones/";
inline constexpr const char* kRgPanicKernelConsole = "/data/dontpanic/apanic_console";
inline constexpr const char* kRgPanicKernelThreads = "/data/dontpanic/apanic_threads";
inline constexpr const char* kRgPanicAnrFile = "/data/anr/traces.txt";

inline constexpr size_t kRgPanicMaxTombstones = 10;
inline constexpr size_t kRgPanicPathSize = 255;

// Only kRgPanicTypeAll erases (every file of every type).
int RG_CMN_DRV_PANIC_clear(uint16_t type, uint32_t* status);
int RG_CMN_DRV_PANIC_get_count(uint16_t type, uint16_t* count, uint32_t* status);
// `path` holds kRgPanicPathSize bytes; filled (flag 1) for tombstones only.
int RG_CMN_DRV_PANIC_get_descriptor(uint16_t type, uint16_t panic_id, uint16_t* flag, uint32_t* size,
                                    char* path, uint32_t* status);
// Up to `wanted` bytes of one record from `offset` into buf (which holds
// `wanted` bytes); *read says how many.
int RG_CMN_DRV_PANIC_get_data(uint16_t type, uint16_t panic_id, uint32_t offset, uint32_t wanted,
                              uint32_t* read, uint8_t* buf, uint32_t* status);

// One Java ANR block: where it starts in the traces file and its size.
struct RgPanicAnrRecord {
  uint32_t start = 0;
  uint32_t size = 0;
};
