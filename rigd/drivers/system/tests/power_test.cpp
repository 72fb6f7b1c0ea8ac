/*
 * Tests power off, restart and flash mode without taking anything down. An observer records each
 * reboot request with its time, and a simulated power IC records the register writes. The fixture
 * installs the observer before each test; afterwards it removes the observer, any replaced reboot
 * call and the attached devices, because all of these outlive the fixture object. The tests then
 * compare statuses, pending error texts, log lines and the recorded requests.
 */
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/common/error_text.h"
#include "drivers/system/power.h"
#include "drivers/system/pwric_node.h"
#include "drivers/tests/pending_text.h"
#include "sim_alarm.h"
#include "sim_pwric.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "sysops/sysops.h"

namespace {

using Clock = std::chrono::steady_clock;

using rigd_test::take_pending_text;

// Takes the place of the platform's call; any non-zero result counts as a refusal.
int refuse(platform::sys::RebootKind) {
  errno = EPERM;
  return -1;
}

class Power : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda keeps a pointer to the fixture, so TearDown must remove it before the fixture is
    // destroyed.
    platform::sys::set_observer([this](const std::string& l) {
      journal_.push_back(l);
      at_.push_back(Clock::now());
    });
  }
  void TearDown() override {
    platform::sys::set_observer(nullptr);
    rg_cmn_drv_set_reboot_for_test(nullptr);
    platform::sim_device_io().detach_all();
  }
  rigd_test::DeviceRoot root_;
  std::vector<std::string> journal_;
  std::vector<Clock::time_point> at_;
  platform::log::Capture log_;
};

TEST_F(Power, PrepareAlwaysSucceeds) {
  uint32_t status = 99;
  EXPECT_EQ(RG_CMN_DRV_POWER_OFF_prepare(&status), 0);
  EXPECT_EQ(status, 0u);
  status = 99;
  EXPECT_EQ(RG_CMN_DRV_RESTART_prepare(&status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(log_.contains("RIGD: Successfully prepares to power off phone"));
  EXPECT_TRUE(log_.contains("RIGD: Successfully prepares to restart the phone"));
  // Preparing must not request a reboot yet.
  EXPECT_TRUE(journal_.empty());
}

TEST_F(Power, GoesDownAfterTheGracePeriod) {
  struct Case {
    int (*op)(uint32_t*);
    const char* journal;
    const char* debug_line;
  };
  for (const Case& c : {Case{RG_CMN_DRV_POWER_OFF_power_off, "reboot power-off", "RIGD: power off"},
                        Case{RG_CMN_DRV_RESTART_restart_phone, "reboot restart", "RIGD: restart"}}) {
    // Cleared for each case, so that entry 0 belongs to the request made by this one.
    journal_.clear();
    at_.clear();
    uint32_t status = 99;
    auto start = Clock::now();
    EXPECT_EQ(c.op(&status), 0);
    EXPECT_EQ(status, 0u);
    // Must stop the test on a mismatch, because the next check reads at_[0] and needs an entry
    // there.
    ASSERT_EQ(journal_, std::vector<std::string>{c.journal});
    // The start was taken before the call, so the difference includes the whole 50 ms wait.
    EXPECT_GE(at_[0] - start, std::chrono::milliseconds(50));
    EXPECT_TRUE(log_.contains(c.debug_line));
  }
}

TEST_F(Power, RefusedRebootReportsItsStatus) {
  rg_cmn_drv_set_reboot_for_test(refuse);
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_RESTART_restart_phone(&status), 0);
  EXPECT_EQ(status, kRgRestartFailed);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Failed to restart!"));
  // Reset to 0, so the failure value checked next cannot be left over from the restart.
  status = 0;
  EXPECT_EQ(RG_CMN_DRV_POWER_OFF_power_off(&status), 0);
  EXPECT_EQ(status, kRgPowerOffFailed);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Power off failed!"));
}

TEST_F(Power, FlashModeSetsTheBootFlashBit) {
  uint32_t status = 0;
  // No power-IC device: only the open's log line.
  EXPECT_EQ(RG_CMN_DRV_RESTART_set_flash_mode(&status), 0);
  EXPECT_EQ(status, kRgFlashModeFailed);
  EXPECT_EQ(take_pending_text(RG_CMN_DRV_RESTART_get_error_string), "");
  EXPECT_TRUE(log_.contains("RIGD ERROR:Opening pwric device failed, fd = -1, errno = 2 (No such file or directory)"));

  auto pwric = rigd_test::attach_node<rigd_test::SimPwric>(root_.path(), kRgPwricDevice);
  EXPECT_EQ(RG_CMN_DRV_RESTART_set_flash_mode(&status), 0);
  EXPECT_EQ(status, 0u);
  // Exactly one write is expected: register 44, value 1, mask 1.
  EXPECT_EQ(pwric->writes(), (std::vector<rigd_test::SimPwric::Write>{{44, 1, 1}}));

  // The node now opens but the write fails, which is the branch that leaves a pending text.
  pwric->fail_write(44);
  EXPECT_EQ(RG_CMN_DRV_RESTART_set_flash_mode(&status), 0);
  EXPECT_EQ(status, kRgFlashModeFailed);
  EXPECT_EQ(take_pending_text(RG_CMN_DRV_RESTART_get_error_string),
            "Setting flash mode failed, pwric_status = -1, errno = 5 (Input/output error)");
  // Setting flash mode, whether it worked or failed, must not restart the phone by itself.
  EXPECT_TRUE(journal_.empty());
}

}  // namespace
