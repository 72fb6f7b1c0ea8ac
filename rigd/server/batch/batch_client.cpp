/*
 * Carries command 0x0c2f to the batch engine and brings back its answers and reports.
 * RG_BATCH_handler_main holds handler_mu while rg_batch_command connects if needed, picks the
 * sub-command and, for start and forward, sends a frame and sleeps in rg_batch_wait_response. A
 * detached listener thread reads the socket: it sends reports out itself and puts an answer in the
 * one-frame slot that wakes the command. The frame stays in the slot until the handler has sent
 * its response and drops it, which lets the listener read on. Stop and state queries work on the
 * shared state file instead of the socket.
 */
#include "server/batch/batch_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "common/rg_bytes.h"
#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/unique_fd.h"
#include "server/rg_connection.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "sysops/sysops.h"

namespace {

// Shared by the command threads and the listener. Where locks nest, the order is handler_mu,
// slot_mu, timing_mu; taking handler_mu while holding slot_mu could deadlock with a command that
// holds handler_mu and wants the slot.
struct BatchState {
  // Held for the whole of each 0x0c2f command: one awaited answer at a time.
  std::mutex handler_mu;
  bool started = false;                // under handler_mu
  std::atomic<bool> initialised{false};  // written under handler_mu
  // Atomic because the listener and the test reset read it without handler_mu. -1 means no
  // connection.
  std::atomic<int> fd{-1};

  // The delivery slot between the listener and the waiting command.
  std::mutex slot_mu;
  // Signalled when the slot is filled or the connection is lost.
  std::condition_variable delivered_cv;
  // Signalled when the slot is emptied, and also when the listener ends, which
  // rg_batch_reset_for_test waits for.
  std::condition_variable consumed_cv;
  std::unique_ptr<RgBatchFrame> slot;
  bool broken = false;  // the listener lost the engine; under slot_mu
  // Set before the thread is created and cleared as its last change to the state; under slot_mu.
  bool listener_running = false;

  std::mutex timing_mu;
  RgBatchTiming timing;
};

BatchState& batch() {
  static BatchState s;
  return s;
}

// Returns a copy, so callers can sleep or wait on the values without holding timing_mu.
RgBatchTiming timing() {
  BatchState& s = batch();
  std::lock_guard l(s.timing_mu);
  return s.timing;
}

// The state file, opened (created 0644 when missing) and locked for one
// read or write.
class LockedStateFile {
 public:
  LockedStateFile() {
    // Shared with the batch engine, so written in place; but never through a
    // link or onto a FIFO or device put in its place.
    if (int e = rg_path_open_file(kBatchStateFile, O_RDWR | O_CREAT, 0644, kRgPathNoLinkedFile, &fd_);
        e != 0) {
      rg_log_error("Failed to open %s, errno = %d (%s)", kBatchStateFile, e, std::strerror(e));
      return;
    }
    // The lock belongs to this open of the file, so a second LockedStateFile in the same process
    // is refused as well. LOCK_NB means a held lock shows up as !ok() at once instead of a wait.
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      rg_log_error("Failed to lock %s, errno = %d (%s)", kBatchStateFile, e, std::strerror(e));
      fd_.reset();
    }
  }
  ~LockedStateFile() {
    if (fd_.valid()) ::flock(fd_.get(), LOCK_UN);
  }
  LockedStateFile(const LockedStateFile&) = delete;
  LockedStateFile& operator=(const LockedStateFile&) = delete;
  int fd() const { return fd_.get(); }
  bool ok() const { return fd_.valid(); }

 private:
  RgUniqueFd fd_;
};

// Writes every byte with one write call; false on a short write.
bool write_frame(int fd, const RgBatchFrame& f) {
  ssize_t w;
  do {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error here; a plain write would raise SIGPIPE,
    // which by default ends the process.
    w = ::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
  } while (w < 0 && errno == EINTR);
  if (w != static_cast<ssize_t>(f.size())) {
    rg_log_error("Failed to write BATCH message, attempted %d bytes, wrote %d",
                 static_cast<int>(f.size()), static_cast<int>(w));
    return false;
  }
  return true;
}

