/*
 * Answers the Bluetooth command: the first payload byte selects an action, and the switch in
 * rg_bt_command checks the length, calls the test driver and builds the answer. Most driver
 * results pass through bt_report, which turns an err or a status into an error text from a table
 * for that action. The wake line and the wake pin bypass the driver and use the kernel's files
 * directly. No state is kept between requests here.
 */
#include "server/bt/bt_handlers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/bt/bt.h"
#include "drivers/common/unique_fd.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

// The first payload byte of a request. 0x91 has no name of its own but is handled as kTestMode0 +
// 1, while 0x93 is a gap and is refused.
enum BtAction : uint8_t {
  kHciCommand = 0x11,
  kTestMode0 = 0x90,
  kTestMode2 = 0x92,
  kStartTestMode = 0x94,
  kStartScansOff = 0x95,
  kStop = 0x96,
  kWakeHigh = 0x97,
  kWakeLow = 0x98,
  kReadWakePin = 0x99,
  kEcho = 0x9a,
  kPairing = 0x9b,
  kReadAddress = 0x9c,
  kWriteAddress = 0x9d,
};

// The texts for driver status 1 to 6 and any other (with the status);
// null means "as other".
struct StatusTexts {
  // Entry i is for status i + 1. Tables that list fewer than six texts leave the remaining entries
  // null, which sends those statuses to the other text.
  const char* by_status[6];
  const char* other;
};

// The text for a failed status: the table's, or the "other" one with the
// status after it.
void report_status(RgResponseBuilder* b, uint32_t status, const StatusTexts& texts) {
  // The range check comes first, so status - 1 stays within 0 to 5.
  const char* t = status >= 1 && status <= 6 ? texts.by_status[status - 1] : nullptr;
  if (t != nullptr) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "%s", t);
    return;
  }
  // The cast prints large values as negative: a status of 0xffffffff reads "Unknown error -1".
  rg_rsp_set_error(b, kRgCodeDriverFailure, "%s %d", texts.other, static_cast<int>(status));
}

// 0x87 with the text for err (when non-zero) or the status; false when
// there was nothing to report.
bool bt_report(RgResponseBuilder* b, int err, uint32_t status, const char* err_text,
               const StatusTexts& texts) {
  // err takes precedence: when it is non-zero, the status is not looked at. A send that returns 1
  // gives "RG_CMN_DRV_BT_send_HCI_cmd FN returned 1".
  if (err != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "%s FN returned %d", err_text, err);
    return true;
  }
  if (status == 0) return false;
  report_status(b, status, texts);
  return true;
}

// The tables are kept apart because a status number means different things to different driver
// calls: "BT server is in use" is status 3 here, 2 in the terminate table and 4 in the firmware
// table.
const StatusTexts kHciTexts = {
    {"BT HCI Cmd: Generic failure", "BT HCI Cmd: BT not ready", "BT HCI Cmd: BT server is in use"},
    "BT HCI Cmd: Unknown error"};
const StatusTexts kTestModeTexts = {
    {"Set Test Mode: Generic failure", "Set Test Mode: BT not ready",
     "Set Test Mode: BT server is in use"},
    "Set Test Mode: Unknown error"};
const StatusTexts kTerminateTexts = {
    {"Terminate BT: Generic failure", "Terminate BT: BT server is in use"},
    "Terminate BT: Unknown error"};
const StatusTexts kEchoTexts = {{"L2Cap Echo Request: Generic failure", "L2Cap Echo Request: BT not ready",
                                 "L2Cap Echo Request: BT server is in use",
                                 "L2Cap Echo Request: Data validation error"},
                                "L2Cap Echo Request: Unknown error"};
const StatusTexts kPairingTexts = {{"Device Pairing: Generic failure", "Device Pairing: BT not ready",
                                    "Device Pairing: BT server is in use",
                                    "Device Pairing: Incorrect length"},
                                   "Device Pairing: Unknown error"};
const StatusTexts kFirmwareTexts = {
    {"BT Firmware: Generic failure", "BT Firmware: BT server initialisation error",
     "BT Firmware: Unable to enable bluetooth", "BT Firmware: BT server is in use",
     "BT Firmware: Error sending/receiving HCI data", "BT Firmware: Error changing UART speed"},
    "BT Firmware: Unknown error"};

