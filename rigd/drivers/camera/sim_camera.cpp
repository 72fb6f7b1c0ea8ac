/*
 * Simulates the camera hardware: configuration text fixes how calls turn out, and a worker thread
 * in each camera sends the focus, picture and preview callbacks. HAL_openCameraHardware gets a
 * camera from the installed factory or, without one, builds it from a configuration file. Driver
 * calls change state under mu_, queue events and wake the worker through cv_. The worker's loop
 * sends queued events before preview frames and releases mu_ around each callback. Nothing is
 * delivered until callbacks are set and their message types enabled, and release() ends the
 * worker.
 */
#include "drivers/camera/sim_camera.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "devroot/devroot.h"

namespace camsim {

namespace {

// Owns the bytes handed to a data callback. A receiver that keeps the shared pointer can go on
// reading after the callback has returned.
class SimMemory final : public android::IMemory {
 public:
  explicit SimMemory(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void* pointer() const override { return const_cast<uint8_t*>(bytes_.data()); }
  size_t size() const override { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// Base 0 lets the prefix choose the base, so "0x10" is 16 and "010" is 8. Empty text or trailing
// characters fail, and *out is then left alone.
bool parse_number(const std::string& text, long long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

// Succeeds only with exactly n numbers, so "1,2" fails for n = 3. Entries read before a failure
// are already in out, so callers must use the list only on true.
bool parse_list(const std::string& text, size_t n, long long* out) {
  std::stringstream s(text);
  std::string item;
  size_t i = 0;
  while (std::getline(s, item, ',')) {
    if (i == n || !parse_number(item, &out[i])) return false;
    ++i;
  }
  return i == n;
}

std::mutex g_factory_mu;
Factory g_factory;

}  // namespace

// Reads one key=value per line, skipping blank lines and lines that start with '#'. It stops at
// the first bad line with the reason in *why; what earlier lines set stays in *out, so the caller
// should drop it. Repeated fail_attr and fail_command lines add up, while other repeated keys
// replace the earlier value.
bool parse_config(const std::string& text, SimCameraConfig* out, std::string* why) {
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Accepts files with CRLF line ends; the CR would otherwise become part of the value and make
    // numbers fail to parse.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *why = "no '=' in line: " + line;
      return false;
    }
    // The split is at the first '=', so a value may itself contain more of them.
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    long long n = 0;
    long long list[3] = {0, 0, 0};
    bool ok = true;
    // Finding the prefix at position 0 means the key starts with it: "param.picture-size=640x480"
    // sets "picture-size".
    if (key.rfind("param.", 0) == 0) {
      out->params.set(key.substr(6).c_str(), value.c_str());
    } else if (key == "module") {
      out->module_info = value;
    } else if (key == "debug_string") {
      out->debug_string = value;
    } else if (key.rfind("attr.", 0) == 0) {
      long long a = 0;
      ok = parse_number(key.substr(5), &a) && parse_number(value, &n);
      if (ok) out->attributes[static_cast<uint32_t>(a)] = static_cast<uint32_t>(n);
    } else if (key == "preview_yuv" || key == "dli" || key == "mipi") {
      ok = parse_list(value, 3, list);
      // The ok test in the loop condition keeps a partly parsed list out of the configuration.
      for (int i = 0; ok && i < 3; ++i) {
        if (key == "preview_yuv") out->preview_yuv[i] = static_cast<uint8_t>(list[i]);
        if (key == "dli") out->dli_words[i] = static_cast<uint16_t>(list[i]);
        if (key == "mipi") out->mipi[i] = static_cast<uint32_t>(list[i]);
      }
    } else if (key == "serial") {
      ok = parse_list(value, 2, list);
      if (ok) {
        out->serial[0] = static_cast<uint32_t>(list[0]);
        out->serial[1] = static_cast<uint32_t>(list[1]);
      }
    } else if (key == "jpeg") {
      out->jpeg_data = value;
    } else if (key == "raw") {
      // The remaining keys all take a number. A value that isn't one and an unknown key both end
      // up as a bad line.
      out->raw_data = value;
    } else if (parse_number(value, &n)) {
      int v = static_cast<int>(n);
      if (key == "module_ok") out->module_info_ok = v != 0;
      else if (key == "debug_string_ok") out->debug_string_ok = v != 0;
      else if (key == "sensor_id") out->sensor_id = v;
      else if (key == "start_preview_result") out->start_preview_result = v;
      else if (key == "autofocus_result") out->autofocus_result = v;
      else if (key == "take_picture_result") out->take_picture_result = v;
      else if (key == "set_parameters_result") out->set_parameters_result = v;
      else if (key == "focus") out->focus_succeeds = v != 0;
      else if (key == "preview") out->deliver_preview = v != 0;
      else if (key == "callbacks") out->deliver_callbacks = v != 0;
      else if (key == "fail_attr") out->failing_attributes.insert(static_cast<uint32_t>(n));
      else if (key == "fail_command") out->failing_commands.insert(static_cast<uint32_t>(n));
      else ok = false;
    } else {
      ok = false;
    }
    if (!ok) {
      *why = "bad line: " + line;
      return false;
    }
  }
  return true;
}

// The initial parameters and attributes are copied from config_, so config_ must be declared
// before them in the class. The thread starts in the body, when all members exist, because run()
// uses the mutex and the queue at once.
SimCamera::SimCamera(SimCameraConfig config)
    : config_(std::move(config)), params_(config_.params), attributes_(config_.attributes) {
  worker_ = std::thread([this] { run(); });
}

SimCamera::~SimCamera() { release(); }

void SimCamera::note(const std::string& line) {
  // Caller holds mu_.
  journal_.push_back(line);
  // With no path the journal is kept in memory only. Otherwise the file is opened and closed for
  // each line, so the line is written out before the call that caused it returns.
  if (config_.journal_path.empty()) return;
  std::ofstream f(platform::device_path(config_.journal_path), std::ios::app);
  f << line << '\n';
}

void SimCamera::setCallbacks(android::notify_callback notify, android::data_callback data,
                             android::data_callback_timestamp, void* user) {
  std::lock_guard<std::mutex> lk(mu_);
  notify_ = notify;
  data_ = data;
  user_ = user;
  note("setCallbacks");
}

void SimCamera::enableMsgType(int32_t msg_type) {
  std::lock_guard<std::mutex> lk(mu_);
  // Types add up over calls. The worker is woken because it may be asleep waiting for the preview
  // type to be enabled.
  enabled_msgs_ |= msg_type;
  note("enableMsgType " + std::to_string(msg_type));
  cv_.notify_all();
}

android::status_t SimCamera::startPreview() {
  std::lock_guard<std::mutex> lk(mu_);
  // Noted before the configured result is checked, so the journal shows refused calls as well.
  note("startPreview");
  if (config_.start_preview_result != 0) return config_.start_preview_result;
  previewing_ = true;
  cv_.notify_all();
  return 0;
}

void SimCamera::stopPreview() {
  std::lock_guard<std::mutex> lk(mu_);
  note("stopPreview");
  previewing_ = false;
}

// Returns at once; the focus result comes later from the worker. With deliver_callbacks off the
// call still succeeds but no callback follows, which lets a caller's timeout be exercised.
android::status_t SimCamera::autoFocus() {
  std::lock_guard<std::mutex> lk(mu_);
  note("autoFocus");
  if (config_.autofocus_result != 0) return config_.autofocus_result;
  if (config_.deliver_callbacks) events_.push_back({Event::kFocus});
  cv_.notify_all();
  return 0;
}

android::status_t SimCamera::takePicture() {
  std::lock_guard<std::mutex> lk(mu_);
  note("takePicture");
  // A refused picture returns before the preview is stopped, so preview goes on.
  if (config_.take_picture_result != 0) return config_.take_picture_result;
  // Taking a picture ends the preview, as on the phone.
  previewing_ = false;
  if (config_.deliver_callbacks) events_.push_back({Event::kPicture});
  cv_.notify_all();
  return 0;
}

android::status_t SimCamera::setParameters(const android::CameraParameters& params) {
  std::lock_guard<std::mutex> lk(mu_);
  note("setParameters");
  if (config_.set_parameters_result != 0) return config_.set_parameters_result;
  // Replaces the whole set, so a key missing from params is gone afterwards.
  params_ = params;
  return 0;
}

android::CameraParameters SimCamera::getParameters() const {
  std::lock_guard<std::mutex> lk(mu_);
  return params_;
}

// Can be called repeatedly: "release" is noted once and the thread is joined once. The inner block
// gives up mu_ before the join, since the worker needs it to see stop_ and leave.
void SimCamera::release() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!released_) note("release");
    released_ = true;
    stop_ = true;
    previewing_ = false;
    cv_.notify_all();
  }
  // A callback may call release() on the worker thread itself. A thread can't join itself, so in
  // that case the join is left to a later call.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

bool SimCamera::SetDebugAttrib(uint32_t attribute, uint32_t value) {
  std::lock_guard<std::mutex> lk(mu_);
  note("SetDebugAttrib " + std::to_string(attribute) + " " + std::to_string(value));
  // A failing attribute keeps its old value, though the attempt is in the journal.
  if (config_.failing_attributes.count(attribute) != 0) return false;
  attributes_[attribute] = value;
  return true;
}

uint32_t SimCamera::GetDebugAttrib(uint32_t attribute) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = attributes_.find(attribute);
  return it == attributes_.end() ? 0 : it->second;
}

