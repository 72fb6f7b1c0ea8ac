// The file verification command over a device tree of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/rg_bytes.h"
#include "devroot/devroot.h"
#include "drivers/common/error_text.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/testing/built_response.h"
#include "server/testing/handler_call.h"
#include "server/testing/phone_files.h"
#include "server/verify/verify_handler.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Expected SHA-1 digests as 40 lower-case hex digits, the form rg_verify_hex gives for 20 raw
// bytes. The tests compare them as text, so case matters.
constexpr const char* kShaAbc = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr const char* kShaEmpty = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
constexpr const char* kShaMillionA = "34aa973cd4c4daa4f61eeb2bdbad27316534016f";

Bytes list_request(const std::string& pattern) {
  // The vector starts zero-filled, so the action byte and the terminator are already in place and
  // just the pattern is copied, one byte in. "abc" gives 5 bytes.
  Bytes p(pattern.size() + 2, 0);  // action 0, the pattern, its zero
  std::copy(pattern.begin(), pattern.end(), p.begin() + 1);
  return p;
}

// Action 1 with a big-endian count, 5 bytes in total. A count of 0 asks for the digests of all
// pending files.
Bytes digest_request(uint32_t n) {
  Bytes p{1};
  rg_append_be32(&p, n);
  return p;
}

struct Record {
  std::string sha1;
  std::string path;
};

// The action-1 answer read independently of the handler: every byte must
// be accounted for.
std::vector<Record> parse_digests(const Bytes& d) {
  // The layout is a big-endian 32-bit record count, then for each record 20 raw digest bytes, the
  // path and a zero. One record for "/a" takes 4 + 20 + 2 + 1 = 27 bytes.
  std::vector<Record> out;
  EXPECT_GE(d.size(), 4u);
  if (d.size() < 4) return out;
  const uint32_t n = rg_get_be32(d.data());
  size_t at = 4;
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_LE(at + 20, d.size());
    // EXPECT records a failure but carries on, so a plain return has to stop the read past the end
    // of a short answer.
    if (at + 20 > d.size()) return out;
    Record r;
    r.sha1 = rg_verify_hex(d.data() + at, 20);
    at += 20;
    while (at < d.size() && d[at] != 0) r.path.push_back(static_cast<char>(d[at++]));
    EXPECT_LT(at, d.size()) << "path without its zero";
    // If the zero is missing, this puts the position one past the end; the size check of the next
    // round or the final comparison then catches it.
    ++at;
    out.push_back(r);
  }
  EXPECT_EQ(at, d.size());
  return out;
}

// Gives each test its own directory tree as the device root, and an empty file list. The list
// built by action 0 outlives its request, because action 1 consumes it later, so it would
// otherwise leak from test to test.
class Verify : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_device_root_for_test(root_.path());
    rg_verify_clear_file_list();
  }
  // Also runs after a fatal assertion, so a failing test does not pass its list or root on to the
  // next one.
  void TearDown() override {
    rg_verify_clear_file_list();
    platform::set_device_root_for_test("");
  }
  void put(const std::string& phone, const std::string& content) {
    rigd_test::write_phone_file(root_.host(phone), content);
  }
  // Runs one request; the builder holds the answer.
  RgResponsePtr run(const Bytes& payload) { return rigd_test::built_by(rg_verify_handle, 0x008a, payload); }
  // The answer's data; a failure's text fails the test where it happens.
  static Bytes data(const RgResponsePtr& b) {
    const char* e = rg_rsp_get_error(b.get());
    EXPECT_EQ(e, nullptr) << (e != nullptr ? e : "");
    // Copies the bytes written so far, so the result stays valid after a temporary builder is
    // gone, as in data(run(...)).
    return Bytes(b->data.get(), b->data.get() + b->write_cursor);
  }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
};

