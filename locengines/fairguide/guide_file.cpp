#include "locengines/fairguide/guide_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "locengines/common/scrambler.h"

namespace fairguide {

GuideFile::~GuideFile() { Close(); }

GuideFile::GuideFile(GuideFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
  other.size_ = 0;
}

GuideFile& GuideFile::operator=(GuideFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
    other.size_ = 0;
  }
  return *this;
}

bool GuideFile::Open(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<int64_t>(st.st_size);
  return true;
}

void GuideFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool GuideFile::Holds(int64_t offset, int64_t n) const {
  return fd_ >= 0 && offset >= 0 && n >= 0 && offset <= size_ && n <= size_ - offset;
}

bool GuideFile::ReadAt(int64_t offset, size_t n, uint8_t* dst) const {
  if (!Holds(offset, static_cast<int64_t>(n))) return false;
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_, dst + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

ExpoText ReadScrambledText(const GuideFile& file, int64_t offset, uint32_t len) {
  if (len == 0) return {};
  ExpoText text(static_cast<size_t>(len) + 2, 0);
  if (file.ReadAt(offset, len, text.data())) {
    Expo_Encrypt_Code(text.data(), static_cast<int32_t>(len), 1);
  } else {
    std::fill(text.begin(), text.end(), uint8_t{0});
  }
  return text;
}

ExpoName UnscrambleName(const uint8_t* bytes, uint32_t len) {
  ExpoName name{};
  const uint32_t n = std::min<uint32_t>(len, kExpoNameRoom);
  std::memcpy(name.data(), bytes, n);
  Expo_Encrypt_Code(name.data(), static_cast<int32_t>(n), 1);
  return name;
}

size_t NameLength(const uint8_t* name, size_t room) {
  size_t n = 0;
  while (n < room && name[n] != 0) ++n;
  return n;
}

}  // namespace fairguide
