/*
 * Accepts test-command connections on two listening sockets and serves each admitted one on its
 * own thread. rg_listener_loop opens the sockets, waits in select and passes ready ones to
 * rg_accept_client, which applies the client bound, the origin check, blocking mode and the client
 * list before it starts the thread. That thread reads a header and its payload, hands the request
 * to rg_dispatch and repeats until a read fails or a stop is requested. The descriptor belongs to
 * rg_accept_client until the thread has started, and to the thread afterwards.
 */
#include "server/rg_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "common/rg_log.h"
#include "device/device_io.h"
#include "devroot/devroot.h"
#include "server/rg_connection.h"
#include "server/rg_dispatch.h"
#include "server/rg_request.h"
#include "server/rg_route.h"

namespace {

// Tested between blocking calls, at the top of both loops, so a thread waiting in select or in a
// read acts on it after that call returns.
std::atomic<bool> g_stop{false};

// Room for the interface list (32-byte entries on the phone).
constexpr size_t kIfconfBytes = 1024;

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

int open_tcp_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    rg_log_error("Error creating RIGD socket!");
    return -1;
  }
  int one = 1;
  // SO_REUSEADDR lets a restarted daemon bind while old connections on the port linger in
  // TIME_WAIT; accepted sockets inherit TCP_NODELAY on Linux, so small responses are not held
  // back.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    rg_log_error("Failed on setsockopt() on sock: %d", fd);
    close_fd(fd);
    return -1;
  }
  struct sockaddr_in addr {};
  addr.sin_family = AF_INET;
  // The port is open on every interface; which connections are served is decided one by one in
  // rg_is_connection_allowed.
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(rg_tcp_port());
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    rg_log_error("Failed to bind to socket");
    close_fd(fd);
    return -1;
  }
  rg_log("Succesfully create RIGD socket: %d", fd);
  return fd;
}

bool usb_or_loopback(const char* name) {
  return std::strncmp(name, "usb", 3) == 0 || std::strncmp(name, "lo", 2) == 0;
}

// Asks which interface a packet from the local address to the peer would leave by. A connection
// made to usb0's address by a peer reached over wlan0 passes the address check but is refused
// here; so is one with no route.
bool peer_route_allowed(int fd, const struct in_addr& local) {
  struct sockaddr_in peer {};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &len) != 0 ||
      peer.sin_family != AF_INET) {
    rg_log_error("failed to getpeername");
    return false;
  }
  std::optional<std::string> via = rg_route_interface(peer.sin_addr, local);
  rg_log("route to the peer leaves by %s", via ? via->c_str() : "(none)");
  return via && usb_or_loopback(via->c_str());
}

void* client_thread_entry(void* arg) {
  // The descriptor travels in the pointer value itself, so there is no allocation for the thread
  // to free.
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  rg_client_thread(fd);
  return nullptr;
}

// Reads one request; none when the connection ends or cannot be served.
std::unique_ptr<RgRequest> read_request(int fd) {
  std::unique_ptr<RgRequest> req(new (std::nothrow) RgRequest);
  if (!req) {
    rg_log_error("Out of memory - malloc failed on rigd");
    return nullptr;
  }
  req->fd = fd;
  uint8_t h[kRgHeaderSize];
  if (rg_read_exact(fd, h, sizeof h) != 0) return nullptr;
  req->header = rg_header_decode(h);
  const uint32_t length = req->header.length;
  rg_log("RIGD Header Read - opcode = 0x%04x, length = %d", req->header.opcode,
         static_cast<int>(length));
  if (length == 0) return req;
  const bool loggable = rg_body_may_be_logged(req->header.opcode);
  // A length past the cap ends the connection as a failed allocation does.
  bool no_memory = length > kRgMaxRequestPayload;
  // no_memory tells a failed allocation from a failed read, which differ only in the log line. An
  // oversized body is left unread, so the next header could not be found and the connection has to
  // end.
  if (!no_memory) req->payload = rg_read_payload(fd, length, loggable, &no_memory);
  if (no_memory) {
    rg_log_error("Out of memory - malloc failed resposne data size of %d",
                 static_cast<int>(length));
    return nullptr;
  }
  if (!req->payload) {
    rg_log_error("Read payload data failed");
    return nullptr;
  }
  if (!loggable) rg_log("Body of %u bytes not logged", static_cast<unsigned>(length));
  return req;
}

}  // namespace

