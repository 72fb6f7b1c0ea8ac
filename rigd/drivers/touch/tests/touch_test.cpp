/*
 * Drives the touch screen module against a simulated controller and compares status, pending error
 * text, log lines and the exact bytes written to the bus. Most tests go through one fixture, which
 * connects the simulated controller to the module and clears leftover error text first. The object
 * table comes before everything else on the controller, because it supplies the addresses for self
 * tests, channel reports and messages. Positions can also come from input events; those tests feed
 * a FIFO that poses as an evdev node. The remaining tests cover the interrupt switch, the update
 * status file, the fixed answers and the default bus.
 */
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <atomic>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

#include "device/device_io.h"
#include "drivers/common/error_text.h"
#include "drivers/input/input_devices.h"
#include "drivers/tests/pending_text.h"
#include "drivers/tests/phone_files.h"
#include "drivers/tests/phone_root.h"
#include "drivers/touch/touch.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "sim_i2c.h"
#include "sim_touch.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using rigd_test::SimTouch;
using rigd_test::TouchBus;

// Reading also clears the text, so each check sees just what was added since the previous one.
std::string take_text() {
  return rigd_test::take_pending_text(RG_CMN_DRV_TOUCH_SCREEN_get_error_string);
}

class Touch : public ::testing::Test, protected rigd_test::PhoneRoot {
 protected:
  // The pending text lives in the module and outlasts a fixture, so whatever an earlier test left
  // is dropped here.
  void SetUp() override { take_text(); }
  void TearDown() override { platform::sim_device_io().detach_all(); }
  platform::log::Capture log_;
  // Declared before the bus, which keeps a pointer to it; members are destroyed in reverse order,
  // so the bus goes first.
  SimTouch sim_;
  TouchBus bus_{&sim_};
};

TEST_F(Touch, ObjectTableIsReadOnceAndKept) {
  ASSERT_EQ(rg_cmn_drv_touch_build_object_table(), 0);
  EXPECT_TRUE(log_.contains("RIGD: Device has 6 elements"));
  EXPECT_TRUE(log_.contains("RIGD: object table built"));
  // Information block, then one pointer write per element.
  ASSERT_EQ(sim_.writes.size(), 7u);
  EXPECT_EQ(sim_.writes[0], (Bytes{0x00, 0x00}));
  EXPECT_EQ(sim_.writes[1], (Bytes{0x07, 0x00}));
  // Table elements are 6 bytes apart starting at 7, so element 5 is at 7 + 5 * 6 = 37 = 0x25.
  // Addresses go out low byte first.
  EXPECT_EQ(sim_.writes[6], (Bytes{0x25, 0x00}));
  // The search returns an index, or -1 for an unknown type; object_at turns the index into the
  // table entry.
  const RgTouchObject* diag = rg_cmn_drv_touch_object_at(rg_cmn_drv_touch_find_object(kRgTouchObjDiag));
  ASSERT_NE(diag, nullptr);
  EXPECT_EQ(diag->start, 0x0200);
  EXPECT_EQ(diag->size, 130);
  EXPECT_EQ(rg_cmn_drv_touch_find_object(0x44), -1);

  EXPECT_EQ(rg_cmn_drv_touch_build_object_table(), 0);
  EXPECT_TRUE(log_.contains("RIGD: object table built already"));
  EXPECT_EQ(sim_.writes.size(), 7u) << "no second read";
}

TEST_F(Touch, FailedTableIsDiscardedAndRetried) {
  sim_.fail_reads_after = 2;  // info, element 0, then element 1 fails
  EXPECT_EQ(rg_cmn_drv_touch_build_object_table(), -1);
  EXPECT_EQ(take_text(), "I2c operation failed, err = 0, status = 1; reading element 1 for obj table failed");
  EXPECT_EQ(rg_cmn_drv_touch_find_object(kRgTouchObjMessages), -1) << "half a table is never used";
  // The simulated failure has passed by now, so this call must read the table afresh and not
  // continue from or keep the broken one.
  EXPECT_EQ(rg_cmn_drv_touch_build_object_table(), 0);
  EXPECT_EQ(rg_cmn_drv_touch_find_object(kRgTouchObjDiag), 5);
}

