/*
 * Decodes a WLAN request, runs one driver call for it and turns the result into a response.
 * rg_wlan_command takes the 16-bit action off the request and hands the same request and builder
 * to one function per action, which reads on from there. Those functions check the length first or
 * right after reserving their data, then the values, and set the success code only after the
 * driver accepted the call. Expected lengths count the whole request, including the two action
 * bytes. Status variables start at 1, so a driver call that returns without setting its status
 * counts as refused.
 */
#include "server/wlan/wlan_handlers.h"

#include <cstring>
#include <memory>

#include "common/rg_log.h"
#include "drivers/wlan/wlan.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

constexpr uint16_t kLastAction = 13;
// Size of the buffer handed to the driver and the upper limit for the data of a raw answer.
constexpr uint32_t kRawOutSize = 300;
// Room for the largest scan answer: a 2-byte count, then for each entry 12 fixed bytes (length 2,
// address 6, kind, channel, signal and a zero byte) and the longest name.
constexpr uint32_t kScanResponseSize = 2 + kWlanScanEntries * (12 + kWlanMaxSsid);

bool valid_channel(uint8_t ch) { return ch >= 1 && ch <= 200; }

// False after answering a channel outside 1..200 for `what`.
bool channel_ok(RgResponseBuilder* b, const char* what, uint8_t channel) {
  if (valid_channel(channel)) return true;
  rg_rsp_set_error(b, kRgCodeDriverFailure, "WLAN %s invalid channel specified : %d", what, channel);
  return false;
}

// Accepts 0..13, 16..23 and 32..39. This is only a first filter: 4 and 13 pass here and are then
// refused by the driver with err 1.
bool valid_rate(uint16_t r) { return r <= 13 || (r >= 16 && r <= 23) || (r >= 32 && r <= 39); }

// Both values count, since a driver call can fail with err 0 and status 1.
bool refused(int err, uint32_t status) { return err != 0 || status != 0; }

// The answer to a refused driver call: 0x87 with the call's text, which
// names the driver's err and status.
void driver_refused(RgResponseBuilder* b, const char* call, const char* separator, int err,
                    uint32_t status) {
  // The separator is a parameter because the texts differ between actions: the raw command says
  // "error = 3", calibrate says "error 3".
  rg_rsp_set_error(b, kRgCodeDriverFailure, "%s returned error%s%d, status %d", call, separator, err,
                   static_cast<int>(status));
}

// The answer of an action that returns no data: success, or the refusal.
void answer_done(RgResponseBuilder* b, const char* call, const char* separator, int err,
                 uint32_t status) {
  if (refused(err, status)) {
    driver_refused(b, call, separator, err, status);
    return;
  }
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void raw_command(RgRequest* req, RgResponseBuilder* b) {
  // Three bytes are the action and at least one byte of command.
  if (!rg_req_check_length_min(req, 3, b)) return;
  // Everything behind the action is the command; it is passed on in place, without a copy.
  uint32_t n = rg_req_get_remaining(req);
  const uint8_t* data = rg_req_get_cursor_ptr(req);
  auto out = rg_rsp_alloc_buffer(kRawOutSize, b);
  if (!out) return;
  uint32_t out_len = 0;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_send_raw_command(data, n, out.get(), &out_len, &status);
  if (refused(err, status)) {
    driver_refused(b, "RG_CMN_DRV_WLAN_send_raw_command", " = ", err, status);
    return;
  }
  // The length reported by the driver is cut to the buffer size, so the copy below cannot read
  // past the end of out.
  if (out_len > kRawOutSize) out_len = kRawOutSize;
  // An empty answer skips the allocation and still ends in success.
  if (out_len > 0 && !rg_rsp_alloc_data(b, out_len)) return;
  rg_rsp_put_bytes(b, out.get(), out_len);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void download_firmware(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_rsp_alloc_data(b, 1)) return;
  if (!rg_req_check_length_min(req, 4, b)) return;
  uint16_t type = rg_req_get_u16(req);
  if (type > 3) {
    rg_rsp_set_error(b, kRgCodeInvalidLength, "WLAN download firmware Invalid type specified %d", type);
    return;
  }
  // Types 0 and 1 must be exactly 4 bytes long. Types 2 and 3 may carry more, and the extra bytes
  // are not read.
  if (type <= 1 && !rg_req_check_length_equal(req, 4, b)) return;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_download_firmware(type, 0, 0, &status);
  // Folds a driver error into status, so one test covers both. This action does not use the 0x87
  // answer with text; failure is code 7 and the data byte 1.
  if (err != 0) status = 1;
  if (status != 0) {
    rg_log("Firmware download failed");
    rg_rsp_set_code(b, kRgCodeFailure);
    rg_rsp_put_u8(b, 1);
  } else {
    rg_log("Firmware download SUCCESS");
    rg_rsp_set_code(b, kRgCodeSuccess);
    rg_rsp_put_u8(b, 0);
  }
}

void reset_ic(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 4, b)) return;
  uint16_t mode = rg_req_get_u16(req);
  // An unknown mode is answered with the invalid length code, 0x80, although the length was right;
  // the text names the mode.
  if (mode > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidLength, "WLAN reset IC Invalid type specified %d", mode);
    return;
  }
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_reset_ic(mode, &status);
  answer_done(b, "RG_CMN_DRV_WLAN_reset_ic", " = ", err, status);
}