// {action, value} with code 6.
void answer_pair(RgResponseBuilder* b, uint8_t action, uint8_t value) {
  if (!rg_rsp_alloc_data(b, 2)) return;
  rg_rsp_put_u8(b, action);
  rg_rsp_put_u8(b, value);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// Sends everything after the action byte as the packet and returns the controller's reply as it
// came.
void hci_command(RgRequest* req, RgResponseBuilder* b) {
  // Two bytes are the action and at least one byte of packet.
  if (!rg_req_check_length_min(req, 2, b)) return;
  auto reply = rg_rsp_alloc_buffer(kBtHciReplySize, b);
  if (!reply) return;
  uint32_t len = rg_req_get_remaining(req);
  uint32_t reply_len = 0;
  uint32_t status = 0;
  int err = RG_CMN_DRV_BT_send_HCI_cmd(rg_req_get_cursor_ptr(req), len, reply.get(), &reply_len, &status);
  if (bt_report(b, err, status, "RG_CMN_DRV_BT_send_HCI_cmd", kHciTexts)) return;
  // Keeps the copy below within the reply buffer, whatever length the driver reported.
  if (reply_len > kBtHciReplySize) reply_len = kBtHciReplySize;
  // A reply of no bytes still counts as success, answered without data.
  if (reply_len > 0) {
    if (!rg_rsp_alloc_data(b, reply_len)) return;
    rg_rsp_put_bytes(b, reply.get(), reply_len);
  }
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// Writes one letter to the power file, 'W' for high and 'w' for low. Failures are only logged:
// nothing is returned, and the caller answers success even when the file is missing.
void wake_line(uint8_t action) {
  char c = action == kWakeHigh ? 'W' : 'w';
  rg_log("Setting bluetooth power or wake line state: {%c}\n", c);
  std::string path = platform::device_path(kBtPowerFile);
  // Append mode leaves earlier content in place, so on a plain file high then low gives "Ww". The
  // 'e' closes the descriptor when another program is executed.
  FILE* f = std::fopen(path.c_str(), "ae");
  if (f == nullptr) {
    rg_log("Can't open %s for writing.\n", kBtPowerFile);
    std::perror(kBtPowerFile);
    return;
  }
  rg_log(c == 'W' ? "Setting Bluetooth WAKE line high\n" : "Setting Bluetooth WAKE line low\n");
  // fputc may only fill the stream's buffer, so the flush is needed for a write error to show
  // here.
  if (std::fputc(c, f) == EOF || std::fflush(f) != 0) std::perror("writing /proc/bt_power");
  std::fclose(f);
}

// Looks for " = BT_HOST_WAKE" in the status file and takes the character just before it as the
// pin's state. With "BT_POWER = 1\n1 = BT_HOST_WAKE\n" the match starts after the second 1, so the
// answer is {0x99, 1}.
void read_wake_pin(RgResponseBuilder* b) {
  std::string path = platform::device_path(kBtStatusFile);
  char text[512] = {};
  bool got = false;
  RgUniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    std::printf("Can't open %s for reading.\n", kBtStatusFile);
    // Flushes stdout before perror writes to stderr, so the two messages keep their order.
    std::fflush(stdout);
    std::perror(kBtStatusFile);
  } else {
    // Reads one byte less than the buffer holds, leaving room for the terminator that strstr
    // needs.
    ssize_t n = read(fd.get(), text, sizeof text - 1);
    got = n > 0;
    if (n > 0) text[n] = '\0';
  }
  const char* m = got ? std::strstr(text, " = BT_HOST_WAKE") : nullptr;
  // A match at the very start of the text has no character before it, and m[-1] would then lie
  // outside the buffer.
  if (m != nullptr && m > text) {
    char state = m[-1];
    std::printf("BT HOST WAKE status = %c.\n", state);
    std::fflush(stdout);
    if (state == '0' || state == '1') {
      answer_pair(b, kReadWakePin, static_cast<uint8_t>(state - '0'));
      return;
    }
  }
  // Reached by the failure cases alike: no file, an empty one, no match, or a state other than 0
  // and 1.
  rg_rsp_set_error(b, kRgCodeDriverFailure, "Read Wake Pin State: Generic failure");
}

}  // namespace

