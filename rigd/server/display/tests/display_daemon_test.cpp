// The display, HDMI and TV-out commands inside a daemon: the real program
// while the phone's interface has the screen, and the daemon with
// simulated display hardware once SUSPEND has handed the screen over.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/rg_bytes.h"
#include "daemon_harness.h"
#include "sim_edid.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kDisp = 0x0037;
constexpr uint16_t kTvOut = 0x0071;
constexpr uint16_t kHdmi = 0x0081;
constexpr uint16_t kSuspend = 0x0036;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

class DisplayDaemon : public ::testing::Test {
 protected:
  void put(const std::string& phone, const std::string& bytes) {
    fs::create_directories(fs::path(root_.host(phone)).parent_path());
    std::ofstream(root_.host(phone), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string get(const std::string& phone) {
    std::ifstream f(root_.host(phone), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  void start(const char* program) {
    daemon_ = std::make_unique<Daemon>(program, root_);
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->log();
  }
  // One request and its one answer.
  RgClientMessage ask(int fd, uint16_t opcode, const Bytes& payload) {
    auto m = exchange(fd, opcode, tag_++, payload);
    EXPECT_TRUE(m) << std::hex << opcode;
    return m ? *m : RgClientMessage{};
  }
  // The next message on the connection (a streamed dump packet).
  RgClientMessage next(int fd) {
    uint8_t h[kRgHeaderSize];
    RgClientMessage m{};
    if (!read_all(fd, h, sizeof h)) {
      ADD_FAILURE() << "no further message";
      return m;
    }
    m.header = rg_header_decode(h);
    m.payload.resize(m.header.length);
    EXPECT_TRUE(read_all(fd, m.payload.data(), m.payload.size()));
    return m;
  }
  static bool read_all(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t r = ::read(fd, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  TempRoot root_;
  std::unique_ptr<Daemon> daemon_;
  uint8_t tag_ = 1;
};

// A bitmap dump of (0, 0)-(x1, y1) in packets of `packet` bytes.
Bytes dump_request(uint32_t packet, uint16_t x1, uint16_t y1) {
  Bytes p = {19, 0};
  rg_append_be32(&p, packet);
  for (uint16_t v : {uint16_t{0}, uint16_t{0}, x1, y1}) rg_append_be16(&p, v);
  p.push_back(0);
  return p;
}

TEST_F(DisplayDaemon, OffscreenCopyBeforeSuspend) {
  start(RIGD_BIN);
  Fd c{daemon_->connect_local()};
  ASSERT_GE(c.fd, 0);
  RgClientMessage m = ask(c.fd, kDisp, {0});
  EXPECT_EQ(m.header.code, 6);
  EXPECT_EQ(m.payload, (Bytes{0, 2, 32, 0x05, 0x00, 0x03, 0x20, 3, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ask(c.fd, kDisp, {1, 0}).payload, Bytes{0});
  EXPECT_EQ(ask(c.fd, kDisp, {2, 11}).payload, Bytes{0});
  // "OK" in white on black from the top left corner.
  EXPECT_EQ(ask(c.fd, kDisp, {16, 1, 0, 7, 1, 'O', 'K', 0}).payload, Bytes{0});

  // Two rows of two pixels in packets of one row: the count, then row 0
  // unsolicited, then row 1 as the last packet.
  m = ask(c.fd, kDisp, dump_request(6, 1, 1));
  EXPECT_EQ(m.header.code, 6);
  EXPECT_EQ(m.payload, (Bytes{0, 0, 0, 2}));
  RgClientMessage p0 = next(c.fd);
  RgClientMessage p1 = next(c.fd);
  EXPECT_NE(p0.header.flags & kRgFlagUnsolicited, 0);
  EXPECT_NE(p1.header.flags & kRgFlagUnsolicited, 0);
  // The O's top row starts with a blank pixel; its second row with a set one.
  EXPECT_EQ(p0.payload, (Bytes{0, 0, 0, 0, 0, 0, 0, 255, 255, 255}));
  EXPECT_EQ(p1.payload, (Bytes{0, 0, 0, 1, 255, 255, 255, 0, 0, 0}));
  // Outside the text the red test pattern is still there.
  m = ask(c.fd, kDisp, {19, 0, 0, 0, 0, 100, 0, 20, 0, 20, 0, 20, 0, 20, 0});
  EXPECT_EQ(m.payload, (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(next(c.fd).payload, (Bytes{0, 0, 0, 0, 255, 0, 0}));

  // Their records need suspend mode: dispatch refuses before the handler.
  for (uint16_t opcode : {kHdmi, kTvOut}) {
    m = ask(c.fd, opcode, {0, 1});
    EXPECT_EQ(m.header.code, 3) << opcode;
    EXPECT_TRUE(m.payload.empty());
  }
}

TEST_F(DisplayDaemon, FramebufferAndHdmiAfterSuspend) {
  put("/dev/i2c-1", rigd_test::make_edid());
  put("/sys/class/graphics/fb1/modes", "S:1280x720p-60\nD:1920x1080p-60\n");
  put("/sys/class/graphics/fb1/mode", "");
  start(RIGD_DISPLAY_SIM_DAEMON_BIN);
  Fd c{daemon_->connect_local()};
  ASSERT_GE(c.fd, 0);
  ASSERT_EQ(ask(c.fd, kSuspend, {0x00}).header.code, 6);

  EXPECT_EQ(ask(c.fd, kDisp, {1, 0}).payload, Bytes{0});
  RgClientMessage m = ask(c.fd, kDisp, {0});
  EXPECT_EQ(m.header.code, 6);
  EXPECT_EQ(m.payload, (Bytes{0, 2, 32, 0, 8, 0, 4, 255, 255}));
  // Eight colour blocks of 4 x 1 on the 8 x 4 screen, left then right.
  EXPECT_EQ(ask(c.fd, kDisp, {2, 14}).payload, Bytes{0});
  const uint8_t blocks[8][3] = {{0, 0, 255}, {255, 255, 255}, {255, 255, 0},  {255, 0, 0},
                                {0, 0, 0},   {0, 255, 255},   {255, 0, 128}, {0, 128, 0}};
  std::string fb = get("/dev/graphics/fb0");
  ASSERT_EQ(fb.size(), 8u * 4 * 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint8_t* want = blocks[y * 2 + x / 4];
      size_t at = static_cast<size_t>((x + y * 8) * 4);
      Bytes got(fb.begin() + static_cast<long>(at), fb.begin() + static_cast<long>(at + 4));
      EXPECT_EQ(got, (Bytes{want[0], want[1], want[2], 255})) << x << "," << y;
    }
  }
  m = ask(c.fd, kDisp, dump_request(100, 7, 0));
  EXPECT_EQ(m.payload, (Bytes{0, 0, 0, 1}));
  Bytes row0 = {0, 0, 0, 0};
  for (int x = 0; x < 8; ++x) row0.insert(row0.end(), blocks[x / 4], blocks[x / 4] + 3);
  EXPECT_EQ(next(c.fd).payload, row0);

  EXPECT_EQ(ask(c.fd, kHdmi, {1}).payload, with_nul("HDMI: Interface not enabled."));
  EXPECT_EQ(ask(c.fd, kHdmi, {0, 1}).header.code, 6);
  EXPECT_EQ(ask(c.fd, kHdmi, {1}).payload, Bytes{1});
  m = ask(c.fd, kHdmi, {2, 0, 0});
  EXPECT_EQ(m.header.code, 6);
  std::string edid = rigd_test::make_edid();
  Bytes want{0};
  want.insert(want.end(), edid.begin(), edid.begin() + 128);
  EXPECT_EQ(m.payload, want);
  put("/sys/class/graphics/fb1/mode", "");
  EXPECT_EQ(ask(c.fd, kHdmi, {4, 0, 5}).header.code, 6);
  EXPECT_EQ(get("/sys/class/graphics/fb1/mode"), "D:1920x1080p-60\n");
  m = ask(c.fd, kTvOut, {1, 16});
  EXPECT_EQ(m.header.code, 0x87);
  EXPECT_EQ(m.payload, with_nul("Failed to set TV_OUT encoding 16. Driver err = 3, status = 1; "));
}

}  // namespace
