// Dispatch in-process: the clock guard, and its failures answered as the
// request's response.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "devroot/devroot.h"
#include "log/android_log.h"
#include "server/rg_dispatch.h"
#include "server/rg_response.h"
#include "sysops/sysops.h"

namespace {

// The handler behind 0x0201. It makes and sends its own response, success without data, so a reply
// with code 6 shows that the guard let the request through.
void answer_ok(RgRequest* req) {
  RgResponsePtr b = rg_rsp_make();
  rg_rsp_set_code(b.get(), kRgCodeSuccess);
  rg_rsp_send(b.get(), req);
}

const RgOpcodeEntry kTable[] = {
    {0x0201, kRgModeAny, answer_ok, 0, 5000},
    {kRgOpcodeDefault, kRgModeAny, nullptr, 0, 5000},
};

// 43200 seconds is below 86400, so the guard must move the clock; the expected setting is a plain
// 86400, with nothing left of the microseconds.
int noon_on_day_one(struct timeval* tv) {
  tv->tv_sec = 12 * 3600;
  tv->tv_usec = 250000;
  return 0;
}
// The boundary: exactly 86400 seconds already counts as past the first day and must leave the
// clock alone.
int day_two(struct timeval* tv) {
  tv->tv_sec = 86400;
  tv->tv_usec = 0;
  return 0;
}
// errno has to be set here because the failure text quotes it: EFAULT is 14, "Bad address".
int broken_clock(struct timeval*) {
  errno = EFAULT;
  return -1;
}

struct ClockCase {
  const char* name;
  RgWallClockReader reader;
  std::vector<std::string> journal;  // clock settings asked for
  uint8_t code;
  std::string text;  // of a failure
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class ClockGuard : public ::testing::TestWithParam<ClockCase> {
 protected:
  void SetUp() override {
    platform::set_device_root_for_test(root_.path());
    rg_set_opcode_table(kTable);
    // The observer takes the lock because the guarded call may come from a thread other than the
    // test's.
    platform::sys::set_observer([this](const std::string& l) {
      std::lock_guard lock(mu_);
      journal_.push_back(l);
    });
  }
  void TearDown() override {
    // The observer goes first, since its lambda holds this fixture's pointer; the rest of the
    // process-wide state follows, so later tests start from the defaults.
    platform::sys::set_observer(nullptr);
    rg_set_wall_clock_reader_for_test(nullptr);
    rg_set_opcode_table({});
    platform::set_device_root_for_test("");
  }
  TempRoot root_;
  std::mutex mu_;
  std::vector<std::string> journal_;
};

TEST_P(ClockGuard, SetsTheClockOffTheEpochsFirstDay) {
  const ClockCase& c = GetParam();
  rg_set_wall_clock_reader_for_test(c.reader);
  int s[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
  platform::log::Capture log;
  // s[0] is the request's connection and s[1] the client's end. Flags of 0 leave the response
  // wanted.
  rg_dispatch(rg_req_build(0x0201, 7, 0, {}, s[0]));
  auto m = rg_client_receive(s[1], 5000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.tag, 7);
  EXPECT_EQ(m->header.code, c.code);
  if (!c.text.empty()) {
    EXPECT_EQ(m->payload, with_nul(c.text));
  }
  {
    // Read once the reply is in, so a clock setting must have been recorded before the request was
    // answered.
    std::lock_guard lock(mu_);
    EXPECT_EQ(journal_, c.journal);
  }
  EXPECT_EQ(log.contains("RIGD: Setting system time to 1970 + 1day"), !c.journal.empty());
  ::close(s[0]);
  ::close(s[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Dispatch, ClockGuard,
    ::testing::Values(
        ClockCase{"NoonOnDayOne", noon_on_day_one, {"set-clock 86400"}, 6, ""},
        ClockCase{"DayTwo", day_two, {}, 6, ""},
        ClockCase{"Unreadable", broken_clock, {}, 0x87,
                  "Failed to get time of day, errno = 14 (Bad address)"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
