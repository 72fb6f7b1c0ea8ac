// rigd_screen: writes what a simulated frame buffer shows to a PNG file.
//
//   rigd_screen [--node PHONE-PATH] OUT.png
//
// The frame buffer is the one under the device root (RIGD_ROOT), by
// default the main screen /dev/graphics/fb0 of rigd_simphone.
#include <png.h>

#include <cstdio>
#include <string>

#include "devroot/devroot.h"
#include "sim_phone.h"
#include "sim_screen.h"

namespace {

void usage() { std::fprintf(stderr, "usage: rigd_screen [--node PHONE-PATH] OUT.png\n"); }

bool write_png(const std::string& path, const rigd_test::ScreenImage& img, std::string* error) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = img.width;
  p.height = img.height;
  p.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&p, path.c_str(), 0, img.rgb.data(), 0, nullptr) == 0) {
    *error = p.message;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string node = rigd_test::kSimScreenNode;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--node" && i + 1 < argc) {
      node = argv[++i];
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (out.empty() && !a.empty() && a[0] != '-') {
      out = a;
    } else {
      usage();
      return 2;
    }
  }
  if (out.empty() || node.empty() || node[0] != '/' || node.find("..") != std::string::npos) {
    usage();
    return 2;
  }
  std::string error;
  auto img = rigd_test::fb_read_screen(platform::device_root(), node, &error);
  if (!img) {
    std::fprintf(stderr, "rigd_screen: %s\n", error.c_str());
    return 1;
  }
  if (!write_png(out, *img, &error)) {
    std::fprintf(stderr, "rigd_screen: cannot write %s: %s\n", out.c_str(), error.c_str());
    return 1;
  }
  std::printf("%s: %u x %u\n", out.c_str(), img->width, img->height);
  return 0;
}
