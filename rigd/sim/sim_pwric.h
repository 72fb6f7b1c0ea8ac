// A simulated /dev/pwric for tests: registers by the kernel's number, a
// record of every request, and a switch to refuse them.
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
#include "drivers/pwric/pwric.h"

namespace rigd_test {

class SimPwric : public platform::SimDevice {
 public:
  struct Call {
    unsigned long request;
    uint16_t reg;
    uint16_t value;
    uint16_t mask;  // 0 for a read
    bool operator==(const Call&) const = default;
  };

  int ioctl(unsigned long request, void* arg) override {
    std::lock_guard lock(mu_);
    if (request == kPwricIoctlReadReg) {
      auto* r = static_cast<RgPwricIoctlRead*>(arg);
      calls_.push_back({request, r->reg, r->value, 0});
      if (refuse_) return fail();
      r->value = regs_[r->reg];
      return 0;
    }
    if (request == kPwricIoctlWriteReg) {
      auto* w = static_cast<RgPwricIoctlWrite*>(arg);
      calls_.push_back({request, w->reg, w->value, w->mask});
      if (refuse_) return fail();
      regs_[w->reg] = static_cast<uint16_t>((regs_[w->reg] & ~w->mask) | w->value);
      return 0;
    }
    errno = ENOTTY;
    return -1;
  }

  void set(uint16_t number, uint16_t value) {
    std::lock_guard lock(mu_);
    regs_[number] = value;
  }
  uint16_t get(uint16_t number) {
    std::lock_guard lock(mu_);
    return regs_[number];
  }
  void refuse(bool on) {
    std::lock_guard lock(mu_);
    refuse_ = on;
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Creates the node under the device root and registers a device for it.
  static std::shared_ptr<SimPwric> install(const std::string& root) {
    std::filesystem::create_directories(root + "/dev");
    std::ofstream(root + kPwricDevice).flush();
    auto dev = std::make_shared<SimPwric>();
    platform::sim_device_io().attach(kPwricDevice, dev);
    return dev;
  }

 private:
  static int fail() {
    errno = EIO;
    return -1;
  }
  std::mutex mu_;
  std::map<uint16_t, uint16_t> regs_;
  std::vector<Call> calls_;
  bool refuse_ = false;
};

}  // namespace rigd_test
