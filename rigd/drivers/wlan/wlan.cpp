/*
 * Implements the factory's WLAN operations on top of the wlm calls and a few direct socket ioctls.
 * Loading the driver comes first: the module is inserted, the interface brought up and the
 * firmware asked for an answer, after which scans and radio tests can talk to the chip. Receive
 * tests come in pairs, where a start call stores counter baselines in g_rx and a later query
 * subtracts them. Transmit settings are kept in g_tx so that they can be reported back without
 * asking the chip. Most chip failures are logged and reported through status while the function
 * itself returns 0, so callers must look at both.
 */
#include "drivers/wlan/wlan.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/rg_bytes.h"
#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/common/driver_status.h"
#include "drivers/common/file_replace.h"
#include "drivers/common/unique_fd.h"
#include "drivers/pds/pds.h"
#include "drivers/wlan/wlan_netif.h"
#include "drivers/wlan/wlm.h"
#include "properties/properties.h"
#include "sysops/sysops.h"

namespace {

// Holds the settings last requested through set_tx_attributes, not values read from the chip.
RgWlanTxAttributes g_tx;
// Written by start_rcv_packets and read by query_rcv_packets; a query is only meaningful after a
// start.
RgWlanRxState g_rx;
RgWlanSleep g_sleep = nullptr;

// A replacement is called even for 0 microseconds, whereas usleep is skipped then.
void pause_us(uint32_t us) {
  if (g_sleep != nullptr) {
    g_sleep(us);
  } else if (us > 0) {
    usleep(us);
  }
}

// For legacy codes chip_rate counts units of 0.5 Mbit/s, so 11 means 5.5. For codes from 16 up it
// is an MCS index from 0 to 7.
struct RateRow {
  uint32_t code;
  uint32_t chip_rate;
  double mbps;
};

// Codes 16 to 23 and 32 to 39 share the MCS indexes 0 to 7 and differ in guard interval: codes 23
// and 39 both give index 7, but 72.22 against 65 Mbit/s. The code numbers have gaps, so rows are
// searched by code and not indexed.
constexpr RateRow kRates[] = {
    {0, 2, 1},        {1, 4, 2},        {2, 11, 5.5},     {3, 22, 11},      {5, 12, 6},
    {6, 18, 9},       {7, 24, 12},      {8, 36, 18},      {9, 48, 24},      {10, 72, 36},
    {11, 96, 48},     {12, 108, 54},    {16, 0, 7.22},    {17, 1, 14.4},    {18, 2, 21.67},
    {19, 3, 28.89},   {20, 4, 43.33},   {21, 5, 57.78},   {22, 6, 65},      {23, 7, 72.22},
    {32, 0, 6.5},     {33, 1, 13},      {34, 2, 19.5},    {35, 3, 26},      {36, 4, 39},
    {37, 5, 52},      {38, 6, 58.5},    {39, 7, 65},
};

// Microseconds of preamble, indexed by preamble codes 0 to 4.
constexpr uint32_t kPreambleTimes[] = {192, 96, 96, 36, 28};

// Decides which rate call and which preamble call apply. It doesn't prove that a code exists, so
// translate the code first.
bool legacy_rate(uint32_t code) { return code <= 13; }

// The adapter set-up every receive test starts with; failures only mark
// the status.
void rx_prepare(const char* op, uint8_t channel, uint32_t* status) {
  // Later steps run even when an earlier one fails. The status is only ever raised here, so the
  // caller has to set it to 0 beforehand.
  wlmOpenInterface();
  if (wlmMinPowerConsumption(0) == 0) {
    rg_log_error("%s(%d) wlmMinPowerConsumption FAILURE", op, __LINE__);
    *status = 1;
  }
  if (wlmEnableAdapterUp(1) == 0) {
    rg_log_error("%s(%d) wlmEnableAdapterUp FAILURE", op, __LINE__);
    *status = 1;
  }
  if (wlmChannelSet(channel) == 0) {
    rg_log_error("%s(%d) wlmChannelSet FAILURE", op, __LINE__);
    *status = 1;
  }
}

// The unload is requested through a property. Status 0 therefore means that the request was
// stored, not that the module is already gone.
int power_down(const char* op, uint32_t* status) {
  if (property_set(kWlanLoadProperty, "unload") == -1) {
    rg_log_error("%s(%d) unload driver failed", op, __LINE__);
    *status = 1;
  } else {
    *status = 0;
  }
  return 0;
}

}  // namespace

