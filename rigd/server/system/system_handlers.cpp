/*
 * Answers the commands that concern the whole phone: entering and leaving the suspend modes, ADB
 * control, the boot check, the AT link test and a small calculator. Most bodies only fill a
 * response builder, which the entry points at the end hand to the common runner. SUSPEND differs,
 * because going back to normal restarts the phone and the answer has to leave before that. Its
 * state is the engine mode and the display-owned flag, which are set together once the user
 * interface has been stopped. The two waiting times are shared variables so that tests can shorten
 * them.
 */
#include "server/system/system_handlers.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/common/driver_status.h"
#include "drivers/common/error_text.h"
#include "drivers/common/unique_fd.h"
#include "drivers/display/display_owned.h"
#include "drivers/system/power.h"
#include "properties/properties.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "sysops/sysops.h"

namespace {

// The wire value is not the engine mode: 1 on the wire means normal and 0 means suspend. Both
// directions of the lookup use these rows, so each value may appear once only.
constexpr RgSuspendMode kSuspendModes[] = {
    {0, kRgModeSuspend},
    {1, kRgModeNormal},
    {2, kRgModeSuspend2},
};

// With this bit set in the action byte the request asks for the current mode, and the other seven
// bits are ignored.
constexpr uint8_t kSuspendQuery = 0x80;
constexpr const char* kLp2Control = "/sys/module/cpuidle/parameters/lp2_in_idle";
constexpr const char* kLinkPort = "/dev/ts0710mux5";
constexpr char kLinkProbe[] = "0000AT+TEST";  // sent with its terminating zero
constexpr const char* kLinkGood = "+TEST:OK";
constexpr size_t kLinkReplyMax = 1024;

std::atomic<int> g_suspend_settle_ms{1000};
std::atomic<int> g_link_reply_ms{5000};

void sleep_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Stops the user interface so the hardware tests have the phone to
// themselves.
void enter_suspend(RgEngineMode target) {
  platform::sys::shell("stop media");
  platform::sys::shell("stop zygote");
  // Neither a missing control file nor a failed write stops the mode change; both are only logged.
  RgUniqueFd lp2(::open(platform::device_path(kLp2Control).c_str(), O_WRONLY | O_CLOEXEC));
  if (!lp2.valid()) {
    rg_log("Couldn't open lp2 control. Continue anyway");
  } else if (::write(lp2.get(), "N", 1) != 1) {
    rg_log_error("Writing lp2 control failed, errno = %d", errno);
  }
  // Gives the stopped services time to let go of the hardware. The display flag and the new mode
  // come after the pause, and the flag comes first, so whoever sees the suspend mode also finds
  // the display marked as owned.
  sleep_ms(g_suspend_settle_ms.load());
  rg_display_owned.store(1);
  rg_set_engine_mode(target);
}

// Leaving suspend takes a restart: answer first, then restart.
void restart_to_normal(RgRequest* req, RgResponseBuilder* b) {
  // Starts as a failure, so a prepare call that returns 0 without writing the status is not taken
  // for success.
  uint32_t status = kRgRestartFailed;
  int err = RG_CMN_DRV_RESTART_prepare(&status);
  if (err != 0 || status != 0) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_RESTART_get_error_string,
                         "Phone restart needed but failed to restart: error= %d,status= %d", err,
                         static_cast<int>(status));
  } else {
    rg_rsp_set_code(b, kRgCodeSuccess);
  }
  // A failed preparation is still answered, with its error, but the phone is then not restarted
  // and the mode stays as it was.
  bool failed = rg_rsp_is_failure(b) != 0;
  rg_rsp_send(b, req);
  if (failed) return;
  err = RG_CMN_DRV_RESTART_restart_phone(&status);
  // The answer has already gone out, so a restart that fails here can only be logged.
  rg_log("After RG_CMN_DRV_RESTART_restart_phone call, err = %d, status = %d", err,
         static_cast<int>(status));
}