void read_mac(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 2, b)) return;
  uint8_t mac[6] = {};
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_read_mac_address(mac, &status);
  if (refused(err, status)) {
    driver_refused(b, "RG_CMN_DRV_WLAN_read_mac_address", " = ", err, status);
    return;
  }
  // Data is reserved only after the driver succeeded, so a refusal leaves the response without
  // data.
  if (!rg_rsp_alloc_data(b, 6)) return;
  rg_rsp_put_bytes(b, mac, 6);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void write_mac(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 8, b)) return;
  uint8_t mac[6];
  rg_req_get_bytes(req, mac, 6);
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_write_mac_address(mac, &status);
  // Only the code tells the outcome here; unlike the other driver refusals, this one sets no text.
  rg_rsp_set_code(b, refused(err, status) ? kRgCodeDriverFailure : kRgCodeSuccess);
}

void set_tx(RgRequest* req, RgResponseBuilder* b) {
  // Longer requests are accepted and the bytes after the first 24 are ignored.
  if (!rg_req_check_length_min(req, 24, b)) return;
  uint32_t waveform = rg_req_get_u32(req);
  // Only the low byte of the 32-bit word counts: 0x106 selects channel 6, while 0x100 becomes 0
  // and is refused below.
  uint8_t channel = static_cast<uint8_t>(rg_req_get_u32(req));
  uint32_t power = rg_req_get_u32(req);
  // The duty is cut to its low byte as well, so 0x165 is checked and reported as 101.
  uint8_t duty = static_cast<uint8_t>(rg_req_get_u16(req));
  uint16_t rate = rg_req_get_u16(req);
  uint32_t extra = rg_req_get_u32(req);
  uint8_t preamble = rg_req_get_u8(req);
  uint8_t mode = rg_req_get_u8(req);
  if (waveform > 3) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "WLAN set TX attributes invalid waveform specified : %d",
                     static_cast<int>(waveform));
    return;
  }
  if (!channel_ok(b, "set TX attributes", channel)) return;
  // Duty matters for waveform 1 only; the other waveforms may send 0.
  if (waveform == 1 && (duty < 1 || duty > 100)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "WLAN set TX attributes invalid duty_cycle specified : %d", duty);
    return;
  }
  if (!valid_rate(rate)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "WLAN set TX attributes invalid data_rate specified : %d", rate);
    return;
  }
  // Values from 5 to 253 all become 254, so 100 is sent as 254, while 0..4, 254 and 255 pass
  // unchanged.
  if (preamble >= 5 && preamble <= 253) preamble = 254;
  // This has to come after the mapping above, so that a mode above 3 wins: preamble 100 with mode
  // 4 first becomes 254 and then 0.
  if (mode > 3) preamble = 0;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_set_tx_attributes(waveform, channel, power, duty, rate, extra, preamble,
                                              mode, &status);
  answer_done(b, "RG_CMN_DRV_WLAN_set_tx_attributes", " = ", err, status);
}

void get_tx(RgRequest* req, RgResponseBuilder* b) {
  // Twenty bytes are four 32-bit words and two 16-bit values, matching the puts at the end.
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
  if (refused(err, status)) {
    driver_refused(b, "RG_CMN_DRV_WLAN_get_tx_attributes", " = ", err, status);
    return;
  }
  rg_rsp_put_u32(b, running);
  rg_rsp_put_u32(b, channel);
  rg_rsp_put_u32(b, power);
  rg_rsp_put_u32(b, rate);
  rg_rsp_put_u16(b, static_cast<uint16_t>(preamble));
  rg_rsp_put_u16(b, static_cast<uint16_t>(mode));
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void start_rcv(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 6, b)) return;
  uint8_t channel = static_cast<uint8_t>(rg_req_get_u32(req));
  int32_t rate = -1;
  // A rate is read only when the request is exactly 8 bytes long. With any other accepted length,
  // such as 7, rate stays -1 and the driver receives through the packet engine.
  if (rg_req_get_length(req) == 8) rate = rg_req_get_u16(req);
  if (!channel_ok(b, "start rcv packets", channel)) return;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_start_rcv_packets(channel, rate, &status);
  answer_done(b, "RG_CMN_DRV_WLAN_start_rcv_packets", " = ", err, status);
}