TEST_F(Touch, ObjectWritesAddressLowByteFirst) {
  ASSERT_EQ(rg_cmn_drv_touch_build_object_table(), 0);
  sim_.writes.clear();
  const uint8_t data[2] = {0xAB, 0xCD};
  // Offset 5 is added to the object's start, giving address 0x0115, sent as 15 01 ahead of the
  // data.
  EXPECT_EQ(rg_cmn_drv_touch_write_object(kRgTouchObjCommands, 5, 2, data), 0);
  // With length 0 just the two address bytes go out, which moves the controller's read pointer;
  // the data pointer may then be null.
  EXPECT_EQ(rg_cmn_drv_touch_write_object(kRgTouchObjDiag, 0, 0, nullptr), 0);
  // An unknown object type fails without any bus traffic, as the list of writes below shows.
  EXPECT_EQ(rg_cmn_drv_touch_write_object(0x44, 0, 0, nullptr), -1);
  EXPECT_EQ(sim_.writes, (std::vector<Bytes>{{0x15, 0x01, 0xAB, 0xCD}, {0x00, 0x02}}));
}

// One self test against the controller: the message it is sent, and what
// it answers.
struct SelfTestCase {
  const char* name;
  uint8_t command;
  // Each entry holds the high limit first and then the low one.
  std::vector<RgTouchLimit> limits;
  // How many acceptance polls it takes until the controller has taken the command. The module
  // gives up after 20, so 100 means never.
  int accept_after;
  std::vector<Bytes> messages_before;  // already queued when the result comes
  Bytes result;                        // empty: none ever comes
  Bytes sent;                          // written to the self-test object; empty: nothing
  // 0 is a pass, 11 a reported failure, and 10 a test that was refused or never finished.
  uint32_t status;
  Bytes vendor;
  const char* text;
};
void PrintTo(const SelfTestCase& c, std::ostream* os) { *os << c.name; }

class TouchSelfTest : public Touch, public ::testing::WithParamInterface<SelfTestCase> {};

// The table is built before the writes are cleared, so that the first recorded write belongs to
// the self test itself.
TEST_P(TouchSelfTest, Runs) {
  const SelfTestCase& c = GetParam();
  ASSERT_EQ(rg_cmn_drv_touch_build_object_table(), 0);
  sim_.writes.clear();
  sim_.accept_after = c.accept_after;
  for (const Bytes& m : c.messages_before) sim_.messages.push_back(m);
  sim_.self_test_result = c.result;
  uint32_t vlen = 0;
  uint8_t vendor[6] = {};
  uint32_t status = 99;
  const RgTouchLimit* lim = c.limits.empty() ? nullptr : c.limits.data();
  auto n = static_cast<uint8_t>(c.limits.size());
  // The 0x11 and 0x01 calls have no limit parameters, so limits in a row for them would be
  // silently ignored.
  switch (c.command) {
    case kRgTouchTestAll: RG_CMN_DRV_TOUCH_SCREEN_self_test_all(n, lim, &vlen, vendor, &status); break;
    case kRgTouchTest17: RG_CMN_DRV_TOUCH_SCREEN_self_test_0x17(n, lim, &vlen, vendor, &status); break;
    case kRgTouchTest11: RG_CMN_DRV_TOUCH_SCREEN_self_test_0x11(&vlen, vendor, &status); break;
    default: RG_CMN_DRV_TOUCH_SCREEN_self_test_0x01(&vlen, vendor, &status); break;
  }
  EXPECT_EQ(status, c.status);
  // All six bytes are compared. The buffer starts as zeros, so kNoVendor means nothing was stored
  // in it.
  EXPECT_EQ(Bytes(vendor, vendor + 6), c.vendor);
  EXPECT_EQ(take_text(), c.text);
  if (c.sent.empty()) {
    // Limits are checked before anything is sent, so a refused request must leave the bus silent.
    EXPECT_TRUE(sim_.writes.empty());
  } else {
    ASSERT_FALSE(sim_.writes.empty());
    Bytes first = sim_.writes[0];
    EXPECT_EQ(first, c.sent);
  }
}

