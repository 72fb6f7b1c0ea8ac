/*
 * Runs the wlm calls against a simulated chip and checks what reaches it: command numbers with
 * their values, named variables, and whole records byte by byte. The fixture gives each test a
 * simulated chip of its own, clears the driver's shared state and opens the interface. A test then
 * makes its calls and reads back the chip's call list, either as text through trace() or as raw
 * records through private_calls(). Messages the calls print are captured from stdout and compared
 * as well, so their wording and line ends are part of what is fixed here.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/wlan/wlan.h"
#include "drivers/wlan/wlm.h"
#include "wlan_sim_chip.h"

namespace {

using rigd_test::WlanSimCall;
using Trace = std::vector<std::string>;

class Wlm : public ::testing::Test {
 protected:
  // The band in wlm_band is a global that outlives a test in the same process. Without the reset,
  // a channel set could skip its band command because an earlier test had left that band selected.
  void SetUp() override {
    ASSERT_TRUE(chip_.listening());
    rg_cmn_drv_wlan_reset_state();
    wlmOpenInterface();
  }
  // Leaves out reads of "bcmerror", which are lookups of the last error's text, so tests can index
  // the commands they issued themselves.
  std::vector<WlanSimCall> private_calls() const {
    std::vector<WlanSimCall> out;
    for (const auto& c : chip_.calls()) {
      if (c.var != "bcmerror") out.push_back(c);
    }
    return out;
  }
  // Must stay above chip_: members are built in declaration order, and chip_ is constructed from
  // this root's path.
  rigd_test::WlanTestRoot root_;
  rigd_test::WlanSimChip chip_{root_.path()};
};

// Channel 6 sends band 2 and then the channel, and 36 sends band 1 and then the channel. Channel
// 40 lies in the band already selected, so it sends the channel alone: five commands for three
// calls.
TEST_F(Wlm, ChannelSetChangesBandOnlyWhenItDiffers) {
  EXPECT_EQ(wlmChannelSet(6), 1);
  EXPECT_EQ(wlmChannelSet(36), 1);
  EXPECT_EQ(wlmChannelSet(40), 1);
  EXPECT_EQ(chip_.trace(), (Trace{"142 set 2", "30 set 6", "142 set 1", "30 set 36", "30 set 40"}));
  EXPECT_EQ(wlm_band, kWlmBandA);
}

// The rate variable depends on the band, so without one the call is refused before anything
// reaches the chip.
TEST_F(Wlm, RateSetNeedsABandAndPicksTheBandsVariable) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(wlmRateSet(22), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "wlmRateSet: must set channel or band lock first ");
  EXPECT_TRUE(chip_.calls().empty());

  ASSERT_EQ(wlmChannelSet(1), 1);
  EXPECT_EQ(wlmRateSet(22), 1);
  ASSERT_EQ(wlmChannelSet(149), 1);
  EXPECT_EQ(wlmRateSet(108), 1);
  Trace t = chip_.trace();
  // Each channel set here changes band and so sends two commands, and each rate set sends one: 2 +
  // 1 + 2 + 1 = 6, which puts the rates at indexes 2 and 5.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[2], "bg_rate=22");
  EXPECT_EQ(t[5], "a_rate=108");
}

// The lambdas in the table capture nothing, which is what lets them convert to the plain function
// pointer held here.
struct VarCase {
  const char* name;
  int (*call)();
  const char* sent;
};

// Power goes out in quarter dBm: 15000 thousandths are 15 dBm, sent as 60, while -1 is sent as
// 127. An nrate value is 0x80 plus the MCS index, with a mode field from bit 8 up. That field is 3
// for index 8 with no mode given, stays 0 for index 32, and is 5 when 0x105 is passed.
const VarCase kVarCases[] = {
    {"PowerOff", [] { return wlmTxPowerSet(-1); }, "qtxpower=127"},
    {"Power15dBm", [] { return wlmTxPowerSet(15000); }, "qtxpower=60"},
    {"Mcs7", [] { return wlmMcsRateSet(7, 0); }, "nrate=135"},      // 0x87
    {"Mcs8", [] { return wlmMcsRateSet(8, 0); }, "nrate=904"},      // 0x388
    {"Mcs32", [] { return wlmMcsRateSet(32, 0); }, "nrate=160"},    // 0xa0
    {"McsStf", [] { return wlmMcsRateSet(3, 0x105); }, "nrate=1411"},  // 0x583
    {"ShortGuard", [] { return wlmShortGuard(1); }, "sgi_tx=1"},
    {"Mpc", [] { return wlmMinPowerConsumption(0); }, "mpc=0"},
};

TEST_F(Wlm, VariableValuesAsSent) {
  for (const VarCase& c : kVarCases) {
    // The chip's list grows across calls, so it is emptied for each case to hold just one entry.
    chip_.clear_calls();
    EXPECT_EQ(c.call(), 1) << c.name;
    EXPECT_EQ(chip_.trace(), Trace{c.sent}) << c.name;
  }
}

// Single hex digits and dashes are accepted, and a seventh octet is ignored. Five octets give
// failure, yet those five are already stored, so a caller must not use the output after a 0.
TEST_F(Wlm, ParseMacAddress) {
  struct Case {
    const char* text;
    int result;
    uint8_t mac[6];
  } cases[] = {
      {"00:11:22:33:44:55", 1, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {"a-b-c-d-e-ff", 1, {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0xff}},
      {"00:11:22:33:44", 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x00}},
      {"00:11:22:33:44:55:66", 1, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {"", 0, {}},
  };
  for (const Case& c : cases) {
    uint8_t mac[6];
    // The filler shows that the parser clears the output itself: the expected zeros could not come
    // from untouched memory.
    std::memset(mac, 0xee, sizeof mac);
    EXPECT_EQ(wlmParseMacAddress(c.text, mac), c.result) << c.text;
    EXPECT_EQ(std::memcmp(mac, c.mac, 6), 0) << c.text;
  }
}

// The cut starts at 8192 bytes, since 8191 passes unchanged. The exemption for "dump" needs the
// whole name, as "dumpx" is cut.
TEST_F(Wlm, LargeGetsAreCutUnlessScanOrDump) {
  EXPECT_EQ(wlmGetLengthLimit(kWlcGetVar, "counters", 8192), kWlmSmallLength);
  EXPECT_EQ(wlmGetLengthLimit(kWlcGetVar, "dump", 8192), 8192u);
  EXPECT_EQ(wlmGetLengthLimit(kWlcGetVar, "dumpx", 8192), kWlmSmallLength);
  EXPECT_EQ(wlmGetLengthLimit(kWlcScanResults, "", 8192), 8192u);
  EXPECT_EQ(wlmGetLengthLimit(kWlcGetVar, "counters", 8191), 8191u);

  // The first result is the sum of the first two counters, 10 + 5 = 15; the other two come through
  // unchanged.
  chip_.set_counters(10, 5, 7, 3);
  uint32_t c[3] = {};
  ASSERT_EQ(wlmGetPacketEngineCounter(c), 1);
  EXPECT_EQ(c[0], 15u);
  EXPECT_EQ(c[1], 7u);
  EXPECT_EQ(c[2], 3u);
  auto calls = private_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].var, "counters");
  EXPECT_EQ(calls[0].len, kWlmSmallLength);
}

// The fifth argument sets the struct version the chip reports. The 9s show that a mismatch is
// found before any result is stored.
TEST_F(Wlm, CountersOfAnotherVersionFail) {
  chip_.set_counters(1, 2, 3, 4, 6);
  uint32_t c[3] = {9, 9, 9};
  testing::internal::CaptureStdout();
  EXPECT_EQ(wlmGetPacketEngineCounter(c), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\tIncorrect version of counters struct: expected 5; got 6\n");
  EXPECT_EQ(c[0], 9u);
}

// Codes 0 down to -41 are probed at their edges: -42 and the positive 3 fall outside the table and
// give the generic text. A failed read of the code itself has its own text.
TEST_F(Wlm, ErrorStringFromTheChip) {
  chip_.set_bcmerror(-30);
  EXPECT_STREQ(wlmErrorString(0), "Not Found (-30)");
  chip_.set_bcmerror(0);
  EXPECT_STREQ(wlmErrorString(0), "OK (0)");
  chip_.set_bcmerror(-41);
  EXPECT_STREQ(wlmErrorString(0), "Command not finished (-41)");
  chip_.set_bcmerror(-42);
  EXPECT_STREQ(wlmErrorString(0), "Undefined error");
  chip_.set_bcmerror(3);
  EXPECT_STREQ(wlmErrorString(0), "Undefined error");
  chip_.fail_var("bcmerror");
  EXPECT_STREQ(wlmErrorString(0), "Failed to retrieve error");
}

TEST_F(Wlm, FailedCallPrintsItsNameAndTheChipsText) {
  chip_.fail_var("qtxpower");
  chip_.set_bcmerror(-2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(wlmTxPowerSet(10000), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "wlmTxPowerSet: Bad Argument (-2)\n");
}

// A packed variable is the lowercased name, its NUL and the data: 3 + 1 + 3 = 7 bytes fit in 8.
// The longer name needs 8 + 1 + 3 = 12, so the size returned is 0.
TEST_F(Wlm, PackingChecksRoomAndLowersTheName) {
  uint8_t buf[8];
  int error = 1;
  uint8_t v[3] = {1, 2, 3};
  EXPECT_EQ(wlmPackVariable("MPC", v, 3, buf, sizeof buf, &error), 7u);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(std::memcmp(buf, "mpc\0\1\2\3", 7), 0);
  EXPECT_EQ(wlmPackVariable("qtxpower", v, 3, buf, sizeof buf, &error), 0u);
  EXPECT_EQ(error, kWlmErrBufferShort);

  // Too long for the 256-byte buffer: refused before any driver call.
  std::vector<uint8_t> big(300, 0);
  EXPECT_EQ(wlu_set_var(&wlm_handle, "pkteng", big.data(), 300), kWlmErrBufferShort);
  EXPECT_TRUE(chip_.calls().empty());
}

TEST_F(Wlm, PacketEngineRecords) {
  ASSERT_EQ(wlmTxPacketStart(1557, 0, 1024, "00:11:22:33:44:55", 0, 0), 1);
  ASSERT_EQ(wlmRxPacketStart("01:02:03:04:05:06", 1, 1, 7, 9), 1);
  ASSERT_EQ(wlmRxPacketStop(), 1);
  auto calls = private_calls();
  ASSERT_EQ(calls.size(), 3u);
  // Little-endian words hold the mode at 0, the delay at 4 (0x0615 = 1557), the frame count at 8
  // and the length at 12 (0x0400 = 1024). The address starts at the odd offset 17.
  const uint8_t tx[32] = {1, 0, 0, 0, 0x15, 0x06, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0,
                          0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // The last argument, 9, lands at offset 4 and the one before it, 7, at offset 8, the reverse of
  // their order in the call.
  const uint8_t rx[32] = {5, 1, 0, 0, 9, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0,
                          0, 1, 2, 3, 4, 5, 6};
  const uint8_t stop[32] = {8};
  EXPECT_EQ(calls[0].var, "pkteng");
  EXPECT_EQ(calls[0].value, std::vector<uint8_t>(tx, tx + 32));
  EXPECT_EQ(calls[1].value, std::vector<uint8_t>(rx, rx + 32));
  EXPECT_EQ(calls[2].value, std::vector<uint8_t>(stop, stop + 32));

  testing::internal::CaptureStdout();
  EXPECT_EQ(wlmTxPacketStart(1, 0, 1, "zz", 0, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "wlmTxPacketStart: destMac invalid\n");
}

// With BSS type 0 the six bytes go out as an SSID and the BSSID is broadcast; with type 2 they are
// the BSSID and the SSID stays empty. A time of 0 is sent as -1.
TEST_F(Wlm, ScanParameters) {
  const uint8_t ssid[6] = {'F', 'a', 'c', 't', 'A', 'P'};
  const uint8_t channels[3] = {1, 6, 11};
  testing::internal::CaptureStdout();
  ASSERT_EQ(wlmScan(ssid, 0, 0, channels, 3, 0, 40), 1);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("wlmScan: Channel to scan 11\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("wlmScan: wlu_set(WLC_SCAN) succeeded\n"), std::string::npos);

  const uint8_t bssid[6] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50};
  ASSERT_EQ(wlmScan(bssid, 2, 1, nullptr, 0, 20, 0), 1);
  auto calls = private_calls();
  ASSERT_EQ(calls.size(), 2u);
  std::vector<uint8_t> a(128, 0);
  a[0] = 6;
  std::memcpy(&a[4], ssid, 6);
  std::memset(&a[36], 0xff, 6);
  // Shifting the value as unsigned makes -1 come out as four 0xff bytes.
  auto le = [](std::vector<uint8_t>& v, size_t off, int32_t x) {
    for (int i = 0; i < 4; ++i) v[off + i] = static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i));
  };
  le(a, 44, -1);
  le(a, 48, -1);
  le(a, 52, 40);
  le(a, 56, -1);
  le(a, 60, 3);
  a[64] = 1;
  a[66] = 6;
  a[68] = 11;
  EXPECT_EQ(calls[0].cmd, kWlcScan);
  EXPECT_TRUE(calls[0].set);
  EXPECT_EQ(calls[0].value, a);

  std::vector<uint8_t> b(128, 0);
  std::memcpy(&b[36], bssid, 6);
  b[42] = 2;
  b[43] = 1;
  le(b, 44, -1);
  le(b, 48, 20);
  le(b, 52, -1);
  le(b, 56, -1);
  EXPECT_EQ(calls[1].value, b);
}

// The last case prints the scan type first, which fixes the order of checks: scan type, then BSS
// type. A null list is refused only with a nonzero count; ScanParameters passes null with 0.
TEST_F(Wlm, ScanRefusesBadArgumentsWithoutACall) {
  const uint8_t addr[6] = {};
  const uint8_t channels[15] = {};
  struct Case {
    const char* printed;
    int bss;
    int scan;
    const uint8_t* list;
    uint32_t count;
  } cases[] = {
      {"wlmScan: Invalid parameter channel_list_count = 15\n", 0, 0, channels, 15},
      {"wlmScan: Invalid parameter channel_list == NULL\n", 0, 0, nullptr, 2},
      {"wlmScan: invalid scan_type = 2\n", 0, 2, channels, 0},
      {"wlmScan: Scan type = DOT11_SCANTYPE_ACTIVE\nwlmScan: Invalid BSS type = 3\n", 3, 0, channels, 0},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(wlmScan(addr, c.bss, c.scan, c.list, c.count, 0, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
  EXPECT_TRUE(chip_.calls().empty());
}

// Both the command and the follow-up read of the error code fail here, hence the fallback text
// after the name.
TEST_F(Wlm, WithoutAChipEveryCallFails) {
  rigd_test::WlanTestRoot empty;  // no simulated chip under this root
  uint32_t elp = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(wlmELPGet(&elp), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "wlmELPGet: Failed to retrieve error\n");
}

}  // namespace
