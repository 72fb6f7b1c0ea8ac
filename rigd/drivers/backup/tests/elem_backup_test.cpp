// The element backup driver over a device root holding the partition's
// files, with the TCXO written through a simulated GPS service.
#include "drivers/backup/elem_backup.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devroot/devroot.h"
#include "drivers/common/error_text.h"
#include "drivers/gps/gps.h"
#include "drivers/tests/pending_text.h"
#include "drivers/tests/phone_files.h"
#include "gps_service_sim.h"
#include "properties/properties.h"

namespace {

namespace fs = std::filesystem;
using rigd_test::Bytes;
using namespace std::chrono_literals;

// Gives each test a fresh temporary folder as the device root, so phone paths such as
// /pds/tcxo.bin resolve below it and tests share no files.
class ElemDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/rigd-elem-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"/pds/wifi", "/pds/bt", "/pds/camera", "/data/property", "/dev/socket"}) {
      fs::create_directories(root_ + d);
    }
    platform::set_device_root_for_test(root_);
    rg_cmn_drv_gps_reset_for_test();
    rg_cmn_drv_gps_set_reply_bound_for_test(400ms);
    // Discards any text left in the module's slot, so the first comparison in a test sees only
    // what that test caused.
    pending();
  }
  void TearDown() override {
    rg_cmn_drv_gps_reset_for_test();
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void put(const std::string& phone, const Bytes& b) {
    rigd_test::write_phone_file(root_ + phone, b);
  }
  Bytes get(const std::string& phone) { return rigd_test::read_phone_bytes(root_ + phone); }
  // Taking the text also empties the slot, which is why a case that sets no text can expect ""
  // right after one that failed.
  static std::string pending() {
    return rigd_test::take_pending_text(RG_CMN_DRV_ELEM_get_error_string);
  }
  std::string root_;
};

TEST_F(ElemDriver, ListFollowsTheTableAndTheImagerProperty) {
  struct Case {
    const char* value;  // null: unset
    bool imager;
  };
  // The unset case has to come first, because later cases set the property and nothing in the loop
  // unsets it. "11" checks that a leading '1' is not enough.
  const Case cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"11", false}, {"yes", false}};
  for (const Case& c : cases) {
    if (c.value != nullptr) {
      ASSERT_EQ(property_set(kElemPropCalibratedImager, c.value), 0);
    }
    uint32_t ids[kElemTableSize] = {};
    // Status starts at 9, which no element operation reports, so a 0 afterwards proves it was
    // written.
    uint32_t count = 0, status = 9;
    EXPECT_EQ(RG_CMN_DRV_ELEM_list(&count, ids, &status), 0);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(count, c.imager ? 48u : 47u) << (c.value ? c.value : "unset");
    EXPECT_EQ(ids[0], 0u);
    // Ids 0 to 9 fill the first ten places, so 0x1000 is at index 10 and 0x101a at 10 + 26 = 36.
    EXPECT_EQ(ids[10], 0x1000u);
    EXPECT_EQ(ids[36], 0x101au);
    EXPECT_EQ(ids[38], 0x9000u);
    EXPECT_EQ(ids[45], 0x9000u) << "the shadowed record is still listed";
    EXPECT_EQ(ids[46], 0x6000u);
    if (c.imager) {
      // The imager record is last in the table, so its absence shortens the list without moving
      // any other index.
      EXPECT_EQ(ids[47], 0x5000u);
    }
  }
}

