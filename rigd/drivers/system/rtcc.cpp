/*
 * Reads and sets the power IC's day and time-of-day counters, and sets the system clock from the
 * same record of days and seconds. Reading fetches three registers and combines them in a pure
 * function; setting checks the range, splits the seconds and writes the registers one by one. The
 * system clock path turns the record into Unix time and hands it to the alarm driver. The three
 * operations return 0 in every case and begin with a failure status that only the last step
 * clears.
 */
#include "drivers/system/rtcc.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "common/rg_log.h"
#include "device/device_io.h"
#include "devroot/devroot.h"
#include "drivers/common/error_text.h"
#include "drivers/common/unique_fd.h"
#include "drivers/system/pwric_node.h"

namespace {

bool read_reg(int fd, uint16_t reg, const char* name, uint16_t* value) {
  RgPwricIoctlRead rec{reg, 0};
  int r = rg_cmn_drv_pwric_read(fd, &rec);
  if (r != 0) {
    // Logging may change errno, so it is copied first.
    int e = errno;
    rg_log_error("IOCTL read %s failed, ret_val = %d, errno = %d (%s)", name, r, e, std::strerror(e));
    return false;
  }
  *value = rec.value;
  return true;
}

bool write_reg(int fd, uint16_t reg, uint16_t value, uint16_t mask, const char* name) {
  // The value is cut to its mask here, so the record never carries bits that the mask does not
  // cover.
  RgPwricIoctlWrite rec{reg, static_cast<uint16_t>(value & mask), mask};
  int r = rg_cmn_drv_pwric_write(fd, &rec);
  if (r != 0) {
    int e = errno;
    rg_log_error("IOCTL write %s failed, ret_val = %d, errno = %d (%s)", name, r, e,
                 std::strerror(e));
    return false;
  }
  return true;
}

}  // namespace

RgRtccValue rg_rtcc_from_counters(uint16_t tod1, uint16_t tod2, uint16_t day) {
  RgRtccValue v;
  // TOD2 supplies the upper nine bits: 0x151 and 0x7F give 337 * 256 + 127 = 86399, the last
  // second of a day.
  v.seconds = static_cast<uint32_t>(tod2 & kRgRtccTod2Mask) * 256u + (tod1 & kRgRtccTod1Mask);
  uint32_t counter = day & kRgRtccDayMask;
  // Counter 10957 gives day 0 and 10958 gives day 1. An earlier counter also gives 0, because the
  // unsigned subtraction would otherwise wrap to a huge day.
  v.days = counter > kRgRtccEpochDays - 1 ? static_cast<uint16_t>(counter - kRgRtccEpochDays) : 0;
  return v;
}

int64_t rg_rtcc_unix_time(const RgRtccValue& v) {
  // The cast makes the multiplication 64 bits wide; the largest days value, 65535, gives
  // 5662224000 seconds, more than 32 bits hold.
  return static_cast<int64_t>(v.days) * 86400 + v.seconds + kRgRtccEpochSeconds;
}

int RG_CMN_DRV_RTCC_get(RgRtccValue* out, uint32_t* status) {
  *status = kRgRtccGetFailed;
  RgUniqueFd fd(rg_cmn_drv_pwric_open());
  if (!fd.valid()) return 0;
  uint16_t tod1 = 0, tod2 = 0, day = 0;
  // The first failed read ends the chain, so *out is written only when all three registers came
  // through.
  if (!read_reg(fd.get(), kRgPwricRegTod1, "TOD1", &tod1) ||
      !read_reg(fd.get(), kRgPwricRegTod2, "TOD2", &tod2) ||
      !read_reg(fd.get(), kRgPwricRegDay, "DAY", &day)) {
    return 0;
  }
  rg_log("tod1=%x, tod2=%x, day=%x", tod1, tod2, day);
  RgRtccValue v = rg_rtcc_from_counters(tod1, tod2, day);
  rg_log("Time of day counter calculated by rigd rtcc driver : 0x%08x", v.seconds);
  rg_log("Day calculated by rigd rtcc driver: 0x%06x", v.days);
  *out = v;
  *status = 0;
  return 0;
}

