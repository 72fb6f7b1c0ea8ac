/*
 * Opens a camera, chooses a picture size, shows the preview on the display, focuses and saves JPEG
 * or raw pictures. A command holds the API mutex for its whole run, sets a state naming the event
 * it awaits, asks the camera for it and sleeps until a callback moves the state to its result.
 * Callbacks take only the state, preview and display locks, so they can proceed while a command
 * waits. All waits of one command share the deadline set by start_operation_clock, which must
 * therefore run before the first wait. Failures leave a pending text through rg_camera::error.
 */
#include "drivers/camera/camera.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/camera/camera_internal.h"
#include "drivers/common/error_text.h"
#include "drivers/common/file_replace.h"
#include "drivers/common/unique_fd.h"

namespace {

// A new picture file: read and written by owner and group.
constexpr mode_t kImageFileMode = 0660;

// The names come from strdup, so they must go back through free, not delete.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using HeapName = std::unique_ptr<char, FreeDeleter>;

// Preview frames larger than this are refused rather than allocated.
constexpr uint64_t kMaxPreviewPixels = 16u * 1024u * 1024u;

// The maximum search starts at area 0, so any entry can beat it. The minimum search starts at
// 65535 by 65535, an area of 4294836225. The caller recognises an unsuccessful search by these
// values.
constexpr uint32_t kSearchMaxStart = 0;
constexpr uint32_t kSearchMinStart = 0xFFFF;
constexpr uint32_t kMaxFallback = 50000;

// Lock order: api_mu comes first, then state_mu or preview_mu, and those two are not held
// together. display_mu may be taken inside preview_mu but is released before the display is
// called. Callbacks must not take api_mu, because the waiting command holds it.
struct Module {
  std::mutex api_mu;
  android::sp<android::CameraHardwareInterface> camera;  // under api_mu

  std::mutex state_mu;
  std::condition_variable state_cv;
  int state = kCamIdle;  // RgCameraState
  // Owned copy of the path for the picture being awaited, under state_mu. The callback consumes
  // it; a timeout, a refused request or a close drops it.
  HeapName pending_name;

  std::mutex preview_mu;
  int preview_width = 0;
  int preview_height = 0;
  // Holds width times height times 3 bytes. Null means that no preview is set up, and frames are
  // then refused.
  std::unique_ptr<uint8_t[]> preview_rgb;

  std::mutex display_mu;
  const RgCameraDisplay* display = &rg_camera::kDisplayDriver;
  // Atomic so that the test setters can change them without taking a lock.
  std::atomic<int> restart_delay_ms{1000};
  std::atomic<int> callback_bound_ms{kCamCallbackBoundMs};
  // Set by the operation holding api_mu, read by its own waits.
  std::chrono::steady_clock::time_point op_deadline;
};

// A local static is built at its first use, and the language guarantees that this happens once
// even with several threads.
Module& mod() {
  static Module m;
  return m;
}

// The lock covers reading the pointer only, so a table that is installed must stay valid for as
// long as it may be in use.
const RgCameraDisplay* display() {
  std::lock_guard<std::mutex> lk(mod().display_mu);
  return mod().display;
}

void set_state(int s) {
  std::lock_guard<std::mutex> lk(mod().state_mu);
  mod().state = s;
}

// Waits for the outcome state `done` or `failed` until the operation's
// deadline. A camera that has not called back by then counts as failed: its
// late callback finds nothing awaited, and the API mutex is free for the
// next command.
int wait_state(int done, int failed) {
  Module& m = mod();
  std::unique_lock<std::mutex> lk(m.state_mu);
  // The condition is tested before sleeping and after each wakeup, so a callback that came before
  // the wait is not missed. It is also tested once when the deadline has already passed, so a
  // result that is in place still counts.
  if (!m.state_cv.wait_until(lk, m.op_deadline,
                             [&] { return m.state == done || m.state == failed; })) {
    const int waited = m.state;
    m.state = failed;
    m.pending_name.reset();
    lk.unlock();
    rg_log_error("Camera callback did not arrive, state = %d", waited);
    rg_camera::error("No camera callback within %d ms", m.callback_bound_ms.load());
    return failed;
  }
  return m.state;
}

void set_pending_name(HeapName name) {
  std::lock_guard<std::mutex> lk(mod().state_mu);
  mod().pending_name = std::move(name);
}

// Null covers both a missing name and a failed allocation; callers answer either with result 2.
HeapName copy_name(const char* name) {
  if (name == nullptr) return nullptr;
  return HeapName(strdup(name));
}

// The caller holds api_mu. Preview stops before the camera is released, and the reference is
// dropped last. The rest also runs with no camera open, so a repeated close just resets the fields
// again.
void close_locked() {
  Module& m = mod();
  if (m.camera) {
    rg_cmn_drv_camera_update_control_bits(kCamBitsWrite, 0);
    m.camera->stopPreview();
    m.camera->release();
    rg_cmn_drv_camera_set_hardware(nullptr);
  }
  {
    // Waits for a frame that is being converted or drawn, since that work holds the same lock
    // while it uses the buffer.
    std::lock_guard<std::mutex> lk(m.preview_mu);
    m.preview_rgb.reset();
    m.preview_width = 0;
    m.preview_height = 0;
  }
  std::lock_guard<std::mutex> lk(m.state_mu);
  // With the state idle, a callback that still arrives finds nothing awaited and changes nothing.
  m.state = kCamIdle;
  m.pending_name.reset();
}

// Reads an unsigned decimal number at p; false without a digit.
bool read_number(const char*& p, uint32_t* out) {
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    // Stops adding digits once the value passes 32 bits, so the 64-bit sum cannot overflow; the
    // pointer still moves past all the digits. "99999999999" is returned as 4294967295.
    if (v <= 0xFFFFFFFFu) v = v * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
  }
  *out = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  return true;
}

