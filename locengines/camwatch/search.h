// Per-fix alert search of the speed-camera engine and its spoken texts.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "locengines/camwatch/engine_state.h"
#include "locengines/camwatch/safedata.h"

namespace camwatch {

// What one search hands back. The around list is the engine's own, carried
// from one fix to the next; this is a copy of it.
struct SearchOutput {
  int32_t aroundCount = 0;
  std::array<SafeData, 11> alerts{};  // slot 0 header, slots 1..10 alerts
  std::vector<MarkSafeData> around;
  TextBuffers texts{};
};

int32_t SEK_Initialize(const char* dir);
int32_t SEK_Final();
int32_t SEK_SetClientType(int32_t value);
int32_t SEK_GetEVersion(char* buffer, char* buffer2);
bool SEK_IsStarted();
bool SEK_HasFile();

// heading: counter-clockwise from east; speed in km/h. Returns the number
// of texts (0..10) and fills `out`.
int32_t SEK_SearchInDataWithString(int32_t lon, int32_t lat, int32_t heading, double speed, int32_t mode,
                                   SearchOutput& out);

// The search proper; bearing clockwise from north, speed truncated km/h.
int32_t GetSafeInfo(int32_t lon, int32_t lat, int32_t bearing, int32_t speed, int32_t mode);

}  // namespace camwatch
