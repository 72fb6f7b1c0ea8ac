/*
 * Tests the key map, the lookups in both directions, the node table and the device search against
 * files under a test device root, and the key monitor at process exit. The input tables live for
 * the whole process, so the fixture resets them around each test. Plain files stand in for event
 * nodes where opening is enough; the device search attaches EvdevSim objects that answer the
 * capability request. Log lines are compared as well, since several failures differ only there.
 */
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/device_io.h"
#include "drivers/input/input_devices.h"
#include "drivers/input/key.h"
#include "drivers/tests/phone_files.h"
#include "log/android_log.h"
#include "pds_partition.h"

namespace fs = std::filesystem;

namespace {

// Takes its arguments in the order of a map line, so "3 1 74 10" is expected as word(3, 1, 0x74),
// which is 0x03010074.
constexpr uint32_t word(uint8_t node, uint8_t type, uint16_t code) {
  return rg_key_entry_word({code, type, node});
}

// The directory iterator's own descriptor is counted too, in each call alike, so differences
// between two counts are exact.
int open_fd_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class InputTest : public ::testing::Test {
 protected:
  // Reset before the test as well as after it, because code outside this fixture may have built
  // the tables in the same process.
  void SetUp() override { rg_cmn_drv_input_reset_for_test(); }
  void TearDown() override {
    rg_cmn_drv_input_reset_for_test();
    platform::sim_device_io().detach_all();
  }
  void write(const std::string& phone, const std::string& text) {
    rigd_test::write_phone_file(root_.host(phone), text);
  }
  // An empty regular file: the node table only needs something it can open.
  void make_node(int n) { write("/dev/input/event" + std::to_string(n), ""); }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
};

// Expects bad lines to cost only themselves, unlike a load that gives up at the first one. The
// last line checks leading blanks, both spellings of the 0x prefix and text after the fourth
// number.
TEST_F(InputTest, MapLinesSetTheirKeysAndBadLinesAreSkipped) {
  // Numbers are hexadecimal, so node "10" is 16, one past the last index of the node table.
  write(kRgKeyMapFile,
        "# node type code key\n"
        "\n"
        "3 1 74 10\n"
        "3 1 75\n"               // three numbers
        "3 1 76 100\n"           // key code above 0xff
        "1 1 2 5\n"
        "2 1 3 5\n"              // the later line for key 5 wins
        "10 1 77 20\n"           // node past the table
        "  0x0 0X1 0x1ff ff trailing words\n");
  const uint32_t* map = rg_cmn_drv_key_code_map_get();
  ASSERT_NE(map, nullptr);
  struct Want {
    unsigned key;
    uint32_t word;
  };
  for (const Want& w : {Want{0x10, word(3, 1, 0x74)}, Want{0x05, word(2, 1, 0x3)},
                        Want{0xff, word(0, 1, 0x1ff)}, Want{0x20, kRgKeyUnmapped},
                        Want{0x00, kRgKeyUnmapped}}) {
    EXPECT_EQ(map[w.key], w.word) << "key " << w.key;
  }
  // Exactly keys 0x05, 0x10 and 0xff are mapped; a count above three would mean that a skipped
  // line had left an entry somewhere.
  int mapped = 0;
  for (size_t k = 0; k < kRgKeyCodeCount; ++k) mapped += map[k] != kRgKeyUnmapped;
  EXPECT_EQ(mapped, 3);
  EXPECT_TRUE(log_.contains("RIGD: use key code map file: /data/local/k9t/key_code_map.txt"));
  EXPECT_TRUE(log_.contains("RIGD: event node: 3, event_type: 1, event code: 0x0074, key code: 0x10"));

  // Built once: an edited file is not read again.
  write(kRgKeyMapFile, "1 1 9 10\n");
  EXPECT_EQ(rg_cmn_drv_key_code_map_get()[0x10], word(3, 1, 0x74));
}

// Runs the failing calls first and then adds a file, which shows that a failed load is not
// remembered. The lookups must also set their outputs to the unmapped values when there is no map
// at all.
TEST_F(InputTest, MissingFilesAreRetriedAndTheSystemCopyIsTheFallback) {
  EXPECT_EQ(rg_cmn_drv_key_code_map_get(), nullptr);
  EXPECT_TRUE(log_.contains("RIGD ERROR:open key code map file failed, errno = 2 (No such file or directory)"));
  uint32_t w = 0;
  EXPECT_EQ(rg_cmn_drv_event_from_key_code(1, &w), 0);
  EXPECT_EQ(w, kRgKeyUnmapped);
  uint16_t key = 0;
  uint32_t probe = word(1, 1, 2);
  EXPECT_EQ(rg_cmn_drv_key_code_from_event(&probe, &key), 0);
  EXPECT_EQ(key, 0xFFFF);
  EXPECT_EQ(rg_cmn_drv_key_event_nodes_open(), nullptr);
  EXPECT_TRUE(log_.contains("RIGD ERROR:get key code map failed"));

  // Only the system copy exists here, so the load has to get past the missing first file.
  write(kRgKeyMapFileSystem, "1 1 2 7\n");
  EXPECT_EQ(rg_cmn_drv_event_from_key_code(7, &w), 1);
  EXPECT_EQ(w, word(1, 1, 2));
  EXPECT_TRUE(log_.contains("RIGD: use key code map file: /system/etc/halvorin/k9t/key_code_map.txt"));
}

// Keys 0x30 and 0x20 share one event, with the higher key listed first, so the answer 0x20 comes
// from key order and not from file order.
TEST_F(InputTest, LookupsBothWays) {
  write(kRgKeyMapFile, "1 1 72 30\n1 1 72 20\n1 1 73 40\n");
  uint16_t key = 0;
  uint32_t probe = word(1, 1, 0x72);
  EXPECT_EQ(rg_cmn_drv_key_code_from_event(&probe, &key), 1);
  EXPECT_EQ(key, 0x20) << "the lower of two identical mappings";
  EXPECT_TRUE(log_.contains("RIGD: key code is 0x0020 for event code: 0x01010072"));
  probe = word(2, 1, 0x72);
  EXPECT_EQ(rg_cmn_drv_key_code_from_event(&probe, &key), 0);
  EXPECT_EQ(key, 0xFFFF);

  struct Forward {
    uint32_t key;
    int ok;
    uint32_t word;
  };
  // 0x41 lies inside the table but has no mapping; 256 and 0xFFFFFFFF lie past its end and must be
  // refused before they are used as an index.
  for (const Forward& f : {Forward{0x40, 1, word(1, 1, 0x73)}, Forward{0x41, 0, kRgKeyUnmapped},
                           Forward{256, 0, kRgKeyUnmapped}, Forward{0xFFFFFFFFu, 0, kRgKeyUnmapped}}) {
    uint32_t w = 0;
    EXPECT_EQ(rg_cmn_drv_event_from_key_code(f.key, &w), f.ok) << f.key;
    EXPECT_EQ(w, f.word) << f.key;
  }
}

// Two of the three lines name node 1, so a correct table opens two descriptors. At first event3 is
// missing, which must fail the whole table and leave nothing open.
TEST_F(InputTest, NodeTableOpensEachNamedNodeOnceOrNothing) {
  write(kRgKeyMapFile, "1 1 72 10\n3 1 73 11\n1 1 74 12\n");
  make_node(1);
  int before = open_fd_count();
  EXPECT_EQ(rg_cmn_drv_key_event_nodes_open(), nullptr) << "event3 is missing";
  EXPECT_EQ(open_fd_count(), before) << "the node already opened was closed again";
  EXPECT_TRUE(log_.contains(
      "RIGD ERROR:Open device :/dev/input/event3 error!  errno = 2 (No such file or directory)"));

  make_node(3);
  // Two first callers at once still build one table.
  const int* tables[2] = {};
  std::thread t([&] { tables[0] = rg_cmn_drv_key_event_nodes_open(); });
  tables[1] = rg_cmn_drv_key_event_nodes_open();
  t.join();
  ASSERT_NE(tables[0], nullptr);
  EXPECT_EQ(tables[0], tables[1]);
  // Also shows that the caller that came second in the race left no extra descriptors behind.
  EXPECT_EQ(open_fd_count(), before + 2);
  const int* fds = tables[0];
  for (size_t n = 0; n < kRgEventNodeCount; ++n) {
    if (n == 1 || n == 3) {
      ASSERT_GE(fds[n], 0) << n;
      struct stat a{}, b{};
      ASSERT_EQ(fstat(fds[n], &a), 0);
      ASSERT_EQ(stat(root_.host("/dev/input/event" + std::to_string(n)).c_str(), &b), 0);
      // Equal inodes prove that the descriptor at index n belongs to node n and not merely to some
      // open file.
      EXPECT_EQ(a.st_ino, b.st_ino) << n;
      EXPECT_EQ(fcntl(fds[n], F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR | O_NONBLOCK) << n;
    } else {
      EXPECT_EQ(fds[n], -1) << n;
    }
  }
}

// An evdev node that reports the given codes of one event type.
class EvdevSim : public platform::SimDevice {
 public:
  EvdevSim(unsigned type, std::vector<unsigned> codes) : type_(type), codes_(std::move(codes)) {}
  int ioctl(unsigned long request, void* arg) override {
    // Accepts only the EVIOCGBIT family: type 'E', read direction, number 0x20 plus the event
    // type. EV_ABS is 3, so its request has number 0x23.
    if (_IOC_TYPE(request) != 'E' || _IOC_DIR(request) != _IOC_READ ||
        (_IOC_NR(request) & ~0x1fu) != 0x20) {
      errno = ENOTTY;
      return -1;
    }
    unsigned type = _IOC_NR(request) - 0x20;
    size_t len = _IOC_SIZE(request);
    std::memset(arg, 0, len);
    // A type the device lacks is answered with cleared bits, not with an error.
    if (type != type_) return static_cast<int>(len);
    for (unsigned c : codes_) {
      // One bit per code, lowest bit first: 0x35 is 53, so it sets bit 5 of byte 6. Codes past the
      // caller's buffer are left out.
      if (c / 8 < len) static_cast<uint8_t*>(arg)[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
    }
    return static_cast<int>(len);
  }

 private:
  unsigned type_;
  std::vector<unsigned> codes_;
};

// The simulated capabilities are used only when device_io() is the simulator, so the test is
// skipped otherwise.
TEST_F(InputTest, DeviceSearchFindsTheNodeWithTheCodeAndTheTouchPanelIsKept) {
  if (&platform::device_io() != &platform::sim_device_io()) {
    GTEST_SKIP() << "evdev requests go to the kernel in this build";
  }
  EXPECT_EQ(rg_cmn_drv_touch_get_input_fd(), -1);
  EXPECT_TRUE(log_.contains(
      "RIGD ERROR:Open input device directory: /dev/input error! errno = 2 (No such file or directory)"));

  make_node(0);
  write("/dev/input/.touch", "");
  make_node(5);
  auto& sim = platform::sim_device_io();
  // event0 reports EV_ABS codes but not 0x35, so the touch search has to look at the codes and not
  // just at the event type. The name .touch shows that the search is not limited to eventN.
  sim.attach("/dev/input/event0", std::make_shared<EvdevSim>(EV_ABS, std::vector<unsigned>{0x30, 0x36}));
  sim.attach("/dev/input/.touch", std::make_shared<EvdevSim>(EV_ABS, std::vector<unsigned>{0x35}));
  // event5 answers no evdev request at all.

  int fd = rg_cmn_drv_touch_get_input_fd();
  ASSERT_GE(fd, 0) << "a failed search is tried again";
  struct stat a{}, b{};
  ASSERT_EQ(fstat(fd, &a), 0);
  ASSERT_EQ(stat(root_.host("/dev/input/.touch").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_TRUE(log_.contains("RIGD: /dev/input/.touch support event_code 53!"));
  EXPECT_EQ(rg_cmn_drv_touch_get_input_fd(), fd);

  // Taken after the touch descriptor was opened, so that one is in both counts.
  int before = open_fd_count();
  int key = rg_cmn_drv_input_find_device(EV_ABS, 0x36);
  ASSERT_GE(key, 0);
  ASSERT_EQ(fstat(key, &a), 0);
  ASSERT_EQ(stat(root_.host("/dev/input/event0").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  // A descriptor from the general search belongs to the caller; the touch descriptor is kept by
  // the driver and is not closed here.
  close(key);

  struct Miss {
    uint32_t type, code;
  };
  // 0x31 is a code that no attached device reports. 0x3f is turned down by the range check, as the
  // message naming code 63 below confirms.
  for (const Miss& m : {Miss{EV_ABS, 0x31}, Miss{EV_ABS, 0x3f}, Miss{31, 0}, Miss{EV_SYN, 2},
                        Miss{6, 0}}) {
    EXPECT_EQ(rg_cmn_drv_input_find_device(m.type, m.code), -1) << m.type << "/" << m.code;
  }
  EXPECT_EQ(open_fd_count(), before) << "every examined node is closed again";
  EXPECT_TRUE(log_.contains("RIGD ERROR:Event type or code error, type = 3, code =63"));
  EXPECT_TRUE(log_.contains("RIGD ERROR:Verify event_type 3 failed!"));
}

// Recording keys when the process ends: the monitor thread is stopped on the
// way out, and the exit is an ordinary one.
TEST(FastKeyMonitor, ProcessEndsCleanlyWhileRecording) {
  // The child is forked, not run again (that fails under an emulator).
  GTEST_FLAG_SET(death_test_style, "fast");
  // std::exit runs the destructors of globals, which std::_Exit would skip. Destroying a joinable
  // std::thread calls std::terminate, so exit code 0 shows that the monitor was joined. Status
  // starts at 9 so that a start call that never wrote it is not taken for success.
  EXPECT_EXIT(
      {
        uint32_t status = 9;
        RG_CMN_DRV_KEY_start_fast_key(&status);
        if (status != 0) std::_Exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