// Builds the preview record for the camera's preview size: false when the
// size is unusable or memory is short.
bool init_preview(const android::CameraParameters& params) {
  Module& m = mod();
  std::lock_guard<std::mutex> lk(m.preview_mu);
  int w = 0;
  int h = 0;
  params.getPreviewSize(&w, &h);
  // The signs are checked before the casts and the product is formed in 64 bits, so neither a
  // negative nor a huge size can slip under the limit. At the limit the RGB buffer takes 48 MiB.
  if (w <= 0 || h <= 0 ||
      static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxPreviewPixels) {
    return false;
  }
  size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
  // The nothrow form gives null instead of an exception. Width and height are stored only after it
  // succeeded, so they match the buffer.
  m.preview_rgb.reset(new (std::nothrow) uint8_t[bytes]);
  if (!m.preview_rgb) return false;
  m.preview_width = w;
  m.preview_height = h;
  return true;
}

// One preview frame into the RGB buffer and onto the display; true when
// drawn.
bool show_preview_frame(const android::sp<android::IMemory>& data, int* w_out, int* h_out) {
  Module& m = mod();
  std::lock_guard<std::mutex> lk(m.preview_mu);
  *w_out = m.preview_width;
  *h_out = m.preview_height;
  // After a close a late frame ends here; the size outputs are already filled for the caller's
  // log.
  if (!m.preview_rgb) return false;
  const int w = m.preview_width;
  const int h = m.preview_height;
  // NV21: the luma plane, then a chroma row of w bytes for every 2 rows.
  size_t need = static_cast<size_t>(w) * static_cast<size_t>(h) +
                static_cast<size_t>(w) * static_cast<size_t>((h + 1) / 2);
  const void* p = data ? data->pointer() : nullptr;
  // A 640x480 frame needs 307200 luma and 153600 chroma bytes, 460800 in all. Shorter frames are
  // refused here because the converter does not know the buffer's length.
  if (p == nullptr || data->size() < need) {
    rg_log_error("Failed to set pointers to YUYV data");
    return false;
  }
  rg_cmn_drv_camera_nv21_to_rgb(static_cast<const uint8_t*>(p), w, h, m.preview_rgb.get());
  int status = 0;
  // The corners are inclusive, so a width of 640 ends at 639. preview_mu stays held during the
  // draw, so the buffer can be neither freed nor overwritten meanwhile.
  int err = display()->draw(0, 0, static_cast<uint32_t>(w - 1), static_cast<uint32_t>(h - 1),
                            m.preview_rgb.get(), &status);
  if (err != 0 || status != 0) {
    rg_log_error("Display error! err = %d, status = %d", err, status);
    return false;
  }
  return true;
}

