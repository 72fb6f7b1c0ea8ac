// The ID backup command over a device root with the partition's element
// files, the TCXO going to a simulated GPS service. Backup files are built
// and read here independently of the command's code.
#include "server/backup/backup_handlers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/rg_bytes.h"
#include "devroot/devroot.h"
#include "drivers/backup/elem_backup.h"
#include "drivers/gps/gps.h"
#include "gps_service_sim.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "properties/properties.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

namespace fs = std::filesystem;
using rigd_test::Bytes;
using namespace std::chrono_literals;

// Drives the backup command in process: a test seeds element files, builds a request, passes it
// through run() and compares the code, error text, id lists and files left behind. Expected files
// come from backup_file(), which takes a FileSpec and seals it with this CRC, so a spec with one
// wrong field still has a matching checksum and reaches the check meant for it. The fixture owns
// the device root, the log capture and a GPS service that exists just in tests that ask for it.
uint32_t crc32_of(const Bytes& b) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t v : b) {
    c ^= v;
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is mixed in just when the bit shifted out was 1.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

struct Record {
  uint32_t id;
  Bytes data;
};

// The defaults describe a valid file for the build id set in SetUp. The preamble is given without
// its zero, which backup_file() adds, and count can be set apart from the records to make the
// header lie.
struct FileSpec {
  std::string preamble = "RIGD Restore";
  uint32_t version = 1;
  std::string sw = "REL42";
  std::vector<Record> records;
  int count = -1;  // -1: the number of records
};

Bytes backup_file(const FileSpec& s) {
  Bytes f(s.preamble.begin(), s.preamble.end());
  f.push_back(0);
  rg_append_be32(&f, s.version);
  f.insert(f.end(), s.sw.begin(), s.sw.end());
  f.push_back(0);
  rg_append_be32(&f, s.count < 0 ? static_cast<uint32_t>(s.records.size()) : static_cast<uint32_t>(s.count));
  for (const Record& r : s.records) {
    rg_append_be32(&f, r.id);
    rg_append_be32(&f, static_cast<uint32_t>(r.data.size()));
    f.insert(f.end(), r.data.begin(), r.data.end());
  }
  // The CRC argument is computed before the append happens, so it covers everything up to here and
  // not itself.
  rg_append_be32(&f, crc32_of(f));
  return f;
}

// The next u32 of a response; a cut-short one ends the data.
uint32_t take_be32(const Bytes& d, size_t* p) {
  // *p never passes d.size(), as it moves by 4 only after this check or is set to the end, so the
  // subtraction cannot wrap.
  if (d.size() - *p < 4) {
    *p = d.size();
    return 0;
  }
  uint32_t v = rg_get_be32(d.data() + *p);
  *p += 4;
  return v;
}

// Splits a response into n lists of a count and its ids. The inner loop also stops at the end of
// the data, so a wrong count cannot run on. A list missing at the end reads as empty, which is why
// a test that cares also checks the size.
std::vector<std::vector<uint32_t>> lists_of(const Bytes& d, size_t n) {
  std::vector<std::vector<uint32_t>> out;
  size_t p = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = take_be32(d, &p);
    std::vector<uint32_t> l;
    for (uint32_t k = 0; k < c && p < d.size(); ++k) l.push_back(take_be32(d, &p));
    out.push_back(l);
  }
  EXPECT_EQ(p, d.size()) << "nothing after the lists";
  return out;
}

Bytes with_name(Bytes p, const std::string& name) {
  p.insert(p.end(), name.begin(), name.end());
  p.push_back(0);
  return p;
}

// Action 2's request: the ids, then the file name.
Bytes given_ids(const std::vector<uint32_t>& ids, const std::string& name) {
  Bytes p = {kBackupActionGiven};
  rg_append_be32(&p, static_cast<uint32_t>(ids.size()));
  for (uint32_t id : ids) rg_append_be32(&p, id);
  return with_name(p, name);
}

class ElemBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    for (const char* d : {"/pds/wifi", "/pds/bt", "/pds/camera", "/pds/security", "/data/property",
                          "/data/local/k9t", "/dev/socket"}) {
      fs::create_directories(root_.host(d));
    }
    ASSERT_EQ(property_set("ro.build.id", "REL42"), 0);
    rg_cmn_drv_gps_reset_for_test();
    rg_cmn_drv_gps_set_reply_bound_for_test(400ms);
  }
  void TearDown() override {
    sim_.reset();
    rg_cmn_drv_gps_reset_for_test();
  }
  // Replaces earlier content. The stream is a temporary, so the file is closed and complete when
  // the statement ends and the command can read it at once.
  void put(const std::string& phone, const Bytes& b) {
    std::ofstream(root_.host(phone), std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  // An absent file reads as empty, so tests that must tell the two apart use exists().
  Bytes get(const std::string& phone) {
    std::ifstream f(root_.host(phone), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  bool exists(const std::string& phone) { return fs::exists(root_.host(phone)); }
  // The unit's WLAN address and TCXO value.
  void put_wlan_and_tcxo() {
    put("/pds/wifi/wlan_mac.bin", {1, 2, 3, 4, 5, 6});
    put("/pds/tcxo.bin", {0x34, 0x12});
  }
  struct Outcome {
    uint32_t code;
    std::string error;  // "" when none
    Bytes data;
  };
  // Calls the handler directly, with no connection. The response owns its data and error text, so
  // both are copied into the Outcome before it is freed; a response without data gives empty
  // bytes.
  Outcome run(const Bytes& payload) {
    auto req = rg_req_build(kRgElemBackupOpcode, 1, 0, payload);
    RgResponsePtr b = rg_rsp_make();
    rg_elem_backup_command(req.get(), b.get());
    const char* e = rg_rsp_get_error(b.get());
    Bytes d = b->data ? Bytes(b->data.get(), b->data.get() + b->write_cursor) : Bytes{};
    return {rg_rsp_get_code(b.get()), e ? e : "", d};
  }
  // Created on first use and then shared. A test that restores the TCXO must call this before
  // run(), or no simulated service exists to take the write.
  rigd_test::GpsServiceSim& gps() {
    if (!sim_) sim_ = std::make_unique<rigd_test::GpsServiceSim>(root_.host(kGpsSocketPath));
    return *sim_;
  }

  // Declared first and so destroyed last: the simulator's socket path lies inside this root.
  rigd_test::DeviceRoot root_;
  std::unique_ptr<rigd_test::GpsServiceSim> sim_;
  platform::log::Capture log_;
};

// The codes separate three kinds of refusal: 0x80 for a payload of the wrong length, 0x85 for a
// bad value in it, 0x87 for a step that failed. A name takes at least 2 bytes, a character and its
// zero. The count 101 comes with no ids yet is refused as a number, so its range is checked before
// the length.
TEST_F(ElemBackup, RefusedRequests) {
  struct Case {
    Bytes payload;
    uint32_t code;
    std::string error;
  };
  // Two ids need 8 bytes, but after the action and count only the 4 of 0x6000 remain.
  Bytes two_ids_short = {2, 0, 0, 0, 2, 0, 0, 0x60, 0};
  const Case cases[] = {
      {{}, 0x80, "Invalid Data Length, expected at least 1 bytes"},
      {{4}, 0x85, "Invalid action 0x04"},
      {{1}, 0x80, "Invalid Data Length: 2 requested; 0 remain"},
      {{1, 'a', 'b'}, 0x85, "NULL missing in filename"},
      {{1, 0, 0}, 0x87, "Check absolute path error!"},
      {{2, 0, 0}, 0x80, "Invalid Data Length: 4 requested; 2 remain"},
      {{2, 0, 0, 0, 0}, 0x85, "Invalid number of ids = 0"},
      {{2, 0, 0, 0, 101}, 0x85, "Invalid number of ids = 101"},
      {two_ids_short, 0x80, "Invalid Data Length: 8 requested; 4 remain"},
      {{2, 0, 0, 0, 1, 0, 0, 0x60, 0}, 0x80, "Invalid Data Length: 2 requested; 0 remain"},
      {{3, 0}, 0x80, "Invalid Data Length: 2 requested; 1 remain"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.payload);
    EXPECT_EQ(o.code, c.code) << c.error;
    EXPECT_EQ(o.error, c.error);
  }
}

TEST_F(ElemBackup, ListsTheUnitsIds) {
  Outcome o = run({0});
  EXPECT_EQ(o.code, 6u);
  auto l = lists_of(o.data, 1);
  ASSERT_EQ(l[0].size(), 47u);
  EXPECT_EQ(l[0][0], 0u);
  EXPECT_EQ(l[0][46], 0x6000u);
  // The property counts from the next request on, in the same process: the list grows from 47 to
  // 48 ids, with 0x5000 at the end.
  ASSERT_EQ(property_set(kElemPropCalibratedImager, "1"), 0);
  o = run({0});
  l = lists_of(o.data, 1);
  ASSERT_EQ(l[0].size(), 48u);
  EXPECT_EQ(l[0][47], 0x5000u);
}

TEST_F(ElemBackup, UnservedIdStopsTheBackup) {
  // Both elements before 0x9000 have data, so the failure can only be that of the last id.
  put_wlan_and_tcxo();
  Outcome o = run(given_ids({0x6000, 0x7000, 0x9000}, "ids.bin"));
  EXPECT_EQ(o.code, 0x87u);
  // 0x9000 is found as an unserved record first.
  EXPECT_EQ(o.error, "Failed to read element id 0x9000, err = 0, status = 1; ");
}

TEST_F(ElemBackup, BackupFileAndLists) {
  put_wlan_and_tcxo();
  const Bytes p = given_ids({0x6000, 0x5000, 0x7000}, "ids.bin");
  Outcome o = run(p);
  // 0x5000 is not on this unit: read status 2 stops the backup.
  EXPECT_EQ(o.code, 0x87u);
  EXPECT_EQ(o.error, "Failed to read element id 0x5000, err = 0, status = 2; ");
  // 0x6000 had been read by then, yet no partial file appears under the final name.
  EXPECT_FALSE(exists("/data/local/k9t/ids.bin"));

  ASSERT_EQ(property_set(kElemPropCalibratedImager, "1"), 0);
  o = run(p);
  ASSERT_EQ(o.code, 6u) << o.error;
  // Three counts and three ids, 6 * 4 = 24 bytes, which proves that the empty third list is really
  // sent.
  EXPECT_EQ(o.data.size(), 24u);
  auto l = lists_of(o.data, 3);
  EXPECT_EQ(l[0], (std::vector<uint32_t>{0x6000, 0x7000}));
  EXPECT_EQ(l[1], (std::vector<uint32_t>{0x5000})) << "absent file: empty element";
  EXPECT_TRUE(l[2].empty());
  // Three ids were asked for but the file counts two records: an empty element is reported in the
  // second list and gets no record.
  FileSpec want;
  want.records = {{0x6000, {1, 2, 3, 4, 5, 6}}, {0x7000, {0x34, 0x12}}};
  EXPECT_EQ(get("/data/local/k9t/ids.bin"), backup_file(want));
  EXPECT_TRUE(log_.contains("RIGD: Element id 0x00005000 was empty"));
  EXPECT_TRUE(log_.contains("RIGD: Element id 0x00006000 was backed up, element size = 6"));
}

TEST_F(ElemBackup, BackupWithNothingToSaveKeepsAnEarlierFile) {
  put("/data/local/k9t/keep.bin", {9, 9, 9});
  // The address file does not exist here, so the one requested element is empty and there is
  // nothing to write.
  Outcome o = run(given_ids({0x6000}, "/data/local/k9t/keep.bin"));
  EXPECT_EQ(o.code, 0x87u);
  EXPECT_EQ(o.error, "No elements backed up");
  EXPECT_EQ(get("/data/local/k9t/keep.bin"), (Bytes{9, 9, 9}));
  EXPECT_FALSE(exists("/data/local/k9t/keep.bin.tmp"));

  // Action 1 goes through the unit's own list, whose first id, 0, is not served, so it stops
  // there.
  o = run(with_name({1}, "all.bin"));
  EXPECT_EQ(o.code, 0x87u);
  EXPECT_EQ(o.error, "Failed to read element id 0x0, err = 0, status = 1; ");

  // The element is still empty, but the open error is the one reported: the file is opened before
  // that result is known.
  o = run(given_ids({0x6000}, "/no/such/dir/x.bin"));
  EXPECT_EQ(o.code, 0x87u);
  EXPECT_EQ(o.error, "Failed to open file /no/such/dir/x.bin, errno = 2 (No such file or directory)");

  ASSERT_EQ(property_set("ro.build.id", ""), 0);
  // With an address to save, the empty build id is the one thing left that can fail.
  put("/pds/wifi/wlan_mac.bin", {1});
  o = run(given_ids({0x6000}, "keep.bin"));
  EXPECT_EQ(o.code, 0x87u);
  EXPECT_EQ(o.error, "Failed to get sw version, err = 0, status = 1; ");
  EXPECT_EQ(get("/data/local/k9t/keep.bin"), (Bytes{9, 9, 9}));
}

TEST_F(ElemBackup, BackupFileKeepsTheOwnerAndModeOfTheOneItReplaces) {
  if (geteuid() != 0) GTEST_SKIP() << "owners need root";
  put("/pds/wifi/wlan_mac.bin", {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(run(given_ids({0x6000}, "fresh.bin")).code, 6u);
  struct stat st {};
  ASSERT_EQ(::stat(root_.host("/data/local/k9t/fresh.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  const std::string old = root_.host("/data/local/k9t/kept.bin");
  put("/data/local/k9t/kept.bin", {9});
  ASSERT_EQ(::chown(old.c_str(), 1234, 1235), 0);
  ASSERT_EQ(::chmod(old.c_str(), 0600), 0);
  ASSERT_EQ(run(given_ids({0x6000}, "kept.bin")).code, 6u);
  // Equal to a backup made under a new name, so nothing of the old byte 9 remains.
  EXPECT_EQ(get("/data/local/k9t/kept.bin"), get("/data/local/k9t/fresh.bin"));
  ASSERT_EQ(::stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 1235u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A link in the backup's place is not written through.
  put("/pds/security/key", {7, 7});
  // The target is relative, three levels up from k9t to the device root; an absolute one would
  // resolve against the host's own root.
  fs::create_symlink("../../../pds/security/key", root_.host("/data/local/k9t/lnk.bin"));
  EXPECT_EQ(run(given_ids({0x6000}, "lnk.bin")).code, 0x87u);
  EXPECT_EQ(get("/pds/security/key"), (Bytes{7, 7}));
}

TEST_F(ElemBackup, RestoreWritesTheElementsAndDeletesTheFile) {
  // The service has to be there before the restore reaches the 0x7000 record.
  rigd_test::GpsServiceSim& sim = gps();
  put("/pds/wifi/wlan_mac.bin", {0xEE});
  FileSpec s;
  // 0x5000 sits between two restorable records, showing that an id foreign to this unit is skipped
  // and does not end the restore.
  s.records = {{0x6000, {0xA, 0xB, 0xC}}, {0x5000, {1, 2}}, {0x7000, {0x78, 0x56}}};
  put("/data/local/k9t/r.bin", backup_file(s));
  Outcome o = run(with_name({3}, "r.bin"));
  ASSERT_EQ(o.code, 6u) << o.error;
  EXPECT_EQ(o.error, "");
  auto l = lists_of(o.data, 4);
  EXPECT_EQ(l[0], (std::vector<uint32_t>{0x6000, 0x7000}));
  // 47 ids of the unit less the two restored. Duplicates stay in the list, so 0x9000 is counted
  // twice.
  ASSERT_EQ(l[1].size(), 45u) << "the unit's ids the file did not hold";
  EXPECT_EQ(std::count(l[1].begin(), l[1].end(), 0x9000u), 2);
  EXPECT_EQ(std::count(l[1].begin(), l[1].end(), 0x6000u), 0);
  EXPECT_EQ(l[1][0], 0u);
  EXPECT_EQ(l[2], (std::vector<uint32_t>{0x5000})) << "not an element of this unit";
  EXPECT_TRUE(l[3].empty());
  EXPECT_EQ(get("/pds/wifi/wlan_mac.bin"), (Bytes{0xA, 0xB, 0xC}));
  EXPECT_FALSE(exists("/data/local/k9t/r.bin"));
  EXPECT_TRUE(log_.contains("RIGD: Succesfully verified header, num_ids = 3"));
  EXPECT_TRUE(log_.contains("RIGD: Deleting file /data/local/k9t/r.bin"));
  // The third request carries the TCXO value, its two bytes in the same order as in the record.
  Bytes f = sim.requests().at(2).frame;
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{24, 2, 0x78, 0x56}));
}

TEST_F(ElemBackup, RestoreRefusesADamagedFileAndKeepsIt) {
  FileSpec good;
  good.records = {{0x6000, {1, 2, 3}}};
  Bytes flipped = backup_file(good);
  // Bytes 0 to 26 are the 13-byte preamble, version, "REL42" with its zero and count, so byte 30
  // is the low byte of the id. The flip turns 0x6000 into 0x6001, and the CRC stops the file
  // before that id is used.
  flipped[30] ^= 0x01;
  FileSpec bad_preamble = good;
  bad_preamble.preamble = "RIGD Restora";
  FileSpec bad_version = good;
  bad_version.version = 2;
  FileSpec none = good;
  none.records.clear();
  FileSpec too_many = good;
  too_many.count = 101;
  FileSpec empty_record = good;
  empty_record.records = {{0x6000, {}}};
  // One record but a count of 2: after it only the 4 CRC bytes remain, too few for the 8 bytes of
  // another id and size.
  FileSpec short_records = good;
  short_records.count = 2;
  Bytes oversized = backup_file(good);
  // The record's size claims more than the file holds (CRC fixed up).
  oversized.resize(oversized.size() - 4);
  // Without the CRC the file has 38 bytes, the last 3 being data and the 4 before them the size.
  // Index 32 is the size's second byte, so 3 becomes 0x00100003 = 1048579.
  oversized[oversized.size() - 3 - 3] = 0x10;
  rg_append_be32(&oversized, crc32_of(oversized));
  struct Case {
    const char* name;
    Bytes file;
    std::string error;
  };
  const Case cases[] = {
      {"one byte changed", flipped, ""},
      {"preamble", backup_file(bad_preamble), "Invalid preamble read"},
      {"version", backup_file(bad_version), "Invalid file version = 0x2"},
      {"no records", backup_file(none), "Invalid number of ids = 0, max = 100"},
      {"too many", backup_file(too_many), "Invalid number of ids = 101, max = 100"},
      {"empty record", backup_file(empty_record), "Invalid element size = 0 at index = 0"},
      {"missing record", backup_file(short_records), "Failed to read element header at index = 1"},
      {"oversized record", oversized, "Invalid element size = 1048579 at index = 0"},
      {"too short for a CRC", {1, 2}, "Failed to seek to end of file"},
  };
  for (const Case& c : cases) {
    // Removed for each case, so an address found afterwards was written by this case and an empty
    // read means no write.
    fs::remove(root_.host("/pds/wifi/wlan_mac.bin"));
    put("/data/local/k9t/r.bin", c.file);
    Outcome o = run(with_name({3}, "r.bin"));
    EXPECT_EQ(o.code, 0x87u) << c.name;
    if (c.error.empty()) {
      // The flip left the last 4 bytes alone, so the stored CRC is still that of the good file,
      // while the calculated one covers the changed bytes.
      Bytes original = backup_file(good);
      char want[100];
      std::snprintf(want, sizeof want, "CRC mismatch, calculated = 0x%x, stored = 0x%x",
                    crc32_of(Bytes(flipped.begin(), flipped.end() - 4)),
                    crc32_of(Bytes(original.begin(), original.end() - 4)));
      EXPECT_EQ(o.error, want) << c.name;
    } else {
      EXPECT_EQ(o.error, c.error) << c.name;
    }
    EXPECT_EQ(get("/data/local/k9t/r.bin"), c.file) << c.name << ": the file stays";
    // Records before the failing one are written and not undone.
    Bytes written = c.file == backup_file(short_records) ? Bytes{1, 2, 3} : Bytes{};
    EXPECT_EQ(get("/pds/wifi/wlan_mac.bin"), written) << c.name;
  }
  fs::remove(root_.host("/data/local/k9t/r.bin"));
  Outcome o = run(with_name({3}, "r.bin"));
  EXPECT_EQ(o.error, "Failed to open file /data/local/k9t/r.bin, errno = 2 (No such file or directory)");
}

TEST_F(ElemBackup, RestoreStopsAtAFailingWrite) {
  // Without its directory the address file cannot be created, so the record passes the file checks
  // and fails at the write itself.
  fs::remove_all(root_.host("/pds/wifi"));
  FileSpec s;
  s.records = {{0x6000, {1, 2, 3}}};
  put("/data/local/k9t/r.bin", backup_file(s));
  Outcome o = run(with_name({3}, "/data/local/k9t/r.bin"));
  EXPECT_EQ(o.code, 0x87u);
  EXPECT_EQ(o.error,
            "Failed to write id 0x00006000, err = 0, status = 1; Open file /pds/wifi/wlan_mac.bin "
            "failed, errno = 2 (No such file or directory)");
  // The backup is not deleted after a failed write and can be restored again.
  EXPECT_TRUE(exists("/data/local/k9t/r.bin"));
}

}  // namespace
