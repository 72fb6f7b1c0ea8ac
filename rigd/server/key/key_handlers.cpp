/*
 * Injects key presses and releases through the key driver, and reports the last key or the
 * recorded fast keys. A driver call gives back an error return and a status; for injection, status
 * 1 means the key is not in the map, which is answered as code 6 with the failure flag and not as
 * a driver failure. The bodies read the request byte by byte, so a length check has to come before
 * the reads. They only fill the builder, and the exported functions at the end run them through
 * rg_rsp_run.
 */
#include "server/key/key_handlers.h"

#include <memory>

#include "common/rg_log.h"
#include "drivers/common/driver_status.h"
#include "drivers/input/key.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

constexpr uint8_t kLastKey = 0, kStart = 1, kFetch = 2, kStop = 3;

// Code 6 with {0}, or for a key the map lacks {1, key} and the fail flag.
void answer_result(RgResponseBuilder* b, int result, uint8_t key_code) {
  rg_rsp_set_code(b, kRgCodeSuccess);
  if (result == 0) {
    if (rg_rsp_alloc_data(b, 1)) rg_rsp_put_u8(b, 0);
    return;
  }
  rg_rsp_set_flags(b, kRgRspFailure);
  if (rg_rsp_alloc_data(b, 2)) {
    rg_rsp_put_u8(b, 1);
    rg_rsp_put_u8(b, key_code);
  }
}

// The key events recorded since the last fetch: {1, count, then key and
// state of each}.
void fetch_fast_keys(RgResponseBuilder* b) {
  std::unique_ptr<uint8_t[]> buf = rg_rsp_alloc_buffer(kRgFastKeyBufferSize, b);
  if (!buf) return;
  auto* entries = reinterpret_cast<RgKeyRingEntry*>(buf.get());
  uint16_t count = 0;
  uint32_t status = 0;
  // The capacity is passed in entries, not bytes, and count comes back as the number filled in.
  int err = RG_CMN_DRV_KEY_get_fast_keys(entries, kRgFastKeyBufferSize / sizeof(RgKeyRingEntry),
                                         &count, &status);
  if (err != 0 || status != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Unable to get fast key from driver: %d, status: %d",
                     err, static_cast<int>(status));
    return;
  }
  rg_rsp_set_code(b, kRgCodeSuccess);
  // One marker byte, two for the count and two for each event: three events make 3 + 2 * 3 = 9
  // bytes.
  if (!rg_rsp_alloc_data(b, 3u + 2u * count)) return;
  rg_rsp_put_u8(b, 1);
  rg_rsp_put_u16(b, count);
  for (uint16_t i = 0; i < count; ++i) {
    rg_rsp_put_u8(b, entries[i].key_code);
    rg_rsp_put_u8(b, entries[i].state);
  }
}

// Fast key mode on or off: code 6, or 0x87 naming what failed.
void switch_fast_key(RgResponseBuilder* b, int (*op)(uint32_t* status), const char* what) {
  uint32_t status = 0;
  int err = op(&status);
  if (RgDriverStatus{err, status}.ok()) {
    rg_rsp_set_code(b, kRgCodeSuccess);
    return;
  }
  rg_rsp_set_error(b, kRgCodeDriverFailure, "Unable to %s fast key from driver: %d, status: %d",
                   what, err, static_cast<int>(status));
}

// A key the map lacks ends the list: code 6 with {1, key}.
bool unmapped_key(RgResponseBuilder* b, uint8_t key) {
  // The fixed false lets press_and_release return this call directly, which stops the loop in
  // rg_key_codes with the answer already set.
  rg_log("Invalid scan code : %d ", key);
  answer_result(b, 1, key);
  return false;
}

// One key of a code list pressed and released; false once the list ends
// with an answer.
bool press_and_release(RgResponseBuilder* b, uint8_t key) {
  uint32_t status = 0;
  int err = RG_CMN_DRV_KEY_press(key, &status);
  // Has to come before the general check, which would take status 1 for a driver failure.
  if (err == 0 && status == 1) return unmapped_key(b, key);
  if (err != 0 || status != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to add Key Press event %d Driver Error = %d",
                     key, err);
    return false;
  }
  status = 0;
  err = RG_CMN_DRV_KEY_release(key, &status);
  if (err != 0) {
    // KeyUp in the text tells a failed release call from a failed press call.
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to add KeyUp event %d Driver Error = %d", key,
                     err);
    return false;
  }
  if (status == 1) return unmapped_key(b, key);
  if (status != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to add Key Press event %d Driver Error = %d",
                     key, err);
    return false;
  }
  return true;
}

}  // namespace

