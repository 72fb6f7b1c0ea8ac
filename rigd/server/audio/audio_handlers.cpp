/*
 * Decodes audio test requests, starts or stops the matching driver activity and writes the
 * response. rg_audio reads the action, takes g_mu and calls one handler, which parses its fields
 * in wire order, checks them, calls the driver and then updates g_state. Tones, media and loopback
 * need the idle state and leave their own state behind, so a stop has to come between them.
 * Sampling is a single call that leaves the state alone. Parse helpers return 0 after a failed
 * check, and the handler then returns at once.
 */
#include "server/audio/audio_handlers.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/rg_log.h"
#include "drivers/audio/audio.h"
#include "drivers/common/error_text.h"
#include "server/rg_dispatch.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

// Action codes as they arrive in the first 16-bit field of the request.
constexpr uint16_t kStop = 0, kTones = 1, kMedia = 2, kLoopback = 3, kSample = 4;
constexpr uint8_t kMaxTones = 4;
constexpr uint8_t kPathLimit = 10;

// The activity and the commands that change it: two audio commands on
// their own threads must not both find the state idle.
std::mutex g_mu;
// Holds one of the kRgAudio values. The handlers read and write it with g_mu already taken by
// rg_audio; they must not call rg_audio_state, which would lock the same non-recursive mutex
// again.
int g_state = kRgAudioNone;

// Chooses the driver's stop call from the recorded state. With nothing running no driver call is
// made and the answer is still success, so a stop may be repeated.
void stop(RgResponseBuilder* b) {
  rg_log("Stopping active audio command, active command = %d", g_state);
  int err = 0;
  int tone = 0, media = 0, dsp = 0, ic = 0, ap = 0;
  switch (g_state) {
    case kRgAudioTones:
      err = RG_CMN_DRV_AUDIO_stop_tones();
      break;
    case kRgAudioMedia:
      err = RG_CMN_DRV_AUDIO_stop_media_file(&media);
      break;
    case kRgAudioApLoopback:
      err = RG_CMN_DRV_AUDIO_stop_ap_loopback(&ap);
      break;
    default:  // nothing runs, or a loopback with nothing to stop
      break;
  }
  if (err != 0 || tone != 0 || media != 0 || dsp != 0 || ic != 0 || ap != 0) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_AUDIO_get_error_string,
                         "Stopping active audio failed, err = %d, tone = %d, media = %d, dsp = %d, ic = %d, ap = %d", err,
                         tone, media, dsp, ic, ap);
    // Leaves g_state as it was, so the activity still counts as running and a later stop tries
    // again.
    return;
  }
  rg_log("Successfully stopped active audio");
  g_state = kRgAudioNone;
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// After the action come 4 output bytes, a count, and 4 bytes for each tone.
void tones(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_audio_check_idle(b)) return;
  RgAudioOutputSettings out{};
  if (!rg_audio_parse_output(req, b, &out)) return;
  if (!rg_req_check_remaining_min(req, 1, b)) return;
  uint8_t count = rg_req_get_u8(req);
  // Must come before the loop, since list has room for kMaxTones entries.
  if (count < 1 || count > kMaxTones) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid number of tones = 0x%02x", count);
    return;
  }
  // The length has to match exactly: 2 tones need 8 more bytes, and both missing and extra bytes
  // are refused.
  if (!rg_req_check_remaining_equal(req, 4u * count, b)) return;
  rg_log("Parsed number of tones          = %d", count);
  RgAudioTone list[kMaxTones] = {};
  for (uint8_t i = 0; i < count; ++i) {
    list[i].frequency = rg_req_get_u16(req);
    list[i].level = rg_req_get_u16(req);
    rg_log("Parsed tone[%d] frequency       = 0x%04x", i, list[i].frequency);
    rg_log("Parsed tone[%d] frequency level = 0x%04x", i, list[i].level);
  }
  int err = RG_CMN_DRV_AUDIO_play_tones(&out, list, count);
  if (err != 0) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_AUDIO_get_error_string, "Playing tone failed, err = %d, status = %d", err, 0);
    return;
  }
  // Set only once the driver has started playing, so a failed start leaves the state idle.
  g_state = kRgAudioTones;
  rg_rsp_set_code(b, kRgCodeSuccess);
  rg_log("Successfully started to play tone(s)");
}

