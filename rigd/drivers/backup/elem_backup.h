// The per-unit data elements that the ID backup command saves and writes
// back: the element table, which elements this unit has, and reading and
// writing one element.
//
// Most served elements are files on the persistent-data partition
// (/pds), written here without the partition's update marker; the TCXO
// value is read from its file but written through the GPS test interface
// (drivers/gps/gps.h); the battery elements need a battery-data operation
// this platform does not provide. Failures leave a text in the module's
// pending slot (RG_CMN_DRV_ELEM_get_error_string).
//
// Every operation returns err 0 and reports through its status.
#pragma once

#include <cstddef>
#include <cstdint>

// How an element is stored.
enum RgElementKind : uint32_t {
  kElemKindNotServed = 0,
  kElemKindFile = 1,
  kElemKindNotServed2 = 2,
  kElemKindTcxo = 3,
  kElemKindBattery = 4,
};

struct RgElementRecord {
  uint32_t id;
  uint32_t kind;
  uint32_t flag_a;     // not read by any operation
  uint32_t flag_b;     // not read by any operation
  uint32_t parameter;  // not read by any operation
  const char* path;    // phone path of a file or TCXO element, else null
};

inline constexpr size_t kElemTableSize = 48;
// The table, in lookup order (the first matching available record wins).
extern const RgElementRecord kElemTable[kElemTableSize];

inline constexpr uint32_t kElemIdTcxo = 0x7000;
inline constexpr uint32_t kElemIdImagerCalibration = 0x5000;
inline constexpr const char* kElemPropCalibratedImager = "ro.hlv.hw.calibratedImager";

// Read statuses.
inline constexpr uint32_t kElemReadOk = 0;
inline constexpr uint32_t kElemReadFailed = 1;
inline constexpr uint32_t kElemReadNoSuchElement = 2;
inline constexpr uint32_t kElemReadBufferTooSmall = 4;
// Write statuses.
inline constexpr uint32_t kElemWriteOk = 0;
inline constexpr uint32_t kElemWriteFailed = 1;
inline constexpr uint32_t kElemWriteNoSuchElement = 3;

// 1 for every id but the imager calibration, which needs the property
// ro.hlv.hw.calibratedImager to be exactly "1".
int rg_cmn_drv_elem_is_available(uint32_t id);

// The ids of every available record in table order; ids holds
// kElemTableSize entries. Status 0.
int RG_CMN_DRV_ELEM_list(uint32_t* count, uint32_t* ids, uint32_t* status);
// At most max bytes into dst; length is written only on success (status 0).
int RG_CMN_DRV_ELEM_read(uint32_t id, uint32_t max, uint8_t* dst, uint32_t* length,
                         uint32_t* status);
// The status of reading a file element; an absent file is an empty element.
uint32_t rg_cmn_drv_elem_read_file(const RgElementRecord* record, uint32_t max, uint8_t* dst,
                                   uint32_t* length);
int RG_CMN_DRV_ELEM_write(uint32_t id, uint32_t length, const uint8_t* data, uint32_t* status);
// The module's getter is RG_CMN_DRV_ELEM_get_error_string (error_text.h).