// The JPEG or raw picture the capture waits for: saved to the pending name.
void picture_callback(const android::sp<android::IMemory>& data, bool raw) {
  Module& m = mod();
  const int expected = raw ? kCamRawWaiting : kCamJpegWaiting;
  bool ok = false;
  {
    // Held during the save as well. A waiter whose deadline passes meanwhile must get this lock
    // back first, so it then sees the finished result instead of timing out halfway through a
    // file.
    std::lock_guard<std::mutex> lk(m.state_mu);
    // A picture that is not awaited, for example one arriving after the timeout, is not saved and
    // leaves the state alone.
    if (m.state == expected) {
      rg_log(raw ? "Was expecting raw callback" : "Was expecting jpg callback");
      if (m.pending_name) {
        ok = rg_cmn_drv_camera_save_image(data, m.pending_name.get());
        m.pending_name.reset();
      } else {
        rg_log_error("Capture filename was not correct");
      }
      if (raw) {
        m.state = ok ? kCamRawSaved : kCamRawFailed;
      } else {
        m.state = ok ? kCamJpegSaved : kCamJpegFailed;
      }
    }
    m.state_cv.notify_all();
  }
  if (raw) {
    rg_log("Raw image capture callback completed, is_success = %d", ok ? 1 : 0);
  } else {
    rg_log("Image capture callback completed, is_success = %d", ok ? 1 : 0);
  }
}

}  // namespace

namespace rg_camera {

std::mutex& api_mutex() { return mod().api_mu; }

// One budget covers the whole command: in a JPEG capture the focus, the picture, the pause and the
// preview restart all draw on it. The steady clock is not affected by changes of the wall time.
void start_operation_clock() {
  Module& m = mod();
  m.op_deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(m.callback_bound_ms.load());
}

// A borrowed pointer, good only while the caller holds api_mu, because a close drops the reference
// behind it.
android::CameraHardwareInterface* camera() { return mod().camera.get(); }

// Null when no camera is open and also when the open one is of another type, so callers need only
// one test.
android::NvOmxCamera* vendor() { return dynamic_cast<android::NvOmxCamera*>(mod().camera.get()); }

bool set_debug_attrib(uint32_t attribute, uint32_t value) {
  android::NvOmxCamera* v = vendor();
  return v != nullptr && v->SetDebugAttrib(attribute, value);
}

// Returns 0 without a vendor camera, which callers cannot tell from an attribute that is 0.
uint32_t get_debug_attrib(uint32_t attribute) {
  android::NvOmxCamera* v = vendor();
  return v == nullptr ? 0 : v->GetDebugAttrib(attribute);
}

bool debug_command(uint32_t command, const void* input, void* output) {
  android::NvOmxCamera* v = vendor();
  return v != nullptr && v->DebugCommand(command, input, output);
}

void error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rg_cmn_drv_vset_error_string(RgDrvModule::kCamera, fmt, ap);
  va_end(ap);
}

// Compares whole entries between commas, ignoring spaces around them: "640x480, 1280x720" contains
// "1280x720" but not "1280". A null list or name gives false.
bool list_has_entry(const char* list, const char* name) {
  if (list == nullptr || name == nullptr) return false;
  size_t n = std::strlen(name);
  const char* p = list;
  while (true) {
    while (*p == ' ') ++p;
    const char* end = std::strchr(p, ',');
    const char* stop = end != nullptr ? end : p + std::strlen(p);
    const char* last = stop;
    while (last > p && last[-1] == ' ') --last;
    // The length test is what rejects a name that is only the beginning of an entry.
    if (static_cast<size_t>(last - p) == n && std::strncmp(p, name, n) == 0) return true;
    if (end == nullptr) return false;
    p = end + 1;
  }
}

}  // namespace rg_camera

// Takes no lock itself, so the caller must hold api_mu. Passing null drops the current camera.
android::sp<android::CameraHardwareInterface> rg_cmn_drv_camera_set_hardware(
    android::sp<android::CameraHardwareInterface> camera) {
  // The new reference is taken before the old one is dropped.
  mod().camera = std::move(camera);
  return mod().camera;
}

