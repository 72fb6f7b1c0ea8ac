// A kernel node that takes requests with a 32-bit argument (the sensor
// nodes' set-state and self-test requests): it records them and succeeds,
// or fails every one with a chosen errno.
#pragma once

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "device/device_io.h"

namespace rigd_test {

class SimNode : public platform::SimDevice {
 public:
  struct Call {
    unsigned long request;
    uint32_t value;
  };
  int ioctl(unsigned long request, void* arg) override {
    std::lock_guard lock(mu_);
    calls_.push_back({request, arg != nullptr ? *static_cast<uint32_t*>(arg) : 0xFFFFFFFFu});
    if (fail_errno_ != 0) {
      errno = fail_errno_;
      return -1;
    }
    return 0;
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void fail_with(int e) {
    std::lock_guard lock(mu_);
    fail_errno_ = e;
  }

 private:
  std::mutex mu_;
  std::vector<Call> calls_;
  int fail_errno_ = 0;
};

}  // namespace rigd_test