// Builds the answer; returns true when the restart path has already sent it.
bool suspend(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 1, b)) return false;
  uint8_t action = rg_req_get_u8(req);
  rg_log("SUSPEND - Action = %d", action);
  RgEngineMode current = rg_get_engine_mode();
  if (action & kSuspendQuery) {
    // Translates the engine mode back to its wire value; kRgModeSuspend2, for example, is reported
    // as 2.
    const RgSuspendMode* m = rg_suspend_mode_lookup(kRgSuspendNotGiven, current);
    if (m == nullptr) {
      rg_rsp_set_error(b, kRgCodeDriverFailure, "Engine reported unknown mode = %d", current);
      return false;
    }
    if (rg_rsp_alloc_data(b, 1)) {
      rg_rsp_put_u8(b, m->wire_value);
      rg_rsp_set_code(b, kRgCodeSuccess);
    }
    return false;
  }
  int wire = action & 0x7F;
  const RgSuspendMode* m = rg_suspend_mode_lookup(wire, kRgSuspendNotGiven);
  if (m == nullptr) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid SUSPEND mode %d", wire);
    return false;
  }
  RgEngineMode target = m->engine_mode;
  rg_log("Attempting to set mode %d, current mode = %d", target, current);
  // Repeating a request succeeds without stopping the interface and waiting again. A change
  // between the two suspend modes is not a repeat and goes through enter_suspend in full.
  if (target == current) {
    rg_log("Already in requested mode!");
    rg_rsp_set_code(b, kRgCodeSuccess);
    return false;
  }
  if (target == kRgModeNormal) {
    rg_log("Need to restart the phone to normal mode");
    restart_to_normal(req, b);
    return true;
  }
  // enter_suspend reports no result, so success is set beforehand. The caller sends the answer
  // only after this function returns, which means after the settling pause.
  rg_rsp_set_code(b, kRgCodeSuccess);
  enter_suspend(target);
  return false;
}

// Waits for the reply up to the bound, then reads what came.
ssize_t read_reply(int fd, char* buf, size_t n) {
  pollfd p{fd, POLLIN, 0};
  // poll returns 0 on timeout without setting errno, so ETIMEDOUT is filled in for the caller's
  // log line. On -1 the errno from poll is kept.
  int r = ::poll(&p, 1, g_link_reply_ms.load());
  if (r != 1) {
    errno = r == 0 ? ETIMEDOUT : errno;
    return -1;
  }
  return ::read(fd, buf, n);
}

// The probe and its reply: four bytes of the mux, then the good word.
bool probe_link(int fd) {
  ssize_t w = ::write(fd, kLinkProbe, sizeof kLinkProbe);
  if (w != static_cast<ssize_t>(sizeof kLinkProbe)) {
    rg_log_error("Unable to write to %s, Error:%d", kLinkPort, errno);
    return false;
  }
  // One byte longer than the largest read and filled with zeros, so the reply is terminated when
  // it is logged as a string.
  char reply[kLinkReplyMax + 1] = {};
  ssize_t n = read_reply(fd, reply, kLinkReplyMax);
  if (n < 0) {
    rg_log_error("Read %s failed %d", kLinkPort, errno);
    return false;
  }
  // Twelve is the four leading bytes plus the eight of "+TEST:OK". The length test keeps a shorter
  // reply from matching, and anything after the twelfth byte is ignored.
  if (n >= 12 && std::memcmp(reply + 4, kLinkGood, 8) == 0) return true;
  rg_log_error("%s returned unexpected data : %s", kLinkPort, reply);
  return false;
}

bool link_good() {
  // O_NOCTTY keeps the port from becoming the daemon's controlling terminal. The descriptor is
  // closed by hand below so that a failing close can be logged; that failure does not change the
  // test's result.
  int fd = ::open(platform::device_path(kLinkPort).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    rg_log_error("Unable to open port %s; Error:%d", kLinkPort, errno);
    return false;
  }
  bool good = probe_link(fd);
  if (::close(fd) != 0) rg_log_error("Close %s failed %d", kLinkPort, errno);
  return good;
}

