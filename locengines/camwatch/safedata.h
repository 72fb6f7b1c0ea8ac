// Camera database (safedata.pat), map sheets and the two geometric tests
// of the speed-camera engine.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace camwatch {

// One camera or speed-limit record; 12 bytes little-endian in the file.
struct SafeData {
  uint8_t Kind = 0;
  uint8_t Speed = 0;
  int16_t Angle = 0;
  int32_t lon = 0;
  int32_t lat = 0;
  friend bool operator==(const SafeData&, const SafeData&) = default;
};

struct MarkSafeData {
  SafeData sd;
  int32_t distance = 0;
};

inline constexpr int32_t kSafeDataSize = 12;
inline constexpr int32_t kVersionSize = 16;

SafeData DecodeSafeData(const uint8_t* bytes);  // 12 plain bytes

// A map sheet: 5 minutes of latitude by 7.5 minutes of longitude, named by
// a 4-degree band letter, a 6-degree zone, and a row and column 1..48.
struct SheetId {
  int32_t letter = 'A';
  int32_t zone = 0;
  int32_t row = 1;
  int32_t column = 1;
};
inline constexpr size_t kSheetNameSize = 16;

SheetId SheetUnder(int32_t lon, int32_t lat);
// Rows and columns outside 1..48 into the neighbouring bands and zones.
SheetId WrapSheet(SheetId id);
SheetId WrapSheet(int64_t letter, int64_t zone, int64_t row, int64_t column);
int32_t SheetIndex(const SheetId& id);   // -1 when negative or unrepresentable

// The text "%c%02dF%03d%03d"; always terminated.
void SafeGetPicString(int32_t lon, int32_t lat, char (&name)[kSheetNameSize]);
int32_t SafeGetIisIdxOff(const char* name);  // -1 for a malformed name
int32_t SafeGetPicFromNum(int32_t letter, int32_t zone, int32_t row, int32_t column);
int32_t GetOneSafeDataOffset(int32_t lon, int32_t lat);
// Sheets to search for a fix travelling on `bearing` (clockwise from north):
// at most 4 distinct indexes, the fix's own sheet first.
int32_t GetSafeDataOffset(int32_t lon, int32_t lat, int32_t bearing, std::array<int32_t, 4>& out);
// The ring of sheets at distance n >= 0 into the caller's array, which holds
// 8n indexes (1 for n = 0); returns the number written, 0 for a negative n
// or one whose 8n does not fit. A sheet with no index is listed as -1.
int32_t SafeGetAroundOffset(int32_t lon, int32_t lat, int32_t n, int32_t* indexes);

// heading: (travel bearing + 180) mod 360, as the search passes it.
int32_t IsInRoadWidth(int32_t lon, int32_t lat, int32_t heading, int32_t lon2, int32_t lat2);
int32_t IsInQianFang(int32_t lon, int32_t lat, int32_t heading, int32_t lon2, int32_t lat2);

// Smallest angle between two directions in degrees, 0..180.
int32_t AngleBetween(int32_t a, int32_t b);
int32_t NormaliseDegrees(int64_t a);  // into 0..359

// --- the engine's file and settings (process-wide) ---
// Resets every engine global: file, version, settings and search state.
void InitASGlobalVar();
int32_t Initialize(const char* dir);
int32_t FinalRelease();
int32_t ASSetClientType(int32_t value);
int32_t ASGetEVersion(char* buffer, char* buffer2);  // 16 bytes each

// Record count of sheet `index` as the file states it, checked against the
// file: 0 for a sheet outside the offset table, a bad range or a short file.
int32_t SheetRecordCount(int32_t index);
// The unscrambled records of a sheet (cached); empty when it has none.
// The reference holds until the next LoadSheet or search.
const std::vector<SafeData>& LoadSheet(int32_t index);

}  // namespace camwatch
