/*
 * Checks the fuse driver and the command built on it against a fake baseband and a simulated fuse
 * device. The fixture points the baseband link at bb_, which records each request and gives a
 * prepared answer; the fuse device exists only in tests that install it. Driver tests read the
 * status and the error text, and the command tests run rg_verify_efuse on a builder and compare
 * the answer and the requests sent.
 */
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/device_io.h"
#include "drivers/common/error_text.h"
#include "server/testing/fake_baseband.h"
#include "sim_fuse.h"
#include "drivers/efuse/efuse.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/efuse/efuse_handlers.h"
#include "server/rg_request.h"
#include "server/testing/built_response.h"
#include "server/testing/handler_call.h"
#include "server/rg_response.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

using rigd_test::SimFuse;
using rigd_test::FakeBaseband;

// Reads the driver's error text. SetUp calls it and drops the result, so that text left by an
// earlier test is not taken for this one's.
std::string take_text() {
  char buf[kRgDrvErrorTextSize];
  RG_CMN_DRV_VERIFY_EFUSE_get_error_string(sizeof buf, buf);
  return buf;
}

class Efuse : public ::testing::Test {
 protected:
  void SetUp() override {
    take_text();
    // The fake must be in place before the link function that uses it is set. TearDown goes the
    // other way round, so the link is gone before the pointer becomes null.
    rigd_test::g_fake_baseband = &bb_;
    rg_baseband_link_set(rigd_test::fake_baseband_link);
  }
  void TearDown() override {
    rg_baseband_link_set(nullptr);
    rigd_test::g_fake_baseband = nullptr;
    platform::sim_device_io().detach_all();
  }
  // Not part of SetUp, because a missing fuse device is a case of its own in several tests.
  std::shared_ptr<SimFuse> install_fuse() {
    return SimFuse::install(root_.path());
  }
  rigd_test::DeviceRoot root_;
  FakeBaseband bb_;
  platform::log::Capture log_;
};

// The one-byte baseband answer decides the status; anything else is a
// failed exchange with its text.
struct BasebandCase {
  const char* name;
  bool failure;
  uint32_t code;
  Bytes data;
  // The driver's verdict: 0 verified, 1 not verified, 3 when the exchange itself failed.
  uint8_t status;
  const char* text;
};
void PrintTo(const BasebandCase& c, std::ostream* os) { *os << c.name; }

class EfuseBaseband : public Efuse, public ::testing::WithParamInterface<BasebandCase> {};

TEST_P(EfuseBaseband, AnswerGivesStatus) {
  const BasebandCase& c = GetParam();
  bb_.failure = c.failure;
  bb_.code = c.code;
  bb_.data = c.data;
  // A value no case expects, so a status the driver forgot to write shows up.
  uint8_t status = 0xEE;
  // The return value stays 0 even when the exchange fails; callers have to look at the status.
  EXPECT_EQ(RG_CMN_DRV_VERIFY_EFUSE_check_part(2, &status), 0);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(take_text(), c.text);
  // One request per check, under the same command number, with the type as its whole payload.
  ASSERT_EQ(bb_.asked.size(), 1u);
  EXPECT_EQ(bb_.asked[0].first, 0x0c2e);
  EXPECT_EQ(bb_.asked[0].second, Bytes{2});
  EXPECT_TRUE(log_.contains("RIGD: Sending verify efuse req to BP"));
}

