// Plain records the guide engine hands out. Texts are byte vectors that end
// in two zero bytes; an empty vector is an absent text.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

using ExpoText = std::vector<uint8_t>;

// A POI or route name as unscrambled from its record (up to 128 bytes)
// with the two zero bytes behind it.
inline constexpr int32_t kExpoNameRoom = 128;
using ExpoName = std::array<uint8_t, kExpoNameRoom + 2>;

// Class, area and route-type names are at most 32 bytes.
inline constexpr int32_t kExpoShortNameRoom = 32;

struct ExpoCoord {
  int32_t lLon = 0;
  int32_t lLan = 0;
};

struct ZExpoBaseHead {
  uint8_t ucClassNum = 0;
  uint8_t ucAreaNum = 0;
  uint8_t ucEntryNum = 0;
  uint8_t ucExitNum = 0;
  int32_t lPoiCount = 0;
  int32_t lPosLon = 0;
  int32_t lPosLan = 0;
  std::vector<ExpoCoord> stCoordEntry;
  std::vector<ExpoCoord> stCoordExit;
};

struct ZExpoTxtData {
  uint16_t usImageNum = 0;
  ExpoText wzName;
  ExpoText wzAreaInfo;
  ExpoText wzConsInfo;
  ExpoText wzHisInfo;
  ExpoText wzSquareInfo;
  int32_t dwImagePics = 0;
};

// Class, area and route-type entries: identifier and plain name bytes.
struct ZExpoNameData {
  int16_t sId = 0;
  std::vector<uint8_t> name;  // at most 32 bytes, no terminator
};
using ZExpoClassData = ZExpoNameData;
using ZExpoAreaData = ZExpoNameData;
using ZExpoTRType = ZExpoNameData;

struct ZEXPOSEARCHINFO {
  uint8_t cArea = 0;   // 0 all areas, n the n-th area
  uint8_t cClass = 0;  // 0 all classes, n the n-th class
  std::vector<uint8_t> wzKeyWord;  // bytes before the first zero; empty = none
  int32_t lAround = 0;
  int32_t lLon = 0;
  int32_t lLat = 0;
};

struct EXPORESULT {
  uint8_t cArea = 0;
  uint8_t cClass = 0;
  uint8_t cTelLen = 0;
  uint16_t usAddrLen = 0;
  uint16_t usInfoLen = 0;
  ExpoName wzName{};
  int32_t lHeadOff = 0;
  int32_t lLon = 0;
  int32_t lLat = 0;
  int32_t lMatch = 0;
};

struct EXPODETAIL {
  int32_t lImageNum = 0;
  ExpoText wzAddr;
  ExpoText wzTel;
  ExpoText wzInfo;
  int32_t lLon = 0;
  int32_t lLan = 0;
  int32_t dwImagePics = 0;
};

struct ZEXPOPICDATA {
  int32_t dwPicLen = 0;
  std::vector<uint8_t> ucDataPics;
};
using ExpoPicList = std::vector<ZEXPOPICDATA>;

struct ZEXPOTRRESULT {
  ExpoName usTRName{};
  int32_t lDetailOff = 0;
};

struct ZEXPOTRDETAIL {
  ExpoText usEntryExit;
  ExpoText usInfo;
  ExpoText usTime;
  ExpoText usEatery;
  ExpoText usParty;
  ExpoText usPOI;
  int32_t usImageNum = 0;
  int32_t dwImagePics = 0;
};

// Engine results besides 1 (success): -1 the guide file is not open,
// 0 refused (other language, nothing to read) or a damaged file.
inline constexpr int32_t kExpoOk = 1;
inline constexpr int32_t kExpoNotOpen = -1;
inline constexpr int32_t kExpoFail = 0;
