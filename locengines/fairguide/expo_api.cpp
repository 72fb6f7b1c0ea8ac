/*
 * Passes arguments, out pointers and return codes straight through to the GDEF_Z functions.
 * Nothing is checked, copied or remembered here, so a pointer handed back and the code returned
 * with it are the engine's own, and preconditions are those of the engine function.
 */
#include "locengines/fairguide/expo_api.h"

#include "locengines/fairguide/guide_db.h"
#include "locengines/fairguide/guide_search.h"

int32_t EXPO_ZInitialize(const char* dir) { return GDEF_ZInitialize(dir); }
int32_t EXPO_ZChanageLan(int32_t language) { return GDEF_ZChanageLan(language); }
int32_t EXPO_ZFinalRelease() { return GDEF_ZFinalRelease(); }
int32_t EXPO_ZGetExpoIntro(const ZExpoTxtData** out) { return GDEF_ZGetExpoIntro(out); }
int32_t EXPO_ZGetAreaName(const ZExpoAreaData** out, int32_t* count) { return GDEF_ZGetAreaName(out, count); }
int32_t EXPO_ZGetClassName(const ZExpoClassData** out, int32_t* count) { return GDEF_ZGetClassName(out, count); }
int32_t EXPO_ZSearchExpoPOI(const ZEXPOSEARCHINFO& request, const EXPORESULT** results, int32_t* count) {
  return GDEF_ZSearchExpoPOI(request, results, count);
}
int32_t EXPO_ZGetPOIDetail(const EXPORESULT& result, const EXPODETAIL** out) { return GDEF_ZGetPOIDetail(result, out); }
int32_t EXPO_ZGetExpoInfoPicData(const ZExpoTxtData& intro, ExpoPicList* out) {
  return GDEF_ZGetExpoInfoPicData(intro, out);
}
int32_t EXPO_ZGetPOIPicData(const EXPORESULT& result, ExpoPicList* out, int32_t* count) {
  return GDEF_ZGetPOIPicData(result, out, count);
}
// The caller supplies both the list and its count; this layer does not compare the count with the
// size of the list.
int32_t EXPO_ZFreePicData(ExpoPicList* list, int32_t count) { return GDEF_ZFreePicData(list, count); }
int32_t EXPO_ZGetExpoBase(const ZExpoBaseHead** out) { return GDEF_ZGetExpoBase(out); }
// The two names differ in case here: TRtype on this side, TRType on the engine's.
int32_t EXPO_ZGetTRtype(const ZExpoTRType** out, int32_t* count) { return GDEF_ZGetTRType(out, count); }
int32_t EXPO_ZSearchTR(int32_t type, const ZEXPOTRRESULT** out, int32_t* count) { return GDEF_ZSearchTR(type, out, count); }
int32_t EXPO_ZSearchTRDetail(const ZEXPOTRRESULT& route, const ZEXPOTRDETAIL** out) {
  return GDEF_ZSearchTRDetail(route, out);
}
int32_t EXPO_ZGetTRPicData(const ZEXPOTRRESULT& route, ExpoPicList* out, int32_t* count) {
  return GDEF_ZGetTRPicData(route, out, count);
}