void rg_bt_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  rg_log("BT Action = %d", action);
  uint32_t status = 0;
  int err = 0;
  switch (action) {
    case kHciCommand:
      hci_command(req, b);
      return;
    case kTestMode0:
    case kTestMode0 + 1:
    case kTestMode2:
      if (!rg_req_check_length_equal(req, 1, b)) return;
      // Actions 0x90 to 0x92 map to modes 0 to 2, so these three values must stay consecutive.
      err = RG_CMN_DRV_BT_set_test_mode(static_cast<uint32_t>(action - kTestMode0), &status);
      if (bt_report(b, err, status, "RG_CMN_DRV_BT_set_test_mode", kTestModeTexts)) return;
      answer_pair(b, action, 0);
      return;
    case kStartTestMode:
    case kStartScansOff:
      if (!rg_req_check_length_equal(req, 1, b)) return;
      // 0x94 passes 0 and 0x95 passes 1.
      err = RG_CMN_DRV_BT_start_firmware(action == kStartTestMode ? 0 : 1, &status);
      if (bt_report(b, err, status, "RG_CMN_DRV_BT_start_firmware", kFirmwareTexts)) return;
      answer_pair(b, action, 0);
      return;
    case kStop:
      if (!rg_req_check_length_equal(req, 1, b)) return;
      err = RG_CMN_DRV_BT_terminate_bt(&status);
      if (bt_report(b, err, status, "RG_CMN_DRV_BT_terminate_bt", kTerminateTexts)) return;
      answer_pair(b, action, 0);
      return;
    case kWakeHigh:
    case kWakeLow:
      // There is no length check for these two actions, so extra bytes are ignored.
      wake_line(action);
      answer_pair(b, action, 0);
      return;
    case kReadWakePin:
      read_wake_pin(b);
      return;
    case kEcho: {
      // 1 action byte, 6 address bytes and 3 extra bytes.
      if (!rg_req_check_length_equal(req, 10, b)) return;
      uint8_t addr[6];
      uint8_t extra[3];
      rg_req_get_bytes(req, addr, 6);
      rg_req_get_bytes(req, extra, 3);
      err = RG_CMN_DRV_BT_l2cap_echo_request(addr, extra, &status);
      if (bt_report(b, err, status, "RG_CMN_DRV_BT_l2cap_echo_request", kEchoTexts)) return;
      rg_rsp_success_u8(b, 0);
      return;
    }
    case kPairing: {
      // 1 action byte, 6 address bytes and 4 characters. The characters go to the driver without a
      // terminator.
      if (!rg_req_check_length_equal(req, 11, b)) return;
      uint8_t addr[6];
      char chars[4];
      rg_req_get_bytes(req, addr, 6);
      rg_req_get_bytes(req, chars, 4);
      err = RG_CMN_DRV_BT_device_pairing(addr, chars, &status);
      if (bt_report(b, err, status, "RG_CMN_DRV_BT_device_pairing", kPairingTexts)) return;
      rg_rsp_success_u8(b, 0);
      return;
    }
    case kReadAddress: {
      uint8_t mac[6] = {};
      err = RG_CMN_DRV_BT_read_mac(mac, &status);
      // err and status share one fixed text here, so the answer does not tell which of them
      // failed.
      if (err != 0 || status != 0) {
        rg_rsp_set_error(b, kRgCodeDriverFailure, "Could not read BT mac address");
        return;
      }
      if (!rg_rsp_alloc_data(b, 6)) return;
      rg_rsp_put_bytes(b, mac, 6);
      rg_rsp_set_code(b, kRgCodeSuccess);
      return;
    }
    case kWriteAddress: {
      if (!rg_req_check_length_equal(req, 7, b)) return;
      uint8_t mac[6];
      rg_req_get_bytes(req, mac, 6);
      err = RG_CMN_DRV_BT_write_mac(mac, &status);
      if (err != 0 || status != 0) {
        rg_rsp_set_error(b, kRgCodeDriverFailure, "Could not write BT mac address");
        return;
      }
      // Success carries no data; the address can be checked with a read request.
      rg_rsp_set_code(b, kRgCodeSuccess);
      return;
    }
    default:
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid parameter in RIGD req : %d ", action);
      return;
  }
}

// C linkage keeps this name unmangled; rg_rsp_run supplies the response builder.
extern "C" void RG_BT_handler_main(RgRequest* req) { rg_rsp_run(req, rg_bt_command); }