// Picks the entry with the largest or smallest area: from "320x240,640x480" the maximum is 640x480
// with 307200. A malformed entry ends the walk and the best so far is kept. A null or empty list
// returns the start values, which callers must test for.
void rg_cmn_drv_camera_search_size(const char* list, bool want_max, uint32_t* width,
                                   uint32_t* height) {
  uint32_t best_w = want_max ? kSearchMaxStart : kSearchMinStart;
  uint32_t best_h = best_w;
  const char* p = list;
  while (p != nullptr && *p != '\0') {
    while (*p != '\0' && (*p < '0' || *p > '9')) ++p;
    uint32_t w = 0;
    if (!read_number(p, &w)) break;
    // The 'x' of this entry: an entry without one ends the walk.
    while (*p != '\0' && *p != 'x' && *p != ',') ++p;
    if (*p != 'x') break;
    ++p;
    uint32_t h = 0;
    if (!read_number(p, &h)) break;
    // Widened before multiplying, since the product of two 32-bit sizes may not fit in 32 bits.
    uint64_t area = static_cast<uint64_t>(w) * h;
    uint64_t best = static_cast<uint64_t>(best_w) * best_h;
    // Among equal areas the later entry wins the maximum search.
    if (want_max ? area >= best : area < best) {
      best_w = w;
      best_h = h;
    }
    const char* comma = std::strchr(p, ',');
    if (comma == nullptr) break;
    p = comma + 1;
  }
  *width = best_w;
  *height = best_h;
}

// The caller provides width times height times 3 bytes in rgb and a complete frame in nv21;
// nothing is checked here. Each chroma row serves two picture rows, and each pair in it serves two
// columns.
void rg_cmn_drv_camera_nv21_to_rgb(const uint8_t* nv21, int width, int height, uint8_t* rgb) {
  const uint8_t* chroma = nv21 + static_cast<size_t>(width) * static_cast<size_t>(height);
  auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = nv21 + static_cast<size_t>(y) * static_cast<size_t>(width);
    const uint8_t* pairs = chroma + static_cast<size_t>(y / 2) * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x) {
      // Luma 16 stands for black, and anything darker is raised to it. With both chroma bytes at
      // 128, a luma of 116 gives the grey 100, 100, 100.
      int luma = row[x] - 16;
      if (luma < 0) luma = 0;
      // V comes first in NV21. Columns 4 and 5 both read V at index 4 and U at index 5.
      int v = pairs[(x / 2) * 2] - 128;
      int u = pairs[(x / 2) * 2 + 1] - 128;
      // Shifts replace fractional factors: V counts 1.406 times in red, U 0.344 and V 0.719 times
      // in green, and U 1.766 times in blue. Sums may leave the byte range, so they are clamped
      // when stored.
      int r = luma + v + (v >> 2) + (v >> 3) + (v >> 5);
      int g = luma - ((u >> 2) + (u >> 4) + (u >> 5)) - ((v >> 1) + (v >> 3) + (v >> 4) + (v >> 5));
      int b = luma + u + (u >> 1) + (u >> 2) + (u >> 6);
      *rgb++ = clamp(r);
      *rgb++ = clamp(g);
      *rgb++ = clamp(b);
    }
  }
}

