// The removable memory card: presence, kind, capacity and serial number
// from sysfs, and raw reads from the card's first partition. The internal
// eMMC (device 5) can be described but not read.
//
// Operations return 0 and write a status: 0 ok, 1 invalid device, 2 seek
// failed, 4 read or file access failed, 5 no card.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kMsdCard = 0;
inline constexpr uint32_t kMsdEmmc = 5;

inline constexpr const char* kMsdCardPartition = "/dev/block/mmcblk1p1";

inline constexpr uint32_t kMsdInvalidDevice = 1;
inline constexpr uint32_t kMsdSeekFailed = 2;
inline constexpr uint32_t kMsdAccessFailed = 4;
inline constexpr uint32_t kMsdNoCard = 5;

struct RgMsdCardInfo {
  uint8_t type;       // 1 for an SD or TFR card, else 0
  uint64_t capacity;  // KiB
  uint32_t serial;
};

int RG_CMN_DRV_TST_MSD_detect_device_status(uint32_t device, RgMsdCardInfo* info, uint32_t* status);
int RG_CMN_DRV_TST_MSD_read(uint32_t device, uint64_t start, uint32_t length, uint8_t* buffer,
                            uint32_t* bytes_read, uint32_t* status);

// Each 0 on success, else the status (serial: 5 when the file is missing).
int rg_cmn_drv_tst_msd_connect_device_get_serial(const char* path, RgMsdCardInfo* info);
int rg_cmn_drv_tst_msd_connect_device_get_size(const char* path, RgMsdCardInfo* info);
int rg_cmn_drv_tst_msd_connect_device_get_type(const char* path, RgMsdCardInfo* info);
