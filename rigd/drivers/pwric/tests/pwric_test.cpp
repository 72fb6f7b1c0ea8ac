/*
 * Checks the register map and the register read and write calls against a simulated device that
 * records the requests it receives. The map tests need no device; the others use the Pwric
 * fixture, which installs the simulator under a device root before a test and detaches it
 * afterwards. Presets such as 99 or 0xdead differ from the expected results, so an output that is
 * wrongly left alone or wrongly written shows up.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/pwric/pwric.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "sim_pwric.h"

namespace {

using rigd_test::SimPwric;

struct MapCase {
  uint16_t addr;
  // Empty when the address is not in the map.
  std::optional<uint32_t> number;
};

class PwricMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(PwricMap, AddressToKernelNumber) {
  const MapCase& c = GetParam();
  uint32_t n = 0xdead;
  int found = rg_cmn_drv_pwric_map_register(c.addr, &n);
  if (c.number) {
    ASSERT_EQ(found, 1);
    EXPECT_EQ(n, *c.number);
  } else {
    EXPECT_EQ(found, 0);
    EXPECT_EQ(n, 0xdeadu);
  }
}

// Many rows sit at the edges of runs: 0x013 is the last of the first 20 addresses and maps to 19,
// 0x014 falls in the gap after it, and 0x080 continues with 20. 0x49f has the highest number, 190.
INSTANTIATE_TEST_SUITE_P(
    Rows, PwricMap,
    ::testing::Values(MapCase{0x000, 0}, MapCase{0x013, 19}, MapCase{0x014, std::nullopt},
                      MapCase{0x080, 20}, MapCase{0x086, std::nullopt}, MapCase{0x087, 26},
                      MapCase{0x104, 38}, MapCase{0x105, 39}, MapCase{0x108, 42},
                      MapCase{0x10a, 44}, MapCase{0x1a0, 78}, MapCase{0x39b, 146},
                      MapCase{0x3ab, 147}, MapCase{0x3ae, std::nullopt}, MapCase{0x3b9, 155},
                      MapCase{0x400, 156}, MapCase{0x408, 164}, MapCase{0x480, 166},
                      MapCase{0x484, std::nullopt}, MapCase{0x485, 170}, MapCase{0x495, 180},
                      MapCase{0x49f, 190}, MapCase{0x4a0, std::nullopt},
                      MapCase{0xffff, std::nullopt}));

TEST(PwricMapLog, LinesNameAddressAndNumber) {
  platform::log::Capture log;
  uint32_t n = 0;
  rg_cmn_drv_pwric_map_register(0x104, &n);
  rg_cmn_drv_pwric_map_register(0x086, &n);
  EXPECT_TRUE(log.contains("RIGD: Reg_Addr = 260 (0x104) mapped to enum value = 38"));
  EXPECT_TRUE(log.contains("RIGD ERROR:Failed to map reg_addr = 134 (0x86) to a enum value"));
}

class Pwric : public ::testing::Test {
 protected:
  void SetUp() override { dev_ = SimPwric::install(root_.path()); }
  // The simulated device layer is reached through a global function and not owned by the fixture,
  // so the device must be detached here.
  void TearDown() override { platform::sim_device_io().detach_all(); }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
  std::shared_ptr<SimPwric> dev_;
};

TEST_F(Pwric, ReadMasksTheKernelValue) {
  dev_->set(42, 0xABCD);
  RgPwricRegAccess a{0x108, 0x00ff, 0x7777};
  uint32_t status = 99;
  EXPECT_EQ(RG_CMN_DRV_PWRIC_read_reg(0, &a, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(a.data, 0x00CD);
  EXPECT_EQ(dev_->calls(), (std::vector<SimPwric::Call>{{kPwricIoctlReadReg, 42, 0, 0}}));
}

TEST_F(Pwric, WritePassesMaskedValueAndMask) {
  RgPwricRegAccess a{0x402, 0x00F0, 0x1234};
  uint32_t status = 99;
  RG_CMN_DRV_PWRIC_write_reg(0, &a, &status);
  EXPECT_EQ(status, 0u);
  // A zero mask is still sent as a request, with value and mask both 0, and not skipped.
  RgPwricRegAccess zero{0x402, 0x0000, 0xFFFF};
  RG_CMN_DRV_PWRIC_write_reg(0, &zero, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(dev_->calls(), (std::vector<SimPwric::Call>{{kPwricIoctlWriteReg, 158, 0x0030, 0x00F0},
                                                        {kPwricIoctlWriteReg, 158, 0, 0}}));
}

// Each failure ends in the operation's own status, leaves the caller's
// record alone and reaches the kernel only when the request is sound.
struct FailCase {
  const char* name;
  int device;
  uint16_t addr;
  bool refuse;
  bool remove_node;
  uint32_t read_status;
  uint32_t write_status;
  // True means that the read and the write both reach the simulator, giving two recorded calls.
  bool reaches_kernel;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in FailCase's namespace;
// failures then show the name, not raw bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

// Pwric already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class PwricFailures : public Pwric, public ::testing::WithParamInterface<FailCase> {};

TEST_P(PwricFailures, StatusAndNoUse) {
  const FailCase& c = GetParam();
  if (c.refuse) dev_->refuse(true);
  if (c.remove_node) std::filesystem::remove(root_.host(kRgPwricDevice));
  RgPwricRegAccess r{c.addr, 0xffff, 0x5555};
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_PWRIC_read_reg(c.device, &r, &status), 0);
  EXPECT_EQ(status, c.read_status);
  EXPECT_EQ(r.data, 0x5555);
  RgPwricRegAccess w{c.addr, 0xffff, 0x1111};
  EXPECT_EQ(RG_CMN_DRV_PWRIC_write_reg(c.device, &w, &status), 0);
  EXPECT_EQ(status, c.write_status);
  EXPECT_EQ(dev_->calls().size(), c.reaches_kernel ? 2u : 0u);
}

// A wrong device gives 2 for both operations; the other failures give 3 for a read and 4 for a
// write. The names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, PwricFailures,
    ::testing::Values(FailCase{"OtherDevice", 1, 0x104, false, false, 2, 2, false},
                      FailCase{"NotInMap", 0, 0x086, false, false, 3, 4, false},
                      FailCase{"KernelRefuses", 0, 0x104, true, false, 3, 4, true},
                      FailCase{"NoNode", 0, 0x104, false, true, 3, 4, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Pwric, RefusedRequestsAreLogged) {
  dev_->refuse(true);
  RgPwricRegAccess a{0x104, 0xffff, 0};
  uint32_t status = 0;
  RG_CMN_DRV_PWRIC_read_reg(0, &a, &status);
  RG_CMN_DRV_PWRIC_write_reg(0, &a, &status);
  EXPECT_TRUE(log_.contains(
      "RIGD ERROR:Reading PWRIC register 0x0104 failed, ioctl_status = -1, errno = 5 (Input/output error)"));
  EXPECT_TRUE(log_.contains("RIGD ERROR:Writing PWRIC failed, ioctl_status = -1, errno = 5 (Input/output error)"));
}

}  // namespace
