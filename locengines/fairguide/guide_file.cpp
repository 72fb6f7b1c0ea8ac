/*
 * Copies scrambled texts and names out of the guide data and unscrambles them in the copy, so the
 * source bytes stay as they were.
 */
#include "locengines/fairguide/guide_file.h"

#include <algorithm>
#include <cstring>

#include "locengines/common/scrambler.h"

namespace fairguide {

ExpoText ReadScrambledText(const GuideFile& file, int64_t offset, uint32_t len) {
  if (len == 0) return {};
  // Only len bytes are unscrambled, so the two extra bytes stay zero and end the text.
  ExpoText text(static_cast<size_t>(len) + 2, 0);
  if (file.ReadAt(offset, len, text.data())) {
    Expo_Encrypt_Code(text.data(), static_cast<int32_t>(len), 1);
  } else {
    std::fill(text.begin(), text.end(), uint8_t{0});
  }
  return text;
}

ExpoName UnscrambleName(const uint8_t* bytes, uint32_t len) {
  ExpoName name{};
  const uint32_t n = std::min<uint32_t>(len, kExpoNameRoom);
  std::memcpy(name.data(), bytes, n);
  Expo_Encrypt_Code(name.data(), static_cast<int32_t>(n), 1);
  return name;
}

size_t NameLength(const uint8_t* name, size_t room) {
  size_t n = 0;
  while (n < room && name[n] != 0) ++n;
  // Equals room when no zero byte is found.
  return n;
}

}  // namespace fairguide