void rg_cmn_drv_wlan_set_sleep(RgWlanSleep sleep) { g_sleep = sleep; }

// Also clears the band remembered by the wlm layer, so the next channel set sends its band again.
// A replaced sleep function stays in place.
void rg_cmn_drv_wlan_reset_state() {
  g_tx = RgWlanTxAttributes{};
  g_rx = RgWlanRxState{};
  wlm_band = kWlmBandNone;
}

// Either output may be null. For an unknown code the outputs keep their old values, which
// packet_gap relies on for its default.
int rg_cmn_drv_wlan_translate_rate(uint32_t code, uint32_t* chip_rate, double* mbps) {
  for (const RateRow& r : kRates) {
    if (r.code == code) {
      if (chip_rate != nullptr) *chip_rate = r.chip_rate;
      if (mbps != nullptr) *mbps = r.mbps;
      return 0;
    }
  }
  return -1;
}

// Picks the pause that makes frames fill duty_cycle percent of the time. With duty 50, rate code 3
// and preamble 254, 1024 bytes at 11 Mbit/s take about 744.7 us, plus 96 us of preamble. The gap
// then equals that air time, cut to 840 us.
void rg_cmn_drv_wlan_packet_gap(uint8_t duty_cycle, uint32_t data_rate, uint32_t preamble,
                                uint32_t* gap_us, uint32_t* frame_len) {
  // Keeps the division below away from 0. Outside 1 to 99 a fixed 20 us gap is given with frame
  // length 0.
  if (duty_cycle < 1 || duty_cycle > 99) {
    *frame_len = 0;
    *gap_us = 20;
    return;
  }
  // Stays at 1 Mbit/s when the rate code isn't in the table, because the result of the lookup is
  // not checked.
  double mbps = 1;
  rg_cmn_drv_wlan_translate_rate(data_rate, nullptr, &mbps);
  // The slowest codes use shorter frames to limit air time: code 2 gives 186 bytes instead of
  // 1024.
  uint32_t len = data_rate > 2 ? 1024 : 93 * data_rate;
  // Codes past the table, such as 254, count as 96 us.
  uint32_t pre = preamble < 5 ? kPreambleTimes[preamble] : 96;
  double air = 8.0 * len / (mbps * 1000000.0) + pre * 0.000001;
  // If air time is d percent of a period, the rest is (100 / d - 1) times the air time; a duty of
  // 25 gives a gap three times as long as the frame.
  float gap = static_cast<float>((100.0 / duty_cycle - 1.0) * air);
  gap = gap * 1000000.0f;
  *frame_len = len;
  *gap_us = static_cast<uint32_t>(gap);
}

int RG_CMN_DRV_WLAN_send_raw_command(const uint8_t* data, uint32_t len, uint8_t* out,
                                     uint32_t* out_len, uint32_t* status) {
  (void)len;
  if (data == nullptr || out == nullptr || out_len == nullptr || status == nullptr) return 1;
  return kRgDrvErrNotSupported;
}

int RG_CMN_DRV_WLAN_calibrate(uint8_t channel, uint16_t a, uint16_t b, uint32_t* status) {
  (void)channel;
  (void)a;
  (void)b;
  if (status == nullptr) return 1;
  *status = 1;
  return kRgDrvErrNotSupported;
}