// Returns 0 in all cases; the outcome is in *status. States 1 and 2 open camera 0 and 1, the off
// value closes, and other values do nothing and report OK. With a camera already open the call
// changes nothing, even if the other camera was asked for.
int RG_CMN_DRV_CAMERA_set_viewfinder(int state, int media_type, uint32_t width, uint32_t height,
                                     uint8_t* status) {
  (void)media_type;
  Module& m = mod();
  std::lock_guard<std::mutex> api(m.api_mu);
  rg_camera::start_operation_clock();
  *status = kCamStatusOk;
  if (state == kCamViewfinderOff) {
    close_locked();
    rg_log("Disabled view finder");
    return 0;
  }
  if (state != 1 && state != 2) return 0;
  if (m.camera) {
    *status = kCamStatusAlreadyActive;
    rg_log("Viewfinder already active");
    return 0;
  }
  rg_cmn_drv_camera_set_hardware(HAL_openCameraHardware(state == 1 ? 0 : 1));
  if (!m.camera) {
    rg_camera::error("Failed to open camera hardware");
    *status = kCamStatusFailure;
  } else {
    if (android::NvOmxCamera* v = rg_camera::vendor()) v->SetFactoryMode(1);
    // Callbacks are registered before messages are enabled and the preview starts, so no event
    // arrives without a receiver.
    m.camera->setCallbacks(rg_cmn_drv_camera_notify_callback, rg_cmn_drv_camera_data_callback,
                           nullptr, nullptr);
    m.camera->enableMsgType(android::CAMERA_MSG_FOCUS);
    m.camera->enableMsgType(android::CAMERA_MSG_PREVIEW_FRAME);
    m.camera->enableMsgType(android::CAMERA_MSG_COMPRESSED_IMAGE);
    m.camera->enableMsgType(android::CAMERA_MSG_RAW_IMAGE);

    android::CameraParameters params = m.camera->getParameters();
    const char* list = params.get("picture-size-values");
    rg_log("Desired width = 0x%08x, desired height = 0x%08x", width, height);
    rg_log("Supported image resolutions: %s", list != nullptr ? list : "(null)");
    uint32_t w = width;
    uint32_t h = height;
    // Both sizes all ones asks for the largest entry and both zero for the smallest. Any other
    // pair, including a mix of the two, must be in the list exactly.
    if (list == nullptr) {
      rg_camera::error("Failed to query list of supported resolutions");
      *status = kCamStatusResolution;
    } else if (width == 0xFFFFFFFFu && height == 0xFFFFFFFFu) {
      rg_log("Calculating actual available max resolution");
      rg_cmn_drv_camera_search_size(list, true, &w, &h);
      // A zero area means the list held no usable entry.
      if (static_cast<uint64_t>(w) * h == 0) {
        rg_log("Max resolution search failed, using large values instead");
        w = kMaxFallback;
        h = kMaxFallback;
      }
      rg_log("Actual width = 0x%08x, actual height = 0x%08x", w, h);
    } else if (width == 0 && height == 0) {
      rg_log("Calculating actual available min resolution");
      rg_cmn_drv_camera_search_size(list, false, &w, &h);
      if (w == kSearchMinStart || h == kSearchMinStart) {
        rg_log("Min resolution search failed, using zero instead");
        w = 1;
        h = 1;
      }
      rg_log("Actual width = 0x%08x, actual height = 0x%08x", w, h);
    } else {
      char wanted[30];
      std::snprintf(wanted, sizeof wanted, "%dx%d", static_cast<int>(width),
                    static_cast<int>(height));
      // A whole entry must match: "640x48" is not in "640x480".
      if (!rg_camera::list_has_entry(list, wanted)) {
        rg_camera::error("Image resolution invalid.  Invalid data = %dx%d.  Supported = %s",
                         static_cast<int>(width), static_cast<int>(height), list);
        *status = kCamStatusResolution;
      }
    }
    // Each later stage runs only while the status is still OK, so the caller gets the first
    // failure.
    if (*status == kCamStatusOk) {
      params.setPictureSize(static_cast<int>(w), static_cast<int>(h));
      android::status_t r = m.camera->setParameters(params);
      if (r != 0) {
        rg_camera::error("Failed to set parameters, status = %d", r);
        *status = kCamStatusFailure;
      }
    }
    if (*status != kCamStatusOk) {
      rg_log_error("Failed to configure, status = %d", *status);
    } else {
      // The parameters are read back because the preview size is the camera's own, not the
      // requested picture size. The buffer must exist before the preview starts, or the first
      // frame would be refused and the start would fail.
      if (!init_preview(m.camera->getParameters())) {
        rg_camera::error("Failed to allocate memory for preview buffer");
        *status = kCamStatusFailure;
        rg_log_error("Failed to init preview buffer, err = %d", -ENOMEM);
      }
      if (*status == kCamStatusOk) {
        int disp_status = 0;
        // The display is made ready before the preview starts, since the first frame must be drawn
        // for the start to succeed.
        int disp_err = display()->select(0, &disp_status);
        if (disp_err != 0 || disp_status != 0) {
          rg_camera::error("Select display error, disp_err = %d, disp_status = %d", disp_err,
                           disp_status);
          *status = kCamStatusFailure;
        } else {
          disp_status = 0;
          disp_err = display()->enable(&disp_status);
          if (disp_err != 0 || disp_status != 0) {
            rg_camera::error("Enable display error, disp_err = %d, disp_status = %d", disp_err,
                             disp_status);
            *status = kCamStatusFailure;
          }
        }
      }
      if (*status == kCamStatusOk) {
        *status = RG_CMN_DRV_CAMERA_start_preview() ? kCamStatusOk : kCamStatusFailure;
      }
    }
  }
  // Undoes a partly finished start. The already active case is left out because that camera
  // belongs to an earlier, successful call.
  if (*status != kCamStatusOk && *status != kCamStatusAlreadyActive) close_locked();
  return 0;
}

