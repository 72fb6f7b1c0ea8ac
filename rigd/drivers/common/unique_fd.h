// Owns one descriptor and closes it once.
#pragma once

#include <unistd.h>

class RgUniqueFd {
 public:
  RgUniqueFd() = default;
  explicit RgUniqueFd(int fd) : fd_(fd) {}
  ~RgUniqueFd() { reset(); }
  RgUniqueFd(RgUniqueFd&& o) noexcept : fd_(o.release()) {}
  RgUniqueFd& operator=(RgUniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  RgUniqueFd(const RgUniqueFd&) = delete;
  RgUniqueFd& operator=(const RgUniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports the result, for writers whose data must be on
  // disk before they answer.
  int close() {
    int fd = release();
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int fd_ = -1;
};
