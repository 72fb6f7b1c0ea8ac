/*
 * Exercises storing and reading elements kept as back-to-back records in one file under a test
 * device root. The tests plant raw bytes with the fixture's helpers or build content through
 * rg_elem_store, then check the answer's code, result and error text and, in many cases, the
 * file's bytes. A separate parser splits the file into records, so a mistake shared by the store's
 * writer and reader can still show. Code 6 marks an accepted request and 7 a refused or failed
 * one, and a successful store also leaves the update marker. The later tests add threads, a killed
 * writer, a random model and junk content.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "elem_records.h"
#include "drivers/pds/pds.h"
#include "server/elem/elem_store.h"
#include "server/testing/phone_files.h"
#include "log/android_log.h"
#include "pds_partition.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The file format read independently of the store's own code.
struct Record {
  // In the file these come first, then a length, as four big-endian 16-bit values. The data
  // follows that 8-byte head directly, with no padding.
  uint16_t id, record, offset;
  Bytes data;
};

// Parses a whole file; false when it does not end on a record boundary.
bool parse_file(const Bytes& f, std::vector<Record>* out) {
  // Start of the current record. An empty file skips the loop and counts as whole, with no
  // records.
  size_t p = 0;
  while (p < f.size()) {
    // Checked before the head is decoded, and it also keeps the subtraction of 8 below from
    // wrapping around.
    if (f.size() - p < 8) return false;
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(f[p + at] << 8 | f[p + at + 1]); };
    size_t n = u16(6);
    // Compares against what is left instead of adding to p, so a length promising more than the
    // file holds is caught before the iterators are formed.
    if (f.size() - p - 8 < n) return false;
    out->push_back({u16(0), u16(2), u16(4), Bytes(f.begin() + p + 8, f.begin() + p + 8 + n)});
    p += 8 + n;
  }
  return true;
}

Bytes record_bytes(uint16_t id, uint16_t rec, uint16_t off, const Bytes& data) {
  return rigd_test::elem_record(id, rec, off, data);
}

// Bytes that depend on both seed and position: seed 1 gives 1, 8, 15 and so on, modulo 256.
// Different seeds differ at each index, so data that landed in the wrong record or at the wrong
// offset shows up.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

class ElemStore : public ::testing::Test {
 protected:
  // The marker's folder has to exist beforehand. The element file is not made here, so a test
  // starts with no store unless it plants one.
  void SetUp() override { fs::create_directories(root_.host("/pds/misc")); }

  std::string file() const { return root_.host(kElemFile); }
  std::string marker() const { return root_.host(kPdsUpdateMarker); }
  Bytes file_bytes() const {
    const std::string content = rigd_test::read_phone_file(file());
    return Bytes(content.begin(), content.end());
  }
  // Replaces the content without going through the store, so no update marker appears. The stream
  // closes on return, which puts the bytes in the file before the next call reads it.
  void set_file(const Bytes& b) {
    std::ofstream f(file(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  // The length in the head is taken from the data and cut to 16 bits, so data passed here must
  // stay below 65536 bytes.
  RgElemOutcome store(uint16_t id, uint16_t off, const Bytes& data, uint16_t rec = 0) {
    return rg_elem_store(RgElemHead{id, rec, off, static_cast<uint16_t>(data.size())}, data);
  }

  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
};

TEST_F(ElemStore, CreateThenReadInsideTheRecord) {
  auto out = store(0x0010, 0, {0xAA, 0xBB, 0xCC, 0xDD}, 3);
  EXPECT_EQ(out.code, 6);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.error, "");
  // The request's head and data, as they came.
  EXPECT_EQ(file_bytes(), (Bytes{0x00, 0x10, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0xAA, 0xBB, 0xCC, 0xDD}));
  EXPECT_EQ(rigd_test::read_phone_file(marker()), "update required\n");

  // Offsets count from the start of the element's data, not of the record: offset 1, length 2 of
  // AA BB CC DD is BB CC.
  auto rd = rg_elem_read(0x0010, 1, 2);
  EXPECT_EQ(rd.code, 6);
  EXPECT_EQ(rd.data, (Bytes{0xBB, 0xCC}));
  EXPECT_TRUE(log_.contains("RIGD: rg_store_element:Element not found so making a new enrty"));
  // The id is logged in decimal, so 0x0010 appears as 16.
  EXPECT_TRUE(log_.contains("RIGD: rg_read_element: 16 found at position 0"));
}

struct PatchCase {
  const char* name;
  uint16_t offset;
  Bytes data;
  uint8_t code, result;
  const char* error;
  Bytes element_after;
};
// Lets gtest print the case's name in a failure instead of a dump of the struct's bytes.
void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.name; }

class ElemPatch : public ElemStore, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(ElemPatch, InsideIsWrittenBeyondIsRefusedAndNothingChanges) {
  const PatchCase& c = GetParam();
  // A 4-byte element followed by another, so a write past the first
  // would land in the second.
  set_file(record_bytes(0x0010, 0, 0, {1, 2, 3, 4}));
  Bytes before = file_bytes();
  Bytes second = record_bytes(0x0011, 0, 0, {9, 9});
  before.insert(before.end(), second.begin(), second.end());
  set_file(before);

  auto out = store(0x0010, c.offset, c.data);
  EXPECT_EQ(out.code, c.code);
  EXPECT_EQ(out.result, c.result);
  EXPECT_EQ(out.error, c.error);
  std::vector<Record> recs;
  ASSERT_TRUE(parse_file(file_bytes(), &recs));
  // Has to stop the test on a mismatch, because the next lines index both records.
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].data, c.element_after);
  EXPECT_EQ(recs[1].data, (Bytes{9, 9}));
  // set_file leaves no marker, so its presence here can come only from the store: expected after
  // code 6, absent after a refusal.
  EXPECT_EQ(fs::exists(marker()), c.code == 6);
}

// The limit is offset + length <= 4. "Empty" ends exactly at 4 and passes, "OneBeyond" ends at 3 +
// 2 = 5 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ElemPatch,
    ::testing::Values(
        PatchCase{"Inside", 2, {7, 8}, 6, 0, "", {1, 2, 7, 8}},
        PatchCase{"Whole", 0, {5, 6, 7, 8}, 6, 0, "", {5, 6, 7, 8}},
        PatchCase{"Empty", 4, {}, 6, 0, "", {1, 2, 3, 4}},
        PatchCase{"OneBeyond", 3, {7, 8}, 7, 4, "store not allowed, check offset and legnth", {1, 2, 3, 4}},
        // 16-bit sums would wrap to 1 and pass.
        PatchCase{"WrapsIn16Bits", 0xFFFF, {7, 8}, 7, 4, "store not allowed, check offset and legnth",
                  {1, 2, 3, 4}}),
    [](const auto& p) { return std::string(p.param.name); });

struct ReadCase {
  const char* name;
  uint16_t id, offset, length;
  uint8_t code;
  const char* error;
  Bytes data;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ElemRead : public ElemStore, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ElemRead, MissingGivesZerosAndBeyondIsRefused) {
  const ReadCase& c = GetParam();
  Bytes f = record_bytes(0x0010, 0, 0, {1, 2, 3, 4});
  Bytes second = record_bytes(0x0011, 0, 0, {9, 9});
  f.insert(f.end(), second.begin(), second.end());
  // A second record with the first id is never reached.
  Bytes dup = record_bytes(0x0010, 0, 0, {6, 6, 6, 6});
  // The duplicate holds sixes, so the "Whole" case getting 1, 2, 3, 4 shows that the first match
  // wins.
  f.insert(f.end(), dup.begin(), dup.end());
  set_file(f);
  auto out = rg_elem_read(c.id, c.offset, c.length);
  EXPECT_EQ(out.code, c.code);
  EXPECT_EQ(out.error, c.error);
  // Data is compared only for accepted reads; a refusal is checked by its result byte instead.
  if (c.code == 6) {
    EXPECT_EQ(out.data, c.data);
  } else {
    EXPECT_EQ(out.result, 4);
  }
  EXPECT_EQ(file_bytes(), f);
}

// An id that is not in the file is no error: "Missing" gets code 6 and as many zeros as it asked
// for. "FarBeyond" asks for 12 bytes, the 4 of the element plus the 8 of the next record's head,
// which must not leak out.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ElemRead,
    ::testing::Values(
        ReadCase{"Whole", 0x0010, 0, 4, 6, "", {1, 2, 3, 4}},
        ReadCase{"Tail", 0x0010, 3, 1, 6, "", {4}},
        ReadCase{"Second", 0x0011, 0, 2, 6, "", {9, 9}},
        ReadCase{"Missing", 0x0042, 0, 5, 6, "", {0, 0, 0, 0, 0}},
        ReadCase{"Beyond", 0x0010, 3, 2, 7, "read not allowed, check offset and length", {}},
        ReadCase{"FarBeyond", 0x0010, 0, 12, 7, "read not allowed, check offset and length", {}}),
    [](const auto& p) { return std::string(p.param.name); });

// A missing file is answered like a missing id, and reading must not bring the file into being.
TEST_F(ElemStore, ReadOfAnEmptyStoreGivesZerosAndCreatesNothing) {
  auto out = rg_elem_read(0x0001, 0, 3);
  EXPECT_EQ(out.code, 6);
  EXPECT_EQ(out.data, (Bytes{0, 0, 0}));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ElemStore, FilePast64KiBKeepsEveryRecordInItsPlace) {
  // 20 records of 4000 bytes: the last ones start past 65535.
  std::map<uint16_t, Bytes> want;
  // A record takes 4008 bytes with its head, so the 18th starts at 17 * 4008 = 68136. Positions
  // kept in 16 bits would wrap there and hit earlier records.
  for (uint16_t id = 1; id <= 20; ++id) {
    want[id] = pattern(4000, static_cast<uint8_t>(id));
    ASSERT_EQ(store(id, 0, want[id]).code, 6) << id;
  }
  ASSERT_GT(file_bytes().size(), 70000u);
  // Patch inside the last record, and add one more after it.
  ASSERT_EQ(store(20, 3990, {0xEE, 0xEF}).code, 6);
  want[20][3990] = 0xEE;
  want[20][3991] = 0xEF;
  want[21] = pattern(10, 0x21);
  ASSERT_EQ(store(21, 0, want[21]).code, 6);

  std::vector<Record> recs;
  ASSERT_TRUE(parse_file(file_bytes(), &recs));
  ASSERT_EQ(recs.size(), 21u);
  // An id that was not stored would make the map supply empty data, so a stray record with content
  // fails here too.
  for (const Record& r : recs) EXPECT_EQ(r.data, want[r.id]) << r.id;
  // Spans the edge of the patch: two bytes of the old pattern, then the two new ones.
  auto rd = rg_elem_read(20, 3988, 4);
  EXPECT_EQ(rd.code, 6);
  EXPECT_EQ(rd.data, (Bytes{want[20][3988], want[20][3989], 0xEE, 0xEF}));
}

TEST_F(ElemStore, NewRecordGoesWhereTheWalkEnds) {
  struct Tail {
    const char* name;
    Bytes tail;       // after one whole record
    size_t new_at;    // where the new record's head must land
  };
  // Ten bytes: an 8-byte head and two of data. The expected positions below build on this size.
  Bytes whole = record_bytes(0x0001, 0, 0, {1, 2});
  // A partial head is dropped and the new record takes its place at 10. A cut record has a usable
  // length, so it is filled out to 8 + 6 = 14 bytes and the new one starts at 24.
  for (const Tail& t : {Tail{"partial head", {0xFF, 0xFF, 0xFF}, whole.size()},
                        // A head promising 6 bytes with 2 there: completed with zeros.
                        Tail{"cut record", {0x00, 0x02, 0, 0, 0, 0, 0x00, 0x06, 5, 5}, whole.size() + 14}}) {
    Bytes f = whole;
    f.insert(f.end(), t.tail.begin(), t.tail.end());
    set_file(f);
    ASSERT_EQ(store(0x0009, 0, {0x99}).code, 6) << t.name;
    Bytes now = file_bytes();
    std::vector<Record> recs;
    EXPECT_TRUE(parse_file(now, &recs)) << t.name;
    // The new record is 8 bytes of head and 1 of data. Checking the size first keeps the iterator
    // below inside the vector.
    ASSERT_GE(now.size(), t.new_at + 9) << t.name;
    EXPECT_EQ(Bytes(now.begin() + static_cast<long>(t.new_at), now.end()),
              record_bytes(0x0009, 0, 0, {0x99}))
        << t.name;
    EXPECT_EQ(rg_elem_read(0x0009, 0, 1).data, Bytes{0x99}) << t.name;
  }
}

TEST_F(ElemStore, RecordCutShortIsReportedNotPaddedOnRead) {
  set_file({0x00, 0x02, 0, 0, 0, 0, 0x00, 0x06, 5, 5});
  // The range 0 to 4 fits the promised length of 6, so this is not a range refusal; the read fails
  // because just 2 bytes are present.
  auto out = rg_elem_read(0x0002, 0, 4);
  EXPECT_EQ(out.code, 7);
  EXPECT_EQ(out.error, "file read failed");
  auto st = store(0x0002, 0, {1});
  EXPECT_EQ(st.code, 6);  // inside the part that is there
  // Offset 4 lies inside the promised 6 bytes but past the 2 that exist, so the answer is a read
  // failure and not the offset and length error.
  EXPECT_EQ(store(0x0002, 4, {1}).error, "file read failed");
}

TEST_F(ElemStore, FailedReplacementLeavesThePreviousContent) {
  set_file(record_bytes(0x0010, 0, 0, {1, 2, 3, 4}));
  Bytes before = file_bytes();
  // Something that cannot be removed where the new file goes.
  fs::create_directories(root_.host(kElemFileNew) + "/x");
  auto out = store(0x0010, 0, {9});
  EXPECT_EQ(out.code, 7);
  EXPECT_EQ(out.result, 5);
  EXPECT_EQ(out.error, "Unable to open file for update");
  EXPECT_EQ(file_bytes(), before);
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(ElemStore, PlantedLinkIsNeitherReadNorWrittenThrough) {
  std::string victim = root_.host("/data/victim");
  fs::create_directories(root_.host("/data"));
  { std::ofstream(victim) << "keep"; }
  ASSERT_EQ(symlink(victim.c_str(), file().c_str()), 0);
  // Both calls must fail at opening. Following the link would change or reveal the file it points
  // to.
  EXPECT_EQ(store(0x0001, 0, {1}).error, "Unable to open file for update");
  EXPECT_EQ(rg_elem_read(0x0001, 0, 1).error, "unable to open file for read");
  EXPECT_EQ(rigd_test::read_phone_file(victim), "keep");
  // The link must also stay as it is, not be swapped for a regular file by the failed store.
  EXPECT_TRUE(fs::is_symlink(file()));
}

TEST_F(ElemStore, StoreKeepsThePartitionOwnerAndMode) {
  // Giving a file to another owner, as the store and the chown below do, takes root.
  if (geteuid() != 0) GTEST_SKIP() << "owners need root";
  ASSERT_EQ(store(0x0001, 0, {1, 2}).code, 6);
  struct stat st{};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1000u);
  EXPECT_EQ(st.st_gid, 1000u);
  // The mask keeps the permission and special bits and drops the file type that st_mode also
  // carries.
  EXPECT_EQ(st.st_mode & 07777, 0440u);
  // An owner set elsewhere survives an update.
  ASSERT_EQ(chown(file().c_str(), 1234, 1235), 0);
  ASSERT_EQ(chmod(file().c_str(), 0640), 0);
  // A patch of an existing record, which must carry over the owner and mode just set instead of
  // going back to 1000:1000 and 0440.
  ASSERT_EQ(store(0x0001, 1, {7}).code, 6);
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 1235u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ElemStore, MarkerFailureIsADriverFailure) {
  // With a directory in the marker's place, opening it for writing fails with EISDIR, which is
  // errno 21 on Linux.
  fs::create_directories(marker());
  auto out = store(0x0001, 0, {1});
  EXPECT_EQ(out.code, 0x87);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(out.error.rfind("rg_store_element(", 0), 0u) << out.error;
  EXPECT_NE(out.error.find("Failed to create PdsUpdateFile file /pds/misc/update errno 21"),
            std::string::npos)
      << out.error;
  // The element itself was stored.
  EXPECT_EQ(rg_elem_read(0x0001, 0, 1).data, Bytes{1});
}

TEST_F(ElemStore, ConcurrentStoresAllLand) {
  constexpr int kPerThread = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Gives the threads separate ids, 1 to 40, 101 to 140 and 201 to 240, so each store adds a
        // record. An addition lost to another thread's update would leave fewer than 120 records.
        uint16_t id = static_cast<uint16_t>(t * 100 + i + 1);
        EXPECT_EQ(store(id, 0, pattern(30, static_cast<uint8_t>(id))).code, 6);
      }
    });
  }
  // The file is examined only after the threads are done, and they use the fixture through this.
  for (auto& th : threads) th.join();
  std::vector<Record> recs;
  ASSERT_TRUE(parse_file(file_bytes(), &recs));
  ASSERT_EQ(recs.size(), 3u * kPerThread);
  for (const Record& r : recs) EXPECT_EQ(r.data, pattern(30, static_cast<uint8_t>(r.id)));
}

TEST_F(ElemStore, KilledWriterLosesNothingAcknowledged) {
  int ack[2];
  ASSERT_EQ(pipe(ack), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ack[0]);
    // The child stays in this loop until it is killed or calls _exit, so it does not fall through
    // into the parent's checks or the rest of the test run.
    for (uint16_t id = 1;; ++id) {
      // Growing records, so each replacement takes a while.
      if (store(id, 0, pattern(2000, static_cast<uint8_t>(id))).code != 6) _exit(1);
      // The id goes out only after its store was answered with 6, which makes it an
      // acknowledgement.
      if (write(ack[1], &id, sizeof id) != sizeof id) _exit(1);
    }
  }
  // The parent's copy of the write end must be closed, or the draining loop after the kill would
  // wait forever instead of seeing end of file.
  close(ack[1]);
  uint16_t last = 0, id = 0;
  // Waits for up to 25 acknowledgements, so the kill falls while the child is busy with later
  // stores.
  for (int n = 0; n < 25 && read(ack[0], &id, sizeof id) == sizeof id; ++n) last = id;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  while (read(ack[0], &id, sizeof id) == sizeof id) last = id;
  close(ack[0]);

  std::vector<Record> recs;
  ASSERT_TRUE(parse_file(file_bytes(), &recs));
  // There may be more records than acknowledgements, since the child can die between finishing a
  // store and reporting it.
  ASSERT_GE(recs.size(), last);
  for (uint16_t want = 1; want <= last; ++want) {
    auto rd = rg_elem_read(want, 0, 2000);
    EXPECT_EQ(rd.code, 6) << want;
    EXPECT_EQ(rd.data, pattern(2000, static_cast<uint8_t>(want))) << want;
  }
}

// Random stores and reads against a plain model of the format: the first
// record of an id is the one used, a record's length never changes.
TEST_F(ElemStore, RandomOperationsMatchAModel) {
  struct ModelRecord {
    uint16_t id, rec, off;
    Bytes data;
  };
  // Kept in order of creation, which is also the order expected in the file.
  std::vector<ModelRecord> model;
  auto find = [&](uint16_t id) -> ModelRecord* {
    for (auto& r : model) {
      if (r.id == id) return &r;
    }
    return nullptr;
  };
  // A fixed seed repeats the same sequence, so a failing step number can be reproduced.
  std::mt19937 rng(20261221);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int step = 0; step < 250; ++step) {
    uint16_t id = static_cast<uint16_t>(pick(1, 12));
    uint16_t off = static_cast<uint16_t>(pick(0, 24));
    uint16_t len = static_cast<uint16_t>(pick(0, 24));
    // Looked up before the operation, so it describes the state the answer must fit. The pointer
    // is not used after the push_back below, which could move the records.
    ModelRecord* r = find(id);
    if (pick(0, 1) == 0) {
      Bytes data = pattern(len, static_cast<uint8_t>(step));
      uint16_t rec = static_cast<uint16_t>(pick(0, 3));
      auto out = store(id, off, data, rec);
      if (r == nullptr) {
        ASSERT_EQ(out.code, 6) << step;
        // A new record takes its data whole whatever the offset, which is just kept in its head:
        // offset 20 with 3 bytes gives a 3-byte element.
        model.push_back({id, rec, off, data});
      } else if (off + len <= static_cast<int>(r->data.size())) {
        ASSERT_EQ(out.code, 6) << step;
        // A patch changes data alone; the record and offset fields in the head stay as they were
        // at creation.
        std::copy(data.begin(), data.end(), r->data.begin() + off);
      } else {
        ASSERT_EQ(out.code, 7) << step;
        ASSERT_EQ(out.result, 4) << step;
      }
    } else {
      auto out = rg_elem_read(id, off, len);
      if (r == nullptr) {
        ASSERT_EQ(out.code, 6) << step;
        ASSERT_EQ(out.data, Bytes(len, 0)) << step;
      } else if (off + len <= static_cast<int>(r->data.size())) {
        ASSERT_EQ(out.code, 6) << step;
        ASSERT_EQ(out.data, Bytes(r->data.begin() + off, r->data.begin() + off + len)) << step;
      } else {
        ASSERT_EQ(out.code, 7) << step;
      }
    }
  }
  Bytes want;
  for (const auto& r : model) {
    Bytes b = record_bytes(r.id, r.rec, r.off, r.data);
    want.insert(want.end(), b.begin(), b.end());
  }
  // Compares whole files, so changed heads, a different order or traces of a refused store fail as
  // well.
  EXPECT_EQ(file_bytes(), want);
}

// Whatever the file holds, reads and stores stay inside it and answer with
// one of their codes; what a store acknowledged is read back.
TEST_F(ElemStore, GarbageFilesAreHandledSafely) {
  std::mt19937 rng(4);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 60; ++round) {
    Bytes junk(static_cast<size_t>(pick(0, 120)));
    // About three bytes in four are 0 to 2, which makes small ids and lengths likely, so the walk
    // often gets past the first head.
    for (auto& b : junk) b = static_cast<uint8_t>(pick(0, 3) == 0 ? pick(0, 255) : pick(0, 2));
    set_file(junk);
    // Reads and stores alternate on the same file, so later operations meet what earlier stores
    // made of the junk.
    for (int op = 0; op < 6; ++op) {
      uint16_t id = static_cast<uint16_t>(pick(0, 3));
      uint16_t off = static_cast<uint16_t>(pick(0, 12));
      uint16_t len = static_cast<uint16_t>(pick(0, 12));
      if (op % 2 == 0) {
        auto rd = rg_elem_read(id, off, len);
        ASSERT_TRUE(rd.code == 6 || rd.code == 7) << round;
        if (rd.code == 6) {
          ASSERT_EQ(rd.data.size(), len) << round;
        }
      } else {
        Bytes data = pattern(len, static_cast<uint8_t>(round));
        auto st = store(id, off, data);
        ASSERT_TRUE(st.code == 6 || st.code == 7) << round;
        if (st.code == 6) {
          // A patch sits at its offset; a new record holds the data from 0.
          auto patched = rg_elem_read(id, off, len);
          // For a new record stored with offset 5 and 3 bytes, the read at 5 is refused since 8 >
          // 3, and this one at 0 finds the data.
          auto created = rg_elem_read(id, 0, len);
          ASSERT_TRUE((patched.code == 6 && patched.data == data) ||
                      (created.code == 6 && created.data == data))
              << round;
        }
      }
    }
  }
}

}  // namespace
