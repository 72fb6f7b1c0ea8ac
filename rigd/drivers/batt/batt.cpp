/*
 * Turns short text files in sysfs into battery readings, charger presence and dock state. Each
 * call opens its file afresh through open_ro and keeps no reading for the next one. Gauge elements
 * are picked from a table, parsed as decimal and scaled, while charger and dock are decided by the
 * first character alone. Results go to the caller's pointers, failures to status and in many cases
 * an error text, and the remaining operations answer not supported.
 */
#include "drivers/batt/batt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/common/driver_status.h"
#include "drivers/common/error_text.h"
#include "drivers/common/unique_fd.h"

namespace {

struct GaugeFile {
  const char* path;
  // Must stay below the 16-byte buffer in RG_CMN_DRV_BATT_read, which adds a terminator after the
  // bytes read.
  size_t bytes;  // read at most this many
  int32_t divisor;
};

// Indexed directly by RgBattElement, so the rows must keep the enum's order. A divisor of 1000
// turns 4123456 into 4123.
constexpr GaugeFile kGauge[kBattElementCount] = {
    {"/sys/class/power_supply/battery/capacity", 3, 1},
    {"/sys/class/power_supply/battery/current_avg", 8, 1000},
    {"/sys/class/power_supply/battery/current_now", 8, 1000},
    {"/sys/class/power_supply/battery/cycle_count", 3, 1},
    {"/sys/class/power_supply/battery/temp", 3, 1},
    {"/sys/class/power_supply/battery/voltage_now", 8, 1000},
};

RgUniqueFd open_ro(const char* phone) {
  return RgUniqueFd(open(platform::device_path(phone).c_str(), O_RDONLY | O_CLOEXEC));
}

// Leading blanks, an optional sign, digits up to the first other character.
int32_t decimal_value(const char* text) {
  // Text without digits gives 0. With at most 8 characters read per element the clamps below are
  // not reached; they matter if a row's byte limit grows.
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

int RG_CMN_DRV_BATT_read(uint32_t element, int32_t* value, uint32_t* status) {
  if (status == nullptr) return 0;
  *status = kBattFileFailed;
  // Guards the table index. Status already holds kBattFileFailed, so the early returns further
  // down need not set it.
  if (element >= kBattElementCount) {
    *status = kBattElementNotSupported;
    rg_cmn_drv_set_error_string(RgDrvModule::kBatt, "element ID  0x%x not supported", element);
    return 0;
  }
  const GaugeFile& g = kGauge[element];
  RgUniqueFd fd = open_ro(g.path);
  if (!fd.valid()) return 0;
  char text[16] = {};
  ssize_t n = read(fd.get(), text, g.bytes);
  // A read the kernel refused is not a reading of zero.
  if (n < 0) return 0;
  text[n] = '\0';
  rg_log("Batt value = %s", text);
  // Integer division truncates toward zero, as the gauge's units want.
  if (value != nullptr) *value = decimal_value(text) / g.divisor;
  *status = 0;
  return 0;
}

int RG_CMN_DRV_CHARGER_get_state(uint32_t* state, uint32_t* status) {
  if (status == nullptr) return 0;
  *status = 0;
  RgUniqueFd fd = open_ro(kChargerOnlineFile);
  if (!fd.valid()) {
    *status = kChargerFailed;
    rg_cmn_drv_set_error_string(RgDrvModule::kBatt, "Generic detect: Unable to open driver fd %d",
                                fd.get());
    return 0;
  }
  // Holds a digit and its newline with no terminator, so it must not be used as a string; only
  // text[0] is looked at.
  char text[2] = {};
  ssize_t n = read(fd.get(), text, sizeof text);
  // An empty read has to fail here, because text[0] would still be '\0' and count as a charger
  // below.
  if (n <= 0) {
    *status = kChargerFailed;
    rg_cmn_drv_set_error_string(RgDrvModule::kBatt,
                                "Generic detect: reading from driver failed rtn val %d",
                                static_cast<int>(n));
    return 0;
  }
  rg_log("Charger  State = %c", text[0]);
  // Anything but '0' means a charger is present, so '2' also gives 1.
  uint32_t s = text[0] == '0' ? 0 : 1;
  rg_log(s == 0 ? "Charger not detetcted" : "Charger detetcted");
  if (state != nullptr) *state = s;
  return 0;
}

int RG_CMN_DRV_CHARGER_set_state(uint32_t /*target*/, uint32_t* status) {
  if (status != nullptr) *status = 2;
  return kRgDrvErrNotSupported;
}

int RG_CMN_DRV_DOCK_get_state(uint8_t* state, uint32_t* status) {
  // The only case in this function with a non-zero return, since there may be no status to report
  // through.
  if (state == nullptr || status == nullptr) {
    rg_cmn_drv_set_error_string(RgDrvModule::kDock, "Invalid parameter!");
    return 1;
  }
  RgUniqueFd fd = open_ro(kDockStateFile);
  if (!fd.valid()) {
    // Saved at once, before later calls can change errno.
    int e = errno;
    *status = kDockFailed;
    rg_cmn_drv_set_error_string(RgDrvModule::kDock, "Failed to open dock device %s, errno = %d (%s)",
                                kDockStateFile, e, strerror(e));
    return 0;
  }
  char c = 0;
  ssize_t n = read(fd.get(), &c, 1);
  if (n != 1) {
    // A read of 0 bytes does not set errno, so 0 is reported instead of a leftover value.
    int e = n < 0 ? errno : 0;
    *status = kDockFailed;
    rg_cmn_drv_set_error_string(RgDrvModule::kDock,
                                "Failed to read dock device %s, %d bytes read, errno = %d (%s)",
                                kDockStateFile, static_cast<int>(n), e, strerror(e));
    return 0;
  }
  rg_log("Read dock state from %s, state = %c", kDockStateFile, c);
  switch (c) {
    case '0':
      rg_log("No dock device detected");
      *state = kDockNone;
      break;
    case '1':
      rg_log("Desk dock device detected");
      *state = kDockDesk;
      break;
    case '2':
      rg_log("Car dock device detected");
      *state = kDockCar;
      break;
    // State is left untouched for an unknown character; only '0', '1' and '2' write it.
    default:
      *status = kDockUnknownState;
      rg_cmn_drv_set_error_string(RgDrvModule::kDock,
                                  "Read unknown state from dock device %s, state = %c",
                                  kDockStateFile, c);
      return 0;
  }
  *status = 0;
  return 0;
}

int RG_CMN_DRV_BATT_read_element(uint32_t, uint8_t*, size_t, uint32_t*) {
  return RG_CMN_DRV_not_supported();
}

int RG_CMN_DRV_BATT_write_element(uint32_t, uint8_t, uint16_t, const uint8_t*, size_t, uint32_t*) {
  return RG_CMN_DRV_not_supported();
}

int RG_CMN_DRV_CHARGER_detect_tta(uint32_t*, uint32_t*) { return RG_CMN_DRV_not_supported(); }
