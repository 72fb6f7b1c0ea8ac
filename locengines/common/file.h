// Descriptor ownership and read-only access to a data file with every read
// bounded by the file's size.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace locengines {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A regular file opened read-only, sized once at open.
class ReadOnlyFile {
 public:
  // False when the file cannot be opened, is not a regular file or cannot
  // be sized; the file held before is closed either way.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_.valid(); }
  int64_t Size() const { return size_; }

  // True when [offset, offset + n) lies inside the file.
  bool Holds(int64_t offset, int64_t n) const;
  // Reads n bytes at offset; false unless the range lies wholly inside the
  // file and is read in full.
  bool ReadAt(int64_t offset, size_t n, uint8_t* dst) const;
  bool ReadAt(int64_t offset, std::vector<uint8_t>& dst) const { return ReadAt(offset, dst.size(), dst.data()); }

 private:
  UniqueFd fd_;
  int64_t size_ = 0;
};

}  // namespace locengines