void query_rcv(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 2, b)) return;
  uint32_t frames = 0;
  uint32_t crc = 0;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_query_rcv_packets(&frames, &crc, &status);
  if (refused(err, status)) {
    driver_refused(b, "RG_CMN_DRV_WLAN_query_rcv_packets", " = ", err, status);
    return;
  }
  if (!rg_rsp_alloc_data(b, 8)) return;
  rg_rsp_put_u32(b, frames);
  rg_rsp_put_u32(b, crc);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void start_rssi(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 6, b)) return;
  uint8_t channel = static_cast<uint8_t>(rg_req_get_u32(req));
  if (!channel_ok(b, "start RSSI", channel)) return;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_start_rssi(channel, &status);
  answer_done(b, "RG_CMN_DRV_WLAN_start_rssi", " = ", err, status);
}

void query_rssi(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 2, b)) return;
  uint32_t out[4] = {};
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_query_rssi(out, &status);
  if (refused(err, status)) {
    driver_refused(b, "RG_CMN_DRV_WLAN_query_rssi", " ", err, status);
    return;
  }
  if (!rg_rsp_alloc_data(b, 16)) return;
  for (uint32_t v : out) rg_rsp_put_u32(b, v);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void power_down(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 2, b)) return;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_power_enable(nullptr, &status);
  answer_done(b, "RG_CMN_DRV_WLAN_power_enable", " ", err, status);
}

void scan(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_rsp_alloc_data(b, kScanResponseSize)) return;
  // The 38 bytes are the action 2, the address 6, four words 16 and the channel list 14.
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
  // Zero bytes are skipped wherever they stand: 0, 6, 11 followed by zeros gives channels 6, 11
  // and count 2. The count cannot pass 14, the size of both arrays.
  for (uint8_t c : list) {
    if (c != 0) channels[count++] = c;
  }
  if (bss_type < 1 || bss_type > 3) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "WLAN scan invalid bss_type specified : %d",
                     static_cast<int>(bss_type));
    return;
  }
  auto entries = std::make_unique<RgWlanScanEntry[]>(kWlanScanEntries);
  // Goes in as the capacity of entries and comes back as the number of access points.
  uint32_t found = kWlanScanEntries;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_scan(address, bss_type, delay, active, passive, channels, count,
                                 entries.get(), &found, &status);
  if (refused(err, status)) {
    driver_refused(b, "RG_CMN_DRV_WLAN_scan", " ", err, status);
    return;
  }
  // Has to precede the loop, which would otherwise index past the end of entries.
  if (found > kWlanScanEntries) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "RG_CMN_DRV_WLAN_scan returned too many entries %d",
                     static_cast<int>(found));
    return;
  }
  rg_rsp_put_u16(b, static_cast<uint16_t>(found));
  for (uint32_t i = 0; i < found; ++i) {
    const RgWlanScanEntry& e = entries[i];
    // Limiting the name keeps every record within the space that kScanResponseSize reserves for
    // it.
    uint8_t ssid_len = e.ssid_len > kWlanMaxSsid ? static_cast<uint8_t>(kWlanMaxSsid) : e.ssid_len;
    // The record length includes its own two bytes, so a three-letter name gives 15.
    rg_rsp_put_u16(b, static_cast<uint16_t>(12 + ssid_len));
    rg_rsp_put_bytes(b, e.bssid, 6);
    // Any kind other than 1 is answered as 2.
    rg_rsp_put_u8(b, e.kind == 1 ? 1 : 2);
    rg_rsp_put_u8(b, e.channel);
    // The signal is sent as one two's complement byte: -45 becomes 0xd3.
    rg_rsp_put_u8(b, static_cast<uint8_t>(e.rssi));
    rg_rsp_put_u8(b, 0);
    rg_rsp_put_bytes(b, e.ssid, ssid_len);
  }
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void calibrate(RgRequest* req, RgResponseBuilder* b) {
  // Seven bytes are the action, a one-byte channel and two 16-bit values.
  if (!rg_req_check_length_equal(req, 7, b)) return;
  uint8_t channel = rg_req_get_u8(req);
  uint16_t v1 = rg_req_get_u16(req);
  uint16_t v2 = rg_req_get_u16(req);
  if (!channel_ok(b, "calibrate", channel)) return;
  uint32_t status = 1;
  int err = RG_CMN_DRV_WLAN_calibrate(channel, v1, v2, &status);
  answer_done(b, "RG_CMN_DRV_WLAN_calibrate", " ", err, status);
}

}  // namespace

void rg_wlan_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 2, b)) return;
  // Reading the action moves the request's cursor, so the functions below start at their own first
  // field.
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
      // The space at the end of the text is part of the answer, and the tests compare it.
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid parameter in RIGD(WLAN) request : %d ", action);
      break;
  }
  // Stops the build when kLastAction is changed, as a reminder that the switch has to follow.
  static_assert(kLastAction == 13);
}

extern "C" void RG_WLAN_handler_main(RgRequest* req) { rg_rsp_run(req, rg_wlan_command); }