void media(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_audio_check_idle(b)) return;
  RgAudioOutputSettings out{};
  if (!rg_audio_parse_output(req, b, &out)) return;
  // The file name has no length field; it is whatever follows the 4 output bytes.
  uint32_t len = rg_req_get_remaining(req);
  if (len == 0) {
    rg_rsp_set_error(b, kRgCodeInvalidLength, "Zero filename length for media file");
    return;
  }
  // The name is made of 16-bit units, so an odd byte count cannot be a whole name.
  if (len % 2 != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidLength, "Odd filename length for media file, len = %d", static_cast<int>(len));
    return;
  }
  // Asks for at least two 16-bit units: a 2-byte name passes the parity check above but stops
  // here.
  if (!rg_req_check_remaining_min(req, 4, b)) return;
  std::optional<std::vector<uint16_t>> name = rg_req_get_wide_filename_nul(req, b);
  if (!name) return;
  int status = 0;
  // The driver takes the two mute flags and the volume packed into one value, unlike the tone
  // call, which gets the whole settings structure.
  int err = RG_CMN_DRV_AUDIO_play_media_file(out.path, rg_audio_pack_output(out.mute_left, out.mute_right, out.volume),
                                             name->data(), &status);
  // The call reports through both its return value and status, and either being nonzero is a
  // failure.
  if (err != 0 || status != 0) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_AUDIO_get_error_string, "Playing media file failed, err = %d, status = %d", err,
                         status);
    return;
  }
  g_state = kRgAudioMedia;
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// What each loopback type starts: the state it leaves and its log texts.
struct LoopbackKind {
  int state;
  const char* failed;
  const char* started;
};

// Type 0 is the audio IC's loopback, 1-4 the DSP's, 5-6 the application
// processor's; none for any other type.
const LoopbackKind* loopback_kind(uint8_t type) {
  static constexpr LoopbackKind kIc{kRgAudioIcLoopback, "Starting IC loopback failed",
                                    "Successfully started audio IC loopback"};
  static constexpr LoopbackKind kDsp{kRgAudioDspLoopback, "Starting DSP loopback failed",
                                     "Successfully started DSP loopback"};
  static constexpr LoopbackKind kAp{kRgAudioApLoopback, "Starting AP loopback failed",
                                    "Successfully started AP loopback"};
  if (type == 0) return &kIc;
  if (type <= 4) return &kDsp;
  if (type <= 6) return &kAp;
  return nullptr;
}

// Expects a type that loopback_kind has accepted, because everything above 4 goes to the
// application processor here. The audio IC call takes no input settings and leaves *status at the
// caller's 0.
int start_loopback(uint8_t type, const RgAudioOutputSettings& out, const RgAudioInputSettings& in, int* status) {
  if (type == 0) return RG_CMN_DRV_AUDIO_start_ic_loopback(&out);
  if (type <= 4) return RG_CMN_DRV_AUDIO_start_dsp_loopback(&out, &in, type, status);
  return RG_CMN_DRV_AUDIO_start_ap_loopback(&out, &in, type, status);
}

// The fields are the input path (1 byte), output settings (4), type (1) and an optional input
// balance (2), so 6 or 8 bytes follow the action.
void loopback(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_audio_check_idle(b)) return;
  RgAudioInputSettings in{};
  RgAudioOutputSettings out{};
  if (!rg_audio_parse_input_path(req, b, &in)) return;
  if (!rg_audio_parse_output(req, b, &out)) return;
  if (!rg_req_check_remaining_min(req, 1, b)) return;
  uint8_t type = rg_req_get_u8(req);
  if (!rg_audio_parse_input_balance(req, b, &in)) return;
  rg_log("Loopback type = 0x%02x", type);
  // Looked up before the driver is called, so an unknown type such as 7 gets an error and starts
  // nothing.
  const LoopbackKind* kind = loopback_kind(type);
  if (kind == nullptr) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid loopback type = 0x%02x", type);
    return;
  }
  int status = 0;
  int err = start_loopback(type, out, in, &status);
  if (err != 0 || status != 0) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_AUDIO_get_error_string, "%s, err = %d, status = %d", kind->failed, err,
                         status);
    return;
  }
  g_state = kind->state;
  rg_log("%s", kind->started);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// Refused during a loopback but allowed while tones or media play, so it tests the state itself