// Goes from module to interface to firmware, each step depending on the one before. A failed step
// ends the load with status 1 and return value 0; only a null status pointer returns 1.
int RG_CMN_DRV_WLAN_download_firmware(uint16_t type, uint32_t unused1, uint32_t unused2,
                                      uint32_t* status) {
  static const char* const op = "RG_CMN_DRV_WLAN_download_firmware";
  (void)unused1;
  (void)unused2;
  if (status == nullptr) return 1;
  const char* command = nullptr;
  if (type == 1) {
    rg_log("%s(%d) Loading firmware type %d PROD", op, __LINE__, type);
    command = kWlanProdInsmod;
  } else if (type == 0) {
    rg_log("%s(%d) Loading firmware type %d MFG", op, __LINE__, type);
    command = kWlanMfgInsmod;
  } else if (type == 2) {
    // Types 0 and 2 run the same command; only the log line differs.
    rg_log("%s(%d) Loading firmware type %d MFG FROM k9t location", op, __LINE__, type);
    command = kWlanMfgInsmod;
  } else {
    rg_log_error("%s(%d) Not supported firmware type %d", op, __LINE__, type);
    *status = 1;
    return 0;
  }
  // Publishes the failure in the status property as well as in the caller's status. It returns 0
  // because the call itself was valid.
  auto failed = [&]() {
    property_set(kWlanStatusProperty, "failed");
    *status = 1;
    return 0;
  };
  // Only a shell that did not start counts: insmod's own exit code says
  // nothing about whether the module was already in.
  if (platform::sys::shell(command) == -1) {
    rg_log_error("%s(%d) load wlan driver failed", op, __LINE__);
    return failed();
  }
  if (rg_wlan_ifc_init() < 0) {
    rg_log_error("%s(%d) ifc_init failed\n", op, __LINE__);
    return failed();
  }
  int tries = 0;
  int r = -1;
  // The interface may not exist right after the module is inserted, so each try waits 50 ms first.
  // After 40 tries, about 2 seconds, the load is given up.
  while (tries < 40) {
    pause_us(50000);
    ++tries;
    r = rg_wlan_ifc_up(kWlmInterface);
    if (r != -1) break;
  }
  if (r == -1) {
    rg_log_error("%s(%d) ifconfig up for eth0 failed", op, __LINE__);
    return failed();
  }
  rg_log("%s(%d) ifc_up worked in %d ms \n", op, __LINE__, tries * 50);
  wlmOpenInterface();
  uint32_t elp = 0;
  // An interface that came up doesn't show that the firmware runs. The value read is not used;
  // only the fact that the chip answered counts.
  if (wlmELPGet(&elp) == 0) {
    rg_log_error("%s(%d) load driver failed no response to wlmELPGet command", op, __LINE__);
    *status = 1;
    return 0;
  }
  *status = 0;
  property_set(kWlanStatusProperty, "up");
  return 0;
}

// Despite its name this requests an unload, just as reset_ic does. Use download_firmware to bring
// the driver back.
int RG_CMN_DRV_WLAN_power_enable(const void* unused, uint32_t* status) {
  (void)unused;
  if (status == nullptr) return 1;
  rg_log("%s(%d) Powering down WLAN", "RG_CMN_DRV_WLAN_power_enable", __LINE__);
  return power_down("RG_CMN_DRV_WLAN_power_enable", status);
}

// The mode is only logged and doesn't change what happens.
int RG_CMN_DRV_WLAN_reset_ic(uint16_t mode, uint32_t* status) {
  if (status == nullptr) return 1;
  rg_log("%s(%d) Shutting down chip mode %d", "RG_CMN_DRV_WLAN_reset_ic", __LINE__, mode);
  return power_down("RG_CMN_DRV_WLAN_reset_ic", status);
}

// Asks the running interface, not the file that write_mac_address stores, so the driver must be
// loaded. The output is left untouched on failure.
int RG_CMN_DRV_WLAN_read_mac_address(uint8_t mac[6], uint32_t* status) {
  static const char* const op = "RG_CMN_DRV_WLAN_read_mac_address";
  if (mac == nullptr || status == nullptr) return 1;
  RgUniqueFd sock(rg_wlan_net_socket());
  if (!sock.valid()) {
    rg_log_error("%s(%d) Failed to create socket", op, __LINE__);
    *status = 1;
    return 0;
  }
  // Zeroing the struct and copying at most IFNAMSIZ - 1 characters guarantees a terminated name,
  // which strncpy alone would not.
  struct ifreq ifr{};
  std::strncpy(ifr.ifr_name, kWlmInterface, IFNAMSIZ - 1);
  if (rg_wlan_net_ioctl(sock.get(), kWlanSiocGifHwAddr, &ifr) < 0) {
    rg_log_error("%s(%d) Failed ioctl command", op, __LINE__);
    *status = 1;
    return 0;
  }
  std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  *status = 0;
  return 0;
}

