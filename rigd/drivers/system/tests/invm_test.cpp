/*
 * Tests the two clearing operations against a simulated baseband port and a device root. The
 * baseband tests check how answer codes, a missing port and a silent engine turn into a status,
 * and what was sent and logged on the way. The application tests check that the recovery command
 * is on disk before the restart is requested, and that the file keeps its owner and mode. That
 * restart comes after the call has returned, so these tests collect it in an observer and wait for
 * it on a condition variable.
 */
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/common/error_text.h"
#include "drivers/system/invm.h"
#include "sim_baseband.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "sysops/sysops.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The complete expected request, compared byte for byte; its 13 bytes agree with the length in the
// transfer log line.
const Bytes kMasterClearRequest = {0, 0, 0x00, 0x12, 0, 0, 0, 0, 0, 0, 0, 1, 1};

class BasebandClear : public ::testing::Test {
 protected:
  // The timing is not tied to the fixture's lifetime, so TearDown has to replace these values with
  // -1 in all four places.
  void SetUp() override { rg_cmn_drv_invm_set_timing_for_test(0, 1, 3, 300); }
  void TearDown() override { rg_cmn_drv_invm_set_timing_for_test(-1, -1, -1, -1); }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
};

TEST_F(BasebandClear, AnswerCodeDecides) {
  struct Case {
    int code;
    uint32_t status;
  };
  // Codes 6 and 0x92 must give status 0, codes 7 and 0x85 the failure status. Each case gets a new
  // simulated baseband, so its request list holds that one exchange only.
  for (const Case& c : {Case{6, 0}, Case{0x92, 0}, Case{7, kRgInvmBasebandFailed}, Case{0x85, kRgInvmBasebandFailed}}) {
    rigd_test::SimBaseband bb(root_.path(), kRgInvmBasebandPort, c.code);
    ASSERT_TRUE(bb.ok());
    // Starting at 99 means that a 0 found afterwards was written by the call.
    uint32_t status = 99;
    EXPECT_EQ(RG_CMN_DRV_AUX_transfer(&status), 0);
    EXPECT_EQ(status, c.status) << c.code;
    EXPECT_EQ(bb.requests(), std::vector<Bytes>{kMasterClearRequest});
  }
  EXPECT_TRUE(log_.contains("RIGD: engine init finished\n"));
  EXPECT_TRUE(log_.contains("RIGD: Transferred 13 byte(s) CMD opcode = 0x0012 to aux engine succeeded.\n"));
}

TEST_F(BasebandClear, EachExchangeOpensAndClosesThePort) {
  rigd_test::SimBaseband bb(root_.path(), kRgInvmBasebandPort, 6);
  for (int i = 0; i < 2; ++i) {
    uint32_t status = 99;
    EXPECT_EQ(RG_CMN_DRV_AUX_transfer(&status), 0);
    EXPECT_EQ(status, 0u);
    // The port is free again: nothing keeps it open in this process.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      // The port path is itself a link, so both sides are resolved by one step before comparing.
      // The overload with an error code yields an empty path instead of throwing when a descriptor
      // cannot be read.
      EXPECT_NE(fs::read_symlink(e.path(), ec), fs::read_symlink(root_.host(kRgInvmBasebandPort)));
    }
  }
  EXPECT_EQ(bb.requests().size(), 2u);
}

TEST_F(BasebandClear, NoPortGivesUpAfterTheTries) {
  uint32_t status = 99;
  EXPECT_EQ(RG_CMN_DRV_AUX_transfer(&status), 0);
  EXPECT_EQ(status, kRgInvmBasebandFailed);
  int opens = 0;
  // The comparison adds 1 for each matching line. No simulated port exists in this test, so three
  // such lines mean three failed tries.
  for (const auto& l : log_.lines()) opens += l.text == "RIGD: open dev\n";
  EXPECT_EQ(opens, 3);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Reached max number of retries, giving up...\n"));
  EXPECT_TRUE(log_.contains("RIGD ERROR:Failed to init the engine! aux_status = 1.\n"));
}

