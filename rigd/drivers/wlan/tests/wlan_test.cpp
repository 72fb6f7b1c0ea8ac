/*
 * Runs the WLAN driver against a simulated chip and checks the requests, waits, properties, files
 * and log lines that result. The fixture resets the driver's state, records waits instead of
 * sleeping and collects the system operations the driver reports. A test first shapes the chip
 * with failures, counters or scan results, then calls the driver and compares status, outputs and
 * the chip's trace. Outputs are often preset to a value the call must change, so that a match
 * proves the driver wrote them.
 */
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/pds/pds.h"
#include "drivers/wlan/wlan.h"
#include "drivers/wlan/wlm.h"
#include "log/android_log.h"
#include "properties/properties.h"
#include "sysops/sysops.h"
#include "wlan_sim_chip.h"

namespace fs = std::filesystem;

namespace {

using Trace = std::vector<std::string>;

// Waits the driver asked for, in microseconds and in order. This is global because record_sleep is
// a free function that cannot reach the fixture; SetUp empties it for each test.
std::vector<uint32_t> g_sleeps;
void record_sleep(uint32_t us) { g_sleeps.push_back(us); }

std::string prop(const char* name) {
  char v[PROP_VALUE_MAX] = {};
  property_get(name, v, "");
  return v;
}

class WlanDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(chip_.listening());
    // The driver remembers transmit settings between calls, so without this reset one test's
    // channel or rate would show up in the next.
    rg_cmn_drv_wlan_reset_state();
    g_sleeps.clear();
    rg_cmn_drv_wlan_set_sleep(record_sleep);
    platform::sys::set_observer([this](const std::string& l) { sysops_.push_back(l); });
  }
  void TearDown() override {
    // The observer holds a pointer to this fixture and has to go before the fixture is destroyed.
    platform::sys::set_observer(nullptr);
    rg_cmn_drv_wlan_set_sleep(nullptr);
  }
  // A scan for any network on every channel without waits, into e; status
  // preset as given.
  struct ScanOutcome {
    int err;
    uint32_t status;
    uint32_t count;
  };
  // Tests of a successful scan start from status 1 and tests of a failing one from 0, so an
  // untouched status cannot pass for the right answer.
  static ScanOutcome plain_scan(RgWlanScanEntry* e, uint32_t status = 1) {
    const uint8_t addr[6] = {};
    const uint8_t channels[14] = {};
    ScanOutcome o{0, status, 0};
    o.err = RG_CMN_DRV_WLAN_scan(addr, 1, 0, 0, 0, channels, 0, e, &o.count, &o.status);
    return o;
  }
  // Some logged line is prefix + decimal line number + suffix.
  bool has_line(const std::string& prefix, const std::string& suffix) const {
    for (const auto& l : log_.lines()) {
      const std::string& t = l.text;
      // The strict length test leaves at least one character for the number and keeps prefix and
      // suffix from overlapping in a short line.
      if (t.size() <= prefix.size() + suffix.size() || t.compare(0, prefix.size(), prefix) != 0 ||
          t.compare(t.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      std::string mid = t.substr(prefix.size(), t.size() - prefix.size() - suffix.size());
      // Only digits are required between the two, so edits that shift the driver's line numbers do
      // not break the tests.
      if (mid.find_first_not_of("0123456789") == std::string::npos) return true;
    }
    return false;
  }
  rigd_test::WlanTestRoot root_;
  // Declared after root_ because its constructor uses the root's path; members are destroyed in
  // reverse, so the root also outlives the chip.
  rigd_test::WlanSimChip chip_{root_.path()};
  platform::log::Capture log_;
  std::vector<std::string> sysops_;
};

TEST_F(WlanDriver, FirmwareDownloadLoadsTheModuleAndBringsEth0Up) {
  struct Case {
    uint16_t type;
    const char* command;
    const char* line;
  } cases[] = {
      {0, kWlanMfgInsmod, ") Loading firmware type 0 MFG"},
      {1, kWlanProdInsmod, ") Loading firmware type 1 PROD"},
      {2, kWlanMfgInsmod, ") Loading firmware type 2 MFG FROM k9t location"},
  };
  for (const Case& c : cases) {
    sysops_.clear();
    log_.clear();
    property_set(kWlanStatusProperty, "");
    chip_.fail_up_times(2);
    // 7 is neither the success nor the failure status, so a driver that leaves it alone is caught.
    uint32_t status = 7;
    EXPECT_EQ(RG_CMN_DRV_WLAN_download_firmware(c.type, 0, 0, &status), 0);
    EXPECT_EQ(status, 0u) << c.type;
    EXPECT_EQ(sysops_, std::vector<std::string>{std::string("shell ") + c.command});
    EXPECT_TRUE(chip_.up());
    EXPECT_EQ(prop(kWlanStatusProperty), "up");
    // Two failed tries and the one that works take 3 x 50 ms, which is the 150 ms in the log line
    // below. A wait therefore goes with each try, the successful one included.
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>(3, 50000));
    g_sleeps.clear();
    EXPECT_TRUE(has_line("RIGD: RG_CMN_DRV_WLAN_download_firmware(", c.line)) << c.type;
    EXPECT_TRUE(has_line("RIGD: RG_CMN_DRV_WLAN_download_firmware(", ") ifc_up worked in 150 ms \n"));
  }
  // The manufacturing command line is the module argument in quotes.
  EXPECT_STREQ(kWlanMfgInsmod,
               "insmod /system/lib/modules/wlchip.ko \"firmware_path=/system/etc/firmware/fw_wlchip_MFG.bin "
               "nvram_path=/system/etc/wifi/wlchip.cal\"");
}

