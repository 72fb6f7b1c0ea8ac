/*
 * Opens the sensors hardware module's poll device and finds or switches the listed sensors through
 * a HalSession that the caller holds. hal_open must succeed first, because it fills in the device
 * and the list that the other calls read without checking, and hal_close ends the session. A
 * failure's text goes wherever the HalReport argument points; refusals while switching everything
 * off are only logged.
 */
#include "drivers/sensors/hal_util.h"

#include <cstdarg>
#include <cstdio>

#include "common/rg_log.h"

namespace rg_sensors {

namespace {

void report_failure(HalReport report, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

void report_failure(HalReport report, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Each branch walks ap once, so one va_start is enough. The log branch cuts the text at 511
  // characters.
  if (report) {
    rg_cmn_drv_vset_error_string(*report, fmt, ap);
  } else {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    rg_log_error("%s", text);
  }
  va_end(ap);
}

}  // namespace

bool hal_open(HalSession* s, HalReport report) {
  const hw_module_t* module = nullptr;
  int r = hw_get_module(SENSORS_HARDWARE_MODULE_ID, &module);
  if (r != 0 || module == nullptr) {
    report_failure(report, "hw_get_module failed, err = %d (%s)", r, hal_error_text(r));
    return false;
  }
  hw_device_t* device = nullptr;
  r = module->methods->open(module, SENSORS_HARDWARE_POLL, &device);
  if (r != 0 || device == nullptr) {
    report_failure(report, "device open failed, err = %d (%s)", r, hal_error_text(r));
    return false;
  }
  s->dev = as_poll_device(device);
  s->count = as_sensors_module(module)->get_sensors_list(as_sensors_module(module), &s->list);
  // An unusable list becomes an empty one, so the loops below never touch a null pointer. hal_open
  // still returns true.
  if (s->list == nullptr || s->count < 0) s->count = 0;
  rg_log("Number of sensors = %d", s->count);
  return true;
}

const sensor_t* hal_find(const HalSession& s, int type) {
  for (int i = 0; i < s.count; ++i) {
    if (s.list[i].type == type) return &s.list[i];
  }
  return nullptr;
}

const sensor_t* hal_switch_all_off(const HalSession& s, int type) {
  const sensor_t* found = nullptr;
  for (int i = 0; i < s.count; ++i) {
    int r = s.dev->activate(s.dev, s.list[i].handle, 0);
    if (r != 0) rg_log_error("sensor deactivate on handle %d fail, err = %d (%s)", i, r, hal_error_text(r));
    // No early return: each sensor must be switched off, so a later match replaces an earlier one,
    // whereas hal_find stops at the first.
    if (s.list[i].type == type) found = &s.list[i];
  }
  return found;
}

bool hal_switch_on(const HalSession& s, const sensor_t& sensor, HalReport report) {
  int r = s.dev->activate(s.dev, sensor.handle, 1);
  if (r == 0) return true;
  report_failure(report, "activate sensor of handle %d failed, err = %d (%s)", sensor.handle, r,
                 hal_error_text(r));
  return false;
}

int hal_close(HalSession* s) { return s->dev->common.close(&s->dev->common); }

}  // namespace rg_sensors
