/*
 * Reads a stored element from the daemon over a local stream socket, using one connection per
 * read. RG_API_DORN_read connects, sends a 12-byte header with an 8-byte payload, drops messages
 * until one has the right opcode and tag, and copies the data out only after its checks pass.
 * Multi-byte header fields are big-endian, with the opcode in bytes 2 and 3 and the payload length
 * in bytes 8 to 11. No state is kept between calls: the descriptor is what links connecting,
 * sending and receiving, and the first status other than kRgApiOk ends the read.
 */
#include "client/client_api.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/rg_bytes.h"
#include "common/rg_header.h"
#include "devroot/devroot.h"
#include "drivers/common/unique_fd.h"
#include "log/android_log.h"

// The public header states the size itself instead of including rg_header.h, so this check keeps
// the two constants from drifting apart.
static_assert(kRgApiHeaderSize == kRgHeaderSize);

namespace {

constexpr const char* kTag = "RIGD";
constexpr int kReadRetries = 3;

// The attribute lets the compiler check the arguments against the format string. It stands on a
// separate declaration because GCC does not accept it in this place on a definition.
void log_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(ANDROID_LOG_INFO, kTag, fmt, ap);
  va_end(ap);
}

void log_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(ANDROID_LOG_ERROR, kTag, fmt, ap);
  va_end(ap);
}

void log_errno(int e) { log_error("ERROR: %s", std::strerror(e)); }

