/*
 * Carries interface requests either to the kernel or, in the host build, to a simulated chip.
 * rg_wlan_net_ioctl is the common path: on the device it is a plain ioctl, while on the host it
 * checks the request, flattens its argument into bytes and passes them to sim_exchange, which
 * opens a new connection for each request. The ifc helpers keep one control socket between calls,
 * so rg_wlan_ifc_init has to succeed before rg_wlan_ifc_up can work.
 */
#include "drivers/wlan/wlan_netif.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "devroot/devroot.h"
#include "drivers/common/unique_fd.h"
#include "drivers/common/write_all.h"

#ifdef HANDSET_DEVICE_BUILD
#include "netutils/ifc.h"
#endif

namespace {

#ifndef HANDSET_DEVICE_BUILD
// Guards g_ifc_sock for the whole of each helper, so a close on one thread cannot pull the
// descriptor away from an rg_wlan_ifc_up still using it.
std::mutex g_ifc_mu;
int g_ifc_sock = -1;

// Host form: one exchange with the simulated chip per request.
//   request: u32 ioctl, 16-byte name, u32 cmd, u32 len, u8 set, len bytes
//   answer:  i32 result, i32 errno, u32 n, n bytes (the buffer back)
// For the address and flag requests the 16 bytes of the ifreq union travel
// as the buffer.
bool write_all(int fd, const void* p, size_t n) {
  // A short write counts as failure, because the other end could not find the field boundaries in
  // a partial request.
  return rg_write_all_fd(fd, static_cast<const uint8_t*>(p), n, rg_send_step) == n;
}

bool read_all(int fd, void* p, size_t n) {
  return rg_read_all_fd(fd, static_cast<uint8_t*>(p), n, rg_recv_step) == n;
}

int sim_exchange(unsigned long request, const char* name, uint32_t cmd, uint8_t* buf, uint32_t len,
                 uint8_t set) {
  // Checked before connecting, so an oversized buffer fails with EINVAL without a connection being
  // made.
  if (len > kWlanSimMaxBuffer) {
    errno = EINVAL;
    return -1;
  }
  std::string path = platform::device_path(kWlanSimSocket);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENODEV;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  RgUniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return -1;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    errno = ENODEV;
    return -1;
  }
  uint8_t head[29] = {};
  uint32_t req32 = static_cast<uint32_t>(request);
  std::memcpy(head, &req32, 4);
  // strncpy zero-fills the rest of the 16-byte field, and a name of the full 16 characters goes
  // out with no terminator.
  std::strncpy(reinterpret_cast<char*>(head + 4), name, IFNAMSIZ);
  std::memcpy(head + 20, &cmd, 4);
  std::memcpy(head + 24, &len, 4);
  head[28] = set;
  if (!write_all(fd.get(), head, sizeof head) || (len > 0 && !write_all(fd.get(), buf, len))) {
    errno = EIO;
    return -1;
  }
  int32_t result = 0;
  int32_t err = 0;
  uint32_t n = 0;
  // The answer may return fewer bytes than were sent but not more: n is checked against len before
  // the read that fills the caller's buffer.
  if (!read_all(fd.get(), &result, 4) || !read_all(fd.get(), &err, 4) || !read_all(fd.get(), &n, 4) ||
      n > len) {
    errno = EIO;
    return -1;
  }
  if (n > 0 && !read_all(fd.get(), buf, n)) {
    errno = EIO;
    return -1;
  }
  if (result < 0) errno = err;
  return result;
}
#endif

}  // namespace

int rg_wlan_net_socket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

int rg_wlan_net_ioctl(int sock, unsigned long request, struct ifreq* ifr) {
#ifdef HANDSET_DEVICE_BUILD
  return ::ioctl(sock, request, ifr);
#else
  (void)sock;
  // One byte longer than ifr_name, so a name that fills all 16 bytes is still terminated.
  char name[IFNAMSIZ + 1] = {};
  std::memcpy(name, ifr->ifr_name, IFNAMSIZ);
  if (request == kWlanSiocDevPrivate) {
    auto* rec = static_cast<WlmCommandRecord*>(static_cast<void*>(ifr->ifr_data));
    // A null buffer is accepted when the length is 0, as for commands that carry no data.
    if (rec == nullptr || (rec->len > 0 && rec->buf == nullptr)) {
      errno = EFAULT;
      return -1;
    }
    return sim_exchange(request, name, rec->cmd, static_cast<uint8_t*>(rec->buf), rec->len, rec->set);
  }
  if (request == kWlanSiocGifHwAddr || request == kWlanSiocGifFlags || request == kWlanSiocSifFlags) {
    uint8_t u[16];
    std::memcpy(u, &ifr->ifr_ifru, sizeof u);
    int r = sim_exchange(request, name, 0, u, sizeof u, request == kWlanSiocSifFlags ? 1 : 0);
    // Copied back on success only, so a failed request leaves the caller's ifreq as it was.
    if (r >= 0) std::memcpy(&ifr->ifr_ifru, u, sizeof u);
    return r;
  }
  errno = ENOTTY;
  return -1;
#endif
}

#ifdef HANDSET_DEVICE_BUILD
// The phone's network utility library owns the control socket.
int rg_wlan_ifc_init() { return ifc_init() < 0 ? -1 : 0; }

int rg_wlan_ifc_up(const char* name) { return ifc_up(name) < 0 ? -1 : 0; }

void rg_wlan_ifc_close() { ifc_close(); }
#else
int rg_wlan_ifc_init() {
  std::lock_guard lock(g_ifc_mu);
  // A second init keeps the socket that is already open.
  if (g_ifc_sock < 0) g_ifc_sock = rg_wlan_net_socket();
  return g_ifc_sock < 0 ? -1 : 0;
}

int rg_wlan_ifc_up(const char* name) {
  std::lock_guard lock(g_ifc_mu);
  if (g_ifc_sock < 0) return -1;
  struct ifreq ifr{};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  // The current flags are read first so that the write adds IFF_UP and leaves the others set.
  if (rg_wlan_net_ioctl(g_ifc_sock, kWlanSiocGifFlags, &ifr) < 0) return -1;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  return rg_wlan_net_ioctl(g_ifc_sock, kWlanSiocSifFlags, &ifr) < 0 ? -1 : 0;
}

void rg_wlan_ifc_close() {
  std::lock_guard lock(g_ifc_mu);
  if (g_ifc_sock >= 0) ::close(g_ifc_sock);
  // Back to -1, so a repeated close does nothing and the next init opens a new socket.
  g_ifc_sock = -1;
}
#endif