// Unlike most operations here, a failure returns 1 as well as setting status 1.
int RG_CMN_DRV_WLAN_write_mac_address(const uint8_t mac[6], uint32_t* status) {
  static const char* const op = "RG_CMN_DRV_WLAN_write_mac_address";
  if (mac == nullptr || status == nullptr) return 1;
  *status = 1;
  // Replaced whole with the owner and mode the WLAN service reads it by:
  // a failure never leaves half an address behind.
  RgReplaceResult r = rg_replace_file(kWlanMacFile, std::span(mac, 6), kPdsFileMode);
  if (!r.ok()) {
    if (r.failed == RgReplaceStep::kOpen) {
      rg_log_error("%s(%d) Failed to create MAC file %s errno %d (%s)", op, __LINE__, kWlanMacFile,
                   r.error, std::strerror(r.error));
    } else if (r.failed == RgReplaceStep::kClose) {
      rg_log_error("%s(%d) Failed to close wlan MAC file errno %d (%s)", op, __LINE__, r.error,
                   std::strerror(r.error));
    } else {
      rg_log_error("%s(%d) Failed to write wlan MAC file errno %d (%s)", op, __LINE__, r.error,
                   std::strerror(r.error));
    }
    return 1;
  }
  // The marker follows the successful replacement, and status turns 0 only after both. If the
  // marker fails, the new address file is already in place although failure is reported.
  if (rg_cmn_drv_pdb_set_update_marker(op) != 0) return 1;
  *status = 0;
  return 0;
}

// Opens a socket for each call, so callers share no descriptor. The result is -1 on failure and
// otherwise whatever the ioctl returned.
int bcm_ioctl(uint32_t cmd, void* buf, uint32_t len) {
  RgUniqueFd sock(rg_wlan_net_socket());
  if (!sock.valid()) {
    rg_log_error("%s(%d) Socket open failed", "bcm_ioctl", __LINE__);
    return -1;
  }
  struct ifreq ifr{};
  std::strncpy(ifr.ifr_name, kWlmInterface, IFNAMSIZ - 1);
  // The request carries only a pointer to this record, and the record in turn points to the
  // caller's buffer. Both must stay alive until the ioctl returns.
  WlmCommandRecord rec{};
  rec.cmd = cmd;
  rec.buf = buf;
  rec.len = len;
  rec.set = 0;
  ifr.ifr_data = static_cast<char*>(static_cast<void*>(&rec));
  int r = rg_wlan_net_ioctl(sock.get(), kWlanSiocDevPrivate, &ifr);
  if (r < 0) {
    rg_log_error("%s(%d) ioctl failed error %s", "bcm_ioctl", __LINE__, std::strerror(errno));
    return -1;
  }
  return r;
}

