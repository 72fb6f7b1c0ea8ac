/*
 * Packs requests into a header-plus-payload frame, writes them to a connected stream socket and
 * reads replies back as whole messages. The connect functions hand the caller a descriptor to
 * close; nothing else is kept between calls. Sending goes through the frame builders into one
 * write, while receiving reads a fixed-size header first and takes the payload size from it. The
 * stream has no other message boundaries, so reads must stay in step with the frames.
 */
#include "tools/rg_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "drivers/common/write_all.h"

namespace {

// Reads exactly n bytes before the deadline.
bool read_exact(int fd, uint8_t* p, size_t n, std::chrono::steady_clock::time_point deadline) {
  size_t have = 0;
  // The remaining time is worked out afresh on each pass, so a peer that trickles bytes cannot
  // stretch the deadline. With n of 0 the loop is skipped and the read succeeds, which is how an
  // empty payload passes.
  while (have < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left truncates to 0 and counts as timed out. A negative value must
    // not reach poll, which would then wait without limit.
    if (left.count() <= 0) return false;
    struct pollfd pfd {fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t got = ::read(fd, p + have, n - have);
    if (got < 0 && errno == EINTR) continue;
    // Zero is end of stream. Bytes already read are gone from the socket.
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

int rg_client_connect_local(const std::string& path) {
  struct sockaddr_un addr {};
  // The >= keeps room for the terminating zero that the copy below includes.
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    // close may change errno, so the connect error is saved around it.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int rg_client_connect_tcp(const std::string& host, uint16_t port) {
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  // getaddrinfo reports failure through its return value, so errno is set here to keep the promise
  // made to callers.
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || res == nullptr) {
    errno = EHOSTUNREACH;
    return -1;
  }
  int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  // Only the first address in the list is tried.
  if (fd >= 0 && ::connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
    int e = errno;
    ::close(fd);
    fd = -1;
    errno = e;
  }
  freeaddrinfo(res);
  if (fd >= 0) {
    int one = 1;
    // Small requests go out at once instead of waiting for earlier data to be acknowledged. A
    // failure here leaves the socket usable, so the result is ignored.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

// The header is taken by value, so the caller's copy keeps its old length. A 3-byte payload gives
// length 3 and a buffer of kRgHeaderSize + 3 bytes.
std::vector<uint8_t> rg_client_frame_of(RgHeader h, std::span<const uint8_t> payload) {
  h.length = static_cast<uint32_t>(payload.size());
  std::vector<uint8_t> buf(kRgHeaderSize);
  rg_header_encode(h, buf.data());
  buf.insert(buf.end(), payload.begin(), payload.end());
  return buf;
}

std::vector<uint8_t> rg_client_frame(uint16_t opcode, uint8_t tag, uint8_t req_flags,
                                     std::span<const uint8_t> payload) {
  RgHeader h;
  h.tag = tag;
  h.opcode = opcode;
  // In a request the code field carries the request flags.
  h.code = req_flags;
  return rg_client_frame_of(h, payload);
}

bool rg_client_write_all(int fd, std::span<const uint8_t> bytes) {
  // A short count is a failure, though part of the frame may already be sent; the connection is
  // then out of step.
  return rg_write_all_fd(fd, bytes.data(), bytes.size(), rg_send_step) == bytes.size();
}

bool rg_client_send(int fd, uint16_t opcode, uint8_t tag, uint8_t req_flags,
                    std::span<const uint8_t> payload) {
  return rg_client_write_all(fd, rg_client_frame(opcode, tag, req_flags, payload));
}

std::optional<RgClientMessage> rg_client_receive(int fd, int timeout_ms) {
  // One deadline covers header and payload together.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  uint8_t h[kRgHeaderSize];
  if (!read_exact(fd, h, sizeof h, deadline)) return std::nullopt;
  RgClientMessage m;
  m.header = rg_header_decode(h);
  // Answers are far smaller; a larger length means the stream is broken.
  if (m.header.length > (64u << 20)) return std::nullopt;
  m.payload.resize(m.header.length);
  // After a failure here the header is already consumed, so another receive on this socket would
  // take payload bytes for a header.
  if (!read_exact(fd, m.payload.data(), m.payload.size(), deadline)) return std::nullopt;
  return m;
}

std::string rg_client_describe(const RgClientMessage& m) {
  char line[128];
  std::snprintf(line, sizeof line, "flags 0x%02x tag 0x%02x opcode 0x%04x code 0x%02x length %u",
                m.header.flags, m.header.tag, m.header.opcode, m.header.code,
                static_cast<unsigned>(m.header.length));
  std::string out = line;
  if (m.header.flags & kRgFlagUnsolicited) out += " (unsolicited)";
  out += "\npayload:";
  for (size_t i = 0; i < m.payload.size(); ++i) {
    char b[8];
    // Every sixteenth byte starts a new line: bytes 0 and 16 get the line break and indent, the
    // others one space.
    std::snprintf(b, sizeof b, "%s%02x", i % 16 == 0 ? "\n  " : " ", m.payload[i]);
    out += b;
  }
  if (m.payload.empty()) out += " (none)";
  // A failed response with a zero-terminated printable payload is its text.
  if ((m.header.flags & kRgFlagFailure) && !m.payload.empty() && m.payload.back() == 0) {
    bool printable = true;
    // Stops before the last byte, the terminator already checked above.
    for (size_t i = 0; i + 1 < m.payload.size(); ++i) {
      if (m.payload[i] < 0x20 || m.payload[i] > 0x7e) printable = false;
    }
    if (printable) {
      out += "\nerror text: ";
      out.append(reinterpret_cast<const char*>(m.payload.data()), m.payload.size() - 1);
    }
  }
  return out;
}