// The monotonic clock keeps deadlines right when the wall clock is changed.
int64_t now_ms() {
  struct timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Milliseconds left before the deadline (-1: none), never negative.
int remaining_ms(int64_t deadline) {
  if (deadline < 0) return -1;
  int64_t left = deadline - now_ms();
  // A passed deadline must become 0: with a deadline of 5000 at time 5200 the difference is -200,
  // and poll would take a negative value as "wait without limit".
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events`: 1 ready, 0 time-out, -1 error.
int wait_for(int fd, short events, int64_t deadline) {
  for (;;) {
    struct pollfd p{fd, events, 0};
    int r = poll(&p, 1, remaining_ms(deadline));
    // A signal restarts the wait with the time that is left, so repeated signals cannot push the
    // deadline back.
    if (r < 0 && errno == EINTR) continue;
    // Ready also covers an error or hang-up on the descriptor, which poll reports unasked. The
    // caller learns which it was from SO_ERROR or from the read that follows.
    return r < 0 ? -1 : (r == 0 ? 0 : 1);
  }
}

// Exact read: a time-out of the socket's receive limit gives -2; any other
// failure, or the peer closing, counts once, and the third gives -1.
int read_exact(int fd, uint8_t* dst, size_t n) {
  size_t got = 0;
  int failures = 0;
  while (got < n) {
    ssize_t r = read(fd, dst + got, n - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    // On a blocking socket with SO_RCVTIMEO set, an expired limit shows up as EAGAIN. Bytes read
    // before it are consumed, so the stream may then stand in the middle of a message.
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT)) {
      log_error("RIGD API ERROR: Timeout occurred while waiting for RIGD response");
      return kRgApiTimeout;
    }
    if (r < 0 && errno == EINTR) continue;
    // The count is not reset when data arrives, so the limit holds for the whole read. A closed
    // peer makes read return 0 at once, which uses up the three tries without any delay.
    if (++failures >= kReadRetries) {
      log_error("RIGD API ERROR: Read Failed, over number of retries.");
      return kRgApiFailure;
    }
  }
  return kRgApiOk;
}

// 1500 ms becomes 1 s and 500000 us. Zero gives an empty timeval, which means no limit. The limit
// applies to each read call, not to the message as a whole.
void set_receive_limit(int fd, uint32_t timeout_ms) {
  struct timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout_ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool matches(const RgApiResponseInfo& m, uint16_t opcode, uint8_t tag, uint8_t want_unsolicited) {
  if (m.opcode != opcode) return false;
  if (!want_unsolicited) return !m.is_unsolicited && m.tag == tag;
  return m.is_unsolicited && m.tag == 0;
}

}  // namespace

int RG_API_connect(uint32_t timeout_ms, int* fd) {
  if (fd == nullptr) return kRgApiBadArguments;
  std::string path = platform::device_path(kRgApiSocket);
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equality is refused too, because the copy below includes the terminating zero.
  if (path.size() >= sizeof addr.sun_path) {
    log_error("RIGD API ERROR: cannot connect to server, error_value = %d", ENAMETOOLONG);
    return kRgApiFailure;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  RgUniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) {
    log_errno(errno);
    return kRgApiFailure;
  }
  log_info("RIGD API: Attempting to connect to socket %d", sock.get());
  // The connect must not block past timeout_ms, so the socket is non-blocking during the attempt;
  // the old flags are kept to be restored afterwards.
  int flags = fcntl(sock.get(), F_GETFL);
  if (flags < 0 || fcntl(sock.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    // Saved first, because the logging call may change errno.
    int e = errno;
    log_error("RIGD API ERROR: Failed disabling blocking");
    log_errno(e);
    return kRgApiFailure;
  }
  // Shared end of the three success paths. Blocking mode has to return because read_exact relies
  // on the receive limit of a blocking socket. The descriptor is released to the caller only after
  // that worked, so on failure `*fd` keeps its old value and sock still owns the socket.
  auto connected = [&]() {
    if (fcntl(sock.get(), F_SETFL, flags) != 0) {
      int e = errno;
      log_errno(e);
      return kRgApiFailure;
    }
    *fd = sock.release();
    return kRgApiOk;
  };
  auto* sa = reinterpret_cast<const struct sockaddr*>(&addr);
  if (connect(sock.get(), sa, sizeof addr) == 0) {
    log_info("RIGD API: Successfully connected!");
    return connected();
  }
  int e = errno;
  if (e != EINPROGRESS && e != EAGAIN && e != EINTR) {
    log_error("RIGD API ERROR: cannot connect to server, error_value = %d", e);
    log_errno(e);
    return kRgApiFailure;
  }
  if (timeout_ms != 0) {
    log_info("RIGD API: Using timeout of %d milliseconds", static_cast<int>(timeout_ms));
  } else {
    log_info("RIGD API: No timeout, wait forver");
  }
  log_info("RIGD API: Waiting for connect() to finish");
  // Fixed once, so the retries below and the final wait share one time budget.
  int64_t deadline = timeout_ms != 0 ? now_ms() + timeout_ms : -1;
  // A local socket whose listener's queue is full refuses at once
  // (EAGAIN) rather than going on in the background: try again shortly.
  while (e == EAGAIN) {
    int left = remaining_ms(deadline);
    // Without a limit, left stays -1 and this exit is not taken.
    if (left == 0) break;
    struct timespec pause{0, 10 * 1000 * 1000};
    // The last pause is cut to the time left: with 4 ms to go it sleeps 4 ms, not 10.
    if (left > 0 && left < 10) pause.tv_nsec = static_cast<long>(left) * 1000 * 1000;
    nanosleep(&pause, nullptr);
    if (connect(sock.get(), sa, sizeof addr) == 0) {
      log_info("RIGD API: Successfully connected!");
      return connected();
    }
    e = errno;
    if (e != EAGAIN && e != EINPROGRESS) {
      log_error("RIGD API ERROR: cannot connect to server, error_value = %d", e);
      log_errno(e);
      return kRgApiFailure;
    }
  }
  // e is still EAGAIN only if the loop ran out of time. No attempt is pending then, so there is
  // nothing to poll for and it counts as a time-out.
  int w = e == EAGAIN ? 0 : wait_for(sock.get(), POLLOUT, deadline);
  if (w == 0) {
    log_error("RIGD API ERROR: Timeout connecting to server");
    log_errno(ETIMEDOUT);
    return kRgApiTimeout;
  }
  if (w < 0) {
    e = errno;
    log_error("RIGD API ERROR: Select failed, select status = %d", w);
    log_errno(e);
    return kRgApiFailure;
  }
  // Being writable only says that the attempt has ended; SO_ERROR says whether it succeeded.
  int so_error = 0;
  socklen_t len = sizeof so_error;
  if (getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
    e = errno;
    log_error("RIGD API ERROR: cannot connect to server");
    log_errno(e);
    return kRgApiFailure;
  }
  if (so_error != 0) {
    log_error("RIGD API ERROR: cannot connect to server, error_value = %d", so_error);
    log_errno(so_error);
    return kRgApiFailure;
  }
  log_info("RIGD API: Successfully connected!");
  return connected();
}

int RG_API_send_request(int fd, uint16_t opcode, uint8_t tag, uint32_t length,
                        const uint8_t* payload) {
  if (length != 0 && payload == nullptr) return kRgApiBadArguments;
  // Checked before the sum below, which therefore cannot wrap in 32 bits.
  if (length > kRgApiMaxPayload) return kRgApiNoMemory;
  std::vector<uint8_t> msg;
  try {
    msg.assign(kRgApiHeaderSize + length, 0);
  } catch (const std::bad_alloc&) {
    return kRgApiNoMemory;
  }
  // Flags 0, byte 5 zero: a response is wanted.
  msg[1] = tag;
  rg_put_be16(&msg[2], opcode);
  rg_put_be32(&msg[8], length);
  if (length != 0) std::memcpy(&msg[kRgApiHeaderSize], payload, length);
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE would by
    // default end the process.
    n = send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(msg.size())) {
    int e = errno;
    log_error("RIGD API ERROR: Failed writing %d bytes to fd %d. write_return_len = %d",
              static_cast<int>(msg.size()), fd, static_cast<int>(n));
    log_errno(e);
    return kRgApiFailure;
  }
  log_info("RIGD API: Successfully sent %d byte(s) RIGD opcode = 0x%04x to fd %d.",
           static_cast<int>(n), opcode, fd);
  return kRgApiOk;
}

std::unique_ptr<uint8_t[]> RG_API_receive_response(int fd, uint32_t timeout_ms,
                                                   uint32_t* total_length, int* status) {
  int dummy_status = 0;
  if (status == nullptr) status = &dummy_status;
  *status = kRgApiFailure;
  if (timeout_ms != 0) {
    log_info("RIGD API: Response timeout = %d milliseconds", static_cast<int>(timeout_ms));
  } else {
    log_info("RIGD API: No response timeout, wait forever");
  }
  // This limit covers the wait for the first bytes. The reads after it get limits of their own, so
  // the call as a whole can take longer than timeout_ms.
  int w = wait_for(fd, POLLIN, timeout_ms != 0 ? now_ms() + timeout_ms : -1);
  if (w == 0) {
    log_info("RIGD API: Timeout occurred!");
    *status = kRgApiTimeout;
    return nullptr;
  }
  if (w < 0) {
    log_error("RIGD API ERROR: Select failed, select_status = %d", w);
    return nullptr;
  }
  // A message that stalls half-way must not block for ever either.
  set_receive_limit(fd, timeout_ms);
  uint8_t header[kRgApiHeaderSize];
  *status = read_exact(fd, header, sizeof header);
  if (*status != kRgApiOk) return nullptr;
  uint32_t length = rg_get_be32(&header[8]);
  // Added in 64 bits: an announced length of 0xFFFFFFF8 gives 0x100000004, which in 32 bits would
  // wrap to 4.
  uint64_t total = static_cast<uint64_t>(length) + kRgApiHeaderSize;
  log_info("RIGD API: Total length of response: %d", static_cast<int>(total));
  std::unique_ptr<uint8_t[]> msg;
  // A length over the maximum leaves msg empty and so takes the same path as a failed allocation.
  if (length <= kRgApiMaxPayload) msg.reset(new (std::nothrow) uint8_t[total]);
  if (!msg) {
    log_error("RIGD API ERROR: Allocating %d bytes failed.", static_cast<int>(total));
    *status = kRgApiNoMemory;
    return nullptr;
  }
  // The header goes in front of the payload so that RG_API_parse_response can work on one
  // continuous message.
  std::memcpy(msg.get(), header, sizeof header);
  *status = read_exact(fd, msg.get() + kRgApiHeaderSize, length);
  if (*status != kRgApiOk) return nullptr;
  if (total_length != nullptr) *total_length = static_cast<uint32_t>(total);
  return msg;
}

int RG_API_parse_response(const uint8_t* message, uint32_t total_length, RgApiResponseInfo* info) {
  if (message == nullptr || total_length < kRgApiHeaderSize) return kRgApiFailure;
  const uint32_t length = rg_get_be32(&message[8]);
  // The sizes must agree exactly: a length field of 3 needs a total of 15, and missing or surplus
  // bytes are both refused.
  if (static_cast<uint64_t>(length) + kRgApiHeaderSize != total_length) return kRgApiFailure;
  if (info == nullptr) return kRgApiOk;
  info->is_failed = (message[0] & kRgFlagFailure) != 0;
  info->is_unsolicited = (message[0] & kRgFlagUnsolicited) != 0;
  info->tag = message[1];
  info->opcode = rg_get_be16(&message[2]);
  info->code = message[5];
  info->data_offset = kRgApiHeaderSize;
  info->data_length = length;
  return kRgApiOk;
}

std::unique_ptr<uint8_t[]> RG_API_wait_response(int fd, uint16_t opcode, uint8_t tag,
                                                uint8_t want_unsolicited, uint32_t timeout_ms,
                                                uint32_t* total_length, int* status) {
  int dummy_status = 0;
  if (status == nullptr) status = &dummy_status;
  *status = kRgApiOk;
  // A well-formed message that does not match leaves the status at kRgApiOk, so the loop goes on
  // and the message is freed. A receive or parse error ends the loop with its status already set.
  while (*status == kRgApiOk) {
    uint32_t total = 0;
    auto msg = RG_API_receive_response(fd, timeout_ms, &total, status);
    if (!msg) break;
    RgApiResponseInfo info;
    *status = RG_API_parse_response(msg.get(), total, &info);
    if (*status == kRgApiOk && matches(info, opcode, tag, want_unsolicited)) {
      log_info("RIGD API: Got the response we are looking for");
      if (total_length != nullptr) *total_length = total;
      return msg;
    }
  }
  return nullptr;
}

int RG_API_close(int fd) { return close(fd) == 0 ? kRgApiOk : kRgApiFailure; }

namespace {

// The read element's answer: the status byte (its value is not examined),
// then `length` bytes for dst.
int take_element(int fd, uint16_t length, uint32_t response_timeout_ms, uint8_t* dst) {
  int status = kRgApiOk;
  uint32_t total = 0;
  auto msg = RG_API_wait_response(fd, kRgApiOpcodeReadElement, 0, 0, response_timeout_ms, &total,
                                  &status);
  if (!msg) return status;
  RgApiResponseInfo info;
  int parsed = RG_API_parse_response(msg.get(), total, &info);
  log_info("RIGD API: Parse status = %d, is_failed = %d, data_length = %d", parsed,
           info.is_failed, static_cast<int>(info.data_length));
  // The answer carries one status byte before the data, so a request for 10 bytes needs a
  // data_length of exactly 11. On a mismatch dst stays untouched.
  if (parsed != kRgApiOk || info.is_failed || info.data_length != length + 1u) return kRgApiFailure;
  std::memcpy(dst, msg.get() + info.data_offset + 1, length);
  return kRgApiOk;
}

}  // namespace

int RG_API_DORN_read(uint16_t element, uint16_t record, uint16_t offset, uint16_t length,
                     uint32_t connect_timeout_ms, uint32_t response_timeout_ms, uint8_t* dst) {
  log_info("RIGD API: Requested DORN read of element = 0x%04x, record = %d, offset = %d, length = %d",
           element, record, offset, length);
  if (length == 0 || dst == nullptr) return kRgApiBadArguments;
  int fd = -1;
  int status = RG_API_connect(connect_timeout_ms, &fd);
  if (status != kRgApiOk) return status;
  // Takes over the descriptor, so later steps use it through conn.
  RgUniqueFd conn(fd);
  // Four big-endian fields: element 0x5A5B, record 1, offset 0 and length 10 become 5A 5B 00 01 00
  // 00 00 0A.
  uint8_t payload[8];
  rg_put_be16(&payload[0], element);
  rg_put_be16(&payload[2], record);
  rg_put_be16(&payload[4], offset);
  rg_put_be16(&payload[6], length);
  // Tag 0 is enough to recognise the answer, since this connection carries a single request.
  status = RG_API_send_request(conn.get(), kRgApiOpcodeReadElement, 0, sizeof payload, payload);
  if (status == kRgApiOk) status = take_element(conn.get(), length, response_timeout_ms, dst);
  conn.close();
  log_info("RIGD API: Return status = %d", status);
  return status;
}
