/*
 * Sends ioctl and mmap calls to the kernel or, in the host build, hands ioctl to simulated devices
 * kept in a map by phone path. A simulated ioctl turns its descriptor into a path, strips the
 * device root and looks the result up; a descriptor with no entry gets ENOTTY.
 */
#include "device/device_io.h"

#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "devroot/devroot.h"

namespace platform {
namespace {

class LinuxDeviceIo final : public DeviceIo {
 public:
  // The leading :: picks the system call; without it the method would call itself.
  int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override {
    return ::mmap(addr, length, prot, flags, fd, offset);
  }
  int munmap(void* addr, size_t length) override { return ::munmap(addr, length); }
};

#ifndef HANDSET_DEVICE_BUILD
std::mutex g_mu;
std::map<std::string, std::shared_ptr<SimDevice>> g_devices;

std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[4096];
  // readlink adds no terminating zero, so the length it returns sets the string's end.
  ssize_t n = readlink(link, buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}
#endif

}  // namespace

DeviceIo& linux_device_io() {
  static LinuxDeviceIo io;
  return io;
}

#ifndef HANDSET_DEVICE_BUILD
// The shared_ptr keeps the device alive after the lock is gone, even when detach_all runs during
// its ioctl. The lock is not held there, so a device may itself attach or detach.
std::shared_ptr<SimDevice> SimDeviceIo::find(int fd) {
  std::string phone = phone_path(fd_path(fd));
  std::lock_guard lock(g_mu);
  auto it = g_devices.find(phone);
  return it == g_devices.end() ? nullptr : it->second;
}

int SimDeviceIo::ioctl(int fd, unsigned long request, void* arg) {
  auto dev = find(fd);
  if (!dev) {
    errno = ENOTTY;
    return -1;
  }
  return dev->ioctl(request, arg);
}

void* SimDeviceIo::mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return ::mmap(addr, length, prot, flags, fd, offset);
}

int SimDeviceIo::munmap(void* addr, size_t length) { return ::munmap(addr, length); }

void SimDeviceIo::attach(const std::string& phone, std::shared_ptr<SimDevice> dev) {
  std::lock_guard lock(g_mu);
  if (dev) g_devices[phone] = std::move(dev);
  else g_devices.erase(phone);
}

void SimDeviceIo::detach_all() {
  std::lock_guard lock(g_mu);
  g_devices.clear();
}

SimDeviceIo& sim_device_io() {
  static SimDeviceIo io;
  return io;
}
#endif

DeviceIo& device_io() {
#ifdef HANDSET_DEVICE_BUILD
  return linux_device_io();
#else
  return sim_device_io();
#endif
}

}  // namespace platform