// Reads n bytes; a read of 0 or less is a failure, the third one ends the
// call. *closed reports an end of stream.
bool read_exact(int fd, uint8_t* p, size_t n, bool* closed) {
  // Counts over the whole call and is not reset by progress, so three interruptions spread over
  // one long frame also end it.
  int failures = 0;
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    if (r == 0) *closed = true;
    if (r < 0 && errno != EINTR && errno != EAGAIN) *closed = true;
    if (++failures >= 3) return false;
  }
  return true;
}

// Emptying the slot is also what releases the listener from its wait after a delivery, so this
// runs after answered commands and not just before new ones.
void drop_stale_answer(BatchState& s) {
  std::lock_guard l(s.slot_mu);
  if (s.slot) {
    rg_log("Expected response already exists, deleting...");
    s.slot.reset();
    s.consumed_cv.notify_all();
  }
}

void send_report(const RgBatchFrame& f) {
  RgResponsePtr b = rg_rsp_make();
  if (!b) return;
  rg_rsp_set_flags(b.get(), kRgRspUnsolicited);
  // Cannot wrap below zero: RG_BATCH_read_response refuses frames shorter than the header. A
  // 14-byte report has a 6-byte body.
  uint32_t body = static_cast<uint32_t>(f.size()) - kBatchFrameHeader;
  if (body > 0 && rg_rsp_alloc_data(b.get(), body)) {
    rg_rsp_put_bytes(b.get(), f.data() + kBatchFrameHeader, body);
  }
  // A report without a body never went through the data calls, so a code still unset is made a
  // success here.
  if (rg_rsp_get_code(b.get()) == kRgCodeNotSet) rg_rsp_set_code(b.get(), kRgCodeSuccess);
  if (RG_BATCH_is_failure(f)) rg_rsp_set_flags(b.get(), kRgRspFailure);
  auto req = rg_req_build(kRgBatchOpcode, 0, 0, {});
  if (req) rg_rsp_send(b.get(), req.get());
}

// Runs under handler_mu. On failure initialised stays false, so the next command tries again.
bool initialise(BatchState& s) {
  rg_log("Attempting to start BATCH engine");
  RG_BATCH_start_engine();
  rg_log("Started BATCH engine successfully, attempting to connect");
  // Has to come before the connect: the engine may connect back as a client as soon as it accepts,
  // and that connection is to get no reports.
  rg_exclude_next_client();
  int send_fd = -1, recv_fd = -1;
  if (RG_BATCH_connect(&send_fd, &recv_fd) != 0) return false;
  rg_log("Connected to BATCH engine successfully");
  // Stored before the thread starts, because the listener takes its descriptor from here.
  s.fd = send_fd;
  {
    std::lock_guard l(s.slot_mu);
    // Left over from a lost connection, this would end the next wait at once without an answer.
    s.broken = false;
    // Set ahead of the thread; set afterwards, it could overwrite the false of a listener that had
    // already ended.
    s.listener_running = true;
  }
  try {
    std::thread(rg_batch_listener_thread).detach();
  } catch (const std::system_error&) {
    rg_log_error("Failed to start BATCH listener thread");
    {
      std::lock_guard l(s.slot_mu);
      s.listener_running = false;
    }
    RG_BATCH_close(send_fd, recv_fd);
    s.fd = -1;
    return false;
  }
  rg_log("Created listener thread");
  // The new listener cannot clear this too early: its clean-up needs handler_mu, which the calling
  // command still holds.
  s.initialised = true;
  return true;
}

// One try at the engine's socket: the connected socket, or -1 with the
// try's errno in *e.
int connect_once(const std::string& path, int* e) {
  RgUniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Strictly less, since the copy below includes the terminating zero.
  if (fd.valid() && path.size() < sizeof a.sun_path) {
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd.release();
  }
  *e = errno;
  return -1;
}

}  // namespace

