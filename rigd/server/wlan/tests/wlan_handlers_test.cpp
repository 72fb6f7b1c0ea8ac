/*
 * Runs the WLAN command handler in-process against a simulated chip and checks the response code,
 * error text and data of its actions. A test builds a big-endian payload, passes it through the
 * fixture's run() and then looks at the answer, the chip's recorded calls, the log or the files
 * under a test root. The driver keeps state between commands, so the fixture resets it before each
 * test, while steps inside one test may build on earlier ones.
 */
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/wlan/wlan.h"
#include "drivers/wlan/wlm.h"
#include "log/android_log.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/testing/built_response.h"
#include "server/testing/handler_call.h"
#include "server/testing/request_bytes.h"
#include "server/wlan/wlan_handlers.h"
#include "wlan_sim_chip.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Stands in for the driver's sleep, so its waits cost the tests no time.
void no_sleep(uint32_t) {}

using rigd_test::be16;
using rigd_test::be32;
using rigd_test::cat;

// Action 5: waveform, channel, power, duty, rate, extra, preamble, mode.
Bytes tx(uint32_t wave, uint32_t ch, uint32_t power, uint16_t duty, uint16_t rate, uint8_t pre,
         uint8_t mode) {
  // The payload is exactly 24 bytes, the shortest that action 5 accepts: 2 for the action, 12 for
  // three words, 2 + 2 for duty and rate, 4 for the extra word and 2 single bytes.
  return cat({be16(5), be32(wave), be32(ch), be32(power), be16(duty), be16(rate), be32(0), {pre, mode}});
}

// Needs a non-empty payload; on the 24 bytes of tx() it gives the 23-byte request that must be
// refused.
Bytes drop_last(Bytes b) {
  b.pop_back();
  return b;
}

using Answer = rigd_test::HandlerAnswer;

class WlanCommand : public ::testing::Test {
 protected:
  // The driver's state outlives a fixture object, so it is reset here; otherwise transmit
  // attributes set by one test could show up in the next.
  void SetUp() override {
    ASSERT_TRUE(chip_.listening());
    rg_cmn_drv_wlan_reset_state();
    rg_cmn_drv_wlan_set_sleep(no_sleep);
  }
  void TearDown() override { rg_cmn_drv_wlan_set_sleep(nullptr); }
  Answer run(const Bytes& payload) { return rigd_test::call_handler(rg_wlan_command, 0x0c1f, payload); }
  // Counts the trace entries that are exactly "pkteng=", which tells whether a receive was started
  // through the packet engine.
  int pkteng_calls() const {
    int n = 0;
    for (const auto& t : chip_.trace()) n += t == "pkteng=" ? 1 : 0;
    return n;
  }
  // The order of these members matters: chip_ is built from root_.path(), and since members are
  // destroyed in reverse, the root outlives the chip that uses it.
  rigd_test::WlanTestRoot root_;
  rigd_test::WlanSimChip chip_{root_.path()};
  platform::log::Capture log_;
};

using Case = rigd_test::RequestCase;

