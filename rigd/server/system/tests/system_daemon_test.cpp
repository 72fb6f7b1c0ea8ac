// The whole-phone commands inside the real daemon: reached through the
// command table, and SUSPEND changing the engine mode the daemon reports.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "server/testing/daemon_fixture.h"
#include "server/testing/phone_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The daemon is a separate process, so its system calls are read back from the log file it leaves
// on disk; a file that is not there reads as empty text.
std::string journal(const TempRoot& root) { return rigd_test::read_phone_file(root.host("/host/sysops.log")); }

using SystemDaemon = rigd_test::DaemonFixture;

TEST_F(SystemDaemon, CommandsAnswerThroughTheTable) {
  struct Step {
    uint16_t opcode;
    Bytes payload;
    uint8_t code;
    std::string answer;  // with the terminating zero of a text
  };
  // The explicit lengths keep the terminating zero, which a plain literal would lose: "Unknown
  // panic type 4=" has 21 characters and is compared as 22. The last row adds 0xFFFFFFFF and 1 and
  // gets status 2 for the overflow, two bytes with no value after them.
  const Step steps[] = {
      {0x0029, {0x03}, 0x85, std::string("rg_rtcc_handler_dispatch(). Unsupported parameter: 0x3\0", 55)},
      {0x006e, {0x00, 0x04}, 0x87, std::string("Unknown panic type 4=\0", 22)},
      {0x0012, {0x02}, 0x85, std::string("Action not supported by handler: 0x0002\0", 40)},
      {0x0022, {0x00}, 0x80, ""},
      {0x009a, {0x00}, 0x06, std::string("\0", 1)},
      {0x0074, {0, 0, 11, 0, 0, 4, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}, 0x06, std::string("\0\2", 2)},
  };
  for (const Step& s : steps) {
    auto m = exchange(fd(), s.opcode, 7, s.payload);
    ASSERT_TRUE(m) << std::hex << s.opcode;
    EXPECT_EQ(m->header.code, s.code) << std::hex << s.opcode;
    // An empty answer leaves the payload unchecked, as for 0x0022, where the code alone counts.
    if (!s.answer.empty()) {
      EXPECT_EQ(text_of(m->payload), s.answer) << std::hex << s.opcode;
    }
  }
  EXPECT_EQ(journal(root_).find("reboot"), std::string::npos);
}

TEST_F(SystemDaemon, SuspendEntersAndLeavesBySuspendMode) {
  auto m = exchange(fd(), 0x0036, 1, Bytes{0x80});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, Bytes{1});
  m = exchange(fd(), 0x0036, 3, Bytes{0x00});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, 6);
  // The same query now gives 0 instead of 1, so the mode outlasts the request that set it.
  m = exchange(fd(), 0x0036, 4, Bytes{0x80});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, Bytes{0});
  // Leaving suspend restarts the phone (recorded here) after the answer.
  m = exchange(fd(), 0x0036, 5, Bytes{0x01});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, 6);
  // The answer arrives before the restart is asked for, so the journal is read after the log shows
  // that the call returned; reading sooner could miss the reboot line.
  ASSERT_TRUE(daemon_->wait_for_text("After RG_CMN_DRV_RESTART_restart_phone call", 3000)) << daemon_->log();
  std::string j = journal(root_);
  EXPECT_NE(j.find("shell stop media"), std::string::npos) << j;
  EXPECT_NE(j.find("shell stop zygote"), std::string::npos) << j;
  EXPECT_NE(j.find("reboot restart"), std::string::npos) << j;
}

}  // namespace
