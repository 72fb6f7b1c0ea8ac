/*
 * Asks the kernel over a netlink socket how it would route a packet between two IPv4 addresses,
 * and turns the interface index in the answer into a name. One request goes out with both
 * addresses appended as attributes; datagrams are then read until one carries the answer,
 * recognised by its sequence number. Failure at any step yields none, and socket, send and receive
 * failures are also logged.
 */
#include "server/rg_route.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "common/rg_log.h"
#include "drivers/common/unique_fd.h"

namespace {

constexpr int kAnswerTimeoutMs = 1000;
constexpr size_t kAnswerBytes = 8192;

struct RouteRequest {
  struct nlmsghdr header;
  struct rtmsg route;
  // Each address attribute takes 8 bytes (a 4-byte header and 4 of address), so the two appended
  // use 16.
  char attributes[64];
};

// Appends at the aligned end of the message, so nlmsg_len must already cover both headers. The
// length grows with each call: 28 at first, 36 after the destination, 44 after the source.
void add_address(RouteRequest* r, unsigned short type, const struct in_addr& a) {
  auto* at = reinterpret_cast<struct rtattr*>(reinterpret_cast<char*>(r) + NLMSG_ALIGN(r->header.nlmsg_len));
  at->rta_type = type;
  at->rta_len = static_cast<unsigned short>(RTA_LENGTH(sizeof a));
  std::memcpy(RTA_DATA(at), &a, sizeof a);
  r->header.nlmsg_len = NLMSG_ALIGN(r->header.nlmsg_len) + RTA_ALIGN(at->rta_len);
}

// The kernel's netlink walking macros are C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"

// The name of the output interface a route answer names; none without one.
std::optional<std::string> out_interface(struct nlmsghdr* h) {
  auto* rt = static_cast<struct rtmsg*>(NLMSG_DATA(h));
  auto alen = static_cast<unsigned int>(RTM_PAYLOAD(h));
  for (auto* a = RTM_RTA(rt); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
    // A payload shorter than an int is passed over, or the copy below would read beyond the
    // attribute.
    if (a->rta_type != RTA_OIF || RTA_PAYLOAD(a) < sizeof(int)) continue;
    int index = 0;
    std::memcpy(&index, RTA_DATA(a), sizeof index);
    char name[IF_NAMESIZE] = {};
    // The index can stop being valid between the kernel's answer and this lookup; that counts as
    // no interface.
    if (if_indextoname(static_cast<unsigned int>(index), name) == nullptr) return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

// What one read of the socket told about the query `seq`: nothing yet
// (other messages only), or the answer, which may name no interface.
struct Reading {
  bool answered = false;
  std::optional<std::string> name;
};

Reading read_answer(char* buf, unsigned int len, uint32_t seq) {
  for (auto* h = reinterpret_cast<struct nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_seq != seq) continue;
    // An error or end message carrying our number ends the query without a name, so the caller
    // does not wait for more.
    if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return {true, std::nullopt};
    if (h->nlmsg_type != RTM_NEWROUTE) continue;
    return {true, out_interface(h)};
  }
  return {};
}

#pragma GCC diagnostic pop

}  // namespace

std::optional<std::string> rg_route_interface(const struct in_addr& peer,
                                              const struct in_addr& local) {
  RgUniqueFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!sock.valid()) {
    rg_log_error("failed to open a route socket, errno = %d (%s)", errno, std::strerror(errno));
    return std::nullopt;
  }
  struct timeval tv {};
  tv.tv_sec = kAnswerTimeoutMs / 1000;
  tv.tv_usec = (kAnswerTimeoutMs % 1000) * 1000;
  // Limits each recv to 1 s and 0 us; without it the loop below could block forever if no answer
  // came.
  setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  RouteRequest req {};
  req.header.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
  req.header.nlmsg_type = RTM_GETROUTE;
  req.header.nlmsg_flags = NLM_F_REQUEST;
  req.header.nlmsg_seq = 1;
  req.route.rtm_family = AF_INET;
  req.route.rtm_dst_len = 32;
  req.route.rtm_src_len = 32;
  add_address(&req, RTA_DST, peer);
  add_address(&req, RTA_SRC, local);
  struct sockaddr_nl kernel {};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.get(), &req, req.header.nlmsg_len, 0, reinterpret_cast<struct sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(req.header.nlmsg_len)) {
    rg_log_error("route query failed, errno = %d (%s)", errno, std::strerror(errno));
    return std::nullopt;
  }
  // The buffer is read in place as nlmsghdr records, so it needs their alignment.
  alignas(struct nlmsghdr) char buf[kAnswerBytes];
  for (;;) {
    ssize_t n = ::recv(sock.get(), buf, sizeof buf, 0);
    // A signal may interrupt the wait; the query is still outstanding, so only the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      rg_log_error("no answer to the route query, errno = %d (%s)", errno, std::strerror(errno));
      return std::nullopt;
    }
    Reading r = read_answer(buf, static_cast<unsigned int>(n), req.header.nlmsg_seq);
    if (r.answered) return r.name;
  }
}