uint16_t rg_tcp_port() {
#ifndef HANDSET_DEVICE_BUILD
  const char* env = std::getenv("RIGD_TCP_PORT");
  if (env != nullptr && *env != '\0') {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(env, &end, 10);
    // The whole string must be a port number: 12000 is taken, while 12000x, 0 and 70000 fall back
    // to the default. errno is cleared first because strtol reports overflow through it.
    if (errno == 0 && end != env && *end == '\0' && v > 0 && v <= 65535) {
      return static_cast<uint16_t>(v);
    }
  }
#endif
  return kRgTcpPort;
}

void rg_request_stop() { g_stop.store(true); }

bool rg_stop_requested() { return g_stop.load(); }

void* rg_listener_thread(void*) {
  rg_listener_loop();
  return nullptr;
}

int rg_get_init_socket(int* fd) {
  std::string name = std::string(kRgInitSocketPrefix) + kRgSocketName;
  const char* env = std::getenv(name.c_str());
  *fd = -1;
  if (env != nullptr) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(env, &end, 10);
    // The bound keeps FD_SET inside its fixed-size set. Text that parses badly without an
    // overflow, such as 7x, gets EINVAL so that the log below has a reason to print.
    if (errno == 0 && end != env && *end == '\0' && v >= 0 && v < FD_SETSIZE) {
      *fd = static_cast<int>(v);
    } else if (errno == 0) {
      errno = EINVAL;
    }
  } else {
    errno = ENOENT;
  }
  if (*fd < 0) {
    rg_log_error("Failed to create socket, errno = %d (%s)", errno, strerror(errno));
  } else {
    rg_log("Successfully setup internal RIGD socket %d", *fd);
  }
  return 1;
}

int rg_socket_set_blocking(int fd, int mode) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return 0;
  flags = mode == 1 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0 ? 1 : 0;
}

bool rg_socket_listen(int fd, int* maxfd, fd_set* set) {
  // select may report a connection that is gone by the time of the accept; on a blocking socket
  // accept4 would then stall the loop for both sockets.
  if (!rg_socket_set_blocking(fd, 1)) {
    rg_log_error("Error setting socket %d to non-blocking mode", fd);
    return false;
  }
  if (listen(fd, kRgListenBacklog) != 0) {
    int e = errno;
    rg_log_error("Error listening on RIGD socket %d, errno = %d(%s)", fd, e, strerror(e));
    return false;
  }
  // Raised after both steps succeeded, so it stays -1 when no socket can be watched and the loop
  // in rg_listener_loop does not run.
  if (fd > *maxfd) *maxfd = fd;
  FD_SET(fd, set);
  rg_log("Listening for RIGD clients on socket %d", fd);
  return true;
}

void rg_listener_loop() {
  fd_set watched;
  FD_ZERO(&watched);
  int maxfd = -1;
  int init_fd = -1;
  rg_get_init_socket(&init_fd);
  if (init_fd >= 0 && !rg_socket_listen(init_fd, &maxfd, &watched)) {
    close_fd(init_fd);
    init_fd = -1;
  }
  int tcp_fd = open_tcp_socket();
  if (tcp_fd >= 0 && !rg_socket_listen(tcp_fd, &maxfd, &watched)) {
    close_fd(tcp_fd);
    tcp_fd = -1;
  }
  while (maxfd >= 0 && !rg_stop_requested()) {
    // select overwrites the set it is given, so each round starts from a fresh copy.
    fd_set ready = watched;
    rg_log("Waiting for incoming connection request");
    if (select(maxfd + 1, &ready, nullptr, nullptr, nullptr) < 0) {
      int e = errno;
      rg_log_error("Select failed, errno = %d (%s)", e, strerror(e));
      continue;
    }
    if (tcp_fd >= 0 && FD_ISSET(tcp_fd, &ready)) rg_accept_client(tcp_fd);
    if (init_fd >= 0 && FD_ISSET(init_fd, &ready)) rg_accept_client(init_fd);
  }
  close_fd(tcp_fd);
  close_fd(init_fd);
}

