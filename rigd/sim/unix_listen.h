// The listening end of a Unix stream socket, for the tests' stand-in peers.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace rigd_test {

// Replaces whatever is at host_path with a socket listening there; returns
// its descriptor, or -1 when the path is too long or bind/listen fails.
inline int listen_unix_socket(const std::string& host_path, int backlog = 4) {
  std::error_code ec;
  std::filesystem::remove(host_path, ec);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (fd < 0 || host_path.size() >= sizeof a.sun_path) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  std::memcpy(a.sun_path, host_path.c_str(), host_path.size() + 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace rigd_test
