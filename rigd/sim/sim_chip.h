// A simulated I2C chip behind an i2c-dev node under the device root.
//
// The bus layer opens and binds the node for every transfer. Plain writes
// land in the node's file; the chip takes them when the next transfer binds
// (or when a test asks), so every write is seen whole and in order.
// Combined transfers are answered from the chip's register file, and a
// lone register pointer written before a plain read stages the registers
// from there for that read.
#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_io.h"
#include "drivers/i2c/i2c.h"
#include "sim_node.h"

namespace rigd_test {

class SimChip : public platform::SimDevice {
 public:
  using Bytes = std::vector<uint8_t>;

  explicit SimChip(std::string host_node) : node_(std::move(host_node)) {}

  int ioctl(unsigned long request, void* arg) override {
    std::lock_guard lock(mu_);
    take_write();
    if (request == kI2cSlaveForce) {
      address_ = static_cast<int>(reinterpret_cast<uintptr_t>(arg));
      if (fail_after_ >= 0 && binds_++ >= fail_after_) return fail();
      return 0;
    }
    if (request == kI2cRdwr) {
      auto* x = static_cast<i2c_rdwr_ioctl_data*>(arg);
      if (x->nmsgs != 2 || x->msgs[0].len < 1) return fail();
      uint8_t reg = x->msgs[0].buf[0];
      reads_.push_back(reg);
      for (uint16_t i = 0; i < x->msgs[1].len; ++i) x->msgs[1].buf[i] = regs_[(reg + i) & 0xFF];
      return 0;
    }
    errno = ENOTTY;
    return -1;
  }

  // Every write so far, in order.
  std::vector<Bytes> writes() {
    std::lock_guard lock(mu_);
    take_write();
    return writes_;
  }
  // The registers read by combined transfers, in order.
  Bytes reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }
  void set_reg(uint8_t reg, uint8_t value) {
    std::lock_guard lock(mu_);
    regs_[reg] = value;
  }
  uint8_t reg(uint8_t r) {
    std::lock_guard lock(mu_);
    take_write();
    return regs_[r];
  }
  // Transfers from the n-th on (counting from 0) are not acknowledged.
  void fail_from(int n) {
    std::lock_guard lock(mu_);
    fail_after_ = n;
    binds_ = 0;
  }
  int address() {
    std::lock_guard lock(mu_);
    return address_;
  }
  // Called with each write as the chip takes it (under the chip's lock).
  void on_write(std::function<void(const Bytes&)> f) {
    std::lock_guard lock(mu_);
    on_write_ = std::move(f);
  }

  // Creates root/dev/i2c-<adapter> and registers a chip for it.
  static std::shared_ptr<SimChip> install(const std::string& root, int adapter) {
    std::string phone = "/dev/i2c-" + std::to_string(adapter);
    return attach_node(root, phone, std::make_shared<SimChip>(root + phone));
  }

 private:
  static int fail() {
    errno = ENXIO;
    return -1;
  }
  void take_write() {
    Bytes content;
    {
      std::ifstream f(node_, std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(f), {});
    }
    std::ofstream(node_, std::ios::binary | std::ios::trunc);
    // What was staged for a plain read is not a write.
    if (staged_) {
      staged_ = false;
      return;
    }
    if (content.empty()) return;
    writes_.push_back(content);
    // Bit 7 of the register number asks for auto-increment; registers
    // follow one another either way here.
    uint8_t reg = content[0] & 0x7F;
    for (size_t i = 1; i < content.size(); ++i) regs_[(reg + i - 1) & 0xFF] = content[i];
    if (on_write_) on_write_(content);
    if (content.size() == 1) {
      std::ofstream f(node_, std::ios::binary | std::ios::trunc);
      for (int i = 0; i < 32; ++i) f.put(static_cast<char>(regs_[(reg + i) & 0xFF]));
      staged_ = true;
    }
  }

  std::mutex mu_;
  std::string node_;
  std::array<uint8_t, 256> regs_{};
  std::vector<Bytes> writes_;
  Bytes reads_;
  std::function<void(const Bytes&)> on_write_;
  int fail_after_ = -1;
  int binds_ = 0;
  int address_ = -1;
  bool staged_ = false;
};

}  // namespace rigd_test
