/*
 * Runs the power command handlers against a simulated power IC and checks the answer the client
 * reads, the system actions taken and their order. Each table row holds a request and its expected
 * outcome. An observer writes the actions into a journal and asks, at that very moment, whether
 * the client already has something to read. A separate test makes the reboot fail, which shows
 * only in the log.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/system/power.h"
#include "drivers/system/pwric_node.h"
#include "sim_alarm.h"
#include "sim_pwric.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/power/power_handlers.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/testing/wire_answer.h"
#include "sysops/sysops.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One request and what must come of it; an empty journal means that the phone must stay up.
struct PowerCase {
  const char* name;
  uint16_t opcode;
  Bytes payload;
  bool pwric;       // the power-IC device exists
  int fail_write;   // register whose write fails, or -1
  uint8_t code;
  const char* error;  // null: no text; "" any text
  std::vector<std::string> journal;
};
// GoogleTest finds this by argument type and prints the row's name in place of its raw bytes.
void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.name; }

// Opcodes other than the two listed end at the flash handler, so a mistyped opcode in a row would
// run that one.
void (*handler_for(uint16_t opcode))(RgRequest*) {
  switch (opcode) {
    case 0x001e: return RG_POWER_OFF_handler_main;
    case 0x0022: return RG_RESTART_handler_main;
    default: return RG_FLASH_handler_main;
  }
}

class PowerCommands : public ::testing::TestWithParam<PowerCase> {
 protected:
  void TearDown() override {
    // The observer refers to locals of the test body, which are gone by now, so it mustn't stay
    // set.
    platform::sys::set_observer(nullptr);
    // Rows without a power IC rely on no device being left over from an earlier row.
    platform::sim_device_io().detach_all();
  }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
};

TEST_P(PowerCommands, AnswerThenAct) {
  const PowerCase& c = GetParam();
  std::shared_ptr<rigd_test::SimPwric> pwric;
  if (c.pwric) {
    pwric = rigd_test::attach_node<rigd_test::SimPwric>(root_.path(), kRgPwricDevice);
    pwric->fail_write(c.fail_write);
  }
  rigd_test::ClientPair client;
  std::vector<std::string> journal;
  // Starts true, so a row without actions passes the order check; its empty journal is compared
  // separately.
  bool answered_first = true;
  platform::sys::set_observer([&](const std::string& l) {
    journal.push_back(l);
    answered_first = answered_first && client.readable();
  });
  auto req = rg_req_build(c.opcode, 9, 0, c.payload, client.daemon_end());
  ASSERT_TRUE(req);
  handler_for(c.opcode)(req.get());

  auto answer = client.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header.opcode, c.opcode);
  EXPECT_EQ(answer->header.tag, 9);
  EXPECT_EQ(answer->header.code, c.code);
  if (c.error == nullptr) {
    EXPECT_TRUE(answer->payload.empty());
  } else if (*c.error != '\0') {
    // The text travels with its terminating zero, hence the + 1 on the expected side.
    EXPECT_EQ(std::string(answer->payload.begin(), answer->payload.end()),
              std::string(c.error, std::strlen(c.error) + 1));
  }
  EXPECT_EQ(journal, c.journal);
  EXPECT_TRUE(answered_first);
  // A flash row that succeeds must have pwric set, as the pointer is null otherwise. The single
  // write goes to 44, the register FlashWriteRefused makes fail.
  if (c.opcode == 0x000d && c.code == 6) {
    EXPECT_EQ(pwric->writes(), (std::vector<rigd_test::SimPwric::Write>{{44, 1, 1}}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PowerCommands,
    ::testing::Values(
        PowerCase{"PowerOff", 0x001e, {}, false, -1, 6, nullptr, {"reboot power-off"}},
        PowerCase{"Restart", 0x0022, {}, false, -1, 6, nullptr, {"reboot restart"}},
        PowerCase{"Flash", 0x000d, {}, true, -1, 6, nullptr, {"reboot restart"}},
        PowerCase{"RestartWithPayload", 0x0022, {0x00}, false, -1, 0x80, "", {}},
        PowerCase{"PowerOffWithPayload", 0x001e, {1, 2}, false, -1, 0x80, "", {}},
        PowerCase{"FlashWithoutPowerIc", 0x000d, {}, false, -1, 0x87,
                  "Failed to set the flash mode, return status: 2 ; ", {}},
        PowerCase{"FlashWriteRefused", 0x000d, {}, true, 44, 0x87,
                  "Failed to set the flash mode, return status: 2 ; Setting flash mode failed, "
                  "pwric_status = -1, errno = 5 (Input/output error)",
                  {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Shares the fixture but has no parameter, so GetParam() can't be used here.
TEST_F(PowerCommands, FailedRestartIsLoggedAfterTheAnswer) {
  rg_cmn_drv_set_reboot_for_test([](platform::sys::RebootKind) { return -1; });
  rigd_test::ClientPair client;
  auto req = rg_req_build(0x000d, 1, 0, {}, client.daemon_end());
  rigd_test::attach_node<rigd_test::SimPwric>(root_.path(), kRgPwricDevice);
  RG_FLASH_handler_main(req.get());
  // Put back before the first ASSERT, which would leave the function and keep the failing reboot
  // for later tests.
  rg_cmn_drv_set_reboot_for_test(nullptr);
  auto answer = client.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header.code, 6);
  EXPECT_TRUE(log_.contains("RIGD: Set Flash mode status 0"));
  // Here err is 0 and only status tells of the failure, which is why the action looks at both.
  EXPECT_TRUE(log_.contains("RIGD: Failed to restart, driver return 0 and driver status 4"));
}

}  // namespace
