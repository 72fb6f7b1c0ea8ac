// The fuse device /dev/tegra_fuse: programming and verifying the secure
// boot key, the secure-mode query and the eMMC test, each answered with a
// set result; every request and every key programmed is kept.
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
#include "drivers/common/fuse_node.h"
#include "sim_node.h"

namespace rigd_test {

class SimFuse : public platform::SimDevice {
 public:
  int ioctl(unsigned long request, void* arg) override {
    std::lock_guard lock(mu_);
    commands_.push_back(request);
    args_null_ = args_null_ && arg == nullptr;
    switch (request) {
      case kRgFuseProgramSbk:
        if (arg != nullptr) {
          auto* k = static_cast<const uint8_t*>(arg);
          keys_.emplace_back(k, k + kRgFuseSbkSize);
        }
        return program_;
      case kRgFuseSbkVerify: return verify_;
      case kRgFuseIsSecure: return secure_;
      case kRgFuseEmmcTest: return emmc_;
      default:
        errno = ENOTTY;
        return -1;
    }
  }

  // What programming the key and verifying it return.
  void set_results(int program, int verify) {
    std::lock_guard lock(mu_);
    program_ = program;
    verify_ = verify;
  }
  // What the secure-mode query and the eMMC test return.
  void set_secure(int result) {
    std::lock_guard lock(mu_);
    secure_ = result;
  }
  void set_emmc(int result) {
    std::lock_guard lock(mu_);
    emmc_ = result;
  }
  // True while no request came with an argument.
  bool args_null() {
    std::lock_guard lock(mu_);
    return args_null_;
  }
  std::vector<unsigned long> commands() {
    std::lock_guard lock(mu_);
    return commands_;
  }
  std::vector<std::vector<uint8_t>> keys() {
    std::lock_guard lock(mu_);
    return keys_;
  }

  static std::shared_ptr<SimFuse> install(const std::string& root) {
    return attach_node<SimFuse>(root, kRgFuseDevice);
  }

 private:
  std::mutex mu_;
  int program_ = 0;
  int verify_ = 1;
  int secure_ = 1;
  int emmc_ = 0;
  bool args_null_ = true;
  std::vector<unsigned long> commands_;
  std::vector<std::vector<uint8_t>> keys_;
};

}  // namespace rigd_test