// A tree with matches at two depths, a non-match, a link to a directory,
// a link to a matching file and a FIFO with a matching name.
TEST_F(Verify, ListsRegularFilesAndReturnsDigestsLastFirst) {
  put("/system/etc/b.conf", "abc");
  put("/system/etc/a.txt", "nope");
  put("/system/etc/sub/c.conf", "");
  // If the walk followed this link, c.conf would turn up a second time under lnk and the count
  // would be 3.
  fs::create_directory_symlink(root_.host("/system/etc/sub"), root_.host("/system/etc/lnk"));
  fs::create_symlink(root_.host("/system/etc/b.conf"), root_.host("/system/etc/l.conf"));
  // Opening a FIFO for reading blocks until a writer appears, so a FIFO taken into the list could
  // hang the digest request.
  ASSERT_EQ(::mkfifo(root_.host("/system/etc/f.conf").c_str(), 0600), 0);

  RgResponsePtr b = run(list_request("/system/etc/*.conf"));
  EXPECT_EQ(rg_rsp_get_code(b.get()), 6u);
  EXPECT_EQ(rg_rsp_get_error(b.get()), nullptr);
  // The answer to a list request is just the match count in big-endian; the names stay on the
  // device side for action 1.
  EXPECT_EQ(data(b), (Bytes{0, 0, 0, 2}));
  EXPECT_EQ(rg_verify_pending_files(),
            (std::vector<std::string>{"/system/etc/b.conf", "/system/etc/sub/c.conf"}));
  // The pattern is split into a directory and a file name part. Only the name part becomes an
  // expression, and it is also applied in subdirectories, which is how sub/c.conf matches.
  EXPECT_TRUE(log_.contains("RIGD: reg_pattern: \"^.*\\.conf$\""));
  EXPECT_TRUE(log_.contains("RIGD: path: \"/system/etc\""));
  EXPECT_TRUE(log_.contains("RIGD: ignore special file /system/etc/f.conf"));
  EXPECT_TRUE(log_.contains("RIGD: ignore special file /system/etc/l.conf"));
  EXPECT_TRUE(log_.contains("RIGD: /system/etc/a.txt not match pattern"));

  RgResponsePtr d = run(digest_request(0));
  EXPECT_EQ(rg_rsp_get_code(d.get()), 6u);
  auto recs = parse_digests(data(d));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].path, "/system/etc/sub/c.conf");
  EXPECT_EQ(recs[0].sha1, kShaEmpty);
  EXPECT_EQ(recs[1].path, "/system/etc/b.conf");
  EXPECT_EQ(recs[1].sha1, kShaAbc);
  EXPECT_TRUE(log_.contains(std::string("RIGD: ") + kShaAbc + "\t/system/etc/b.conf"));
  // Names whose digests have been delivered leave the pending list.
  EXPECT_TRUE(rg_verify_pending_files().empty());
}

