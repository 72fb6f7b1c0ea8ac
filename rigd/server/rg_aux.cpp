/*
 * Relays requests over a serial port to another engine and brings its answers back. A relay opens
 * the port if need be, notes the opcode and tag it awaits, writes the framed request and sleeps
 * until the answer is there or its time is up. A detached reader thread takes in the messages,
 * sends unsolicited ones on to the clients and hands the others to the waiting relay if they
 * match. Both sides meet in one shared state, where send_mu admits one exchange at a time and
 * await_mu guards the awaited pair and the delivered answer. Drivers' own requests go through the
 * same relay.
 */
#include "server/rg_aux.h"

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/common/write_all.h"
#include "server/rg_connection.h"
#include "server/rg_dispatch.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

// State shared by the relays and the reader thread. opening and attempts belong to init_mu; the
// atomics are those read without a lock, such as fd by the reader and initialised by each relay.
struct AuxState {
  // One opening attempt at a time; relays that arrive during it wait for
  // it and share its outcome.
  std::mutex init_mu;
  std::condition_variable init_cv;
  bool opening = false;
  // A count, so that a waiter notices the end of its attempt even if another has begun before it
  // wakes; from opening alone it couldn't tell the two apart.
  uint64_t attempts = 0;  // finished opening attempts
  std::atomic<bool> initialised{false};
  std::atomic<int> fd{-1};

  std::mutex send_mu;  // one whole exchange at a time; taken before await_mu
  std::mutex await_mu;
  std::condition_variable await_cv;
  uint16_t awaited_opcode = kRgAuxNoOpcode;
  int awaited_tag = kRgAuxNoTag;
  std::unique_ptr<RgMessage> delivered;

  std::atomic<int> open_tries{kRgAuxOpenTries};
  std::atomic<int> open_interval_ms{1000};
  std::atomic<int> bound_override_s{-1};
};

AuxState& aux() {
  static AuxState s;
  return s;
}

// A broken port fails every read at once; pause before the next try.
constexpr auto kReadFailurePause = std::chrono::milliseconds(200);

bool apply_serial_settings(int fd) {
  struct termios t {};
  if (tcgetattr(fd, &t) != 0) return false;
  // Assigned whole, which also turns off CR/NL translation and XON/XOFF. Otherwise a payload byte
  // 0x0D could arrive as 0x0A, and 0x11 could be swallowed.
  t.c_iflag = IGNBRK | IGNPAR;
  // With output processing on, a byte 0x0A could go out as 0x0D 0x0A and shift the rest of the
  // message.
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Binary data has no line ends to wait for, a byte 0x03 mustn't raise a signal, and the engine
  // mustn't get its own bytes echoed.
  t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL);
  // 8 data bits, receiver on, modem lines ignored, no parity and no
  // RTS/CTS flow control; the other control bits stay as they were.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  if (cfsetispeed(&t, B115200) != 0 || cfsetospeed(&t, B115200) != 0) return false;
  // Drops input that came in before the opening, so the reader doesn't take old bytes for a
  // header.
  tcflush(fd, TCIFLUSH);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

// The caller holds await_mu. rg_aux_set_expected locks it itself, so it can't be used in these
// places: the mutex isn't recursive.
void clear_expected_locked(AuxState& s) {
  s.awaited_opcode = kRgAuxNoOpcode;
  s.awaited_tag = kRgAuxNoTag;
}

// Reads the fixed-size header first, because its length says how many payload bytes follow. After
// false, m may be partly filled and mustn't be used.
bool read_message(RgMessage* m) {
  rg_log("Attempt to read aux engine response header");
  uint8_t h[kRgHeaderSize];
  if (!rg_aux_read(kRgHeaderSize, h)) {
    rg_log_error("Reading header failed!");
    return false;
  }
  m->header = rg_header_decode(h);
  rg_log("Successfully read RIGD header.  RIGD opcode = 0x%04x, length = %d: ", m->header.opcode,
         static_cast<int>(m->header.length));
  rg_hex_dump(h, sizeof h);
  if (m->header.length == 0) return true;
  // The length comes from the wire, so it is bounded before memory is sized by it.
  if (m->header.length > kRgMaxPayload) {
    rg_log_error("Out of memory - malloc failed on rigd_buff.");
    return false;
  }
  m->payload.assign(m->header.length, 0);
  if (!rg_aux_read(m->payload.size(), m->payload.data())) {
    rg_log_error("Read response data failed!");
    return false;
  }
  rg_log("Read response data success, data length = %d: ", static_cast<int>(m->payload.size()));
  // The header is dumped for each message, the body only for opcodes that permit it.
  if (rg_body_may_be_logged(m->header.opcode)) rg_hex_dump(m->payload.data(), m->payload.size());
  return true;
}

