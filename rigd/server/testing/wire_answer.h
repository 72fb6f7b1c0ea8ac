// A handler's response as it reaches the connection: a socket pair stands
// in for the client, and the reader takes one whole message off it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "server/rg_protocol.h"

namespace rigd_test {

struct WireAnswer {
  RgHeader header;
  std::vector<uint8_t> payload;
};

class ClientPair {
 public:
  ClientPair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~ClientPair() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  ClientPair(const ClientPair&) = delete;
  ClientPair& operator=(const ClientPair&) = delete;

  int daemon_end() const { return fds_[0]; }
  // True when a response is waiting (without taking it).
  bool readable() const {
    pollfd p{fds_[1], POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  std::optional<WireAnswer> read(int timeout_ms = 2000) const {
    uint8_t h[kRgHeaderSize];
    if (!read_exact(h, sizeof h, timeout_ms)) return std::nullopt;
    WireAnswer a{rg_header_decode(h), {}};
    a.payload.resize(a.header.length);
    if (!read_exact(a.payload.data(), a.payload.size(), timeout_ms)) return std::nullopt;
    return a;
  }

 private:
  bool read_exact(uint8_t* p, size_t n, int timeout_ms) const {
    while (n > 0) {
      pollfd pf{fds_[1], POLLIN, 0};
      if (::poll(&pf, 1, timeout_ms) != 1) return false;
      ssize_t r = ::read(fds_[1], p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  int fds_[2];
};

}  // namespace rigd_test
