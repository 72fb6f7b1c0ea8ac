/*
 * Checks that an action byte reaches the right driver operation. The table tests run with no
 * partition: journal_ records what the driver asked of the phone, and the marker file shows what
 * save and restore did, so even a failing action can be told from the others. One further test
 * runs mount, save and unmount on a real partition and reads the marker back from it.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/pds/pds.h"
#include "drivers/tests/phone_files.h"
#include "log/android_log.h"
#include "mounts/mount_table.h"
#include "pds_partition.h"
#include "server/pdb/pdb_handlers.h"
#include "server/testing/handler_call.h"
#include "drivers/tests/phone_journal.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

bool exists(const std::string& path) {
  struct stat st{};
  // lstat does not follow links, so a dangling link would also count as present.
  return lstat(path.c_str(), &st) == 0;
}

enum class Marker { kAbsent, kPresent };

struct PdbCase {
  const char* name;
  Bytes payload;
  Marker marker_before;
  uint32_t code;
  const char* error;        // null: none expected
  const char* phone_call;   // a journal line the action must cause; null: no call at all
  Marker marker_after;
};
void PrintTo(const PdbCase& c, std::ostream* os) { *os << c.name; }

// The table below keeps c_str() pointers into these strings, so they must be defined before it and
// stay unchanged.
const std::string kMountRw = std::string("mount ") + kPdsDevice + " /pds ext2 1046";
const std::string kMountRo = std::string("mount ") + kPdsDevice + " /pds ext2 1";
const std::string kE2fsck = std::string("run ") + kPdsE2fsck + " -y -f " + kPdsDevice;

// No partition is mounted here: the mounting actions fail, and each shows
// by its phone call which driver operation ran.
const PdbCase kCases[] = {
    {"EmptyPayload", {}, Marker::kPresent, 0x80, nullptr, nullptr, Marker::kPresent},
    {"ActionSix", {6}, Marker::kPresent, 0x85, "Invalid parameter in RIGD req : 6 ", nullptr,
     Marker::kPresent},
    {"Action255", {255, 0}, Marker::kAbsent, 0x85, "Invalid parameter in RIGD req : 255 ", nullptr,
     Marker::kAbsent},
    {"SaveIgnoresTrailingBytes", {3, 0x41, 0x42}, Marker::kAbsent, 6, nullptr, "", Marker::kPresent},
    {"RestoreRemovesMarker", {4}, Marker::kPresent, 6, nullptr, "", Marker::kAbsent},
    {"RestoreWithoutMarker", {4}, Marker::kAbsent, 0x87,
     "Failed to force PDB restore; driver err = 0, status = 1; ", "", Marker::kAbsent},
    {"MountFails", {0}, Marker::kPresent, 0x87, "Failed to mount; driver err = 0, status = 1; ",
     kMountRw.c_str(), Marker::kPresent},
    {"UnmountFails", {1}, Marker::kPresent, 0x87, "Failed to unmount; driver err = 0, status = 1; ",
     "umount /pds", Marker::kPresent},
    {"MountReadOnlyFails", {2}, Marker::kPresent, 0x87,
     "Failed to mount; driver err = 0, status = 1; ", kMountRo.c_str(), Marker::kPresent},
    {"CleanFails", {5}, Marker::kPresent, 0x87, "Failed to e2fsck pdb; driver err = 0, status = 1; ",
     kE2fsck.c_str(), Marker::kPresent},
};

class PdbCommand : public ::testing::TestWithParam<PdbCase> {
 protected:
  std::string marker() const { return root_.host(kPdsUpdateMarker); }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
  rigd_test::PhoneJournal journal_;
};

TEST_P(PdbCommand, RunsTheActionsOperationAndAnswersItsOutcome) {
  const PdbCase& c = GetParam();
  // The marker lies in this directory, which no mounted partition provides here, so the test makes
  // it.
  fs::create_directories(root_.host("/pds/misc"));
  if (c.marker_before == Marker::kPresent) {
    rigd_test::write_phone_file(marker(), kPdsUpdateMarkerText);
  }
  RgResponsePtr b = rigd_test::built_by(rg_pdb_command, 0x009d, c.payload);
  ASSERT_TRUE(b);

  EXPECT_EQ(rg_rsp_get_code(b.get()), c.code);
  EXPECT_EQ(b->write_cursor, 0u) << "the command answers no payload";
  // A null error is only checked on success. EmptyPayload has code 0x80 and null, so its text is
  // left open.
  if (c.error != nullptr) {
    ASSERT_NE(rg_rsp_get_error(b.get()), nullptr);
    EXPECT_STREQ(rg_rsp_get_error(b.get()), c.error);
  } else if (c.code == 6) {
    EXPECT_EQ(rg_rsp_get_error(b.get()), nullptr);
  }
  // Null means that the journal must be empty, while an empty string, used by save and restore,
  // asks for no check.
  if (c.phone_call == nullptr) {
    EXPECT_TRUE(journal_.lines().empty());
  } else if (*c.phone_call != '\0') {
    EXPECT_TRUE(journal_.saw(c.phone_call)) << c.phone_call;
  }
  if (c.marker_after == Marker::kPresent) {
    EXPECT_EQ(rigd_test::read_phone_file(marker()), std::string(kPdsUpdateMarkerText));
  } else {
    EXPECT_FALSE(exists(marker()));
  }
  // The action is logged before its range is tested, so even 6 and 255 show up; an empty request
  // is turned away before there is a byte to log.
  if (!c.payload.empty()) {
    EXPECT_TRUE(log_.contains("RIGD: PDB action param = " + std::to_string(c.payload[0])));
  }
}

INSTANTIATE_TEST_SUITE_P(Actions, PdbCommand, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// On a real partition in a private mount namespace: the station's usual
// round of mount, save and unmount succeeds and leaves the marker on disk.
TEST(PdbCommandMounted, MountSaveUnmountLeavesTheMarkerOnThePartition) {
  if (!HANDSET_HOST_TESTS) GTEST_SKIP() << "mounts a loop device";
  rigd_test::DeviceRoot root;
  rigd_test::PdsPartition part;
  // An empty string means the partition is ready; otherwise it tells why the test is skipped.
  std::string why = part.create_private(root.path());
  if (!why.empty()) GTEST_SKIP() << why;
  platform::log::Capture log;

  auto run = [](uint8_t action) {
    rigd_test::HandlerAnswer a = rigd_test::call_handler(rg_pdb_command, 0x009d, Bytes{action});
    return std::make_pair(a.code, a.error);
  };
  EXPECT_EQ(run(0), std::make_pair(6u, std::string()));
  EXPECT_TRUE(platform::mounts::is_mounted_at(kPdsDevice, kPdsMountPoint));
  EXPECT_EQ(run(3), std::make_pair(6u, std::string()));
  EXPECT_EQ(run(1), std::make_pair(6u, std::string()));
  // The checks below tell something only once the mount is gone: the path then shows the directory
  // underneath, where the marker must be missing.
  ASSERT_FALSE(platform::mounts::is_mounted_at(kPdsDevice, kPdsMountPoint));
  EXPECT_FALSE(exists(root.host(kPdsUpdateMarker))) << "written under the mount, not beside it";
  std::string bytes;
  // debugfs reads the file system without mounting it, so the path starts at the partition's own
  // root and has no /pds.
  ASSERT_TRUE(part.read_with_debugfs("/misc/update", &bytes));
  EXPECT_EQ(bytes, std::string(kPdsUpdateMarkerText));
}

}  // namespace
