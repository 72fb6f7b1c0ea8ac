// The real-time clock: the power IC's day and time-of-day counters, and the
// system clock set from the same representation.
//
// The counters: DAY counts days since 1970-01-01 in 15 bits; the 17-bit time
// of day is split over TOD1 (bits 0-7) and TOD2 (bits 8-16). The protocol
// carries days since 2000-01-01 and seconds of the day.
#pragma once

#include <cstdint>

struct RgRtccValue {
  uint16_t days = 0;     // since 2000-01-01
  uint32_t seconds = 0;  // of the day
};

// Days from 1970-01-01 to 2000-01-01, and that day's start in Unix time.
inline constexpr uint32_t kRgRtccEpochDays = 10957;
inline constexpr int64_t kRgRtccEpochSeconds = 946684800;

inline constexpr uint16_t kRgRtccDayMask = 0x7FFF;
inline constexpr uint16_t kRgRtccTod1Mask = 0xFF;
inline constexpr uint16_t kRgRtccTod2Mask = 0x1FF;

// Statuses: get 0 or 1, set and set_sys 0 or 2. err is always 0.
inline constexpr uint32_t kRgRtccGetFailed = 1;
inline constexpr uint32_t kRgRtccSetFailed = 2;

// The alarm driver's set-RTC request, with its 32-bit {seconds, nanoseconds}.
inline constexpr const char* kRgAlarmDevice = "/dev/alarm";
inline constexpr unsigned long kRgAlarmIoctlSetRtc = 0x40086105UL;
struct RgAlarmTimespec {
  int32_t tv_sec;
  int32_t tv_nsec;
};

// The record the three raw counters give.
RgRtccValue rg_rtcc_from_counters(uint16_t tod1, uint16_t tod2, uint16_t day);
// Seconds since 1970 of a record.
int64_t rg_rtcc_unix_time(const RgRtccValue& v);

int RG_CMN_DRV_RTCC_get(RgRtccValue* out, uint32_t* status);
int RG_CMN_DRV_RTCC_set(const RgRtccValue* v, uint32_t* status);
int RG_CMN_DRV_RTCC_set_sys(const RgRtccValue* v, uint32_t* status);
