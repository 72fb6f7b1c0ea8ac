// The power IC's node /dev/pwric: a register file by the kernel's register
// numbers that takes one read or one masked write per request, keeps a
// record of every request, and can refuse them all or one register's.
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
#include "sim_node.h"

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
  struct Write {
    uint16_t reg, value, mask;
    bool operator==(const Write&) const = default;
  };
  static constexpr int kNone = -1;

  int ioctl(unsigned long request, void* arg) override {
    std::lock_guard lock(mu_);
    if (request == kPwricIoctlReadReg) {
      auto* r = static_cast<RgPwricIoctlRead*>(arg);
      calls_.push_back({request, r->reg, r->value, 0});
      if (refuse_ || r->reg == fail_read_) return fail();
      r->value = regs_[r->reg];
      return 0;
    }
    if (request == kPwricIoctlWriteReg) {
      auto* w = static_cast<RgPwricIoctlWrite*>(arg);
      calls_.push_back({request, w->reg, w->value, w->mask});
      if (refuse_ || w->reg == fail_write_) return fail();
      regs_[w->reg] = static_cast<uint16_t>((regs_[w->reg] & ~w->mask) | (w->value & w->mask));
      writes_.push_back({w->reg, w->value, w->mask});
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
  // Every request fails with EIO.
  void refuse(bool on) {
    std::lock_guard lock(mu_);
    refuse_ = on;
  }
  // Reads or writes of one register fail with EIO (kNone: none).
  void fail_read(int number) {
    std::lock_guard lock(mu_);
    fail_read_ = number;
  }
  void fail_write(int number) {
    std::lock_guard lock(mu_);
    fail_write_ = number;
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The writes that took effect, in order.
  std::vector<Write> writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  void clear_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
    writes_.clear();
  }

  // Creates the node under the device root and registers a device for it.
  static std::shared_ptr<SimPwric> install(const std::string& root) {
    return attach_node<SimPwric>(root, kRgPwricDevice);
  }

 private:
  static int fail() {
    errno = EIO;
    return -1;
  }
  std::mutex mu_;
  std::map<uint16_t, uint16_t> regs_;
  std::vector<Call> calls_;
  std::vector<Write> writes_;
  bool refuse_ = false;
  int fail_read_ = kNone;
  int fail_write_ = kNone;
};

}  // namespace rigd_test
