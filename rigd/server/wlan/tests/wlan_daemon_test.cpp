// The WLAN command inside the real daemon, against the simulated chip on
// the device root's socket.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "daemon_steps.h"
#include "server/testing/daemon_fixture.h"
#include "server/testing/request_bytes.h"
#include "server/testing/phone_files.h"
#include "wlan_sim_chip.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

using rigd_test::be16;
using rigd_test::be32;
using rigd_test::cat;

constexpr uint8_t kHardwareMac[6] = {0x00, 0x90, 0x4c, 0x0a, 0x0b, 0x0c};

// The daemon over the simulated chip, which knows its address and one
// access point.
class WlanDaemon : public rigd_test::DaemonFixture {
 protected:
  // Both folders have to exist before the write mac step, because the command answers 0x87 when
  // they are absent.
  void prepare() override {
    fs::create_directories(root_.host("/pds/wifi"));
    fs::create_directories(root_.host("/pds/misc"));
    chip_.emplace(root_.path());
    ASSERT_TRUE(chip_->listening());
    chip_->set_mac(kHardwareMac);
    // The access point carries 0x0002, channel 1 and signal -33; the scan step expects them back
    // as kind 1, channel 1 and the byte 0xdf.
    rigd_test::WlanSimAp ap{{0, 1, 2, 3, 4, 5}, 0x0002, "k9", 1, -33, 0};
    chip_->set_scan({ap}, 1);
  }
  std::optional<rigd_test::WlanSimChip> chip_;
};

TEST_F(WlanDaemon, CommandsAnswerOverTheSocket) {
  const uint8_t* hw = kHardwareMac;
  using Step = DaemonStep;
  // The steps run in order against one driver state: tx attributes answers what tx packets set
  // just before it. The scan request is 38 bytes with channel 1 as its only non-zero channel, and
  // the record length 14 in its answer is 12 fixed bytes plus the two letters of k9.
  const Step steps[] = {
      {"read mac", be16(3), 6, Bytes(hw, hw + 6)},
      {"write mac", cat({be16(4), {1, 2, 3, 4, 5, 6}}), 6, {}},
      {"tx packets", cat({be16(5), be32(1), be32(6), be32(15), be16(50), be16(5), be32(0), {0, 0}}), 6, {}},
      {"tx attributes", be16(6), 6, cat({be32(1), be32(6), be32(15), be32(5), be16(0), be16(0)})},
      {"scan", cat({be16(12), Bytes(6), be32(1), be32(0), be32(0), be32(0), {1}, Bytes(13)}), 6,
       cat({be16(1), be16(14), {0, 1, 2, 3, 4, 5, 1, 1, static_cast<uint8_t>(-33), 0, 'k', '9'}})},
      {"calibrate", cat({be16(13), {6}, be16(0), be16(0)}), 0x87,
       with_nul("RG_CMN_DRV_WLAN_calibrate returned error 3, status 1")},
      {"unknown", be16(14), 0x85, with_nul("Invalid parameter in RIGD(WLAN) request : 14 ")},
  };
  ASSERT_NO_FATAL_FAILURE(expect_steps(fd(), 0x0c1f, steps, 1, 10000));
  disconnect();
  // The file holds the six raw bytes sent by the write mac step, with no text form and no
  // terminator.
  EXPECT_EQ(rigd_test::read_phone_file(root_.host("/pds/wifi/wlan_mac.bin")), std::string("\1\2\3\4\5\6", 6));
  EXPECT_TRUE(daemon_->contains("RIGD: WLAN Action = 12")) << daemon_->log();
}

}  // namespace
