// Kernel calls that a plain file cannot answer (ioctl, mmap of a device).
//
// Drivers open device nodes through platform::device_path() like any file
// and then make their ioctl/mmap calls through the current DeviceIo. The
// Linux form passes them to the kernel; the simulated form (the host
// default) hands each call to the SimDevice registered for the node's phone
// path, and fails with ENOTTY where none is registered.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class DeviceIo {
 public:
  virtual ~DeviceIo() = default;
  // Returns the call's result; on failure -1 with errno set.
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) = 0;
  virtual int munmap(void* addr, size_t length) = 0;
};

// The kernel itself.
DeviceIo& linux_device_io();

#ifndef HANDSET_DEVICE_BUILD
// One simulated device node. `request` and `arg` are as the driver passed
// them; return like ioctl(2) (-1 and errno on failure).
class SimDevice {
 public:
  virtual ~SimDevice() = default;
  virtual int ioctl(unsigned long request, void* arg) = 0;
};

// Routes by the phone path of the descriptor's file (found through
// /proc/self/fd); mmap is served by the file underneath.
class SimDeviceIo final : public DeviceIo {
 public:
  int ioctl(int fd, unsigned long request, void* arg) override;
  void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override;
  int munmap(void* addr, size_t length) override;

  // Registers (or with nullptr removes) the device behind a phone path.
  void attach(const std::string& phone_path, std::shared_ptr<SimDevice> dev);
  void detach_all();

 private:
  std::shared_ptr<SimDevice> find(int fd);
};

SimDeviceIo& sim_device_io();
#endif  // HANDSET_DEVICE_BUILD

// The DeviceIo drivers use: the kernel in the device build, the simulated
// one in the host build.
DeviceIo& device_io();

}  // namespace platform
