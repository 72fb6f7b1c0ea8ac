#include "server/wlan/wlan_handlers.h"

#include <cstring>
#include <memory>

#include "common/rg_log.h"
#include "drivers/wlan/wlan.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

constexpr uint32_t kCodeSuccess = 6;
constexpr uint32_t kCodeFailed = 7;
constexpr uint32_t kCodeLength = 0x80;
constexpr uint32_t kCodeParam = 0x85;
constexpr uint32_t kCodeDriver = 0x87;

constexpr uint16_t kLastAction = 13;
constexpr uint32_t kRawOutSize = 300;
constexpr uint32_t kScanResponseSize = 2 + kWlanScanEntries * (12 + kWlanMaxSsid);

bool valid_channel(uint8_t ch) { return ch >= 1 && ch <= 200; }

bool valid_rate(uint16_t r) { return r <= 13 || (r >= 16 && r <= 23) || (r >= 32 && r <= 39); }

// True on success; otherwise 0x87 with the action's text filled with err
// and status. A macro so that each text stays a checked format literal.
#define WLAN_DRIVER_OK(b, err, status, text)                                       \
  ((err) == 0 && (status) == 0                                                     \
       ? true                                                                      \
       : (rg_rsp_set_error((b), kCodeDriver, text, (err), static_cast<int>(status)), \
          false))

void raw_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 3, b)) return;
  uint32_t n = rg_req_get_remaining(req);
  const uint8_t* data = rg_req_get_cursor_ptr(req);
  auto out = rg_rsp_alloc_buffer(kRawOutSize, b);
  if (!out) return;
  uint32_t out_len = 0;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_send_raw_command(data, n, out.get(), &out_len, &status);
  if (err != 0 || status != 0) {
    rg_rsp_set_error(b, kCodeDriver, "RG_CMN_DRV_WLAN_send_raw_command returned error = %d, status %d",
                     err, static_cast<int>(status));
    return;
  }
  if (out_len > kRawOutSize) out_len = kRawOutSize;
  if (out_len > 0 && !rg_rsp_alloc_data(b, out_len)) return;
  rg_rsp_put_bytes(b, out.get(), out_len);
  rg_rsp_set_code(b, kCodeSuccess);
}

void download_firmware(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_rsp_alloc_data(b, 1)) return;
  if (!rg_req_check_length_min(req, 4, b)) return;
  uint16_t type = rg_req_get_u16(req);
  if (type > 3) {
    rg_rsp_set_error(b, kCodeLength, "WLAN download firmware Invalid type specified %d", type);
    return;
  }
  if (type <= 1 && !rg_req_check_length_equal(req, 4, b)) return;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_download_firmware(type, 0, 0, &status);
  if (err != 0) status = 1;
  if (status != 0) {
    rg_log("Firmware download failed");
    rg_rsp_set_code(b, kCodeFailed);
    rg_rsp_put_u8(b, 1);
  } else {
    rg_log("Firmware download SUCCESS");
    rg_rsp_set_code(b, kCodeSuccess);
    rg_rsp_put_u8(b, 0);
  }
}

void reset_ic(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 4, b)) return;
  uint16_t mode = rg_req_get_u16(req);
  if (mode > 1) {
    rg_rsp_set_error(b, kCodeLength, "WLAN reset IC Invalid type specified %d", mode);
    return;
  }
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_reset_ic(mode, &status);
  if (!WLAN_DRIVER_OK(b, err, status, "RG_CMN_DRV_WLAN_reset_ic returned error = %d, status %d")) return;
  rg_rsp_set_code(b, kCodeSuccess);
}

void read_mac(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 2, b)) return;
  uint8_t mac[6] = {};
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_read_mac_address(mac, &status);
  if (!WLAN_DRIVER_OK(b, err, status, "RG_CMN_DRV_WLAN_read_mac_address returned error = %d, status %d")) {
    return;
  }
  if (!rg_rsp_alloc_data(b, 6)) return;
  rg_rsp_put_bytes(b, mac, 6);
  rg_rsp_set_code(b, kCodeSuccess);
}

void write_mac(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 8, b)) return;
  uint8_t mac[6];
  rg_req_get_bytes(req, mac, 6);
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_write_mac_address(mac, &status);
  rg_rsp_set_code(b, err == 0 && status == 0 ? kCodeSuccess : kCodeDriver);
}

