// Spoken alert texts of the speed-camera engine: GBK Chinese or ASCII English.
#pragma once

#include <cstddef>
#include <cstdint>

#include "locengines/camwatch/safedata.h"

namespace camwatch {

struct TextContext {
  bool english = false;
  bool aboutDistances = false;  // client type set: distances in 50 m steps
  bool speakSpeeding = false;   // speeding is to be spoken this fix
  uint8_t markKind = 0;         // kind of the speed mark
};

// Writes the text of one alert (empty for a kind that is never spoken) and
// returns true when the text carries the speeding phrase. `distance` is the
// camera's distance from the fix in metres.
bool ComposeAlertText(char* buf, size_t size, const SafeData& alert, int32_t distance, const TextContext& ctx);
void ComposeSpeedingText(char* buf, size_t size, bool english);
int32_t SpokenDistance(int32_t metres, bool about);

}  // namespace camwatch
