// Test doubles for the power IC's and the alarm driver's device nodes: a
// register file that records every request, with one register that can be
// made to fail.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_io.h"
#include "drivers/system/pwric_node.h"
#include "drivers/system/rtcc.h"

namespace rigd_test {

class SimPwric final : public platform::SimDevice {
 public:
  struct Write {
    uint16_t reg, value, mask;
    bool operator==(const Write&) const = default;
  };
  static constexpr int kNone = -1;

  int ioctl(unsigned long request, void* arg) override {
    std::lock_guard lock(mu_);
    if (request == kRgSysPwricReadReg) {
      auto* rec = static_cast<RgSysPwricRead*>(arg);
      if (rec->reg == fail_read) return fail(EIO);
      rec->value = regs[rec->reg];
      return 0;
    }
    if (request == kRgSysPwricWriteReg) {
      auto* rec = static_cast<RgSysPwricWrite*>(arg);
      if (rec->reg == fail_write) return fail(EIO);
      writes.push_back({rec->reg, rec->value, rec->mask});
      regs[rec->reg] = static_cast<uint16_t>((regs[rec->reg] & ~rec->mask) | (rec->value & rec->mask));
      return 0;
    }
    return fail(ENOTTY);
  }

  std::map<uint16_t, uint16_t> regs;
  std::vector<Write> writes;
  int fail_read = kNone;
  int fail_write = kNone;

 private:
  static int fail(int e) {
    errno = e;
    return -1;
  }
  std::mutex mu_;
};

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
