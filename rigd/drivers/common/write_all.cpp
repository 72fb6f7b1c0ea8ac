/*
 * Moves whole buffers by calling a step function until the count is reached, and returns the bytes
 * moved so that callers can spot a partial transfer.
 */
#include "drivers/common/write_all.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

ssize_t rg_write_step(int fd, const uint8_t* data, size_t n) { return ::write(fd, data, n); }

ssize_t rg_send_step(int fd, const uint8_t* data, size_t n) {
  return ::send(fd, data, n, MSG_NOSIGNAL);
}

size_t rg_write_all_fd(int fd, const uint8_t* data, size_t n, RgWriteStep step) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = step(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    // A step that takes nothing sets no errno of its own, and trying again could loop forever.
    if (w == 0) errno = EIO;
    if (w <= 0) return done;
    done += static_cast<size_t>(w);
  }
  return done;
}

bool rg_write_all_file(int fd, std::span<const uint8_t> data) {
  return rg_write_all_fd(fd, data.data(), data.size()) == data.size();
}

ssize_t rg_read_step(int fd, uint8_t* data, size_t n) { return ::read(fd, data, n); }

ssize_t rg_recv_step(int fd, uint8_t* data, size_t n) { return ::recv(fd, data, n, 0); }

size_t rg_read_all_fd(int fd, uint8_t* data, size_t n, RgReadStep step) {
  size_t have = 0;
  while (have < n) {
    ssize_t r = step(fd, data + have, n - have);
    if (r < 0 && errno == EINTR) continue;
    // Zero is the end of the stream and leaves errno as it was, so errno alone does not tell it
    // from a failure.
    if (r <= 0) return have;
    have += static_cast<size_t>(r);
  }
  return have;
}