// A pattern that backtracks without end on a long name: that name counts
// as no match at the limit, the others are matched, and the command ends
// well inside its time-out.
TEST_F(Verify, BacktrackingPatternStopsAtTheMatchLimit) {
  using Clock = std::chrono::steady_clock;
  // The pattern's name part becomes "^(.*)+x$". With no x at the end, the nested repeats can split
  // 40 letters into non-empty runs in 2^39 ways before the match fails, while "abx" matches
  // quickly.
  const std::string slow(40, 'a');
  put("/data/re/" + slow, "x");
  put("/data/re/abx", "x");
  const auto start = Clock::now();
  RgResponsePtr b = run(list_request("/data/re/(*)+x"));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(rg_rsp_get_code(b.get()), 6u);
  EXPECT_EQ(data(b), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(rg_verify_pending_files(), (std::vector<std::string>{"/data/re/abx"}));
  EXPECT_TRUE(log_.contains("RIGD ERROR:" + slow + " hit the match limit, counted as no match"));
  // The next list is answered at once.
  const auto next = Clock::now();
  // "^a.*$" matches both files, so the name that hit the limit was skipped for that one pattern
  // and not for good.
  RgResponsePtr c = run(list_request("/data/re/a*"));
  EXPECT_LT(Clock::now() - next, std::chrono::seconds(1));
  EXPECT_EQ(data(c), (Bytes{0, 0, 0, 2}));
}

// Many such names: the command's budget ends the matching, the names past
// it count as no match, and the next command has a budget of its own.
TEST_F(Verify, ManyBacktrackingNamesStopAtTheCommandsBudget) {
  using Clock = std::chrono::steady_clock;
  // A small budget keeps the test short; the 1500 ms bound below leaves room for slow machines.
  rg_verify_set_match_budget_for_test(std::chrono::milliseconds(300));
  put("/data/re/0x", "x");  // first in name order: matched within the budget
  // Sixty names that end in a digit, so each one backtracks. They sort between "0x" and "bx",
  // which puts the budget's end somewhere among them.
  for (int i = 10; i < 70; ++i) put("/data/re/" + std::string(36, 'a') + std::to_string(i), "x");
  put("/data/re/bx", "x");  // past the budget
  const auto start = Clock::now();
  RgResponsePtr b = run(list_request("/data/re/(*)+x"));
  const auto took = Clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_EQ(rg_rsp_get_code(b.get()), 6u);
  EXPECT_EQ(data(b), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(rg_verify_pending_files(), (std::vector<std::string>{"/data/re/0x"}));
  bool spent = false;
  for (const auto& l : log_.lines()) {
    // Compares just the start of the line, since the name at which the budget runs out depends on
    // the machine's speed.
    spent = spent || l.text.rfind("RIGD ERROR:the match budget of 300 ms is spent, names from ", 0) == 0;
  }
  EXPECT_TRUE(spent);
  // "bx" fits the expression, so its being logged as no match shows that matching had stopped
  // before it.
  EXPECT_TRUE(log_.contains("RIGD: /data/re/bx not match pattern"));
  // The next list, with a budget of its own, matches every name.
  RgResponsePtr c = run(list_request("/data/re/*x"));
  EXPECT_EQ(data(c), (Bytes{0, 0, 0, 2}));
  // TearDown resets the list and the root but not the budget, so the test has to end its own
  // override here. A fatal assertion added above would skip this line.
  rg_verify_set_match_budget_for_test(std::chrono::milliseconds(0));
}

TEST_F(Verify, DigestsInPiecesAcrossReadBufferSizes) {
  put("/data/v/1.bin", std::string(1000000, 'a'));
  put("/data/v/2.bin", "abc");
  put("/data/v/3.bin", "");
  ASSERT_EQ(data(run(list_request("/data/v/*.bin"))), (Bytes{0, 0, 0, 3}));

  // Names are taken from the front of the list but answered in reverse: with 1, 2 and 3 pending, a
  // count of 2 answers 2 then 1 and leaves 3.
  auto first = parse_digests(data(run(digest_request(2))));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].path, "/data/v/2.bin");
  EXPECT_EQ(first[1].path, "/data/v/1.bin");
  EXPECT_EQ(first[1].sha1, kShaMillionA);
  EXPECT_EQ(rg_verify_pending_files(), (std::vector<std::string>{"/data/v/3.bin"}));

  // More than are left means the rest.
  auto second = parse_digests(data(run(digest_request(9))));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].path, "/data/v/3.bin");
  EXPECT_TRUE(rg_verify_pending_files().empty());

  // Nothing left: an empty answer, not a failure.
  RgResponsePtr none = run(digest_request(0));
  EXPECT_EQ(rg_rsp_get_code(none.get()), 6u);
  EXPECT_EQ(data(none), (Bytes{0, 0, 0, 0}));
}

