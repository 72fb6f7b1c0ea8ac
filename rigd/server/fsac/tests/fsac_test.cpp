// The file access command in process, over a device tree of its own. The
// dump's messages are read from a socket pair that stands for the station.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/rg_bytes.h"
#include "devroot/devroot.h"
#include "drivers/tests/phone_files.h"
#include "drivers/tests/phone_root.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/fsac/fsac_handler.h"
#include "server/fsac/fsac_paths.h"
#include "server/rg_connection.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/testing/handler_call.h"
#include "server/testing/request_bytes.h"
#include "tools/rg_client.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using rigd_test::cat;

// Widens each byte to one big-endian unit, so it can write characters up to 0xFF: "a" becomes 0,
// 0x61, 0, 0. With zero false the closing unit is left off, for the unterminated-name refusal.
Bytes ucs2(const std::string& s, bool zero = true) {
  Bytes b;
  for (unsigned char c : s) rg_append_be16(&b, c);
  if (zero) rg_append_be16(&b, 0);
  return b;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Parameter code 1, the operation, its bytes.
Bytes frame(uint16_t op, const Bytes& rest = {}) {
  // frame(4) gives 0, 1, 0, 4, which is the shortest length the handler takes; the Short case in
  // Refusals sends three bytes.
  Bytes p;
  rg_append_be16(&p, 1);
  rg_append_be16(&p, op);
  p.insert(p.end(), rest.begin(), rest.end());
  return p;
}
// Open with an 8-bit name: the reserved byte, the permission bytes, the name.
Bytes open_request(const std::string& name, const Bytes& perms = {0, 0, 0}) {
  // No zero follows the name: an 8-bit name runs to the end of the payload.
  return frame(0, cat({{0}, perms, text(name)}));
}

// The parts of a handler's answer the tests compare. Code and failure are kept apart because a
// refusal can carry code 6 with the failure flag set and a status byte as its data.
struct Answer {
  uint32_t code;
  bool failure;
  bool unsolicited;
  Bytes data;
  std::string error;
};

// Calls the handler as a plain function over a temporary device tree. The open file and the search
// results live in a process-wide record, so they carry over from one run() to the next within a
// test, and have to be reset between tests.
class Fsac : public ::testing::Test, protected rigd_test::PhoneRoot {
 protected:
  void SetUp() override {
    platform::set_device_root_for_test(root_.path());
    rg_fsac_reset_for_test();
    // Relative names resolve under /data/local/k9t, so it has to exist. It also counts as one of
    // the results in SearchAllWalksTheDataDirectories.
    for (const char* d : {"/sdcard", "/data/local/k9t", "/system/etc"}) {
      fs::create_directories(root_.host(d));
    }
  }
  void TearDown() override {
    // Closes a file that a test left open, while the tree it belongs to is still the device root.
    rg_fsac_reset_for_test();
    platform::set_device_root_for_test("");
  }
  std::string file(const std::string& phone) const {
    return rigd_test::read_phone_file(root_.host(phone));
  }
  bool exists(const std::string& phone) const { return fs::exists(root_.host(phone)); }

  // The fixed tag 7 is what the dump test finds in the header message. Operations that answer with
  // a single message get by with the default descriptor; the dump test passes its own socket.
  Answer run(const Bytes& payload, int fd = 0) {
    rigd_test::HandlerAnswer a =
        rigd_test::call_handler(rg_fsac_handle, kRgFsacOpcode, payload, 7, fd);
    return {a.code, a.failed(), (a.flags & kRgRspUnsolicited) != 0, a.data, a.error};
  }
  Answer open8(const std::string& name, Bytes perms = {0, 0, 0}) {
    return run(open_request(name, perms));
  }

  platform::log::Capture log_;
};

// Code 6 alone does not prove success, as an open outside the allowed folders also answers 6. The
// failure flag and the error text have to be clear as well.
void expect_ok(const Answer& a) {
  EXPECT_EQ(a.code, 6u) << a.error;
  EXPECT_FALSE(a.failure);
  EXPECT_EQ(a.error, "");
}

TEST_F(Fsac, FirstWriteReplacesTheFileUnlessASeekCameFirst) {
  put("/sdcard/log.txt", "0123456789");
  expect_ok(open8("/sdcard/log.txt"));
  // A write carries a four-byte big-endian count and then that many bytes, here 3 and "abc".
  Bytes w = cat({Bytes{0, 0, 0, 3}, text("abc")});
  // The first write after an open replaces the ten old digits, leaving "abc"; the second adds to
  // it, giving "abcabc".
  expect_ok(run(frame(2, w)));
  expect_ok(run(frame(2, w)));  // later writes append
  expect_ok(run(frame(4)));
  EXPECT_EQ(file("/sdcard/log.txt"), "abcabc");

  put("/sdcard/log.txt", "0123456789");
  expect_ok(open8("/sdcard/log.txt"));
  // Offset 0 from the start moves nothing, but it counts as a seek, so the next write goes in
  // place: "abc" covers "012" and "3456789" stays.
  expect_ok(run(frame(3, {0, 0, 0, 0, 0})));
  expect_ok(run(frame(2, w)));
  // Backwards from the end, then read what is there.
  expect_ok(run(frame(3, {0, 0, 0, 2, 2})));
  // Origin 2 with offset 2 puts the position at 10 - 2 = 8, so a request for 100 bytes returns the
  // two that are left.
  Answer r = run(frame(1, {0, 0, 0, 100}));
  expect_ok(r);
  EXPECT_EQ(r.data, text("89"));
  // Reading at the end is no failure: the code stays 6, the flag stays clear, and the single byte
  // 8 is the status.
  Answer eof = run(frame(1, {0, 0, 0, 100}));
  EXPECT_EQ(eof.code, 6u);
  EXPECT_FALSE(eof.failure);
  EXPECT_EQ(eof.data, Bytes{8});
  expect_ok(run(frame(4)));
  EXPECT_EQ(file("/sdcard/log.txt"), "abc3456789");
  EXPECT_EQ(rg_fsac_open_fd(), -1);
}

TEST_F(Fsac, MalformedWriteLeavesTheFileAlone) {
  put("/sdcard/keep.txt", "precious");
  expect_ok(open8("/sdcard/keep.txt"));
  // The count says 9 but 3 bytes follow. The check has to come before the rewrite that a first
  // write does, or the old contents would be lost to a request that is then refused.
  Answer a = run(frame(2, cat({Bytes{0, 0, 0, 9}, text("abc")})));
  EXPECT_EQ(a.code, 0x87u);
  EXPECT_EQ(a.error, "file write number does not match write request data");
  EXPECT_EQ(file("/sdcard/keep.txt"), "precious");
}

TEST_F(Fsac, RelativeAndUcs2NamesAndModes) {
  // The three permission bytes are the octal digits of the mode: 6, 4, 4 is 0644, which the log
  // line below shows in hex as 1a4.
  Answer a = open8("t.bin", {6, 4, 4});
  expect_ok(a);
  expect_ok(run(frame(2, cat({Bytes{0, 0, 0, 2}, text("hi")}))));
  expect_ok(run(frame(4)));
  EXPECT_EQ(file("/data/local/k9t/t.bin"), "hi");
  EXPECT_EQ(fs::status(root_.host("/data/local/k9t/t.bin")).permissions() & fs::perms::all,
            static_cast<fs::perms>(0644));
  EXPECT_TRUE(log_.contains("RIGD: FSAC OPEN mode setting  = 1a4\n"));

  // Op 18 with a UCS-2 name, op 20/21 and 19 likewise.
  expect_ok(run(frame(20, cat({{0, 7, 5, 5}, ucs2("/sdcard/dir")}))));
  EXPECT_TRUE(fs::is_directory(root_.host("/sdcard/dir")));
  EXPECT_EQ(fs::status(root_.host("/sdcard/dir")).permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
  // Permission bytes of 0xFF are accepted, unlike the 7, 5, 0 that Refusals sends. The test does
  // not look at the mode that results.
  expect_ok(run(frame(18, cat({{0, 0xFF, 0xFF, 0xFF}, ucs2("/sdcard/dir/u.txt")}))));
  expect_ok(run(frame(4)));
  EXPECT_TRUE(exists("/sdcard/dir/u.txt"));
  expect_ok(run(frame(19, ucs2("/sdcard/dir/u.txt"))));
  EXPECT_FALSE(exists("/sdcard/dir/u.txt"));
  // The folder is already empty, since u.txt was deleted just before; a filled folder is not tried
  // here.
  expect_ok(run(frame(21, cat({{0, 0, 0, 0}, ucs2("/sdcard/dir")}))));
  EXPECT_FALSE(exists("/sdcard/dir"));
  // 8-bit forms.
  expect_ok(run(frame(14, cat({{0, 0, 0, 0}, text("/sdcard/d8")}))));
  expect_ok(run(frame(15, cat({{0, 0, 0, 0}, text("/sdcard/d8")}))));
  put("/sdcard/gone.txt", "x");
  expect_ok(run(frame(5, text("/sdcard/gone.txt"))));
  EXPECT_FALSE(exists("/sdcard/gone.txt"));
}

// The station's mode is for a file the open creates: an existing file, or
// one reached through a link, keeps its own.
TEST_F(Fsac, ModeOnlyForAFileTheOpenCreates) {
  put("/pds/wifi/wlan_mac.bin", "mac");
  ::chmod(root_.host("/pds/wifi/wlan_mac.bin").c_str(), 0440);
  put("/data/local/k9t/own.bin", "own");
  ::chmod(root_.host("/data/local/k9t/own.bin").c_str(), 0600);
  // Three steps up from /data/local/k9t reach the root of the temporary tree, so the relative
  // target stays inside it. This link leads to an existing file. The next one leads to a name that
  // does not exist yet, so opening it creates the file and the requested mode applies.
  fs::create_symlink("../../../pds/wifi/wlan_mac.bin", root_.host("/data/local/k9t/mac"));
  fs::create_symlink("../../../pds/wifi/new.bin", root_.host("/data/local/k9t/dangling"));
  struct Case {
    const char* name;
    const char* file;  // what the mode is read from
    mode_t expected;
  };
  const Case cases[] = {
      {"/data/local/k9t/mac", "/pds/wifi/wlan_mac.bin", 0440},
      {"/data/local/k9t/own.bin", "/data/local/k9t/own.bin", 0600},
      {"/data/local/k9t/dangling", "/pds/wifi/new.bin", 0777},
      {"/data/local/k9t/fresh.bin", "/data/local/k9t/fresh.bin", 0777},
  };
  for (const Case& c : cases) {
    // Asking for 0777 makes a kept 0440 or 0600 easy to tell from a changed one. It also shows
    // that the mode is set in full for new files: with a umask of 022, a mode passed to open alone
    // would end up as 0755.
    expect_ok(open8(c.name, {7, 7, 7}));
    expect_ok(run(frame(4)));
    EXPECT_EQ(fs::status(root_.host(c.file)).permissions() & fs::perms::all,
              static_cast<fs::perms>(c.expected))
        << c.name;
  }
  // An open without a write leaves the contents as they were, even though a first write would have
  // replaced them.
  EXPECT_EQ(file("/pds/wifi/wlan_mac.bin"), "mac");
}

// One refused request and its expected answer. The data column is compared when error is empty; a
// case with a text leaves it blank and unchecked.
struct RefusalCase {
  const char* name;
  Bytes payload;
  uint32_t code;
  bool failure;
  Bytes data;         // when no text
  const char* error;  // "" none
};

TEST_F(Fsac, Refusals) {
  put("/etc/passwd", "root");
  // 8 characters of "/sdcard/" and 252 of "d" make a name of 260, which MkdirLong expects to be
  // refused for its length.
  const std::string long_dir = "/sdcard/" + std::string(252, 'd');
  // The cases run in order on one shared record, and the NothingOpen ones rely on no earlier case
  // leaving a file open. ReadZero and SeekBadOrigin also run with nothing open, yet expect their
  // parameter errors and not status 1, which shows that the parameters are checked before the open
  // file is.
  const RefusalCase cases[] = {
      {"Short", {0, 1, 0}, 0x80, true, {}, "Invalid Data Length, expected at least 4 bytes"},
      {"ParameterTwo", {0, 2, 0, 0}, 5, true, {}, "Unsupported ap-bp parameter code = 2"},
      {"UnknownOp", frame(99), 5, true, {}, "FSAC invalid parameter"},
      {"DotDot", open_request("/data/local/../system/x"), 6, true, {11}, ""},
      {"Outside", open_request("/etc/passwd"), 6, true, {11}, ""},
      {"BadPerms", open_request("/sdcard/p.txt", {7, 5, 0}), 5, true, {}, ""},
      {"ReadNothingOpen", frame(1, {0, 0, 0, 4}), 6, true, {1}, ""},
      {"ReadZero", frame(1, {0, 0, 0, 0}), 0x85, true, {},
       "number of bytes to read is not greater than zero"},
      {"WriteNothingOpen", frame(2, {0, 0, 0, 1, 'x'}), 6, true, {1}, ""},
      {"SeekNothingOpen", frame(3, {0, 0, 0, 0, 0}), 6, true, {1}, ""},
      {"SeekBadOrigin", frame(3, {0, 0, 0, 0, 3}), 0x87, true, {}, "lseek parameter error param  = 3"},
      {"CloseNothingOpen", frame(4), 6, true, {1}, ""},
      {"DeleteOutside", frame(5, text("/etc/passwd")), 0x87, true, {}, "Access not allowed"},
      {"DeleteMissing", frame(5, text("/sdcard/none")), 0x87, true, {},
       "delete file failed =No such file or directory"},
      {"DeleteUcs2Unterminated", frame(19, ucs2("/sdcard/x", false)), 0x87, true, {},
       "file name not null terminated"},
      {"MkdirLong", frame(14, cat({{0, 0, 0, 0}, text(long_dir)})), 0x80, true, {},
       "error in dir name length or parameter error"},
      {"MkdirShort", frame(14, {0, 0, 0}), 0x80, true, {},
       "Invalid Data Length: 5 requested; 3 remain"},
      {"RmdirOutside", frame(15, cat({{0, 0, 0, 0}, text("/etc/x")})), 0x87, true, {},
       "NO ACCESS ALLOWED"},
      {"Space", frame(11, text("/sdcard")), 0x85, true, {}, "fsac space not implemented yet"},
      {"SearchDeleteShort", frame(13, {0, 2}), 0, true, {},
       "fsac search and delete invalid data length"},
      {"SearchDeleteNoDir", frame(13, cat({{0, 2}, ucs2("*.txt")})), 0, true, {},
       "error dir/file name"},
      {"DumpZeroBlock", frame(12, cat({{0, 0, 0, 0}, text("/sdcard/x")})), 5, true, {},
       "invalid block size"},
      {"DumpOutside", frame(12, cat({{0, 0, 0, 4}, text("/etc/passwd")})), 0x87, true, {},
       "ACCESS not allowed pathway =/etc/passwd"},
      {"DumpMissing", frame(12, cat({{0, 0, 0, 4}, text("/sdcard/none")})), 6, true, {1}, ""},
      {"ChecksumBadType", frame(26, cat({{2, 0, 0, 0, 0, 0}, ucs2("/sdcard/x")})), 0x85, true, {},
       "chksum_type=2,content=0,max_chksum_len=   0 or not null terminated"},
      {"ChecksumOutside", frame(26, cat({{0, 0, 0, 0, 0, 0}, ucs2("/etc/passwd")})), 6, true, {1}, ""},
      {"ChecksumMissing", frame(26, cat({{0, 0, 0, 0, 0, 0}, ucs2("/sdcard/none")})), 6, true, {2}, ""},
  };
  for (const auto& c : cases) {
    Answer a = run(c.payload);
    EXPECT_EQ(a.code, c.code) << c.name;
    // A code other than 6 counts as a failure by itself; with code 6 the flag has to say so.
    EXPECT_EQ(a.failure || a.code != 6, c.failure) << c.name;
    EXPECT_EQ(a.error, c.error) << c.name;
    if (*c.error == '\0') {
      EXPECT_EQ(a.data, c.data) << c.name;
    }
  }
  // A refusal must leave no trace: no file created by the open with bad permissions, no change to
  // the file outside the allowed folders, and no descriptor kept.
  EXPECT_FALSE(exists("/sdcard/p.txt"));
  EXPECT_EQ(file("/etc/passwd"), "root");
  EXPECT_EQ(rg_fsac_open_fd(), -1);
}

TEST(FsacNames, Ucs2ToUtf8) {
  struct Case {
    Bytes in;
    size_t out_size;
    std::string out;
  };
  // The output size includes the closing zero. 0x220E takes three bytes, so it needs a size of 4:
  // with 3 nothing is written, and the "a" after it is not tried either. In a size of 4 after an
  // "a" it would need 1 + 3 + 1 = 5, so the output stops at "a".
  const Case cases[] = {
      {{0, 'a', 0, 'b', 0, 0, 0, 'c'}, 16, "ab"},        // stops at the zero unit
      {{0xFF, 0xFE, 0, 'a'}, 16, "a"},                   // 0xFFFE dropped
      {{0x00, 0xE9}, 16, "\xC3\xA9"},                    // two bytes
      {{0x22, 0x0E}, 16, "\xE2\x88\x8E"},                // three bytes
      {{0x22, 0x0E, 0, 'a'}, 3, ""},                     // does not fit with its zero
      {{0, 'a', 0x22, 0x0E}, 4, "a"},
      {{0, 'a', 0}, 16, "a"},                            // odd last byte unused
  };
  for (const auto& c : cases) {
    char out[16];
    // The filler makes a missing closing zero show up, as the string would then run on into the
    // "#" characters.
    std::memset(out, '#', sizeof out);
    rg_fsac_ucs2be_to_utf8(c.in.data(), c.in.size(), out, c.out_size);
    EXPECT_EQ(std::string(out), c.out);
  }
  // With no buffer the call just measures: three bytes for 0x220E and one for "a" give 4, the
  // closing zero not counted.
  EXPECT_EQ(rg_fsac_ucs2be_to_utf8(Bytes{0x22, 0x0E, 0, 'a'}.data(), 4, nullptr, 0), 4u);
}

// The listing's names: complete sequences decoded, each run of bytes that
// are no valid sequence one unit 0x220E, at most max_units.
TEST(FsacNames, Utf8ToUcs2) {
  struct Case {
    std::string in;
    size_t max_units;
    std::vector<uint16_t> out;
  };
  // Some literals are split because a hex escape takes in all the hex digits that follow: without
  // the break, \xFE and "b" would be read as one escape. A valid E2 88 8E decodes to 0x220E as
  // well, so in the result it looks the same as a replaced run.
  const Case cases[] = {
      {"ab", 263, {'a', 'b'}},
      {"\xC3\xA9", 263, {0xE9}},
      {"\xE2\x88\x8E", 263, {0x220E}},
      {"a\xFF\xFE" "b", 263, {'a', 0x220E, 'b'}},           // one unit for the run
      {"\xC3", 263, {0x220E}},                               // incomplete at the end
      {"\xE2\x88" "a", 263, {0x220E, 'a'}},                  // cut short by a plain byte
      {"\xF0\x9F\x98\x80" "x", 263, {0x220E, 'x'}},          // four-byte form is no sequence here
      {"abcd", 2, {'a', 'b'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rg_fsac_utf8_to_ucs2(c.in, c.max_units), c.out) << c.in;
  }
}

TEST(FsacNames, AllowedPaths) {
  // Each path names something below an allowed folder.
  for (const char* p : {"/sdcard/a", "/data/local/k9t/x", "/pds/public/y", "/sys/class/switch/h2w/state"}) {
    EXPECT_EQ(rg_fsac_is_path_allowed(p), 1) << p;
  }
  // An allowed folder itself is refused, and so is a name that merely begins like one, as
  // /data/localx does. Two dots are refused anywhere in the path, even inside a name such as a..b
  // where they do not mean the parent folder.
  for (const char* p : {"/sdcard", "/data/localx/a", "/etc/passwd", "/sdcard/../etc/passwd",
                        "/sdcard/a..b", "sdcard/a", ""}) {
    EXPECT_EQ(rg_fsac_is_path_allowed(p), 0) << p;
  }
}

TEST(FsacNames, WildcardMatch) {
  struct Case {
    const char* name;
    const char* pattern;
    int match;
  };
  // The pattern has to cover the whole name, so "*.tx" fails on "a.txt". A star may stand for
  // nothing: "*a*a*a*" matches "aaa" with all four stars empty, but "aa" is one letter short.
  const Case cases[] = {
      {"a.txt", "*.txt", 1}, {"a.txt", "*", 1},     {"", "*", 1},         {"a.txt", "", 0},
      {"a.txt", "?.txt", 1}, {"ab.txt", "?.txt", 0}, {"a.txt", "a**t", 1}, {"a.txt", "*.tx", 0},
      {"aXbXc", "a*b*c", 1}, {"abc", "abc", 1},      {"abcd", "abc", 0},    {"aaa", "*a*a*a*", 1},
      {"aa", "*a*a*a*", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rg_fsac_wildcard_match(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
  }
}

TEST_F(Fsac, Checksums) {
  put("/sdcard/d.txt", "123456789");
  // Checks the helper by itself first: started at 0xFFFF over "123456789", this CRC has the
  // well-known check value 0x29B1. If this line fails, the handler's answer below cannot be
  // expected to match.
  uint16_t st = 0xFFFF;
  EXPECT_EQ(rg_crc16_ccitt(text("123456789").data(), 9, &st), 0x29B1);
  // The request holds the checksum type, the content byte, a four-byte limit and then the name.
  // Type 0 gives 16 bits, type 1 gives 32, and a limit of 0 takes the whole file. The answer is a
  // zero status byte and the checksum, high byte first.
  Answer c16 = run(frame(26, cat({{0, 0, 0, 0, 0, 0}, ucs2("/sdcard/d.txt")})));
  expect_ok(c16);
  EXPECT_EQ(c16.data, (Bytes{0, 0x29, 0xB1}));
  Answer c32 = run(frame(26, cat({{1, 0, 0, 0, 0, 0}, ucs2("/sdcard/d.txt")})));
  expect_ok(c32);
  EXPECT_EQ(c32.data, (Bytes{0, 0xCB, 0xF4, 0x39, 0x26}));
  // The base name and its zero first, then at most 4 bytes of the file.
  Answer named = run(frame(26, cat({{1, 1, 0, 0, 0, 4}, ucs2("/sdcard/d.txt")})));
  expect_ok(named);
  // The limit of 4 applies to the file's bytes and not to the name: 6 bytes for "d.txt" and its
  // zero plus 4 from the file are summed, 10 in all. The expected value comes from zlib directly,
  // so it does not depend on the handler.
  const Bytes fed = cat({text("d.txt"), {0}, text("1234")});
  const uLong want = crc32(0, fed.data(), static_cast<uInt>(fed.size()));
  Bytes expect{0};
  rg_append_be32(&expect, static_cast<uint32_t>(want));
  EXPECT_EQ(named.data, expect);
}

TEST_F(Fsac, SearchCollectsAndListsAFewAtATime) {
  put("/sdcard/a.txt", "12345");
  put("/sdcard/b.txt", "");
  put("/sdcard/c.bin", "");
  put("/sdcard/sub/d.txt", "");
  // The link leads back to sub. If the search followed it, d.txt would be found a second time and
  // the count would be 4, not 3.
  fs::create_directory_symlink("sub", root_.host("/sdcard/link"));
  Answer s = run(frame(7, ucs2("/sdcard/*.txt")));
  expect_ok(s);
  EXPECT_EQ(s.data, (Bytes{0, 3}));
  EXPECT_TRUE(log_.contains("RIGD: *** /sdcard/link is a symbolic directory, skipping path"));

  Answer one = run(frame(8, {1}));
  expect_ok(one);
  // After the 4 leading bytes, an 8-bit entry has a fixed size of 268: a 260-byte name field and 8
  // bytes that begin with the attributes and end with the file size.
  ASSERT_EQ(one.data.size(), 4u + 268u);
  EXPECT_EQ(Bytes(one.data.begin(), one.data.begin() + 4), (Bytes{0, 1, 0, 0}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(one.data.data() + 4)), "/sdcard/a.txt");
  const uint8_t* tail = one.data.data() + 4 + 260;
  const uint16_t attr = rg_get_be16(tail);
  EXPECT_EQ(attr >> 12, 0);  // regular file
  struct stat st {};
  ASSERT_EQ(::stat(root_.host("/sdcard/a.txt").c_str(), &st), 0);
  // The expected bits are worked out from the mode the file has on the host, so the test does not
  // depend on the umask it runs under.
  EXPECT_EQ(attr & 0x0777, rg_fsac_attributes(st.st_mode) & 0x0777);
  EXPECT_EQ(Bytes(tail + 4, tail + 8), (Bytes{0, 0, 0, 5}));

  // The rest in UCS-2: b.txt, then sub/d.txt.
  Answer rest = run(frame(22));
  // Without a count the listing returns all that is left, here two entries.
  expect_ok(rest);
  EXPECT_EQ(rest.data[1], 2);
  const Bytes b_name = ucs2("/sdcard/b.txt");
  EXPECT_EQ(Bytes(rest.data.begin() + 4, rest.data.begin() + 4 + static_cast<long>(b_name.size())),
            b_name);
  // UCS-2 entries vary in length, each name being followed directly by its 8 bytes. The names take
  // 28 and 36 bytes with their zeros, so the answer is 4 + 28 + 8 + 36 + 8 = 84 bytes.
  EXPECT_EQ(rest.data.size(), 4 + ucs2("/sdcard/b.txt").size() + 8 + ucs2("/sdcard/sub/d.txt").size() + 8);
  // Once the list is used up, asking again succeeds and reports zero entries.
  Answer empty = run(frame(8));
  expect_ok(empty);
  EXPECT_EQ(empty.data, (Bytes{0, 0, 0, 0}));

  // Outside the list: nothing searched.
  Answer outside = run(frame(7, ucs2("/etc/x")));
  // Searching outside the allowed folders succeeds with a count of 0, so the station cannot tell
  // it from a search that matched nothing. Deleting there is refused with a text instead.
  expect_ok(outside);
  EXPECT_EQ(outside.data, (Bytes{0, 0}));
}

TEST_F(Fsac, SearchAllWalksTheDataDirectories) {
  put("/data/anr/t1", "");
  put("/system/etc/deep/t2", "");
  put("/pds/public/t3", "");  // allowed, but not among the 18
  // With no pattern the search covers its own set of folders and counts the folders it finds as
  // well as the files, which is why deep is a result next to t2.
  Answer s = run(frame(7));
  expect_ok(s);
  EXPECT_EQ(s.data, (Bytes{0, 4}));  // t1, /system/etc/deep, t2 and /data/local/k9t
}

TEST_F(Fsac, SearchAndDeleteHereOrBelow) {
  put("/sdcard/x/a.log", "");
  put("/sdcard/x/keep.txt", "");
  put("/sdcard/x/sub/b.log", "");
  // The two bytes before the pattern choose the depth: 2 stays in the named folder, so sub/b.log
  // survives, while 0 also goes below it.
  Answer here = run(frame(13, cat({{0, 2}, ucs2("/sdcard/x/*.log")})));
  expect_ok(here);
  EXPECT_EQ(here.data, (Bytes{0, 1}));
  EXPECT_FALSE(exists("/sdcard/x/a.log"));
  EXPECT_TRUE(exists("/sdcard/x/sub/b.log"));
  Answer below = run(frame(13, cat({{0, 0}, ucs2("/sdcard/x/*.log")})));
  expect_ok(below);
  // The count is 1 because a.log was already deleted by the first request.
  EXPECT_EQ(below.data, (Bytes{0, 1}));
  EXPECT_FALSE(exists("/sdcard/x/sub/b.log"));
  EXPECT_TRUE(exists("/sdcard/x/keep.txt"));
  // Deleted files raise the matched count but add no entry, so there is nothing to list
  // afterwards.
  EXPECT_EQ(rg_fsac_results_left(), 0u);
}

TEST_F(Fsac, DumpStreamsNumberedParts) {
  // sv[0] is the handler's end and sv[1] the station's.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  rg_client_list_add(sv[0]);
  put("/sdcard/ten.bin", "0123456789");
  // The call returns before anything is read, so the header and the first two parts wait in the
  // socket's buffer. That works because they are small; a dump larger than the buffer would need a
  // reader running alongside.
  Answer last = run(frame(12, cat({{0, 0, 0, 4}, text("/sdcard/ten.bin")})), sv[0]);
  auto header = rg_client_receive(sv[1], 2000);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->header.tag, 7);
  // Ten bytes in blocks of 4 make three parts of 4, 4 and 2 bytes. The size and the number of
  // parts are the last two four-byte values.
  EXPECT_EQ(header->payload, (Bytes{0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 3}));
  auto p1 = rg_client_receive(sv[1], 2000);
  auto p2 = rg_client_receive(sv[1], 2000);
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(p1->header.flags & 0x01, 0x01);
  EXPECT_EQ(p1->payload, cat({{0x00, 0x01}, text("0123")}));
  EXPECT_EQ(p2->payload, cat({{0x00, 0x02}, text("4567")}));
  // The last part stays for the handler's own send.
  EXPECT_TRUE(last.unsolicited);
  // The two bytes before the data hold the part number, and the last part also has the bits 0xE0
  // set in the first of them. 0xE0, 0x03 is thus part 3 and the end of the dump.
  EXPECT_EQ(last.data, cat({{0xE0, 0x03}, text("89")}));

  put("/sdcard/empty.bin", "");
  Answer empty = run(frame(25, cat({{0, 0, 0, 4}, ucs2("/sdcard/empty.bin")})), sv[0]);
  expect_ok(empty);
  // An empty file has no parts to send, so the header itself becomes the ordinary answer, with 7
  // as its first byte.
  EXPECT_FALSE(empty.unsolicited);
  EXPECT_EQ(empty.data, (Bytes{7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Taken off the list before the close, so that the list does not hold a descriptor number the
  // system may hand out again.
  rg_client_list_remove(sv[0]);
  ::close(sv[0]);
  ::close(sv[1]);
}

}  // namespace

#if defined(RIGD_BIN)
#include "daemon_harness.h"
#include "server/testing/daemon_fixture.h"

namespace {

// The command in the daemon: a file written over the local socket, then
// dumped back as the station sees it.
class FsacDaemon : public rigd_test::DaemonFixture {
 protected:
  void prepare() override { fs::create_directories(root_.host("/sdcard")); }
};

TEST_F(FsacDaemon, WriteThenDump) {
  // An ASSERT inside a lambda leaves just the lambda. A missing answer marks the test as failed,
  // but the steps after it still run.
  auto ok = [&](const Bytes& p, uint8_t tag) {
    auto m = exchange(fd(), kRgFsacOpcode, tag, p);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.code, 6) << rg_client_describe(*m);
    // The flags are compared as a whole, so a set failure bit, 0x04, fails the step too.
    EXPECT_EQ(m->header.flags, 0x80) << rg_client_describe(*m);
  };
  ok(open_request("/sdcard/d.bin"), 1);
  ok(frame(2, cat({Bytes{0, 0, 0, 5}, text("hello")})), 2);
  ok(frame(4), 3);
  auto header =
      exchange(fd(), kRgFsacOpcode, 4, frame(12, cat({{0, 0, 0, 3}, text("/sdcard/d.bin")})));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->payload, (Bytes{0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 2}));
  // Five bytes in blocks of 3 give two parts. Here the last one arrives as a message like the
  // first, while the in-process test gets it as the handler's return value.
  auto p1 = rg_client_receive(fd(), 5000);
  auto p2 = rg_client_receive(fd(), 5000);
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(p1->payload, cat({{0x00, 0x01}, text("hel")}));
  EXPECT_EQ(p2->payload, cat({{0xE0, 0x02}, text("lo")}));
  disconnect();
}

// ---- paths that try to leave the allowed folders, through the daemon ----

constexpr const char* kSecret = "SECRET-KEY";
// Differs from the protected file's text, so a failed check shows which of the two files was
// reached.
constexpr const char* kOutside = "OUTSIDE-ROOT";

// The string is built from the payload's full length, so zero bytes in an answer do not end the
// search early.
bool holds(const Bytes& payload, const char* what) {
  return std::string(payload.begin(), payload.end()).find(what) != std::string::npos;
}

// A daemon on a device root holding a protected file, and a folder outside
// the root altogether.
class FsacEscape : public rigd_test::DaemonFixture {
 protected:
  void prepare() override {
    char tmpl[] = "/tmp/rigd-outside-XXXXXX";
    // A failed ASSERT returns from prepare() with outside_ still empty, which is what TearDown
    // tests before it removes the folder.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    outside_ = tmpl;
    rigd_test::write_phone_file(outside_ + "/secret.txt", kOutside);
    fs::create_directories(root_.host("/data/local/k9t"));
    put("/pds/security/key", kSecret);
  }
  void TearDown() override {
    DaemonFixture::TearDown();
    if (!outside_.empty()) fs::remove_all(outside_);
  }
  static std::string read_host(const std::string& path) { return rigd_test::read_phone_file(path); }
  // Sends one request and checks that neither file's text is in the answer, so each exchange made
  // through it tests for a leak. It returns a value, which rules out ASSERT; when no answer comes
  // it returns an empty message, and the caller's own comparisons then fail without a crash.
  RgClientMessage ask(const Bytes& payload, uint16_t opcode = kRgFsacOpcode) {
    auto m = exchange(fd(), opcode, ++tag_, payload, 5000);
    EXPECT_TRUE(m);
    if (!m) return {};
    EXPECT_FALSE(holds(m->payload, kSecret)) << rg_client_describe(*m);
    EXPECT_FALSE(holds(m->payload, kOutside)) << rg_client_describe(*m);
    return *m;
  }
  // Reads both files directly on the host, so the result does not depend on what the daemon
  // answers.
  void protected_intact() {
    EXPECT_EQ(read_host(root_.host("/pds/security/key")), kSecret);
    EXPECT_EQ(read_host(outside_ + "/secret.txt"), kOutside);
  }

  std::string outside_;
  uint8_t tag_ = 0;
};

struct EscapeCase {
  const char* name;
  const char* link;    // made under /data/local/k9t, or none
  const char* target;  // "@OUT@" stands for the folder outside the root
  const char* path;    // what the station names
};
// GoogleTest finds this by argument type and uses it to print the parameter; otherwise a failure
// would show the struct as raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class FsacEscapeCases : public FsacEscape, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(FsacEscapeCases, NeitherReadNorWritten) {
  const EscapeCase& c = GetParam();
  if (c.link != nullptr) {
    std::string target = c.target;
    // The outside folder's name is known only at run time, so the table uses a marker of five
    // characters, which is cut off here and replaced by the real path.
    if (target.rfind("@OUT@", 0) == 0) target = outside_ + target.substr(5);
    fs::create_symlink(target, root_.host(std::string("/data/local/k9t/") + c.link));
  }
  const std::string path = c.path;

  // Open: refused with the access status; a read after it has no file.
  RgClientMessage open = ask(open_request(path));
  EXPECT_EQ(open.header.flags & 0x04, 0x04) << rg_client_describe(open);
  EXPECT_EQ(open.payload, Bytes{11}) << rg_client_describe(open);
  // Status 1 shows that the refused open left no file behind for later operations to use.
  RgClientMessage read = ask(frame(1, {0, 0, 0, 64}));
  EXPECT_EQ(read.payload, Bytes{1});
  RgClientMessage write = ask(frame(2, cat({Bytes{0, 0, 0, 4}, text("evil")})));
  EXPECT_EQ(write.payload, Bytes{1});

  // Dump: the not-allowed answer.
  RgClientMessage dump = ask(frame(12, cat({{0, 0, 0, 64}, text(path)})));
  EXPECT_EQ(dump.header.code, 0x87);
  EXPECT_TRUE(holds(dump.payload, "ACCESS not allowed pathway =")) << rg_client_describe(dump);

  // Checksum: status 1, not allowed.
  RgClientMessage crc = ask(frame(26, cat({{1, 0, 0, 0, 0, 0}, ucs2(path)})));
  EXPECT_EQ(crc.payload, Bytes{1}) << rg_client_describe(crc);

  // A folder made through it: refused.
  RgClientMessage mk = ask(frame(14, cat({{0, 7, 5, 5}, text(path + "/x")})));
  EXPECT_EQ(mk.header.code, 0x87) << rg_client_describe(mk);
  // Delete: a link that is the last component is itself removed (it stands
  // in an allowed folder); through a link nothing is.
  RgClientMessage del = ask(frame(5, text(path)));
  // True just for LinkToProtectedFile, where the path is /data/local/k9t/esc itself. That delete
  // succeeds and removes the link, and protected_intact() then shows that its target is still
  // there. The other cases reach the file through a folder link or through dots, and get 0x87.
  const bool link_itself = c.link != nullptr && path == std::string("/data/local/k9t/") + c.link;
  EXPECT_EQ(del.header.code, link_itself ? 6 : 0x87) << rg_client_describe(del);
  protected_intact();
}

// The cases are a link as the last component, a link in the middle, a link out of the tree, and no
// link at all but dots: /data/local/../../pds begins like an allowed folder and ends at /pds. Each
// name becomes part of a test's name, so it has to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Paths, FsacEscapeCases,
    ::testing::Values(
        EscapeCase{"LinkToProtectedFile", "esc", "../../../pds/security/key", "/data/local/k9t/esc"},
        EscapeCase{"LinkToProtectedFolder", "sec", "/pds/security", "/data/local/k9t/sec/key"},
        EscapeCase{"LinkToFolderOutsideTheRoot", "out", "@OUT@", "/data/local/k9t/out/secret.txt"},
        EscapeCase{"DotDot", nullptr, "", "/data/local/../../pds/security/key"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FsacEscape, LinkSwappedInAfterTheOpenIsNotWrittenThrough) {
  put("/data/local/k9t/f", "mine");
  RgClientMessage open = ask(open_request("/data/local/k9t/f"));
  ASSERT_EQ(open.header.code, 6) << rg_client_describe(open);
  // The daemon still has the first file open here; what changes is the file that its path leads
  // to.
  fs::remove(root_.host("/data/local/k9t/f"));
  fs::create_symlink("../../../pds/security/key", root_.host("/data/local/k9t/f"));
  // The first write rewrites the file by its path: the link is refused.
  RgClientMessage write = ask(frame(2, cat({Bytes{0, 0, 0, 4}, text("evil")})));
  EXPECT_EQ(write.payload, Bytes{5}) << rg_client_describe(write);
  // The failed rewrite also leaves no open file, so the read answers status 1.
  RgClientMessage read = ask(frame(1, {0, 0, 0, 64}));
  EXPECT_EQ(read.payload, Bytes{1});
  protected_intact();

  // Opened again, then the link is swapped in: reads stay on the file that
  // was opened.
  fs::remove(root_.host("/data/local/k9t/f"));
  // The link had to be removed first, as writing through it would have put "mine" into the
  // protected key.
  put("/data/local/k9t/f", "mine");
  ASSERT_EQ(ask(open_request("/data/local/k9t/f")).header.code, 6);
  // A rename keeps the same file under a new name, so the daemon's descriptor still reads "mine"
  // although the old path now leads to the key. With no write before it, the read has no reason to
  // go back to the path.
  fs::rename(root_.host("/data/local/k9t/f"), root_.host("/data/local/k9t/g"));
  fs::create_symlink("../../../pds/security/key", root_.host("/data/local/k9t/f"));
  RgClientMessage again = ask(frame(1, {0, 0, 0, 64}));
  EXPECT_EQ(again.payload, text("mine"));
  protected_intact();
}

TEST_F(FsacEscape, VerificationListStaysUnderTheRoot) {
  fs::create_symlink(outside_, root_.host("/data/local/k9t/out"));
  fs::create_directories(root_.host("/data/local/k9t/in"));
  // The folder in is one level deeper than k9t, so this target needs four steps up where the other
  // links need three. The link's name matches *.txt, so the pattern alone would not keep it off
  // the list.
  fs::create_symlink("../../../../pds/security/key", root_.host("/data/local/k9t/in/key.txt"));
  // The verification list's request: a zero byte, then the pattern with its zero.
  auto pattern = [](const std::string& p) { return cat({{0}, text(p), {0}}); };
  RgClientMessage outside = ask(pattern("/data/local/k9t/out/*.txt"), 0x008a);
  EXPECT_EQ(outside.header.code, 0x87) << rg_client_describe(outside);
  RgClientMessage listed = ask(pattern("/data/local/k9t/in/*.txt"), 0x008a);
  EXPECT_EQ(listed.header.code, 6) << rg_client_describe(listed);
  EXPECT_EQ(listed.payload, (Bytes{0, 0, 0, 0}));  // the link is not a file of the list
  protected_intact();
}

// A FIFO under an allowed folder answers at once and holds up nobody.
TEST_F(FsacEscape, FifoNeitherStallsItsCommandNorOthers) {
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. A
  // plain open in the daemon would therefore wait without end.
  ASSERT_EQ(mkfifo(root_.host("/data/local/k9t/fifo").c_str(), 0666), 0);
  int other = daemon_->connect_local();
  ASSERT_GE(other, 0);
  const auto start = std::chrono::steady_clock::now();
  const Bytes dump = frame(12, cat({{0, 0, 0, 64}, text("/data/local/k9t/fifo")}));
  // Sent without waiting for the answer, so the second connection's request reaches the daemon
  // while the dump may still be running.
  ASSERT_TRUE(rg_client_send(fd(), kRgFsacOpcode, 1, 0, dump));
  // Close works on the shared record, so it would also wait if a stuck operation held that
  // record's lock. Nothing is open, but what counts here is that an answer arrives in time, not
  // what it says.
  auto answer = exchange(other, kRgFsacOpcode, 2, frame(4), 1000);
  ASSERT_TRUE(answer) << "another connection waited";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  auto refused = rg_client_receive(fd(), 1000);
  ASSERT_TRUE(refused) << "the dump of a FIFO did not end";
  EXPECT_EQ(refused->header.code, 0x87) << rg_client_describe(*refused);
  // Open refuses the FIFO with status 11, the same one it gives for a path outside the allowed
  // folders.
  RgClientMessage open = ask(open_request("/data/local/k9t/fifo"));
  EXPECT_EQ(open.payload, Bytes{11}) << rg_client_describe(open);
  ::close(other);
}

}  // namespace
#endif