int RG_BATCH_start_engine() {
  BatchState& s = batch();
  // The flag outlives a failed connect and a lost connection, so reconnecting does not run the
  // program again.
  if (!s.started) {
    // The engine detaches itself, so the shell returns at once.
    platform::sys::shell(kBatchEngineProgram);
    s.started = true;
  }
  return 0;
}

int RG_BATCH_connect(int* send_fd, int* recv_fd) {
  RgBatchTiming t = timing();
  std::string path = platform::device_path(std::string(kBatchSocketDir) + kBatchSocketName);
  // Sleeps between tries but not after the last: the default 10 tries with 1-second gaps sleep
  // about 9 seconds in all, with handler_mu held by the command.
  for (int attempt = 1; attempt <= t.connect_tries; ++attempt) {
    int e = 0;
    int fd = connect_once(path, &e);
    if (fd >= 0) {
      *send_fd = fd;
      *recv_fd = fd;
      return 0;
    }
    rg_log_error("Connect to BATCH engine try #%d failed, errno = %d (%s)", attempt, e,
                 std::strerror(e));
    if (attempt < t.connect_tries) std::this_thread::sleep_for(t.connect_interval);
  }
  return 1;
}

void RG_BATCH_close(int send_fd, int recv_fd) {
  if (send_fd >= 0) ::close(send_fd);
  // RG_BATCH_connect gives one descriptor for both directions; closing it twice could hit a
  // descriptor another thread has just opened.
  if (recv_fd >= 0 && recv_fd != send_fd) ::close(recv_fd);
}

uint16_t RG_BATCH_get_state() {
  LockedStateFile f;
  if (!f.ok()) return kBatchStateUnknown;
  char buf[16] = {};
  // Reads at most 15 bytes, so the zeroed last byte ends the string whatever the file holds.
  ssize_t n = ::pread(f.fd(), buf, sizeof buf - 1, 0);
  if (n < 0) return kBatchStateUnknown;
  // A file nobody has written yet (just created) holds no claim: idle.
  const char* p = buf;
  while (*p == ' ') ++p;
  if (*p == '\0') return kBatchStateIdle;
  char* end = nullptr;
  unsigned long v = std::strtoul(p, &end, 16);
  // "zz" has no hex digit, so end stays at p and the state is unknown; "  ff" parses to 0xff and
  // is returned as it is.
  if (end == p || v > 0xFFFF) return kBatchStateUnknown;
  return static_cast<uint16_t>(v);
}

void RG_BATCH_stop() {
  // The state read locks and unlocks the file on its own, so it has to finish before f is opened
  // below, or f would fail to lock. An unknown state is not idle and goes on to the write attempt.
  if (RG_BATCH_get_state() == kBatchStateIdle) return;
  LockedStateFile f;
  if (!f.ok()) return;
  char buf[8];
  // Padded to four characters, "   2" covers the old word in place; the file is not truncated.
  int n = std::snprintf(buf, sizeof buf, "%4x", kBatchStateStop);
  if (::pwrite(f.fd(), buf, static_cast<size_t>(n), 0) != n) {
    int e = errno;
    rg_log_error("Failed to write %s, errno = %d (%s)", kBatchStateFile, e, std::strerror(e));
  }
}

int RG_BATCH_send_request(int fd, uint16_t p1, uint16_t p2, const uint8_t* data, uint32_t len) {
  RgBatchTiming t = timing();
  int sleeps = 0;
  while (RG_BATCH_get_state() != kBatchStateIdle) {
    // With the default 10 tries this sleeps ten times 100 ms and reads the state eleven times
    // before giving up. A file that cannot be locked reads as unknown and counts as busy too.
    if (sleeps++ >= t.busy_tries) return kBatchSendBusy;
    std::this_thread::sleep_for(t.busy_interval);
  }
  // Twelve bytes come before the data: length, id, p1 and p2. Two data bytes give a total of 14,
  // and that total includes the length field itself.
  RgBatchFrame f(len + 12);
  rg_put_be32(f.data(), len + 12);
  rg_put_be32(f.data() + 4, kBatchMsgStart);
  rg_put_be16(f.data() + 8, p1);
  rg_put_be16(f.data() + 10, p2);
  if (len > 0) std::memcpy(f.data() + 12, data, len);
  return write_frame(fd, f) ? 0 : 1;
}

