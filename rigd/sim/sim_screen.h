// What a simulated frame buffer shows. The simulated device publishes its
// pixel layout beside the device root's host files
// (<root>/host<node>.layout), so a tool outside the daemon can read the
// node's memory and turn it into RGB pixels as the panel would show them.
#pragma once

#include <linux/fb.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rigd_test {

struct FbLayout {
  uint32_t xres;
  uint32_t yres;
  uint32_t bits_per_pixel;
  fb_bitfield red, green, blue, transp;
  uint32_t grayscale = 0;
};

// The screen as 8-bit R, G, B bytes, rows top to bottom.
struct ScreenImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
};

// Where the layout of the node's memory is published.
std::string fb_layout_path(const std::string& root, const std::string& phone_node);
// Writes the layout and the offset of the first pixel in the node's file.
bool fb_publish_layout(const std::string& root, const std::string& phone_node, const FbLayout& layout,
                       size_t memory_offset);
// Decodes one frame of pixel memory (at least xres x yres pixels) through
// the layout's bitfields.
std::optional<ScreenImage> fb_decode(const FbLayout& layout, const uint8_t* memory, size_t size);
// The published layout and the node's memory, decoded; none (with the
// reason in *error) when either is missing or malformed.
std::optional<ScreenImage> fb_read_screen(const std::string& root, const std::string& phone_node,
                                          std::string* error);

}  // namespace rigd_test
