/*
 * Runs the computation, suspend, ADB, power-up and link-test handlers inside the test process and
 * checks their answers and side effects. Handlers that fill a builder go through built_by, which
 * sends nothing; the suspend handler sends its own answer, so its fixture hands it one end of a
 * socket pair and reads the other. An observer catches system calls, while properties, kernel
 * files and the multiplexer port live under a device root. Timing, engine mode and display
 * ownership are process-wide, so the tests that change them put them back.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/rg_bytes.h"
#include "drivers/display/display_owned.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "properties/properties.h"
#include "server/rg_dispatch.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/system/system_handlers.h"
#include "server/testing/built_response.h"
#include "server/testing/handler_call.h"
#include "server/testing/wire_answer.h"
#include "server/testing/phone_files.h"
#include "sysops/sysops.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Takes the bytes written so far, up to the write cursor, not the size that was allocated.
Bytes data_of(RgResponseBuilder* b) { return Bytes(b->data.get(), b->data.get() + b->write_cursor); }

// --- two-operand computation -------------------------------------------------

struct ComputeCase {
  uint16_t op;
  uint32_t a, b;
  uint16_t status;
  uint32_t value;
};

TEST(Compare, EveryOperator) {
  // Operands are unsigned: operator 1 on 0xFFFFFFFF and 0 gives 0, where a signed compare would
  // give 1. Operators 6 and 7 are logical, since 2 and 9 share no bit yet give 1. Shifts use the
  // low byte of the count: 0x100 shifts by 0 and keeps 1, while 0x120 shifts by 32 and gives 0
  // instead of wrapping round. Status 1 is division by zero, 2 overflow, 3 an unknown operator.
  const ComputeCase cases[] = {
      {0, 5, 3, 0, 1},           {0, 3, 3, 0, 0},          {1, 3, 5, 0, 1},
      {1, 0xFFFFFFFF, 0, 0, 0},  {2, 3, 3, 0, 1},          {2, 2, 3, 0, 0},
      {3, 3, 3, 0, 1},           {3, 4, 3, 0, 0},          {4, 7, 7, 0, 1},
      {4, 7, 8, 0, 0},           {5, 7, 8, 0, 1},          {6, 2, 0, 0, 0},
      {6, 2, 9, 0, 1},           {7, 0, 0, 0, 0},          {7, 0, 4, 0, 1},
      {8, 0xF0F0, 0xFF00, 0, 0x0FF0}, {9, 0xF0F0, 0xFF00, 0, 0xF000}, {10, 0xF0F0, 0xFF00, 0, 0xFFF0},
      {11, 0xFFFFFFFE, 1, 0, 0xFFFFFFFF}, {11, 0xFFFFFFFF, 1, 2, 0}, {12, 7, 2, 0, 3},
      {12, 7, 0, 1, 0},          {13, 7, 3, 0, 1},         {13, 7, 0, 1, 0},
      {14, 1, 31, 0, 0x80000000}, {14, 1, 32, 0, 0},       {14, 1, 0x100, 0, 1}, {14, 1, 0x120, 0, 0},
      {14, 1, 255, 0, 0},        {15, 0x80000000, 31, 0, 1}, {15, 0x80000000, 32, 0, 0},
      {16, 1, 1, 3, 0},          {99, 1, 1, 3, 0},
  };
  for (const ComputeCase& c : cases) {
    RgCompareResult r = rg_compare_compute(c.op, c.a, c.b);
    EXPECT_EQ(r.status, c.status) << "op " << c.op << " a " << c.a << " b " << c.b;
    // The value has a meaning with status 0 alone, so the rows that fail do not pin it down.
    if (c.status == 0) {
      EXPECT_EQ(r.value, c.value) << "op " << c.op << " a " << c.a << " b " << c.b;
    }
  }
}

// Builds the 17-byte request: action, operator, first type and length, a second type fixed at
// zero, second length, then both operands. Numbers wider than a byte are big-endian.
Bytes compare_request(uint8_t action, uint16_t op, uint8_t t1, uint16_t l1, uint16_t l2, uint32_t a,
                      uint32_t b) {
  Bytes p{action};
  rg_append_be16(&p, op);
  p.push_back(t1);
  rg_append_be16(&p, l1);
  p.push_back(0);
  rg_append_be16(&p, l2);
  rg_append_be32(&p, a);
  rg_append_be32(&p, b);
  return p;
}

TEST(Compare, WireFormAndChecks) {
  struct Case {
    const char* name;
    Bytes payload;
    uint32_t code;
    bool failure;
    const char* error;
    Bytes data;
  };
  // One byte short, 16 instead of 17, with the fields before the last operand intact, so the
  // length alone is what gets it refused.
  Bytes short_ok = compare_request(0, 14, 0, 4, 4, 1, 31);
  short_ok.pop_back();
  // Answer data is a two-byte status, followed by a four-byte value on success: 1 shifted by 31
  // gives 0, 0, then 0x80, 0, 0, 0. A computation that fails still has code 6 and is told apart by
  // the failure flag and the missing value; a malformed request gets 0x80 or 0x85 with an error
  // text.
  const Case cases[] = {
      {"Shift", compare_request(0, 14, 0, 4, 4, 1, 31), 6, false, nullptr, {0, 0, 0x80, 0, 0, 0}},
      {"Overflow", compare_request(0, 11, 0, 4, 4, 0xFFFFFFFF, 1), 6, true, nullptr, {0, 2}},
      {"DivByZero", compare_request(0, 12, 0, 4, 4, 5, 0), 6, true, nullptr, {0, 1}},
      {"BadOperator", compare_request(0, 99, 0, 4, 4, 5, 0), 6, true, nullptr, {0, 3}},
      {"Type1", compare_request(0, 4, 3, 4, 4, 1, 1), 0x85, true, "Invalid parameter: 3", {}},
      {"Action", compare_request(1, 4, 0, 4, 2, 1, 1), 0x85, true,
       "At least one Invalid parameter: action=1 operand1_len=4 operand2_len=2", {}},
      {"Short", short_ok, 0x80, true, "", {}},
      {"TooShortForFields", Bytes(10, 0), 0x80, true, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgResponsePtr b = rigd_test::built_by(rg_compare_handle, 0x0074, c.payload);
    EXPECT_EQ(rg_rsp_is_failure(b.get()) != 0, c.failure);
    ASSERT_NO_FATAL_FAILURE(rigd_test::expect_built_response_or_any_error(b.get(), c.code, c.error, c.data));
  }
}

// --- SUSPEND ----------------------------------------------------------------

class Suspend : public ::testing::Test {
 protected:
  void SetUp() override {
    // These settings outlive the fixture object, so they are set here for a known start and again
    // in TearDown for the tests that follow.
    rg_system_set_timing_for_test(0, 300);
    rg_set_engine_mode(kRgModeNormal);
    rg_display_owned = 0;
    // The kernel file has to start as "Y", so that a later "N" proves a write and an unchanged "Y"
    // proves there was none.
    fs::create_directories(root_.host("/sys/module/cpuidle/parameters"));
    std::ofstream(root_.host("/sys/module/cpuidle/parameters/lp2_in_idle")) << "Y";
    platform::sys::set_observer([this](const std::string& l) {
      journal_.push_back(l);
      // Once false, this stays false: a single system call made while no answer waits at the
      // client end is remembered until the test checks it.
      answered_first_ = answered_first_ && client_.readable();
    });
  }
  void TearDown() override {
    // The observer captures this fixture, so it must be gone before the fixture is destroyed.
    platform::sys::set_observer(nullptr);
    rg_system_set_timing_for_test(-1, -1);
    rg_set_engine_mode(kRgModeNormal);
    rg_display_owned = 0;
  }
  // The handler runs to its end before the read starts; its answer waits in the socket buffer
  // meanwhile. Nothing is returned when no whole answer comes before the read times out.
  std::optional<rigd_test::WireAnswer> send(uint8_t action) {
    auto req = rg_req_build(0x0036, 3, 0, Bytes{action}, client_.daemon_end());
    RG_SUSPEND_handler_main(req.get());
    return client_.read();
  }
  std::string lp2() { return rigd_test::read_phone_file(root_.host("/sys/module/cpuidle/parameters/lp2_in_idle")); }
  rigd_test::DeviceRoot root_;
  rigd_test::ClientPair client_;
  std::vector<std::string> journal_;
  bool answered_first_ = true;
  platform::log::Capture log_;
};

TEST_F(Suspend, QueryAndEnterBothSuspendModes) {
  auto a = send(0x80);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header.code, 6);
  EXPECT_EQ(a->payload, Bytes{1});

  a = send(0x00);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header.code, 6);
  EXPECT_EQ(rg_get_engine_mode(), kRgModeSuspend);
  EXPECT_EQ(rg_display_owned.load(), 1);
  EXPECT_EQ(lp2(), "N");
  // Comparing the whole list fixes the order of the two stops and shows that nothing else was run.
  EXPECT_EQ(journal_, (std::vector<std::string>{"shell stop media", "shell stop zygote"}));

  a = send(0x02);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header.code, 6);
  EXPECT_EQ(rg_get_engine_mode(), kRgModeSuspend2);
  // Going from one suspend mode straight to the other runs both stops again, so the count goes
  // from 2 to 4.
  EXPECT_EQ(journal_.size(), 4u);
  a = send(0x80);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload, Bytes{2});

  a = send(0x02);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header.code, 6);
  EXPECT_TRUE(log_.contains("RIGD: Already in requested mode!"));
  // Asking for the current mode succeeds without repeating the work: the count is still 4.
  EXPECT_EQ(journal_.size(), 4u);
}

TEST_F(Suspend, BadValuesAndUnknownMode) {
  auto a = send(0x05);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header.code, 0x85);
  EXPECT_EQ(std::string(a->payload.begin(), a->payload.end()), std::string("Invalid SUSPEND mode 5\0", 23));
  // A mode outside the handler's table, set directly because no request could bring it about.
  rg_set_engine_mode(4);
  a = send(0x80);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header.code, 0x87);
  EXPECT_EQ(std::string(a->payload.begin(), a->payload.end()),
            std::string("Engine reported unknown mode = 4\0", 33));

  // Built by hand because send() puts one action byte in the payload, and this case needs none.
  auto req = rg_req_build(0x0036, 3, 0, Bytes{}, client_.daemon_end());
  RG_SUSPEND_handler_main(req.get());
  a = client_.read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header.code, 0x80);
  // None of the refused requests may have stopped a service or touched the idle setting.
  EXPECT_TRUE(journal_.empty());
  EXPECT_EQ(lp2(), "Y");
}

TEST_F(Suspend, LeavingSuspendRestartsAfterTheAnswer) {
  rg_set_engine_mode(kRgModeSuspend);
  // The answer is left unread until the restart was asked for.
  auto req = rg_req_build(0x0036, 3, 0, Bytes{0x01}, client_.daemon_end());
  RG_SUSPEND_handler_main(req.get());
  // The restart is asked for inside the handler call, so the journal is complete as soon as it
  // returns. Leaving runs no shell command, just the restart.
  EXPECT_EQ(journal_, std::vector<std::string>{"reboot restart"});
  EXPECT_TRUE(answered_first_);
  auto a = client_.read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header.code, 6);
  EXPECT_TRUE(a->payload.empty());
  EXPECT_TRUE(log_.contains("RIGD: After RG_CMN_DRV_RESTART_restart_phone call, err = 0, status = 0"));
  // The handler leaves the engine mode as it was; a change here would show it switching modes
  // itself rather than relying on the restart.
  EXPECT_EQ(rg_get_engine_mode(), kRgModeSuspend);
}

// A row is found by its wire value or its engine mode, with kRgSuspendNotGiven in the place of the
// other. Giving both finds nothing and logs an error, even though 0 and suspend are each valid
// alone; an unknown wire value such as 3 also gives null.
TEST(SuspendTable, Lookup) {
  ASSERT_NE(rg_suspend_mode_lookup(2, kRgSuspendNotGiven), nullptr);
  EXPECT_EQ(rg_suspend_mode_lookup(2, kRgSuspendNotGiven)->engine_mode, kRgModeSuspend2);
  ASSERT_NE(rg_suspend_mode_lookup(kRgSuspendNotGiven, kRgModeNormal), nullptr);
  EXPECT_EQ(rg_suspend_mode_lookup(kRgSuspendNotGiven, kRgModeNormal)->wire_value, 1);
  EXPECT_EQ(rg_suspend_mode_lookup(3, kRgSuspendNotGiven), nullptr);
  platform::log::Capture log;
  EXPECT_EQ(rg_suspend_mode_lookup(0, kRgModeSuspend), nullptr);
  EXPECT_TRUE(log.contains("RIGD ERROR:Both the engine mode and suspend mode values populated"));
}

// --- ADB control and the power-up check ---------------------------------------

TEST(CtrlAdb, SetsTheProperty) {
  rigd_test::DeviceRoot root;
  struct Case {
    Bytes payload;
    uint32_t code;
    const char* error;  // null none, "" any
    const char* property;
  };
  // Without a property store the set fails.
  const Case before[] = {{{0, 1}, 0x87, "Enable ADB failed, result = -1", ""},
                         {{0, 0}, 0x87, "Disable ADB failed, result = -1", ""}};
  // The order of the rows matters: the first sets "1", the second "0", and the refused requests
  // after them must leave that "0" in place.
  const Case after[] = {
      {{0, 1}, 6, nullptr, "1"},
      {{0, 0}, 6, nullptr, "0"},
      {{0, 2}, 0x85, "Invalid ADB data", "0"},
      {{1}, 0x87, "GET CTRL ADB is not supportd  ", "0"},
      {{2}, 0x85, "Invalid ADB action", "0"},
      {{0}, 0x80, "", "0"},
      {{}, 0x80, "", "0"},
      {{0, 1, 0}, 0x80, "", "0"},
  };
  auto check = [](const Case& c) {
    RgResponsePtr b = rigd_test::built_by(rg_ctrl_adb_handle, 0x0097, c.payload);
    ASSERT_NO_FATAL_FAILURE(rigd_test::expect_built_response_or_any_error(b.get(), c.code, c.error, {}));
    char v[PROP_VALUE_MAX];
    // The empty default makes a property that was never set read as "", which the rows without a
    // store expect.
    property_get("rigd.ctrl_adb", v, "");
    EXPECT_STREQ(v, c.property);
  };
  for (const Case& c : before) check(c);
  // This folder is what makes property_set work; creating it any earlier would make the failing
  // rows succeed.
  fs::create_directories(root.host("/data/property"));
  for (const Case& c : after) check(c);
}

TEST(PowerUpCheck, BootCompletedExactlyOne) {
  rigd_test::DeviceRoot root;
  fs::create_directories(root.host("/data/property"));
  auto ask = [](const Bytes& payload) {
    RgResponsePtr b = rigd_test::built_by(rg_pwr_up_chk_handle, 0x009a, payload);
    return b;
  };
  RgResponsePtr b = ask({0});
  EXPECT_EQ(rg_rsp_get_code(b.get()), 6u);
  EXPECT_EQ(data_of(b.get()), Bytes{0});
  // "11" must answer 0: the whole value has to equal "1", so a check of the first character would
  // not do.
  for (auto [value, answer] : {std::pair{"1", 1}, std::pair{"11", 0}, std::pair{"0", 0}}) {
    ASSERT_EQ(property_set("sys.boot_completed", value), 0);
    b = ask({0});
    EXPECT_EQ(data_of(b.get()), Bytes{static_cast<uint8_t>(answer)}) << value;
  }
  b = ask({1});
  EXPECT_EQ(rg_rsp_get_code(b.get()), 0x85u);
  EXPECT_STREQ(rg_rsp_get_error(b.get()), "Invalid parameter in RIGD req: 1 ");
  b = ask({});
  EXPECT_EQ(rg_rsp_get_code(b.get()), 0x80u);
}

// --- AT link test --------------------------------------------------------------

// The multiplexer channel: a pseudo-terminal that answers the probe with a
// fixed reply (or not at all).
class LinkPeer {
 public:
  // Opens the terminal pair and links its slave side into the device root under the port's name.
  // If no pair can be opened, there is neither link nor thread, and the handler finds no port.
  LinkPeer(const std::string& root, std::string reply) : reply_(std::move(reply)) {
    int slave = -1;
    char name[256];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    struct termios t {};
    tcgetattr(slave, &t);
    // Raw mode keeps the terminal from echoing the reply back or turning its CR into LF, either of
    // which would alter the bytes under test.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    ::close(slave);
    fs::create_directories(root + "/dev");
    fs::create_symlink(name, root + "/dev/ts0710mux5");
    // Started last, when the descriptor and the link are ready for the thread to use.
    thread_ = std::thread([this] { serve(); });
  }
  ~LinkPeer() {
    // The thread runs until this flag is set, so it comes before the join, and the master is
    // closed after the join so that the thread cannot use a closed descriptor.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
  }
  std::string probe() const { return got_; }

 private:
  void serve() {
    // Holds the reply back until 12 bytes of the probe have arrived, so the handler gets it as an
    // answer and not as early input.
    while (!stop_ && got_.size() < 12) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) != 1 || !(p.revents & POLLIN)) {
        // While nobody has the slave open, poll returns at once with a hang-up; the pause keeps
        // the loop from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      char buf[64];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) got_.append(buf, static_cast<size_t>(n));
    }
    // An empty reply plays a port that opens but stays silent. The thread then idles with the
    // master open until the destructor stops it.
    if (!reply_.empty() && ::write(master_, reply_.data(), reply_.size()) < 0) return;
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int master_ = -1;
  std::string reply_;
  std::string got_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(LinkTest, ReplyDecidesAndPayloadEchoes) {
  rg_system_set_timing_for_test(0, 300);
  struct Case {
    const char* reply;  // null: no port
    uint32_t code;
  };
  // The zero byte in the middle shows that the echo goes by length and does not stop as a string
  // would.
  const Bytes payload = {0xde, 0xad, 0x00, 0x01};
  // The reply must begin with two CR LF pairs and then +TEST:OK; what follows is ignored, so a
  // trailing CR LF still passes, while the bare text gets code 7.
  for (const Case& c : {Case{"\r\n\r\n+TEST:OK", 6}, Case{"\r\n\r\n+TEST:OK\r\n", 6},
                        Case{"+TEST:OK", 7}, Case{"\r\n\r\nERROR", 7}, Case{"", 7}, Case{nullptr, 7}}) {
    // A new root for each case, because the peer's symlink cannot be created twice in one place
    // and the case without a port needs it absent.
    rigd_test::DeviceRoot root;
    std::unique_ptr<LinkPeer> peer;
    if (c.reply != nullptr) peer = std::make_unique<LinkPeer>(root.path(), c.reply);
    RgResponsePtr b = rigd_test::built_by(rg_link_test_handle, 0x0fff, payload);
    EXPECT_EQ(rg_rsp_get_code(b.get()), c.code) << (c.reply ? c.reply : "no port");
    // The payload comes back on failure too, even with no port.
    EXPECT_EQ(data_of(b.get()), payload);
    if (peer) {
      peer.reset();
    }
  }
  rg_system_set_timing_for_test(-1, -1);
}

}  // namespace