int RG_CMN_DRV_RTCC_set(const RgRtccValue* v, uint32_t* status) {
  *status = kRgRtccSetFailed;
  // The counters hold 15 and 17 bits: a wider value would be cut and the
  // clock would silently run at another date.
  uint32_t day = v->days + kRgRtccEpochDays;
  // The limits follow from the register widths: at most 32767 - 10957 = 21810 days after
  // 2000-01-01, and at most 131071 seconds.
  if (day > kRgRtccDayMask || v->seconds > ((uint32_t{kRgRtccTod2Mask} << 8) | 0xFFu)) {
    rg_log_error("RTC value out of range: days = %u, seconds = %u", static_cast<unsigned>(v->days),
                 v->seconds);
    rg_cmn_drv_set_error_string(RgDrvModule::kRtcc, "RTC value out of range: days = %u, seconds = %u",
                                static_cast<unsigned>(v->days), v->seconds);
    return 0;
  }
  RgUniqueFd fd(rg_cmn_drv_pwric_open());
  if (!fd.valid()) return 0;
  // The reverse of the split used for reading: 86399 is 0x1517F, so TOD1 takes 0x7F and TOD2 takes
  // 0x151.
  auto tod1 = static_cast<uint16_t>(v->seconds & 0xFFu);
  auto tod2 = static_cast<uint16_t>(v->seconds >> 8);
  // The first failed write ends the chain with the failure status kept; registers earlier in the
  // chain have been written by then.
  if (!write_reg(fd.get(), kRgPwricRegDay, static_cast<uint16_t>(day), kRgRtccDayMask, "DAY") ||
      !write_reg(fd.get(), kRgPwricRegTod1, tod1, kRgRtccTod1Mask, "TOD1") ||
      !write_reg(fd.get(), kRgPwricRegTod2, tod2, kRgRtccTod2Mask, "TOD2")) {
    return 0;
  }
  rg_log("tod1=%x, tod2=%x, day=%x", tod1, tod2, day);
  *status = 0;
  return 0;
}

int RG_CMN_DRV_RTCC_set_sys(const RgRtccValue* v, uint32_t* status) {
  *status = kRgRtccSetFailed;
  // The latest record that passes is day 13898 with 11647 seconds, which gives exactly 2147483647.
  // No lower check is needed, as both fields are unsigned and the sum starts at 946684800.
  int64_t t = rg_rtcc_unix_time(*v);
  // The alarm driver's record carries 32-bit seconds.
  if (t > std::numeric_limits<int32_t>::max()) {
    rg_cmn_drv_set_error_string(RgDrvModule::kRtcc, "Time out of range for the alarm driver: %lld sec",
                                static_cast<long long>(t));
    return 0;
  }
  auto sec = static_cast<int32_t>(t);
  rg_log("Setting time of day to sec = %d", static_cast<int>(sec));
  RgUniqueFd fd(::open(platform::device_path(kRgAlarmDevice).c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) {
    int e = errno;
    rg_cmn_drv_set_error_string(RgDrvModule::kRtcc,
                                "Unable to open alarm driver: fd = %d, errno = %d (%s)", fd.get(), e,
                                std::strerror(e));
    return 0;
  }
  RgAlarmTimespec ts{sec, 0};
  // The alarm driver sets the clock itself.
  int r = platform::device_io().ioctl(fd.get(), kRgAlarmIoctlSetRtc, &ts);
  if (r != 0) {
    int e = errno;
    rg_cmn_drv_set_error_string(RgDrvModule::kRtcc, "Unable to set rtc to %ld: %s",
                                static_cast<long>(sec), std::strerror(e));
    return 0;
  }
  rg_log("Set system clock successful: %ld sec", static_cast<long>(sec));
  *status = 0;
  return 0;
}
