/*
 * Carries station commands to the GPS service as small request and reply messages over one shared
 * Unix stream socket. An operation starts a clock, makes sure the handshake has been acknowledged,
 * builds its payload and passes it to rg_cmn_drv_gps_transact, which opens the socket on demand
 * and holds the link's lock for the exchange. The returned err covers cases such as no connection
 * or an unsupported argument, while a refusal by the service shows in the status. Operations
 * preset their status to a failure value, so early returns leave it meaningful.
 */
#include "drivers/gps/gps.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "common/rg_bytes.h"
#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/common/error_text.h"

namespace {

using Clock = std::chrono::steady_clock;

struct GpsLink {
  // Held for a whole exchange: the protocol has no sequence numbers, so
  // two commands' requests and replies must never interleave on the socket.
  std::timed_mutex mu;
  // -1 means no open socket; the next exchange then opens one. Read and changed only with mu held.
  int fd = -1;
  // Atomic because deadlines are computed from it before mu is taken.
  std::atomic<int64_t> bound_ms{kGpsReplyBound.count()};
};

GpsLink& link() {
  static GpsLink l;
  return l;
}

// The deadline of the operation running on this thread; every wait of the
// operation (handshake, lock, reply) ends by it.
thread_local const Clock::time_point* t_deadline = nullptr;

// Gives an operation one time budget however deeply its calls nest. The outermost clock on the
// thread publishes its deadline, and inner ones, such as the one in rg_cmn_drv_gps_connect, see it
// and change nothing. With a bound of 1000 ms, a handshake that takes 300 leaves 700 for the
// command itself.
class OperationClock {
 public:
  OperationClock()
      : deadline_(Clock::now() + std::chrono::milliseconds(link().bound_ms.load())),
        outer_(t_deadline) {
    if (outer_ == nullptr) t_deadline = &deadline_;
  }
  ~OperationClock() {
    if (outer_ == nullptr) t_deadline = nullptr;
  }
  // The thread's pointer refers to this object's own deadline, and a copy's destructor would clear
  // that pointer while the original was still running.
  OperationClock(const OperationClock&) = delete;
  OperationClock& operator=(const OperationClock&) = delete;

 private:
  const Clock::time_point deadline_;
  const Clock::time_point* const outer_;
};

// An exchange outside any operation gets a bound of its own.
Clock::time_point operation_deadline() {
  if (t_deadline != nullptr) return *t_deadline;
  return Clock::now() + std::chrono::milliseconds(link().bound_ms.load());
}

// Set once the handshake is acknowledged; never cleared.
std::atomic<uint8_t> g_connected{0};

// The caller holds mu. Resetting fd prevents a second close of a number the system may have
// reused, and makes the next exchange reconnect.
void close_socket(GpsLink& l) {
  if (l.fd >= 0) ::close(l.fd);
  l.fd = -1;
}

// Called with mu held. The link takes the descriptor only after a successful connect; on failure
// it is closed here and l.fd keeps its old value.
bool open_socket(GpsLink& l) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    int e = errno;
    rg_log_error("Failed to create socket, fd = %d, errno = %d (%s)", fd, e, std::strerror(e));
    rg_log_error("Unable to create socket");
    return false;
  }
  std::string path = platform::device_path(kGpsSocketPath);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  int ret = -1;
  // The path must leave room for its terminator. One that is too long skips the connect, and ret
  // stays -1 so that the common failure branch runs.
  if (path.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The terminator is copied but not counted in the address length.
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    ret = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  }
  if (ret != 0) {
    rg_log_error("Failed to connect to client, ret = %d", ret);
    ::close(fd);
    return false;
  }
  l.fd = fd;
  return true;
}