// Takes the lock itself, so code that already holds api_mu must use close_locked instead; the
// mutex is not recursive.
void RG_CMN_DRV_CAMERA_close() {
  std::lock_guard<std::mutex> api(mod().api_mu);
  close_locked();
}

// Returns 1 once a first frame is on the display and 0 otherwise. The caller holds api_mu and has
// started the operation clock; this function does neither.
int RG_CMN_DRV_CAMERA_start_preview() {
  Module& m = mod();
  if (!m.camera) return 0;
  // Set before the request, so a frame that arrives before startPreview returns is already
  // counted.
  set_state(kCamPreviewWaiting);
  m.camera->enableMsgType(android::CAMERA_MSG_PREVIEW_FRAME);
  android::status_t r = m.camera->startPreview();
  rg_log("startPreview complete, andr_status = %d", r);
  if (r != 0) {
    rg_camera::error("Failed to start preview, status = %d", r);
    return 0;
  }
  int s = wait_state(kCamPreviewShown, kCamPreviewFailed);
  rg_log("Viewfinder state change, state = %d", s);
  if (s == kCamPreviewShown) {
    rg_log("Successfully started viewfinder");
    return 1;
  }
  rg_log_error("Starting viewfinder failed!");
  return 0;
}

// Same contract as start_preview: lock and clock are the caller's, 1 means focused. The state is
// set before the request here too, so an immediate callback is not lost.
int RG_CMN_DRV_CAMERA_auto_focus() {
  Module& m = mod();
  if (!m.camera) return 0;
  set_state(kCamFocusRunning);
  android::status_t r = m.camera->autoFocus();
  if (r != 0) {
    rg_camera::error("Executing auto focus failed, andr_status = %d", r);
    return 0;
  }
  int s = wait_state(kCamFocused, kCamFocusFailed);
  rg_log("Focus state change, state = %d", s);
  if (s == kCamFocused) {
    rg_log("Successfully focused");
    return 1;
  }
  rg_camera::error("Failed to auto focus");
  return 0;
}

// Returns 2 only when the file name is null or cannot be copied; otherwise it returns 0 and
// *status tells the outcome. A camera must already be open, and it is focused before either kind
// of picture is taken.
int RG_CMN_DRV_CAMERA_capture_jpeg(uint32_t kind, const char* file_name, uint8_t* status) {
  Module& m = mod();
  std::lock_guard<std::mutex> api(m.api_mu);
  rg_camera::start_operation_clock();
  *status = kCamCaptureFailed;
  if (kind >= 2) {
    rg_camera::error("Image format %d not supported", static_cast<int>(kind));
    *status = kCamCaptureBadKind;
    return 0;
  }
  if (!m.camera) {
    *status = kCamCaptureNoCamera;
    return 0;
  }
  if (!rg_cmn_drv_camera_update_control_bits(kCamBitsSet, kCamBitWatermarkOff)) {
    rg_camera::error("Failed to disable watermarks");
    return 0;
  }
  if (!RG_CMN_DRV_CAMERA_auto_focus()) return 0;
  HeapName name = copy_name(file_name);
  if (!name) return 2;
  // release hands the name over to capture_raw, which frees it on every path. The raw path returns
  // at once, without the pause and preview restart below.
  if (kind == kCamKindRaw) {
    *status = static_cast<uint8_t>(RG_CMN_DRV_CAMERA_capture_raw(name.release()));
    return 0;
  }
  {
    // State and name change together under one lock and before takePicture, so the callback cannot
    // see one without the other.
    std::lock_guard<std::mutex> lk(m.state_mu);
    m.state = kCamJpegWaiting;
    m.pending_name = std::move(name);
  }
  rg_log("Attempting to take JPEG picture");
  android::status_t r = m.camera->takePicture();
  rg_log("Take JPEG picture call complete, status = %d", r);
  if (r != 0) {
    rg_camera::error("Failed to take JPEG picture, andr_status = %d", r);
    // No picture was started, so the name is dropped instead of waiting for a later callback.
    set_pending_name(nullptr);
  } else {
    int s = wait_state(kCamJpegSaved, kCamJpegFailed);
    rg_log("JPEG image capture state change, state = %d", s);
    if (s == kCamJpegSaved) {
      rg_log("Successfully captured JPEG image");
      *status = 0;
    }
  }
  // Runs after a failed picture too, and its time counts against the operation's deadline, which
  // leaves less for the preview restart.
  std::this_thread::sleep_for(std::chrono::milliseconds(m.restart_delay_ms.load()));
  // A failed restart turns the status back to failure even though the picture file may have been
  // saved.
  if (!RG_CMN_DRV_CAMERA_start_preview()) {
    rg_camera::error("Failed restarting image preview");
    *status = kCamCaptureFailed;
  }
  return 0;
}

