// Host stand-ins for the phone's block devices: an image file attached to
// a loop device, and the link under the device root that makes a phone
// block device path stand for it. Host-side tooling for tests and the
// simulated phone; the daemon itself only opens the phone path.
#pragma once

#include <string>

namespace platform::blockdev {

// An image attached to a free loop device for as long as the object lives.
// The kernel also frees the device when its last user goes (autoclear), so
// a test that dies leaves nothing attached.
class LoopDevice {
 public:
  LoopDevice() = default;
  ~LoopDevice();
  LoopDevice(LoopDevice&& other) noexcept;
  LoopDevice& operator=(LoopDevice&& other) noexcept;
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  // Attaches `image`; on failure returns false and says why.
  bool attach(const std::string& image, std::string* why);
  void detach();
  bool attached() const { return fd_ >= 0; }
  // "/dev/loopN".
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Makes `phone_path` (under the device root) a link to `host_device`.
// Returns 0 or -1 with errno set.
int bind_block_device(const std::string& phone_path, const std::string& host_device);

}  // namespace platform::blockdev
