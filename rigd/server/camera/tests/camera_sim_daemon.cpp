// The daemon with an 8 x 4, 32-bit LCD framebuffer in its own device seam,
// so the camera preview has a screen to go to. The camera itself is the
// simulated one the tests describe under the device root.
#include "devroot/devroot.h"
#include "server/rg_engine.h"
#include "sim_framebuffer.h"

int main() {
  rigd_test::SimFramebuffer::install(platform::device_root(), "/dev/graphics/fb0", rigd_test::fb_rgba8888(8, 4));
  return rg_main();
}
