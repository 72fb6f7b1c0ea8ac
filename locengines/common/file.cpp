/*
 * Opens a regular file, records its size once and refuses reads beyond it. ReadAt asks Holds
 * first, then loops over pread, so no file position is shared between reads.
 */
#include "locengines/common/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace locengines {

bool ReadOnlyFile::Open(const std::string& path) {
  Close();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  fd_ = std::move(fd);
  size_ = static_cast<int64_t>(st.st_size);
  return true;
}

void ReadOnlyFile::Close() {
  fd_.reset();
  size_ = 0;
}

bool ReadOnlyFile::Holds(int64_t offset, int64_t n) const {
  // Subtracting avoids the overflow offset + n could cause: with size 100 and offset 90, n may be
  // up to 10.
  return fd_.valid() && offset >= 0 && n >= 0 && offset <= size_ && n <= size_ - offset;
}

bool ReadOnlyFile::ReadAt(int64_t offset, size_t n, uint8_t* dst) const {
  if (!Holds(offset, static_cast<int64_t>(n))) return false;
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd_.get(), dst + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file has shrunk since Open, as Holds had passed.
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace locengines