// Runs on the reader thread. Opcode and tag must both match. While nothing is awaited the tag is
// 0xFFFF, which a one-byte tag can't equal, so an answer arriving then is logged and dropped.
void deliver(std::unique_ptr<RgMessage> m) {
  AuxState& s = aux();
  std::lock_guard lock(s.await_mu);
  if (m->header.tag == s.awaited_tag && m->header.opcode == s.awaited_opcode) {
    if (s.delivered) {
      rg_log_error(
          "Received expected aux engine response while previous response exists! Old opcode = "
          "0x%04x, seq_tag = 0x%02x",
          s.delivered->header.opcode, s.delivered->header.tag);
    }
    s.delivered = std::move(m);
    // Cleared under the same lock as the delivery, so a second copy of the answer counts as
    // unexpected.
    clear_expected_locked(s);
    s.await_cv.notify_all();
    return;
  }
  rg_log_error("Received unexpected solicited aux engine response!");
  rg_log_error("Expected opcode = 0x%04x, seq_tag = 0x%02x; Received opcode = 0x%04x. seq_tag = 0x%02x",
               s.awaited_opcode, s.awaited_tag, m->header.opcode, m->header.tag);
}

void* rg_aux_reader_thread(void*) {
  for (;;) {
    // A new message each round, since deliver() may keep the last one for the relay.
    std::unique_ptr<RgMessage> m(new (std::nothrow) RgMessage);
    if (!m) {
      rg_log_error("Out of memory - malloc failed on rigd");
      rg_log_error("Failure to read aux engine");
      std::this_thread::sleep_for(kReadFailurePause);
      continue;
    }
    if (!read_message(m.get())) {
      rg_log_error("Failure to read aux engine");
      std::this_thread::sleep_for(kReadFailurePause);
      continue;
    }
    // Tested before any matching, so an unsolicited message can't end a relay's wait, even with
    // the awaited opcode and tag.
    if (m->header.flags & kRgFlagUnsolicited) {
      rg_send_unsolicited(m->header, m->payload);
      continue;
    }
    deliver(std::move(m));
  }
  return nullptr;
}

// Waits for the awaited answer up to the deadline (monotonic; spurious
// wake-ups wait on). Takes the answer or clears the awaited pair.
std::unique_ptr<RgMessage> await_answer(uint32_t timeout_s) {
  AuxState& s = aux();
  std::unique_lock lock(s.await_mu);
  // Looks at the stored answer and not at the notification, so an answer delivered between the
  // write and this wait is found at once.
  auto have = [&s] { return s.delivered != nullptr; };
  if (timeout_s == 0) {
    s.await_cv.wait(lock, have);
  } else if (!s.await_cv.wait_until(
                 lock, std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s), have)) {
    rg_log_error("Waiting for aux response time out, time out = %d seconds",
                 static_cast<int>(timeout_s));
  }
  std::unique_ptr<RgMessage> m = std::move(s.delivered);
  // The lock is still held from the last look at delivered, so no answer can slip in between.
  // Later ones find nothing awaited and don't stay behind for the next relay.
  if (!m) clear_expected_locked(s);
  return m;
}

// Whole seconds less one, but at least 1, because 0 would mean waiting without limit. A time-out
// of 10000 ms gives 9, 1500 ms gives 1, and an opcode without an entry gives 9. Only the override
// can yield 0.
uint32_t bound_for(uint16_t opcode) {
  int o = aux().bound_override_s.load();
  if (o >= 0) return static_cast<uint32_t>(o);
  const RgOpcodeEntry* e = rg_find_opcode_entry(opcode);
  uint32_t t = e ? e->timeout_ms / 1000 : kRgAuxDriverBoundS + 1;
  return t > 1 ? t - 1 : 1;
}

}  // namespace

int rg_aux_open() {
  AuxState& s = aux();
  const std::string path = platform::device_path(kRgAuxDevice);
  const int tries = s.open_tries.load();
  for (int i = 1; i <= tries; ++i) {
    // Opened without waiting for the modem lines; the reader's reads block,
    // so the flag is cleared once the port ignores those lines (CLOCAL).
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      if (!apply_serial_settings(fd)) {
        rg_log_error("Aux engine device settings failed, errno = %d", errno);
      }
      const int fl = ::fcntl(fd, F_GETFL);
      if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        rg_log_error("Aux engine device blocking mode failed, errno = %d", errno);
      }
      // Stored before the reader starts, as the reader takes the descriptor from here for its
      // reads.
      s.fd.store(fd);
      rg_log("Aux engine device open success, fd = %d", fd);
      return 0;
    }
    rg_log_error("Aux engine device open try #%d failed, error = %d", i, errno);
    // No pause after the last try: 30 tries at 1000 ms make 29 pauses, so giving up takes about 29
    // seconds.
    if (i < tries) std::this_thread::sleep_for(std::chrono::milliseconds(s.open_interval_ms.load()));
  }
  rg_log_error("Reached max number of retries, giving up...");
  return 1;
}

