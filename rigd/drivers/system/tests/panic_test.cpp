/*
 * Tests counting, describing and reading crash records by placing files with chosen contents and
 * modification times under a device root. Those times matter: they decide which baseband file
 * comes first and how tombstones are ordered. The fixture's read helper wraps the byte-range call
 * and trims its buffer to the reported length, so tests can compare plain strings. Captured log
 * lines confirm the reason behind some of the results.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "drivers/system/panic.h"
#include "drivers/system/tests/panic_files.h"
#include "log/android_log.h"
#include "pds_partition.h"

namespace {

class Panic : public ::testing::Test {
 protected:
  // The result goes out through a pointer so that a test can expect a failing read, while the
  // status must be 0 either way. If nothing is read, got stays 0 and the string is empty.
  std::string read(uint16_t type, uint16_t id, uint32_t offset, uint32_t wanted, int* result) {
    std::string buf(wanted, '\0');
    uint32_t got = 0, status = 0;
    *result = RG_CMN_DRV_PANIC_get_data(type, id, offset, wanted, &got,
                                        reinterpret_cast<uint8_t*>(buf.data()), &status);
    EXPECT_EQ(status, 0u);
    return buf.substr(0, got);
  }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
};

TEST_F(Panic, BasebandRecordStartsWithTheOlderFile) {
  int result = -1;
  // log2 newer by a second or more: log1 first.
  rigd_test::put_file(root_.path(), kRgPanicBpLog1, "one", 1700000000);
  rigd_test::put_file(root_.path(), kRgPanicBpLog2, "two", 1700000001);
  EXPECT_EQ(read(0, 0, 0, 100, &result), "onetwo");
  EXPECT_EQ(result, kRgPanicOk);
  EXPECT_TRUE(log_.contains("RIGD: difftime = 1"));
  // Same second: log2 counts as the older.
  rigd_test::put_file(root_.path(), kRgPanicBpLog2, "two", 1700000000);
  EXPECT_EQ(read(0, 0, 0, 100, &result), "twoone");
  // Asking for zero bytes is an invalid parameter, not a successful empty read.
  EXPECT_EQ(read(0, 0, 0, 0, &result), "");
  EXPECT_EQ(result, kRgPanicInvalidParameter);
}

TEST_F(Panic, AtMostTenTombstonesOldestFirst) {
  for (int i = 0; i < 12; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/data/tombstones/tombstone_%02d", i);
    // File i holds i + 1 bytes and is i seconds older than file 0, so size reveals age:
    // tombstone_11 has 12 bytes and is the oldest.
    rigd_test::put_file(root_.path(), name, std::string(static_cast<size_t>(i + 1), 'x'),
                        1700000000 - i);
  }
  // Names of 20 characters or more are not tombstones.
  rigd_test::put_file(root_.path(), "/data/tombstones/tombstone_1234567890", "long");
  uint16_t count = 0;
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_PANIC_get_count(kRgPanicTypeTombstone, &count, &status), kRgPanicOk);
  EXPECT_EQ(count, 10);
  // Holds the previous record's size, to be compared with the next one.
  uint32_t last_mtime_order = 0;
  for (uint16_t id = 0; id < 10; ++id) {
    uint16_t flag = 0;
    uint32_t size = 0;
    char path[kRgPanicPathSize];
    ASSERT_EQ(RG_CMN_DRV_PANIC_get_descriptor(1, id, &flag, &size, path, &status), kRgPanicOk);
    EXPECT_EQ(flag, 1);
    // Older files are the longer ones here, so sizes fall with the id.
    if (id > 0) {
      EXPECT_LT(size, last_mtime_order);
    }
    last_mtime_order = size;
  }
  uint16_t flag = 0;
  uint32_t size = 0;
  char path[kRgPanicPathSize];
  // Ten records have ids 0 to 9, so 10 is the first id out of range.
  EXPECT_EQ(RG_CMN_DRV_PANIC_get_descriptor(1, 10, &flag, &size, path, &status),
            kRgPanicInvalidParameter);
  EXPECT_TRUE(log_.contains("RIGD ERROR:invalid panic id 10, total 10"));
}

TEST_F(Panic, AnrBlocksAndCounts) {
  rigd_test::put_file(root_.path(), kRgPanicAnrFile, rigd_test::anr_traces());
  uint16_t count = 0;
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_PANIC_get_count(kRgPanicTypeAnr, &count, &status), kRgPanicOk);
  EXPECT_EQ(count, 3);
  int result = -1;
  EXPECT_EQ(read(4, 0, 0, 1000, &result), "----- pid 100 at 2026 -----\nmain thread\n----- end 100 -----\n");
  // The offset counts from the start of the block, not of the file: 6 skips the five dashes and
  // the space. The read stops at the block's end although 1000 bytes were wanted.
  EXPECT_EQ(read(4, 1, 6, 1000, &result), "pid 200 at 2026 -----\n----- end 200 -----\n");
  EXPECT_EQ(result, kRgPanicOk);

  // Three opening lines against two closing ones cannot be paired, so counting fails instead of
  // giving a partial count.
  rigd_test::put_file(root_.path(), kRgPanicAnrFile, "----- pid 1\n----- pid 2\n----- pid 3\n----- end\n----- end\n");
  EXPECT_EQ(RG_CMN_DRV_PANIC_get_count(kRgPanicTypeAnr, &count, &status), kRgPanicFileAccess);
  EXPECT_TRUE(log_.contains("RIGD ERROR:get java panic count failed"));
}

TEST_F(Panic, NothingRecordedCountsZero) {
  for (uint16_t type : {0, 1, 3, 4}) {
    // Starting both at 7 shows that the zeros are written by the call.
    uint16_t count = 7;
    uint32_t status = 7;
    EXPECT_EQ(RG_CMN_DRV_PANIC_get_count(type, &count, &status), kRgPanicOk) << type;
    EXPECT_EQ(count, 0) << type;
    EXPECT_EQ(status, 0u) << type;
  }
  // A type that cannot be counted still returns kRgPanicOk; only the status tells. The value for
  // all types is among them.
  for (uint16_t type : {2, 5, 0xFFFF}) {
    uint16_t count = 0;
    uint32_t status = 0;
    EXPECT_EQ(RG_CMN_DRV_PANIC_get_count(type, &count, &status), kRgPanicOk);
    EXPECT_EQ(status, kRgPanicTypeInvalid);
  }
  EXPECT_TRUE(log_.contains("RIGD: Unknown panic type: 5"));
}

}  // namespace
