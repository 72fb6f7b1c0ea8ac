// Process-wide state of the speed-camera engine: one engine per process,
// driven from one thread, as the application expects.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "locengines/camwatch/safedata.h"
#include "locengines/common/file.h"

namespace camwatch {

inline constexpr int32_t kTextCount = 10;
inline constexpr int32_t kTextSize = 200;
using TextBuffers = std::array<std::array<char, kTextSize>, kTextCount>;

struct SpeedMark {
  SafeData sd;
  int32_t distance = 0;
  bool valid = false;
  bool ahead = false;
};

struct CachedSheet {
  int32_t index = -1;
  std::vector<SafeData> records;
};

// What the open camera file and the settings hold.
struct CamFileState {
  std::string dir;
  locengines::ReadOnlyFile file;
  std::array<char, kVersionSize> g_szASEVersion{};
  int32_t g_iASClientType = 0;
  int32_t g_iASLangType = 129;
  int32_t g_iASSpeedingFlag = 65;
  // The last few sheets unscrambled, newest first: a run of fixes inside a
  // sheet, or along a sheet edge, reads the file once.
  std::vector<CachedSheet> sheetCache;
};

// What the fixes searched so far hold.
struct CamFixState {
  int32_t prevLon = 0;
  int32_t prevLat = 0;
  int32_t globalCount = 0;
  int32_t globalAngle = 0;

  std::vector<MarkSafeData> m_gpSafeData;        // alerts of the last search
  std::vector<MarkSafeData> m_gpAroundSafeData;  // around list, carried between fixes
  std::vector<MarkSafeData> m_gpOldSafeData;     // announced records
  std::optional<MarkSafeData> m_stOldAroundSafeData;
  std::optional<SafeData> m_gMSD;
  int32_t m_curKind = 0;
  SpeedMark m_gstmarkspeed;
  std::optional<SafeData> m_gstpremarkspeed;
  std::array<SafeData, 11> m_gSoundMark{};
};

// The engine's globals (both parts, reset together by InitASGlobalVar)
// and the search layer's own: whether SEK_Initialize ran, and the ten text
// buffers it allocates.
struct CamEngine : CamFileState, CamFixState {
  bool started = false;  // set by SEK_Initialize (even when the file is missing), cleared by SEK_Final
  std::optional<TextBuffers> g_strT;
};

CamEngine& Engine();

}  // namespace camwatch
