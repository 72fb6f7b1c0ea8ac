// Requests to a network interface: the WLAN chip driver's private command
// channel (SIOCDEVPRIVATE), its hardware address and its up flag.
//
// On the phone they are ioctls on a datagram socket. In the host build none
// of them may reach the build machine's interfaces: every request goes to a
// simulated chip listening on a stream socket under the device root
// (kWlanSimSocket), which the tests run; without one, the request fails
// with ENODEV.
#pragma once

#include <net/if.h>

#include <cstdint>

// The chip driver's command record, pointed at by ifr_data. The first four
// fields are filled; the rest stays zero.
struct WlmCommandRecord {
  uint32_t cmd;
  void* buf;
  uint32_t len;
  uint8_t set;
  uint32_t used;
  uint32_t needed;
  uint32_t driver;
};

inline constexpr unsigned long kWlanSiocDevPrivate = 0x89F0;
inline constexpr unsigned long kWlanSiocGifHwAddr = 0x8927;
inline constexpr unsigned long kWlanSiocGifFlags = 0x8913;
inline constexpr unsigned long kWlanSiocSifFlags = 0x8914;

// Phone path of the simulated chip's socket (host build only).
inline constexpr const char* kWlanSimSocket = "/dev/socket/wlan_sim";

// The largest private-command buffer carried to the simulated chip.
inline constexpr uint32_t kWlanSimMaxBuffer = 8192;

// A datagram socket for interface requests; -1 with errno set.
int rg_wlan_net_socket();
// One request on an interface (the name in ifr). Supported: the four
// requests above. Returns like ioctl(2).
int rg_wlan_net_ioctl(int sock, unsigned long request, struct ifreq* ifr);

// The control socket of the interface helpers (negative on failure), the
// helper that sets an interface's up flag (0, or -1 when it fails), and the
// helper that closes the control socket.
int rg_wlan_ifc_init();
int rg_wlan_ifc_up(const char* name);
void rg_wlan_ifc_close();
