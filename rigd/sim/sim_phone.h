// The whole simulated phone of the host build: every simulated device
// registered at its phone path in this process's device seam, the peers
// the daemon talks to listening under the device root, and the files the
// drivers read laid out with plausible values.
//
// Files are written only where none exists yet, so what a developer edits
// or the daemon stores survives a restart; device nodes are made afresh
// (a frame buffer starts black, as after a boot).
#pragma once

#include <memory>
#include <string>

#include "sim_pwric.h"
#include "sim_screen.h"

namespace rigd_test {

class BatchEngineSim;
class GpsServiceSim;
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

  std::string root_;
  std::string problem_;
  std::unique_ptr<WlanSimChip> wlan_;
  std::unique_ptr<GpsServiceSim> gps_;
  std::unique_ptr<BatchEngineSim> batch_;
  std::unique_ptr<SimTouch> touch_;
  std::unique_ptr<TouchBus> touch_bus_;
};

}  // namespace rigd_test
