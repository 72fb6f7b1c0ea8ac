/*
 * Feeds the mount table parser fixed text and checks the fields it yields, then asks the lookups
 * about places where nothing is mounted.
 */
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "mounts/mount_table.h"

namespace {

TEST(MountTable, ParsesFieldsAfterOptionalTagsAndUndoesEscapes) {
  const char* text =
      "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "69 48 7:3 / /tmp/a\\040b/pds rw,nosuid,nodev,noatime - ext2 /dev/loop3 rw,sync\n"
      "71 48 7:5 / /ro ro,relatime - ext2 /dev/loop5 ro\n"
      "garbage line\n"
      "70 48 x:y / /bad rw - ext2 /dev/loop4 rw\n";
  // Five lines go in and three entries come out: the garbage line and the one whose device is x:y
  // are dropped, so entries[2] is the /ro line.
  auto entries = platform::mounts::parse_mountinfo(text);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries[1].read_only);
  EXPECT_TRUE(entries[2].read_only);
  EXPECT_EQ(entries[0].mount_point, "/");
  EXPECT_EQ(entries[0].fstype, "ext4");
  EXPECT_EQ(entries[0].dev, makedev(8, 2));
  // The table writes a space as the octal escape \040.
  EXPECT_EQ(entries[1].mount_point, "/tmp/a b/pds");
  EXPECT_EQ(entries[1].source, "/dev/loop3");
  EXPECT_EQ(entries[1].dev, makedev(7, 3));
}

TEST(MountTable, NothingMountedAtAPlainFolder) {
  EXPECT_FALSE(platform::mounts::mount_at("/definitely/not/a/mount/point").has_value());
  EXPECT_FALSE(platform::mounts::is_mounted_at("/dev/none", "/pds"));
}

}  // namespace
