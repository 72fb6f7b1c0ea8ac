// Shared pieces of the sensor drivers: reading words off their chips, and
// taking a reading through the sensors hardware module.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "common/rg_bytes.h"
#include "drivers/common/error_text.h"
#include "hardware/sensors_hal.h"

namespace rg_sensors {

// A chip's signed 16-bit output word, low byte first.
inline int16_t chip_word(uint8_t low, uint8_t high) {
  const uint8_t b[2] = {low, high};
  return static_cast<int16_t>(rg_get_le16(b));
}

// The system's text for a module call's result (negative errno or errno).
inline const char* hal_error_text(int result) { return std::strerror(result < 0 ? -result : result); }

// A reading as an integer of type T: toward zero, NaN as 0, and values out
// of range held at the type's limits, since the conversion itself would be
// undefined for them.
template <typename T>
T reading_to(float v) {
  if (std::isnan(v)) return 0;
  double d = std::trunc(static_cast<double>(v));
  if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(d);
}

// The module and its poll device, as the module's calls hand them out.
inline sensors_module_t* as_sensors_module(const hw_module_t* m) {
  // The module record begins with its common part.
  return reinterpret_cast<sensors_module_t*>(const_cast<hw_module_t*>(m));
}
inline sensors_poll_device_t* as_poll_device(hw_device_t* d) {
  return reinterpret_cast<sensors_poll_device_t*>(d);
}

// The module's poll device, open, with the module's list of sensors.
struct HalSession {
  sensors_poll_device_t* dev = nullptr;
  const sensor_t* list = nullptr;
  int count = 0;
};

// Where a failure's text goes: the log when no module is named, else that
// module's pending text.
using HalReport = std::optional<RgDrvModule>;

// Gets the module, opens its poll device and lists its sensors (the count
// is logged). False, reported, when the module or the device is missing.
bool hal_open(HalSession* s, HalReport report);
// The first listed sensor of `type`, or none.
const sensor_t* hal_find(const HalSession& s, int type);
// Switches every listed sensor off, logging refusals; the last one of
// `type`, or none.
const sensor_t* hal_switch_all_off(const HalSession& s, int type);
// Switches the sensor on; false, reported, when the module refuses.
bool hal_switch_on(const HalSession& s, const sensor_t& sensor, HalReport report);
// Closes the poll device: the module's result.
int hal_close(HalSession* s);

}  // namespace rg_sensors
