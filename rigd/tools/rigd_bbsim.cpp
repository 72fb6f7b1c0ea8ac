// A stand-in for the baseband's test engine: a pseudo-terminal linked at
// the device root's /dev/ttyUSB3, answering relayed requests in the
// test-command framing.
//
//   rigd_bbsim LINK-PATH
//
// Every request is answered with code 6 and its own payload, except:
//   0x0fe1  answered as failed: flags 0x86, code 0x85, text "engine refused"
//   0x0fe2  first answered under a wrong tag, the right answer 2.5 s later
//   0x0fe3  an unsolicited message "unsolicited" first, then the answer
//   0x0fe4  never answered
// and requests that want no response get none.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/common/write_all.h"
#include "server/rg_protocol.h"
#include "tools/rg_client.h"

namespace {

constexpr uint16_t kOpFailed = 0x0fe1;
constexpr uint16_t kOpWrongTag = 0x0fe2;
constexpr uint16_t kOpUnsolicited = 0x0fe3;
constexpr uint16_t kOpSilent = 0x0fe4;
constexpr uint32_t kMaxPayload = 16u << 20;

volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

// A read that ends the stream once a stop was asked for.
ssize_t read_unless_stopped(int fd, uint8_t* p, size_t n) { return g_stop ? 0 : ::read(fd, p, n); }

bool read_exact(int fd, uint8_t* p, size_t n) {
  return rg_read_all_fd(fd, p, n, read_unless_stopped) == n;
}

void send_message(int fd, uint8_t flags, uint8_t tag, uint16_t opcode, uint8_t code,
                  const std::vector<uint8_t>& payload) {
  RgHeader h;
  h.flags = static_cast<uint8_t>(flags | (payload.empty() ? 0 : kRgFlagData));
  h.tag = tag;
  h.opcode = opcode;
  h.code = code;
  const std::vector<uint8_t> b = rg_client_frame_of(h, payload);
  rg_write_all_fd(fd, b.data(), b.size());
}

std::vector<uint8_t> text(const char* s) {
  return std::vector<uint8_t>(s, s + std::strlen(s) + 1);
}

void answer(int fd, const RgHeader& req, const std::vector<uint8_t>& payload) {
  if (req.code & kRgReqNoResponse) return;
  switch (req.opcode) {
    case kOpFailed:
      send_message(fd, kRgFlagResponse | kRgFlagFailure, req.tag, req.opcode, kRgCodeInvalidParameter,
                   text("engine refused"));
      return;
    case kOpWrongTag:
      send_message(fd, kRgFlagResponse, static_cast<uint8_t>(req.tag + 1), req.opcode, kRgCodeSuccess, payload);
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      break;
    case kOpUnsolicited: {
      std::vector<uint8_t> u = {'u', 'n', 's', 'o', 'l', 'i', 'c', 'i', 't', 'e', 'd'};
      send_message(fd, kRgFlagResponse | kRgFlagUnsolicited, 0, req.opcode, kRgCodeSuccess, u);
      break;
    }
    case kOpSilent:
      return;
    default:
      break;
  }
  send_message(fd, kRgFlagResponse, req.tag, req.opcode, kRgCodeSuccess, payload);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rigd_bbsim LINK-PATH\n");
    return 2;
  }
  const std::string link = argv[1];
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("rigd_bbsim: pseudo-terminal");
    return 1;
  }
  const char* slave_name = ptsname(master);
  if (slave_name == nullptr) {
    std::perror("rigd_bbsim: ptsname");
    return 1;
  }
  const std::string slave = slave_name;
  // Raw from the start, and kept open here so the master never sees a
  // hang-up while the daemon has not opened its end yet.
  int keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios t {};
  if (keep < 0 || tcgetattr(keep, &t) != 0) {
    std::perror("rigd_bbsim: slave");
    return 1;
  }
  cfmakeraw(&t);
  tcsetattr(keep, TCSANOW, &t);

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  ::unlink(link.c_str());
  if (::symlink(slave.c_str(), link.c_str()) != 0) {
    std::perror("rigd_bbsim: symlink");
    return 1;
  }
  std::printf("ready %s\n", slave.c_str());
  std::fflush(stdout);

  while (!g_stop) {
    uint8_t hb[kRgHeaderSize];
    if (!read_exact(master, hb, sizeof hb)) break;
    RgHeader h = rg_header_decode(hb);
    if (h.length > kMaxPayload) break;
    std::vector<uint8_t> payload(h.length);
    if (!read_exact(master, payload.data(), payload.size())) break;
    std::fprintf(stderr, "bbsim: request opcode 0x%04x tag 0x%02x length %u\n", h.opcode, h.tag,
                 static_cast<unsigned>(h.length));
    answer(master, h, payload);
  }
  ::unlink(link.c_str());
  ::close(keep);
  ::close(master);
  return 0;
}
