// The element store and the client library against the real daemon over
// its local socket, with /pds a real ext2 partition.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "devroot/devroot.h"
#include "elem_records.h"
#include "drivers/pds/pds.h"
#include "pds_partition.h"
#include "client/client_api.h"
#include "server/elem/elem_store.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kOpStore = 0x002f;
constexpr uint16_t kOpRead = 0x0020;

using Fd = ClientFd;

Bytes store_payload(uint16_t id, uint16_t rec, uint16_t off, const Bytes& data) {
  return rigd_test::elem_record(id, rec, off, data);
}

Bytes read_payload(uint16_t id, uint16_t off, uint16_t len) { return rigd_test::elem_read_request(id, off, len); }

// Byte i is seed * 3 + i * 5 cut to eight bits, so seed 18 gives 54, 59, 64 and so on.
// Neighbouring bytes differ, so data taken from one position too early or too late does not match.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 3 + i * 5);
  return b;
}

Bytes text_of(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// The file format read independently of the store's code.
bool parse_file(const Bytes& f, std::map<uint16_t, Bytes>* first_by_id, size_t* count) {
  // An empty file parses as no records. A head or data cut short returns false, so a half-written
  // record fails the test instead of being passed over.
  size_t p = 0;
  *count = 0;
  while (p < f.size()) {
    if (f.size() - p < 8) return false;
    uint16_t id = static_cast<uint16_t>(f[p] << 8 | f[p + 1]);
    size_t n = static_cast<size_t>(f[p + 6] << 8 | f[p + 7]);
    if (f.size() - p - 8 < n) return false;
    // emplace keeps the first record of an id, the one the store reads and updates, while the
    // count takes in duplicates too.
    first_by_id->emplace(id, Bytes(f.begin() + static_cast<long>(p + 8),
                                   f.begin() + static_cast<long>(p + 8 + n)));
    ++*count;
    p += 8 + n;
  }
  return true;
}

class ElemDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!rigd_test::enter_private_mount_namespace(&why)) GTEST_SKIP() << why;
    platform::set_device_root_for_test(root_.path());
    why = part_.create(root_.path());
    if (!why.empty()) GTEST_SKIP() << why;
    // A start value other than 0 makes the check below prove that the call wrote the status.
    uint32_t status = 7;
    ASSERT_EQ(RG_CMN_DRV_PDB_mount(&status), 0);
    ASSERT_EQ(status, 0u);
    start();
  }
  void TearDown() override {
    // The daemon goes before the unmount, since files a process holds open keep a partition busy.
    // The result is not checked because this also runs after a skipped SetUp and after a test that
    // has already unmounted.
    daemon_.reset();
    uint32_t status = 0;
    RG_CMN_DRV_PDB_unmount(&status);
  }
  void start() {
    daemon_ = std::make_unique<Daemon>(RIGD_BIN, root_);
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->log();
  }
  // The file as it stands on the partition.
  Bytes file_bytes() const {
    std::string s;
    std::FILE* f = std::fopen(root_.host(kElemFile).c_str(), "rb");
    // A missing file gives no bytes, which parse_file accepts, so the tests rely on their record
    // counts to notice it.
    if (f == nullptr) return {};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return Bytes(s.begin(), s.end());
  }

  TempRoot root_;
  rigd_test::PdsPartition part_;
  std::unique_ptr<Daemon> daemon_;
};

struct Step {
  const char* what;
  uint16_t opcode;
  Bytes payload;
  uint8_t flags, code;
  Bytes answer;
};

