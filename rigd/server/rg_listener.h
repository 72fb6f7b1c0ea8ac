// The listener: the init-created local socket and TCP port 11000 in one
// select loop, one detached client thread per accepted connection.
#pragma once

#include <sys/select.h>

#include <cstdint>

inline constexpr const char* kRgInitSocketPrefix = "ANDROID_SOCKET_";
inline constexpr const char* kRgSocketName = "local_rigd";
inline constexpr const char* kRgLocalSocketPath = "/dev/socket/local_rigd";
inline constexpr uint16_t kRgTcpPort = 11000;
inline constexpr int kRgListenBacklog = 10;

// The TCP port: 11000; in the host build RIGD_TCP_PORT may name another so
// several daemons can run side by side.
uint16_t rg_tcp_port();

void* rg_listener_thread(void* arg);
void rg_listener_loop();
// Always 1; *fd is the init socket's descriptor or -1.
int rg_get_init_socket(int* fd);
// Non-blocking, listening and in the set; false when it cannot be watched.
bool rg_socket_listen(int fd, int* maxfd, fd_set* set);
// mode 1 sets O_NONBLOCK, any other value clears it; 1 or 0.
int rg_socket_set_blocking(int fd, int mode);
void rg_accept_client(int listen_fd);
// A local connection on the daemon's own socket path, or a TCP one whose
// local address and route back to the peer are both on interfaces whose
// names begin with "usb" or "lo": 1; otherwise 0.
int rg_is_connection_allowed(int fd);
void rg_client_thread(int fd);

// The daemon's stop flag: the listener and client threads end at their
// next check.
void rg_request_stop();
bool rg_stop_requested();
