// The daemon with simulated display hardware: an 8 x 4, 32-bit LCD
// framebuffer and, when the test laid its node out, the HDMI display data
// channel. The device seam of a daemon process is its own, so the devices
// are registered here before the daemon starts.
#include <unistd.h>

#include <memory>
#include <string>

#include "device/device_io.h"
#include "devroot/devroot.h"
#include "server/rg_engine.h"
#include "sim_framebuffer.h"
#include "sim_i2c.h"

int main() {
  std::string root = platform::device_root();
  rigd_test::SimFramebuffer::install(root, "/dev/graphics/fb0", rigd_test::fb_rgba8888(8, 4));
  if (::access((root + "/dev/i2c-1").c_str(), F_OK) == 0) {
    platform::sim_device_io().attach("/dev/i2c-1", std::make_shared<rigd_test::SimI2c>());
  }
  return rg_main();
}
