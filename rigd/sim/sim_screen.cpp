/*
 * Carries a frame buffer's pixel layout between processes as a text file of keys and numbers, and
 * turns raw pixel memory into RGB bytes. fb_publish_layout writes that file; fb_read_screen parses
 * it, loads the node's file, skips to the published memory offset and hands the rest to fb_decode.
 * Both sides find the file through fb_layout_path, and the keys one writes must stay those the
 * other parses.
 */
#include "sim_screen.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "drivers/display/display.h"

namespace rigd_test {

namespace {

// The largest screen taken: a bad layout file must not ask for gigabytes.
constexpr uint32_t kMaxSide = 8192;

// Scales a bitfield to 0-255, rounding to nearest: a 5-bit value of 16 gives (16 * 255 + 15) / 31
// = 132, and 31 gives 255. A field of length 0 yields 0. The limits keep the shifts defined and v
// * 255 within 32 bits.
uint8_t component(uint32_t pixel, const fb_bitfield& f) {
  if (f.length == 0 || f.length > 16 || f.offset >= 32) return 0;
  uint32_t max = (1u << f.length) - 1;
  uint32_t v = (pixel >> f.offset) & max;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

bool read_field(std::istringstream& in, fb_bitfield* f) {
  return static_cast<bool>(in >> f->offset >> f->length);
}

}  // namespace

// phone_node starts with a slash: root /tmp/r and node /dev/graphics/fb0 give
// /tmp/r/host/dev/graphics/fb0.layout.
std::string fb_layout_path(const std::string& root, const std::string& phone_node) {
  return root + "/host" + phone_node + ".layout";
}

bool fb_publish_layout(const std::string& root, const std::string& phone_node, const FbLayout& l,
                       size_t memory_offset) {
  std::string path = fb_layout_path(root, phone_node);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream f(path, std::ios::trunc);
  // grayscale is not written, so a layout read back has it as 0.
  f << "xres " << l.xres << "\nyres " << l.yres << "\nbits_per_pixel " << l.bits_per_pixel << "\nred "
    << l.red.offset << ' ' << l.red.length << "\ngreen " << l.green.offset << ' ' << l.green.length
    << "\nblue " << l.blue.offset << ' ' << l.blue.length << "\ntransp " << l.transp.offset << ' '
    << l.transp.length << "\nmemory_offset " << memory_offset << '\n';
  return static_cast<bool>(f);
}

std::optional<ScreenImage> fb_decode(const FbLayout& l, const uint8_t* memory, size_t size) {
  if (l.xres == 0 || l.yres == 0 || l.xres > kMaxSide || l.yres > kMaxSide) return std::nullopt;
  const size_t bpp = static_cast<size_t>(rg_cmn_drv_disp_bytes_per_pixel(l.bits_per_pixel));
  const size_t pixels = static_cast<size_t>(l.xres) * l.yres;
  // Rows are taken as packed, with no padding between them. Dividing size avoids a product that
  // could overflow; at 4 bytes a pixel, 480x800 needs 1536000 bytes.
  if (memory == nullptr || size / bpp < pixels) return std::nullopt;
  ScreenImage img;
  img.width = l.xres;
  img.height = l.yres;
  img.rgb.resize(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) {
    // Pixels lie in memory little-endian, as the driver stores them.
    uint32_t v = 0;
    for (size_t b = 0; b < bpp; ++b) v |= static_cast<uint32_t>(memory[i * bpp + b]) << (8 * b);
    img.rgb[i * 3] = component(v, l.red);
    img.rgb[i * 3 + 1] = component(v, l.green);
    img.rgb[i * 3 + 2] = component(v, l.blue);
  }
  return img;
}

std::optional<ScreenImage> fb_read_screen(const std::string& root, const std::string& phone_node,
                                          std::string* error) {
  std::string layout_path = fb_layout_path(root, phone_node);
  std::ifstream lf(layout_path);
  if (!lf) {
    *error = "no layout at " + layout_path + " (is the simulated phone running?)";
    return std::nullopt;
  }
  FbLayout l{};
  size_t offset = 0;
  std::map<std::string, bool> seen;
  std::string line;
  while (std::getline(lf, line)) {
    std::istringstream in(line);
    std::string key;
    if (!(in >> key)) continue;
    // Unknown keys are accepted and ignored, while a known key with an unreadable number rejects
    // the whole file. If a key repeats, its last line wins.
    bool ok = key == "xres"             ? static_cast<bool>(in >> l.xres)
              : key == "yres"           ? static_cast<bool>(in >> l.yres)
              : key == "bits_per_pixel" ? static_cast<bool>(in >> l.bits_per_pixel)
              : key == "red"            ? read_field(in, &l.red)
              : key == "green"          ? read_field(in, &l.green)
              : key == "blue"           ? read_field(in, &l.blue)
              : key == "transp"         ? read_field(in, &l.transp)
              : key == "memory_offset"  ? static_cast<bool>(in >> offset)
                                        : true;
    if (!ok) {
      *error = "malformed line in " + layout_path + ": " + line;
      return std::nullopt;
    }
    seen[key] = true;
  }
  // transp and memory_offset may be absent: both then stay 0, and decoding does not use transp.
  for (const char* k : {"xres", "yres", "bits_per_pixel", "red", "green", "blue"}) {
    if (!seen[k]) {
      *error = std::string("no ") + k + " in " + layout_path;
      return std::nullopt;
    }
  }
  std::ifstream mf(root + phone_node, std::ios::binary);
  if (!mf) {
    *error = "cannot read " + root + phone_node;
    return std::nullopt;
  }
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(mf)), std::istreambuf_iterator<char>());
  // Clamping keeps the size subtraction below from wrapping; an offset past the end leaves 0
  // bytes, which fb_decode turns down.
  if (offset > all.size()) offset = all.size();
  auto img = fb_decode(l, all.data() + offset, all.size() - offset);
  if (!img) *error = "the memory of " + phone_node + " does not hold a whole frame of its layout";
  return img;
}

}  // namespace rigd_test