// rather than calling rg_audio_check_idle. g_mu stays held for the whole recording, and other
// audio commands wait until it ends.
void sample(RgRequest* req, RgResponseBuilder* b) {
  if (g_state == kRgAudioDspLoopback || g_state == kRgAudioIcLoopback || g_state == kRgAudioApLoopback) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Unable to do sample audio while doing loopback");
    return;
  }
  // Covers the input path and the four single bytes read below; the balance after them is
  // optional.
  if (!rg_req_check_remaining_min(req, 5, b)) return;
  RgAudioInputSettings in{};
  if (!rg_audio_parse_input_path(req, b, &in)) return;
  uint8_t action = rg_req_get_u8(req);
  uint8_t rate = rg_req_get_u8(req);
  uint8_t processor = rg_req_get_u8(req);
  uint8_t segments = rg_req_get_u8(req);
  if (!rg_audio_parse_input_balance(req, b, &in)) return;
  rg_log("Action             = 0x%02x", action);
  rg_log("Rate               = 0x%02x", rate);
  rg_log("Processor          = 0x%02x", processor);
  rg_log("Number of segments = 0x%02x", segments);
  if (action != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid action = 0x%02x", action);
    return;
  }
  if (rate > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid sample rate = 0x%02x", rate);
    return;
  }
  if (segments < 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid number of segments = 0x%02x", segments);
    return;
  }
  if (processor > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid processor = 0x%02x", processor);
    return;
  }
  // Rate 1 selects the 44k segment size and rate 0 the 8k one. With 3 segments at rate 1 the
  // buffer is 3 * kRgAudioSegmentBytes44k bytes.
  uint32_t size = segments * (rate == 1 ? kRgAudioSegmentBytes44k : kRgAudioSegmentBytes8k);
  std::unique_ptr<uint8_t[]> buf = rg_rsp_alloc_buffer(size, b);
  if (!buf) return;
  // Zeroed so that any part the driver leaves unwritten is sent as zeros rather than old heap
  // contents.
  std::fill(buf.get(), buf.get() + size, uint8_t{0});
  int status = 0;
  int err = RG_CMN_DRV_AUDIO_sample(&in, segments, rate, processor, buf.get(), &status);
  if (err != 0 || status != 0) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_AUDIO_get_error_string, "Sampling audio failed, err = %d, status = %d", err,
                         status);
    return;
  }
  rg_rsp_set_code(b, kRgCodeSuccess);
  // The data is the segment count in one byte followed by the samples, hence 1 + size. It is added
  // only after the driver succeeded.
  if (rg_rsp_alloc_data(b, 1 + size)) {
    rg_rsp_put_u8(b, segments);
    rg_rsp_put_bytes(b, buf.get(), size);
  }
}

}  // namespace

// Returns 1 when idle; otherwise it fills in the error response and returns 0. It reads g_state
// without locking, so the caller must hold g_mu, as the handlers here do.
int rg_audio_check_idle(RgResponseBuilder* b) {
  rg_log("Check audio active, rg_audio_active_audio_state = %d", g_state);
  if (g_state != kRgAudioNone) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Audio command already active, state = %d", g_state);
    return 0;
  }
  return 1;
}