// The steps share one file, so their order matters. The patch at offset 2 turns AA BB CC DD into
// AA BB 11 22, which the later read from offset 1 sees. Offset 3 with 2 bytes ends at 5, and
// offset 2 with 4 bytes ends at 6, both past the element's 4 bytes, so those are refused. The
// missing element answers with the result byte and five zeros.
TEST_F(ElemDaemon, CreatePatchAndReadOverTheSocket) {
  Fd c(daemon_->connect_local());
  ASSERT_GE(c.fd, 0);
  const Step steps[] = {
      {"create", kOpStore, store_payload(0x0010, 1, 0, {0xAA, 0xBB, 0xCC, 0xDD}), 0x82, 6, {0}},
      {"patch inside", kOpStore, store_payload(0x0010, 0, 2, {0x11, 0x22}), 0x82, 6, {0}},
      {"patch beyond", kOpStore, store_payload(0x0010, 0, 3, {0x11, 0x22}), 0x86, 7,
       text_of("store not allowed, check offset and legnth")},
      {"second element", kOpStore, store_payload(0x0020, 0, 0, {5, 6}), 0x82, 6, {0}},
      {"read inside", kOpRead, read_payload(0x0010, 1, 3), 0x82, 6, {0, 0xBB, 0x11, 0x22}},
      {"read missing", kOpRead, read_payload(0x0042, 0, 5), 0x82, 6, {0, 0, 0, 0, 0, 0}},
      // The next record's bytes are not handed out.
      {"read beyond", kOpRead, read_payload(0x0010, 2, 4), 0x86, 7,
       text_of("read not allowed, check offset and length")},
      {"store too short", kOpStore, Bytes{0, 1, 0, 0, 0, 0, 0, 4}, 0x86, 0x80,
       text_of("Invalid Data Length, expected at least 9 bytes")},
  };
  uint8_t tag = 1;
  for (const Step& s : steps) {
    auto m = exchange(c.fd, s.opcode, tag, s.payload);
    ASSERT_TRUE(m) << s.what;
    EXPECT_EQ(m->header.tag, tag) << s.what;
    EXPECT_EQ(m->header.flags, s.flags) << s.what;
    EXPECT_EQ(m->header.code, s.code) << s.what;
    EXPECT_EQ(m->payload, s.answer) << s.what;
    ++tag;
  }
  // A patch touches data bytes only: the first head keeps record 1 and offset 0, although the
  // patch was sent with record 0 and offset 2. The refused requests leave no trace.
  const Bytes want = {0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0xAA, 0xBB, 0x11, 0x22,
                      0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 5, 6};
  EXPECT_EQ(file_bytes(), want);

  // The same bytes as e2fsprogs reads them off the unmounted partition.
  daemon_.reset();
  uint32_t status = 7;
  ASSERT_EQ(RG_CMN_DRV_PDB_unmount(&status), 0);
  ASSERT_EQ(status, 0u);
  std::string raw;
  ASSERT_TRUE(part_.read_with_debugfs("/misc/elem_file", &raw));
  EXPECT_EQ(Bytes(raw.begin(), raw.end()), want);
  ASSERT_TRUE(part_.read_with_debugfs("/misc/update", &raw));
  EXPECT_EQ(raw, "update required\n");
}

// Each record takes 8 + 4000 bytes, so element 18 has its head at 17 * 4008 = 68136, past 65536,
// and element 17 starts at 64128 and runs across that border. A position cut to 16 bits would land
// in another record.
TEST_F(ElemDaemon, FileLargerThan64KiB) {
  Fd c(daemon_->connect_local());
  ASSERT_GE(c.fd, 0);
  for (uint16_t id = 1; id <= 18; ++id) {
    auto m = exchange(c.fd, kOpStore, 0, store_payload(id, 0, 0, pattern(4000, static_cast<uint8_t>(id))));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->header.code, 6) << id;
  }
  ASSERT_GT(file_bytes().size(), 65536u);
  // The last record starts past 64 KiB: patch it and read it back.
  auto m = exchange(c.fd, kOpStore, 0, store_payload(18, 0, 100, {0xFE, 0xED}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, 6);
  // Bytes 99 to 102 take in one untouched byte on each side of the two patched ones.
  m = exchange(c.fd, kOpRead, 0, read_payload(18, 99, 4));
  ASSERT_TRUE(m);
  Bytes p18 = pattern(4000, 18);
  EXPECT_EQ(m->payload, (Bytes{0, p18[99], 0xFE, 0xED, p18[102]}));
  // 3996 + 4 is exactly the element's length, the furthest a read may reach.
  m = exchange(c.fd, kOpRead, 0, read_payload(17, 3996, 4));
  ASSERT_TRUE(m);
  Bytes p17 = pattern(4000, 17);
  EXPECT_EQ(m->payload, (Bytes{0, p17[3996], p17[3997], p17[3998], p17[3999]}));
}

