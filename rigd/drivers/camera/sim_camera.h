// The host build's camera library: a simulated camera that answers the
// camera module the way the phone's library does, with its callbacks on a
// thread of its own.
//
// HAL_openCameraHardware asks the factory a test installed; without one it
// looks for a description of camera <id> at the phone path
// /system/etc/camera/sim_camera<id>.cfg under the device root (no file: no
// such camera), and that camera writes what it was asked to
// /host/camera.log. Description lines (blank lines and '#' lines skipped):
//
//   param.<key>=<value>     a camera parameter ("param.preview-size=8x4")
//   module=<text>           module information; debug_string=<text>
//   module_ok=0|1           debug_string_ok=0|1
//   sensor_id=<n>
//   start_preview_result=<n> autofocus_result=<n> take_picture_result=<n>
//   set_parameters_result=<n>  (0 is success)
//   focus=0|1               what the focus notification reports
//   callbacks=0|1           whether focus and picture callbacks come at all
//   preview=0|1             whether preview frames are delivered
//   preview_yuv=<y>,<u>,<v> the value of every preview pixel
//   jpeg=<text> raw=<text>  the bytes of a taken picture
//   attr.<n>=<v>            a debug attribute's value
//   fail_attr=<n>           writing attribute n fails
//   fail_command=<n>        debug command n fails
//   dli=<w0>,<w1>,<w2> mipi=<c0>,<c1>,<c2> serial=<v0>,<v1>
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drivers/camera/camera_hardware.h"

namespace camsim {

inline constexpr const char* kSimCameraConfigFormat = "/system/etc/camera/sim_camera%d.cfg";
inline constexpr const char* kSimCameraJournal = "/host/camera.log";

struct SimCameraConfig {
  android::CameraParameters params;
  std::string module_info = "sim_camera";
  bool module_info_ok = true;
  std::string debug_string = "sim debug";
  bool debug_string_ok = true;
  int sensor_id = 0;
  android::status_t start_preview_result = 0;
  android::status_t autofocus_result = 0;
  android::status_t take_picture_result = 0;
  android::status_t set_parameters_result = 0;
  bool focus_succeeds = true;
  bool deliver_callbacks = true;  // false: a camera that never calls back
  bool deliver_preview = true;
  int preview_interval_ms = 10;
  uint8_t preview_yuv[3] = {16, 128, 128};
  std::string jpeg_data = "jpeg";
  std::string raw_data = "raw";
  std::map<uint32_t, uint32_t> attributes;
  std::set<uint32_t> failing_attributes;
  std::set<uint32_t> failing_commands;
  uint16_t dli_words[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  uint32_t mipi[3] = {0, 0, 0};
  uint32_t serial[2] = {0, 0};
  std::string journal_path;  // phone path; empty: keep the journal in memory only
};

// Reads a description (the format above); false with `why` on a bad line.
bool parse_config(const std::string& text, SimCameraConfig* out, std::string* why);

class SimCamera final : public android::NvOmxCamera {
 public:
  explicit SimCamera(SimCameraConfig config);
  ~SimCamera() override;
  SimCamera(const SimCamera&) = delete;
  SimCamera& operator=(const SimCamera&) = delete;

  void setCallbacks(android::notify_callback notify, android::data_callback data,
                    android::data_callback_timestamp data_timestamp, void* user) override;
  void enableMsgType(int32_t msg_type) override;
  android::status_t startPreview() override;
  void stopPreview() override;
  android::status_t autoFocus() override;
  android::status_t takePicture() override;
  android::status_t setParameters(const android::CameraParameters& params) override;
  android::CameraParameters getParameters() const override;
  void release() override;

  bool SetDebugAttrib(uint32_t attribute, uint32_t value) override;
  uint32_t GetDebugAttrib(uint32_t attribute) override;
  bool DebugCommand(uint32_t command, const void* input, void* output) override;
  bool GetModuleInfo(char* buffer, size_t length) override;
  bool GetDebugString(char* buffer, size_t length) override;
  void SetFactoryMode(int on) override;
  int getSensorId() override;

  // What the module asked, one line a call ("SetDebugAttrib 13 200",
  // "startPreview", "set whitebalance=daylight" ...).
  std::vector<std::string> journal() const;
  uint32_t attribute(uint32_t n) const;
  bool previewing() const;
  bool released() const;
  int preview_frames() const;  // delivered so far
  // Changes the behaviour while open (tests).
  void configure(const std::function<void(SimCameraConfig&)>& change);

 private:
  struct Event {
    enum Kind { kFocus, kPicture } kind;
  };
  void run();
  void note(const std::string& line);
  void deliver(const Event& e);
  void deliver_preview_frame();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  SimCameraConfig config_;
  android::CameraParameters params_;
  std::map<uint32_t, uint32_t> attributes_;
  std::vector<std::string> journal_;
  std::deque<Event> events_;
  android::notify_callback notify_ = nullptr;
  android::data_callback data_ = nullptr;
  void* user_ = nullptr;
  int32_t enabled_msgs_ = 0;
  bool previewing_ = false;
  bool stop_ = false;
  bool released_ = false;
  int frames_ = 0;
  std::thread worker_;
};

// The camera HAL_openCameraHardware returns for an id, or null. An empty
// function restores the lookup under the device root.
using Factory = std::function<android::sp<android::CameraHardwareInterface>(int camera_id)>;
void set_factory(Factory f);

}  // namespace camsim