int remaining_ms(Clock::time_point deadline) {
  // Rounding up keeps a remainder of 0.4 ms as 1, where truncation would give 0 and report a
  // timeout early. Past the deadline the result is 0, which makes poll check once without
  // blocking.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A fixed-size frame {id, length, payload, zeros}.
struct Frame {
  uint8_t bytes[kGpsFrameSize] = {};
  // The copy relies on the caller for its bound: n must be at most kGpsFrameSize - 2. A one-byte
  // payload 7 gives {id, 1, 7, 0, ...}.
  Frame(uint8_t id, const uint8_t* payload, size_t n) {
    bytes[0] = id;
    bytes[1] = static_cast<uint8_t>(n);
    if (n > 0) std::memcpy(bytes + 2, payload, n);
  }
};

// The whole fixed-size frame is sent however short the payload is; the length byte tells how much
// of it counts.
int exchange(uint8_t id, const uint8_t* payload, size_t n, uint8_t* reply, int reply_len) {
  Frame f(id, payload, n);
  return rg_cmn_drv_gps_transact(f.bytes, static_cast<int>(kGpsFrameSize), reply, reply_len);
}

int exchange_short(uint8_t id, uint8_t* reply, int reply_len) {
  const uint8_t frame[kGpsShortFrameSize] = {id, 0};
  return rg_cmn_drv_gps_transact(frame, static_cast<int>(kGpsShortFrameSize), reply, reply_len);
}

bool ensure_connected() {
  // The connect call returns the connection state and not an err, so nonzero is the good case.
  if (rg_cmn_drv_gps_connect() != 0) return true;
  rg_log_error("Not connected to GPS");
  return false;
}

// A message answered by a single status byte, once connected.
int send_for_status(uint8_t id, const uint8_t* payload, size_t n, uint32_t* status) {
  // Starts as a refusal, and status is written only on success, so the caller must have preset it
  // to failed. The return is 0 either way, because by now the command has been attempted.
  uint8_t reply[1] = {1};
  if (exchange(id, payload, n, reply, 1) == 0 && reply[0] == 0) *status = kGpsStatusOk;
  return 0;
}

int status_exchange(uint8_t id, const uint8_t* payload, size_t n, uint32_t* status) {
  // Started before the handshake so that connecting and the command share one deadline.
  OperationClock clock;
  *status = kGpsStatusFailed;
  if (!ensure_connected()) return kGpsErrNotConnected;
  return send_for_status(id, payload, n, status);
}

int generic_op(uint8_t id, uint32_t* status) {
  *status = kGpsStatusFailed;
  // Three results are spread over two outputs: 2 becomes an err, 0 an OK status, and 1 leaves the
  // preset failure with err 0.
  int r = rg_cmn_drv_gps_send_generic(id);
  if (r == 2) return kGpsErrNotConnected;
  if (r == 0) *status = kGpsStatusOk;
  return 0;
}

}  // namespace

// Sends one request and waits for the reply with the same id. Returns 0 with reply_len bytes in
// reply, header removed, or -1 with reply untouched, so presets made by callers survive a failure.
int rg_cmn_drv_gps_transact(const uint8_t* request, int request_len, uint8_t* reply,
                            int reply_len) {
  // The sign test on reply_len comes before the cast, where a negative length would turn into a
  // huge one. The two extra bytes are the id and length that precede the payload in the receive
  // buffer.
  if (request == nullptr || request_len <= 0 || reply == nullptr || reply_len < 0 ||
      static_cast<size_t>(reply_len) + 2 > kGpsRecvBufferSize) {
    rg_log_error("invalid input");
    return -1;
  }
  GpsLink& l = link();
  // Fixed before the lock is requested, so time spent queuing behind another command counts
  // against this one.
  const Clock::time_point deadline = operation_deadline();
  std::unique_lock lock(l.mu, std::defer_lock);
  if (!lock.try_lock_until(deadline)) {
    rg_log_error("GPS link busy with another command until the deadline");
    return -1;
  }
  if (l.fd < 0 && !open_socket(l)) return -1;

  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
  // would end the process by default.
  ssize_t sent = ::send(l.fd, request, static_cast<size_t>(request_len), MSG_NOSIGNAL);
  if (sent != request_len) {
    // A partial send sets no errno, so EIO stands in. The socket is then closed, since a later
    // request would otherwise follow half of this one in the stream.
    int e = sent < 0 ? errno : EIO;
    rg_log_error("Unable to send data, errno = %d (%s)", e, std::strerror(e));
    close_socket(l);
    return -1;
  }

  uint8_t buf[kGpsRecvBufferSize];
  // A status-only reply has reply_len 1, so 3 bytes are expected: id, length, status.
  const auto want = static_cast<size_t>(reply_len) + 2;
  int errors = 0;
  ssize_t got = 0;
  for (;;) {
    // A service that never answers must not hold the command thread, and
    // the lock, for ever: give the connection up at the deadline. A reply
    // arriving later would be taken for the next request's.
    pollfd p{l.fd, POLLIN, 0};
    int pr = ::poll(&p, 1, remaining_ms(deadline));
    // An interrupted wait starts again with the time left recomputed, so signals cannot stretch
    // the deadline.
    if (pr < 0 && errno == EINTR) continue;
    if (pr == 0) {
      rg_log_error("No reply from GPS within %d ms", static_cast<int>(l.bound_ms.load()));
      close_socket(l);
      return -1;
    }
    // A poll failure is folded into the receive failure path, where it counts towards the same
    // retry limit.
    got = pr < 0 ? -1 : ::recv(l.fd, buf, want, 0);
    // Zero bytes means that the peer has closed its end, so retrying on this socket would be
    // pointless.
    if (got == 0) {
      rg_log("Connection broken!");
      close_socket(l);
      return -1;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      if (++errors >= kGpsRecvErrorRetries) {
        int e = errno;
        rg_log_error("Receive failed %d times, errno = %d (%s)", errors, e, std::strerror(e));
        close_socket(l);
        return -1;
      }
      continue;
    }
    // A receipt of another size is dropped and the wait goes on under the same deadline, without
    // counting as an error.
    if (static_cast<size_t>(got) != want) {
      rg_log_error(
          "Length mismatch between expected and received message sizes. Expected = %d, Recv'd = %d",
          static_cast<int>(want), static_cast<int>(got));
      continue;
    }
    break;
  }
  rg_log("recv len = %d, recv msg id = %d, recv data len = %d", static_cast<int>(got), buf[0],
         buf[1]);
  // The id must echo the request's; the length byte is logged but not compared.
  if (buf[0] != request[0]) {
    rg_log_error("Unknown msg ID or an expected message length");
    return -1;
  }
  if (reply_len > 0) std::memcpy(reply, buf + 2, static_cast<size_t>(reply_len));
  return 0;
}

