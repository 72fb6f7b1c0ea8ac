#include "server/rg_dispatch.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "common/rg_log.h"
#include "server/rg_connection.h"
#include "server/rg_response.h"
#include "sysops/sysops.h"

namespace {

std::mutex g_table_mu;
std::span<const RgOpcodeEntry> g_table;
std::atomic<RgEngineMode> g_engine_mode{kRgModeNormal};
std::atomic<RgWallClockReader> g_clock_reader{nullptr};

int read_wall_clock(struct timeval* tv) {
  RgWallClockReader r = g_clock_reader.load();
  return r != nullptr ? r(tv) : gettimeofday(tv, nullptr);
}

// The first day after the epoch: a phone whose clock was never set.
constexpr time_t kClockGuardSeconds = 86400;

void* rg_command_thread(void* arg);

// Sets the wall clock forward when it stands on the epoch's first day;
// false after setting a 0x87 text on b.
bool clock_guard(RgResponseBuilder* b) {
  struct timeval tv {};
  if (read_wall_clock(&tv) != 0) {
    int e = errno;
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to get time of day, errno = %d (%s)", e,
                     strerror(e));
    return false;
  }
  if (tv.tv_sec < kClockGuardSeconds) {
    rg_log("Setting system time to 1970 + 1day");
    struct timespec ts {};
    ts.tv_sec = kClockGuardSeconds;
    ts.tv_nsec = static_cast<long>(tv.tv_usec) * 1000;
    if (platform::sys::set_wall_clock(ts) != 0) {
      int e = errno;
      rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to set time of day, errno = %d (%s)", e,
                       strerror(e));
      return false;
    }
  }
  return true;
}

// Waits for the done flag until the deadline (a monotonic one: the daemon
// may set the wall clock itself); spurious wake-ups wait on.
bool wait_done(RgRequest* req, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(req->done_mu);
  return req->done_cv.wait_until(lock, deadline, [req] { return req->done != 0; });
}

}  // namespace

void rg_set_opcode_table(std::span<const RgOpcodeEntry> table) {
  std::lock_guard lock(g_table_mu);
  g_table = table;
}

void rg_set_wall_clock_reader_for_test(RgWallClockReader reader) { g_clock_reader.store(reader); }

RgEngineMode rg_get_engine_mode() { return g_engine_mode.load(); }

void rg_set_engine_mode(RgEngineMode mode) { g_engine_mode.store(mode); }

bool rg_require_suspend(RgResponseBuilder* b) {
  if ((rg_get_engine_mode() & kRgModeSuspend) != 0) return true;
  rg_rsp_set_error(b, kRgCodeNeedSuspend, "Phone must be in suspend mode");
  return false;
}

const RgOpcodeEntry* rg_find_opcode_entry(uint16_t opcode) {
  std::span<const RgOpcodeEntry> table;
  {
    std::lock_guard lock(g_table_mu);
    table = g_table;
  }
  for (const RgOpcodeEntry& e : table) {
    uint16_t op = static_cast<uint16_t>(e.opcode & 0xFFFFu);
    if (op == kRgOpcodeDefault || op == opcode) return &e;
  }
  return nullptr;
}

void rg_dispatch(std::unique_ptr<RgRequest> req) {
  const uint16_t opcode = req->header.opcode;
  rg_log("Creating thread for RIGD 0x%04x", opcode);
  RgResponsePtr b = rg_rsp_make();
  bool started = false;

  const RgOpcodeEntry* entry = rg_find_opcode_entry(opcode);
  if (entry == nullptr || entry->handler == nullptr) {
    rg_log_error("Opcode 0x%04x was not found", opcode);
    rg_rsp_set_code(b.get(), kRgCodeNotFound);
  } else if (clock_guard(b.get())) {
    const uint32_t timeout_s = entry->timeout_ms / 1000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    RgRequest* shared = req.get();
    int rc = rg_start_detached_thread(rg_command_thread, shared);
    if (rc != 0) {
      rg_rsp_set_error(b.get(), kRgCodeDriverFailure,
                       "Creating handler thread failed, status = %d (%s)", rc, strerror(rc));
    } else {
      started = true;
      if (!wait_done(shared, deadline)) {
        rg_rsp_set_error(b.get(), kRgCodeTimeout, "Handler thread timed out, time out = %d seconds",
                         static_cast<int>(timeout_s));
      }
    }
  }

  if (!started) {
    if (rg_rsp_is_failure(b.get())) rg_rsp_send(b.get(), req.get());
    return;  // the request is freed here
  }
  // From here the command thread owns the request. The time-out answer
  // and the hand-over happen under one hold of the delete lock, so a late
  // handler response can never follow the time-out answer, and a handler
  // answer that got out first is not followed by one.
  RgRequest* r = req.release();
  std::lock_guard lock(r->delete_mu);
  if (rg_rsp_is_failure(b.get()) && !r->answered) rg_rsp_send_held(b.get(), r);
  r->deleted = 1;
  r->delete_cv.notify_all();
}

namespace {

void* rg_command_thread(void* arg) {
  auto* req = static_cast<RgRequest*>(arg);
  const uint16_t opcode = req->header.opcode;
  {
    RgResponsePtr b = rg_rsp_make();
    const RgOpcodeEntry* entry = rg_find_opcode_entry(opcode);
    if (entry == nullptr || entry->handler == nullptr) {
      rg_log_error("Opcode 0x%04x was not found", opcode);
      rg_rsp_set_code(b.get(), kRgCodeNotFound);
    } else if (entry->mode != kRgModeAny &&
               static_cast<int>(entry->mode) != rg_get_engine_mode()) {
      rg_log_error("RIGD Mode Error!  Current mode = %d, rigd mode = %d", rg_get_engine_mode(),
                   static_cast<int>(entry->mode));
      rg_rsp_set_code(b.get(), kRgCodeWrongMode);
    } else {
      // The log shows the low 32 bits of the handler's address.
      auto addr = reinterpret_cast<uintptr_t>(entry->handler);
      rg_log("For thread %d, executing function pointer 0x%08x for RIGD opcode 0x%04x",
             static_cast<int>(syscall(SYS_gettid)), static_cast<unsigned>(addr & 0xFFFFFFFFu),
             opcode);
      entry->handler(req);
    }
    if (rg_rsp_is_failure(b.get())) rg_rsp_send(b.get(), req);
  }
  {
    std::lock_guard lock(req->done_mu);
    req->done = 1;
    req->done_cv.notify_all();
  }
  {
    std::unique_lock lock(req->delete_mu);
    req->delete_cv.wait(lock, [req] { return req->deleted != 0; });
  }
  rg_log("Delete RIGD request for RIGD opcode 0x0%04x", opcode);
  delete req;
  return nullptr;
}

}  // namespace
