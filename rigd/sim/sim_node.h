// A kernel node that takes requests with a 32-bit argument (the sensor
// nodes' set-state and self-test requests): it records them and succeeds,
// or fails every one with a chosen errno. And the helper that lays out any
// simulated node and registers its device.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_io.h"
#include "drivers/tests/phone_files.h"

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

// Creates the node under the device root holding `content` (what a plain
// read returns; an empty file opens like the device) and routes its
// requests to `dev`.
template <typename Dev>
std::shared_ptr<Dev> attach_node(const std::string& root, const std::string& phone_path,
                                 std::shared_ptr<Dev> dev, const std::string& content = {}) {
  write_phone_file(root + phone_path, content);
  platform::sim_device_io().attach(phone_path, dev);
  return dev;
}

// The same with a device of its own.
template <typename Dev>
std::shared_ptr<Dev> attach_node(const std::string& root, const std::string& phone_path) {
  return attach_node(root, phone_path, std::make_shared<Dev>());
}

}  // namespace rigd_test