// Just a single byte of 1 counts as verified, and any other single byte as not verified. A wrong
// length, a code other than 6 or the failure flag gives 3, even when the data byte is 1.
INSTANTIATE_TEST_SUITE_P(
    Answers, EfuseBaseband,
    ::testing::Values(BasebandCase{"Verified", false, 6, {1}, 0, ""},
                      BasebandCase{"NotVerified", false, 6, {0}, 1, ""},
                      BasebandCase{"OtherByte", false, 6, {7}, 1, ""},
                      BasebandCase{"TwoBytes", false, 6, {1, 1}, 3, "BP rigd response invalid"},
                      BasebandCase{"NoData", false, 6, {}, 3, "BP rigd response invalid"},
                      BasebandCase{"FailedCode", false, 0x85, {1}, 3, "BP rigd failed, rsp code = 0x85"},
                      BasebandCase{"FailFlag", true, 6, {1}, 3, "BP rigd failed, rsp code = 0x6"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Efuse, ApCheckAsksTheFuseDevice) {
  // The simulated device starts out secure, so the first check passes without further setup.
  auto fuse = install_fuse();
  uint8_t status = 0xEE;
  RG_CMN_DRV_VERIFY_EFUSE_check_part(3, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(log_.contains("RIGD: part is secure"));
  EXPECT_TRUE(log_.contains("RIGD: Verify AP efuse complete, status = 0"));
  fuse->set_secure(0);
  RG_CMN_DRV_VERIFY_EFUSE_check_part(3, &status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(log_.contains("RIGD: part is not secure"));
  // One device command for each of the two checks, so the second did not reuse the first one's
  // answer.
  EXPECT_EQ(fuse->commands(), (std::vector<unsigned long>{kRgFuseIsSecure, kRgFuseIsSecure}));
  EXPECT_TRUE(fuse->args_null());
  EXPECT_TRUE(bb_.asked.empty()) << "type 3 never reaches the baseband";
}

TEST_F(Efuse, ApCheckWithoutDeviceIsNotSecure) {
  uint8_t status = 0xEE;
  RG_CMN_DRV_VERIFY_EFUSE_check_part(3, &status);
  // A device that cannot be opened gives the same status as an insecure part, not a failure.
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(log_.contains("RIGD: part is not secure"));
}

TEST_F(Efuse, EmmcTestPassesOnlyOnZero) {
  uint8_t status = 0xEE;
  // Must run before the device is installed below. A missing device and a nonzero test result both
  // end in status 2.
  RG_CMN_DRV_VERIFY_EFUSE_emmc(&status);
  EXPECT_EQ(status, 2) << "no device";
  EXPECT_TRUE(log_.contains("RIGD:  testing EMMC fuse from user space "));
  auto fuse = install_fuse();
  RG_CMN_DRV_VERIFY_EFUSE_emmc(&status);
  EXPECT_EQ(status, 0);
  fuse->set_emmc(5);
  RG_CMN_DRV_VERIFY_EFUSE_emmc(&status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(fuse->commands(), (std::vector<unsigned long>{kRgFuseEmmcTest, kRgFuseEmmcTest}));
}

TEST_F(Efuse, BpOperationSendsTypeThree) {
  bb_.data = {1};
  uint8_t status = 0xEE;
  RG_CMN_DRV_VERIFY_EFUSE_bp(&status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(bb_.asked.size(), 1u);
  // The type that check_part sends to the fuse device goes to the baseband here, as the payload of
  // the programming check.
  EXPECT_EQ(bb_.asked[0].second, Bytes{3});
}

// The command over the driver: what reaches the baseband and the answer.
struct CommandCase {
  const char* name;
  Bytes payload;
  Bytes bb_data;  // the baseband's one answer
  int fuse;       // -1: no fuse device; else what both fuse commands answer
  uint32_t code;
  const char* error;  // null: none
  Bytes data;
  // Payloads in the order they were sent; an empty list means that the baseband must not be asked.
  std::vector<Bytes> to_baseband;
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class EfuseCommand : public Efuse, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(EfuseCommand, Answers) {
  const CommandCase& c = GetParam();
  bb_.data = c.bb_data;
  // Both fuse commands get the same value but read it differently: 1 means secure for the part
  // check, while 0 means passed for the eMMC test.
  if (c.fuse >= 0) {
    auto f = install_fuse();
    f->set_secure(c.fuse);
    f->set_emmc(c.fuse);
  }
  // Runs the command's body on a builder, so no connection is needed.
  RgResponsePtr b = rigd_test::built_by(rg_verify_efuse, 0x0c2e, c.payload);
  ASSERT_NO_FATAL_FAILURE(rigd_test::expect_built_response(b.get(), c.code, c.error, c.data));
  std::vector<Bytes> sent;
  for (const auto& a : bb_.asked) sent.push_back(a.second);
  EXPECT_EQ(sent, c.to_baseband);
}

// OptionalNonZero offers a verified baseband and a secure fuse, and is still refused without
// asking the baseband. TypeOne turns driver status 0 into the answer 1. In BasebandInvalid the
// driver's own text follows the command's text after the semicolon; where the driver left none,
// the text ends there.
INSTANTIATE_TEST_SUITE_P(
    Requests, EfuseCommand,
    ::testing::Values(
        CommandCase{"BasebandTypeZero", {0x00}, {1}, -1, 6, nullptr, {1}, {{0}}},
        CommandCase{"ThirdByteIgnored", {0x00, 0x00, 0x09}, {0}, -1, 6, nullptr, {0}, {{0}}},
        CommandCase{"ApSecure", {0x00, 0x00}, {}, 1, 6, nullptr, {1}, {}},
        CommandCase{"ApNotSecure", {0x00, 0x00}, {}, 0, 6, nullptr, {0}, {}},
        CommandCase{"OptionalNonZero", {0x00, 0x01}, {1}, 1, 0x87,
                    "verify_efuse failed: status = 2 , ret_val = 0; ", {}, {}},
        CommandCase{"TypeOne", {0x01}, {1}, -1, 6, nullptr, {1}, {{1}}},
        CommandCase{"TypeTwoExtraBytes", {0x02, 0x05}, {0}, -1, 6, nullptr, {0}, {{2}}},
        CommandCase{"BasebandInvalid", {0x01}, {1, 1}, -1, 0x87,
                    "verify_efuse failed: status = 3 , ret_val = 0; BP rigd response invalid", {}, {{1}}},
        CommandCase{"BpVerified", {0x03}, {1}, -1, 6, nullptr, {1}, {{3}}},
        CommandCase{"BpNotVerified", {0x03}, {0}, -1, 0x87, "programming failed: status = 1 , ret_val = 0; ",
                    {}, {{3}}},
        CommandCase{"EmmcPasses", {0x04}, {}, 0, 6, nullptr, {1}, {}},
        CommandCase{"EmmcNoDevice", {0x04}, {}, -1, 0x87, "programming failed: status = 2 , ret_val = 0; ", {},
                    {}},
        CommandCase{"ActionFive", {0x05}, {}, -1, 0x85, "Invalid action : 5 ", {}, {}},
        CommandCase{"Empty", {}, {}, -1, 0x80, "Invalid Data Length, expected at least 1 bytes", {}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