TEST_F(Verify, NewListReplacesTheOld) {
  put("/data/v/x.a", "1");
  put("/data/v/y.b", "2");
  run(list_request("/data/v/*.a"));
  // One match, not two: the second list replaces the first and is not added to it.
  RgResponsePtr b = run(list_request("/data/v/*.b"));
  EXPECT_EQ(data(b), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(rg_verify_pending_files(), (std::vector<std::string>{"/data/v/y.b"}));
}

TEST_F(Verify, FileGoneBeforeItsDigestFailsAndClearsTheList) {
  put("/data/v/a.bin", "1");
  put("/data/v/b.bin", "2");
  run(list_request("/data/v/*.bin"));
  // Removed between the two requests, so the name is still pending when its digest is asked for.
  fs::remove(root_.host("/data/v/a.bin"));
  RgResponsePtr b = run(digest_request(0));
  EXPECT_EQ(rg_rsp_get_code(b.get()), 0x87u);
  EXPECT_STREQ(rg_rsp_get_error(b.get()),
               "Failed to get SHA1 list; can't open /data/v/a.bin errno = 2 (No such file or "
               "directory)");
  EXPECT_TRUE(log_.contains("RIGD ERROR:can't generate SHA1 for /data/v/a.bin"));
  // One unreadable file drops the whole list, including b.bin, which still exists. A client has to
  // send its pattern again before it can get more digests.
  EXPECT_TRUE(rg_verify_pending_files().empty());
}

struct ExpressionCase {
  const char* part;
  const char* expression;  // null: refused
};

// A star becomes ".*" and a dot is escaped, while characters such as ?, + and brackets pass
// through and keep their meaning in the regular expression. The anchors make the expression cover
// the whole name.
TEST(VerifyExpression, WildcardsBecomeAnchoredExpressions) {
  const std::string long_part(252, 'x');
  // The limit applies to the expanded text: 127 stars grow to 254 characters, plus 2 anchors. This
  // string and long_part must outlive the table, which holds pointers into them.
  const std::string stars(127, '*');
  const ExpressionCase cases[] = {
      {"*.conf", "^.*\\.conf$"},
      {"a?b+[cd]", "^a?b+[cd]$"},
      {"**", "^.*.*$"},
      {long_part.c_str(), nullptr},
      {stars.c_str(), nullptr},
  };
  for (const auto& c : cases) {
    std::string e;
    char scratch[1000];
    RG_VERIFY_get_error_string(sizeof scratch, scratch);
    bool ok = rg_verify_make_expression(c.part, &e);
    EXPECT_EQ(ok, c.expression != nullptr) << c.part;
    if (ok) {
      EXPECT_EQ(e, c.expression);
    } else {
      RG_VERIFY_get_error_string(sizeof scratch, scratch);
      EXPECT_STREQ(scratch, "the file name pattern is too long to procceed!");
    }
  }
  // The longest part that fits: 251 plain characters.
  std::string e;
  EXPECT_TRUE(rg_verify_make_expression(std::string(251, 'x'), &e));
  // 251 characters plus the two anchors. One more character, as in long_part, is refused.
  EXPECT_EQ(e.size(), 253u);
}

using FailureCase = rigd_test::RequestCase;

TEST_F(Verify, RefusedRequests) {
  Bytes too_long(258, 'a');  // action, 256 characters, zero
  too_long.front() = 0;
  too_long.back() = 0;
  // 7 + 247 = 254 characters, or 256 bytes with the action and the zero. It passes the length
  // checks and fails later, when the missing directory is scanned.
  Bytes longest_ok = list_request("/nodir/" + std::string(247, 'a'));
  // Rows run from payload checks through pattern analysis to the directory walk. A null text marks
  // the row whose message is searched for a fragment instead of compared whole.
  const FailureCase cases[] = {
      {"Empty", {}, 0x80, "Invalid Data Length, expected at least 1 bytes"},
      {"Action2", {2}, 0x85, "Invalid parameter in RIGD req : 2 "},
      {"NoPattern", {0}, 0x87, "input pattern must be specified"},
      {"TooLong", too_long, 0x87, "Too long string for pattern matching, max is 256"},
      {"NotTerminated", {0, '/', 'a'}, 0x87, "input pattern must be null terminated"},
      {"NoSlash", list_request("abc"), 0x87,
       "Failed to scan pattern: abc; the input pattern must contain at least one '/'"},
      {"NoName", list_request("/system/"), 0x87,
       "Failed to scan pattern: /system/; the input pattern must contain file name pattern"},
      {"BadExpression", list_request("/system/etc/(a"), 0x87,
       "Failed to scan pattern: /system/etc/(a; cannot compile pattern \"^(a$\", "
       "U_REGEX_MISMATCHED_PAREN"},
      {"NoDirectory", list_request("/nodir/*"), 0x87,
       "Failed to scan pattern: /nodir/*; can't scan dir: /nodir errno = 2 (No such file or "
       "directory)"},
      {"LongestPatternReachesTheWalk", longest_ok, 0x87, nullptr},
      {"DigestsShortPayload", {1, 0, 0, 0}, 0x80, "Invalid Data Length, expected 5 bytes"},
  };
  for (const auto& c : cases) {
    RgResponsePtr b = run(c.payload);
    EXPECT_EQ(rg_rsp_get_code(b.get()), c.code) << c.name;
    // Fatal, because the lines below build a std::string from this pointer, which must not be
    // null.
    ASSERT_NE(rg_rsp_get_error(b.get()), nullptr) << c.name;
    if (c.text != nullptr) {
      EXPECT_STREQ(rg_rsp_get_error(b.get()), c.text) << c.name;
    } else {
      EXPECT_NE(std::string(rg_rsp_get_error(b.get())).find("can't scan dir: /nodir"),
                std::string::npos)
          << rg_rsp_get_error(b.get());
    }
    // A refused request must leave nothing pending, or a later digest request would answer for
    // files the client was never told about.
    EXPECT_TRUE(rg_verify_pending_files().empty()) << c.name;
  }
  EXPECT_TRUE(log_.contains("RIGD ERROR:analysis input pattern failed"));
  EXPECT_TRUE(log_.contains("RIGD ERROR:rg_verify_content_gen_file_list error happened"));
}

}  // namespace
