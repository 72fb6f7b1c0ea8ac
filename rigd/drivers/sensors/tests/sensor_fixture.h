// What the sensor drivers reach, simulated under a fresh device root: the
// sensors module's description, the kernel nodes of the barometer,
// gyroscope and light sensor, the chips on their buses and the interrupt
// lines' value files.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "device/device_io.h"
#include "drivers/common/error_text.h"
#include "drivers/sensors/sensors.h"
#include "hardware/sensors_hal.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "sim_chip.h"
#include "sim_node.h"

namespace rigd_test {

class SensorRig {
 public:
  SensorRig() {
    rg_cmn_drv_kxtf9_forget_init();
    clear_texts();
    platform::sensors::clear_calls();
  }
  ~SensorRig() { platform::sim_device_io().detach_all(); }

  void put(const std::string& phone, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root_.host(phone)).parent_path());
    std::ofstream(root_.host(phone), std::ios::trunc) << text;
  }
  // The sensors module's description (see sensors_hal.h).
  void hal(const std::string& lines) { put(platform::sensors::kSensorsSimConfig, lines); }
  // The same, or no module at all for null.
  void hal_or_none(const char* lines) {
    if (lines != nullptr) {
      hal(lines);
      return;
    }
    std::filesystem::remove(root_.host(platform::sensors::kSensorsSimConfig));
  }
  std::shared_ptr<SimNode> node(const std::string& phone) {
    return attach_node<SimNode>(root_.path(), phone);
  }
  std::shared_ptr<SimChip> chip(int adapter) { return SimChip::install(root_.path(), adapter); }
  static std::string text(RgErrorStringGetter getter) {
    char buf[kRgDrvErrorTextSize];
    getter(sizeof buf, buf);
    return buf;
  }
  static void clear_texts() {
    for (RgErrorStringGetter g : {RG_CMN_DRV_ACCEL_get_error_string, RG_CMN_DRV_BARO_get_error_string,
                                  RG_CMN_DRV_GYRO_get_error_string, RG_CMN_DRV_MAG_get_error_string}) {
      text(g);
    }
  }
  const DeviceRoot& root() const { return root_; }
  platform::log::Capture& log() { return log_; }

 private:
  DeviceRoot root_;
  platform::log::Capture log_;
};

}  // namespace rigd_test