// Reads path, left mute, right mute and volume, in that order. The structure is filled before the
// values are checked, so its contents count only when 1 is returned.
int rg_audio_parse_output(RgRequest* req, RgResponseBuilder* b, RgAudioOutputSettings* out) {
  if (!rg_req_check_remaining_min(req, 4, b)) return 0;
  uint8_t path = rg_req_get_u8(req);
  out->mute_left = rg_req_get_u8(req);
  out->mute_right = rg_req_get_u8(req);
  out->volume = rg_req_get_u8(req);
  out->path = path;
  rg_log("Parsed output setting, output path = 0x%02x", path);
  rg_log("Parsed output setting, mute left   = 0x%02x", out->mute_left);
  rg_log("Parsed output setting, mute right  = 0x%02x", out->mute_right);
  rg_log("Parsed output setting, volume      = 0x%02x", out->volume);
  // Each mute flag must be 0 or 1, the volume 0 to 100 and the path 0 to 9. Unlike for input,
  // muting both sides is accepted.
  if (out->mute_left > 1 || out->mute_right > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid output mute setting");
    return 0;
  }
  if (out->volume > 100) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid output volume setting = %d%%", out->volume);
    return 0;
  }
  if (path >= kPathLimit) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid output path setting = 0x%02x", path);
    return 0;
  }
  rg_log("Successfully parsed output settings");
  return 1;
}

// Separate from the balance because other fields lie between the two in loopback and sample
// requests.
int rg_audio_parse_input_path(RgRequest* req, RgResponseBuilder* b, RgAudioInputSettings* in) {
  if (!rg_req_check_remaining_min(req, 1, b)) return 0;
  uint8_t path = rg_req_get_u8(req);
  in->path = path;
  rg_log("Parsed input setting, input path  = 0x%02x", path);
  if (path >= kPathLimit) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid input path setting = 0x%02x", path);
    return 0;
  }
  rg_log("Successfully parsed input path");
  return 1;
}

int rg_audio_parse_input_balance(RgRequest* req, RgResponseBuilder* b, RgAudioInputSettings* in) {
  // The balance may be left out: with no bytes remaining both channels stay on. A single leftover
  // byte is an error, since both flags must come together.
  if (rg_req_get_remaining(req) == 0) {
    rg_log("Default input balance: no mute on both left and right channels");
    in->mute_left = 0;
    in->mute_right = 0;
    return 1;
  }
  if (!rg_req_check_remaining_min(req, 2, b)) return 0;
  in->mute_left = rg_req_get_u8(req);
  in->mute_right = rg_req_get_u8(req);
  rg_log("Parsed input setting, mute left   = 0x%02x", in->mute_left);
  rg_log("Parsed input setting, mute right  = 0x%02x", in->mute_right);
  if (in->mute_left > 1 || in->mute_right > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid input mute setting");
    return 0;
  }
  // Muting both inputs would leave nothing to record or loop back.
  if (in->mute_left == 1 && in->mute_right == 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid settings to mute both left and right channels");
    return 0;
  }
  rg_log("Successfully parsed input balance");
  return 1;
}

int rg_audio_state() {
  std::lock_guard lock(g_mu);
  return g_state;
}

// Changes the recorded state without calling the driver.
void rg_audio_set_state_for_test(int state) {
  std::lock_guard lock(g_mu);
  g_state = state;
}

void rg_audio(RgRequest* req, RgResponseBuilder* b) {
  // These two checks and the read of the action need no audio state, so they run before the lock
  // is taken.
  if (!rg_require_suspend(b)) return;
  if (!rg_req_check_length_min(req, 2, b)) return;
  uint16_t action = rg_req_get_u16(req);
  rg_log("Action = 0x%04x", action);
  // Held until the handler returns, so the idle check, the driver call and the state change form
  // one step for other threads.
  std::lock_guard lock(g_mu);
  switch (action) {
    case kStop:
      stop(b);
      return;
    case kTones:
      tones(req, b);
      return;
    case kMedia:
      media(req, b);
      return;
    case kLoopback:
      loopback(req, b);
      return;
    case kSample:
      sample(req, b);
      return;
    default:
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid action = 0x%04x", action);
      return;
  }
}

// C linkage keeps the symbol name unmangled, so it can be referred to by this exact name.
extern "C" void RG_AUDIO_handler_main(RgRequest* req) { rg_rsp_run(req, rg_audio); }