TEST_F(ElemDriver, Read) {
  put("/pds/wifi/wlan_mac.bin", {1, 2, 3, 4, 5, 6});
  put("/pds/tcxo.bin", {0x34, 0x12});
  put("/pds/bt/bt_bdaddr", {9, 9});
  // Larger than the 50000-byte buffer used below, so once the imager is available its read must
  // end in status 4.
  put("/pds/camera/ov5650.isp", Bytes(60000, 7));
  struct Case {
    const char* name;
    uint32_t id;
    uint32_t max;
    uint32_t status;
    Bytes data;  // when status 0
    std::string text;
  };
  // The MAC file has 6 bytes, so max 6 and max 5 sit on either side of the size limit. The battery
  // limit is tried at 256, the largest refused buffer. The imager row relies on the property still
  // being unset.
  const Case cases[] = {
      {"mac", 0x6000, 50000, 0, {1, 2, 3, 4, 5, 6}, ""},
      {"tcxo from its file", 0x7000, 50000, 0, {0x34, 0x12}, ""},
      {"exact fit", 0x6000, 6, 0, {1, 2, 3, 4, 5, 6}, ""},
      {"too small", 0x6000, 5, 4, {}, "Read buffer too small, file size = 6"},
      {"shadowed by an unserved record", 0x9000, 50000, 1, {}, ""},
      {"unserved", 0x1005, 50000, 1, {}, ""},
      {"outside the table", 0x1234, 50000, 2, {}, ""},
      {"imager without calibration", 0x5000, 50000, 2, {}, ""},
      {"battery, small buffer", 0x4000, 256, 4, {}, ""},
      {"battery", 0x4001, 50000, 1, {}, "BATT read failed, err = 3, status = 1"},
  };
  for (const Case& c : cases) {
    uint8_t buf[50000];
    // 0xDEAD is a marker that must survive each failing read.
    uint32_t length = 0xDEAD, status = 9;
    EXPECT_EQ(RG_CMN_DRV_ELEM_read(c.id, c.max, buf, &length, &status), 0) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    if (c.status == 0) {
      ASSERT_EQ(length, c.data.size()) << c.name;
      EXPECT_EQ(Bytes(buf, buf + length), c.data) << c.name;
    } else {
      EXPECT_EQ(length, 0xDEADu) << c.name << ": length only on success";
    }
    EXPECT_EQ(pending(), c.text) << c.name;
  }
  // The same id gave status 2 in the table above. With the property set the record is found, and
  // the result becomes 4 because of the file's size.
  ASSERT_EQ(property_set(kElemPropCalibratedImager, "1"), 0);
  std::vector<uint8_t> big(50000);
  uint32_t length = 0, status = 9;
  EXPECT_EQ(RG_CMN_DRV_ELEM_read(0x5000, 50000, big.data(), &length, &status), 0);
  EXPECT_EQ(status, 4u);
  EXPECT_EQ(pending(), "Read buffer too small, file size = 60000");
}