TEST_F(WlanCommand, RefusedRequests) {
  // Channel and duty are cut to their low byte before they are checked, and the texts show the cut
  // value: channel 0x100 is reported as 0 and duty 0x165 as 101. Rates 14 and 40 lie just past the
  // accepted ranges 0..13 and 32..39. The short scan has 37 bytes instead of 38. The raw and
  // calibrate rows pass the handler's own checks and are refused by the driver.
  const Case cases[] = {
      {"empty", {0x00}, 0x80, "Invalid Data Length, expected at least 2 bytes"},
      {"action 14", be16(14), 0x85, "Invalid parameter in RIGD(WLAN) request : 14 "},
      {"raw", cat({be16(0), {0xaa}}), 0x87,
       "RG_CMN_DRV_WLAN_send_raw_command returned error = 3, status 1"},
      {"raw short", be16(0), 0x80, "Invalid Data Length, expected at least 3 bytes"},
      {"fw type 4", cat({be16(1), be16(4)}), 0x80, "WLAN download firmware Invalid type specified 4"},
      {"fw type 0 long", cat({be16(1), be16(0), be16(0)}), 0x80, "Invalid Data Length, expected 4 bytes"},
      {"reset mode 2", cat({be16(2), be16(2)}), 0x80, "WLAN reset IC Invalid type specified 2"},
      {"read mac long", cat({be16(3), {0}}), 0x80, "Invalid Data Length, expected 2 bytes"},
      {"tx 23 bytes", drop_last(tx(1, 6, 10, 50, 5, 0, 0)), 0x80,
       "Invalid Data Length, expected at least 24 bytes"},
      {"tx waveform 4", tx(4, 6, 10, 50, 5, 0, 0), 0x87, "WLAN set TX attributes invalid waveform specified : 4"},
      {"tx channel 0", tx(1, 0x100, 10, 50, 5, 0, 0), 0x87,
       "WLAN set TX attributes invalid channel specified : 0"},
      {"tx channel 201", tx(1, 201, 10, 50, 5, 0, 0), 0x87,
       "WLAN set TX attributes invalid channel specified : 201"},
      {"tx duty 0", tx(1, 6, 10, 0, 5, 0, 0), 0x87, "WLAN set TX attributes invalid duty_cycle specified : 0"},
      {"tx duty 101", tx(1, 6, 10, 0x165, 5, 0, 0), 0x87,
       "WLAN set TX attributes invalid duty_cycle specified : 101"},
      {"tx rate 14", tx(1, 6, 10, 50, 14, 0, 0), 0x87, "WLAN set TX attributes invalid data_rate specified : 14"},
      {"tx rate 40", tx(2, 6, 10, 50, 40, 0, 0), 0x87, "WLAN set TX attributes invalid data_rate specified : 40"},
      {"rcv channel 0", cat({be16(7), be32(0)}), 0x87, "WLAN start rcv packets invalid channel specified : 0"},
      {"rssi channel 255", cat({be16(9), be32(255)}), 0x87, "WLAN start RSSI invalid channel specified : 255"},
      {"scan bss 0", cat({be16(12), Bytes(6), be32(0), be32(0), be32(0), be32(0), Bytes(14)}), 0x87,
       "WLAN scan invalid bss_type specified : 0"},
      {"scan short", cat({be16(12), Bytes(6), be32(1), be32(0), be32(0), be32(0), Bytes(13)}), 0x80,
       "Invalid Data Length, expected 38 bytes"},
      {"calibrate channel 0", cat({be16(13), {0}, be16(1), be16(2)}), 0x87,
       "WLAN calibrate invalid channel specified : 0"},
      {"calibrate", cat({be16(13), {6}, be16(1), be16(2)}), 0x87,
       "RG_CMN_DRV_WLAN_calibrate returned error 3, status 1"},
  };
  for (const Case& c : cases) {
    Answer a = run(c.payload);
    EXPECT_EQ(a.code, c.code) << c.name;
    EXPECT_EQ(a.error, c.text) << c.name;
  }
  // None of the refusals above may reach the chip, including those that come from the driver
  // itself.
  EXPECT_TRUE(chip_.calls().empty());
  EXPECT_TRUE(log_.contains("RIGD: WLAN Action = 14"));

  // Codes 4 and 13 pass the command's check but have no rate in the driver.
  Answer a = run(tx(1, 6, 10, 50, 4, 0, 0));
  EXPECT_EQ(a.code, 0x87u);
  EXPECT_EQ(a.error, "RG_CMN_DRV_WLAN_set_tx_attributes returned error = 1, status 1");
}

TEST_F(WlanCommand, FirmwareDownloadAnswersAByte) {
  Answer a = run(cat({be16(1), be16(2), be16(0)}));  // type 2 may carry more
  EXPECT_EQ(a.code, 6u);
  EXPECT_EQ(a.error, "");
  // The outcome is also sent as one data byte: 0 with code 6 here, 1 with code 7 below.
  EXPECT_EQ(a.data, Bytes{0});
  EXPECT_TRUE(log_.contains("RIGD: Firmware download SUCCESS"));

  a = run(cat({be16(1), be16(3)}));  // accepted by the command, refused by the driver
  EXPECT_EQ(a.code, 7u);
  EXPECT_EQ(a.data, Bytes{1});
  EXPECT_TRUE(log_.contains("RIGD: Firmware download failed"));
}