// A store reads the whole file and replaces it, so two running without the lock could each drop
// the other's record. The clients use separate ids, from 0x100 and from 0x200, and all 50 records
// must be there at the end.
TEST_F(ElemDaemon, TwoClientsStoringAtOnce) {
  constexpr int kEach = 25;
  std::atomic<int> acked{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 2; ++t) {
    clients.emplace_back([&, t] {
      Fd c(daemon_->connect_local());
      if (c.fd < 0) return;
      for (int i = 0; i < kEach; ++i) {
        uint16_t id = static_cast<uint16_t>(0x100 * (t + 1) + i);
        auto m = exchange(c.fd, kOpStore, static_cast<uint8_t>(i),
                          store_payload(id, 0, 0, pattern(300, static_cast<uint8_t>(id))));
        if (m && m->header.code == 6) ++acked;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(acked.load(), 2 * kEach);
  std::map<uint16_t, Bytes> recs;
  size_t count = 0;
  ASSERT_TRUE(parse_file(file_bytes(), &recs, &count));
  EXPECT_EQ(count, 2u * kEach);
  for (const auto& [id, data] : recs) EXPECT_EQ(data, pattern(300, static_cast<uint8_t>(id))) << id;
}

// SIGKILL cannot be caught, so the daemon gets no chance to finish or tidy up. Because new content
// reaches the element file by rename, the file must still parse whole and hold elements 1 to 30.
TEST_F(ElemDaemon, KilledDuringAStoreLosesNothingAcknowledged) {
  Fd c(daemon_->connect_local());
  ASSERT_GE(c.fd, 0);
  uint16_t acked = 0;
  for (uint16_t id = 1; id <= 30; ++id) {
    auto m = exchange(c.fd, kOpStore, 0, store_payload(id, 0, 0, pattern(3000, static_cast<uint8_t>(id))));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->header.code, 6);
    acked = id;
  }
  // One more store in flight, and the daemon killed under it.
  ASSERT_TRUE(rg_client_send(c.fd, kOpStore, 0, 0, store_payload(31, 0, 0, pattern(3000, 31))));
  ::kill(daemon_->pid(), SIGKILL);
  daemon_.reset();

  std::map<uint16_t, Bytes> recs;
  size_t count = 0;
  ASSERT_TRUE(parse_file(file_bytes(), &recs, &count));
  // Element 31 was never acknowledged, so both 30 and 31 records are right.
  ASSERT_GE(count, acked);
  for (uint16_t id = 1; id <= acked; ++id) EXPECT_EQ(recs[id], pattern(3000, static_cast<uint8_t>(id))) << id;

  // A new daemon serves every acknowledged element.
  start();
  Fd again(daemon_->connect_local());
  ASSERT_GE(again.fd, 0);
  auto m = exchange(again.fd, kOpRead, 0, read_payload(acked, 2990, 10));
  ASSERT_TRUE(m);
  Bytes p = pattern(3000, static_cast<uint8_t>(acked));
  Bytes want = {0};
  want.insert(want.end(), p.begin() + 2990, p.end());
  EXPECT_EQ(m->payload, want);
}

// ---- The client library against the live daemon.

TEST_F(ElemDaemon, ClientLibraryReadsAStoredElementAndZerosForAMissingOne) {
  Fd c(daemon_->connect_local());
  ASSERT_GE(c.fd, 0);
  auto m = exchange(c.fd, kOpStore, 0, store_payload(0x5A5B, 1, 0, pattern(10, 0x5A)));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->header.code, 6);

  uint8_t dst[10] = {};
  EXPECT_EQ(RG_API_DORN_read(0x5A5B, 1, 0, 10, 10000, 10000, dst), kRgApiOk);
  EXPECT_EQ(Bytes(dst, dst + 10), pattern(10, 0x5A));
  // dst still holds the first read's bytes, so the zeros must come from this call.
  EXPECT_EQ(RG_API_DORN_read(0x7777, 0, 0, 4, 10000, 10000, dst), kRgApiOk);
  EXPECT_EQ(Bytes(dst, dst + 4), Bytes(4, 0));
  // A read the daemon refuses (beyond the element) fails and leaves dst.
  uint8_t keep[4] = {9, 9, 9, 9};
  // 8 + 4 is 12, past the 10 stored bytes.
  EXPECT_EQ(RG_API_DORN_read(0x5A5B, 1, 8, 4, 10000, 10000, keep), kRgApiFailure);
  EXPECT_EQ(Bytes(keep, keep + 4), Bytes(4, 9));
}

TEST_F(ElemDaemon, ClientLibraryTimesOutWhenTheDaemonDoesNotAnswer) {
  // Stopped, the daemon's socket still takes the connection but nothing
  // answers.
  ASSERT_EQ(::kill(daemon_->pid(), SIGSTOP), 0);
  uint8_t dst[4] = {};
  // Only the library call is timed. The lower bound sits just under the last limit passed, 300,
  // and the upper one catches a call that goes on waiting.
  auto start_at = std::chrono::steady_clock::now();
  int status = RG_API_DORN_read(0x0001, 0, 0, 4, 1000, 300, dst);
  auto took = std::chrono::steady_clock::now() - start_at;
  ::kill(daemon_->pid(), SIGCONT);
  EXPECT_EQ(status, kRgApiTimeout);
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_LT(took, std::chrono::seconds(3));
}

// The answer waited for must match in both opcode and tag: the first answer shares only the
// opcode, the second only the tag.
TEST_F(ElemDaemon, ClientLibrarySkipsUnrelatedMessagesWhileWaiting) {
  Fd seed(daemon_->connect_local());
  ASSERT_GE(seed.fd, 0);
  ASSERT_TRUE(exchange(seed.fd, kOpStore, 0, store_payload(0x0033, 0, 0, {1, 2, 3})));

  int fd = -1;
  ASSERT_EQ(RG_API_connect(1000, &fd), kRgApiOk);
  Fd conn(fd);
  // Answered in order on this connection: a read with another tag, a
  // store with tag 0, then the read that is waited for.
  Bytes other = read_payload(0x0033, 0, 1);
  Bytes store = store_payload(0x0033, 0, 2, {9});
  Bytes wanted = read_payload(0x0033, 0, 3);
  ASSERT_EQ(RG_API_send_request(fd, kOpRead, 5, static_cast<uint32_t>(other.size()), other.data()), 0);
  ASSERT_EQ(RG_API_send_request(fd, kOpStore, 0, static_cast<uint32_t>(store.size()), store.data()), 0);
  ASSERT_EQ(RG_API_send_request(fd, kOpRead, 0, static_cast<uint32_t>(wanted.size()), wanted.data()), 0);
  uint32_t total = 0;
  int status = 1;
  auto msg = RG_API_wait_response(fd, kOpRead, 0, 0, 5000, &total, &status);
  ASSERT_TRUE(msg);
  EXPECT_EQ(status, 0);
  RgApiResponseInfo info;
  ASSERT_EQ(RG_API_parse_response(msg.get(), total, &info), 0);
  EXPECT_EQ(info.tag, 0);
  EXPECT_EQ(info.opcode, kOpRead);
  // The payload begins after the 12 header bytes: the result byte, then 1, 2 and the 9 written by
  // the store queued ahead. The old 3 in that place would mean the read had overtaken the store.
  EXPECT_EQ(Bytes(msg.get() + 12, msg.get() + total), (Bytes{0, 1, 2, 9}));
}

}  // namespace