namespace {

// Opens the port and starts the reader; true when both are done.
bool open_and_start_reader() {
  int status = rg_aux_open();
  if (status != 0) {
    rg_log_error("Failed to init the aux engine! aux_status = %d", status);
    return false;
  }
  // Detached because nobody joins the reader, whose loop has no end.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0 ||
      pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
    rg_log_error("Listener thread attribute set error");
    return false;
  }
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, rg_aux_reader_thread, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    rg_log_error("Listener thread detach error");
    return false;
  }
  rg_log("Successfully init aux engine interface!");
  return true;
}

}  // namespace

bool rg_aux_init() { return rg_aux_init_within(0); }

// The first caller makes the attempt itself, and callers arriving meanwhile wait for its result.
// wait_s limits only that waiting, not the attempt.
bool rg_aux_init_within(uint32_t wait_s) {
  AuxState& s = aux();
  std::unique_lock lock(s.init_mu);
  if (s.initialised.load()) return true;
  if (s.opening) {
    const uint64_t current = s.attempts;
    auto ended = [&] { return s.attempts != current; };
    if (wait_s == 0) {
      s.init_cv.wait(lock, ended);
    } else if (!s.init_cv.wait_for(lock, std::chrono::seconds(wait_s), ended)) {
      rg_log_error("Waiting for the aux engine to open timed out, time out = %d seconds",
                   static_cast<int>(wait_s));
      return false;
    }
    // A waiter doesn't start an attempt of its own after a failed one; the next call does.
    return s.initialised.load();
  }
  s.opening = true;
  // Released while opening, which can take many seconds. Otherwise later callers would block on
  // the mutex, where wait_s has no effect.
  lock.unlock();
  const bool ok = open_and_start_reader();
  lock.lock();
  // Stored before the count goes up and the waiters wake, so whoever sees the attempt ended also
  // sees its outcome.
  if (ok) s.initialised.store(true);
  s.opening = false;
  ++s.attempts;
  s.init_cv.notify_all();
  return ok;
}

int rg_aux_write(size_t n, const uint8_t* buf) {
  int fd = aux().fd.load();
  if (fd < 0) {
    rg_log_error("Aux engine device is not open!");
    return 0;
  }
  // A partial write counts as a failure, since the engine would have only part of a message.
  const size_t done = rg_write_all_fd(fd, buf, n);
  if (done != n) {
    rg_log_error("Failed to write to aux engine device, attempted to write %d bytes, but wrote %d",
                 static_cast<int>(n), static_cast<int>(done));
    return 0;
  }
  return 1;
}

int rg_aux_read(size_t n, uint8_t* buf) {
  if (rg_read_all_fd(aux().fd.load(), buf, n) != n) {
    rg_log_error("Failed to read aux engine device");
    return 0;
  }
  return 1;
}

void rg_aux_set_expected(uint16_t opcode, int tag) {
  AuxState& s = aux();
  // Both values change under one lock, so the reader can't compare against a new opcode with an
  // old tag.
  std::lock_guard lock(s.await_mu);
  s.awaited_opcode = opcode;
  s.awaited_tag = tag;
}