const Bytes kNoVendor(6, 0);

// A result message starts with report id 4, followed by the result code; 0xFE is a pass. On a
// failure the six bytes after the id are handed over, so {4, 0x12, 1, 2, 3, 4, 5, 6} yields 0x12,
// 1, 2, 3, 4, 5 and the last byte is dropped. The foreign message with id 2 also carries 0x12 and
// would give status 11 if it were taken for the result.
INSTANTIATE_TEST_SUITE_P(
    Commands, TouchSelfTest,
    ::testing::Values(
        SelfTestCase{"AllPassesWithLimits", kRgTouchTestAll, {{0x0302, 0x0201}}, 1, {},
                     {4, 0xFE, 0, 0, 0, 0, 0, 0}, {0x50, 0x01, 3, 0xFE, 0x02, 0x03, 0x01, 0x02}, 0, kNoVendor, ""},
        SelfTestCase{"Limits17LowByteFirst", kRgTouchTest17, {{0x1234, 0x0010}, {0x00FF, 0x00FF}}, 1, {},
                     {4, 0xFE}, {0x50, 0x01, 3, 0x17, 0x34, 0x12, 0x10, 0x00, 0xFF, 0x00, 0xFF, 0x00}, 0,
                     kNoVendor, ""},
        SelfTestCase{"Test11NeverSendsLimits", kRgTouchTest11, {}, 1, {}, {4, 0xFE}, {0x50, 0x01, 3, 0x11}, 0,
                     kNoVendor, ""},
        SelfTestCase{"VendorDataOnFailure", kRgTouchTest01, {}, 3, {}, {4, 0x12, 1, 2, 3, 4, 5, 6},
                     {0x50, 0x01, 3, 0x01}, 11, {0x12, 1, 2, 3, 4, 5}, ""},
        SelfTestCase{"OtherReportIdsSkipped", kRgTouchTest01, {}, 1, {{2, 0x12, 9, 9, 9, 9, 9, 9}},
                     {4, 0xFE}, {0x50, 0x01, 3, 0x01}, 0, kNoVendor, ""},
        SelfTestCase{"NeverTaken", kRgTouchTest01, {}, 100, {}, {4, 0xFE}, {0x50, 0x01, 3, 0x01}, 10, kNoVendor,
                     ""},
        SelfTestCase{"NoResult", kRgTouchTest01, {}, 1, {}, {}, {0x50, 0x01, 3, 0x01}, 10, kNoVendor, ""},
        SelfTestCase{"HighBelowLowRefusedFirst", kRgTouchTest17, {{0x0300, 0x0100}, {0x0100, 0x0200}}, 1, {},
                     {4, 0xFE}, {}, 10, kNoVendor,
                     "high limit of 0x100 cannot be higher than low limit of 0x200"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Touch, SelfTestWaitsAreBounded) {
  ASSERT_EQ(rg_cmn_drv_touch_build_object_table(), 0);
  sim_.accept_after = 100;
  uint32_t vlen = 0, status = 0;
  uint8_t vendor[6] = {};
  RG_CMN_DRV_TOUCH_SCREEN_self_test_0x01(&vlen, vendor, &status);
  EXPECT_EQ(status, 10u);
  EXPECT_EQ(TouchBus::slept_us(), 20u * 20000u) << "20 acceptance polls";
  EXPECT_EQ(vlen, 0u) << "vendor length only after the command was taken";

  sim_.accept_after = 1;
  sim_.self_test_result.clear();
  RG_CMN_DRV_TOUCH_SCREEN_self_test_0x01(&vlen, vendor, &status);
  EXPECT_EQ(status, 10u);
  // The sleep counter runs on across both calls. The second adds one acceptance poll, a fixed 2.5
  // s wait and 30 result polls: 20000 + 2500000 + 600000 = 3120000 us.
  EXPECT_EQ(TouchBus::slept_us(), 20u * 20000u + 20000u + 2500000u + 30u * 20000u);
  // The length is set once the command has been taken, even though no result followed.
  EXPECT_EQ(vlen, 6u);
  EXPECT_TRUE(log_.contains("RIGD: self test object's report_ids = 4"));
}

TEST_F(Touch, SelfTestBusFailureEndsIt) {
  ASSERT_EQ(rg_cmn_drv_touch_build_object_table(), 0);
  // Set after the table is built, so it is the self test's own first read that fails.
  sim_.fail_reads_after = 0;
  uint32_t vlen = 0, status = 0;
  uint8_t vendor[6] = {};
  RG_CMN_DRV_TOUCH_SCREEN_self_test_0x11(&vlen, vendor, &status);
  // A timeout gives the same status 10 but leaves no text, so the text is what tells a bus failure
  // apart.
  EXPECT_EQ(status, 10u);
  EXPECT_EQ(take_text(), "I2c operation failed, err = 0, status = 1; i2c_write_read failed");
}

// The channel report: both diagnostic modes, paged as the controller pages.
struct ChannelCase {
  const char* name;
  uint8_t x, y;
  uint32_t status;
  const char* text;
};
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class TouchChannels : public Touch, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(TouchChannels, Report) {
  const ChannelCase& c = GetParam();
  sim_.set_lines(c.x, c.y);
  auto report = std::make_unique<RgTouchChannelReport>();
  uint32_t status = 99;
  // The object table is not built beforehand; the report has to do that itself.
  EXPECT_EQ(RG_CMN_DRV_TOUCH_SCREEN_get_channels(report.get(), &status), 0);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(take_text(), c.text);
  EXPECT_EQ(report->format, 1);
  // Every outcome ends with the pointer back on the messages object.
  EXPECT_EQ(sim_.writes.back(), (Bytes{0x00, 0x01}));
  // The counts and values below are checked for a successful report; a failed one ends here.
  if (c.status != 0) return;
  uint32_t n = uint32_t{c.x} * c.y;
  // Two modes with n values each and 2 bytes a value make 4 * n bytes.
  EXPECT_EQ(report->byte_count, 4 * n);
  for (uint32_t j = 0; j < n; ++j) {
    // The values of mode 0x11 fill the first half of the array and those of mode 0x10 the second
    // half.
    ASSERT_EQ(report->values[j], SimTouch::value(0x11, j)) << j;
    ASSERT_EQ(report->values[n + j], SimTouch::value(0x10, j)) << j;
  }
}

// The limit of 3000 counts both modes: 50 * 30 * 2 = 3000 still fits, while 40 * 38 * 2 = 3040 is
// refused. In the 1200 byte case page 7 carries 1200 - 896 - 276 = 28 bytes.
INSTANTIATE_TEST_SUITE_P(
    Grids, TouchChannels,
    ::testing::Values(ChannelCase{"OnePage", 3, 4, 0, ""},
                      // 1200 bytes a mode: pages 0-6 of 128, the short page 7, then 128, 128, 20.
                      ChannelCase{"ShortPageSeven", 30, 20, 0, ""},
                      // 906 bytes: page 7 carries only the 10 that are left.
                      ChannelCase{"EndsInsidePageSeven", 3, 151, 0, ""},
                      ChannelCase{"Largest", 50, 30, 0, ""},
                      ChannelCase{"TooMany", 40, 38, 7, "number of channels 3040 is greater than max of 3000"},
                      ChannelCase{"NoLines", 0, 38, 7, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// A diagnostic object of 213 bytes puts page 15 at byte 2982 of 3000: the
// short page may carry only the 18 bytes left.
TEST(TouchDiagPages, ShortPageNeverRunsPastTheData) {
  rigd_test::DeviceRoot root;
  platform::log::Capture log;
  auto objects = SimTouch::default_objects();
  // Two bytes of the object are not page data, so a full page carries 211. Fourteen full pages and
  // the 28 bytes of page 7 make 14 * 211 + 28 = 2982, where page 15, short again, begins.
  objects.back().size = 213;
  SimTouch sim(objects);
  TouchBus bus(&sim);
  sim.set_lines(50, 30);
  auto report = std::make_unique<RgTouchChannelReport>();
  uint32_t status = 99;
  RG_CMN_DRV_TOUCH_SCREEN_get_channels(report.get(), &status);
  ASSERT_EQ(status, 0u) << take_text();
  for (uint32_t j = 0; j < 1500; ++j) {
    ASSERT_EQ(report->values[j], SimTouch::value(0x11, j)) << j;
    ASSERT_EQ(report->values[1500 + j], SimTouch::value(0x10, j)) << j;
  }
}

TEST_F(Touch, ChannelPageThatNeverUpdatesFails) {
  sim_.diag_stuck = true;
  auto report = std::make_unique<RgTouchChannelReport>();
  uint32_t status = 0;
  RG_CMN_DRV_TOUCH_SCREEN_get_channels(report.get(), &status);
  EXPECT_EQ(status, 7u);
  EXPECT_EQ(take_text(), "failed to grab debug data");
  EXPECT_TRUE(log_.contains("RIGD: debug data not updated, read again"));
  // 20 polls of 20 ms each, then the report gives up instead of waiting for good.
  EXPECT_EQ(TouchBus::slept_us(), 20u * 20000u);
}

TEST_F(Touch, ChannelsWithoutControllerKeepStatusSeven) {
  // The very first read fails, so not even the object table can be built.
  sim_.fail_reads_after = 0;
  auto report = std::make_unique<RgTouchChannelReport>();
  uint32_t status = 0;
  RG_CMN_DRV_TOUCH_SCREEN_get_channels(report.get(), &status);
  EXPECT_EQ(status, 7u);
}

// A controller message read for position type 1.
struct PositionCase {
  const char* name;
  // Byte 1 has its top bit set while touched. Bytes 2 and 3 hold the upper 8 bits of x and y, and
  // byte 4 the lower 4 bits of x and then of y.
  Bytes message;
  uint32_t status;
  uint16_t x, y;
};
void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class TouchControllerPosition : public Touch, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(TouchControllerPosition, Reads) {
  const PositionCase& c = GetParam();
  ASSERT_EQ(rg_cmn_drv_touch_build_object_table(), 0);
  // A write without data puts the controller's read pointer on the messages object, where the
  // position is then read.
  ASSERT_EQ(rg_cmn_drv_touch_write_object(kRgTouchObjMessages, 0, 0, nullptr), 0);
  sim_.messages.push_back(c.message);
  uint16_t x = 0, y = 0;
  uint32_t status = 99;
  RG_CMN_DRV_TOUCH_SCREEN_read_position(1, &x, &y, &status);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(x, c.x);
  EXPECT_EQ(y, c.y);
}

// The 12 bit raw values lose their lowest 2 bits before scaling, so 0xFFF becomes 1023 and lands
// exactly on 1280 or 800. The untouched row carries the same maximum coordinates, yet x and y must
// stay 0.
INSTANTIATE_TEST_SUITE_P(
    Messages, TouchControllerPosition,
    ::testing::Values(PositionCase{"Corner", {1, 0x80, 0xFF, 0xFF, 0xFF, 0, 0, 0}, 0, 1280, 800},
                      PositionCase{"Origin", {1, 0xC0, 0x00, 0x00, 0x00, 0, 0, 0}, 0, 0, 0},
                      // raw x = 0x800, raw y = 0x40F: (512 * 1280) / 1023, (259 * 800) / 1023
                      PositionCase{"Middle", {1, 0x81, 0x80, 0x40, 0x0F, 0, 0, 0}, 0, 640, 202},
                      PositionCase{"NotTouched", {1, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0}, 6, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Touch, ControllerPositionReadFailureIsStatusTwo) {
  sim_.fail_reads_after = 0;
  uint16_t x = 0, y = 0;
  uint32_t status = 0;
  RG_CMN_DRV_TOUCH_SCREEN_read_position(1, &x, &y, &status);
  EXPECT_EQ(status, 2u);
}

// An evdev node reporting touch positions: a FIFO, so polls wait for what
// the test writes.
class TouchEvdev : public platform::SimDevice {
 public:
  // Answers just the query for supported absolute axes and refuses other requests with ENOTTY.
  // ABS_MT_POSITION_X is 53, so its bit is bit 5 of byte 6 and the caller's buffer must be at
  // least 7 bytes long. Like the kernel, it returns the number of bytes filled in.
  int ioctl(unsigned long request, void* arg) override {
    if (_IOC_TYPE(request) != 'E' || _IOC_NR(request) != 0x20 + EV_ABS) {
      errno = ENOTTY;
      return -1;
    }
    size_t len = _IOC_SIZE(request);
    std::memset(arg, 0, len);
    static_cast<uint8_t*>(arg)[ABS_MT_POSITION_X / 8] |= 1u << (ABS_MT_POSITION_X % 8);
    return static_cast<int>(len);
  }
};

class TouchInput : public Touch {
 protected:
  void SetUp() override {
    Touch::SetUp();
    rg_cmn_drv_input_reset_for_test();
    fs::create_directories(root_.host("/dev/input"));
    ASSERT_EQ(mkfifo(root_.host("/dev/input/event3").c_str(), 0600), 0);
    platform::sim_device_io().attach("/dev/input/event3", std::make_shared<TouchEvdev>());
    // On Linux, opening a FIFO read-write does not wait for another end. Holding it open also
    // keeps the module's reads from seeing an end of file between events.
    writer_ = open(root_.host("/dev/input/event3").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer_, 0);
  }
  void TearDown() override {
    rg_cmn_drv_input_reset_for_test();
    if (writer_ >= 0) close(writer_);
    Touch::TearDown();
  }
  // An event is far smaller than PIPE_BUF, so each write reaches the FIFO whole and a reader never
  // meets half of one.
  void send(uint16_t type, uint16_t code, int32_t value) {
    struct input_event ev{};
    ev.type = type;
    ev.code = code;
    ev.value = value;
    ASSERT_EQ(write(writer_, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
  }
  int writer_ = -1;
};

TEST_F(TouchInput, PositionFromEvents) {
  // With the real device layer the axis query would reach the kernel, and a FIFO does not answer
  // evdev requests.
  if (&platform::device_io() != &platform::sim_device_io()) GTEST_SKIP() << "evdev requests go to the kernel";
  // The first two events must be skipped. Y then comes before X, showing that the axes may arrive
  // in either order.
  send(EV_SYN, 0, 0);
  send(EV_ABS, 0x30, 7);
  send(EV_ABS, ABS_MT_POSITION_Y, 0x1a2);
  send(EV_ABS, ABS_MT_POSITION_X, 0x0b3);
  uint16_t x = 0, y = 0;
  uint32_t status = 99;
  RG_CMN_DRV_TOUCH_SCREEN_read_position(0, &x, &y, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(x, 0x0b3);
  EXPECT_EQ(y, 0x1a2);
  EXPECT_TRUE(log_.contains("RIGD: Wrong EV type = 0"));
  EXPECT_TRUE(log_.contains("RIGD: Neither x nor y, code = 0x30"));
  EXPECT_TRUE(log_.contains("RIGD: Y = 0x 1a2"));

  // Nothing more comes: the wait ends as "not touched".
  send(EV_ABS, ABS_MT_POSITION_X, 5);
  RG_CMN_DRV_TOUCH_SCREEN_read_position(0, &x, &y, &status);
  EXPECT_EQ(status, 6u);
  // x has already been overwritten although the read failed, so a caller has to look at the status
  // before using the coordinates.
  EXPECT_EQ(x, 5);
}

// Events on one axis only: the read ends at its overall bound as "not
// touched", and the next read is served at once.
TEST_F(TouchInput, OneAxisStreamEndsAtTheBound) {
  if (&platform::device_io() != &platform::sim_device_io()) GTEST_SKIP() << "evdev requests go to the kernel";
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> stop{false};
  std::thread drag([&] {
    // Events stop after 4 s at the latest, so a read without an overall bound fails the time check
    // below instead of hanging the test.
    const auto until = Clock::now() + std::chrono::seconds(4);
    for (int32_t v = 0; !stop.load() && Clock::now() < until; ++v) {
      send(EV_ABS, ABS_MT_POSITION_X, v);
      // An event every 50 ms means the stream never falls silent for long, so just the overall
      // 2000 ms bound can end the read.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  uint16_t x = 0, y = 0;
  uint32_t status = 99;
  const auto start = Clock::now();
  RG_CMN_DRV_TOUCH_SCREEN_read_position(0, &x, &y, &status);
  const auto took = Clock::now() - start;
  stop.store(true);
  // Joined before the next events are sent, so that no late X from the thread can mix with them.
  drag.join();
  EXPECT_EQ(status, 6u);
  EXPECT_GE(took, std::chrono::milliseconds(2000));
  EXPECT_LT(took, std::chrono::milliseconds(2600));
  EXPECT_TRUE(log_.contains("RIGD: no position on both axes within 2000 ms"));

  // X goes first: X events left over from the drag may still be queued, and 0x12 replaces them
  // before Y completes the pair.
  send(EV_ABS, ABS_MT_POSITION_X, 0x12);
  send(EV_ABS, ABS_MT_POSITION_Y, 0x21);
  const auto next = Clock::now();
  RG_CMN_DRV_TOUCH_SCREEN_read_position(0, &x, &y, &status);
  EXPECT_LT(Clock::now() - next, std::chrono::milliseconds(500));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(x, 0x12);
  EXPECT_EQ(y, 0x21);
}

TEST_F(Touch, PositionWithoutInputDevice) {
  rg_cmn_drv_input_reset_for_test();
  uint16_t x = 0, y = 0;
  uint32_t status = 0;
  RG_CMN_DRV_TOUCH_SCREEN_read_position(0, &x, &y, &status);
  EXPECT_EQ(status, 2u);
  // The errno part can differ between machines, so just the start of the text is compared; rfind
  // with position 0 is a prefix test.
  EXPECT_EQ(take_text().rfind("failed to open touch screen devices, fd = -1, errno = ", 0), 0u);
}

TEST_F(Touch, InterruptSwitchTakesAndHandsBack) {
  put(kRgTouchIrqEnable, "1");
  uint32_t status = 99;
  RG_CMN_DRV_TOUCH_SCREEN_set_irq(1, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(get(kRgTouchIrqEnable), "0");
  // Taking over writes FF FF at address 0x0120 and turns the kernel's interrupt file to 0. Handing
  // back restores the file and leaves the pointer on the messages object at 0x0100.
  EXPECT_EQ(sim_.writes.back(), (Bytes{0x20, 0x01, 0xFF, 0xFF}));
  RG_CMN_DRV_TOUCH_SCREEN_set_irq(0, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(get(kRgTouchIrqEnable), "1");
  EXPECT_EQ(sim_.writes.back(), (Bytes{0x00, 0x01}));
}

TEST_F(Touch, InterruptSwitchFailures) {
  uint32_t status = 0;
  RG_CMN_DRV_TOUCH_SCREEN_set_irq(1, &status);
  EXPECT_EQ(status, 10u) << "no irq_enable file";
  EXPECT_EQ(take_text().rfind("open irq_enable failed = -1, errno = 2 ", 0), 0u);

  put(kRgTouchIrqEnable, "1");
  sim_.fail_writes = true;
  RG_CMN_DRV_TOUCH_SCREEN_set_irq(0, &status);
  EXPECT_EQ(status, 10u);
  EXPECT_EQ(get(kRgTouchIrqEnable), "1") << "a controller failure leaves the file alone";
}

struct UpdateCase {
  const char* name;
  const char* content;  // null: no file
  uint32_t status;
};
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class TouchUpdate : public Touch, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(TouchUpdate, Status) {
  const UpdateCase& c = GetParam();
  if (c.content != nullptr) put(kRgTouchUpdateStatus, c.content);
  uint32_t status = 99;
  RG_CMN_DRV_TOUCH_SCREEN_get_update_status(&status);
  EXPECT_EQ(status, c.status);
}

// The first three characters decide, so "1005" reads as 100. An empty file counts as some other
// state and gives 1, while a missing one gives 2.
INSTANTIATE_TEST_SUITE_P(Files, TouchUpdate,
                         ::testing::Values(UpdateCase{"Completed", "100\n", 0}, UpdateCase{"FirstThreeOnly", "1005", 0},
                                           UpdateCase{"NotNeeded", "254", 0}, UpdateCase{"Failed", "255\n", 2},
                                           UpdateCase{"Other", "50\n", 1}, UpdateCase{"Empty", "", 1},
                                           UpdateCase{"NoFile", nullptr, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

// Calls that return 3 leave the status alone, hence the 99 still found after them. A null firmware
// path is accepted and returns 0 with status 0.
TEST_F(Touch, FixedAnswers) {
  uint32_t status = 99;
  EXPECT_EQ(RG_CMN_DRV_TOUCH_SCREEN_set_device(0, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(RG_CMN_DRV_TOUCH_SCREEN_set_device(1, &status), 0);
  EXPECT_EQ(status, 9u);
  status = 99;
  EXPECT_EQ(RG_CMN_DRV_TOUCH_SCREEN_download_firmware("/data/fw.bin", &status), 3);
  EXPECT_EQ(status, 99u);
  EXPECT_EQ(RG_CMN_DRV_TOUCH_SCREEN_download_firmware(nullptr, &status), 0);
  EXPECT_EQ(status, 0u);
  status = 99;
  EXPECT_EQ(RG_CMN_DRV_TOUCH_SCREEN_read_pressure(&status), 3);
  EXPECT_EQ(RG_CMN_DRV_TOUCH_SCREEN_simulate_press(1, 2, &status), 3);
  EXPECT_EQ(status, 99u);
}

// Without a test bus the module talks to bus 0 at 0x5B through i2c-dev.
TEST(TouchI2c, DefaultBusIsTheControllerAddress) {
  rigd_test::DeviceRoot root;
  platform::log::Capture log;
  // A table kept from an earlier test would make the build return at once without touching the
  // bus.
  rg_cmn_drv_touch_reset_for_test();
  take_text();
  auto dev = rigd_test::SimI2c::install(root.path(), 0);
  EXPECT_EQ(rg_cmn_drv_touch_build_object_table(), -1) << "an empty node reads short";
  EXPECT_EQ(dev->bound(), kRgTouchAddress);
  EXPECT_EQ(take_text(), "I2c operation failed, err = 0, status = 1");
  std::ifstream f(root.host("/dev/i2c-0"), std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The length is given explicitly because a string built from the bare literal would end at its
  // first zero byte.
  EXPECT_EQ(written, std::string("\0\0", 2)) << "the information block's address";
  platform::sim_device_io().detach_all();
}

}  // namespace