// Starts a scan, polls for its results and unpacks the chip's records into entries. The caller
// must provide room for kWlanScanEntries entries and must not read past that number, even if count
// comes back larger.
int RG_CMN_DRV_WLAN_scan(const uint8_t address[6], uint32_t bss_type, uint32_t delay_us,
                         uint32_t active_time, uint32_t passive_time, const uint8_t channels[14],
                         uint32_t channel_count, RgWlanScanEntry* entries, uint32_t* count,
                         uint32_t* status) {
  static const char* const op = "RG_CMN_DRV_WLAN_scan";
  if (address == nullptr || channels == nullptr || entries == nullptr || count == nullptr ||
      status == nullptr) {
    return 1;
  }
  // Reads the first two channels whatever channel_count says, so the array has to hold at least
  // two.
  rg_log("%s chan_count %d chan[0] %d chan[1] %d bss_type %d active %d passive %d", op,
         static_cast<int>(channel_count), channels[0], channels[1], static_cast<int>(bss_type),
         static_cast<int>(active_time), static_cast<int>(passive_time));
  pause_us(delay_us);
  wlmOpenInterface();
  if (wlmScan(address, 0, 0, channels, channel_count, static_cast<int32_t>(active_time),
              static_cast<int32_t>(passive_time)) == 0) {
    rg_log_error("%s(%d) Failed scan command", op, __LINE__);
    *status = 1;
    return 0;
  }
  // The nothrow form turns a lack of memory into status 1 instead of an exception.
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kWlanScanBufferSize]);
  if (!buf) {
    rg_log_error("%s(%d) Failed to allocate buffer", op, __LINE__);
    *status = 1;
    return 0;
  }
  uint8_t* b = buf.get();
  std::memset(b, 0, kWlanScanBufferSize);
  // The request's first word tells the chip how much room the buffer has.
  rg_put_le32(b, kWlanScanBufferSize);
  int r = -1;
  // The scan runs on after its command returns, so results are asked for up to 14 times with half
  // a second before each try, about 7 seconds in all.
  for (int i = 0; i < 14; ++i) {
    pause_us(500000);
    r = bcm_ioctl(kWlcScanResults, b, kWlanScanBufferSize);
    if (r == 0) break;
  }
  if (r < 0) {
    rg_log_error("%s(%d) Scan results query failed ", op, __LINE__);
    *status = 1;
    return 0;
  }
  uint32_t reported = rg_get_le32(b + 8);
  rg_log("%s(%d) found %d APs ", op, __LINE__, static_cast<int>(reported));
  // Records begin after three 32-bit words, the last of which is the count read above.
  size_t off = 12;
  uint32_t filled = 0;
  bool cut_short = false;  // the records ended before the chip's count
  for (uint32_t i = 0; i < reported && i < kWlanScanEntries; ++i) {
    // Every field read lies inside the buffer; a record that does not fit
    // or names no length ends the walk.
    if (off + 89 > kWlanScanBufferSize) {
      cut_short = true;
      break;
    }
    const uint8_t* rec = b + off;
    uint32_t version = rg_get_le32(rec);
    uint32_t rec_len = rg_get_le32(rec + 4);
    if (version == 107) rg_log("%s Legacy bss_info used apnum %d !", op, static_cast<int>(i));
    RgWlanScanEntry& e = entries[i];
    std::memcpy(e.bssid, rec + 8, 6);
    uint16_t capability = rg_get_le16(rec + 16);
    // Bit 0x2 of the 802.11 capability field marks an independent (ad hoc) network.
    e.kind = (capability & 0x2) != 0 ? 1 : 2;
    // Byte 88 is preferred, and byte 72 is used when it is 0.
    e.channel = rec[88] != 0 ? rec[88] : rec[72];
    // The signal level is a signed 16-bit value: 0xffc4 has to become -60 and not 65476.
    e.rssi = static_cast<int16_t>(rg_get_le16(rec + 78));
    // The length byte comes from the received record, so it is capped at 32 before the copy;
    // otherwise a larger value would overrun the entry's ssid array.
    e.ssid_len = rec[18] > kWlanMaxSsid ? static_cast<uint8_t>(kWlanMaxSsid) : rec[18];
    std::memcpy(e.ssid, rec + 19, e.ssid_len);
    // Counted before the length check, because this record's fields are already copied even if the
    // next one can't be located.
    filled = i + 1;
    // The subtraction can't wrap, as the check at the top of the loop left at least 89 bytes after
    // off. A zero length would make the walk read the same record again.
    if (rec_len == 0 || rec_len > kWlanScanBufferSize - off) {
      // A bad length matters only if more records were due. With 3 reported, one in the second
      // record gives a count of 2; in the third it changes nothing.
      cut_short = filled < reported;
      break;
    }
    off += rec_len;
  }
  // Only entries actually filled are reported; a chip count beyond the
  // caller's array (all of it filled) still comes back as the chip's.
  if (cut_short) rg_log("%s(%d) only %d of %d APs readable", op, __LINE__, static_cast<int>(filled),
                        static_cast<int>(reported));
  *count = cut_short ? filled : reported;
  *status = 0;
  return 0;
}

// Leaves the chip receiving so that query_rssi can be called afterwards. The receive start is
// attempted even if the preparation failed, and any failure leaves status at 1.
int RG_CMN_DRV_WLAN_start_rssi(uint8_t channel, uint32_t* status) {
  static const char* const op = "RG_CMN_DRV_WLAN_start_rssi";
  if (status == nullptr) return 1;
  *status = 0;
  rx_prepare(op, channel, status);
  if (wlmRxPacketStart(kWlanTestPeer, 0, 0, 0, 0) == 0) {
    rg_log_error("%s(%d) wlmRxPacketStart FAILURE", op, __LINE__);
    *status = 1;
  }
  return 0;
}