// ADB on (1) or off (0), through the property the init script watches.
void set_adb(uint8_t value, RgResponseBuilder* b) {
  if (value > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid ADB data");
    return;
  }
  // On success nothing is written to the builder: the success code that rg_ctrl_adb_handle set
  // beforehand stands.
  int r = property_set("rigd.ctrl_adb", value == 1 ? "1" : "0");
  if (r != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "%s ADB failed, result = %d", value == 1 ? "Enable" : "Disable", r);
  }
}

}  // namespace

// The row returned belongs to a constant table, so the pointer stays valid and must not be freed.
const RgSuspendMode* rg_suspend_mode_lookup(int wire_value, int engine_mode) {
  if (wire_value != kRgSuspendNotGiven && engine_mode != kRgSuspendNotGiven) {
    rg_log_error("Both the engine mode and suspend mode values populated");
    return nullptr;
  }
  for (const RgSuspendMode& m : kSuspendModes) {
    // The key that was given decides which column is compared. Wire value 2 finds the
    // kRgModeSuspend2 row, and engine mode kRgModeNormal finds the row with wire value 1.
    if (wire_value != kRgSuspendNotGiven ? m.wire_value == wire_value : m.engine_mode == engine_mode) {
      return &m;
    }
  }
  return nullptr;
}

RgCompareResult rg_compare_compute(uint16_t op, uint32_t a, uint32_t b) {
  auto flag = [](bool v) { return RgCompareResult{kRgCompareOk, v ? 1u : 0u}; };
  // Only the low byte of b counts as the shift distance, so 0x104 shifts by 4. Distances from 32
  // to 255 give 0 explicitly, because C++ leaves such shifts of a 32-bit value undefined.
  uint32_t shift = b & 0xFFu;
  switch (op) {
    case 0: return flag(a > b);
    case 1: return flag(a < b);
    case 2: return flag(a >= b);
    case 3: return flag(a <= b);
    case 4: return flag(a == b);
    case 5: return flag(a != b);
    // Operators 6 and 7 are logical and 8 to 10 are bitwise: for a = 2 and b = 1, operator 6 gives
    // 1 while operator 9 gives 0.
    case 6: return flag(a != 0 && b != 0);
    case 7: return flag(a != 0 || b != 0);
    case 8: return {kRgCompareOk, a ^ b};
    case 9: return {kRgCompareOk, a & b};
    case 10: return {kRgCompareOk, a | b};
    case 11:
      // Tested before adding, since the unsigned sum would silently wrap. With b = 1 the limit is
      // 0xFFFFFFFE, so a = 0xFFFFFFFF is an overflow.
      if (a > 0xFFFFFFFFu - b) return {kRgCompareOverflow, 0};
      return {kRgCompareOk, a + b};
    case 12:
      if (b == 0) return {kRgCompareDivByZero, 0};
      return {kRgCompareOk, a / b};
    case 13:
      if (b == 0) return {kRgCompareDivByZero, 0};
      return {kRgCompareOk, a % b};
    case 14: return {kRgCompareOk, shift >= 32 ? 0u : a << shift};
    case 15: return {kRgCompareOk, shift >= 32 ? 0u : a >> shift};
    default: return {kRgCompareBadOperator, 0};
  }
}

void rg_ctrl_adb_handle(RgRequest* req, RgResponseBuilder* b) {
  // An empty payload reads as action 0, which then fails its length check.
  uint8_t action = rg_req_get_u8(req);
  rg_log("CTRL ADB - Action = %d", action);
  // Success is assumed first; the failing branches below, and set_adb, replace it with their own
  // code.
  rg_rsp_set_code(b, kRgCodeSuccess);
  switch (action) {
    case 0: {
      if (!rg_req_check_length_equal(req, 2, b)) return;
      uint8_t value = rg_req_get_u8(req);
      set_adb(value, b);
      return;
    }
    case 1:
      rg_rsp_set_error(b, kRgCodeDriverFailure, "GET CTRL ADB is not supportd  ");
      return;
    default:
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid ADB action");
      return;
  }
}

