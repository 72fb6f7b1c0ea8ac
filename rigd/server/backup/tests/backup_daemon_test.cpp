// The ID backup command inside the real daemon: a backup of the WLAN
// address element and its restore over the daemon's device root.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "drivers/tests/phone_files.h"
#include "server/testing/daemon_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Runs a backup, a restore and an unknown action against a running daemon, judging each by its
// reply and the first two also by the files under the device root. The steps depend on each other:
// the restore reads the very file the backup wrote, so its success also covers the trailing CRC,
// which the byte comparison leaves out. The fixture seeds the build id and the address file, and
// its helpers turn phone paths into host paths.
class BackupDaemon : public rigd_test::DaemonFixture {
 protected:
  void prepare() override {
    fs::create_directories(root_.host("/pds/wifi"));
    put("/data/property/props", "ro.build.id=REL7\n");
    put_bytes("/pds/wifi/wlan_mac.bin", {0, 0x11, 0x22, 0x33, 0x44, 0x55});
  }
  void put_bytes(const std::string& phone, const Bytes& b) {
    rigd_test::write_phone_file(root_.host(phone), b);
  }
  Bytes get_bytes(const std::string& phone) {
    return rigd_test::read_phone_bytes(root_.host(phone));
  }
};

TEST_F(BackupDaemon, BackUpThenRestoreTheWlanAddress) {
  Bytes req = {2, 0, 0, 0, 1, 0, 0, 0x60, 0};
  for (char ch : std::string("b.bin")) req.push_back(static_cast<uint8_t>(ch));
  req.push_back(0);
  auto m = exchange(fd(), 0x008c, 9, req, 10000);
  ASSERT_TRUE(m) << daemon_->log();
  EXPECT_EQ(m->header.code, 6);
  // Three lists, each a u32 count and its ids: 0x6000 backed up, then two empty ones, 8 + 4 + 4 =
  // 16 bytes.
  EXPECT_EQ(m->payload, (Bytes{0, 0, 0, 1, 0, 0, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Bytes file = get_bytes("/data/local/k9t/b.bin");
  Bytes head = {'R', 'I', 'G', 'D', ' ', 'R', 'e', 's', 't', 'o', 'r', 'e', 0, 0, 0, 0, 1,
                'R', 'E', 'L', '7', 0, 0, 0, 0, 1, 0, 0, 0x60, 0, 0, 0, 0, 6,
                0, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_EQ(file.size(), head.size() + 4);
  EXPECT_EQ(Bytes(file.begin(), file.end() - 4), head);

  // Another address goes in first, so the match after the restore cannot be the old content.
  put_bytes("/pds/wifi/wlan_mac.bin", {9});
  Bytes restore = {3};
  for (char ch : std::string("/data/local/k9t/b.bin")) restore.push_back(static_cast<uint8_t>(ch));
  restore.push_back(0);
  m = exchange(fd(), 0x008c, 10, restore, 10000);
  ASSERT_TRUE(m) << daemon_->log();
  EXPECT_EQ(m->header.code, 6);
  ASSERT_GE(m->payload.size(), 8u);
  EXPECT_EQ(Bytes(m->payload.begin(), m->payload.begin() + 8), (Bytes{0, 0, 0, 1, 0, 0, 0x60, 0}));
  // 51 words, 204 bytes: one restored id, the 46 left over, and two zero counts.
  EXPECT_EQ(m->payload.size(), 4 * (1 + 1 + 1 + 46 + 1 + 1)) << "46 ids of the unit left over";
  EXPECT_EQ(get_bytes("/pds/wifi/wlan_mac.bin"), (Bytes{0, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_FALSE(fs::exists(root_.host("/data/local/k9t/b.bin")));

  m = exchange(fd(), 0x008c, 11, Bytes{7});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, 0x85);
  EXPECT_EQ(std::string(m->payload.begin(), m->payload.end()), std::string("Invalid action 0x07") + '\0');
}

}  // namespace
