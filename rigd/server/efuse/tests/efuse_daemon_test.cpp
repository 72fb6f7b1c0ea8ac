// The efuse command inside the real daemon: the baseband checks go to the
// stand-in engine, which answers every request with its own payload, so a
// type byte of 1 reads back as "verified" and any other as "not verified".
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "daemon_steps.h"
#include "server/testing/daemon_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class EfuseDaemon : public rigd_test::DaemonFixture {
 protected:
  void prepare() override { start_baseband(); }
};

TEST_F(EfuseDaemon, ChecksOverTheSocket) {
  using Step = DaemonStep;
  const Step steps[] = {
      {"baseband type 1 verified", {0x01}, 6, {0x01}},
      {"baseband type 0 not verified", {0x00}, 6, {0x00}},
      {"baseband type 3 for programming", {0x03}, 0x87,
       with_nul("programming failed: status = 1 , ret_val = 0; ")},
      {"no fuse device: not secure", {0x00, 0x00}, 6, {0x00}},
      {"no fuse device: emmc fails", {0x04}, 0x87, with_nul("programming failed: status = 2 , ret_val = 0; ")},
      {"optional byte set", {0x00, 0x01}, 0x87, with_nul("verify_efuse failed: status = 2 , ret_val = 0; ")},
      {"unknown action", {0x07}, 0x85, with_nul("Invalid action : 7 ")},
  };
  ASSERT_NO_FATAL_FAILURE(expect_steps(fd(), 0x0c2e, steps));
  disconnect();
  EXPECT_TRUE(daemon_->contains("RIGD: RG_VERIFY_EFUSE_handler_main: enter"));
}

}  // namespace
