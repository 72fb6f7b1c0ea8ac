/*
 * Checks the master-clear handler under a throwaway phone root, with a simulated baseband and a
 * journal of the system operations it asks for. Most checks build a response directly; the last
 * test goes through the exported entry point, because it needs a real client to see when the
 * answer arrives. The observer may run on another thread, so the journal and the flag beside it
 * are shared under one mutex.
 */
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/system/invm.h"
#include "sim_baseband.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/invm/invm_handlers.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/testing/handler_call.h"
#include "server/testing/phone_files.h"
#include "server/testing/wire_answer.h"
#include "sysops/sysops.h"

namespace {

using Bytes = std::vector<uint8_t>;

class MasterClear : public ::testing::Test {
 protected:
  void SetUp() override {
    rg_cmn_drv_invm_set_timing_for_test(0, 1, 2, 300);
    platform::sys::set_observer([this](const std::string& l) {
      std::lock_guard lock(mu_);
      journal_.push_back(l);
      // Sticky: one journal line that arrives before the client has an answer to read turns this
      // false for the rest of the test.
      answered_first_ = answered_first_ && client_.readable();
    });
  }
  void TearDown() override {
    // The observer holds a pointer to this fixture, so it has to be removed before the members are
    // destroyed.
    platform::sys::set_observer(nullptr);
    rg_cmn_drv_invm_set_timing_for_test(-1, -1, -1, -1);
  }
  RgResponsePtr run(const Bytes& payload) {
    return rigd_test::built_by(rg_invm_handle, 0x0012, payload);
  }
  std::vector<std::string> journal() {
    std::lock_guard lock(mu_);
    return journal_;
  }
  rigd_test::DeviceRoot root_;
  rigd_test::ClientPair client_;
  platform::log::Capture log_;
  std::mutex mu_;
  std::vector<std::string> journal_;
  // Starts true and so proves nothing by itself; it counts only once the journal is known to hold
  // a line.
  bool answered_first_ = true;
};

TEST_F(MasterClear, RefusedRequestsWipeNothing) {
  struct Case {
    Bytes payload;
    uint32_t code;
    const char* error;
  };
  // An unknown action gives 0x85 and a wrong length 0x80. {1, 0} fails on its length although its
  // first byte is a valid action.
  for (const Case& c : {Case{{2}, 0x85, "Action not supported by handler: 0x0002"},
                        Case{{0}, 0x85, "Action not supported by handler: 0x0000"},
                        Case{{1, 0}, 0x80, nullptr},
                        Case{{}, 0x80, nullptr}}) {
    RgResponsePtr b = run(c.payload);
    EXPECT_EQ(rg_rsp_get_code(b.get()), c.code);
    ASSERT_NE(rg_rsp_get_error(b.get()), nullptr);
    if (c.error) {
      EXPECT_STREQ(rg_rsp_get_error(b.get()), c.error);
    }
  }
  // Leaves time for a wipe started in the background to show up before the journal is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(journal().empty());
  EXPECT_FALSE(std::filesystem::exists(root_.host(kRgInvmRecoveryCommand)));
}

TEST_F(MasterClear, BasebandAnswerDecides) {
  {
    // The inner scope ends this simulator before the next one takes the same port.
    rigd_test::SimBaseband bb(root_.path(), kRgInvmBasebandPort, 7);
    RgResponsePtr b = run({3});
    ASSERT_NO_FATAL_FAILURE(
        rigd_test::expect_built_response(b.get(), 0x87, "INVM Driver Failure: 0x0004; ", {}));
    EXPECT_TRUE(log_.contains("RIGD: INVM Failure"));
  }
  rigd_test::SimBaseband bb(root_.path(), kRgInvmBasebandPort, 6);
  RgResponsePtr b = run({3});
  EXPECT_EQ(rg_rsp_get_code(b.get()), 6u);
  EXPECT_EQ(rg_rsp_get_error(b.get()), nullptr);
  EXPECT_TRUE(log_.contains("RIGD: INVM Successful"));
  // A baseband wipe asks for no restart, unlike the application wipe below.
  EXPECT_TRUE(journal().empty());
}

TEST_F(MasterClear, ApplicationWipeAnswersBeforeTheRestart) {
  std::filesystem::create_directories(root_.host("/cache"));
  auto req = rg_req_build(0x0012, 4, 0, Bytes{1}, client_.daemon_end());
  RG_INVM_handler_main(req.get());
  // The answer stays unread until the restart was asked for, so the
  // journal sees whether it was already there.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (journal().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(journal(), std::vector<std::string>{"reboot restart-with-command recovery"});
  auto answer = client_.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header.code, 6);
  EXPECT_TRUE(answer->payload.empty());
  // journal() locks the same non-recursive mutex, so it must not be called from here on.
  std::lock_guard lock(mu_);
  EXPECT_TRUE(answered_first_);
  EXPECT_EQ(rigd_test::read_phone_file(root_.host(kRgInvmRecoveryCommand)), "--wipe_data\n");
}

}  // namespace
