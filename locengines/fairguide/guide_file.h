// The guide files' text and name readers over the shared read-only file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "locengines/common/file.h"
#include "locengines/common/le.h"
#include "locengines/fairguide/expo_types.h"

namespace fairguide {

using GuideFile = locengines::ReadOnlyFile;
using locengines::LeI16;
using locengines::LeI32;
using locengines::LeU16;
using locengines::LeU32;

// A scrambled text of len bytes at offset: len + 2 zero bytes, filled and
// unscrambled when the text lies wholly inside the file, left zero when it
// does not. Length 0 is an absent text (empty vector).
ExpoText ReadScrambledText(const GuideFile& file, int64_t offset, uint32_t len);

// Unscrambles a name of len bytes (clamped to 128) taken from a record.
ExpoName UnscrambleName(const uint8_t* bytes, uint32_t len);

// Bytes of a name up to its first zero byte.
size_t NameLength(const uint8_t* name, size_t room);

}  // namespace fairguide
