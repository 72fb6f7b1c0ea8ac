// A simulated i2c-dev node for tests: it answers the address binding and
// combined transfers; plain read()/write() reach the node's file.
#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_io.h"
#include "drivers/i2c/i2c.h"
#include "sim_node.h"

namespace rigd_test {

class SimI2c : public platform::SimDevice {
 public:
  int ioctl(unsigned long request, void* arg) override {
    std::lock_guard lock(mu_);
    if (request == kI2cSlaveForce) {
      bound_ = static_cast<int>(reinterpret_cast<uintptr_t>(arg));
      if (!acks_) return fail();
      return 0;
    }
    if (request == kI2cRdwr) {
      auto* x = static_cast<i2c_rdwr_ioctl_data*>(arg);
      if (!acks_ || x->nmsgs != 2) return fail();
      const i2c_msg& w = x->msgs[0];
      const i2c_msg& r = x->msgs[1];
      msg_addrs_ = {w.addr, r.addr};
      flags_ = {w.flags, r.flags};
      written_.assign(w.buf, w.buf + w.len);
      // Register file: the read returns registers from the first byte written.
      uint8_t reg = w.len > 0 ? w.buf[0] : 0;
      for (uint16_t i = 0; i < r.len; ++i) r.buf[i] = static_cast<uint8_t>(reg + 0x10 + i);
      return 0;
    }
    errno = ENOTTY;
    return -1;
  }

  void set_acks(bool on) {
    std::lock_guard lock(mu_);
    acks_ = on;
  }
  int bound() {
    std::lock_guard lock(mu_);
    return bound_;
  }
  std::vector<uint8_t> written() {
    std::lock_guard lock(mu_);
    return written_;
  }
  std::vector<uint16_t> msg_addrs() {
    std::lock_guard lock(mu_);
    return msg_addrs_;
  }
  std::vector<uint16_t> flags() {
    std::lock_guard lock(mu_);
    return flags_;
  }

  // Creates /dev/i2c-<adapter> under the root holding `content` (what a
  // plain read returns) and registers a device for it.
  static std::shared_ptr<SimI2c> install(const std::string& root, int adapter,
                                         const std::string& content = {}) {
    return attach_node(root, "/dev/i2c-" + std::to_string(adapter), std::make_shared<SimI2c>(),
                       content);
  }

 private:
  static int fail() {
    errno = ENXIO;
    return -1;
  }
  std::mutex mu_;
  bool acks_ = true;
  int bound_ = -1;
  std::vector<uint8_t> written_;
  std::vector<uint16_t> msg_addrs_;
  std::vector<uint16_t> flags_;
};

}  // namespace rigd_test
