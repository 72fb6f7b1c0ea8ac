/*
 * Runs the storage driver against files laid out under a test root in place of the phone's sysfs
 * entries and card partition. Detection tests write serial, size and type entries, call the driver
 * and compare the decoded card info and status; read tests fill or omit the partition file and
 * check bytes, count and status. The driver reports through output arguments, so several calls
 * start with values it is not expected to leave behind. Two tests also match captured log text.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/msd/msd.h"
#include "drivers/tests/phone_files.h"
#include "drivers/tests/phone_root.h"
#include "log/android_log.h"
#include "pds_partition.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

class Msd : public ::testing::Test, protected rigd_test::PhoneRoot {
 protected:
  void card(const std::string& serial, const std::string& size, const std::string& type) {
    put("/sys/block/mmcblk1/device/serial", serial);
    put("/sys/block/mmcblk1/size", size);
    put("/sys/block/mmcblk1/device/type", type);
  }
  platform::log::Capture log_;
};

struct DetectCase {
  const char* name;
  std::optional<std::string> serial, size, type;  // none: file missing
  uint32_t status;
  RgMsdCardInfo info;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DetectCase; a failing case is then printed by name instead of as raw bytes.
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class MsdDetect : public Msd, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(MsdDetect, FromSysfs) {
  const DetectCase& c = GetParam();
  if (c.serial) put("/sys/block/mmcblk1/device/serial", *c.serial);
  if (c.size) put("/sys/block/mmcblk1/size", *c.size);
  if (c.type) put("/sys/block/mmcblk1/device/type", *c.type);
  // The 9s and the 99 match no row, so an output the driver leaves unset fails the comparison.
  RgMsdCardInfo info{9, 9, 9};
  uint32_t status = 99;
  EXPECT_EQ(RG_CMN_DRV_TST_MSD_detect_device_status(kMsdCard, &info, &status), 0);
  EXPECT_EQ(status, c.status);
  if (c.status == 0) {
    EXPECT_EQ(info.type, c.info.type);
    EXPECT_EQ(info.capacity, c.info.capacity);
    EXPECT_EQ(info.serial, c.info.serial);
  }
}

// Capacity is the size entry halved: 64 gives 32 and 31116288 gives 15558144. SD and TFR both map
// to type 1, MMC to 0. A missing serial means no card (5), while a missing size or type, or text
// that does not parse, gives 4.
INSTANTIATE_TEST_SUITE_P(
    Files, MsdDetect,
    ::testing::Values(
        DetectCase{"SdCard", "0x1234abcd\n", "64\n", "SD\n", 0, {1, 32, 0x1234abcd}},
        DetectCase{"TfrCard", "0x1\n", "31116288\n", "TFR\n", 0, {1, 15558144, 1}},
        DetectCase{"MmcType", "0x2\n", "2\n", "MMC\n", 0, {0, 1, 2}},
        DetectCase{"EmptySerial", "", "64\n", "SD\n", 0, {1, 32, 0}},
        DetectCase{"EmptySize", "0x5\n", "", "SD\n", 0, {1, 0, 5}},
        DetectCase{"NoCard", std::nullopt, "64\n", "SD\n", 5, {}},
        DetectCase{"SerialNotHex", "zz\n", "64\n", "SD\n", 4, {}},
        DetectCase{"SizeNotNumber", "0x5\n", "abc\n", "SD\n", 4, {}},
        DetectCase{"SizeMissing", "0x5\n", std::nullopt, "SD\n", 4, {}},
        DetectCase{"TypeMissing", "0x5\n", "64\n", std::nullopt, 4, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Msd, EmmcIsDescribedOtherDevicesAreNot) {
  // The eMMC entries sit under /sys/class/block, whereas the card's are under /sys/block.
  put("/sys/class/block/mmcblk0/device/serial", "0xfeed\n");
  put("/sys/class/block/mmcblk0/size", "8\n");
  put("/sys/class/block/mmcblk0/device/type", "MMC\n");
  RgMsdCardInfo info{};
  uint32_t status = 99;
  RG_CMN_DRV_TST_MSD_detect_device_status(kMsdEmmc, &info, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(info.serial, 0xfeedu);
  EXPECT_EQ(info.capacity, 4u);
  EXPECT_TRUE(log_.contains(
      "RIGD: RG_CMN_DRV_TST_MSD_detect_device_status INFO: type: 0, capacity: 0x4, serial: 0x0000feed"));
  RG_CMN_DRV_TST_MSD_detect_device_status(1, &info, &status);
  EXPECT_EQ(status, kMsdInvalidDevice);
}

TEST_F(Msd, ReadsAtSixtyFourBitAddresses) {
  // A sparse partition with bytes just past 4 GiB.
  std::string part = root_.host(kMsdCardPartition);
  fs::create_directories(fs::path(part).parent_path());
  {
    std::ofstream f(part, std::ios::binary | std::ios::trunc);
    f << "head";
    // Seeking past the end leaves a hole, so the file is 4 GiB plus 4 bytes long. An offset cut to
    // 32 bits would become 0 and return "head" instead of "far!".
    f.seekp(static_cast<std::streamoff>(1ULL << 32));
    f << "far!";
  }
  Bytes buf(8, 0xEE);
  uint32_t got = 99, status = 99;
  RG_CMN_DRV_TST_MSD_read(kMsdCard, 1ULL << 32, 4, buf.data(), &got, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "far!");

  RG_CMN_DRV_TST_MSD_read(kMsdCard, 1, 3, buf.data(), &got, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 3), "ead");

  // Past the end the seek succeeds and nothing is read.
  RG_CMN_DRV_TST_MSD_read(kMsdCard, (1ULL << 32) + 100, 4, buf.data(), &got, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(got, 0u);

  // 1 shifted by 63 is negative as a signed 64-bit file offset, so the seek itself fails, unlike
  // the read past the end above.
  RG_CMN_DRV_TST_MSD_read(kMsdCard, 1ULL << 63, 4, buf.data(), &got, &status);
  EXPECT_EQ(status, kMsdSeekFailed);
  RG_CMN_DRV_TST_MSD_read(kMsdEmmc, 0, 4, buf.data(), &got, &status);
  EXPECT_EQ(status, kMsdInvalidDevice);
}

TEST_F(Msd, ReadWithoutCard) {
  Bytes buf(4);
  uint32_t got = 0, status = 0;
  RG_CMN_DRV_TST_MSD_read(kMsdCard, 0, 4, buf.data(), &got, &status);
  EXPECT_EQ(status, kMsdNoCard);
  EXPECT_TRUE(log_.contains(
      "RIGD ERROR:RG_CMN_DRV_TST_MSD_read ERROR: open  device failed, file: /dev/block/mmcblk1p1, errno = 2 "
      "(No such file or directory)"));
}

}  // namespace
