// Read-only access to one guide file with reads bounded by its size, and
// the little-endian field readers of its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "locengines/fairguide/expo_types.h"

namespace fairguide {

class GuideFile {
 public:
  GuideFile() = default;
  ~GuideFile();
  GuideFile(const GuideFile&) = delete;
  GuideFile& operator=(const GuideFile&) = delete;
  GuideFile(GuideFile&& other) noexcept;
  GuideFile& operator=(GuideFile&& other) noexcept;

  // Opens read-only; false when the file cannot be opened or sized.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int64_t Size() const { return size_; }

  // True when [offset, offset + n) lies inside the file.
  bool Holds(int64_t offset, int64_t n) const;
  // Reads n bytes at offset; false (dst untouched) unless the range lies
  // wholly inside the file and is read in full.
  bool ReadAt(int64_t offset, size_t n, uint8_t* dst) const;
  bool ReadAt(int64_t offset, std::vector<uint8_t>& dst) const { return ReadAt(offset, dst.size(), dst.data()); }

 private:
  int fd_ = -1;
  int64_t size_ = 0;
};

inline uint16_t LeU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t LeI16(const uint8_t* p) { return static_cast<int16_t>(LeU16(p)); }
inline uint32_t LeU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t LeI32(const uint8_t* p) { return static_cast<int32_t>(LeU32(p)); }

// A scrambled text of len bytes at offset: len + 2 zero bytes, filled and
// unscrambled when the text lies wholly inside the file, left zero when it
// does not. Length 0 is an absent text (empty vector).
ExpoText ReadScrambledText(const GuideFile& file, int64_t offset, uint32_t len);

// Unscrambles a name of len bytes (clamped to 128) taken from a record.
ExpoName UnscrambleName(const uint8_t* bytes, uint32_t len);

// Bytes of a name up to its first zero byte.
size_t NameLength(const uint8_t* name, size_t room);

}  // namespace fairguide
