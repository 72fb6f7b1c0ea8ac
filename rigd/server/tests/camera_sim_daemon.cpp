// The daemon with an 8 x 4, 32-bit LCD framebuffer in its own device seam,
// so the camera preview has a screen to go to. The camera itself is the
// simulated one the tests describe under the device root.
#include <linux/fb.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "device/device_io.h"
#include "devroot/devroot.h"
#include "server/rg_engine.h"

namespace {

constexpr uint32_t kWidth = 8;
constexpr uint32_t kHeight = 4;
constexpr uint32_t kBytes = kWidth * kHeight * 4;

class Lcd final : public platform::SimDevice {
 public:
  int ioctl(unsigned long request, void* arg) override {
    switch (request) {
      case FBIOGET_VSCREENINFO: {
        fb_var_screeninfo v{};
        v.xres = v.xres_virtual = kWidth;
        v.yres = v.yres_virtual = kHeight;
        v.bits_per_pixel = 32;
        v.red = {0, 8, 0};
        v.green = {8, 8, 0};
        v.blue = {16, 8, 0};
        v.transp = {24, 8, 0};
        std::memcpy(arg, &v, sizeof v);
        return 0;
      }
      case FBIOGET_FSCREENINFO: {
        fb_fix_screeninfo f{};
        f.smem_len = kBytes;
        f.visual = FB_VISUAL_TRUECOLOR;
        std::memcpy(arg, &f, sizeof f);
        return 0;
      }
      case FBIOPAN_DISPLAY:
      case FBIOBLANK:
        return 0;
      default:
        return -1;
    }
  }
};

}  // namespace

int main() {
  std::string node = platform::device_path("/dev/graphics/fb0");
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(node).parent_path(), ec);
  {
    std::ofstream f(node, std::ios::binary | std::ios::trunc);
    f << std::string(kBytes, '\0');
  }
  platform::sim_device_io().attach("/dev/graphics/fb0", std::make_shared<Lcd>());
  return rg_main();
}
