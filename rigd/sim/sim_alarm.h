// The alarm driver's node /dev/alarm, which takes the clock setting and
// records it (or refuses it).
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_io.h"
#include "drivers/system/rtcc.h"
#include "sim_node.h"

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

}  // namespace rigd_test