TEST_F(WlanDriver, FirmwareDownloadFailures) {
  uint32_t status = 0;
  // Unsupported type: nothing runs, the property is left alone.
  property_set(kWlanStatusProperty, "before");
  // 3 is the first type past the supported 0 to 2.
  EXPECT_EQ(RG_CMN_DRV_WLAN_download_firmware(3, 0, 0, &status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(sysops_.empty());
  EXPECT_EQ(prop(kWlanStatusProperty), "before");

  // eth0 never comes up: 40 tries 50 ms apart.
  chip_.fail_up_times(-1);
  status = 0;
  EXPECT_EQ(RG_CMN_DRV_WLAN_download_firmware(0, 0, 0, &status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(g_sleeps.size(), 40u);
  EXPECT_EQ(prop(kWlanStatusProperty), "failed");

  // Up, but the chip does not answer: status 1, property as it was.
  chip_.fail_up_times(0);
  // The load and eth0 both succeed here, so the failure comes from the chip request alone.
  chip_.fail_cmd(kWlcGetElp);
  property_set(kWlanStatusProperty, "before");
  status = 0;
  EXPECT_EQ(RG_CMN_DRV_WLAN_download_firmware(1, 0, 0, &status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(prop(kWlanStatusProperty), "before");
}

// Neither call unloads the module within the test: both set the load property to "unload" and
// report success.
TEST_F(WlanDriver, PowerDownAndResetAskForTheUnload) {
  uint32_t status = 1;
  EXPECT_EQ(RG_CMN_DRV_WLAN_power_enable(nullptr, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(prop(kWlanLoadProperty), "unload");
  // Cleared so that the value checked next can only come from the reset.
  property_set(kWlanLoadProperty, "");
  status = 1;
  EXPECT_EQ(RG_CMN_DRV_WLAN_reset_ic(1, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(prop(kWlanLoadProperty), "unload");
}

TEST_F(WlanDriver, MacAddressFromEth0AndToThePartition) {
  const uint8_t hw[6] = {0x00, 0x90, 0x4c, 0xaa, 0xbb, 0xcc};
  chip_.set_mac(hw);
  uint8_t mac[6] = {};
  uint32_t status = 1;
  EXPECT_EQ(RG_CMN_DRV_WLAN_read_mac_address(mac, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(std::memcmp(mac, hw, 6), 0);

  const uint8_t unit[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  // No partition folder: the file cannot be created.
  status = 0;
  // A failed write returns err 1 as well as status 1, whereas the failed read at the end of this
  // test keeps err 0.
  EXPECT_EQ(RG_CMN_DRV_WLAN_write_mac_address(unit, &status), 1);
  EXPECT_EQ(status, 1u);
  // The update marker must not appear when the address was not stored.
  EXPECT_FALSE(fs::exists(root_.host(kPdsUpdateMarker)));

  fs::create_directories(root_.host("/pds/wifi"));
  fs::create_directories(root_.host("/pds/misc"));
  EXPECT_EQ(RG_CMN_DRV_WLAN_write_mac_address(unit, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(root_.read(kWlanMacFile), std::string("\x11\x22\x33\x44\x55\x66", 6));
  EXPECT_EQ(root_.read(kPdsUpdateMarker), kPdsUpdateMarkerText);
  // No temporary file may stay beside the finished one.
  EXPECT_FALSE(fs::exists(root_.host(std::string(kWlanMacFile) + ".tmp")));

  // Without the chip's socket the read fails cleanly.
  rigd_test::WlanTestRoot other;
  status = 0;
  EXPECT_EQ(RG_CMN_DRV_WLAN_read_mac_address(mac, &status), 0);
  EXPECT_EQ(status, 1u);
}

// The gap is the packet's air time multiplied by (100 - duty) / duty, so duty 50 gives a factor of
// 1, duty 25 gives 3 and duty 10 gives 9. The 25 percent row also pins the rounding: 8192 / 11 is
// 744.7, and 3 x (744.7 + 96) is 2522, while dropping the fraction before multiplying would give
// 2520. At duty 100 the gap is a fixed 20 with length 0, whatever the rate.
TEST_F(WlanDriver, PacketGap) {
  struct Case {
    uint8_t duty;
    uint32_t rate;
    uint32_t preamble;
    uint32_t gap;
    uint32_t len;
  } cases[] = {
      {50, 5, 0, 1557, 1024},   // 8192 bits at 6 Mbit/s + 192 us
      {100, 12, 0, 20, 0},      // continuous
      {100, 0, 3, 20, 0},
      {50, 0, 0, 192, 0},       // code 0: no payload, the preamble alone
      {50, 1, 1, 468, 93},      // 744 bits at 2 Mbit/s + 96 us
      {25, 3, 254, 2522, 1024}, // 3 x (8192 bits at 11 Mbit/s + 96 us)
      {10, 39, 4, 1386, 1024},  // 9 x (8192 bits at 65 Mbit/s + 28 us)
  };
  for (const Case& c : cases) {
    uint32_t gap = 0;
    uint32_t len = 0;
    rg_cmn_drv_wlan_packet_gap(c.duty, c.rate, c.preamble, &gap, &len);
    EXPECT_EQ(gap, c.gap) << int(c.duty) << " " << c.rate;
    EXPECT_EQ(len, c.len) << int(c.duty) << " " << c.rate;
  }
}

TEST_F(WlanDriver, PacketTransmitTest) {
  uint32_t status = 1;
  EXPECT_EQ(RG_CMN_DRV_WLAN_set_tx_attributes(1, 6, 15, 50, 5, 0xabcd, 0, 2, &status), 0);
  EXPECT_EQ(status, 0u);
  // The packet engine is stopped before anything is changed and started last. The rate goes out in
  // units of 500 kbit/s, so 6 Mbit/s becomes 12, and the power in quarter units, so 15 becomes 60.
  EXPECT_EQ(chip_.trace(), (Trace{"mpc=0", "2 set", "pkteng=", "142 set 2", "30 set 6", "bg_rate=12",
                                  "36 set 1", "30 set 6", "qtxpower=60", "pkteng="}));
  auto calls = chip_.calls();
  const auto& start = calls.back().value;
  ASSERT_EQ(start.size(), 32u);
  EXPECT_EQ(start[0], 1);
  // The gap is stored low byte first: 1557 is 0x0615, so byte 4 holds 0x15 and byte 5 holds 0x06.
  EXPECT_EQ(start[4] | start[5] << 8, 1557);
  EXPECT_EQ(start[13], 0x04);  // 1024 bytes

  uint32_t running = 0, power = 0, rate = 0, preamble = 0, mode = 0;
  uint8_t channel = 0;
  EXPECT_EQ(RG_CMN_DRV_WLAN_get_tx_attributes(&running, &channel, &power, &rate, &preamble, &mode,
                                              &status),
            0);
  EXPECT_EQ(running, 1u);
  EXPECT_EQ(channel, 6);
  EXPECT_EQ(power, 15u);
  EXPECT_EQ(rate, 5u);
  EXPECT_EQ(preamble, 0u);
  EXPECT_EQ(mode, 2u);

  // A carrier tone afterwards changes power and mode only.
  chip_.clear_calls();
  // Channel 11 reaches the chip in the last request, but the getter afterwards still reports
  // channel 6 and rate 5 from the packet test. Code that reads the attributes back after a tone
  // must not take them for the tone's own.
  EXPECT_EQ(RG_CMN_DRV_WLAN_set_tx_attributes(2, 11, 10, 0, 3, 0, 254, 1, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(chip_.trace(), (Trace{"mpc=0", "2 set", "pkteng=", "qtxpower=40", "2 set", "163 set",
                                  "92 set 11"}));
  RG_CMN_DRV_WLAN_get_tx_attributes(&running, &channel, &power, &rate, &preamble, &mode, &status);
  EXPECT_EQ(channel, 6);
  EXPECT_EQ(rate, 5u);
  EXPECT_EQ(power, 10u);
  EXPECT_EQ(mode, 1u);
}

TEST_F(WlanDriver, McsAndEvmTest) {
  uint32_t status = 1;
  EXPECT_EQ(RG_CMN_DRV_WLAN_set_tx_attributes(3, 36, 12, 50, 17, 0, 3, 0, &status), 0);
  EXPECT_EQ(status, 0u);
  // Channel 36 sends 1 in request 142, where channel 6 sent 2 in the packet test. Power 12 becomes
  // 48 in quarter units.
  EXPECT_EQ(chip_.trace(),
            (Trace{"mpc=0", "2 set", "pkteng=", "142 set 1", "30 set 36", "nrate=129", "3 set",
                   "mimo_preamble=0", "2 set", "sgi_tx=1", "30 set 36", "qtxpower=48", "2 set",
                   "163 set", "60 set"}));
  auto calls = chip_.calls();
  // The first four bytes are the channel, low byte first.
  const std::vector<uint8_t> evm = {36, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(calls.back().value, evm);
}

TEST_F(WlanDriver, TransmitFailures) {
  struct Case {
    uint32_t rate;
    int err;
  } cases[] = {{4, 1}, {13, 1}, {40, 1}};
  // Rate codes the driver does not accept give err 1 with status 1; a chip failure, tested further
  // down, keeps err 0 and shows in the status alone.
  for (const Case& c : cases) {
    uint32_t status = 0;
    EXPECT_EQ(RG_CMN_DRV_WLAN_set_tx_attributes(1, 6, 15, 50, c.rate, 0, 0, 0, &status), c.err);
    EXPECT_EQ(status, 1u);
  }
  uint32_t running = 9, power = 9, rate = 9, preamble = 9, mode = 9, status = 1;
  uint8_t channel = 0;
  RG_CMN_DRV_WLAN_get_tx_attributes(&running, &channel, &power, &rate, &preamble, &mode, &status);
  // None of the refused calls passed rate 3 or preamble 254, so these values show that a refused
  // call does not store its rate or preamble.
  EXPECT_EQ(running, 0u);
  EXPECT_EQ(channel, 6);
  EXPECT_EQ(rate, 3u);
  EXPECT_EQ(preamble, 254u);

  // A failing chip call marks the status but the sequence goes on.
  chip_.fail_var("qtxpower");
  status = 0;
  EXPECT_EQ(RG_CMN_DRV_WLAN_set_tx_attributes(1, 6, 15, 50, 5, 0, 0, 0, &status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(has_line("RIGD ERROR:RG_CMN_DRV_WLAN_set_tx_attributes(", ") wlmTxPowerSet FAILURE"));
  // The engine start still goes out last, even though setting the power failed.
  EXPECT_EQ(chip_.trace().back(), "pkteng=");
}

// Builds one access point for the simulated scan; n becomes the last address byte, by which the
// tests tell entries apart.
rigd_test::WlanSimAp ap(uint8_t n, const std::string& ssid, uint16_t cap, uint8_t ctl, uint8_t spec,
                        int16_t rssi) {
  rigd_test::WlanSimAp a{};
  const uint8_t b[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, n};
  std::memcpy(a.bssid, b, 6);
  a.capability = cap;
  a.ssid = ssid;
  a.control_channel = ctl;
  a.chanspec_low = spec;
  a.rssi = rssi;
  return a;
}

TEST_F(WlanDriver, ScanCollectsAccessPoints) {
  // The two records cover both sources of the channel: with control channel 0 the low chanspec
  // byte is used, giving 6, while control channel 11 wins over chanspec 3. The 40-character name
  // is cut to 32.
  chip_.set_scan({ap(1, "factory", 0x0001, 0, 6, -40), ap(2, std::string(40, 'x'), 0x0002, 11, 3, -87)},
                 2);
  chip_.set_scan_busy(2);
  const uint8_t addr[6] = {};
  const uint8_t channels[14] = {6, 11};
  std::vector<RgWlanScanEntry> e(kWlanScanEntries);
  uint32_t count = 0;
  uint32_t status = 1;
  EXPECT_EQ(RG_CMN_DRV_WLAN_scan(addr, 3, 250, 0, 0, channels, 2, e.data(), &count, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(count, 2u);
  // The first wait is the 250 passed in. The results are then asked for three times, two busy
  // answers and a good one, with half a second for each.
  EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{250, 500000, 500000, 500000}));
  EXPECT_EQ(e[0].bssid[5], 1);
  // Capability 0x0001 is reported as kind 2, and 0x0002 below as kind 1.
  EXPECT_EQ(e[0].kind, 2u);
  EXPECT_EQ(e[0].channel, 6);
  EXPECT_EQ(e[0].rssi, -40);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(e[0].ssid), e[0].ssid_len), "factory");
  EXPECT_EQ(e[1].kind, 1u);
  EXPECT_EQ(e[1].channel, 11);
  EXPECT_EQ(e[1].rssi, -87);
  EXPECT_EQ(e[1].ssid_len, 32);
  // The scan asks for infrastructure networks, actively.
  auto calls = chip_.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].cmd, kWlcScan);
  EXPECT_EQ(calls[0].value[42], 0);
  EXPECT_EQ(calls[0].value[43], 0);
  // The number of channels passed in.
  EXPECT_EQ(calls[0].value[60], 2);
}

TEST_F(WlanDriver, ScanOfFortyFillsThirtyTwo) {
  std::vector<rigd_test::WlanSimAp> aps;
  for (uint8_t i = 0; i < 40; ++i) aps.push_back(ap(i, "ap", 0, 1, 1, -50));
  chip_.set_scan(aps, 40);
  std::vector<RgWlanScanEntry> e(kWlanScanEntries + 1);
  // The extra entry past the driver's limit is filled with a pattern, so any write beyond the 32nd
  // shows up.
  std::memset(&e[kWlanScanEntries], 0x5a, sizeof(RgWlanScanEntry));
  ScanOutcome o = plain_scan(e.data());
  EXPECT_EQ(o.err, 0);
  EXPECT_EQ(o.status, 0u);
  // The count is what the chip found, not what was stored. A caller that loops over the entries
  // has to stop at kWlanScanEntries itself.
  EXPECT_EQ(o.count, 40u);
  EXPECT_EQ(e[31].bssid[5], 31);
  EXPECT_EQ(e[kWlanScanEntries].bssid[5], 0x5a);  // nothing past the caller's 32
}

TEST_F(WlanDriver, ScanResultsThatLieStayInsideTheBuffer) {
  // A record claiming length 0 and a count far beyond what the buffer holds.
  auto raw = rigd_test::wlan_sim_scan_buffer({ap(7, "one", 0, 1, 1, -1)}, 30);
  // The first record starts at byte 12 and the low byte of its length is 4 bytes in. A walk that
  // trusted this 0 would stay on the same record for all 30 claimed entries.
  raw[12 + 4] = 0;
  chip_.set_scan_raw(raw);
  std::vector<RgWlanScanEntry> e(kWlanScanEntries);
  ScanOutcome o = plain_scan(e.data());
  EXPECT_EQ(o.err, 0);
  EXPECT_EQ(o.status, 0u);
  EXPECT_EQ(o.count, 1u) << "only the entries filled";
  EXPECT_EQ(e[0].bssid[5], 7);

  chip_.fail_cmd(kWlcScanResults);
  o = plain_scan(e.data(), 0);
  EXPECT_EQ(o.err, 0);
  EXPECT_EQ(o.status, 1u);
  chip_.fail_cmd(kWlcScan);
  o = plain_scan(e.data(), 0);
  EXPECT_EQ(o.err, 0);
  EXPECT_EQ(o.status, 1u);
  EXPECT_TRUE(log_.contains("RIGD: RG_CMN_DRV_WLAN_scan chan_count 0 chan[0] 0 chan[1] 0 bss_type 1 "
                            "active 0 passive 0"));
}

// Results are differences from the counters read at the start. The first two counters grow by 60
// and 40, which gives 100 frames for rates -1 and 16; the third grows by 30, which is the answer
// for rate 5; the last goes from 9 to 12, so 3 CRC errors.
TEST_F(WlanDriver, ReceiveCounts) {
  struct Case {
    int32_t rate;
    bool engine;
    uint32_t frames;
  } cases[] = {{-1, true, 100}, {16, true, 100}, {5, false, 30}};
  for (const Case& c : cases) {
    chip_.clear_calls();
    chip_.set_counters(1000, 500, 70, 9);
    uint32_t status = 1;
    EXPECT_EQ(RG_CMN_DRV_WLAN_start_rcv_packets(6, c.rate, &status), 0);
    EXPECT_EQ(status, 0u);
    chip_.set_counters(1060, 540, 100, 12);
    uint32_t frames = 0, crc = 0;
    EXPECT_EQ(RG_CMN_DRV_WLAN_query_rcv_packets(&frames, &crc, &status), 0);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(frames, c.frames) << c.rate;
    EXPECT_EQ(crc, 3u);
    int engine_calls = 0;
    for (const auto& t : chip_.trace()) engine_calls += t == "pkteng=" ? 1 : 0;
    // With the packet engine in use there are two requests, one from the start and one from the
    // query; otherwise there are none.
    EXPECT_EQ(engine_calls, c.engine ? 2 : 0) << c.rate;
  }
  // Counters that cannot be read leave the outputs alone.
  chip_.fail_var("counters");
  uint32_t frames = 77, crc = 77, status = 0;
  EXPECT_EQ(RG_CMN_DRV_WLAN_query_rcv_packets(&frames, &crc, &status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(frames, 77u);
}

TEST_F(WlanDriver, Rssi) {
  uint32_t status = 1;
  EXPECT_EQ(RG_CMN_DRV_WLAN_start_rssi(44, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(chip_.trace(), (Trace{"mpc=0", "2 set", "142 set 1", "30 set 44", "pkteng="}));
  // Set after the start call, so the query has to read the level afresh.
  chip_.set_rssi(-61);
  uint32_t out[4] = {};
  EXPECT_EQ(RG_CMN_DRV_WLAN_query_rssi(out, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(out[0], 32u);
  // The level is signed but travels in an unsigned word: -61 is stored as 4294967235, and readers
  // must cast it back.
  EXPECT_EQ(static_cast<int32_t>(out[1]), -61);
  EXPECT_EQ(out[2] + out[3], 0u);
  chip_.fail_var("pkteng_stats");
  EXPECT_EQ(RG_CMN_DRV_WLAN_query_rssi(out, &status), 0);
  EXPECT_EQ(status, 1u);
}

TEST_F(WlanDriver, UnsupportedOperations) {
  uint8_t in[1] = {0};
  uint8_t out[300];
  uint32_t n = 0;
  uint32_t status = 1;
  // An unsupported operation gives err 3 with status 1. The null output buffer below gives err 1
  // instead, so the arguments are checked first.
  EXPECT_EQ(RG_CMN_DRV_WLAN_send_raw_command(in, 1, out, &n, &status), 3);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(RG_CMN_DRV_WLAN_send_raw_command(in, 1, nullptr, &n, &status), 1);
  status = 0;
  EXPECT_EQ(RG_CMN_DRV_WLAN_calibrate(6, 1, 2, &status), 3);
  EXPECT_EQ(status, 1u);
}

}  // namespace
