/*
 * Finds the POIs of the open guide that fit a class, an area, a distance and a keyword, and holds
 * the matching rules and the sort. GDEF_ZSearchExpoPOI reads the cell table, which has one cell
 * per class and area, lets CellsAreSound check the chosen cells, and then walks their records
 * through the filters. Chinese keywords are compared in two-byte units by GDEF_KeywordMatch,
 * English ones byte by byte by GDEF_KeywordMatchOne. The survivors go into the shared
 * g_expo_results, so a new search ends the life of the list handed out before.
 */
#include "locengines/fairguide/guide_search.h"

#include <algorithm>
#include <array>
#include <vector>

#include "locengines/common/geo.h"
#include "locengines/fairguide/guide_state.h"

using namespace fairguide;

namespace {

constexpr int32_t kEnglishKeyRoom = 64;
constexpr int32_t kNameUnitsCompared = 256;

uint16_t UnitAt(const uint8_t* text, int32_t unit) { return LeU16(text + 2 * unit); }

// The key found at a whole-unit position of the name.
bool ContainsUnits(const uint8_t* name, int32_t n, const uint8_t* key, int32_t k) {
  // A key longer than the name never enters the loop, and an empty key matches at once.
  for (int32_t at = 0; at + k <= n; ++at) {
    if (std::equal(key, key + 2 * k, name + 2 * at)) return true;
  }
  return false;
}

int32_t FindUnit(const uint8_t* name, int32_t n, uint16_t unit, int32_t from) {
  for (int32_t i = from; i < n; ++i) {
    if (UnitAt(name, i) == unit) return i;
  }
  return -1;
}

// Looks for the three key units in order, each after the last one found, and needs all of them. In
// a name of 10 units the score is 182 when at least two neighbouring key units are also neighbours
// in the name, otherwise 86.
int32_t ThreeUnitScore(const uint8_t* name, int32_t n, const uint8_t* key) {
  std::array<int32_t, 3> at{};
  int32_t found = 0;
  int32_t from = 0;
  for (int32_t u = 0; u < 3; ++u) {
    const int32_t pos = FindUnit(name, n, UnitAt(key, u), from);
    if (pos < 0) continue;  // skipped; the next unit searches from the same place
    at[static_cast<size_t>(found++)] = pos;
    from = pos + 1;
  }
  if (found < 3) return 0;
  return (at[1] == at[0] + 1 || at[2] == at[1] + 1) ? 192 - n : 96 - n;
}

// Counts the key units that occur in the name in any order. A name unit is used up by its match,
// so a unit repeated in the key must be repeated in the name as well.
int32_t UnitShareScore(const uint8_t* name, int32_t n, const uint8_t* key, int32_t k) {
  const int32_t compared = std::min(n, kNameUnitsCompared);
  std::array<bool, kNameUnitsCompared> used{};
  int32_t m = 0;
  for (int32_t u = 0; u < k; ++u) {
    const uint16_t unit = UnitAt(key, u);
    for (int32_t i = 0; i < compared; ++i) {
      if (!used[static_cast<size_t>(i)] && UnitAt(name, i) == unit) {
        used[static_cast<size_t>(i)] = true;
        ++m;
        break;
      }
    }
  }
  // At least four fifths of the key must be found, in whole numbers to avoid rounding. A key of 5
  // units passes with 4, and a name of 10 units then scores 64 * 4 - 10 = 246; a key of 4 units
  // needs all 4.
  if (5 * m < 4 * k) return 0;
  return 64 * m - n;
}

uint8_t FoldAscii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 'A' + 'a') : c; }

int32_t NameBytes(const ExpoName& name) { return static_cast<int32_t>(NameLength(name.data(), kExpoNameRoom)); }

// Keyword part of the search: the stored score, or 0 when the POI is skipped.
struct KeyScore {
  bool keep = true;
  int32_t stored = 0;
};

KeyScore ScoreName(const ExpoName& name, const std::vector<uint8_t>& key, bool english) {
  const int32_t keyBytes = static_cast<int32_t>(key.size());
  if (english) {
    const int32_t s = GDEF_KeywordMatchOne(name.data(), NameBytes(name), key.data(), keyBytes);
    return {s > 0, s};
  }
  const int32_t s = GDEF_KeywordMatch(name.data(), NameBytes(name) / 2, key.data(), keyBytes / 2);
  // Turned round because the sort is ascending: a key of 2 units inside a name of 6 scores 996 and
  // is stored as 4, while a name equal to the key is stored as 0.
  return {s > 0, 1000 - s};
}