void rg_accept_client(int listen_fd) {
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    rg_log_error("Error accepting incoming RIGD connection request: %s", strerror(errno));
    return;
  }
  // Checked before anything is spent on the connection; only this thread
  // adds clients, so the count cannot pass the bound.
  const size_t connected = rg_client_count();
  if (connected >= kRgMaxClients) {
    rg_log_error("%d connections already, refusing socket %d", static_cast<int>(connected), fd);
    close_fd(fd);
    return;
  }
  if (!rg_is_connection_allowed(fd)) {
    rg_log_error("Socket connection is not allowed (%d)", fd);
    close_fd(fd);
    return;
  }
  // Mode 0 clears O_NONBLOCK: the client thread's reads must wait for data.
  if (!rg_socket_set_blocking(fd, 0)) {
    rg_log_error("Failed to enable blocking mode for the socket %d", fd);
    close_fd(fd);
    return;
  }
  // Listed before the thread starts, because the thread removes the entry when it ends and could
  // do so before a later add.
  if (!rg_client_list_add(fd)) {
    rg_log_error("Error adding connecting socket(%d) to list of client sockets", fd);
    close_fd(fd);
    return;
  }
  int rc = rg_start_detached_thread(client_thread_entry,
                                    reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  if (rc != 0) {
    // One connection lost, not the daemon: the others are served on.
    rg_log_error("Error creating client thread for connection socket: %d", fd);
    rg_client_list_remove(fd);
    close_fd(fd);
    return;
  }
  rg_log("Created client thread (%d) to handle connection socket: %d",
         static_cast<int>(rg_client_count()), fd);
}

int rg_is_connection_allowed(int fd) {
  struct sockaddr_storage local {};
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &len) != 0) {
    rg_log_error("failed to getsockname");
    return 0;
  }
  int allowed = 0;
  if (local.ss_family == AF_UNIX) {
    const auto* un = reinterpret_cast<const struct sockaddr_un*>(&local);
    // The kernel's length bounds the path, which need not end in a zero; an unnamed socket gives
    // an empty path.
    size_t path_len = len > offsetof(struct sockaddr_un, sun_path)
                          ? strnlen(un->sun_path, len - offsetof(struct sockaddr_un, sun_path))
                          : 0;
    allowed = std::string(un->sun_path, path_len) == platform::device_path(kRgLocalSocketPath);
  } else if (local.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(&local);
    alignas(struct ifreq) char buf[kIfconfBytes];
    struct ifconf ifc {};
    ifc.ifc_len = sizeof buf;
    ifc.ifc_buf = buf;
    // The interface list is the kernel's own, in the host build too.
    if (platform::linux_device_io().ioctl(fd, SIOCGIFCONF, &ifc) != 0) {
      rg_log_error("failed to SIOCGIFCONF");
      return 0;
    }
    size_t n = static_cast<size_t>(ifc.ifc_len) / sizeof(struct ifreq);
    for (size_t i = 0; i < n; ++i) {
      const struct ifreq& r = ifc.ifc_req[i];
      const auto* a = reinterpret_cast<const struct sockaddr_in*>(&r.ifr_addr);
      // The first interface holding the local address decides; without a match the connection
      // stays refused.
      if (a->sin_addr.s_addr != in->sin_addr.s_addr) continue;
      allowed = usb_or_loopback(r.ifr_name);
      break;
    }
    // Linux takes a packet for any of its addresses on any interface, so
    // the local address alone does not tell where the peer is: the route
    // back to it must leave by a USB or loopback interface too.
    if (allowed) allowed = peer_route_allowed(fd, in->sin_addr);
  }
  rg_log("is_allowed = %d", allowed);
  return allowed;
}

void rg_client_thread(int fd) {
  rg_log("Start client connection handler for socket %d", fd);
  while (!rg_stop_requested()) {
    std::unique_ptr<RgRequest> req = read_request(fd);
    if (!req) {
      rg_log_error("Reading RIGD request failed, exiting client thread for socket %d", fd);
      break;
    }
    rg_dispatch(std::move(req));
  }
  rg_log("Attempting to remove socket %d from the client list", fd);
  // Removed before the close: once closed, the number can be given to a new connection, whose
  // entry this call would then delete.
  rg_client_list_remove(fd);
  close_fd(fd);
}