// Takes ownership of file_name, which must come from malloc or strdup, and returns 0 on success
// and 1 on failure. The caller holds api_mu and has started the clock.
int RG_CMN_DRV_CAMERA_capture_raw(char* file_name) {
  Module& m = mod();
  // Wrapped before the first check so that the early returns free the name as well.
  HeapName name(file_name);
  if (!m.camera) return 1;
  if (!rg_cmn_drv_camera_update_control_bits(kCamBitsSet, kCamBitBayer10)) {
    rg_camera::error("Failed setting BAYER10 as raw format");
    return 1;
  }
  {
    std::lock_guard<std::mutex> lk(m.state_mu);
    m.state = kCamRawWaiting;
    m.pending_name = std::move(name);
  }
  rg_log("Attempting to take BAYER10 picture");
  android::status_t r = m.camera->takePicture();
  rg_log("Take RAW picture call complete, status = %d", r);
  int result = 1;
  if (r != 0) {
    rg_camera::error("Failed to take RAW picture, andr_status = %d", r);
    set_pending_name(nullptr);
  } else {
    int s = wait_state(kCamRawSaved, kCamRawFailed);
    rg_log("Raw image capture state change, state = %d", s);
    if (s == kCamRawSaved) {
      rg_log("Successfully captured BAYER10 image");
      result = 0;
    }
  }
  // Cleared whether or not the picture succeeded, so that later captures do not inherit the raw
  // format. If clearing fails, the call fails even with a saved picture.
  if (!rg_cmn_drv_camera_update_control_bits(kCamBitsClear, kCamBitBayer10)) {
    rg_camera::error("Failed clearing BAYER10 as raw format");
    result = 1;
  }
  return result;
}

// Results 4, 3 and 2 mean no open camera, an unknown action and a missing name. A failed capture
// returns 0 with *status left at 1, so callers must check both. Unlike the JPEG command it neither
// focuses nor restarts the preview.
int RG_CMN_DRV_CAMERA_cal_capture(uint32_t action, const char* file_name, uint32_t* status) {
  Module& m = mod();
  std::lock_guard<std::mutex> api(m.api_mu);
  rg_camera::start_operation_clock();
  *status = 1;
  rg_log("Cal capture action = %d", static_cast<int>(action));
  rg_log("Filename = %s", file_name != nullptr ? file_name : "(null)");
  if (!m.camera) {
    rg_camera::error("Viewfinder not open!");
    return 4;
  }
  if (action != 0) {
    rg_camera::error("Action %d not supported!", static_cast<int>(action));
    return 3;
  }
  HeapName name = copy_name(file_name);
  if (!name) return 2;
  if (RG_CMN_DRV_CAMERA_capture_raw(name.release()) != 0) {
    rg_camera::error("Failed to capture bayer image");
    return 0;
  }
  rg_log("CAL_CAPTURE success");
  *status = 0;
  return 0;
}

