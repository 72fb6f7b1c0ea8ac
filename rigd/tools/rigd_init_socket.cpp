// Does for the daemon what init does: binds the local stream socket at a
// path, announces its descriptor in ANDROID_SOCKET_local_rigd and runs the
// program in place of itself.
//
//   rigd_init_socket SOCKET-PATH PROGRAM [ARGS...]
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: rigd_init_socket SOCKET-PATH PROGRAM [ARGS...]\n");
    return 2;
  }
  struct sockaddr_un addr {};
  size_t len = std::strlen(argv[1]);
  if (len >= sizeof addr.sun_path) {
    std::fprintf(stderr, "rigd_init_socket: path too long\n");
    return 2;
  }
  // No close-on-exec: the daemon inherits it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    std::perror("rigd_init_socket: socket");
    return 1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, argv[1], len + 1);
  ::unlink(argv[1]);
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("rigd_init_socket: bind");
    return 1;
  }
  ::chmod(argv[1], 0666);
  std::string value = std::to_string(fd);
  ::setenv("ANDROID_SOCKET_local_rigd", value.c_str(), 1);
  ::execv(argv[2], argv + 2);
  std::fprintf(stderr, "rigd_init_socket: cannot run %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