int RG_CMN_DRV_WLAN_query_rssi(uint32_t out[4], uint32_t* status) {
  if (out == nullptr || status == nullptr) return 1;
  wlmOpenInterface();
  int32_t rssi = 0;
  if (wlmRssiGet(&rssi) == 0) {
    rg_log_error("%s(%d) Failed ioctl command", "RG_CMN_DRV_WLAN_query_rssi", __LINE__);
    *status = 1;
    return 0;
  }
  out[0] = 32;
  // The signed level is stored in an unsigned slot, so -60 appears as 0xffffffc4; the reader must
  // cast it back to int32_t.
  out[1] = static_cast<uint32_t>(rssi);
  out[2] = 0;
  out[3] = 0;
  *status = 0;
  return 0;
}

// Stores where the chip's counters stand now, so that the query can report only what arrived
// since. The baseline is read before the packet engine starts, or its first frames would be
// missed.
int RG_CMN_DRV_WLAN_start_rcv_packets(uint8_t channel, int32_t data_rate, uint32_t* status) {
  static const char* const op = "RG_CMN_DRV_WLAN_start_rcv_packets";
  if (status == nullptr) return 1;
  *status = 0;
  rx_prepare(op, channel, status);
  uint32_t counters[3] = {};
  if (wlmGetPacketEngineCounter(counters) == 0) {
    rg_log_error("%s(%d) wlmGetPacketCounters FAILURE", op, __LINE__);
    *status = 1;
  }
  g_rx.base_crc = counters[2];
  // Code -1 and codes above 13 use the packet engine and the first counter; the other codes leave
  // the engine off and use the second. The mode is kept so that the query picks the same counter.
  if (data_rate == -1 || data_rate > 13) {
    g_rx.base_count = counters[0];
    g_rx.engine = 1;
    if (wlmRxPacketStart(kWlanTestPeer, 0, 0, 0, 0) == 0) {
      rg_log_error("%s(%d) wlmRxPacketStart FAILURE", op, __LINE__);
      *status = 1;
    }
  } else {
    g_rx.base_count = counters[1];
    g_rx.engine = 0;
  }
  rg_log("%s(%d) Start RX engine mode %s rate %#x count %d, crccnt %d", op, __LINE__,
         g_rx.engine != 0 ? "TRUE" : "FALSE", static_cast<unsigned>(data_rate),
         static_cast<int>(g_rx.base_count), static_cast<int>(g_rx.base_crc));
  return 0;
}

// The baselines are not moved, so a repeated query still counts from the same start call.
int RG_CMN_DRV_WLAN_query_rcv_packets(uint32_t* frames, uint32_t* crc_errors, uint32_t* status) {
  static const char* const op = "RG_CMN_DRV_WLAN_query_rcv_packets";
  if (frames == nullptr || crc_errors == nullptr || status == nullptr) return 1;
  *status = 0;
  wlmOpenInterface();
  rg_log("%s(%d) count_engine %d", op, __LINE__, g_rx.engine);
  // The engine is stopped before the counters are read, so that it adds no more frames to them.
  // Without engine mode there is nothing to stop.
  if (g_rx.engine != 0 && wlmRxPacketStop() == 0) {
    rg_log_error("%s(%d) wlmRxPacketStop FAILURE", op, __LINE__);
    *status = 1;
  }
  uint32_t counters[3] = {};
  if (wlmGetPacketEngineCounter(counters) == 0) {
    rg_log_error("%s(%d) wlmRxGetReceivedPackets FAILURE", op, __LINE__);
    *status = 1;
  }
  // Outputs are written only if every step worked. Unsigned subtraction stays right when a counter
  // wraps: from 0xfffffff0 to 0x10 gives 32.
  if (*status == 0) {
    *frames = (g_rx.engine != 0 ? counters[0] : counters[1]) - g_rx.base_count;
    *crc_errors = counters[2] - g_rx.base_crc;
  }
  return 0;
}

