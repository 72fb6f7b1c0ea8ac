// The engine's public face: each EXPO_Z call forwards unchanged to the
// engine function of the same stem.
#pragma once

#include <cstdint>

#include "locengines/fairguide/expo_types.h"

int32_t EXPO_ZInitialize(const char* dir);
int32_t EXPO_ZChanageLan(int32_t language);
int32_t EXPO_ZFinalRelease();
// Getters of this shape set out to a const record instead of filling one of the caller's, so the
// caller reads through the pointer and does not free it.
int32_t EXPO_ZGetExpoIntro(const ZExpoTxtData** out);
int32_t EXPO_ZGetAreaName(const ZExpoAreaData** out, int32_t* count);
int32_t EXPO_ZGetClassName(const ZExpoClassData** out, int32_t* count);
int32_t EXPO_ZSearchExpoPOI(const ZEXPOSEARCHINFO& request, const EXPORESULT** results, int32_t* count);
int32_t EXPO_ZGetPOIDetail(const EXPORESULT& result, const EXPODETAIL** out);
// Pictures go into a list that the caller owns, unlike the records above.
int32_t EXPO_ZGetExpoInfoPicData(const ZExpoTxtData& intro, ExpoPicList* out);
int32_t EXPO_ZGetPOIPicData(const EXPORESULT& result, ExpoPicList* out, int32_t* count);
int32_t EXPO_ZFreePicData(ExpoPicList* list, int32_t count);
int32_t EXPO_ZGetExpoBase(const ZExpoBaseHead** out);
int32_t EXPO_ZGetTRtype(const ZExpoTRType** out, int32_t* count);
int32_t EXPO_ZSearchTR(int32_t type, const ZEXPOTRRESULT** out, int32_t* count);
// Takes a route as EXPO_ZSearchTR reports it, so a search comes first.
int32_t EXPO_ZSearchTRDetail(const ZEXPOTRRESULT& route, const ZEXPOTRDETAIL** out);
int32_t EXPO_ZGetTRPicData(const ZEXPOTRRESULT& route, ExpoPicList* out, int32_t* count);