// Input and output are raw buffers whose sizes depend on the command, so the caller must pass the
// matching types.
bool SimCamera::DebugCommand(uint32_t command, const void* input, void* output) {
  std::lock_guard<std::mutex> lk(mu_);
  uint32_t arg = 0;
  // Command 0 passes a single byte; copying four as for the others would read past it.
  if (command == 0) {
    uint8_t pattern = 0;
    std::memcpy(&pattern, input, 1);
    arg = pattern;
  } else {
    std::memcpy(&arg, input, sizeof arg);
  }
  note("DebugCommand " + std::to_string(command) + " " + std::to_string(arg));
  if (config_.failing_commands.count(command) != 0) return false;
  switch (command) {
    case 0:
      std::memcpy(output, config_.dli_words, sizeof config_.dli_words);
      return true;
    case 1:
      // An argument of 0 clears the stored counters and leaves output unwritten; others copy the
      // counters out.
      if (arg == 0) {
        std::memset(config_.mipi, 0, sizeof config_.mipi);
      } else {
        std::memcpy(output, config_.mipi, sizeof config_.mipi);
      }
      return true;
    case 2:
      std::memcpy(output, config_.serial, sizeof config_.serial);
      return true;
    default:
      return false;
  }
}

bool SimCamera::GetModuleInfo(char* buffer, size_t length) {
  std::lock_guard<std::mutex> lk(mu_);
  // A length of 0 is refused because there would be no room even for the terminator. Longer text
  // is cut to fit.
  if (!config_.module_info_ok || length == 0) return false;
  std::snprintf(buffer, length, "%s", config_.module_info.c_str());
  return true;
}