TEST_F(ElemDriver, AbsentOrEmptyFileIsAnEmptyElement) {
  put("/pds/tcxo.bin", {});
  // 0x6000 has no file at all while 0x7000 has one of zero bytes; both must read as length 0 with
  // status 0.
  for (uint32_t id : {0x6000u, 0x7000u}) {
    uint8_t buf[16];
    uint32_t length = 99, status = 9;
    EXPECT_EQ(RG_CMN_DRV_ELEM_read(id, sizeof buf, buf, &length, &status), 0);
    EXPECT_EQ(status, 0u) << std::hex << id;
    EXPECT_EQ(length, 0u) << std::hex << id;
  }
  // A folder in the way of the path: not absent, so it fails.
  fs::remove_all(root_ + "/pds/wifi");
  // A regular file now stands where the wifi folder was, so walking the path gives ENOTDIR instead
  // of ENOENT and the first look at the element fails.
  put("/pds/wifi", {1});
  uint8_t buf[16];
  uint32_t length = 99, status = 9;
  EXPECT_EQ(RG_CMN_DRV_ELEM_read(0x6000, sizeof buf, buf, &length, &status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(pending(), "Stat file /pds/wifi/wlan_mac.bin failed, errno = 20 (Not a directory)");
}

// A folder in the element's own place opens but cannot be read: the read's
// own error is the one reported, and no length is given.
TEST_F(ElemDriver, UnreadableElementReportsTheReadError) {
  fs::create_directories(root_ + "/pds/wifi/wlan_mac.bin");
  // The folder needs a non-zero size: with size 0 the driver would ask for no bytes, and the read
  // error would not show.
  put("/pds/wifi/wlan_mac.bin/inside", {1});  // a folder of some size
  // Large enough that the folder's own size does not end the read early with the too-small status.
  uint8_t buf[50000];
  uint32_t length = 99, status = 9;
  EXPECT_EQ(RG_CMN_DRV_ELEM_read(0x6000, sizeof buf, buf, &length, &status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(length, 99u);
  EXPECT_EQ(pending(), "Read file /pds/wifi/wlan_mac.bin failed, errno = 21 (Is a directory)");
}

TEST_F(ElemDriver, WriteFileReplacesItWholeOrNotAtAll) {
  put("/pds/wifi/wlan_mac.bin", {1, 2, 3, 4, 5, 6});
  uint32_t status = 9;
  const Bytes mac = {0xA, 0xB, 0xC};
  // Three bytes over a six-byte file: the comparison below would show any old tail left behind.
  EXPECT_EQ(RG_CMN_DRV_ELEM_write(0x6000, 3, mac.data(), &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(get("/pds/wifi/wlan_mac.bin"), mac);
  EXPECT_FALSE(fs::exists(root_ + "/pds/wifi/wlan_mac.bin.new"));

  // When the new content cannot be written the old one stays.
  fs::create_directory(root_ + "/pds/wifi/wlan_mac.bin.new");
  const Bytes other = {1};
  EXPECT_EQ(RG_CMN_DRV_ELEM_write(0x6000, 1, other.data(), &status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(get("/pds/wifi/wlan_mac.bin"), mac);
  EXPECT_EQ(pending(), "Open file /pds/wifi/wlan_mac.bin failed, errno = 21 (Is a directory)");

  struct Case {
    uint32_t id;
    uint32_t status;
    std::string text;
  };
  // 0x9000 fails with 1 because its unserved record comes first, even though a file record
  // follows. 0x5000 gives 3, the same as an unknown id, because the property is unset.
  const Case cases[] = {
      {0x9000, 1, ""},
      {0x0003, 1, ""},
      {0x4242, 3, ""},
      {0x5000, 3, ""},
      {0x4001, 1, "BATT write failed, err = 3, status = 1"},
  };
  for (const Case& c : cases) {
    status = 9;
    EXPECT_EQ(RG_CMN_DRV_ELEM_write(c.id, 2, mac.data(), &status), 0);
    EXPECT_EQ(status, c.status) << std::hex << c.id;
    EXPECT_EQ(pending(), c.text) << std::hex << c.id;
  }
  // The write to 0x9000 above must not have reached the shadowed record's path.
  EXPECT_FALSE(fs::exists(root_ + "/pds/bt/bt_bdaddr"));
}

TEST_F(ElemDriver, TcxoGoesThroughTheGpsTestMode) {
  // Has to be listening before the write, which talks to the service at this socket path.
  rigd_test::GpsServiceSim sim(root_ + kGpsSocketPath);
  ASSERT_TRUE(sim.listening());
  // Differs from the value written below, so a write to the file would be noticed.
  put("/pds/tcxo.bin", {0x11, 0x11});
  const Bytes value = {0x34, 0x12};
  uint32_t status = 9;
  EXPECT_EQ(RG_CMN_DRV_ELEM_write(kElemIdTcxo, 2, value.data(), &status), 0);
  EXPECT_EQ(status, 0u);
  auto reqs = sim.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // Messages 12, 24 and 13 are enter, store and exit, in that order. The request at index 0 is
  // counted but not examined.
  EXPECT_EQ(reqs[1].frame, (Bytes{12, 0}));
  // The stored value 0x1234 goes out low byte first, in the order the caller passed it. Only the
  // first five bytes of the frame are compared.
  EXPECT_EQ(Bytes(reqs[2].frame.begin(), reqs[2].frame.begin() + 5), (Bytes{24, 2, 0x34, 0x12, 0}));
  EXPECT_EQ(reqs[3].frame, (Bytes{13, 0}));
  EXPECT_EQ(get("/pds/tcxo.bin"), (Bytes{0x11, 0x11})) << "the file is not written here";

  struct Case {
    const char* name;
    Bytes data;
    uint8_t enter, store, exit;  // reply statuses
    Bytes ids;                   // messages sent
    std::string text;
  };
  // A wrong size sends nothing and a failed enter stops after 12, but a failed store is still
  // followed by 13, so test mode is left.
  const Case cases[] = {
      {"three bytes", {1, 2, 3}, 0, 0, 0, {}, "Incorrect TCXO data size of 3"},
      {"enter fails", {1, 2}, 1, 0, 0, {12}, "Failed to enter GPS test mode, err = 0, status = 1"},
      {"store fails", {1, 2}, 0, 1, 0, {12, 24, 13}, "Failed to store tcxo, err = 0, status = 1"},
      {"exit fails", {1, 2}, 0, 0, 1, {12, 24, 13},
       "Failed to exit GPS test mode, err = 0, status = 1"},
  };
  for (const Case& c : cases) {
    // All three replies are set for every case, so a failure from the previous one does not carry
    // over.
    sim.set_reply_data(12, {c.enter});
    sim.set_reply_data(24, {c.store});
    sim.set_reply_data(13, {c.exit});
    // The simulator keeps earlier requests, so only ids after this position belong to the current
    // case.
    size_t before = sim.requests().size();
    status = 9;
    EXPECT_EQ(RG_CMN_DRV_ELEM_write(kElemIdTcxo, static_cast<uint32_t>(c.data.size()), c.data.data(),
                                    &status),
              0);
    EXPECT_EQ(status, 1u) << c.name;
    Bytes ids = sim.ids();
    EXPECT_EQ(Bytes(ids.begin() + static_cast<long>(before), ids.end()), c.ids) << c.name;
    EXPECT_EQ(pending(), c.text) << c.name;
  }
}

// No simulator is started, so the write already fails on entering test mode, before any store is
// tried.
TEST_F(ElemDriver, TcxoWithoutTheGpsService) {
  const Bytes value = {1, 2};
  uint32_t status = 9;
  EXPECT_EQ(RG_CMN_DRV_ELEM_write(kElemIdTcxo, 2, value.data(), &status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(pending(), "Failed to enter GPS test mode, err = 4, status = 1");
}

}  // namespace