int RG_BATCH_send_message(int fd, uint32_t id, const uint8_t* data, uint32_t len) {
  // Does not wait for idle as RG_BATCH_send_request does: a busy engine or an unknown state is
  // refused on the first look.
  if (RG_BATCH_get_state() != kBatchStateIdle) return kBatchSendBusy;
  RgBatchFrame f(len + kBatchFrameHeader);
  rg_put_be32(f.data(), len + kBatchFrameHeader);
  rg_put_be32(f.data() + 4, id);
  if (len > 0) std::memcpy(f.data() + kBatchFrameHeader, data, len);
  return write_frame(fd, f) ? 0 : 1;
}

int RG_BATCH_read_response(int fd, std::unique_ptr<RgBatchFrame>* frame) {
  bool closed = false;
  uint8_t head[kBatchFrameHeader];
  if (!read_exact(fd, head, sizeof head, &closed)) return 1;
  uint32_t total = rg_get_be32(head);
  // Checked before allocating. The lower bound also lets callers read the id at offset 4 without a
  // check of their own.
  if (total < kBatchFrameHeader || total > kBatchMaxFrame) {
    rg_log_error("Invalid BATCH message length = %u", total);
    return 1;
  }
  auto f = std::make_unique<RgBatchFrame>(total);
  std::memcpy(f->data(), head, sizeof head);
  // A total of exactly 8 is a complete frame with no body.
  if (total > kBatchFrameHeader &&
      !read_exact(fd, f->data() + kBatchFrameHeader, total - kBatchFrameHeader, &closed)) {
    return 1;
  }
  *frame = std::move(f);
  return 0;
}

// The status word sits at offset 8 in an answer but at offset 10 in a report, behind the report's
// first body word. In a report, status 3 counts as no failure just like 0, while 5 is a failure.
int RG_BATCH_is_failure(const RgBatchFrame& f) {
  if (f.size() < kBatchFrameHeader) return 1;
  uint32_t id = rg_get_be32(f.data() + 4);
  if (id == kBatchMsgReport) {
    // A report too short to hold a status is still passed on, without the failure flag.
    if (f.size() < 12) return 0;
    uint16_t status = rg_get_be16(f.data() + 10);
    return status != 0 && status != 3 ? 1 : 0;
  }
  // An answer without its status word cannot be taken as a success.
  if (f.size() < 10) return 1;
  return rg_get_be16(f.data() + 8) != 0 ? 1 : 0;
}

