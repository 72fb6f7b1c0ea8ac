// A simulated framebuffer device: it answers the screen information, pan
// and blank requests; the node under the device root is a file of the
// device's memory size, so mapping it and reading it back show the pixels
// the driver wrote. Installing it publishes its layout (sim_screen.h).
#pragma once

#include <linux/fb.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_io.h"
#include "drivers/display/display.h"
#include "sim_screen.h"

namespace rigd_test {

inline FbLayout fb_rgb565(uint32_t w, uint32_t h) {
  return {w, h, 16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}, {0, 0, 0}};
}
// Bytes R, G, B, A in memory.
inline FbLayout fb_rgba8888(uint32_t w, uint32_t h) {
  return {w, h, 32, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}, {24, 8, 0}};
}
// Bytes B, G, R in memory.
inline FbLayout fb_bgr888(uint32_t w, uint32_t h) {
  return {w, h, 24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {0, 0, 0}};
}

class SimFramebuffer : public platform::SimDevice {
 public:
  SimFramebuffer(const FbLayout& l, uint32_t smem_len, unsigned long smem_start)
      : smem_len_(smem_len), smem_start_(smem_start) {
    var_.xres = var_.xres_virtual = l.xres;
    var_.yres = var_.yres_virtual = l.yres;
    var_.bits_per_pixel = l.bits_per_pixel;
    var_.red = l.red;
    var_.green = l.green;
    var_.blue = l.blue;
    var_.transp = l.transp;
    var_.grayscale = l.grayscale;
  }

  int ioctl(unsigned long request, void* arg) override {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    switch (request) {
      case FBIOGET_VSCREENINFO:
        if (fail_vscreeninfo_) return fail();
        std::memcpy(arg, &var_, sizeof var_);
        return 0;
      case FBIOGET_FSCREENINFO: {
        fb_fix_screeninfo fix{};
        fix.smem_start = smem_start_;
        fix.smem_len = smem_len_;
        fix.visual = FB_VISUAL_TRUECOLOR;
        std::memcpy(arg, &fix, sizeof fix);
        return 0;
      }
      case FBIOPAN_DISPLAY:
        ++pans_;
        return 0;
      case FBIOBLANK:
        blanks_.push_back(static_cast<int>(reinterpret_cast<uintptr_t>(arg)));
        return 0;
      default:
        errno = ENOTTY;
        return -1;
    }
  }

  void set_fail_vscreeninfo(bool on) {
    std::lock_guard lock(mu_);
    fail_vscreeninfo_ = on;
  }
  std::vector<int> blanks() {
    std::lock_guard lock(mu_);
    return blanks_;
  }
  int pans() {
    std::lock_guard lock(mu_);
    return pans_;
  }
  size_t request_count() {
    std::lock_guard lock(mu_);
    return requests_.size();
  }
  // Where pixel memory starts inside the node's file.
  size_t memory_offset() const { return static_cast<size_t>(smem_start_ & 0xfff); }

  // Creates the node (smem_len bytes after the page offset, all zero) and
  // registers the device for it. smem_len 0: just the frame.
  static std::shared_ptr<SimFramebuffer> install(const std::string& root, const std::string& phone_node,
                                                 const FbLayout& l, uint32_t smem_len = 0,
                                                 unsigned long smem_start = 0) {
    uint32_t frame = l.xres * l.yres *
                     static_cast<uint32_t>(rg_cmn_drv_disp_bytes_per_pixel(l.bits_per_pixel));
    if (smem_len == 0) smem_len = frame;
    auto dev = std::make_shared<SimFramebuffer>(l, smem_len, smem_start);
    std::filesystem::path host(root + phone_node);
    std::filesystem::create_directories(host.parent_path());
    {
      std::ofstream f(host, std::ios::binary | std::ios::trunc);
      std::string zeros(dev->memory_offset() + smem_len, '\0');
      f << zeros;
    }
    fb_publish_layout(root, phone_node, l, dev->memory_offset());
    platform::sim_device_io().attach(phone_node, dev);
    return dev;
  }

 private:
  static int fail() {
    errno = EINVAL;
    return -1;
  }
  std::mutex mu_;
  fb_var_screeninfo var_{};
  uint32_t smem_len_;
  unsigned long smem_start_;
  bool fail_vscreeninfo_ = false;
  std::vector<unsigned long> requests_;
  std::vector<int> blanks_;
  int pans_ = 0;
};

// The node's pixel memory as the device holds it now.
inline std::vector<uint8_t> fb_memory(const std::string& root, const std::string& phone_node, size_t offset = 0) {
  std::ifstream f(root + phone_node, std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (offset >= all.size()) return {};
  return std::vector<uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(offset), all.end());
}

}  // namespace rigd_test
