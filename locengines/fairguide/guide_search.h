// POI search over the guide's cells with class, area, distance and keyword
// filters, the keyword scores and the result sort.
#pragma once

#include <cstdint>

#include "locengines/fairguide/expo_types.h"

// 1 (also when nothing is found), -1 when the guide file is not open, 0 when
// the file is damaged. The results belong to the engine until the next
// search or GDEF_ZFinalRelease.
int32_t GDEF_ZSearchExpoPOI(const ZEXPOSEARCHINFO& request, const EXPORESULT** results, int32_t* count);

// Chinese score over 16-bit units (two bytes each).
int32_t GDEF_KeywordMatch(const uint8_t* name, int32_t nameUnits, const uint8_t* key, int32_t keyUnits);
// English score over letters.
int32_t GDEF_KeywordMatchOne(const uint8_t* name, int32_t nameBytes, const uint8_t* key, int32_t keyBytes);
void GDEF_SBC2DBC(const uint8_t* source, int32_t length, uint8_t* destination);
int32_t GDEF_ConvToAscii(uint8_t* destination, const uint8_t* source, int32_t length);
int32_t GDEF_KeySpellMatch(const uint8_t* name, int32_t nameLength, const uint8_t* key, int32_t keyLength,
                           int32_t* position, int32_t* matches);

// Ascending by lMatch on [first, last]; the order of ties is part of the
// result and follows the partition below.
void GDEF_ZResultQSortUp(EXPORESULT* results, int32_t first, int32_t last);
int32_t GDEF_ZResultSortPartUp(EXPORESULT* results, int32_t first, int32_t last);