// Legacy codes set a rate and a preamble; MCS codes set a rate, a MIMO preamble and the guard
// interval. The first failure ends the sequence with earlier settings already applied. A channel
// must have been set before, since wlmRateSet refuses to work without a band.
int bcm_util_set_rate(uint32_t data_rate, uint32_t preamble) {
  static const char* const op = "bcm_util_set_rate";
  uint32_t chip_rate = 0;
  if (rg_cmn_drv_wlan_translate_rate(data_rate, &chip_rate, nullptr) == -1) {
    rg_log_error("%s(%d) rate translate FAILURE data_rate %#x", op, __LINE__, data_rate);
    return -1;
  }
  bool legacy = legacy_rate(data_rate);
  rg_log("wlmRateSet wlmrate %d legacy_mode %d preamble %#x", static_cast<int>(chip_rate),
         legacy ? 1 : 0, preamble);
  if (legacy) {
    if (wlmRateSet(chip_rate) == 0) {
      rg_log_error("%s(%d) wlmRateSet FAILURE", op, __LINE__);
      return -1;
    }
    // Preamble codes 0 and 1 map to the opposite values 1 and 0. Code 254 chooses by rate: 1 for
    // codes up to 3, the rates to 11 Mbit/s, and 0 above. Other codes send -1.
    int32_t value = -1;
    if (preamble == 0) {
      value = 1;
    } else if (preamble == 1) {
      value = 0;
    } else if (preamble == 254) {
      value = data_rate <= 3 ? 1 : 0;
    }
    if (wlmPreambleSet(value) == 0) {
      rg_log_error("%s(%d) wlmPreambleSet FAILURE", op, __LINE__);
      return -1;
    }
    return 0;
  }
  if (wlmMcsRateSet(chip_rate, 0) == 0) {
    rg_log_error("%s(%d) wlmRateSet FAILURE", op, __LINE__);
    return -1;
  }
  // Only codes 3 and 4 name a MIMO preamble, sent as 0 and 1; others, 254 included, send -1.
  int32_t mimo = preamble == 3 ? 0 : preamble == 4 ? 1 : -1;
  if (wlmMimoPreambleSet(mimo) == 0) {
    rg_log_error("%s(%d) wlmMimoPreambleSet FAILURE wlm_preamble %d wlmrate %d", op, __LINE__, mimo,
                 static_cast<int>(chip_rate));
    return -1;
  }
  // Sent for both MCS groups, so that a short guard interval from an earlier call doesn't carry
  // over to codes 32 to 39.
  int32_t sgi = data_rate >= 16 && data_rate <= 23 ? 1 : 0;
  if (wlmShortGuard(sgi) == 0) {
    rg_log_error("%s(%d) wlmShortGuard FAILURE wlm_preamble %d wlmrate %d", op, __LINE__, mimo,
                 static_cast<int>(chip_rate));
    return -1;
  }
  return 0;
}