TEST_F(BasebandClear, SilentEngineEndsAtTheBound) {
  // With -1 the engine takes the request but sends no answer: one request is recorded below, yet
  // reading the header fails.
  rigd_test::SimBaseband bb(root_.path(), kRgInvmBasebandPort, -1);
  auto start = std::chrono::steady_clock::now();
  uint32_t status = 99;
  EXPECT_EQ(RG_CMN_DRV_AUX_transfer(&status), 0);
  EXPECT_EQ(status, kRgInvmBasebandFailed);
  // A loose upper bound: it shows that the wait ends, not how long it is.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(log_.contains("RIGD ERROR:Reading header failed!\n"));
  EXPECT_EQ(bb.requests().size(), 1u);
}

TEST(ApplicationClear, WritesTheRecoveryCommandThenRestarts) {
  rigd_test::DeviceRoot root;
  fs::create_directories(root.host("/cache"));
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> journal;
  std::string command_at_restart;
  // Reading the command file inside the observer proves the order: its content must already be
  // complete when the restart is requested.
  platform::sys::set_observer([&](const std::string& l) {
    std::lock_guard lock(mu);
    std::ifstream f(root.host(kRgInvmRecoveryCommand));
    command_at_restart.assign(std::istreambuf_iterator<char>(f), {});
    journal.push_back(l);
    cv.notify_all();
  });
  auto start = std::chrono::steady_clock::now();
  uint32_t status = 99;
  EXPECT_EQ(RG_CMN_DRV_INVM_master_clear(&status), 0);
  EXPECT_EQ(status, 0u);
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(journal.empty());  // not before the grace period
    // Waiting releases the mutex, which the observer needs to add its entry. The predicate also
    // covers an entry made before the wait began.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(3), [&] { return !journal.empty(); }));
    EXPECT_EQ(journal, std::vector<std::string>{"reboot restart-with-command recovery"});
    EXPECT_EQ(command_at_restart, "--wipe_data\n");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  // The observer refers to local variables of this test, so it must be gone before they are
  // destroyed.
  platform::sys::set_observer(nullptr);
  EXPECT_FALSE(fs::exists(root.host("/cache/recovery/command.new")));
  struct stat st {};
  ASSERT_EQ(::stat(root.host(kRgInvmRecoveryCommand).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ApplicationClear, RecoveryCommandKeepsItsOwnerAndIsNotWrittenThroughALink) {
  if (geteuid() != 0) GTEST_SKIP() << "owners need root";
  rigd_test::DeviceRoot root;
  fs::create_directories(root.host("/cache/recovery"));
  fs::create_directories(root.host("/pds/security"));
  { std::ofstream(root.host(kRgInvmRecoveryCommand)) << "--old\n"; }
  // Owner, group and mode differ from those of a newly created file, so finding them afterwards
  // shows that they were carried over.
  ASSERT_EQ(::chown(root.host(kRgInvmRecoveryCommand).c_str(), 1000, 2001), 0);
  ASSERT_EQ(::chmod(root.host(kRgInvmRecoveryCommand).c_str(), 0640), 0);
  std::mutex mu;
  std::condition_variable cv;
  bool restarted = false;
  platform::sys::set_observer([&](const std::string&) {
    std::lock_guard lock(mu);
    restarted = true;
    cv.notify_all();
  });
  uint32_t status = 99;
  EXPECT_EQ(RG_CMN_DRV_INVM_master_clear(&status), 0);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(3), [&] { return restarted; }));
  }
  struct stat st {};
  ASSERT_EQ(::stat(root.host(kRgInvmRecoveryCommand).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1000u);
  EXPECT_EQ(st.st_gid, 2001u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A link in the command file's place: refused, and no restart.
  { std::ofstream(root.host("/pds/security/key")) << "secret"; }
  fs::remove(root.host(kRgInvmRecoveryCommand));
  // The target is relative, so it stays inside the device root: two steps up from /cache/recovery
  // lead to the root's top.
  fs::create_symlink("../../pds/security/key", root.host(kRgInvmRecoveryCommand));
  restarted = false;
  EXPECT_EQ(RG_CMN_DRV_INVM_master_clear(&status), 0);
  // An event that must not happen cannot be waited for, so the test gives a restart ample time to
  // show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  platform::sys::set_observer(nullptr);
  EXPECT_FALSE(restarted);
  // A write through the link would have replaced this content.
  std::ifstream key(root.host("/pds/security/key"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(key), {}), "secret");
}

}  // namespace