void set_tx(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 24, b)) return;
  uint32_t waveform = rg_req_get_u32(req);
  uint8_t channel = static_cast<uint8_t>(rg_req_get_u32(req));
  uint32_t power = rg_req_get_u32(req);
  uint8_t duty = static_cast<uint8_t>(rg_req_get_u16(req));
  uint16_t rate = rg_req_get_u16(req);
  uint32_t extra = rg_req_get_u32(req);
  uint8_t preamble = rg_req_get_u8(req);
  uint8_t mode = rg_req_get_u8(req);
  if (waveform > 3) {
    rg_rsp_set_error(b, kCodeDriver, "WLAN set TX attributes invalid waveform specified : %d",
                     static_cast<int>(waveform));
    return;
  }
  if (!valid_channel(channel)) {
    rg_rsp_set_error(b, kCodeDriver, "WLAN set TX attributes invalid channel specified : %d", channel);
    return;
  }
  if (waveform == 1 && (duty < 1 || duty > 100)) {
    rg_rsp_set_error(b, kCodeDriver, "WLAN set TX attributes invalid duty_cycle specified : %d", duty);
    return;
  }
  if (!valid_rate(rate)) {
    rg_rsp_set_error(b, kCodeDriver, "WLAN set TX attributes invalid data_rate specified : %d", rate);
    return;
  }
  if (preamble >= 5 && preamble <= 253) preamble = 254;
  if (mode > 3) preamble = 0;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_set_tx_attributes(waveform, channel, power, duty, rate, extra, preamble,
                                              mode, &status);
  if (!WLAN_DRIVER_OK(b, err, status, "RG_CMN_DRV_WLAN_set_tx_attributes returned error = %d, status %d")) {
    return;
  }
  rg_rsp_set_code(b, kCodeSuccess);
}

void get_tx(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_rsp_alloc_data(b, 20)) return;
  if (!rg_req_check_length_equal(req, 2, b)) return;
  uint32_t running = 0;
  uint8_t channel = 0;
  uint32_t power = 0;
  uint32_t rate = 0;
  uint32_t preamble = 0;
  uint32_t mode = 0;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_get_tx_attributes(&running, &channel, &power, &rate, &preamble, &mode,
                                              &status);
  if (!WLAN_DRIVER_OK(b, err, status, "RG_CMN_DRV_WLAN_get_tx_attributes returned error = %d, status %d")) {
    return;
  }
  rg_rsp_put_u32(b, running);
  rg_rsp_put_u32(b, channel);
  rg_rsp_put_u32(b, power);
  rg_rsp_put_u32(b, rate);
  rg_rsp_put_u16(b, static_cast<uint16_t>(preamble));
  rg_rsp_put_u16(b, static_cast<uint16_t>(mode));
  rg_rsp_set_code(b, kCodeSuccess);
}

void start_rcv(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 6, b)) return;
  uint8_t channel = static_cast<uint8_t>(rg_req_get_u32(req));
  int32_t rate = -1;
  if (rg_req_get_length(req) == 8) rate = rg_req_get_u16(req);
  if (!valid_channel(channel)) {
    rg_rsp_set_error(b, kCodeDriver, "WLAN start rcv packets invalid channel specified : %d", channel);
    return;
  }
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_start_rcv_packets(channel, rate, &status);
  if (!WLAN_DRIVER_OK(b, err, status, "RG_CMN_DRV_WLAN_start_rcv_packets returned error = %d, status %d")) {
    return;
  }
  rg_rsp_set_code(b, kCodeSuccess);
}

void query_rcv(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 2, b)) return;
  uint32_t frames = 0;
  uint32_t crc = 0;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_query_rcv_packets(&frames, &crc, &status);
  if (!WLAN_DRIVER_OK(b, err, status, "RG_CMN_DRV_WLAN_query_rcv_packets returned error = %d, status %d")) {
    return;
  }
  if (!rg_rsp_alloc_data(b, 8)) return;
  rg_rsp_put_u32(b, frames);
  rg_rsp_put_u32(b, crc);
  rg_rsp_set_code(b, kCodeSuccess);
}

void start_rssi(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 6, b)) return;
  uint8_t channel = static_cast<uint8_t>(rg_req_get_u32(req));
  if (!valid_channel(channel)) {
    rg_rsp_set_error(b, kCodeDriver, "WLAN start RSSI invalid channel specified : %d", channel);
    return;
  }
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_start_rssi(channel, &status);
  if (!WLAN_DRIVER_OK(b, err, status, "RG_CMN_DRV_WLAN_start_rssi returned error = %d, status %d")) return;
  rg_rsp_set_code(b, kCodeSuccess);
}

void query_rssi(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 2, b)) return;
  uint32_t out[4] = {};
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_query_rssi(out, &status);
  if (!WLAN_DRIVER_OK(b, err, status, "RG_CMN_DRV_WLAN_query_rssi returned error %d, status %d")) return;
  if (!rg_rsp_alloc_data(b, 16)) return;
  for (uint32_t v : out) rg_rsp_put_u32(b, v);
  rg_rsp_set_code(b, kCodeSuccess);
}