bool SimCamera::GetDebugString(char* buffer, size_t length) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!config_.debug_string_ok || length == 0) return false;
  std::snprintf(buffer, length, "%s", config_.debug_string.c_str());
  return true;
}

void SimCamera::SetFactoryMode(int on) {
  std::lock_guard<std::mutex> lk(mu_);
  note("SetFactoryMode " + std::to_string(on));
}

int SimCamera::getSensorId() {
  std::lock_guard<std::mutex> lk(mu_);
  return config_.sensor_id;
}

std::vector<std::string> SimCamera::journal() const {
  std::lock_guard<std::mutex> lk(mu_);
  return journal_;
}

uint32_t SimCamera::attribute(uint32_t n) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = attributes_.find(n);
  return it == attributes_.end() ? 0 : it->second;
}

bool SimCamera::previewing() const {
  std::lock_guard<std::mutex> lk(mu_);
  return previewing_;
}

bool SimCamera::released() const {
  std::lock_guard<std::mutex> lk(mu_);
  return released_;
}

int SimCamera::preview_frames() const {
  std::lock_guard<std::mutex> lk(mu_);
  return frames_;
}

// The change runs with mu_ held, so it must not call methods of this camera, which would deadlock.
// The worker is woken since the change may have turned preview delivery on.
void SimCamera::configure(const std::function<void(SimCameraConfig&)>& change) {
  std::lock_guard<std::mutex> lk(mu_);
  change(config_);
  cv_.notify_all();
}

// Holds mu_ except while delivering. It must be released there because deliver() and
// deliver_preview_frame() lock it themselves, and callbacks may call back into the camera.
void SimCamera::run() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!stop_) {
    if (!events_.empty()) {
      Event e = events_.front();
      events_.pop_front();
      lk.unlock();
      deliver(e);
      lk.lock();
      continue;
    }
    bool frames = previewing_ && config_.deliver_preview &&
                  (enabled_msgs_ & android::CAMERA_MSG_PREVIEW_FRAME) != 0;
    if (!frames) {
      // No predicate is needed, as each wakeup returns to the top of the loop, where all
      // conditions are checked again.
      cv_.wait(lk);
      continue;
    }
    // Paces the frames, but a notify from another call ends the wait early, so a frame can come
    // before the interval is over.
    cv_.wait_for(lk, std::chrono::milliseconds(config_.preview_interval_ms));
    // State may have changed during the wait: stopping, a queued event or an ended preview all
    // come before the frame.
    if (stop_ || !events_.empty() || !previewing_) continue;
    lk.unlock();
    deliver_preview_frame();
    lk.lock();
  }
}