void rg_cmn_drv_camera_notify_callback(int32_t msg_type, int32_t ext1, int32_t, void*) {
  if (msg_type != android::CAMERA_MSG_FOCUS) return;
  rg_log("Focus callback called");
  {
    Module& m = mod();
    std::lock_guard<std::mutex> lk(m.state_mu);
    // Only an awaited focus changes the state, so a callback after the timeout is dropped. A
    // nonzero ext1 means the camera is in focus.
    if (m.state == kCamFocusRunning) {
      m.state = ext1 != 0 ? kCamFocused : kCamFocusFailed;
      m.state_cv.notify_all();
    }
  }
  rg_log("Focus callback completed");
}

// Every preview frame is drawn, but only the one that arrives while a start is waiting changes the
// state. Pictures are passed on with a flag for their kind, and other messages are ignored.
void rg_cmn_drv_camera_data_callback(int32_t msg_type, const android::sp<android::IMemory>& data,
                                     void*) {
  Module& m = mod();
  switch (msg_type) {
    case android::CAMERA_MSG_PREVIEW_FRAME: {
      int w = 0;
      int h = 0;
      bool ok = show_preview_frame(data, &w, &h);
      // The preview mutex is released before the state mutex is taken.
      std::lock_guard<std::mutex> lk(m.state_mu);
      if (m.state == kCamPreviewWaiting) {
        m.state = ok ? kCamPreviewShown : kCamPreviewFailed;
        m.state_cv.notify_all();
        rg_log("x = %d, y = %d", w, h);
        rg_log("1st Preview callback ack, is_success = %d", ok ? 1 : 0);
      }
      break;
    }
    case android::CAMERA_MSG_COMPRESSED_IMAGE:
      rg_log("Picture callback reached!");
      picture_callback(data, false);
      break;
    case android::CAMERA_MSG_RAW_IMAGE:
      rg_log("Raw picture callback reached!");
      picture_callback(data, true);
      break;
    default:
      break;
  }
}

// Called from the picture callback with state_mu held, so it must not touch the state itself.
// Missing data counts as a failed save, even though its size is then 0.
bool rg_cmn_drv_camera_save_image(const android::sp<android::IMemory>& data, const char* path) {
  rg_log("Image data available, saving to file %s", path);
  const void* p = data ? data->pointer() : nullptr;
  const size_t size = p != nullptr ? data->size() : 0;
  // Replaced whole: a picture cut short never stands in place of an
  // earlier one, and a link at the station's file name is not written
  // through.
  RgReplaceResult r = rg_replace_file(path, kImageFileMode, [&](int fd) {
    rg_log("Buffer size = %d", static_cast<int>(size));
    // A single write has to take the whole buffer. If it takes less, the function returns false
    // and the replacement fails.
    ssize_t wrote = size == 0 ? 0 : ::write(fd, p, size);
    const size_t done = wrote < 0 ? 0 : static_cast<size_t>(wrote);
    if (p == nullptr || done != size) {
      rg_log_error("Whole file not written, only wrote %zu of %d bytes", done, static_cast<int>(size));
      // A short write sets no errno, so a definite code is given for the result.
      errno = EIO;
      return false;
    }
    return true;
  });
  // Only a failed open still needs a message here; an incomplete write has been logged in the
  // function above.
  if (r.failed == RgReplaceStep::kOpen) {
    rg_log_error("Error opening file, errno = %d (%s)", r.error, std::strerror(r.error));
  }
  return r.ok();
}

// Null brings back the real display driver. Only the pointer is kept, so the table must outlive
// its use.
void rg_cmn_drv_camera_set_display_for_test(const RgCameraDisplay* d) {
  std::lock_guard<std::mutex> lk(mod().display_mu);
  mod().display = d != nullptr ? d : &rg_camera::kDisplayDriver;
}

void rg_cmn_drv_camera_set_restart_delay_for_test(int ms) { mod().restart_delay_ms = ms; }

// Takes effect when the next operation starts its clock; one already running keeps its deadline.
void rg_cmn_drv_camera_set_callback_bound_for_test(int ms) { mod().callback_bound_ms = ms; }

// Reads under state_mu, so during a save it waits until the callback has stored the result.
int rg_cmn_drv_camera_state_for_test() {
  std::lock_guard<std::mutex> lk(mod().state_mu);
  return mod().state;
}