void power_down(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 2, b)) return;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_power_enable(nullptr, &status);
  if (!WLAN_DRIVER_OK(b, err, status, "RG_CMN_DRV_WLAN_power_enable returned error %d, status %d")) return;
  rg_rsp_set_code(b, kCodeSuccess);
}

void scan(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_rsp_alloc_data(b, kScanResponseSize)) return;
  if (!rg_req_check_length_equal(req, 38, b)) return;
  uint8_t address[6];
  rg_req_get_bytes(req, address, 6);
  uint32_t bss_type = rg_req_get_u32(req);
  uint32_t delay = rg_req_get_u32(req);
  uint32_t active = rg_req_get_u32(req);
  uint32_t passive = rg_req_get_u32(req);
  uint8_t list[14];
  rg_req_get_bytes(req, list, sizeof list);
  // The channels to scan are the non-zero bytes, in their order.
  uint8_t channels[14] = {};
  uint32_t count = 0;
  for (uint8_t c : list) {
    if (c != 0) channels[count++] = c;
  }
  if (bss_type < 1 || bss_type > 3) {
    rg_rsp_set_error(b, kCodeDriver, "WLAN scan invalid bss_type specified : %d",
                     static_cast<int>(bss_type));
    return;
  }
  auto entries = std::make_unique<RgWlanScanEntry[]>(kWlanScanEntries);
  uint32_t found = kWlanScanEntries;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_scan(address, bss_type, delay, active, passive, channels, count,
                                 entries.get(), &found, &status);
  if (!WLAN_DRIVER_OK(b, err, status, "RG_CMN_DRV_WLAN_scan returned error %d, status %d")) return;
  if (found > kWlanScanEntries) {
    rg_rsp_set_error(b, kCodeDriver, "RG_CMN_DRV_WLAN_scan returned too many entries %d",
                     static_cast<int>(found));
    return;
  }
  rg_rsp_put_u16(b, static_cast<uint16_t>(found));
  for (uint32_t i = 0; i < found; ++i) {
    const RgWlanScanEntry& e = entries[i];
    uint8_t ssid_len = e.ssid_len > kWlanMaxSsid ? static_cast<uint8_t>(kWlanMaxSsid) : e.ssid_len;
    rg_rsp_put_u16(b, static_cast<uint16_t>(12 + ssid_len));
    rg_rsp_put_bytes(b, e.bssid, 6);
    rg_rsp_put_u8(b, e.kind == 1 ? 1 : 2);
    rg_rsp_put_u8(b, e.channel);
    rg_rsp_put_u8(b, static_cast<uint8_t>(e.rssi));
    rg_rsp_put_u8(b, 0);
    rg_rsp_put_bytes(b, e.ssid, ssid_len);
  }
  rg_rsp_set_code(b, kCodeSuccess);
}

void calibrate(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 7, b)) return;
  uint8_t channel = rg_req_get_u8(req);
  uint16_t v1 = rg_req_get_u16(req);
  uint16_t v2 = rg_req_get_u16(req);
  if (!valid_channel(channel)) {
    rg_rsp_set_error(b, kCodeDriver, "WLAN calibrate invalid channel specified : %d", channel);
    return;
  }
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_calibrate(channel, v1, v2, &status);
  if (!WLAN_DRIVER_OK(b, err, status, "RG_CMN_DRV_WLAN_calibrate returned error %d, status %d")) return;
  rg_rsp_set_code(b, kCodeSuccess);
}

}  // namespace

void rg_wlan_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 2, b)) return;
  uint16_t action = rg_req_get_u16(req);
  rg_log("WLAN Action = %d", action);
  switch (action) {
    case 0: raw_command(req, b); break;
    case 1: download_firmware(req, b); break;
    case 2: reset_ic(req, b); break;
    case 3: read_mac(req, b); break;
    case 4: write_mac(req, b); break;
    case 5: set_tx(req, b); break;
    case 6: get_tx(req, b); break;
    case 7: start_rcv(req, b); break;
    case 8: query_rcv(req, b); break;
    case 9: start_rssi(req, b); break;
    case 10: query_rssi(req, b); break;
    case 11: power_down(req, b); break;
    case 12: scan(req, b); break;
    case 13: calibrate(req, b); break;
    default:
      rg_rsp_set_error(b, kCodeParam, "Invalid parameter in RIGD(WLAN) request : %d ", action);
      break;
  }
  static_assert(kLastAction == 13);
}

extern "C" void RG_WLAN_handler_main(RgRequest* req) { rg_rsp_answer(req, rg_wlan_command); }
