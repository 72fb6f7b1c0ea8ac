// The whole simulated phone of the host build: every simulated device
// registered at its phone path in this process's device seam, the peers
// the daemon talks to listening under the device root, and the files the
// drivers read laid out with plausible values.
//
// Files are written only where none exists yet, so what a developer edits
// or the daemon stores survives a restart; device nodes are made afresh
// (a frame buffer starts black, as after a boot).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace rigd_test {

class BatchEngineSim;
class GpsServiceSim;
class SimChip;
class SimTouch;
class TouchBus;
class WlanSimChip;

// The main screen: a phone-sized 32-bit panel.
inline constexpr const char* kSimScreenNode = "/dev/graphics/fb0";
inline constexpr uint32_t kSimScreenWidth = 480;
inline constexpr uint32_t kSimScreenHeight = 800;
// The HDMI output's frame buffer, in the mode the display driver sets.
inline constexpr const char* kSimHdmiNode = "/dev/graphics/fb1";
inline constexpr uint32_t kSimHdmiWidth = 1280;
inline constexpr uint32_t kSimHdmiHeight = 720;

class SimPhone {
 public:
  // Lays the phone out under `root` and attaches its devices; the peers
  // stop and the devices are detached when the object goes.
  explicit SimPhone(const std::string& root);
  ~SimPhone();
  SimPhone(const SimPhone&) = delete;
  SimPhone& operator=(const SimPhone&) = delete;

  // Empty when every peer listens, else what failed.
  const std::string& problem() const { return problem_; }

 private:
  void lay_out_files();
  void attach_devices();
  void start_peers();
  void watch_light_sensor();

  std::string root_;
  std::string problem_;
  std::unique_ptr<WlanSimChip> wlan_;
  std::unique_ptr<GpsServiceSim> gps_;
  std::unique_ptr<BatchEngineSim> batch_;
  std::unique_ptr<SimTouch> touch_;
  std::unique_ptr<TouchBus> touch_bus_;
  // The light sensor's interrupt line follows the chip's interrupt enable,
  // which the driver writes and then waits on the line for.
  std::shared_ptr<SimChip> als_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread als_watch_;
};

}  // namespace rigd_test