// Copies what it needs under the lock and calls back without it. Settings are read at delivery, so
// a configure() made after autoFocus() can still change the focus result.
void SimCamera::deliver(const Event& e) {
  android::notify_callback notify;
  android::data_callback data;
  void* user;
  int32_t msgs;
  bool focused;
  std::vector<uint8_t> picture;
  int32_t picture_msg = 0;
  {
    std::lock_guard<std::mutex> lk(mu_);
    notify = notify_;
    data = data_;
    user = user_;
    msgs = enabled_msgs_;
    focused = config_.focus_succeeds;
    // Control bit 4 of attribute 1 asks for BAYER10 raw pictures.
    auto it = attributes_.find(1);
    bool raw = it != attributes_.end() && (it->second & 4) != 0;
    const std::string& bytes = raw ? config_.raw_data : config_.jpeg_data;
    picture.assign(bytes.begin(), bytes.end());
    picture_msg = raw ? android::CAMERA_MSG_RAW_IMAGE : android::CAMERA_MSG_COMPRESSED_IMAGE;
  }
  if (e.kind == Event::kFocus) {
    if (notify != nullptr && (msgs & android::CAMERA_MSG_FOCUS) != 0) {
      notify(android::CAMERA_MSG_FOCUS, focused ? 1 : 0, 0, user);
    }
    return;
  }
  // The picture is dropped silently if its own type isn't enabled; a raw picture never goes out as
  // a compressed one.
  if (data != nullptr && (msgs & picture_msg) != 0) {
    android::sp<android::IMemory> mem = std::make_shared<SimMemory>(std::move(picture));
    data(picture_msg, mem, user);
  }
}

void SimCamera::deliver_preview_frame() {
  android::data_callback data;
  void* user;
  std::vector<uint8_t> frame;
  {
    std::lock_guard<std::mutex> lk(mu_);
    data = data_;
    user = user_;
    int w = 0;
    int h = 0;
    params_.getPreviewSize(&w, &h);
    // A missing or malformed preview size reads as -1, so no frame is sent or counted.
    if (w <= 0 || h <= 0) return;
    // The chroma bytes add half the luma size: a 4x2 frame has 8 luma bytes and two V, U pairs, 12
    // bytes in total.
    size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
    frame.assign(luma, config_.preview_yuv[0]);
    // NV21: V, U pairs after the luma plane.
    for (size_t i = 0; i < luma / 2; i += 2) {
      frame.push_back(config_.preview_yuv[2]);
      frame.push_back(config_.preview_yuv[1]);
    }
    ++frames_;
  }
  // The frame is counted by now, so preview_frames() rises even with no data callback set.
  if (data == nullptr) return;
  android::sp<android::IMemory> mem = std::make_shared<SimMemory>(std::move(frame));
  data(android::CAMERA_MSG_PREVIEW_FRAME, mem, user);
}

// Affects later opens only. Setting an empty factory brings back cameras built from configuration
// files.
void set_factory(Factory f) {
  std::lock_guard<std::mutex> lk(g_factory_mu);
  g_factory = std::move(f);
}

}  // namespace camsim

android::sp<android::CameraHardwareInterface> HAL_openCameraHardware(int camera_id) {
  {
    std::lock_guard<std::mutex> lk(camsim::g_factory_mu);
    // The factory runs with g_factory_mu held, so it must not call set_factory or open another
    // camera through this function.
    if (camsim::g_factory) return camsim::g_factory(camera_id);
  }
  char phone[64];
  std::snprintf(phone, sizeof phone, camsim::kSimCameraConfigFormat, camera_id);
  std::ifstream f(platform::device_path(phone));
  // No configuration file means there is no camera with this id; null is returned without a
  // message.
  if (!f) return nullptr;
  std::stringstream text;
  text << f.rdbuf();
  camsim::SimCameraConfig config;
  std::string why;
  // A bad configuration also gives null, but prints the offending line, and the partly filled
  // config is thrown away.
  if (!camsim::parse_config(text.str(), &config, &why)) {
    std::fprintf(stderr, "sim camera %d: %s\n", camera_id, why.c_str());
    return nullptr;
  }
  config.journal_path = camsim::kSimCameraJournal;
  return std::make_shared<camsim::SimCamera>(std::move(config));
}
