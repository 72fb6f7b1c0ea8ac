// The version driver over the property store and a fake baseband, the
// VERSION handler's answers, and the command in the running daemon.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "devroot/devroot.h"
#include "drivers/version/version.h"
#include "log/android_log.h"
#include "properties/properties.h"
#include "server/testing/fake_baseband.h"
#include "server/rg_aux.h"
#include "server/rg_request.h"
#include "server/testing/built_response.h"
#include "server/testing/daemon_fixture.h"
#include "server/testing/handler_call.h"
#include "server/testing/phone_files.h"
#include "server/rg_response.h"
#include "server/version/version_handler.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

using rigd_test::FakeBaseband;

// The length byte, then the text.
Bytes counted(const std::string& s) {
  Bytes b(s.size() + 1);
  b[0] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), b.begin() + 1);
  return b;
}

// A device root with its property store and the fake baseband in place.
class VersionFixture : public ::testing::Test {
 protected:
  // The fake is published before the link that is to use it goes in, so the link is never
  // installed while the pointer is null.
  void SetUp() override {
    platform::set_device_root_for_test(root_.path());
    fs::create_directories(root_.host("/data/property"));
    rigd_test::g_fake_baseband = &bb_;
    rg_baseband_link_set(rigd_test::fake_baseband_link);
  }
  // The link is removed first, then the pointer to bb_, which would dangle once the fixture is
  // destroyed.
  void TearDown() override {
    rg_baseband_link_set(nullptr);
    rigd_test::g_fake_baseband = nullptr;
    platform::set_device_root_for_test("");
  }
  // A failed ASSERT returns from this helper only, so the test goes on with the remaining
  // properties unset and the failure recorded. A key set again in the same test replaces the
  // value, as the bootloader loop relies on.
  void set_props(const std::map<std::string, std::string>& props) {
    for (const auto& [k, v] : props) ASSERT_EQ(property_set(k.c_str(), v.c_str()), 0) << k;
  }
  TempRoot root_;
  FakeBaseband bb_;
  platform::log::Capture log_;
};

using VersionDriver = VersionFixture;

