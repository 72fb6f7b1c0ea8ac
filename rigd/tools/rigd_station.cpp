// The test station: sends one request to the daemon and prints the answer.
//
//   rigd_station [--local PATH | --tcp HOST:PORT] [--tag N] [--no-response]
//                [--timeout SECONDS] OPCODE [HEX-PAYLOAD]
//
// Without --local or --tcp it uses the local socket under the device root
// (RIGD_ROOT). Unsolicited messages that arrive first are printed too.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devroot/devroot.h"
#include "server/rg_listener.h"
#include "tools/rg_client.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: rigd_station [--local PATH | --tcp HOST:PORT] [--tag N] [--no-response]\n"
               "                    [--timeout SECONDS] OPCODE [HEX-PAYLOAD]\n"
               "example: rigd_station --tcp 127.0.0.1:11000 0x0050 010203\n");
}

// Base 0 accepts 0x0050 as 80, but also reads a leading zero as octal, so 0101 is 65. Trailing
// characters are refused, and -1 wraps to a huge value that the max check rejects. On failure the
// output is untouched.
bool parse_number(const char* s, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  // strtoul sets errno on overflow but does not clear it on success.
  errno = 0;
  unsigned long v = std::strtoul(s, &end, 0);
  if (errno != 0 || end == s || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// Separators are dropped before pairing, so "01:02 03" and "010203" both give the bytes 1, 2, 3.
// An odd digit count is refused, and bytes are appended to whatever the output holds.
bool parse_hex(const std::string& s, std::vector<uint8_t>* out) {
  std::string digits;
  for (char c : s) {
    if (c == ' ' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    out->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string local = platform::device_path(kRgLocalSocketPath);
  std::string tcp;
  unsigned long tag = 1, timeout_s = 70;
  uint8_t flags = 0;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option given last without its value fails this test and lands among the positional
    // arguments, where the number or hex parsing below refuses it.
    if (a == "--local" && i + 1 < argc) {
      local = argv[++i];
    } else if (a == "--tcp" && i + 1 < argc) {
      tcp = argv[++i];
    } else if (a == "--tag" && i + 1 < argc) {
      if (!parse_number(argv[++i], 255, &tag)) return usage(), 2;
    } else if (a == "--timeout" && i + 1 < argc) {
      if (!parse_number(argv[++i], 3600, &timeout_s)) return usage(), 2;
    } else if (a == "--no-response") {
      flags = kRgReqNoResponse;
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else {
      rest.push_back(a);
    }
  }
  unsigned long opcode = 0;
  std::vector<uint8_t> payload;
  // The order matters: the count is checked before rest[0] and rest[1] are touched.
  if (rest.empty() || rest.size() > 2 || !parse_number(rest[0].c_str(), 0xFFFF, &opcode) ||
      (rest.size() == 2 && !parse_hex(rest[1], &payload))) {
    usage();
    return 2;
  }

  int fd;
  // A TCP address wins when both kinds are given.
  if (!tcp.empty()) {
    size_t colon = tcp.rfind(':');
    unsigned long port = 0;
    if (colon == std::string::npos || !parse_number(tcp.c_str() + colon + 1, 65535, &port)) {
      usage();
      return 2;
    }
    fd = rg_client_connect_tcp(tcp.substr(0, colon), static_cast<uint16_t>(port));
  } else {
    fd = rg_client_connect_local(local);
  }
  if (fd < 0) {
    std::fprintf(stderr, "rigd_station: cannot connect: %s\n", std::strerror(errno));
    return 1;
  }
  // The casts lose nothing, since parsing capped the opcode at 0xFFFF and the tag at 255.
  if (!rg_client_send(fd, static_cast<uint16_t>(opcode), static_cast<uint8_t>(tag), flags,
                      payload)) {
    std::fprintf(stderr, "rigd_station: send failed: %s\n", std::strerror(errno));
    ::close(fd);
    return 1;
  }
  // Waiting here would only run into the time-out.
  if (flags & kRgReqNoResponse) {
    std::printf("sent; no response wanted\n");
    ::close(fd);
    return 0;
  }
  for (;;) {
    // The 3600-second cap keeps the product at 3,600,000 or less, which fits an int. Each message
    // gets a fresh time-out, so unrelated traffic can lengthen the total wait.
    auto m = rg_client_receive(fd, static_cast<int>(timeout_s * 1000));
    if (!m) {
      std::fprintf(stderr, "rigd_station: no response\n");
      ::close(fd);
      return 1;
    }
    std::printf("%s\n", rg_client_describe(*m).c_str());
    // Only a solicited message with both the same tag and the same opcode ends the loop; with tag
    // 1 sent, a reply tagged 2 is printed and skipped. A failed response that matches also ends
    // it, and the exit status is still 0.
    if (!(m->header.flags & kRgFlagUnsolicited) && m->header.tag == tag &&
        m->header.opcode == opcode) {
      break;
    }
  }
  ::close(fd);
  return 0;
}