TEST_F(WlanCommand, MacAddress) {
  const uint8_t hw[6] = {0x00, 0x90, 0x4c, 0x01, 0x02, 0x03};
  chip_.set_mac(hw);
  Answer a = run(be16(3));
  EXPECT_EQ(a.code, 6u);
  EXPECT_EQ(a.data, Bytes(hw, hw + 6));

  const Bytes unit = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
  a = run(cat({be16(4), unit}));
  EXPECT_EQ(a.code, 0x87u);  // no partition folder
  // A failed address write answers with the code alone, so the text stays empty.
  EXPECT_EQ(a.error, "");
  fs::create_directories(root_.host("/pds/wifi"));
  fs::create_directories(root_.host("/pds/misc"));
  a = run(cat({be16(4), unit}));
  EXPECT_EQ(a.code, 6u);
  EXPECT_TRUE(a.data.empty());
  // The address contains a zero byte, so the expected string is built from iterators; a C string
  // would end at that byte.
  EXPECT_EQ(root_.read(kWlanMacFile), std::string(unit.begin(), unit.end()));
}

TEST_F(WlanCommand, TransmitAttributesRoundTrip) {
  struct Step {
    Bytes payload;
    Bytes attributes;  // the answer of action 6 afterwards
  } steps[] = {
      // Preamble 100 is sent as 254.
      {tx(1, 6, 15, 50, 5, 100, 2), cat({be32(1), be32(6), be32(15), be32(5), be16(254), be16(2)})},
      // Mode byte 4 forces preamble 0.
      {tx(1, 11, 12, 30, 3, 1, 4), cat({be32(1), be32(11), be32(12), be32(3), be16(0), be16(4)})},
      // Carrier tone: duty 0 is fine; only power and mode change.
      {tx(2, 1, 9, 0, 0, 0, 1), cat({be32(1), be32(11), be32(9), be32(3), be16(0), be16(1)})},
  };
  // The order of the steps matters. The third asks for waveform 2 on channel 1 with rate 0, yet
  // channel 11 and rate 3 of the second step are still reported, with only power 9 and mode 1
  // taken over.
  for (const Step& s : steps) {
    Answer a = run(s.payload);
    EXPECT_EQ(a.code, 6u) << a.error;
    Answer g = run(be16(6));
    EXPECT_EQ(g.code, 6u);
    EXPECT_EQ(g.data, s.attributes);
  }
}

TEST_F(WlanCommand, ReceiveCountAndRssi) {
  // These values are the baseline taken when reception starts; a later query answers the
  // difference from it.
  chip_.set_counters(100, 0, 40, 5);
  // Seven bytes: no data rate, so the packet engine receives.
  EXPECT_EQ(run(cat({be16(7), be32(6), {0x05}})).code, 6u);
  EXPECT_EQ(pkteng_calls(), 1);
  chip_.set_counters(150, 20, 45, 6);
  Answer a = run(be16(8));
  EXPECT_EQ(a.code, 6u);
  // Frames are the growth of the first two counters, (150 - 100) + (20 - 0) = 70, and the error
  // count is 6 - 5 = 1.
  EXPECT_EQ(a.data, cat({be32(70), be32(1)}));

  // Eight bytes with a legacy rate: the plain receive counter, no engine.
  chip_.clear_calls();
  // The baseline is now 45 and 6, left from the previous set_counters, so the query below gives 52
  // - 45 = 7 and 9 - 6 = 3. The first two counters do not enter into it.
  EXPECT_EQ(run(cat({be16(7), be32(6), be16(5)})).code, 6u);
  chip_.set_counters(150, 20, 52, 9);
  a = run(be16(8));
  EXPECT_EQ(a.data, cat({be32(7), be32(3)}));
  EXPECT_EQ(pkteng_calls(), 0);

  EXPECT_EQ(run(cat({be16(9), be32(0x0106)})).code, 6u);  // low byte: channel 6
  chip_.set_rssi(-70);
  a = run(be16(10));
  EXPECT_EQ(a.code, 6u);
  // The negative signal value travels as a 32-bit two's complement word, 0xffffffba for -70.
  EXPECT_EQ(a.data, cat({be32(32), be32(static_cast<uint32_t>(-70)), be32(0), be32(0)}));

  chip_.fail_var("pkteng_stats");
  a = run(be16(10));
  EXPECT_EQ(a.code, 0x87u);
  // The driver reports this failure through status alone, with err 0, so both values have to be
  // looked at.
  EXPECT_EQ(a.error, "RG_CMN_DRV_WLAN_query_rssi returned error 0, status 1");
}