// Returns 1 once the service has acknowledged the handshake, otherwise 0. The handshake lock is
// taken before the link's lock, which the exchange below acquires; taking them in the opposite
// order elsewhere could deadlock.
int rg_cmn_drv_gps_connect() {
  // Commands arriving together send one handshake between them; one that
  // cannot wait for it any longer goes on as not connected.
  static std::timed_mutex handshake_mu;
  OperationClock clock;
  std::unique_lock lock(handshake_mu, std::defer_lock);
  if (!lock.try_lock_until(operation_deadline())) return g_connected.load();
  rg_log("GPS Connect, current connect state = %d", g_connected.load());
  // Tested under the lock, so a command that waited while another completed the handshake finds 1
  // here and sends nothing.
  if (g_connected.load() == 0) {
    uint8_t reply[1] = {1};
    if (exchange(kGpsMsgConnect, nullptr, 0, reply, 1) == 0 && reply[0] == 0) {
      g_connected.store(1);
      rg_log("Successfully connected to GPS");
    } else {
      rg_log_error("Failed to connect to GPS");
    }
  }
  return g_connected.load();
}

// Returns 0 when the service accepts, 1 when the exchange fails or is refused, and 2 when there is
// no connection and nothing was sent for this id.
int rg_cmn_drv_gps_send_generic(uint8_t id) {
  OperationClock clock;
  if (!ensure_connected()) return 2;
  uint8_t reply[1] = {1};
  if (exchange_short(id, reply, 1) != 0 || reply[0] != 0) return 1;
  return 0;
}

int RG_CMN_DRV_GPS_stop_tracking(uint32_t* status) { return generic_op(kGpsMsgStopTracking, status); }
int RG_CMN_DRV_GPS_reset(uint32_t* status) { return generic_op(kGpsMsgReset, status); }
int RG_CMN_DRV_GPS_track_cno_stop(uint32_t* status) { return generic_op(kGpsMsgTrackCnoStop, status); }
int RG_CMN_DRV_GPS_exit_test_mode(uint32_t* status) { return generic_op(kGpsMsgExitTestMode, status); }
int RG_CMN_DRV_GPS_enter_test_mode(uint32_t* status) {
  return generic_op(kGpsMsgEnterTestMode, status);
}

int RG_CMN_DRV_GPS_power_control(uint8_t mode, uint32_t* status) {
  return status_exchange(kGpsMsgPowerControl, &mode, 1, status);
}

int RG_CMN_DRV_GPS_cold_start(uint8_t method, uint32_t* status) {
  return status_exchange(kGpsMsgColdStart, &method, 1, status);
}

int RG_CMN_DRV_GPS_track_cno_start(uint8_t mode, uint8_t frequency, uint8_t svid,
                                   uint32_t* status) {
  const uint8_t p[3] = {mode, frequency, svid};
  return status_exchange(kGpsMsgTrackCnoStart, p, sizeof p, status);
}

int RG_CMN_DRV_GPS_set_logging(uint8_t mode, uint32_t value, uint32_t* status) {
  // All 8 bytes are sent: the mode, the value in little-endian order at offsets 1 to 4, and three
  // zeros.
  uint8_t p[8] = {};
  p[0] = mode;
  rg_put_le32(p + 1, value);
  return status_exchange(kGpsMsgSetLogging, p, sizeof p, status);
}