void rg_aux_relay(RgRequest* req, RgResponseBuilder* b, uint32_t timeout_s) {
  AuxState& s = aux();
  // A relay arriving during an opening waits for it within its own bound.
  if (!s.initialised.load() && !rg_aux_init_within(timeout_s)) {
    rg_rsp_set_error(b, kRgCodeAuxUnavailable, "Aux RIGD engine not available");
    return;
  }
  const RgHeader& rh = req->header;
  rg_log("Handle command opcode = 0x%04x", rh.opcode);
  // Held until the answer is taken or given up, because there is room for only one awaited pair.
  // Other relays queue here.
  std::lock_guard send_lock(s.send_mu);
  const bool want_answer = (rh.code & kRgReqNoResponse) == 0;
  // Must come before the write: the engine may answer before this thread runs on, and deliver()
  // would drop that answer as unexpected.
  if (want_answer) rg_aux_set_expected(rh.opcode, rh.tag);

  int status = 0;
  const size_t total = kRgHeaderSize + static_cast<size_t>(rh.length);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[total]);
  if (!buf) {
    rg_log_error("Out of memory - malloc failed on write_buff, length = %d",
                 static_cast<int>(rh.length));
    status = -3;
  } else {
    rg_header_encode(rh, buf.get());
    if (rh.length != 0 && req->payload) {
      std::memcpy(buf.get() + kRgHeaderSize, req->payload.get(), rh.length);
    }
    rg_log("RIGD opcode = 0x%04x, length = %d", rh.opcode, static_cast<int>(rh.length));
    rg_log("Sending %d bytes to AUX engine: ", static_cast<int>(total));
    rg_hex_dump(buf.get(), rg_body_may_be_logged(rh.opcode) ? total : kRgHeaderSize);
    if (!rg_aux_write(total, buf.get())) {
      rg_log_error("Write data to aux engine failed!");
      status = -1;
    }
  }
  if (status != 0) {
    // Withdraws the pair set above, as await_answer, which would otherwise clear it, isn't
    // reached.
    rg_aux_set_expected(kRgAuxNoOpcode, kRgAuxNoTag);
    rg_rsp_set_error(b, kRgCodeAuxUnavailable,
                     "Failed to send request to aux rigd engine, status = %d", status);
    return;
  }
  rg_log("Transferred %d byte(s) RIGD opcode = 0x%04x to aux engine succeeded.",
         static_cast<int>(total), rh.opcode);
  // Success here means only that the bytes were written. No pair was set, so an answer sent anyway
  // is dropped by deliver().
  if (!want_answer) {
    rg_log("No response required.");
    rg_rsp_set_code(b, kRgCodeSuccess);
    return;
  }
  std::unique_ptr<RgMessage> answer = await_answer(timeout_s);
  if (!answer) {
    rg_rsp_set_error(b, kRgCodeTimeout, "Aux RIGD wait response time out");
    return;
  }
  rg_log("Successfully received the expected response");
  if (answer->header.flags & kRgFlagFailure) rg_rsp_set_flags(b, kRgRspFailure);
  if (answer->header.flags & kRgFlagUnsolicited) rg_rsp_set_flags(b, kRgRspUnsolicited);
  if (answer->header.length != 0 && !rg_rsp_alloc_data(b, answer->header.length)) {
    rg_log_error("Unable to allocate %d for response", static_cast<int>(answer->header.length));
    return;
  }
  rg_rsp_set_code(b, answer->header.code);
  // The payload has exactly the header's length, because read_message sized it so; it therefore
  // fits the space just allocated.
  rg_rsp_put_bytes(b, answer->payload.data(), answer->payload.size());
}

void rg_aux_handle_command(RgRequest* req, RgResponseBuilder* b) {
  rg_aux_relay(req, b, bound_for(req->header.opcode));
}

void rg_aux_send_request(uint16_t opcode, uint32_t length, const uint8_t* data,
                         RgResponseBuilder* b) {
  std::span<const uint8_t> payload;
  // Null data gives an empty payload, whatever length says.
  if (data != nullptr) payload = {data, length};
  std::unique_ptr<RgRequest> req = rg_req_build(opcode, 0, 0, payload, 0);
  if (!req) {
    rg_rsp_set_error(b, kRgCodeNoMemory, "Allocate %d bytes for generic buffer failed",
                     static_cast<int>(length));
    return;
  }
  int o = aux().bound_override_s.load();
  rg_aux_relay(req.get(), b, o >= 0 ? static_cast<uint32_t>(o) : kRgAuxDriverBoundS);
}

// True means only that an exchange was tried. A time-out or an unavailable engine shows in
// answer->code, so callers must look at that too.
bool rg_aux_ask_with(RgAuxSendFn send, uint16_t opcode, std::span<const uint8_t> payload,
                     RgBasebandAnswer* answer) {
  RgResponsePtr b = rg_rsp_make();
  if (!b) return false;
  send(opcode, static_cast<uint32_t>(payload.size()), payload.data(), b.get());
  answer->code = rg_rsp_get_code(b.get());
  answer->failed = rg_rsp_is_failure(b.get()) != 0;
  // When the response has no data, answer->data keeps what the caller had in it.
  if (b->data) answer->data.assign(b->data.get(), b->data.get() + b->write_cursor);
  return true;
}

bool rg_aux_baseband_link(uint16_t opcode, std::span<const uint8_t> payload,
                          RgBasebandAnswer* answer) {
  return rg_aux_ask_with(rg_aux_send_request, opcode, payload, answer);
}

void rg_aux_register_baseband_link() { rg_baseband_link_set(rg_aux_baseband_link); }

// With tries at 0 the opening loop doesn't run, and opening fails at once.
void rg_aux_set_open_policy_for_test(int tries, std::chrono::milliseconds interval) {
  aux().open_tries.store(tries);
  aux().open_interval_ms.store(static_cast<int>(interval.count()));
}

// Applies to client commands and drivers' requests alike; 0 makes them wait without limit.
void rg_aux_set_bound_for_test(uint32_t seconds) {
  aux().bound_override_s.store(static_cast<int>(seconds));
}

extern "C" void RG_AUX_handler_main(RgRequest* req) { rg_rsp_run(req, rg_aux_handle_command); }
