/*
 * Keeps camera parameters as text under string keys and converts picture and preview sizes between
 * numbers and "WIDTHxHEIGHT" text.
 */
#include <cstdio>
#include <cstdlib>

#include "drivers/camera/camera_hardware.h"

namespace android {

namespace {

// Both outputs become -1 first and change only once both numbers parse, so half a size never gets
// out: "640x480" gives 640 and 480, while null, "640" and "640x" give -1 and -1.
void parse_size(const char* text, int* width, int* height) {
  *width = -1;
  *height = -1;
  if (text == nullptr) return;
  char* end = nullptr;
  long w = std::strtol(text, &end, 10);
  if (end == text || *end != 'x') return;
  const char* h_text = end + 1;
  long h = std::strtol(h_text, &end, 10);
  if (end == h_text) return;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
}

}  // namespace

// The pointer refers to the stored string, so it lasts only until that key is set again or
// removed.
const char* CameraParameters::get(const char* key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : it->second.c_str();
}

void CameraParameters::set(const char* key, const char* value) { values_[key] = value; }

void CameraParameters::set(const char* key, int value) { values_[key] = std::to_string(value); }

void CameraParameters::remove(const char* key) { values_.erase(key); }

void CameraParameters::setPictureSize(int width, int height) {
  char text[32];
  std::snprintf(text, sizeof text, "%dx%d", width, height);
  set("picture-size", text);
}

void CameraParameters::getPictureSize(int* width, int* height) const {
  parse_size(get("picture-size"), width, height);
}

void CameraParameters::getPreviewSize(int* width, int* height) const {
  parse_size(get("preview-size"), width, height);
}

}  // namespace android