// Hoare-style partition loop as a recursion on the smaller side only, so
// the depth stays logarithmic; the two sides are disjoint, so the order in
// which they are sorted does not change the result.
void SortRange(EXPORESULT* r, int32_t first, int32_t last) {
  while (first < last) {
    // A run of equal keys ends, under this partition, rotated left by one;
    // doing it directly keeps long runs of ties linear.
    const int32_t key = r[first].lMatch;
    if (std::all_of(r + first + 1, r + last + 1, [key](const EXPORESULT& e) { return e.lMatch == key; })) {
      std::rotate(r + first, r + first + 1, r + last + 1);
      return;
    }
    // The pivot is in its final place at mid and belongs to neither side, so the range shrinks on
    // every pass.
    const int32_t mid = GDEF_ZResultSortPartUp(r, first, last);
    if (mid - first < last - mid) {
      SortRange(r, first, mid - 1);
      first = mid + 1;
    } else {
      SortRange(r, mid + 1, last);
      last = mid - 1;
    }
  }
}

// The cells a search will read, checked before any record is read. A
// search can never honestly find more POIs than the guide's record count
// (the base head's POI count, itself no more than the file can hold), and
// each POI record belongs to one cell: cells whose record ranges overlap
// (one run of records reached through many cells) are damage, refused
// rather than answered with copies.
bool CellsAreSound(const std::vector<uint8_t>& cells, const ZEXPOSEARCHINFO& request, int32_t classes, int32_t areas) {
  if (g_expo_iEXPOLAN != kLanChinese && g_expo_iEXPOLAN != kLanEnglish) return true;  // nothing is read
  struct Range {
    int64_t at, end;
  };
  std::vector<Range> ranges;
  // A negative POI count becomes 0, and then any chosen cell that holds records is refused.
  const int64_t limit = std::min<int64_t>(std::max(g_expo_lPoiCount, 0), g_expo_file.Size() / kPoiRecordSize);
  int64_t total = 0;
  for (int32_t i = 1; i <= classes; ++i) {
    if (request.cClass != 0 && request.cClass != i) continue;
    for (int32_t j = 1; j <= areas; ++j) {
      if (request.cArea != 0 && request.cArea != j) continue;
      // Cells are stored class by class: with 4 areas, class 2 and area 3 give cell 1 * 4 + 2 = 6.
      const uint8_t* cell = &cells[static_cast<size_t>(((i - 1) * areas + (j - 1)) * kCellSize)];
      const int64_t pois = LeI32(cell);
      if (pois == 0) continue;
      total += pois;
      // Stops before the offset is looked at, so the sizes worked out below stay within what the
      // file can hold.
      if (pois < 0 || total > limit) return false;
      const int64_t at = LeI32(cell + 4 + 4 * g_expo_iEXPOLAN);
      if (!g_expo_file.Holds(at, pois * kPoiRecordSize)) return false;
      ranges.push_back({at, at + pois * kPoiRecordSize});
    }
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.at < b.at; });
  for (size_t k = 1; k < ranges.size(); ++k) {
    // After sorting by start, comparing neighbours is enough to find any overlap. Ranges that
    // merely touch pass, since the end is the first byte after the range.
    if (ranges[k].at < ranges[k - 1].end) return false;
  }
  return true;
}

}  // namespace

// Scores a name against a key, with 0 for no match. A name that holds the whole key gets 1000 + k
// - n, so a shorter name scores higher; failing that, a key of exactly three units is matched in
// order and any other length by its share of units. Negative lengths count as 0.
int32_t GDEF_KeywordMatch(const uint8_t* name, int32_t nameUnits, const uint8_t* key, int32_t keyUnits) {
  const int32_t n = std::max(nameUnits, 0);
  const int32_t k = std::max(keyUnits, 0);
  if (ContainsUnits(name, n, key, k)) return 1000 + k - n;
  if (k == 3) return ThreeUnitScore(name, n, key);
  return UnitShareScore(name, n, key, k);
}

// Copies the bytes as they are. The destination must have room for length bytes, and a length of 0
// or less copies nothing.
void GDEF_SBC2DBC(const uint8_t* source, int32_t length, uint8_t* destination) {
  if (length > 0) std::copy(source, source + length, destination);
}