// The size passed in has to leave room for the terminator: 20 characters fit a max of 21 but not
// of 20. The call returns 0 both times, so a refusal shows only in the status (2) and the log,
// with the destination left empty.
TEST_F(VersionDriver, ReleaseFitsBelowMaxOnly) {
  const std::string label(20, 'r');
  set_props({{"ro.build.id", label}});
  char dst[32] = {};
  // Starts at a value the checks never expect, so the 0 below must have been written by the
  // driver.
  uint32_t status = 9;
  EXPECT_EQ(RG_CMN_DRV_VERSION_get_release(dst, 21, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(std::string(dst), label);
  EXPECT_TRUE(log_.contains("RIGD: read ro.build.id = " + label));

  char small[32] = {};
  EXPECT_EQ(RG_CMN_DRV_VERSION_get_release(small, 20, &status), 0);
  EXPECT_EQ(status, 2u);
  EXPECT_EQ(small[0], '\0');
  EXPECT_TRUE(log_.contains(
      "RIGD ERROR:release_label version too large, release_label version size = 20, max = 20"));
}

// A property that was never set is status 1 for each of the three getters, and each logs its own
// line. The status is put back to 0 between calls, so a 1 can't be left over from the getter
// before.
TEST_F(VersionDriver, UnsetPropertiesGiveStatusOne) {
  char dst[32] = {};
  uint32_t status = 0;
  RG_CMN_DRV_VERSION_get_build_config(dst, sizeof dst, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Failed to get AP build config version!"));
  status = 0;
  RG_CMN_DRV_VERSION_get_software(dst, sizeof dst, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Failed to get AP release version!"));
  uint8_t bl[2] = {};
  uint16_t len = 0;
  status = 0;
  RG_CMN_DRV_VERSION_get_bootloader(bl, 2, &len, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Failed to get vbt version!"));
}

struct BootloaderCase {
  const char* value;
  uint32_t status;
  Bytes bytes;  // on status 0
};

// The value is read as hexadecimal into two bytes, high byte first: "0a74" gives 0a 74 and "ab"
// gives 00 ab. A leading space or 0x is accepted, and reading stops at the first character that
// isn't a hex digit, so "12zz" gives 00 12. More than four characters or a minus sign gives status
// 1.
TEST_F(VersionDriver, BootloaderValues) {
  const BootloaderCase cases[] = {
      {"0a74", 0, {0x0a, 0x74}},   {"0x1F", 0, {0x00, 0x1f}}, {" 7", 0, {0x00, 0x07}},
      {"ab", 0, {0x00, 0xab}},     {"12zz", 0, {0x00, 0x12}}, {"12345", 1, {}},
      {"123456", 1, {}},           {"-1", 1, {}},
  };
  for (const auto& c : cases) {
    set_props({{"ro.bootloader", c.value}});
    // Filler other than zero, so a leading 00 in the result must have been written by the driver.
    uint8_t bl[2] = {0xee, 0xee};
    uint16_t len = 0;
    uint32_t status = 9;
    RG_CMN_DRV_VERSION_get_bootloader(bl, 2, &len, &status);
    EXPECT_EQ(status, c.status) << c.value;
    if (c.status == 0) {
      EXPECT_EQ(len, 2u) << c.value;
      EXPECT_EQ(Bytes(bl, bl + 2), c.bytes) << c.value;
    }
  }
  EXPECT_TRUE(log_.contains("RIGD ERROR:BL Version 5 characters. Expected 4. Abort"));
}

struct BpCase {
  const char* name;
  uint32_t code;
  bool failure;
  Bytes data;
  // Room offered, terminator included: 255 characters need 256.
  int max;
  uint32_t result;
  std::string text;   // on result 0
  const char* line;   // a log line that must appear, or null
};

// An answer counts only if its code and its failure flag both say success and it holds the whole
// text its first byte announces; otherwise the result is 1. A text too long for the room gives 2.
// ShorterThanItsLength announces 10 characters but has 3 bytes in all. Code 0x91 appears in the
// log in decimal, as 145.
TEST_F(VersionDriver, BasebandAnswers) {
  const Bytes long_text = counted(std::string(255, 'x'));
  const BpCase cases[] = {
      {"Text", 6, false, counted("HW-P2"), 256, 0, "HW-P2", nullptr},
      {"NoData", 6, false, {}, 256, 1, "",
       "RIGD ERROR:BP response not large enough, response length = 0"},
      {"FailedCode", 0x91, false, counted("x"), 256, 1, "",
       "RIGD ERROR:BP Response indicates failure, response code = 145"},
      {"FailureFlag", 6, true, counted("x"), 256, 1, "",
       "RIGD ERROR:BP Response indicates failure, response code = 6"},
      {"Longest", 6, false, long_text, 256, 0, std::string(255, 'x'), nullptr},
      {"TooLong", 6, false, long_text, 255, 2, "",
       "RIGD ERROR:BP version too large, bp version size = 255, max = 255"},
      {"ShorterThanItsLength", 6, false, {10, 'a', 'b'}, 256, 1, "",
       "RIGD ERROR:BP response not large enough, response length = 3"},
  };
  for (const auto& c : cases) {
    // Replacing the whole fake also empties its list of requests, so exactly one is expected after
    // each call.
    bb_ = FakeBaseband{c.code, c.failure, c.data, {}};
    // Without this a line logged for an earlier case could satisfy the check of a later one.
    log_.clear();
    // Filled with '#', so the text comparison holds only if the driver writes its own terminator;
    // 300 is more than the largest max, 256.
    std::vector<char> dst(300, '#');
    const uint8_t payload[2] = {0x00, 0x03};
    EXPECT_EQ(rg_cmn_drv_get_bp_version(dst.data(), c.max, payload), c.result) << c.name;
    ASSERT_EQ(bb_.asked.size(), 1u);
    EXPECT_EQ(bb_.asked[0].first, 0x0039);
    EXPECT_EQ(bb_.asked[0].second, (Bytes{0x00, 0x03}));
    if (c.result == 0) {
      EXPECT_EQ(std::string(dst.data()), c.text) << c.name;
    }
    if (c.line != nullptr) {
      EXPECT_TRUE(log_.contains(c.line)) << c.name;
    }
  }
}

// The characters at index 2 and 3 are taken: "ABCDEF" gives 'C' and 'D'. A text too short to have
// them still succeeds, with both bytes 0.
TEST_F(VersionDriver, PlatformTakesThirdAndFourthCharacters) {
  bb_.data = counted("ABCDEF");
  uint8_t a = 0xee, b = 0xee;
  uint32_t status = 9;
  RG_CMN_DRV_VERSION_get_platform(&a, &b, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(a, 'C');
  EXPECT_EQ(b, 'D');
  EXPECT_EQ(bb_.asked.at(0).second, (Bytes{0x00, 0x01}));
  bb_ = FakeBaseband{6, false, counted("AB"), {}};
  // The two bytes still hold 'C' and 'D' here, so the zeros checked next must come from this call.
  RG_CMN_DRV_VERSION_get_platform(&a, &b, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
}

// The handler's answers.
struct HandlerCase {
  const char* name;
  Bytes payload;
  std::map<std::string, std::string> props;
  Bytes bb_data;  // the fake baseband's answer data (code 6)
  uint32_t code;
  Bytes data;         // without an error text
  const char* error;  // null: none
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HandlerCase; without it a failing case's parameter would be printed as raw bytes.
void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

// Takes WithParamInterface rather than TestWithParam because the fixture already derives from
// testing::Test.
class VersionHandler : public VersionFixture, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(VersionHandler, Answers) {
  const HandlerCase& c = GetParam();
  set_props(c.props);
  bb_.data = c.bb_data;
  RgResponsePtr b = rigd_test::built_by(rg_version_handle, 0x0039, c.payload, 3);
  // The helper's own fatal checks return only from the helper; this wrapper stops the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(rigd_test::expect_built_response(b.get(), c.code, c.error, c.data));
}

INSTANTIATE_TEST_SUITE_P(
    Types, VersionHandler,
    ::testing::Values(
        HandlerCase{"BuildConfig", {0x00, 0x0d}, {{"ro.build.config.version", "CFG-012345"}},
                    {}, 6, Bytes{0x0a, 'C', 'F', 'G', '-', '0', '1', '2', '3', '4', '5'},
                    nullptr},
        HandlerCase{"ReleaseExtraBytesIgnored", {0xff, 0xff, 0x12}, {{"ro.build.id", "R1"}}, {},
                    6, Bytes{0x02, 'R', '1'}, nullptr},
        HandlerCase{"ReleaseUnset", {0xff, 0xff}, {}, {}, 0x87, {}, "Failed Status 1"},
        HandlerCase{"FlashBooter", {0x12, 0x00}, {{"ro.bootloader", "0a74"}}, {}, 6,
                    Bytes{0x0a, 0x74}, nullptr},
        HandlerCase{"FlashBooterRefused", {0x12, 0x00}, {{"ro.bootloader", "0a745"}}, {}, 0x87,
                    {}, "Failed Status 1"},
        HandlerCase{"Platform", {0x00, 0x01}, {}, counted("ABCD"), 6,
                    Bytes{0x04, 0x00, 0x00, 0x43, 0x44}, nullptr},
        HandlerCase{"PlatformNoAnswer", {0x00, 0x01}, {}, {}, 0x87, {}, "Failed Status 1"},
        HandlerCase{"FactoryHardware", {0x00, 0x03}, {}, counted("HW1"), 6,
                    Bytes{0x03, 'H', 'W', '1'}, nullptr},
        HandlerCase{"PreloadedNotProvided", {0x00, 0x07}, {}, {}, 0x87, {},
                    "Failed to get result, error=3"},
        HandlerCase{"GpuNotProvided", {0x10, 0x04}, {}, {}, 0x87, {},
                    "Failed to get result, error=3"},
        HandlerCase{"OneByte", {0x00}, {}, {}, 0x80, {},
                    "Invalid Data Length, expected at least 2 bytes"}),
    [](const ::testing::TestParamInfo<HandlerCase>& p) { return std::string(p.param.name); });

// The three calls run in the order the handler uses, and the first error set is the one that
// stays: err 7 with status 2 reports error=7, not the small buffer. With err 0 the status decides,
// through its own text or, as for 9, its number.
TEST(VersionMapping, ErrBeforeStatusAndEveryText) {
  struct Case {
    int err;
    uint32_t status;
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {1, 0, 0x85, "Invalid parameter"},
      {2, 0, 0x8a, "Allocate memory failed"},
      {12, 0, 0x8c, "Timed out waiting for completion"},
      {7, 2, 0x87, "Failed to get result, error=7"},
      {0, 2, 0x87, "Buffer was too small"},
      {0, 3, 0x87, "Failed opening version file"},
      {0, 4, 0x87, "Failed reading version file"},
      {0, 9, 0x87, "Failed Status 9"},
  };
  for (const auto& c : cases) {
    RgResponsePtr b = rg_rsp_make();
    rg_version_report_err(c.err, b.get());
    rg_version_report_status(c.status, b.get());
    // By now the builder holds a failure, so the text has to be dropped without any data being
    // allocated.
    rg_version_put_string("ignored", b.get());
    EXPECT_EQ(rg_rsp_get_code(b.get()), c.code) << c.text;
    ASSERT_NE(rg_rsp_get_error(b.get()), nullptr);
    EXPECT_STREQ(rg_rsp_get_error(b.get()), c.text);
    EXPECT_FALSE(b->data) << "no data after a failure";
  }
}

// Unknown types go to the baseband unchanged; without one the relay's
// answer stands.
TEST_F(VersionFixture, UnknownTypeWithoutBasebandIsUnavailable) {
  if (!HANDSET_HOST_TESTS) GTEST_SKIP() << "threads";
  rg_aux_set_open_policy_for_test(1, std::chrono::milliseconds(1));
  RgResponsePtr b = rigd_test::built_by(rg_version_handle, 0x0039, Bytes{0x00, 0x02}, 3);
  EXPECT_EQ(rg_rsp_get_code(b.get()), 0x91u);
  EXPECT_STREQ(rg_rsp_get_error(b.get()), "Aux RIGD engine not available");
  EXPECT_TRUE(log_.contains("RIGD: RIGD: Version cmd handler : Call AUX engine to handle Command 2"));
  EXPECT_TRUE(bb_.asked.empty());
}

// The command in the daemon: a local type from the property store, and a
// relayed one echoed by the stand-in engine.
class VersionDaemon : public rigd_test::DaemonFixture {
 protected:
  void prepare() override {
    rigd_test::write_phone_file(root_.host("/data/property/props"), "ro.build.id=REL-7\n");
    start_baseband();
  }
};

// Type 0xffff is answered by the daemon itself, while 0x0002 has no local route and goes to the
// engine. The echo holds all three request bytes, type included, which shows that the handler
// rewound the request before relaying it.
TEST_F(VersionDaemon, LocalAndRelayedTypes) {
  auto local = exchange(fd(), 0x0039, 1, Bytes{0xff, 0xff});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->header.code, 6);
  EXPECT_EQ(local->payload, counted("REL-7"));
  auto relayed = exchange(fd(), 0x0039, 2, Bytes{0x00, 0x02, 0x55});
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->header.code, 6);
  EXPECT_EQ(relayed->payload, (Bytes{0x00, 0x02, 0x55}));
}

}  // namespace