void rg_pwr_up_chk_handle(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  rg_log("PWR_UP_CHK action = %d", action);
  if (action != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid parameter in RIGD req: %d ", action);
    return;
  }
  char value[PROP_VALUE_MAX] = {};
  property_get("sys.boot_completed", value, "0");
  // Only the exact text "1" counts as booted. An unset property reads as "0" through the default,
  // and a phone still booting is a successful answer carrying 0, not an error.
  uint8_t booted = std::strcmp(value, "1") == 0 ? 1 : 0;
  if (!booted) rg_log("sys.boot_completed = %s", value);
  rg_rsp_success_u8(b, booted);
}

void rg_link_test_handle(RgRequest* req, RgResponseBuilder* b) {
  bool good = link_good();
  // The request's payload is echoed back whether or not the link works; only the code tells the
  // result. An empty payload skips the allocation.
  uint32_t n = rg_req_get_length(req);
  if (n != 0) {
    if (!rg_rsp_alloc_data(b, n)) return;
    rg_rsp_put_bytes(b, req->payload.get(), n);
  }
  rg_rsp_set_code(b, good ? kRgCodeSuccess : kRgCodeFailure);
}

void rg_compare_handle(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 11, b)) return;
  uint8_t action = rg_req_get_u8(req);
  uint16_t op = rg_req_get_u16(req);
  uint8_t type1 = rg_req_get_u8(req);
  uint16_t len1 = rg_req_get_u16(req);
  rg_req_get_u8(req);  // the second operand's type is not examined
  uint16_t len2 = rg_req_get_u16(req);
  if (type1 != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid parameter: %d", type1);
    return;
  }
  // The fields read so far take 9 bytes and the two operands 4 each, which makes 17 for the whole
  // payload. The first operand's type is checked earlier, so a wrong type is reported ahead of a
  // wrong length.
  if (!rg_req_check_length_equal(req, 17, b)) return;
  // Two bytes of status and four of value.
  if (!rg_rsp_alloc_data(b, 6)) return;
  if (action != 0 || len1 != 4 || len2 != 4) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter,
                     "At least one Invalid parameter: action=%d operand1_len=%d operand2_len=%d",
                     action, len1, len2);
    return;
  }
  uint32_t a = rg_req_get_u32(req);
  uint32_t bv = rg_req_get_u32(req);
  RgCompareResult r = rg_compare_compute(op, a, bv);
  rg_rsp_put_u16(b, r.status);
  if (r.status == kRgCompareOk) rg_rsp_put_u32(b, r.value);
  rg_rsp_set_code(b, kRgCodeSuccess);
  // A failed computation keeps the success code, because the command itself was carried out. The
  // failure shows in the flag and in the status, which then goes without a value: 7 / 0 yields
  // status 1 alone.
  if (r.status != kRgCompareOk) rg_rsp_set_flags(b, kRgRspFailure);
}

void rg_system_set_timing_for_test(int suspend_settle_ms, int link_reply_ms) {
  // Zero is accepted as a real setting: the settling pause is skipped, and the link's poll returns
  // at once.
  g_suspend_settle_ms = suspend_settle_ms < 0 ? 1000 : suspend_settle_ms;
  g_link_reply_ms = link_reply_ms < 0 ? 5000 : link_reply_ms;
}

// Does not use the common runner, because the restart path sends its own answer. Sending only when
// suspend() returns false keeps it to one answer per request; if no builder can be made, none is
// sent.
extern "C" void RG_SUSPEND_handler_main(RgRequest* req) {
  RgResponsePtr b = rg_rsp_make();
  if (!b) return;
  if (!suspend(req, b.get())) rg_rsp_send(b.get(), req);
}

extern "C" void RG_CTRL_ADB_handler_main(RgRequest* req) { rg_rsp_run(req, rg_ctrl_adb_handle); }
extern "C" void RG_PWR_UP_CHK_handler_main(RgRequest* req) { rg_rsp_run(req, rg_pwr_up_chk_handle); }
extern "C" void RG_LINK_TEST_handler_main(RgRequest* req) { rg_rsp_run(req, rg_link_test_handle); }
extern "C" void RG_COMPARE_handler_main(RgRequest* req) { rg_rsp_run(req, rg_compare_handle); }