// Does a single press or release for a caller that builds its own answer. On 0 and 1 the builder
// is left untouched, so the caller must still fill it; on -1 it already holds the error.
int rg_key_inject_action(RgResponseBuilder* b, uint8_t key_code, bool press) {
  uint32_t status = 0;
  int err = press ? RG_CMN_DRV_KEY_press(key_code, &status) : RG_CMN_DRV_KEY_release(key_code, &status);
  if (err != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to add key event %d. Driver Error = %d", key_code, err);
    return -1;
  }
  if (status == 1) {
    rg_log("Invalid scan code : %d ", key_code);
    return 1;
  }
  if (status != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to add key event %d. Driver response: %d.", key_code,
                     static_cast<int>(status));
    return -1;
  }
  return 0;
}

void rg_key_press(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 2, b)) return;
  // Bit 7 alone decides and the other bits are ignored: 0x80 and 0xFF press, 0x7F releases.
  bool press = (rg_req_get_u8(req) & 0x80) != 0;
  uint8_t key = rg_req_get_u8(req);
  int result = rg_key_inject_action(b, key, press);
  // A negative result has already put an error on b, and answer_result would replace its code with
  // success.
  if (result >= 0) answer_result(b, result, key);
}

void rg_key_codes(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint32_t n = rg_req_get_length(req);
  // Checked before the first key goes out, so a list of 21 types nothing and is answered with {3}.
  if (n > kRgMaxKeyCodes) {
    rg_log("Too many key codes : %d ", static_cast<int>(n));
    rg_rsp_set_code(b, kRgCodeSuccess);
    rg_rsp_set_flags(b, kRgRspFailure);
    if (rg_rsp_alloc_data(b, 1)) rg_rsp_put_u8(b, 3);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // Keys before the failing one stay typed: {0x20, 0x42, 0x10} with 0x42 unmapped types 0x20,
    // answers {1, 0x42} and does not reach 0x10.
    if (!press_and_release(b, rg_req_get_u8(req))) return;
  }
  answer_result(b, 0, 0);
}

void rg_key_report_last_key(RgResponseBuilder* b) {
  uint8_t key = 0;
  // Preset to the value that is read below as no key event to report. That test comes ahead of the
  // status tests, so state 2 gives {0xFF, 0xFF} whatever the status is.
  uint8_t state = 2;
  uint32_t status = 0;
  int err = RG_CMN_DRV_KEY_get_last_key(&key, &state, &status);
  if (err != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Unable to get the last key event from driver: %d ", err);
  } else if (state == 2) {
    rg_rsp_set_code(b, kRgCodeSuccess);
    if (rg_rsp_alloc_data(b, 2)) {
      rg_rsp_put_u8(b, 0xFF);
      rg_rsp_put_u8(b, 0xFF);
    }
  } else if (status == 0) {
    rg_rsp_set_code(b, kRgCodeSuccess);
    if (rg_rsp_alloc_data(b, 2)) {
      rg_rsp_put_u8(b, key);
      rg_rsp_put_u8(b, state);
    }
  } else if (status == 2) {
    // Status 2 is the refusal while fast key recording is on.
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Could not get last key in fast key mode");
  } else {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Unable to get the last key event from driver: %d ",
                     static_cast<int>(status));
  }
}

void rg_fast_key(RgRequest* req, RgResponseBuilder* b) {
  // An empty request means the same as action 0. Bytes after the action are not looked at.
  uint8_t action = rg_req_get_remaining(req) > 0 ? rg_req_get_u8(req) : kLastKey;
  switch (action) {
    case kLastKey: rg_key_report_last_key(b); return;
    case kStart: switch_fast_key(b, RG_CMN_DRV_KEY_start_fast_key, "start"); return;
    case kFetch: fetch_fast_keys(b); return;
    case kStop: switch_fast_key(b, RG_CMN_DRV_KEY_stop_fast_key, "stop"); return;
    default:
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid parameter: %d", action);
      return;
  }
}

extern "C" void RG_KEY_PRESS_handler_main(RgRequest* req) { rg_rsp_run(req, rg_key_press); }
extern "C" void RG_KEY_CODES_handler_main(RgRequest* req) { rg_rsp_run(req, rg_key_codes); }
extern "C" void RG_FAST_KEY_handler_main(RgRequest* req) { rg_rsp_run(req, rg_fast_key); }
