/*
 * Carries out the master clear on both processors. For the application processor a detached thread
 * waits briefly, writes the recovery command file and restarts into recovery, so the caller has
 * its answer before the wipe begins. For the baseband the whole exchange runs on the caller's
 * thread: settle, open the serial port with retries, set it raw, send one 13-byte request and
 * judge the 12-byte header that comes back. Both entry points return 0 on every path and report
 * failure through the status. The pauses and limits of the baseband exchange live in one shared
 * timing object that tests can change.
 */
#include "drivers/system/invm.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/rg_codes.h"
#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/common/error_text.h"
#include "drivers/common/file_replace.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/unique_fd.h"
#include "sysops/sysops.h"

namespace {

constexpr auto kResponseGrace = std::chrono::milliseconds(100);

// Atomic, so a test may change a value while a transfer runs on another thread. Each is loaded
// separately when needed. With the defaults an absent port costs 4 s of settling and 30 tries of 1
// s, about 34 s.
struct Timing {
  std::atomic<int> settle_ms{4000};
  std::atomic<int> retry_ms{1000};
  std::atomic<int> tries{30};
  std::atomic<int> answer_ms{5000};
};
Timing& timing() {
  static Timing t;
  return t;
}

constexpr size_t kHeaderSize = 12;
constexpr uint16_t kMasterClearOpcode = 0x0012;

// The command file is replaced whole: recovery never reads half of it, and
// a link in its place is never written through.
bool write_recovery_command() {
  RgPathParent cache;
  // The parent directory is held open and the folder is made relative to it, so the path is not
  // resolved a second time. A folder that already exists counts as success.
  int e = rg_path_parent(kRgInvmRecoveryDir, kRgPathAnywhere, &cache);
  if (e == 0 && ::mkdirat(cache.dir.get(), cache.name.c_str(), 0770) != 0 && errno != EEXIST) e = errno;
  if (e != 0) {
    rg_log_error("mkdir %s failed, errno=%d(%s)", kRgInvmRecoveryDir, e, std::strerror(e));
    return false;
  }
  const auto* text = reinterpret_cast<const uint8_t*>(kRgInvmRecoveryText);
  // The length comes from strlen, so the terminating null stays out of the file.
  RgReplaceResult r = rg_replace_file(kRgInvmRecoveryCommand,
                                      std::span(text, std::strlen(kRgInvmRecoveryText)), 0600);
  if (!r.ok()) {
    rg_log_error("write %s failed, errno=%d(%s)", kRgInvmRecoveryCommand, r.error,
                 std::strerror(r.error));
    return false;
  }
  return true;
}

// Nobody joins this thread, so a failed command file shows up in the log alone; the caller has
// long been told status 0.
void* rg_cmn_drv_invm_master_clear_thread(void*) {
  std::this_thread::sleep_for(kResponseGrace);
  // Recovery wipes only with its command file in place; without it a
  // restart into recovery would do nothing the station asked for.
  if (write_recovery_command()) {
    platform::sys::reboot(platform::sys::RebootKind::kRestartWithCommand, "recovery");
  }
  return nullptr;
}

void sleep_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Returns a descriptor the caller must close, or -1. The pause follows every failed open, the last
// one included, and zero tries gives up at once. O_NOCTTY keeps the port from becoming the
// process's controlling terminal.
int open_port() {
  const int tries = timing().tries.load();
  std::string path = platform::device_path(kRgInvmBasebandPort);
  for (int i = 0; i < tries; ++i) {
    rg_log("open dev\n");
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
    sleep_ms(timing().retry_ms.load());
  }
  rg_log_error("Reached max number of retries, giving up...\n");
  return -1;
}

// On false, errno is left for the caller to report.
bool make_raw(int fd) {
  struct termios t {};
  if (tcgetattr(fd, &t) != 0) return false;
  // Assigned whole rather than masked, which also switches off CR/NL translation and XON/XOFF, as
  // either would alter or swallow binary bytes.
  t.c_iflag = IGNBRK | IGNPAR;
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // 115200 baud, 8 bits, receiver on, modem lines ignored, RTS/CTS; the
  // stop-bit, parity-odd and hang-up bits stay as they were.
  t.c_cflag = (t.c_cflag & 0x7fffe640u) | 0x800018b2u;
  // Without ICANON off, a read would wait for a newline that a binary header need not contain;
  // echo would send the answer back to the baseband.
  t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL);
  // Drops input that arrived before the request, so stale bytes are not taken for the answer's
  // header.
  tcflush(fd, TCIFLUSH);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

// The answer's header, or false when the port fails, closes or stays
// silent past the bound.
bool read_header(int fd, uint8_t* h) {
  size_t have = 0;
  // One deadline covers the whole header, so an answer trickling in byte by byte cannot extend the
  // wait. The steady clock is unaffected by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timing().answer_ms.load());
  while (have < kHeaderSize) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    // The header may come in pieces: after 5 bytes the next read asks for 7. Asking for no more
    // than is missing leaves the payload unread.
    ssize_t r = ::read(fd, h + have, kHeaderSize - have);
    rg_log("Attempted to read %d bytes and read %d bytes.\n", static_cast<int>(kHeaderSize - have),
           static_cast<int>(r));
    if (r <= 0) return false;
    have += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

// Each value is judged on its own, and 0 is kept as a real setting: no pause, no tries, or no wait
// for the answer.
void rg_cmn_drv_invm_set_timing_for_test(int settle_ms, int retry_ms, int tries, int answer_ms) {
  Timing& t = timing();
  t.settle_ms = settle_ms < 0 ? 4000 : settle_ms;
  t.retry_ms = retry_ms < 0 ? 1000 : retry_ms;
  t.tries = tries < 0 ? 30 : tries;
  t.answer_ms = answer_ms < 0 ? 5000 : answer_ms;
}

// Status 0 means that the thread was started, not that the wipe will succeed.
int RG_CMN_DRV_INVM_master_clear(uint32_t* status) {
  *status = 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int r = pthread_create(&thread, &attr, rg_cmn_drv_invm_master_clear_thread, nullptr);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    int e = errno;
    rg_cmn_drv_set_error_string(RgDrvModule::kInvm,
                                "Ceate reboot master clear thread failed, status=%d, err=%d(%s)", r, e,
                                std::strerror(e));
    *status = kRgInvmThreadFailed;
    return 0;
  }
  rg_log("Create reboot thread %d successful", r);
  return 0;
}

// The status starts as failed, so every early return reports failure without setting it again; the
// accepted answer at the end is what clears it. The descriptor closes itself on each path.
int RG_CMN_DRV_AUX_transfer(uint32_t* status) {
  *status = kRgInvmBasebandFailed;
  sleep_ms(timing().settle_ms.load());
  RgUniqueFd fd(open_port());
  if (!fd.valid()) {
    rg_log_error("Failed to init the engine! aux_status = %d.\n", 1);
    return 0;
  }
  if (!make_raw(fd.get())) {
    int e = errno;
    rg_log_error("Failed to set the engine port raw, errno = %d (%s)\n", e, std::strerror(e));
    return 0;
  }
  rg_log("engine init finished\n");

  // Flags 0, tag 0, the opcode, response wanted, length 1; payload {1}.
  const uint8_t request[kHeaderSize + 1] = {0, 0, kMasterClearOpcode >> 8, kMasterClearOpcode & 0xFF,
                                            0, 0, 0, 0, 0, 0, 0, 1, 1};
  rg_hex_dump(request, sizeof request);
  ssize_t w = ::write(fd.get(), request, sizeof request);
  // A short write is a failure and the rest is not sent.
  if (w != static_cast<ssize_t>(sizeof request)) {
    rg_log_error("Failed to write to engine device, attempted to write %d bytes, but wrote %d.\n",
                 static_cast<int>(sizeof request), static_cast<int>(w));
    rg_log_error("Write data to aux engine failed!\n");
    return 0;
  }
  rg_log("Successfully wrote %d bytes.\n", static_cast<int>(w));
  rg_log("Transferred %d byte(s) CMD opcode = 0x%04x to aux engine succeeded.\n",
         static_cast<int>(w), kMasterClearOpcode);
  rg_log("write finished\n");

  uint8_t h[kHeaderSize];
  if (!read_header(fd.get(), h)) {
    rg_log_error("Failed to read  engine device.\n");
    rg_log_error("Reading header failed!\n");
    return 0;
  }
  rg_log("Successfully read %d bytes.\n", static_cast<int>(kHeaderSize));
  rg_hex_dump(h, sizeof h);
  // Byte 5 of the header decides the result; any other code leaves the failure status in place.
  if (h[5] == kRgCodeSuccess || h[5] == kRgCodeNotSet) *status = 0;
  return 0;
}