void rg_batch_listener_thread() {
  BatchState& s = batch();
  // Kept for the thread's lifetime, so the clean-up below can tell whether s.fd is still this
  // connection.
  const int fd = s.fd;
  for (;;) {
    std::unique_ptr<RgBatchFrame> f;
    if (RG_BATCH_read_response(fd, &f) != 0) {
      uint8_t c;
      // Tells a dead connection from a passing read failure. MSG_PEEK leaves the byte in the
      // stream, and MSG_DONTWAIT keeps a quiet but open socket from blocking here.
      ssize_t peek = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (peek == 0 || (peek < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    uint32_t id = rg_get_be32(f->data() + 4);
    rg_log("Received BATCH message, id = 0x%08x", id);
    // Reports skip the slot, so they reach clients even when no command is waiting.
    if (id == kBatchMsgReport) {
      send_report(*f);
      continue;
    }
    std::unique_lock l(s.slot_mu);
    if (s.slot) rg_log("Expected response already exists, deleting...");
    s.slot = std::move(f);
    s.delivered_cv.notify_all();
    // An answer nobody takes (its command gave up) must not stop the
    // reports: wait only a little longer than a command would.
    s.consumed_cv.wait_for(l, timing().answer_bound + std::chrono::seconds(1),
                           [&] { return !s.slot; });
  }
  // The engine went away: wake a waiting command, then forget the
  // connection so that the next command connects again.
  {
    std::lock_guard l(s.slot_mu);
    s.broken = true;
    s.delivered_cv.notify_all();
  }
  // Taken only after broken is set and slot_mu is released: a waiting command holds handler_mu,
  // and it must wake and finish before this lock can be had.
  std::lock_guard h(s.handler_mu);
  if (s.fd == fd) {
    RG_BATCH_close(fd, fd);
    s.fd = -1;
    s.initialised = false;
  }
  {
    std::lock_guard l(s.slot_mu);
    // Cleared after the descriptor is closed, since rg_batch_reset_for_test takes it to mean that
    // this thread has finished with the shared state.
    s.listener_running = false;
    s.consumed_cv.notify_all();
  }
  // Only once the connection is forgotten: a command that follows the line
  // connects again instead of writing to the closed one.
  rg_log_error("BATCH engine closed the connection");
}

void rg_batch_wait_response(RgResponseBuilder* b) {
  BatchState& s = batch();
  // The early returns below rely on this: time-out, lost connection, failed allocation and an
  // answer without a body all leave the failure code.
  rg_rsp_set_code(b, kRgCodeFailure);
  std::unique_lock l(s.slot_mu);
  // The condition is checked before sleeping, so an answer that arrived between the send and this
  // call is not missed.
  if (!s.delivered_cv.wait_for(l, timing().answer_bound, [&] { return s.slot || s.broken; })) {
    rg_log_error("Waiting for BATCH response timed out");
    return;
  }
  if (!s.slot) return;
  // The reference stays valid because slot_mu is held until the body is copied. The frame is left
  // in the slot for drop_stale_answer.
  const RgBatchFrame& f = *s.slot;
  if (f.size() > kBatchFrameHeader) {
    auto body = static_cast<uint32_t>(f.size() - kBatchFrameHeader);
    if (!rg_rsp_alloc_data(b, body)) return;
    // A failure reported by the engine sets the flag only; the code below is still success,
    // because the exchange itself worked.
    if (RG_BATCH_is_failure(f)) rg_rsp_set_flags(b, kRgRspFailure);
    rg_rsp_put_bytes(b, f.data() + kBatchFrameHeader, body);
    rg_rsp_set_code(b, kRgCodeSuccess);
  }
}

void rg_batch_forward(uint32_t id, RgRequest* req, RgResponseBuilder* b) {
  int r = RG_BATCH_send_message(batch().fd, id, rg_req_get_cursor_ptr(req),
                                rg_req_get_remaining(req));
  if (r == 0) {
    rg_batch_wait_response(b);
    return;
  }
  if (!rg_rsp_alloc_data(b, 2)) return;
  rg_rsp_set_code(b, kRgCodeSuccess);
  rg_rsp_set_flags(b, kRgRspFailure);
  // The send result becomes the body: busy, 0x401, goes out as the bytes 04 01, and a failed write
  // as 00 01.
  rg_rsp_put_u16(b, static_cast<uint16_t>(r));
}

namespace {

void start_batch(int fd, RgRequest* req, RgResponseBuilder* b) {
  // Two words for p1 and p2 plus at least two bytes of data, counted after the sub-command has
  // been read.
  if (!rg_req_check_remaining_min(req, 6, b)) return;
  uint16_t p1 = rg_req_get_u16(req);
  uint16_t p2 = rg_req_get_u16(req);
  rg_log("Sending RIGD->BATCH start batch request");
  // Both words have been taken, so the cursor and the remaining length cover the data alone. Busy
  // and write errors both end as a plain failure here, unlike in rg_batch_forward.
  if (RG_BATCH_send_request(fd, p1, p2, rg_req_get_cursor_ptr(req), rg_req_get_remaining(req)) != 0) {
    rg_rsp_set_code(b, kRgCodeFailure);
    return;
  }
  rg_batch_wait_response(b);
}

// The engine's state; one it does not define answers as unknown.
void answer_state(RgResponseBuilder* b) {
  if (!rg_rsp_alloc_data(b, 2)) return;
  uint16_t state = RG_BATCH_get_state();
  rg_rsp_set_code(b, kRgCodeSuccess);
  // 0 to 3 go out unchanged; a stored 4 is answered as 0xFFFF with the failure flag, as is a file
  // that could not be read.
  if (state > 3) {
    rg_rsp_put_u16(b, kBatchStateUnknown);
    rg_rsp_set_flags(b, kRgRspFailure);
    return;
  }
  rg_rsp_put_u16(b, state);
}

}  // namespace

// Expects the caller to hold handler_mu. The connection comes before the length check, so even a
// request that is too short makes the client connect.
void rg_batch_command(RgRequest* req, RgResponseBuilder* b) {
  BatchState& s = batch();
  if (!s.initialised) {
    initialise(s);
  } else {
    rg_log("BATCH already initialized");
  }
  if (!s.initialised) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Error init batch engine");
    return;
  }
  if (!rg_req_check_length_min(req, 2, b)) return;
  // An answer left from a command that gave up is not this command's.
  drop_stale_answer(s);
  uint16_t sub = rg_req_get_u16(req);
  switch (sub) {
    case kBatchSubStart:
      start_batch(s.fd, req, b);
      return;
    case kBatchSubStop:
      RG_BATCH_stop();
      rg_rsp_set_code(b, kRgCodeSuccess);
      return;
    case kBatchSubState:
      answer_state(b);
      return;
    case kBatchSubForward3:
      rg_batch_forward(kBatchMsgForward3, req, b);
      return;
    case kBatchSubForward4:
      rg_batch_forward(kBatchMsgForward4, req, b);
      return;
    default:
      rg_rsp_set_code(b, kRgCodeBadSubcommand);
      return;
  }
}

extern "C" void RG_BATCH_handler_main(RgRequest* req) {
  BatchState& s = batch();
  RgResponsePtr b = rg_rsp_make();
  if (!b) return;
  // Deferred so that lock() runs inside the try and a failure to lock is answered instead of
  // thrown out of the handler.
  std::unique_lock<std::mutex> lock(s.handler_mu, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error& e) {
    rg_rsp_set_error(b.get(), kRgCodeDriverFailure, "Error locking mutex: %s (%d)",
                     e.code().message().c_str(), e.code().value());
    rg_rsp_send(b.get(), req);
    return;
  }
  rg_batch_command(req, b.get());
  rg_rsp_send(b.get(), req);
  // Still under handler_mu, so it cannot remove an answer meant for another command.
  drop_stale_answer(s);
}

void rg_batch_set_timing_for_test(const RgBatchTiming& t) {
  BatchState& s = batch();
  std::lock_guard l(s.timing_mu);
  s.timing = t;
}

void rg_batch_reset_for_test() {
  BatchState& s = batch();
  int fd = s.fd;
  // Ends the listener's blocking read but does not close the descriptor; the listener does that in
  // its clean-up.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  {
    std::unique_lock l(s.slot_mu);
    // handler_mu must not be held yet: the listener needs it to finish. The wait is bounded, so a
    // stuck listener delays a test by 5 seconds at most.
    s.consumed_cv.wait_for(l, std::chrono::seconds(5), [&] { return !s.listener_running; });
    s.slot.reset();
    s.broken = false;
  }
  std::lock_guard h(s.handler_mu);
  s.started = false;
  s.initialised = false;
  s.fd = -1;
  std::lock_guard t(s.timing_mu);
  s.timing = RgBatchTiming{};
}