// Drops the zero bytes and closes the gaps, so the result is never longer than the source. No end
// mark is written; the returned count is the only length.
int32_t GDEF_ConvToAscii(uint8_t* destination, const uint8_t* source, int32_t length) {
  int32_t n = 0;
  for (int32_t i = 0; i < length; ++i) {
    if (source[i] != 0) destination[n++] = source[i];
  }
  return n;
}

// Finds the key bytes in order, each at its first place after the one before. In "cab", the key
// "ab" is found together and scores 2000 - 3 = 1997, while "cb" has a gap and scores 997.
int32_t GDEF_KeySpellMatch(const uint8_t* name, int32_t nameLength, const uint8_t* key, int32_t keyLength,
                           int32_t* position, int32_t* matches) {
  *position = -1;
  *matches = 0;
  if (keyLength <= 0) return 0;
  bool together = true;
  int32_t from = 0;
  int32_t previous = -1;
  for (int32_t i = 0; i < keyLength; ++i) {
    // The max keeps the end from falling before the start when nameLength is negative.
    const uint8_t* hit = std::find(name + from, name + std::max(nameLength, from), key[i]);
    // Position and matches keep what was found up to here, so only the return value tells a full
    // match from a partial one.
    if (hit == name + std::max(nameLength, from)) return 0;
    const int32_t at = static_cast<int32_t>(hit - name);
    if (i == 0) *position = at;
    if (i > 0 && at != previous + 1) together = false;
    previous = at;
    from = at + 1;
    ++*matches;
  }
  return (together ? 2000 : 1000) - nameLength;
}

int32_t GDEF_KeywordMatchOne(const uint8_t* name, int32_t nameBytes, const uint8_t* key, int32_t keyBytes) {
  std::array<uint8_t, kEnglishKeyRoom> rawKey{};
  const int32_t keyCopied = std::clamp(keyBytes, 0, kEnglishKeyRoom);
  GDEF_SBC2DBC(key, keyCopied, rawKey.data());
  std::array<uint8_t, kEnglishKeyRoom> folded{};
  int32_t kept = 0;
  for (int32_t i = 0; i < keyCopied; ++i) {
    // Spaces are dropped from the key but not from the name. The key "art hall" thus meets "Art
    // Hall" as "arthall", is found with a gap, and scores 1000 - 8 = 992. A key of spaces alone
    // ends up empty and scores 0.
    if (rawKey[static_cast<size_t>(i)] != ' ') folded[static_cast<size_t>(kept++)] = FoldAscii(rawKey[static_cast<size_t>(i)]);
  }
  std::array<uint8_t, kEnglishKeyRoom> letters{};
  const int32_t keyLength = GDEF_ConvToAscii(letters.data(), folded.data(), kept);

  std::array<uint8_t, kExpoNameRoom> nameFolded{};
  const int32_t nameCopied = std::clamp(nameBytes, 0, kExpoNameRoom);
  for (int32_t i = 0; i < nameCopied; ++i) nameFolded[static_cast<size_t>(i)] = FoldAscii(name[i]);
  std::array<uint8_t, kExpoNameRoom> nameLetters{};
  const int32_t nameLength = GDEF_ConvToAscii(nameLetters.data(), nameFolded.data(), nameCopied);

  int32_t position = 0;
  int32_t matches = 0;
  return GDEF_KeySpellMatch(nameLetters.data(), nameLength, letters.data(), keyLength, &position, &matches);
}

// Copies the pivot out and lets the free slot travel between the two ends: keys up to the pivot's
// go left, larger ones right. Keys 5, 8, 3 become 3, 5, 8 and the return is 1.
int32_t GDEF_ZResultSortPartUp(EXPORESULT* r, int32_t first, int32_t last) {
  EXPORESULT pivot = r[first];
  const int32_t p = pivot.lMatch;
  int32_t i = first;
  int32_t j = last;
  while (i < j) {
    while (i < j && r[j].lMatch > p) --j;
    if (i < j) r[i++] = r[j];
    while (i < j && r[i].lMatch <= p) ++i;
    if (i < j) r[j--] = r[i];
  }
  r[i] = pivot;
  return i;
}

// Both bounds are inclusive, and a last below first leaves the array as it is.
void GDEF_ZResultQSortUp(EXPORESULT* results, int32_t first, int32_t last) {
  if (results == nullptr) return;
  SortRange(results, first, last);
}

