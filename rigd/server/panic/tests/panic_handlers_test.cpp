/*
 * Runs rg_panic_handle on a made-up set of crash files and compares the bytes it answers. SetUp
 * writes the same files before each test, with fixed times where age decides the order, and the
 * table's expected ids, sizes and ranges follow from them. The tests after the table change those
 * files, by erasing, breaking or removing them, and then ask again.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/rg_bytes.h"
#include "drivers/system/panic.h"
#include "drivers/system/tests/panic_files.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/panic/panic_handlers.h"
#include "server/testing/handler_call.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Flag 0, the count, the bytes.
Bytes data_answer(const std::string& s) {
  Bytes head = {0};
  // The count is four bytes, high byte first: BBA becomes 0, 0, 0, 0, 3, then the three letters.
  rg_append_be32(&head, static_cast<uint32_t>(s.size()));
  return cat(head, text(s));
}

struct PanicCase {
  const char* name;
  Bytes payload;
  uint32_t code;
  const char* error;  // null: none; "" any
  Bytes data;
};
void PrintTo(const PanicCase& c, std::ostream* os) { *os << c.name; }

// Every kind of record: the baseband log whose second file is the older,
// two tombstones (the second one written first), the kernel log and three
// ANR blocks.
class PanicCommand : public ::testing::TestWithParam<PanicCase> {
 protected:
  void SetUp() override {
    const std::string& r = root_.path();
    // The modification times decide the order: the second file is 100 seconds older, so the
    // baseband record reads BBBBBBAAAA, ten bytes.
    rigd_test::put_file(r, kRgPanicBpLog1, "AAAA", 1700000100);
    rigd_test::put_file(r, kRgPanicBpLog2, "BBBBBB", 1700000000);
    // Tombstone ids also follow age, not name: tombstone_01 is older and becomes id 0,
    // tombstone_00 id 1.
    rigd_test::put_file(r, "/data/tombstones/tombstone_00", "newer!", 1700000200);
    rigd_test::put_file(r, "/data/tombstones/tombstone_01", "older", 1700000100);
    // Not counted as a tombstone, but the erase test expects it to go too.
    rigd_test::put_file(r, "/data/tombstones/other_file", "x");
    rigd_test::put_file(r, kRgPanicKernelConsole, "CON");
    rigd_test::put_file(r, kRgPanicKernelThreads, "THR");
    rigd_test::put_file(r, kRgPanicAnrFile, rigd_test::anr_traces());
  }
  RgResponsePtr run(const Bytes& payload) {
    return rigd_test::built_by(rg_panic_handle, 0x006e, payload);
  }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
};

TEST_P(PanicCommand, Answers) {
  const PanicCase& c = GetParam();
  RgResponsePtr b = run(c.payload);
  ASSERT_TRUE(b);
  ASSERT_NO_FATAL_FAILURE(
      rigd_test::expect_built_response_or_any_error(b.get(), c.code, c.error, c.data));
}

// This must match the third block that anr_traces gives, marker lines included. Its 52 characters
// fit the single size byte that AnrDescriptor fills in.
const std::string kAnrThird = "----- pid 300 at 2026 -----\nx\ny\n----- end 300 -----\n";

// A data request holds command, type, id, a four-byte offset and a four-byte size.
// BasebandRangeAcrossFiles asks for 3 bytes from offset 4 of BBBBBBAAAA and gets BBA;
// KernelAcrossParts takes NTH from offset 2 of CONTHR. The ends differ by type: offset 10 of the
// ten baseband bytes is refused, while offset 5 of a five-byte tombstone gives an empty answer and
// offset 6 is refused. A size of 0xFFFFFFFF is cut and still returns the whole short record.
INSTANTIATE_TEST_SUITE_P(
    Requests, PanicCommand,
    ::testing::Values(
        PanicCase{"Summary", {0, 0}, 6, nullptr, {0, 7, 0, 0, 0, 1, 0, 1, 0, 2, 0, 3, 0, 1, 0, 4, 0, 3}},
        PanicCase{"TombstoneDescriptor", {0, 1, 0, 1, 0, 0}, 6, nullptr,
                  cat({0, 1, 0, 0, 0, 5}, text("/data/tombstones/tombstone_01"))},
        PanicCase{"BasebandDescriptor", {0, 1, 0, 0, 0, 0}, 6, nullptr, {0, 0, 0, 0, 0, 10}},
        PanicCase{"AnrDescriptor", {0, 1, 0, 4, 0, 2}, 6, nullptr,
                  {0, 0, 0, 0, 0, static_cast<uint8_t>(kAnrThird.size())}},
        PanicCase{"BasebandIdNotZero", {0, 1, 0, 0, 0, 1}, 0x87, "Panic ID is invalid", {}},
        PanicCase{"AnrIdTooHigh", {0, 1, 0, 4, 0, 3}, 0x87, "Panic ID is invalid", {}},
        PanicCase{"TombstoneIdTooHigh", {0, 1, 0, 1, 0, 2}, 0x85, "Invalid parameter", {}},
        PanicCase{"UnsupportedType", {0, 1, 0, 2, 0, 0}, 0x87, "Panic type is invalid", {}},
        PanicCase{"BasebandDataIdOne", {0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 16}, 0x85, "Invalid parameter", {}},
        PanicCase{"BasebandOlderFileFirst", {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100}, 6, nullptr,
                  data_answer("BBBBBBAAAA")},
        PanicCase{"BasebandRangeAcrossFiles", {0, 2, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 3}, 6, nullptr,
                  data_answer("BBA")},
        PanicCase{"BasebandRangeInNewerFile", {0, 2, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 100}, 6, nullptr,
                  data_answer("AA")},
        PanicCase{"BasebandOffsetAtEnd", {0, 2, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 1}, 0x85, "Invalid parameter", {}},
        PanicCase{"TombstoneAtItsEnd", {0, 2, 0, 1, 0, 0, 0, 0, 0, 5, 0, 0, 0, 9}, 6, nullptr, data_answer("")},
        PanicCase{"TombstonePastItsEnd", {0, 2, 0, 1, 0, 0, 0, 0, 0, 6, 0, 0, 0, 9}, 0x85, "Invalid parameter", {}},
        PanicCase{"TombstoneRange", {0, 2, 0, 1, 0, 1, 0, 0, 0, 2, 0, 0, 0, 9}, 6, nullptr, data_answer("wer!")},
        PanicCase{"AnrRecord", {0, 2, 0, 4, 0, 2, 0, 0, 0, 0, 0, 0, 1, 0}, 6, nullptr, data_answer(kAnrThird)},
        PanicCase{"KernelAcrossParts", {0, 2, 0, 3, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3}, 6, nullptr, data_answer("NTH")},
        PanicCase{"HugeSizeIsCut", {0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 6, nullptr,
                  data_answer("CONTHR")},
        PanicCase{"EraseOneType", {0, 3, 0, 0}, 0x87, "Panic type is invalid", {}},
        PanicCase{"UnknownCommand", {0, 4}, 0x87, "Unknown panic type 4=", {}},
        PanicCase{"NoCommand", {0}, 0x80, "", {}},
        PanicCase{"DescriptorShort", {0, 1, 0, 1}, 0x80, "", {}},
        PanicCase{"DataShort", {0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 0x80, "", {}},
        PanicCase{"EraseShort", {0, 3, 0}, 0x80, "", {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PanicCommand, EraseAllRemovesEveryRecord) {
  // Type 0xFFFF stands for all types; the table shows the single type 0 refused.
  RgResponsePtr b = run({0, 3, 0xFF, 0xFF});
  EXPECT_EQ(rg_rsp_get_code(b.get()), 6u);
  EXPECT_EQ(rg_rsp_get_error(b.get()), nullptr);
  for (const char* f : {kRgPanicBpLog1, kRgPanicBpLog2, kRgPanicKernelConsole, kRgPanicKernelThreads,
                        kRgPanicAnrFile, "/data/tombstones/tombstone_00", "/data/tombstones/other_file"}) {
    EXPECT_FALSE(fs::exists(root_.host(f))) << f;
  }
  EXPECT_TRUE(fs::is_directory(root_.host("/data/tombstones")));
  b = run({0, 0});
  // Only the bytes up to write_cursor belong to the answer. An empty summary is just the total, 0.
  EXPECT_EQ(Bytes(b->data.get(), b->data.get() + b->write_cursor), (Bytes{0, 0}));
}

TEST_F(PanicCommand, BrokenAnrFileFailsTheSummary) {
  // Replaces the good file with two start lines and one end line. The other types still have
  // records, but one failed count ends the summary with an error.
  rigd_test::put_file(root_.path(), kRgPanicAnrFile, "----- pid 1\n----- pid 2\n----- end 2\n");
  RgResponsePtr b = run({0, 0});
  EXPECT_EQ(rg_rsp_get_code(b.get()), 0x87u);
  ASSERT_NE(rg_rsp_get_error(b.get()), nullptr);
  EXPECT_STREQ(rg_rsp_get_error(b.get()), "Failed to get result, error=4");
  EXPECT_TRUE(log_.contains(
      "RIGD ERROR:/data/anr/traces.txt is invalid, start_flag_count = 2, end_flag_count = 1"));
}

TEST_F(PanicCommand, MissingBasebandFiles) {
  fs::remove(root_.host(kRgPanicBpLog1));
  fs::remove(root_.host(kRgPanicBpLog2));
  RgResponsePtr b = run({0, 1, 0, 0, 0, 0});
  // With both files gone the descriptor gives flag 0 and size 0, while reading data fails below.
  EXPECT_EQ(Bytes(b->data.get(), b->data.get() + b->write_cursor), (Bytes{0, 0, 0, 0, 0, 0}));
  b = run({0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16});
  EXPECT_EQ(rg_rsp_get_code(b.get()), 0x87u);
  EXPECT_STREQ(rg_rsp_get_error(b.get()), "Failed to get result, error=4");
  EXPECT_TRUE(log_.contains("RIGD ERROR:stat log file error, errno=2(No such file or directory)"));
  // Type 0 has no records left and is dropped: 2 + 1 + 3 = 6.
  b = run({0, 0});
  EXPECT_EQ(Bytes(b->data.get(), b->data.get() + b->write_cursor),
            (Bytes{0, 6, 0, 1, 0, 2, 0, 3, 0, 1, 0, 4, 0, 3}));
  // The handler's text already starts with RIGD:, and logging puts the same prefix in front.
  EXPECT_TRUE(log_.contains("RIGD: RIGD: PANIC cmd handler : Get Panic Status, unsupported panic type 2"));
}

}  // namespace
