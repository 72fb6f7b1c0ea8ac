// Process-wide state of the guide engine, shared by the database getters
// and the search. Internal to the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "locengines/fairguide/expo_types.h"
#include "locengines/fairguide/guide_file.h"

namespace fairguide {

// Layout of expopoi.pdt.
inline constexpr int64_t kRouteOffsetAt = 108;
// The header regions follow one another without gaps: the base head runs from 112 to 112 + 180 =
// 292, where the first introduction directory starts, and two directories of 20 bytes end at 332,
// where the class records start. A change to one of these sizes therefore moves the offsets behind
// it.
inline constexpr int64_t kBaseHeadAt = 112;
inline constexpr int64_t kBaseHeadSize = 180;
inline constexpr int64_t kIntroDirAt = 292;  // Chinese; English follows
inline constexpr int64_t kIntroDirSize = 20;
inline constexpr int64_t kClassRecordsAt = 332;
inline constexpr int64_t kNameRecordSize = 68;
inline constexpr int64_t kCellSize = 12;
inline constexpr int64_t kPoiRecordSize = 148;
inline constexpr int64_t kPoiHeadSize = 96;
inline constexpr int64_t kRouteSectionHeadSize = 4;
inline constexpr int64_t kRouteTypeSize = 80;
inline constexpr int64_t kRouteRecordSize = 136;
inline constexpr int64_t kRouteHeadSize = 188;
inline constexpr int64_t kPicEntrySize = 8;
inline constexpr int32_t kMaxPositions = 10;

inline constexpr int32_t kLanChinese = 0;
inline constexpr int32_t kLanEnglish = 1;

// The cells start behind the class and area name records, which share one size. With 3 classes and
// 2 areas that is 332 + 68 * 5 = 672. The cast widens the sum before it is multiplied, so the
// offset is computed in 64 bits.
inline int64_t CellsAt(int32_t classes, int32_t areas) {
  return kClassRecordsAt + kNameRecordSize * (static_cast<int64_t>(classes) + areas);
}

}  // namespace fairguide

extern fairguide::GuideFile g_expo_file;
extern std::string g_expo_dir;
extern int32_t g_expo_iEXPOLAN;
extern int32_t g_expo_lPoiCount;
extern int32_t g_expo_iClassNum;
extern int32_t g_expo_iAreaNum;
extern int32_t g_expo_iEntryNum;
extern int32_t g_expo_iExitNum;
extern int64_t g_expo_lTROffset;
extern int32_t g_expo_iTRTypeNum;
extern int32_t g_expo_iTRNum;
extern bool g_expo_bTRValid;
extern std::vector<EXPORESULT> g_expo_results;