int32_t GDEF_ZSearchExpoPOI(const ZEXPOSEARCHINFO& request, const EXPORESULT** results, int32_t* count) {
  if (!g_expo_file.IsOpen()) return kExpoNotOpen;
  g_expo_results = {};
  const bool english = g_expo_iEXPOLAN == kLanEnglish;
  // An empty keyword (for Chinese: less than one whole two-byte unit) is
  // no keyword at all.
  const bool keyed = english ? !request.wzKeyWord.empty() : request.wzKeyWord.size() >= 2;
  const int32_t classes = g_expo_iClassNum;
  const int32_t areas = g_expo_iAreaNum;
  const int64_t cellsAt = CellsAt(classes, areas);
  std::vector<uint8_t> cells(static_cast<size_t>(classes) * static_cast<size_t>(areas) * kCellSize);
  if (!g_expo_file.ReadAt(cellsAt, cells)) return kExpoFail;
  // Comes after the table is read and before any record is, so a damaged table costs no record
  // buffers.
  if (!CellsAreSound(cells, request, classes, areas)) return kExpoFail;

  std::vector<EXPORESULT> found;
  bool keywordSorted = false;
  std::vector<uint8_t> records;
  for (int32_t i = 1; i <= classes; ++i) {
    if (request.cClass != 0 && request.cClass != i) continue;
    for (int32_t j = 1; j <= areas; ++j) {
      if (request.cArea != 0 && request.cArea != j) continue;
      const uint8_t* cell = &cells[static_cast<size_t>(((i - 1) * areas + (j - 1)) * kCellSize)];
      const int32_t pois = LeI32(cell);
      if (pois == 0) continue;
      // With an unknown language nothing is read, and the search succeeds with an empty list.
      if (g_expo_iEXPOLAN != kLanChinese && g_expo_iEXPOLAN != kLanEnglish) break;
      if (pois < 0 || !g_expo_file.Holds(0, static_cast<int64_t>(pois) * kPoiRecordSize)) return kExpoFail;
      records.resize(static_cast<size_t>(pois) * kPoiRecordSize);
      if (!g_expo_file.ReadAt(LeI32(cell + 4 + 4 * g_expo_iEXPOLAN), records)) return kExpoFail;
      for (int32_t k = 0; k < pois; ++k) {
        const uint8_t* rec = &records[static_cast<size_t>(k) * kPoiRecordSize];
        const uint16_t nameLen = LeU16(rec + 2);
        if (nameLen == 0) continue;
        EXPORESULT r;
        r.lLon = LeI32(rec + 12);
        r.lLat = LeI32(rec + 16);
        r.wzName = UnscrambleName(rec + 20, nameLen);
        int32_t distance = 0;
        // A radius of 0 turns the distance filter off.
        if (request.lAround != 0) {
          if (GDEF_IsInDistance(request.lLon, request.lLat, r.lLon, r.lLat, request.lAround) == 0) continue;
          distance = GDEF_Global_Dist(request.lLon, request.lLat, r.lLon, r.lLat);
        }
        if (keyed) {
          const KeyScore s = ScoreName(r.wzName, request.wzKeyWord, english);
          if (!s.keep) continue;
          r.lMatch = s.stored;
          if (s.stored != 0) keywordSorted = true;
        }
        // A distance above 0 replaces the keyword score, so lMatch holds one or the other.
        if (distance > 0) r.lMatch = distance;
        r.cArea = static_cast<uint8_t>(j);
        r.cClass = static_cast<uint8_t>(i);
        // The lengths and the head offset are carried along because GDEF_ZGetPOIDetail needs them
        // to find the texts.
        r.cTelLen = rec[0];
        r.usAddrLen = LeU16(rec + 4);
        r.usInfoLen = LeU16(rec + 6);
        r.lHeadOff = LeI32(rec + 8);
        found.push_back(r);
      }
    }
  }
  // Without a keyword the list keeps the order of class, area and record, even when it holds
  // distances.
  if (keywordSorted && !found.empty()) GDEF_ZResultQSortUp(found.data(), 0, static_cast<int32_t>(found.size()) - 1);
  g_expo_results = std::move(found);
  *results = g_expo_results.data();
  *count = static_cast<int32_t>(g_expo_results.size());
  return kExpoOk;
}