int RG_CMN_DRV_GPS_tcxo_store(uint16_t value, uint32_t* status) {
  uint8_t p[2];
  rg_put_le16(p, value);
  return status_exchange(kGpsMsgTcxoStore, p, sizeof p, status);
}

int RG_CMN_DRV_GPS_start_tracking(uint32_t mode, uint32_t accuracy, uint32_t parameter,
                                  uint32_t priority, uint32_t* status) {
  OperationClock clock;
  *status = kGpsStatusFailed;
  if (!ensure_connected()) return kGpsErrNotConnected;
  // Checked after the connection, so an unsupported mode is reported as not connected when the
  // handshake fails too.
  if (mode != 0) return kGpsErrNotSupported;
  // Byte 0 stays zero, which is the one mode accepted, and three 4-byte values follow it: 1 + 3 *
  // 4 = 13.
  uint8_t p[13] = {};
  rg_put_le32(p + 1, accuracy);
  rg_put_le32(p + 5, parameter);
  rg_put_le32(p + 9, priority);
  return send_for_status(kGpsMsgStartTracking, p, sizeof p, status);
}

int RG_CMN_DRV_GPS_set_assist_data(uint8_t type, RgGpsAssistData assist, uint32_t* status) {
  OperationClock clock;
  *status = kGpsStatusFailed;
  if (!ensure_connected()) return kGpsErrNotConnected;
  // Also guards the size table, which is indexed by type below.
  if (type >= kGpsAssistTypes) return kGpsErrNotSupported;
  uint8_t p[1 + kGpsAssistSize] = {};
  p[0] = type;
  // Types differ in how many bytes are sent; the buffer fits the full record, but the message
  // covers just the type byte and that type's size.
  std::memcpy(p + 1, assist.bytes, kGpsAssistSentSize[type]);
  return send_for_status(kGpsMsgSetAssistData, p, 1 + kGpsAssistSentSize[type], status);
}

int RG_CMN_DRV_GPS_tcxo_read(uint16_t* value, uint32_t* status) {
  OperationClock clock;
  *status = kGpsStatusFailed;
  if (!ensure_connected()) return kGpsErrNotConnected;
  // The status byte comes first, then the value in little-endian order, so bytes 0x34 0x12 read as
  // 0x1234. The caller's value is written only on success.
  uint8_t reply[3] = {1, 0, 0};
  if (exchange_short(kGpsMsgTcxoRead, reply, 3) == 0 && reply[0] == 0) {
    *value = rg_get_le16(reply + 1);
    *status = kGpsStatusOk;
  }
  return 0;
}

int RG_CMN_DRV_GPS_cno_retrieve(uint8_t block[kGpsCnoBlockSize], uint32_t* status) {
  OperationClock clock;
  *status = kGpsStatusFailed;
  if (!ensure_connected()) return kGpsErrNotConnected;
  // One status byte precedes the block; the caller's block stays untouched unless that byte is 0.
  uint8_t reply[1 + kGpsCnoBlockSize] = {1};
  if (exchange_short(kGpsMsgCnoRetrieve, reply, static_cast<int>(sizeof reply)) != 0) return 0;
  if (reply[0] != 0) {
    rg_log_error("Failed to retrieve C/No data");
    return 0;
  }
  std::memcpy(block, reply + 1, kGpsCnoBlockSize);
  *status = kGpsStatusOk;
  return 0;
}

