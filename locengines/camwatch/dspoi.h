// User point store: the user's own cameras and speed-limit points, newest
// first, in memory and in dspoi.pat.
#pragma once

#include <array>
#include <cstdint>

namespace camwatch {

struct DSPPOI {
  uint8_t ucLength = 0;
  uint8_t ucFlag = 0;  // 0 out of range, 1 in range, 2 announced
  uint16_t usType = 0;  // 3 speed-limit point, else camera point
  uint16_t usAngle = 0;
  uint16_t usSpeed = 0;
  int32_t lLon = 0;
  int32_t lLat = 0;
  std::array<uint8_t, 50> szName{};
  std::array<uint8_t, 50> szAreaName{};
  std::array<uint8_t, 24> szDateTime{};
};

struct DSPSearch {
  uint16_t usAngle = 0;  // heading, counter-clockwise from east
  uint16_t usSpeed = 0;
  int32_t lLon = 0;
  int32_t lLat = 0;
};

inline constexpr int32_t kDspRecordSize = 140;
inline constexpr int32_t kDspCapacity = 200;
inline constexpr int32_t kDspTextSize = 256;

void EncodeDspPoi(const DSPPOI& p, uint8_t* out);  // 140 plain bytes
DSPPOI DecodeDspPoi(const uint8_t* in);

int32_t DSP_Init(const char* path);
int32_t DSP_Release();
int32_t DSP_SetLangType(int32_t value);
int32_t DSP_OpenFile(const char* mode);
void DSP_CloseFile();
int32_t DSP_ReadAllData();
int32_t DSP_WriteAllData();
int32_t DSP_StorePOI(const DSPPOI& record, int32_t writeNow);
int32_t DSP_DeletePOI(const DSPPOI& record, int32_t writeNow);
// The store's records stay owned by the store.
int32_t DSP_GetData(int32_t* count, const DSPPOI** records, int32_t reload);
int32_t DSP_IsOutCondition(int32_t lon, int32_t lat, int32_t heading, int32_t pointLon, int32_t pointLat,
                           int32_t pointAngle);
// text: kDspTextSize bytes, untouched when no point is announced.
int32_t DSP_GetSoundPOI(const DSPSearch& search, int32_t* count, const DSPPOI** records, char* text);

}  // namespace camwatch