// Builds the 38-byte scan request; unused channel bytes stay zero. The list has 14 places, so a
// caller must not pass more than 14 channels.
Bytes scan_request(std::initializer_list<uint8_t> channels) {
  Bytes list(14, 0);
  size_t i = 0;
  for (uint8_t c : channels) list[i++] = c;
  return cat({be16(12), Bytes(6), be32(3), be32(0), be32(10), be32(20), list});
}

TEST_F(WlanCommand, ScanAnswersTheAccessPoints) {
  rigd_test::WlanSimAp a1{{0, 1, 2, 3, 4, 5}, 0x0001, "lab", 6, -45, 0};
  rigd_test::WlanSimAp a2{{0, 1, 2, 3, 4, 6}, 0x0002, "", 0, -90, 11};
  chip_.set_scan({a1, a2}, 2);
  Answer a = run(scan_request({0, 6, 11}));
  ASSERT_EQ(a.code, 6u) << a.error;
  // Each record starts with its own length: 12 + 3 for "lab" and 12 + 0 for the empty name. The
  // value 0x0001 is answered as kind 2 and 0x0002 as kind 1. The second access point has channel 0
  // in its first channel field, so the 11 from its last field is answered.
  const Bytes want = cat({be16(2),
                          be16(15), {0, 1, 2, 3, 4, 5, 2, 6, static_cast<uint8_t>(-45), 0, 'l', 'a', 'b'},
                          be16(12), {0, 1, 2, 3, 4, 6, 1, 11, static_cast<uint8_t>(-90), 0}});
  EXPECT_EQ(a.data, want);
  // Only the non-zero channel bytes are scanned.
  auto calls = chip_.calls();
  ASSERT_FALSE(calls.empty());
  // Byte 60 of the chip's scan parameters holds the channel count, and the channels follow from
  // byte 64, two bytes apart.
  EXPECT_EQ(calls[0].value[60], 2);
  EXPECT_EQ(calls[0].value[64], 6);
  EXPECT_EQ(calls[0].value[66], 11);

  chip_.clear_calls();
  a = run(scan_request({}));
  EXPECT_EQ(a.code, 6u);
  calls = chip_.calls();
  ASSERT_FALSE(calls.empty());
  // With no channel named the scan still runs, and the count sent to the chip is 0.
  EXPECT_EQ(calls[0].value[60], 0);

  // The chip counts three, but its second record names no length: the
  // answer holds the two access points walked, nothing made up.
  auto raw = rigd_test::wlan_sim_scan_buffer({a1, a2, a1}, 3);
  // Skips the 12-byte header and the first 128-byte record, then clears the length at offset 4 of
  // the second. The walk cannot step on from there, so the third record is not reached.
  raw[12 + 128 + 4] = 0;
  chip_.set_scan_raw(raw);
  a = run(scan_request({1}));
  ASSERT_EQ(a.code, 6u) << a.error;
  EXPECT_EQ(a.data, want);

  // Forty entries are more than the handler has room for, so the whole scan is refused instead of
  // being cut short.
  std::vector<rigd_test::WlanSimAp> many(40, a1);
  chip_.set_scan(many, 40);
  a = run(scan_request({1}));
  EXPECT_EQ(a.code, 0x87u);
  EXPECT_EQ(a.error, "RG_CMN_DRV_WLAN_scan returned too many entries 40");

  chip_.fail_cmd(kWlcScan);
  a = run(scan_request({1}));
  EXPECT_EQ(a.error, "RG_CMN_DRV_WLAN_scan returned error 0, status 1");
}

TEST_F(WlanCommand, PowerDownAndReset) {
  EXPECT_EQ(run(be16(11)).code, 6u);
  EXPECT_EQ(run(cat({be16(2), be16(1)})).code, 6u);
  // The property file must show the unload request once both commands have run.
  EXPECT_EQ(root_.read("/data/property/props").find("rigd.load_wlan=unload") != std::string::npos, true);
}

}  // namespace
