/*
 * Sends byte payloads to rg_tst_msd_command against a made-up device tree and compares code, error
 * text and data. The fixture's root_ maps phone paths to files of the test, and insert_card fills
 * in the serial, size, type and partition that stand for a card. The table covers detection, both
 * read forms and bad categories; a separate test breaks one card file after the card has been
 * inserted.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/msd/msd.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/msd/msd_handlers.h"
#include "server/testing/built_response.h"
#include "server/testing/handler_call.h"
#include "server/testing/phone_files.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

struct MsdCase {
  const char* name;
  bool card;  // card files and partition present
  Bytes payload;
  uint32_t code;
  const char* error;
  Bytes data;
};
void PrintTo(const MsdCase& c, std::ostream* os) { *os << c.name; }

class MsdCommand : public ::testing::TestWithParam<MsdCase> {
 protected:
  void put(const std::string& phone, const std::string& text) {
    rigd_test::write_phone_file(root_.host(phone), text);
  }
  void insert_card() {
    // Detection turns these into the expected record: serial 0x0badcafe as it stands, and size
    // 2048, in 512-byte sectors, as 1024, the bytes 00 00 04 00.
    put("/sys/block/mmcblk1/device/serial", "0x0badcafe\n");
    put("/sys/block/mmcblk1/size", "2048\n");
    put("/sys/block/mmcblk1/device/type", "SD\n");
    std::ofstream f(root_.host(kMsdCardPartition), std::ios::binary | std::ios::trunc);
    f << "0123456789";
    // Seeking past the end puts X at 0x100000000 and Y at 0x100000001, addresses that need more
    // than 32 bits, without writing the gap between.
    f.seekp(static_cast<std::streamoff>(1ULL << 32));
    f << "XY";
  }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
};

TEST_P(MsdCommand, CodeTextAndData) {
  const MsdCase& c = GetParam();
  // The output stream in insert_card creates no directories, so this must come first.
  fs::create_directories(root_.host("/dev/block"));
  if (c.card) insert_card();
  RgResponsePtr b = rigd_test::built_by(rg_tst_msd_command, 0x0c1b, c.payload);
  ASSERT_TRUE(b);
  ASSERT_NO_FATAL_FAILURE(rigd_test::expect_built_response(b.get(), c.code, c.error, c.data));
}

// In Read, 00 02 is the category, 00 00 the device, 00 00 00 02 the address and 00 03 the length,
// so the answer is the count 3 and the characters 2, 3, 4. ReadPastEnd asks for five bytes at
// 0x100000001 and gets the one that is left. ReadBadAddress sends 2 to the power 63, which does
// not fit a signed 64-bit offset. The format %4x pads with spaces, hence the gaps in the category
// texts.
INSTANTIATE_TEST_SUITE_P(
    Requests, MsdCommand,
    ::testing::Values(
        MsdCase{"Short", true, {0x00}, 0x80, "Invalid Data Length, expected at least 2 bytes", {}},
        MsdCase{"Detect", true, {0x00, 0x03}, 6, nullptr,
                {0x01, 0x01, 0x00, 0x00, 0x04, 0x00, 0x0b, 0xad, 0xca, 0xfe}},
        MsdCase{"DetectThirdByteIgnored", true, {0x00, 0x03, 0x05}, 6, nullptr,
                {0x01, 0x01, 0x00, 0x00, 0x04, 0x00, 0x0b, 0xad, 0xca, 0xfe}},
        MsdCase{"DetectNoCard", false, {0x00, 0x03}, 6, nullptr, {0x00}},
        MsdCase{"DetectBadDevice", true, {0x00, 0x03, 0x00, 0x02}, 0x87, "TST_MSD: Invalid device id, 2", {}},
        // The eMMC's files are absent here: described as no card.
        MsdCase{"DetectEmmcAbsent", true, {0x00, 0x03, 0x00, 0x05}, 6, nullptr, {0x00}},
        MsdCase{"Read", true, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03}, 6, nullptr,
                {0x00, 0x03, '2', '3', '4'}},
        MsdCase{"ReadPastEnd", true,
                {0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05}, 6,
                nullptr, {0x00, 0x01, 'Y'}},
        MsdCase{"ReadWide", true,
                {0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}, 6,
                nullptr, {0x00, 0x02, 'X', 'Y'}},
        MsdCase{"ReadEmmc", true, {0x00, 0x02, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 0x85,
                "TST_MSD: Read is not allowed on eMMC device", {}},
        MsdCase{"ReadOtherDevice", true, {0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 0x85,
                "TST_MSD: Invalid device id, 1", {}},
        MsdCase{"ReadEleven", true, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, 0x80,
                "Invalid Data Length, expected 10 bytes", {}},
        MsdCase{"ReadNoCard", false, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 0x87,
                "TST_MSD: No card is inserted", {}},
        MsdCase{"ReadBadAddress", true,
                {0x00, 0x05, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 0x87,
                "TST_MSD: Invalid address, 9223372036854775808", {}},
        MsdCase{"Category256", true, {0x01, 0x00}, 0x85, "TST_MSD: Unsupported MSD category,  100", {}},
        MsdCase{"CategoryZero", true, {0x00, 0x00}, 0x85, "TST_MSD: Unsupported MSD category,    0", {}},
        MsdCase{"CategorySeven", true, {0x00, 0x07}, 0x85, "TST_MSD: Invalid MSD category,    7", {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(MsdCommand, UnreadableCardFileIsAnInvalidStatus) {
  fs::create_directories(root_.host("/dev/block"));
  insert_card();
  // The card is otherwise complete, so the driver returns status 4, which detect has no case for
  // and reports through its default branch.
  fs::remove(root_.host("/sys/block/mmcblk1/size"));
  auto req = rg_req_build(0x0c1b, 1, 0, Bytes{0x00, 0x03});
  RgResponsePtr b = rg_rsp_make();
  rg_tst_msd_command(req.get(), b.get());
  EXPECT_EQ(rg_rsp_get_code(b.get()), 0x87u);
  ASSERT_NE(rg_rsp_get_error(b.get()), nullptr);
  EXPECT_STREQ(rg_rsp_get_error(b.get()), "TST_MSD: Invalid status. Status: 4");
}

}  // namespace