// Prepares the adapter, stops any running packet test and then starts the chosen waveform. Failed
// chip steps mark the status but don't end the sequence, so later steps still run.
int RG_CMN_DRV_WLAN_set_tx_attributes(uint32_t waveform, uint8_t channel, uint32_t power,
                                      uint8_t duty_cycle, uint32_t data_rate, uint32_t extra,
                                      uint32_t preamble, uint32_t mode, uint32_t* status) {
  static const char* const op = "RG_CMN_DRV_WLAN_set_tx_attributes";
  if (status == nullptr) return 1;
  *status = 0;
  wlmOpenInterface();
  if (wlmMinPowerConsumption(0) == 0) {
    rg_log_error("%s(%d) wlmMinPowerConsumption FAILURE", op, __LINE__);
    *status = 1;
  }
  if (wlmEnableAdapterUp(1) == 0) {
    rg_log_error("%s(%d) wlmEnableAdapterUp FAILURE", op, __LINE__);
    *status = 1;
  }
  // A failed stop is logged without marking the status.
  if (wlmTxPacketStop() == 0) rg_log_error("%s(%d) wlmTxPacketStop FAILURE", op, __LINE__);

  uint32_t chip_rate = 0;
  // Checked before the waveform is looked at, so an unknown rate code is refused even for
  // waveforms that don't use a rate.
  if (rg_cmn_drv_wlan_translate_rate(data_rate, &chip_rate, nullptr) == -1) {
    rg_log_error("%s(%d) translate rate FAILURE date_rate %#x", op, __LINE__, data_rate);
    *status = 1;
    return 1;
  }
  // Converts dBm to the thousandths that wlmTxPowerSet takes: 15 becomes 15000.
  int32_t milli_dbm = static_cast<int32_t>(power) * 1000;
  // The channel comes first because setting a legacy rate needs the band it selects. It is set
  // once more after the rate and preamble.
  auto channel_and_rate = [&]() {
    if (wlmChannelSet(channel) == 0) {
      rg_log_error("%s(%d) wlmChannelSet FAILURE", op, __LINE__);
      *status = 1;
    }
    if (bcm_util_set_rate(data_rate, preamble) != 0) {
      rg_log_error("%s(%d) wlmRateSet FAILURE", op, __LINE__);
      *status = 1;
    }
    if (wlmChannelSet(channel) == 0) {
      rg_log_error("%s(%d) wlmChannelSet FAILURE", op, __LINE__);
      *status = 1;
    }
  };
  auto tx_power = [&]() {
    if (wlmTxPowerSet(milli_dbm) == 0) {
      rg_log_error("%s(%d) wlmTxPowerSet FAILURE", op, __LINE__);
      *status = 1;
    }
  };
  switch (waveform) {
    // The packet stop above has already done the work for this case.
    case 0:
      rg_log("RG_CMN_DRV_WLAN_WAVEFORM_OFF");
      return 0;
    case 1: {
      channel_and_rate();
      tx_power();
      uint32_t gap = 0;
      uint32_t len = 0;
      rg_cmn_drv_wlan_packet_gap(duty_cycle, data_rate, preamble, &gap, &len);
      rg_log("%s(%d) packet_gap %d us, %d frames, packet size  %d ", op, __LINE__,
             static_cast<int>(gap), 0, static_cast<int>(len));
      if (wlmTxPacketStart(gap, 0, len, kWlanTestPeer, 0, 0) == 0) {
        rg_log_error("%s(%d) wlmTxPacketStart FAILURE", op, __LINE__);
        *status = 1;
      }
      // The settings are recorded even if a step above failed; status tells the caller about that.
      g_tx.running = 1;
      g_tx.channel = channel;
      g_tx.power = power;
      g_tx.duty_cycle = duty_cycle;
      g_tx.data_rate = data_rate;
      g_tx.extra = extra;
      g_tx.preamble = preamble;
      g_tx.mode = mode;
      break;
    }
    // The channel goes straight to the tone call, so neither channel nor rate is set separately or
    // recorded.
    case 2:
      tx_power();
      if (wlmEnableCarrierTone(1, 0, channel) == 0) {
        rg_log_error("%s(%d) wlmEnableCarrierTone FAILURE", op, __LINE__);
        *status = 1;
      }
      g_tx.power = power;
      g_tx.mode = mode;
      break;
    case 3:
      channel_and_rate();
      tx_power();
      // Takes the translated chip rate, not the caller's rate code, while g_tx keeps the caller's
      // code.
      if (wlmEnableEVMTest(1, chip_rate, channel) == 0) {
        rg_log_error("%s(%d) wlmEnableEVMTest FAILURE", op, __LINE__);
        *status = 1;
      }
      g_tx.channel = channel;
      g_tx.data_rate = data_rate;
      g_tx.power = power;
      g_tx.mode = mode;
      break;
    default:
      break;
  }
  return 0;
}

// Reports g_tx without touching the chip. Before any transmit test it gives the struct's defaults,
// such as channel 6, rate code 3 and preamble 254. Duty cycle and extra are stored but not
// returned.
int RG_CMN_DRV_WLAN_get_tx_attributes(uint32_t* running, uint8_t* channel, uint32_t* power,
                                      uint32_t* data_rate, uint32_t* preamble, uint32_t* mode,
                                      uint32_t* status) {
  if (running == nullptr || channel == nullptr || power == nullptr || data_rate == nullptr ||
      preamble == nullptr || mode == nullptr || status == nullptr) {
    return 1;
  }
  *running = g_tx.running;
  *channel = g_tx.channel;
  *power = g_tx.power;
  *data_rate = g_tx.data_rate;
  *preamble = g_tx.preamble;
  *mode = g_tx.mode;
  *status = 0;
  return 0;
}
