// Test support: a device root whose phone partition /pds is a real ext2
// image on a loop device, inside a private mount namespace of the test
// process, with the e2fsck stand-in installed.
#pragma once

#include <string>
#include <vector>

#include "blockdev/loop_device.h"

namespace rigd_test {

// Runs a host tool (looked up in the sbin folders too) and returns its exit
// code, or -1 when it could not run. `output` receives stdout, and stderr
// too unless `stdout_only`.
int run_host_tool(const std::vector<std::string>& argv, std::string* output = nullptr,
                  bool stdout_only = false);

// Moves this process into a mount namespace of its own whose mounts do not
// propagate back. Must run before the process starts threads.
bool enter_private_mount_namespace(std::string* why);

// A fresh device root under /tmp, removed (after unmounting anything
// beneath it) when the object goes.
class DeviceRoot {
 public:
  DeviceRoot();
  ~DeviceRoot();
  DeviceRoot(const DeviceRoot&) = delete;
  DeviceRoot& operator=(const DeviceRoot&) = delete;
  const std::string& path() const { return path_; }
  // Host path of a phone path.
  std::string host(const std::string& phone) const { return path_ + phone; }

 private:
  std::string path_;
};

// Installs a stand-in from platform/standins at a phone path under the root.
bool install_standin(const std::string& root, const std::string& name, const std::string& phone_path);

class PdsPartition {
 public:
  // Makes a `size_kib` ext2 image, attaches it and binds it to the phone's
  // partition device. Returns "" when ready, else why the machine cannot.
  std::string create(const std::string& root, unsigned size_kib = 2048);
  // The same inside a private mount namespace this process enters first.
  std::string create_private(const std::string& root, unsigned size_kib = 2048);
  // Uses an existing image (kept across runs).
  std::string attach(const std::string& root, const std::string& image);
  const std::string& image() const { return image_; }
  const std::string& loop() const { return loop_.path(); }
  // Runs debugfs with one write command on the (unmounted) partition.
  int debugfs(const std::string& command, std::string* output = nullptr) const;
  // The bytes of a file on the unmounted partition, as e2fsprogs reads them.
  bool read_with_debugfs(const std::string& path_in_partition, std::string* bytes) const;

 private:
  std::string image_;
  platform::blockdev::LoopDevice loop_;
};

}  // namespace rigd_test
