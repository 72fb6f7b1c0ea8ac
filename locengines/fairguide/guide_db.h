// The guide engine: expopoi.pdt and expopic.pdt readers with cached
// results. Each getter frees its previous result before it builds a new one;
// results stay valid until the same getter runs again, its free call or
// GDEF_ZFinalRelease. All return 1 on success, -1 when the guide file is not
// open, 0 when refused (language, offsets) or the file is damaged.
#pragma once

#include <cstdint>

#include "locengines/fairguide/expo_types.h"

int32_t GDEF_ZInitialize(const char* dir);
int32_t GDEF_ZChanageLan(int32_t language);
int32_t GDEF_ZFinalRelease();

int32_t GDEF_ZGetExpoBase(const ZExpoBaseHead** out);
int32_t GDEF_ZGetExpoIntro(const ZExpoTxtData** out);
int32_t GDEF_ZGetClassName(const ZExpoClassData** out, int32_t* count);
int32_t GDEF_ZGetAreaName(const ZExpoAreaData** out, int32_t* count);
int32_t GDEF_ZGetPOIDetail(const EXPORESULT& result, const EXPODETAIL** out);

// Picture lists belong to the caller; a new list replaces what *out held.
int32_t GDEF_ZGetExpoInfoPicData(const ZExpoTxtData& intro, ExpoPicList* out);
int32_t GDEF_ZGetPOIPicData(const EXPORESULT& result, ExpoPicList* out, int32_t* count);
int32_t GDEF_ZGetTRPicData(const ZEXPOTRRESULT& route, ExpoPicList* out, int32_t* count);
int32_t GDEF_ZFreePicData(ExpoPicList* list, int32_t count);

int32_t GDEF_ZInitTR();
int32_t GDEF_ZGetTRType(const ZExpoTRType** out, int32_t* count);
int32_t GDEF_ZSearchTR(int32_t type, const ZEXPOTRRESULT** out, int32_t* count);
int32_t GDEF_ZSearchTRDetail(const ZEXPOTRRESULT& route, const ZEXPOTRDETAIL** out);

int32_t GDEF_ZFreeExpoPOI();
int32_t GDEF_ZFreeClass();
int32_t GDEF_ZFreeArea();
int32_t GDEF_ZFreeDetail();
int32_t GDEF_ZFreeExpoIntro();
int32_t GDEF_ZFreeExpoBaseHead();
int32_t GDEF_ZFreeSearchTR();
int32_t GDEF_ZFreeSearchTRDetail();
