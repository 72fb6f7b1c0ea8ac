// libFuzzer harness: the input is a picture file and a guide file
// ([u16 little-endian picture-file length][picture file][guide file]); every
// getter runs over them in both languages.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "locengines/fairguide/expo_api.h"

namespace {

// The directory is created on the first call only and reused for each input. The process id
// separates fuzzing processes that run side by side.
const std::string& Dir() {
  static const std::string dir = [] {
    const char* tmp = getenv("TMPDIR");
    std::string d = std::string(tmp != nullptr ? tmp : "/tmp") + "/fairguide_fuzz_" + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    return d;
  }();
  return dir;
}

// Aborts on a failed write, because the engine would otherwise read files that do not belong to
// the current input. Size 0 still creates an empty file, which replaces the one from the input
// before.
void Write(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = fopen((Dir() + "/" + name).c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

void AskEverything() {
  const ZExpoBaseHead* base;
  const ZExpoTxtData* intro = nullptr;
  const ZExpoNameData* names;
  const EXPODETAIL* detail;
  const EXPORESULT* r = nullptr;
  const ZExpoTRType* types;
  const ZEXPOTRRESULT* routes = nullptr;
  const ZEXPOTRDETAIL* trDetail;
  ExpoPicList pics;
  int32_t n = 0;
  EXPO_ZGetExpoBase(&base);
  if (EXPO_ZGetExpoIntro(&intro) == 1) EXPO_ZGetExpoInfoPicData(*intro, &pics);
  EXPO_ZGetClassName(&names, &n);
  EXPO_ZGetAreaName(&names, &n);
  ZEXPOSEARCHINFO q;
  // Two double-byte characters and a letter make five bytes, so the key does not divide into
  // two-byte units. Together with the radius and position it drives the keyword and distance
  // filters in one search.
  q.wzKeyWord = {0xD6, 0xD0, 0xB9, 0xFA, 'a'};
  q.lAround = 5000;
  q.lLon = 116400000;
  q.lLat = 39900000;
  EXPO_ZSearchExpoPOI(q, &r, &n);
  if (EXPO_ZSearchExpoPOI(ZEXPOSEARCHINFO{}, &r, &n) == 1 && n > 0) {
    // Copied because the array belongs to the engine, while the getters below need the entry by
    // itself.
    const EXPORESULT first = r[0];
    EXPO_ZGetPOIDetail(first, &detail);
    EXPO_ZGetPOIPicData(first, &pics, &n);
  }
  EXPO_ZGetTRtype(&types, &n);
  if (EXPO_ZSearchTR(0, &routes, &n) == 1 && n > 0) {
    const ZEXPOTRRESULT route = routes[0];
    EXPO_ZSearchTRDetail(route, &trDetail);
    EXPO_ZGetTRPicData(route, &pics, &n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t picLen = static_cast<size_t>(data[0] | (data[1] << 8));
  data += 2;
  size -= 2;
  // A length larger than the rest is cut to it: with 5 bytes left and a stated 300, the picture
  // file gets all 5 and the guide file is empty.
  if (picLen > size) picLen = size;
  Write("expopic.pdt", data, picLen);
  Write("expopoi.pdt", data + picLen, size - picLen);
  for (int32_t language : {0, 1}) {
    EXPO_ZChanageLan(language);
    if (EXPO_ZInitialize(Dir().c_str()) == 1) AskEverything();
    // Also runs when opening failed, so each language and each input starts from a closed engine.
    EXPO_ZFinalRelease();
  }
  return 0;
}
