// The alarm driver's node /dev/alarm, which takes the clock setting and
// records it (or refuses it), and the helper that lays out any simulated
// node and registers its device.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_io.h"
#include "drivers/system/rtcc.h"

namespace rigd_test {

class SimAlarm final : public platform::SimDevice {
 public:
  int ioctl(unsigned long request, void* arg) override {
    if (request != kRgAlarmIoctlSetRtc || refuse) {
      errno = refuse ? EPERM : ENOTTY;
      return -1;
    }
    set_to.push_back(*static_cast<RgAlarmTimespec*>(arg));
    return 0;
  }
  std::vector<RgAlarmTimespec> set_to;
  bool refuse = false;
};

// Creates the node under the device root (an empty file opens like the
// device) and routes its requests to `dev`.
template <typename Dev>
std::shared_ptr<Dev> attach_node(const std::string& root, const std::string& phone_path) {
  std::filesystem::create_directories(std::filesystem::path(root + phone_path).parent_path());
  std::ofstream(root + phone_path).flush();
  auto dev = std::make_shared<Dev>();
  platform::sim_device_io().attach(phone_path, dev);
  return dev;
}

}  // namespace rigd_test