// On success with data, the caller owns the response and must release it with rg_free_buffer. The
// outputs are cleared first, so an error return leaves a null response of length 0 and a failed
// status.
int RG_CMN_DRV_GPS_data_pipe(uint32_t n, const uint8_t* data, uint32_t* response_length,
                             uint8_t** response, uint8_t* status) {
  OperationClock clock;
  *status = 1;
  *response_length = 0;
  *response = nullptr;
  if (n > kGpsPipeMax) {
    rg_log_error("Length error, req_len = %d", static_cast<int>(n));
    return kGpsErrLength;
  }
  if (!ensure_connected()) return kGpsErrNotConnected;
  uint8_t p[kGpsPayloadArea] = {};
  p[0] = static_cast<uint8_t>(n);
  // Null data with a nonzero n is sent as n zeros.
  if (n > 0 && data != nullptr) std::memcpy(p + 1, data, n);
  // The payload is a count byte plus the data. For n = 4 the frame's length byte is 5 and the
  // count byte is 4, and the dump covers 7 bytes including the header.
  Frame f(kGpsMsgDataPipe, p, n + 1);
  rg_log("GPS data pipe request, length = %d", static_cast<int>(n));
  rg_hex_dump(f.bytes, n + 3);
  uint8_t reply[kGpsPayloadArea] = {};
  if (rg_cmn_drv_gps_transact(f.bytes, static_cast<int>(kGpsFrameSize), reply,
                              static_cast<int>(kGpsPayloadArea)) != 0) {
    // A failed exchange is an err here, whereas the other operations return 0 and leave their
    // status failed.
    return kGpsErrNotConnected;
  }
  // The length byte cannot claim more than the reply holds after it.
  uint32_t m = reply[0] > kGpsPipeMax ? kGpsPipeMax : reply[0];
  rg_log("GPS data pipe response, length = %d", static_cast<int>(m));
  rg_hex_dump(reply + 1, m);
  if (m > 0) {
    auto* out = new (std::nothrow) uint8_t[m];
    if (out == nullptr) return kGpsErrNoMemory;
    std::memcpy(out, reply + 1, m);
    *response = out;
  }
  *response_length = m;
  // The pipe's status is the response's first byte; an empty response has
  // none and stays failed.
  *status = m > 0 && reply[1] == 0 ? 0 : 1;
  return 0;
}

// Matches the array new in the data pipe; a null buffer is accepted and does nothing.
void rg_free_buffer(uint8_t* buffer) { delete[] buffer; }

int RG_CMN_DRV_GPS_geolocation(uint8_t type, uint8_t parameter1, uint8_t parameter2,
                               uint16_t parameter3, uint8_t fix[kGpsFixRecordSize],
                               uint32_t* status) {
  OperationClock clock;
  *status = kGpsStatusGeolocationPreset;
  if (!ensure_connected()) return kGpsErrNotConnected;
  uint8_t p[5] = {type, parameter1, parameter2, 0, 0};
  // This field is big-endian, unlike the little-endian ones in other messages: 0x1234 goes out as
  // 0x12, 0x34.
  rg_put_be16(p + 3, parameter3);
  uint8_t reply[1] = {1};
  if (exchange(kGpsMsgGeolocation, p, sizeof p, reply, 1) != 0) return 0;
  if (reply[0] == 0) {
    // The reply carries a status byte and no fix, so the record is filled with 0xFF.
    std::memset(fix, 0xFF, kGpsFixRecordSize);
    *status = kGpsStatusOk;
    rg_log("GPS geolocation is successful");
  } else {
    rg_log_error("GPS geolocation failed, rsp_msg = %d", reply[0]);
    *status = reply[0];
  }
  return 0;
}

int RG_CMN_DRV_GPS_geolocation_poll(uint8_t wanted, uint8_t* count, uint8_t* remaining,
                                    RgGpsPollRecord* records, uint32_t* status) {
  OperationClock clock;
  *status = kGpsStatusFailed;
  if (!ensure_connected()) return kGpsErrNotConnected;
  // Laid out as status, record count, number remaining, then the records from byte 3. The caller's
  // outputs are written only after the count has been checked, and records needs room for that
  // many.
  uint8_t reply[kGpsPayloadArea] = {};
  reply[0] = 1;
  if (exchange(kGpsMsgPollGeolocation, &wanted, 1, reply, static_cast<int>(kGpsPayloadArea)) != 0) {
    return 0;
  }
  if (reply[0] != 0) return 0;
  uint8_t n = reply[1];
  // More records than the reply can hold are refused as well: they were
  // never sent, and reporting them would hand out bytes that are not there.
  if (n > kGpsPollMax || n > kGpsPollRecordsInReply) {
    rg_cmn_drv_set_error_string(RgDrvModule::kGps, "Read too many responses %d", n);
    return 0;
  }
  *count = n;
  *remaining = reply[2];
  rg_log("Read %d responses, %d remain", n, reply[2]);
  if (n > 0) std::memcpy(records, reply + 3, n * kGpsPollRecordSize);
  *status = kGpsStatusOk;
  return 0;
}

void rg_cmn_drv_gps_reset_for_test() {
  GpsLink& l = link();
  // Waits for a running exchange to finish, so its socket is not closed underneath it.
  std::lock_guard lock(l.mu);
  close_socket(l);
  l.bound_ms = kGpsReplyBound.count();
  g_connected.store(0);
}

void rg_cmn_drv_gps_set_reply_bound_for_test(std::chrono::milliseconds bound) {
  // Takes effect for deadlines computed from now on; an operation already running keeps the one it
  // has.
  link().bound_ms = bound.count();
}
