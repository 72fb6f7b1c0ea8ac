/*
 * Runs the PDS operations and checks the status, the log lines and what is left on disk. The
 * exported calls return 0 even when the work fails and report the outcome through a status
 * pointer, so the tests seed that variable with another value to prove it was written. The first
 * group works on a plain folder tree under a temporary root. The second mounts a real ext2 image
 * over the same root, so it can also check what survives an unmount, what e2fsck reports and what
 * a busy or read-only mount does. There, files are inspected through a later read-only mount,
 * because unmounting hides them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/pds/pds.h"
#include "drivers/tests/phone_files.h"
#include "drivers/tests/phone_journal.h"
#include "log/android_log.h"
#include "mounts/mount_table.h"
#include "pds_partition.h"
#include "sysops/sysops.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& path) { return rigd_test::read_phone_file(path); }

// The chmod comes last because the umask can strip bits from the mode of a newly created file;
// this way the test gets exactly `mode`.
void write_file(const std::string& path, const std::string& data, mode_t mode) {
  rigd_test::write_phone_file(path, data);
  chmod(path.c_str(), mode);
}

// Uses lstat so that a planted link is examined itself, not its target. A failure is recorded but
// not fatal, and the caller goes on with a zeroed struct.
struct stat lstat_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A dangling symbolic link counts as existing, because the link itself is looked up.
bool exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

// For messages whose tail varies, such as an errno text. A line shorter than the prefix compares
// unequal, so it needs no length check.
bool log_has_prefix(const platform::log::Capture& log, const std::string& prefix) {
  for (const auto& l : log.lines()) {
    if (l.text.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

const std::string kE2fsckRun = std::string("run ") + kPdsE2fsck + " -y -f " + kPdsDevice;

// ---- On a plain folder: no mount needed.

class PdsFolder : public ::testing::Test {
 protected:
  std::string at(const char* phone) const { return root_.host(phone); }
  bool root_user() const { return geteuid() == 0; }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_{false};
};

// The old content is 40 bytes long. Overwriting it in place without truncation would leave 24 old
// bytes behind the 16 new ones, which the exact comparison catches.
TEST_F(PdsFolder, MarkerReplacesOldContentWithExactly16Bytes) {
  write_file(at("/pds/misc/update"), "an older and much longer marker content\n", 0644);
  uint32_t status = 7;
  EXPECT_EQ(RG_CMN_DRV_PDB_force_save(&status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(read_file(at("/pds/misc/update")), std::string("update required\n", 16));
}

struct PlantCase {
  const char* name;
  // Plants something at the marker's path; `victim` is a file that must
  // keep its content.
  void (*plant)(const std::string& marker, const std::string& victim);
  // A hard link is only a second name: the marker replaces it, the file
  // behind the other name stays as it was.
  bool replaced;
};
// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface is used instead of TestWithParam because PdsFolder already derives from Test,
// and a second Test base would be ambiguous.
class PdsMarkerPlanted : public PdsFolder, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PdsMarkerPlanted, IsRefusedAndNothingElseIsWritten) {
  std::string victim = root_.host("/data/victim");
  write_file(victim, "keep me", 0600);
  // symlink, link and mkfifo do not create parent folders, so the marker's folder has to exist
  // before the planting.
  fs::create_directories(at("/pds/misc"));
  GetParam().plant(at("/pds/misc/update"), victim);
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_PDB_force_save(&status), 0);
  EXPECT_EQ(read_file(victim), "keep me");
  if (GetParam().replaced) {
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(read_file(at("/pds/misc/update")), std::string("update required\n", 16));
  } else {
    EXPECT_EQ(status, 1u);
    EXPECT_TRUE(log_has_prefix(log_, "RIGD ERROR:RG_CMN_DRV_PDB_force_save("));
  }
}

// The hard link tells replacing from rewriting: both names share one inode, so writing into the
// existing file would change the victim too. The FIFO has no reader, so a plain blocking open for
// writing would hang the test.
INSTANTIATE_TEST_SUITE_P(
    Entries, PdsMarkerPlanted,
    ::testing::Values(
        PlantCase{"SymbolicLink",
                  [](const std::string& m, const std::string& v) { symlink(v.c_str(), m.c_str()); }, false},
        PlantCase{"HardLink",
                  [](const std::string& m, const std::string& v) { link(v.c_str(), m.c_str()); }, true},
        PlantCase{"Fifo", [](const std::string& m, const std::string&) { mkfifo(m.c_str(), 0600); },
                  false}),
    [](const auto& p) { return std::string(p.param.name); });

// Mode 0440 does not get in the way, since unlinking depends on the folder's permissions and not
// the file's. The second call finds no marker and must report 1.
TEST_F(PdsFolder, ForceRestoreRemovesTheMarkerAndFailsWithoutOne) {
  write_file(at("/pds/misc/update"), "update required\n", 0440);
  uint32_t status = 7;
  EXPECT_EQ(RG_CMN_DRV_PDB_force_restore(&status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_FALSE(exists(at("/pds/misc/update")));

  EXPECT_EQ(RG_CMN_DRV_PDB_force_restore(&status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Could not remove update file to force PDS restore."));
}

// Each file is wrong in a different way: owner and mode, neither, mode only, owner only, a link,
// or missing. This shows that the pass handles each entry by itself and carries on past the ones
// it skips.
TEST_F(PdsFolder, PermissionPassFixesRegularFilesOnlyAndLeavesGoodOnesUntouched) {
  if (!root_user()) GTEST_SKIP() << "changing owners needs root";
  std::string outside = root_.host("/data/outside");
  write_file(outside, "x", 0600);
  write_file(at("/pds/bt/bt_bdaddr"), "a", 0644);                 // owner and mode wrong
  write_file(at("/pds/wifi/wlan_mac.bin"), "b", 0440);            // right already
  ASSERT_EQ(chown(at("/pds/wifi/wlan_mac.bin").c_str(), 1010, 1010), 0);
  fs::create_directories(at("/pds/gps"));                          // a planted link
  ASSERT_EQ(symlink(outside.c_str(), at("/pds/gps/tcxo.bin").c_str()), 0);
  write_file(at("/pds/misc/update"), "c", 0640);                  // mode only
  ASSERT_EQ(chown(at("/pds/misc/update").c_str(), 1000, 1000), 0);
  write_file(at("/pds/misc/elem_file"), "d", 0440);               // owner only
  // /pds/camera/ov5650.isp is missing and skipped.
  struct stat good_before = lstat_of(at("/pds/wifi/wlan_mac.bin"));

  EXPECT_EQ(rg_cmn_drv_pdb_set_file_permissions(), 0);

  struct Want {
    const char* path;
    uid_t owner;
  };
  for (const Want& w : {Want{"/pds/bt/bt_bdaddr", 1002}, Want{"/pds/wifi/wlan_mac.bin", 1010},
                        Want{"/pds/misc/update", 1000}, Want{"/pds/misc/elem_file", 1000}}) {
    struct stat st = lstat_of(at(w.path));
    EXPECT_EQ(st.st_uid, w.owner) << w.path;
    EXPECT_EQ(st.st_gid, w.owner) << w.path;
    EXPECT_EQ(st.st_mode & 07777, 0440u) << w.path;
  }
  struct stat good_after = lstat_of(at("/pds/wifi/wlan_mac.bin"));
  // chmod and chown update the change time even when they set the values already there, so an
  // equal ctime shows that the correct file was not touched.
  EXPECT_EQ(good_after.st_ctim.tv_sec, good_before.st_ctim.tv_sec);
  EXPECT_EQ(good_after.st_ctim.tv_nsec, good_before.st_ctim.tv_nsec);
  struct stat out = lstat_of(outside);
  EXPECT_EQ(out.st_uid, 0u);
  EXPECT_EQ(out.st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISLNK(lstat_of(at("/pds/gps/tcxo.bin")).st_mode));
  EXPECT_FALSE(exists(at("/pds/camera/ov5650.isp")));
}

// Covers an existing folder with another mode, a link in place of a folder, and missing folders.
// The link makes the result -1, yet the remaining folders must still be created.
TEST_F(PdsFolder, DirectoryCheckCreatesMissingFoldersOnly) {
  if (!root_user()) GTEST_SKIP() << "changing owners needs root";
  fs::create_directories(at("/pds/misc"));
  chmod(at("/pds/misc").c_str(), 0700);
  std::string outside = root_.host("/data/elsewhere");
  fs::create_directories(outside);
  chmod(outside.c_str(), 0755);
  ASSERT_EQ(symlink(outside.c_str(), at("/pds/gps").c_str()), 0);

  EXPECT_EQ(rg_cmn_drv_pdb_check_directories(), -1);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Unable to validate PDS directories"));

  for (const RgPdsOwnership& row : kPdsDirectories) {
    std::string p = at(row.path);
    struct stat st = lstat_of(p);
    if (std::string(row.path) == "/pds/misc") {
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(st.st_uid, 0u);
    } else if (std::string(row.path) == "/pds/gps") {
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else {
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
      // mkdir alone would not do under a usual umask: with 022, a requested 0771 becomes 0751.
      EXPECT_EQ(st.st_mode & 07777, 0771u) << p;
      EXPECT_EQ(st.st_uid, row.owner) << p;
      EXPECT_EQ(st.st_gid, row.owner) << p;
    }
  }
  struct stat out = lstat_of(outside);
  EXPECT_EQ(out.st_uid, 0u);
  EXPECT_EQ(out.st_mode & 07777, 0755u);
}

// This fixture attaches no partition, so the mount has to fail. Folders created anyway would end
// up beneath the mount point and be hidden by a later successful mount.
TEST_F(PdsFolder, FailedMountIsReportedAndNothingLandsInTheBareFolder) {
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_PDB_mount(&status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(log_has_prefix(log_, "RIGD ERROR:Failed to mount pds rw, errno "));
  for (const RgPdsOwnership& row : kPdsDirectories) EXPECT_FALSE(exists(at(row.path))) << row.path;
}

TEST_F(PdsFolder, CleanFailsWhenTheCheckCannotRun) {
  // No e2fsck at the phone path: the shell's "not found" status.
  uint32_t status = 0;
  // The logged result is a wait status with the exit code in the high byte: 127 * 256 = 32512.
  EXPECT_EQ(RG_CMN_DRV_PDB_clean(&status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Could not run e2fsck, result 32512"));
}

// ---- On a real ext2 partition, mounted in a private namespace.

class PdsMounted : public PdsFolder {
 protected:
  // A skip here prevents the test body from running, but TearDown still runs, which is why that
  // one asks whether anything is mounted.
  void SetUp() override {
    if (!HANDSET_HOST_TESTS) GTEST_SKIP() << "mounts a loop device and runs e2fsck";
    std::string why = part_.create_private(root_.path());
    if (!why.empty()) GTEST_SKIP() << why;
  }
  // Unmounts before the members are destroyed, while the loop device and the root folder still
  // exist and would otherwise be in use.
  void TearDown() override {
    if (mounted()) {
      uint32_t status = 0;
      RG_CMN_DRV_PDB_unmount(&status);
    }
  }
  bool mounted() const { return platform::mounts::is_mounted_at(kPdsDevice, kPdsMountPoint); }
  // Runs one operation and hands back its status. The seed 7 is none of the expected values, so a
  // call that forgets to write the status is noticed.
  uint32_t op(int (*fn)(uint32_t*)) {
    uint32_t status = 7;
    EXPECT_EQ(fn(&status), 0);
    return status;
  }
  // Looks at the partition read-only, outside the module's own paths.
  void mount_ro() {
    // A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_EQ(op(RG_CMN_DRV_PDB_mount_ro), 0u);
  }
  rigd_test::PdsPartition part_;
  rigd_test::PhoneJournal journal_;
};

TEST_F(PdsMounted, MountChecksFoldersAndToleratesAnAlreadyMountedPartition) {
  EXPECT_EQ(op(RG_CMN_DRV_PDB_mount), 0u);
  ASSERT_TRUE(mounted());
  EXPECT_TRUE(journal_.saw(std::string("mount ") + kPdsDevice + " /pds ext2 1046"));
  for (const RgPdsOwnership& row : kPdsDirectories) {
    struct stat st = lstat_of(at(row.path));
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << row.path;
    EXPECT_EQ(st.st_mode & 07777, 0771u) << row.path;
    EXPECT_EQ(st.st_uid, row.owner) << row.path;
  }
  // The second mount gets EBUSY from the kernel. That is logged but still gives status 0, because
  // the partition is already mounted read-write.
  EXPECT_EQ(op(RG_CMN_DRV_PDB_mount), 0u);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Failed to mount pds rw, errno 16 (Device or resource busy)"));

  EXPECT_EQ(op(RG_CMN_DRV_PDB_unmount), 0u);
  EXPECT_FALSE(mounted());
  // The folders were made on the partition, not in the folder underneath.
  EXPECT_FALSE(exists(at("/pds/bt")));
}

TEST_F(PdsMounted, ReadWriteMountOverAReadOnlyOneFails) {
  mount_ro();
  EXPECT_EQ(op(RG_CMN_DRV_PDB_mount), 1u);
  EXPECT_TRUE(log_.contains("RIGD ERROR:pds is not mounted read-write, directories not checked"));
  // No read-write mount was taken, so the unmount runs no permission pass.
  EXPECT_EQ(op(RG_CMN_DRV_PDB_unmount), 0u);
  EXPECT_FALSE(mounted());
}

TEST_F(PdsMounted, UnmountGivesThePartitionFilesTheirOwnersWithoutFollowingLinks) {
  ASSERT_EQ(op(RG_CMN_DRV_PDB_mount), 0u);
  write_file(at("/pds/bt/bt_bdaddr"), "00:11", 0644);
  write_file(at("/pds/misc/elem_file"), "e", 0600);
  write_file(at("/pds/misc/secret"), "s", 0600);
  // The relative target resolves inside the partition to /pds/misc/secret. Following the link
  // would change that file's owner and mode, which are checked below.
  ASSERT_EQ(symlink("../misc/secret", at("/pds/gps/tcxo.bin").c_str()), 0);
  EXPECT_EQ(op(RG_CMN_DRV_PDB_unmount), 0u);
  ASSERT_FALSE(mounted());

  mount_ro();
  struct stat bt = lstat_of(at("/pds/bt/bt_bdaddr"));
  EXPECT_EQ(bt.st_uid, 1002u);
  EXPECT_EQ(bt.st_mode & 07777, 0440u);
  struct stat elem = lstat_of(at("/pds/misc/elem_file"));
  EXPECT_EQ(elem.st_uid, 1000u);
  EXPECT_EQ(elem.st_mode & 07777, 0440u);
  struct stat secret = lstat_of(at("/pds/misc/secret"));
  EXPECT_EQ(secret.st_uid, 0u);
  EXPECT_EQ(secret.st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISLNK(lstat_of(at("/pds/gps/tcxo.bin")).st_mode));
}

TEST_F(PdsMounted, UnmountAfterReadOnlyMountRunsNoPermissionPass) {
  // A file with the wrong mode, written outside the module.
  ASSERT_EQ(platform::sys::mount(kPdsDevice, "/pds", "ext2", 0, ""), 0);
  write_file(at("/pds/misc/elem_file"), "e", 0644);
  ASSERT_EQ(platform::sys::umount("/pds"), 0);

  // The first read-only mount and unmount are the pair under test; the second mount just makes the
  // file visible again. Mode 0644 must have survived.
  mount_ro();
  EXPECT_EQ(op(RG_CMN_DRV_PDB_unmount), 0u);
  EXPECT_FALSE(mounted());
  mount_ro();
  EXPECT_EQ(lstat_of(at("/pds/misc/elem_file")).st_mode & 07777, 0644u);
}

TEST_F(PdsMounted, CleanChecksRemountsMarksAndLeavesItUnmounted) {
  // Clean starts with the partition mounted read-write, so it has to unmount before e2fsck can
  // run.
  ASSERT_EQ(op(RG_CMN_DRV_PDB_mount), 0u);
  write_file(at("/pds/misc/elem_file"), "e", 0644);
  EXPECT_EQ(op(RG_CMN_DRV_PDB_clean), 0u);
  EXPECT_TRUE(journal_.saw(kE2fsckRun));
  EXPECT_FALSE(mounted());

  mount_ro();
  EXPECT_EQ(read_file(at("/pds/misc/update")), "update required\n");
  struct stat marker = lstat_of(at("/pds/misc/update"));
  EXPECT_EQ(marker.st_uid, 1000u);
  EXPECT_EQ(marker.st_mode & 07777, 0440u);
  EXPECT_EQ(lstat_of(at("/pds/misc/elem_file")).st_mode & 07777, 0440u);
}

TEST_F(PdsMounted, CleanOfADamagedPartitionFailsAndLeavesItUnmounted) {
  std::string out;
  ASSERT_EQ(part_.debugfs("mkdir junk", &out), 0) << out;
  // Clearing the inode leaves a directory entry that points to an empty inode, an inconsistency
  // e2fsck has to repair. debugfs needs the partition unmounted, as it is here.
  ASSERT_EQ(part_.debugfs("clri junk", &out), 0) << out;
  // Even a successful repair fails the operation: exit code 1 appears as wait status 1 * 256 =
  // 256.
  EXPECT_EQ(op(RG_CMN_DRV_PDB_clean), 1u);
  EXPECT_TRUE(journal_.saw(kE2fsckRun));
  // e2fsck repaired the errors and said so (exit 1).
  EXPECT_TRUE(log_.contains("RIGD ERROR:Could not run e2fsck, result 256"));
  EXPECT_FALSE(mounted());
}

TEST_F(PdsMounted, CleanStopsBeforeTheCheckWhenTheUnmountFails) {
  ASSERT_EQ(op(RG_CMN_DRV_PDB_mount), 0u);
  // An open file keeps the partition busy.
  int busy = open(at("/pds/misc/busy").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(busy, 0);
  EXPECT_EQ(op(RG_CMN_DRV_PDB_clean), 1u);
  EXPECT_FALSE(journal_.saw(kE2fsckRun));
  EXPECT_TRUE(log_.contains("RIGD ERROR:Failed to unmount pds, errno 16 (Device or resource busy)"));
  EXPECT_TRUE(mounted());
  // The descriptor must be closed first, or the final unmount would fail with the same EBUSY.
  close(busy);
  EXPECT_EQ(op(RG_CMN_DRV_PDB_unmount), 0u);
}

}  // namespace
