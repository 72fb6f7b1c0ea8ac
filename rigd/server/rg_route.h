// Which interface the kernel would send a packet to a peer by: the route
// back, as a route lookup (RTM_GETROUTE on a netlink route socket) gives it.
// A TCP peer can only complete its handshake over that route, so it tells
// the interface a connection really uses, whatever local address the peer
// sent it to.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

// The name of the interface the route from `local` to `peer` leaves by;
// none when the kernel gives no answer (within a second) or no interface.
std::optional<std::string> rg_route_interface(const struct in_addr& peer,
                                              const struct in_addr& local);
