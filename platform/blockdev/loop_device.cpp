/*
 * Attaches an image file to a free loop device and keeps the descriptor open while the object owns
 * it, so the autoclear flag does not free the device early. The number comes from loop-control and
 * is asked for again when another process takes the device first. bind_block_device is separate:
 * it puts a symlink at the resolved phone path.
 */
#include "blockdev/loop_device.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "devroot/devroot.h"

namespace platform::blockdev {
namespace {

// Reads errno, so call it before close or any other call that may change it.
std::string errtext(const std::string& what) { return what + ": " + std::strerror(errno); }

int mkdirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      std::string part = dir.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    }
  }
  return 0;
}

// Binds the image to a loop device and sets autoclear.
bool configure(int loop_fd, int image_fd) {
#ifdef LOOP_CONFIGURE
  struct loop_config cfg{};
  cfg.fd = static_cast<uint32_t>(image_fd);
  cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR;
  if (ioctl(loop_fd, LOOP_CONFIGURE, &cfg) == 0) return true;
  // These two mean the kernel does not take the combined call, so the older pair below is tried.
  // Others, such as EBUSY, go back to attach.
  if (errno != EINVAL && errno != ENOTTY) return false;
#endif
  if (ioctl(loop_fd, LOOP_SET_FD, image_fd) != 0) return false;
  struct loop_info64 info{};
  info.lo_flags = LO_FLAGS_AUTOCLEAR;
  if (ioctl(loop_fd, LOOP_SET_STATUS64, &info) != 0) {
    // Unbinds the half-set device, keeping the errno of the failed call for attach to inspect.
    int e = errno;
    ioctl(loop_fd, LOOP_CLR_FD, 0);
    errno = e;
    return false;
  }
  return true;
}

}  // namespace

LoopDevice::~LoopDevice() { detach(); }

LoopDevice::LoopDevice(LoopDevice&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

LoopDevice& LoopDevice::operator=(LoopDevice&& other) noexcept {
  if (this != &other) {
    // Releases the device held so far; its descriptor would be lost otherwise.
    detach();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

bool LoopDevice::attach(const std::string& image, std::string* why) {
  detach();
  int image_fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (image_fd < 0) {
    if (why) *why = errtext("open " + image);
    return false;
  }
  int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (ctl < 0) {
    if (why) *why = errtext("open /dev/loop-control");
    close(image_fd);
    return false;
  }
  bool ok = false;
  // Another process may take the free device between the two calls.
  for (int attempt = 0; attempt < 16 && !ok; ++attempt) {
    int n = ioctl(ctl, LOOP_CTL_GET_FREE);
    if (n < 0) {
      if (why) *why = errtext("LOOP_CTL_GET_FREE");
      break;
    }
    std::string dev = "/dev/loop" + std::to_string(n);
    int fd = open(dev.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      if (why) *why = errtext("open " + dev);
      break;
    }
    if (configure(fd, image_fd)) {
      fd_ = fd;
      path_ = dev;
      ok = true;
    } else {
      int e = errno;
      close(fd);
      // EBUSY means the device was taken meanwhile; a new free number is asked for, up to 16 tries
      // in all.
      if (e != EBUSY) {
        errno = e;
        if (why) *why = errtext("attach " + image + " to " + dev);
        break;
      }
    }
  }
  if (!ok && why && why->empty()) *why = "no free loop device";
  close(ctl);
  // The loop device holds its own reference to the image once bound.
  close(image_fd);
  return ok;
}

void LoopDevice::detach() {
  if (fd_ < 0) return;
  ioctl(fd_, LOOP_CLR_FD, 0);
  close(fd_);
  fd_ = -1;
  path_.clear();
}

int bind_block_device(const std::string& phone_path, const std::string& host_device) {
  std::string link = device_path(phone_path);
  size_t slash = link.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    errno = EINVAL;
    return -1;
  }
  if (mkdirs(link.substr(0, slash)) != 0) return -1;
  // symlink fails on an existing name, so an old link goes first.
  if (unlink(link.c_str()) != 0 && errno != ENOENT) return -1;
  return symlink(host_device.c_str(), link.c_str());
}

}  // namespace platform::blockdev
