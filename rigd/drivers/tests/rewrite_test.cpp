// Every writer that replaces a file on the persistent-data partition: the
// file keeps the owner, group and mode its service reads it by, a new one
// gets the partition's, and a failed write leaves the old file as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "devroot/devroot.h"
#include "drivers/backup/elem_backup.h"
#include "drivers/bt/bt.h"
#include "drivers/common/file_replace.h"
#include "drivers/pds/pds.h"
#include "drivers/tests/phone_files.h"
#include "drivers/wlan/wlan.h"
#include "log/android_log.h"
#include "pds_partition.h"

namespace fs = std::filesystem;

namespace {

const uint8_t kAddress[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

struct Rewrite {
  const char* name;
  const char* path;
  uint32_t owner;  // the partition table's, for a new file
  // Runs the writer; true when it reported success.
  bool (*write)();
  std::string content;  // what the file holds afterwards
};
void PrintTo(const Rewrite& r, std::ostream* os) { *os << r.name; }

bool write_bt() {
  uint32_t status = 9;
  return RG_CMN_DRV_BT_write_mac(kAddress, &status) == 0 && status == 0;
}
bool write_wlan() {
  uint32_t status = 9;
  return RG_CMN_DRV_WLAN_write_mac_address(kAddress, &status) == 0 && status == 0;
}
bool restore_wlan_element() {
  uint32_t status = 9;
  return RG_CMN_DRV_ELEM_write(0x6000, 6, kAddress, &status) == 0 && status == 0;
}
bool force_save() {
  uint32_t status = 9;
  return RG_CMN_DRV_PDB_force_save(&status) == 0 && status == 0;
}

const std::string kAddressBytes(reinterpret_cast<const char*>(kAddress), 6);

class Rewrites : public ::testing::TestWithParam<Rewrite> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "owners need root";
    platform::set_device_root_for_test(root_.path());
    for (const RgPdsOwnership& d : kPdsDirectories) fs::create_directories(root_.host(d.path));
  }
  void TearDown() override { platform::set_device_root_for_test(""); }
  std::string host() const { return root_.host(GetParam().path); }
  struct stat stat_of() const {
    struct stat st {};
    EXPECT_EQ(lstat(host().c_str(), &st), 0);
    return st;
  }
  std::string content() const { return rigd_test::read_phone_file(host()); }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_{false};
};

TEST_P(Rewrites, NewFileGetsThePartitionOwnerAndMode) {
  ASSERT_TRUE(GetParam().write());
  EXPECT_EQ(content(), GetParam().content);
  struct stat st = stat_of();
  EXPECT_EQ(st.st_uid, GetParam().owner);
  EXPECT_EQ(st.st_gid, GetParam().owner);
  EXPECT_EQ(st.st_mode & 07777, 0440u);
}

TEST_P(Rewrites, ExistingFileKeepsItsOwnerGroupAndMode) {
  std::ofstream(host()) << "previous";
  ASSERT_EQ(chown(host().c_str(), 1234, 1235), 0);
  ASSERT_EQ(chmod(host().c_str(), 0640), 0);
  ASSERT_TRUE(GetParam().write());
  EXPECT_EQ(content(), GetParam().content);
  struct stat st = stat_of();
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 1235u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(host() + kRgReplaceSuffix));
}

TEST_P(Rewrites, FailedWriteLeavesTheOldFile) {
  std::ofstream(host()) << "previous";
  ASSERT_EQ(chmod(host().c_str(), 0440), 0);
  // Something that cannot be cleared where the new content would go.
  fs::create_directories(host() + kRgReplaceSuffix + "/x");
  EXPECT_FALSE(GetParam().write());
  EXPECT_EQ(content(), "previous");
  EXPECT_EQ(stat_of().st_mode & 07777, 0440u);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, Rewrites,
    ::testing::Values(Rewrite{"BtAddress", kBtMacFile, 1002, write_bt, kAddressBytes},
                      Rewrite{"WlanAddress", kWlanMacFile, 1010, write_wlan, kAddressBytes},
                      Rewrite{"RestoredWlanElement", kWlanMacFile, 1010, restore_wlan_element,
                              kAddressBytes},
                      Rewrite{"UpdateMarker", kPdsUpdateMarker, 1000, force_save,
                              kPdsUpdateMarkerText}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
