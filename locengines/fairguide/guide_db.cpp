/*
 * Reads the fair guide's main file and its picture file and hands out decoded records in the
 * language that is set. GDEF_ZInitialize must come first: it opens the main file and keeps the
 * counts from the base head, which later calls use to find and size the record tables. The getters
 * decode into cache objects held here and return pointers to them, while picture lists are moved
 * into the caller's own list. Details take two steps: a search or route result carries the offset
 * of a detail head, and that head leads to the texts and the picture table. All calls share these
 * globals without a lock, so they must run one at a time.
 */
#include "locengines/fairguide/guide_db.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "locengines/fairguide/guide_state.h"

using namespace fairguide;

fairguide::GuideFile g_expo_file;
std::string g_expo_dir;
// Serves as an index into the per-language fields of the records, so it must be one of the two
// known values before it enters an offset. GDEF_ZFinalRelease leaves it alone, which keeps the
// chosen language when another guide is opened.
int32_t g_expo_iEXPOLAN = kLanChinese;
int32_t g_expo_lPoiCount = 0;
int32_t g_expo_iClassNum = 0;
int32_t g_expo_iAreaNum = 0;
int32_t g_expo_iEntryNum = 0;
int32_t g_expo_iExitNum = 0;
// Start of the route section. The offset and the two counts after it mean something only while
// g_expo_bTRValid is true.
int64_t g_expo_lTROffset = 0;
int32_t g_expo_iTRTypeNum = 0;
int32_t g_expo_iTRNum = 0;
bool g_expo_bTRValid = false;
std::vector<EXPORESULT> g_expo_results;

namespace {

ZExpoBaseHead g_expo_base;
ZExpoTxtData g_expo_intro;
std::vector<ZExpoClassData> g_expo_classes;
std::vector<ZExpoAreaData> g_expo_areas;
EXPODETAIL g_expo_detail;
std::vector<ZExpoTRType> g_expo_trtypes;
std::vector<ZEXPOTRRESULT> g_expo_trresults;
ZEXPOTRDETAIL g_expo_trdetail;

constexpr size_t kMaxDirLength = 255;

bool LanguageKnown() { return g_expo_iEXPOLAN == kLanChinese || g_expo_iEXPOLAN == kLanEnglish; }

// Empties what the getters have handed out, so pointers from earlier calls must not be used
// afterwards. The open file, the counts and the language are not touched.
void FreeCaches() {
  g_expo_base = {};
  g_expo_intro = {};
  g_expo_classes = {};
  g_expo_areas = {};
  g_expo_detail = {};
  g_expo_trtypes = {};
  g_expo_trresults = {};
  g_expo_trdetail = {};
  g_expo_results = {};
}

// A class, area or route-type name from its record, cut to 32 bytes.
std::vector<uint8_t> ShortName(const uint8_t* bytes, uint32_t len) {
  // A stored length of 40 gives 32 bytes. Without the cut the copy would run on into whatever
  // follows the name's slot.
  const uint32_t n = std::min<uint32_t>(len, kExpoShortNameRoom);
  return std::vector<uint8_t>(bytes, bytes + n);
}

// Texts that follow one another from offset, each scrambled alone.
template <size_t N>
std::array<ExpoText, N> ReadTextRun(int64_t offset, const std::array<uint32_t, N>& lengths) {
  std::array<ExpoText, N> texts;
  for (size_t i = 0; i < N; ++i) {
    texts[i] = ReadScrambledText(g_expo_file, offset, lengths[i]);
    // Moves on by the stored length even when a text could not be read, so one bad text does not
    // shift the others. Lengths 10, 0 and 6 from offset 500 read at 500, skip the absent text, and
    // read at 510.
    offset += lengths[i];
  }
  return texts;
}

// Class and area records share one layout: a 16-bit number first, then one length byte per
// language from byte 2, then 32 bytes of name per language from byte 4.
bool ReadNameRecords(int64_t at, int32_t count, std::vector<uint8_t>& raw) {
  raw.assign(static_cast<size_t>(count) * kNameRecordSize, 0);
  return g_expo_file.ReadAt(at, raw);
}

// count pictures from the table at tableOffset in expopic.pdt. The table
// must lie inside the file; a picture that does not is handed out empty.
// A table may name the same bytes over and over: pictures adding up to more
// than the whole picture file are damage, refused before anything is
// allocated, so a call never holds more than the file.
int32_t ReadPictures(int64_t count, int64_t tableOffset, ExpoPicList* out) {
  GuideFile pics;
  if (!pics.Open(g_expo_dir + '/' + "expopic.pdt")) return kExpoNotOpen;
  // Tested before the table is allocated, so a damaged count cannot ask for more memory than the
  // file has bytes.
  if (count < 0 || !pics.Holds(tableOffset, count * kPicEntrySize)) return kExpoFail;
  std::vector<uint8_t> table(static_cast<size_t>(count * kPicEntrySize));
  if (!pics.ReadAt(tableOffset, table)) return kExpoFail;
  // Decodes one table entry, offset first and size second, and tells whether the picture can be
  // used. Both passes below go through it, so they agree on which pictures count.
  auto entry = [&](size_t i, int64_t* offset, int64_t* size) {
    *offset = LeU32(&table[i * kPicEntrySize]);
    *size = LeU32(&table[i * kPicEntrySize + 4]);
    return *size > 0 && *size <= std::numeric_limits<int32_t>::max() && pics.Holds(*offset, *size);
  };
  int64_t total = 0;
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    int64_t offset = 0, size = 0;
    if (entry(i, &offset, &size)) total += size;
    // Tested after each addition, so the sum cannot run away on a long table. In a file of 1000
    // bytes, two entries of 600 each stop the call at 1200.
    if (total > pics.Size()) return kExpoFail;
  }
  // One slot per table entry, so a picture's index stays its place in the table even when earlier
  // ones are unusable and remain empty.
  ExpoPicList list(static_cast<size_t>(count));
  for (size_t i = 0; i < list.size(); ++i) {
    int64_t offset = 0, size = 0;
    if (!entry(i, &offset, &size)) continue;
    list[i].ucDataPics.resize(static_cast<size_t>(size));
    if (!pics.ReadAt(offset, list[i].ucDataPics)) {
      list[i].ucDataPics.clear();
      continue;
    }
    list[i].dwPicLen = static_cast<int32_t>(size);
  }
  *out = std::move(list);
  return kExpoOk;
}

// Pictures named by a detail head: none unless the count is above 0 and
// the table offset is not 0.
int32_t PicturesFromHead(int32_t count, int32_t tableOffset, ExpoPicList* out, int32_t* outCount) {
  if (count <= 0 || tableOffset == 0) {
    out->clear();
    *outCount = 0;
    return kExpoOk;
  }
  const int32_t rc = ReadPictures(count, tableOffset, out);
  // Counts the slots, including those of pictures left empty.
  if (rc == kExpoOk) *outCount = static_cast<int32_t>(out->size());
  return rc;
}

}  // namespace

int32_t GDEF_ZInitialize(const char* dir) {
  // A refused path returns before the release below, so a guide that is already open stays usable.
  if (dir == nullptr || std::strlen(dir) > kMaxDirLength) return kExpoNotOpen;
  // From here on the old guide is gone, and a failure further down leaves none open.
  GDEF_ZFinalRelease();
  GuideFile file;
  if (!file.Open(std::string(dir) + '/' + "expopoi.pdt")) return kExpoNotOpen;
  uint8_t head[kBaseHeadSize];
  // The head is read through a local file object, so the globals are set only once it is known to
  // be readable.
  if (!file.ReadAt(kBaseHeadAt, sizeof head, head)) return kExpoNotOpen;
  g_expo_file = std::move(file);
  g_expo_dir = dir;
  g_expo_iClassNum = head[0];
  g_expo_iAreaNum = head[1];
  g_expo_iEntryNum = std::min<int32_t>(head[4], kMaxPositions);
  g_expo_iExitNum = std::min<int32_t>(head[5], kMaxPositions);
  g_expo_lPoiCount = LeI32(head + 8);
  // Its result is not passed on: a guide whose route section cannot be read still opens, and
  // GDEF_ZGetTRType and GDEF_ZSearchTR then refuse.
  GDEF_ZInitTR();
  return kExpoOk;
}

// Takes any value without a check; the calls that need a language test it themselves. Results
// already handed out keep the language they were read in.
int32_t GDEF_ZChanageLan(int32_t language) {
  g_expo_iEXPOLAN = language;
  return kExpoOk;
}

int32_t GDEF_ZFinalRelease() {
  g_expo_file.Close();
  g_expo_dir.clear();
  FreeCaches();
  g_expo_lPoiCount = g_expo_iClassNum = g_expo_iAreaNum = g_expo_iEntryNum = g_expo_iExitNum = 0;
  g_expo_lTROffset = 0;
  g_expo_iTRTypeNum = g_expo_iTRNum = 0;
  g_expo_bTRValid = false;
  return kExpoOk;
}

int32_t GDEF_ZGetExpoBase(const ZExpoBaseHead** out) {
  if (!g_expo_file.IsOpen()) return kExpoNotOpen;
  // Emptied before the read, so a failed call leaves an empty record and not the last one. The
  // other getters follow the same order, and *out is written only on success.
  g_expo_base = {};
  uint8_t head[kBaseHeadSize];
  if (!g_expo_file.ReadAt(kBaseHeadAt, sizeof head, head)) return kExpoFail;
  ZExpoBaseHead& b = g_expo_base;
  b.ucClassNum = head[0];
  b.ucAreaNum = head[1];
  // Only ten positions of each kind fit the record.
  b.ucEntryNum = std::min<uint8_t>(head[4], kMaxPositions);
  b.ucExitNum = std::min<uint8_t>(head[5], kMaxPositions);
  b.lPoiCount = LeI32(head + 8);
  b.lPosLon = LeI32(head + 12);
  b.lPosLan = LeI32(head + 16);
  // A position is a pair of 4-byte numbers. Entries start at byte 20 and ten of them end at byte
  // 100, where the exits start; the third entry sits at bytes 36 and 40.
  for (int32_t i = 0; i < b.ucEntryNum; ++i) b.stCoordEntry.push_back({LeI32(head + 20 + 8 * i), LeI32(head + 24 + 8 * i)});
  for (int32_t i = 0; i < b.ucExitNum; ++i) b.stCoordExit.push_back({LeI32(head + 100 + 8 * i), LeI32(head + 104 + 8 * i)});
  *out = &g_expo_base;
  return kExpoOk;
}

int32_t GDEF_ZGetExpoIntro(const ZExpoTxtData** out) {
  if (!g_expo_file.IsOpen()) return kExpoNotOpen;
  g_expo_intro = {};
  if (!LanguageKnown()) return kExpoFail;
  uint8_t dir[kIntroDirSize];
  // The language picks one of the directories that lie back to back, which is why an unknown
  // language has to be refused first.
  if (!g_expo_file.ReadAt(kIntroDirAt + kIntroDirSize * g_expo_iEXPOLAN, sizeof dir, dir)) return kExpoFail;
  ZExpoTxtData& t = g_expo_intro;
  t.usImageNum = LeU16(dir + 2);
  t.dwImagePics = LeI32(dir + 16);
  // Byte 2 holds the picture count, so the five lengths are at 0, 4, 6, 8 and 10. Their order must
  // match the order of the texts in the file, because each text starts where the one before it
  // ends.
  auto texts = ReadTextRun<5>(LeI32(dir + 12), {LeU16(dir), LeU16(dir + 4), LeU16(dir + 6), LeU16(dir + 8), LeU16(dir + 10)});
  t.wzName = std::move(texts[0]);
  t.wzAreaInfo = std::move(texts[1]);
  t.wzConsInfo = std::move(texts[2]);
  t.wzHisInfo = std::move(texts[3]);
  t.wzSquareInfo = std::move(texts[4]);
  *out = &g_expo_intro;
  return kExpoOk;
}

int32_t GDEF_ZGetClassName(const ZExpoClassData** out, int32_t* count) {
  if (!g_expo_file.IsOpen()) return kExpoNotOpen;
  g_expo_classes = {};
  std::vector<uint8_t> raw;
  if (!ReadNameRecords(kClassRecordsAt, g_expo_iClassNum, raw)) return kExpoFail;
  // With an unknown language the call still succeeds, but with an empty list.
  if (LanguageKnown()) {
    for (int32_t i = 0; i < g_expo_iClassNum; ++i) {
      const uint8_t* r = &raw[static_cast<size_t>(i * kNameRecordSize)];
      const uint8_t len = r[2 + g_expo_iEXPOLAN];
      // A class without a name in this language is left out, so a list index is not the class's
      // place in the file; the number stored in the entry identifies it.
      if (len == 0) continue;
      g_expo_classes.push_back({LeI16(r), ShortName(r + 4 + 32 * g_expo_iEXPOLAN, len)});
    }
  }
  *out = g_expo_classes.data();
  *count = static_cast<int32_t>(g_expo_classes.size());
  return kExpoOk;
}

int32_t GDEF_ZGetAreaName(const ZExpoAreaData** out, int32_t* count) {
  if (!g_expo_file.IsOpen()) return kExpoNotOpen;
  g_expo_areas = {};
  std::vector<uint8_t> raw;
  // Area records follow the class records directly: with 3 classes, the first area is the fourth
  // record.
  if (!ReadNameRecords(kClassRecordsAt + kNameRecordSize * g_expo_iClassNum, g_expo_iAreaNum, raw)) return kExpoFail;
  for (int32_t i = 0; i < g_expo_iAreaNum; ++i) {
    const uint8_t* r = &raw[static_cast<size_t>(i * kNameRecordSize)];
    ZExpoAreaData area{LeI16(r), {}};
    // Unlike a class, an area without a name keeps its entry, with the name left empty.
    if (LanguageKnown()) area.name = ShortName(r + 4 + 32 * g_expo_iEXPOLAN, r[2 + g_expo_iEXPOLAN]);
    g_expo_areas.push_back(std::move(area));
  }
  *out = g_expo_areas.data();
  *count = static_cast<int32_t>(g_expo_areas.size());
  return kExpoOk;
}

int32_t GDEF_ZGetPOIDetail(const EXPORESULT& result, const EXPODETAIL** out) {
  if (!g_expo_file.IsOpen()) return kExpoNotOpen;
  g_expo_detail = {};
  if (result.lHeadOff <= 0 || !LanguageKnown()) return kExpoFail;
  uint8_t head[kPoiHeadSize];
  if (!g_expo_file.ReadAt(result.lHeadOff, sizeof head, head)) return kExpoFail;
  EXPODETAIL& d = g_expo_detail;
  const int32_t pictures = LeI32(head + 12);
  if (pictures > 0) {
    d.lImageNum = pictures;
    d.dwImagePics = LeI32(head);
  }
  // The lengths come from the search result, but the text offset comes from the head for the
  // language now set. The result must therefore stem from a search in this guide and in that same
  // language.
  auto texts = ReadTextRun<3>(LeI32(head + 4 + 4 * g_expo_iEXPOLAN), {result.usAddrLen, result.usInfoLen, result.cTelLen});
  d.wzAddr = std::move(texts[0]);
  d.wzInfo = std::move(texts[1]);
  d.wzTel = std::move(texts[2]);
  d.lLon = result.lLon;
  d.lLan = result.lLat;
  *out = &g_expo_detail;
  return kExpoOk;
}

int32_t GDEF_ZGetExpoInfoPicData(const ZExpoTxtData& intro, ExpoPicList* out) {
  if (!g_expo_file.IsOpen()) return kExpoNotOpen;
  // Goes straight to the table, without the zero checks of PicturesFromHead. The caller takes the
  // count from the list's size.
  return ReadPictures(intro.usImageNum, intro.dwImagePics, out);
}

int32_t GDEF_ZGetPOIPicData(const EXPORESULT& result, ExpoPicList* out, int32_t* count) {
  if (!g_expo_file.IsOpen()) return kExpoNotOpen;
  uint8_t head[kPoiHeadSize];
  if (result.lHeadOff <= 0 || !g_expo_file.ReadAt(result.lHeadOff, sizeof head, head)) return kExpoFail;
  // A POI head has its picture count at byte 12 and the table offset at byte 0; a route head has
  // them at bytes 180 and 184.
  return PicturesFromHead(LeI32(head + 12), LeI32(head), out, count);
}

int32_t GDEF_ZGetTRPicData(const ZEXPOTRRESULT& route, ExpoPicList* out, int32_t* count) {
  if (!g_expo_file.IsOpen()) return kExpoNotOpen;
  uint8_t head[kRouteHeadSize];
  if (route.lDetailOff <= 0 || !g_expo_file.ReadAt(route.lDetailOff, sizeof head, head)) return kExpoFail;
  return PicturesFromHead(LeI32(head + 180), LeI32(head + 184), out, count);
}

int32_t GDEF_ZFreePicData(ExpoPicList* list, int32_t /*count*/) {
  // The list knows its own size; the count is the caller's copy of it.
  if (list != nullptr) ExpoPicList().swap(*list);
  return 0;
}

int32_t GDEF_ZInitTR() {
  if (!g_expo_file.IsOpen()) return kExpoNotOpen;
  g_expo_bTRValid = false;
  g_expo_lTROffset = 0;
  g_expo_iTRTypeNum = g_expo_iTRNum = 0;
  uint8_t at[4];
  uint8_t head[kRouteSectionHeadSize];
  // Four bytes at a fixed place give the section's offset, and the section head found there gives
  // the counts. They are stored only when both reads succeed, so a failure leaves the reset state
  // above.
  if (!g_expo_file.ReadAt(kRouteOffsetAt, sizeof at, at)) return kExpoFail;
  const int64_t offset = LeU32(at);
  if (!g_expo_file.ReadAt(offset, sizeof head, head)) return kExpoFail;
  g_expo_lTROffset = offset;
  g_expo_iTRTypeNum = head[0];
  g_expo_iTRNum = LeU16(head + 2);
  g_expo_bTRValid = true;
  return kExpoOk;
}

namespace {

bool ReadRouteTypes(std::vector<uint8_t>& raw) {
  raw.assign(static_cast<size_t>(g_expo_iTRTypeNum) * kRouteTypeSize, 0);
  // The flag is tested first, so no read is tried from an offset that GDEF_ZInitTR did not
  // confirm.
  return g_expo_bTRValid && g_expo_file.ReadAt(g_expo_lTROffset + kRouteSectionHeadSize, raw);
}

}  // namespace

int32_t GDEF_ZGetTRType(const ZExpoTRType** out, int32_t* count) {
  if (!g_expo_file.IsOpen()) return kExpoNotOpen;
  g_expo_trtypes = {};
  if (!LanguageKnown()) return kExpoNotOpen;
  std::vector<uint8_t> raw;
  if (!ReadRouteTypes(raw)) return kExpoFail;
  for (int32_t i = 0; i < g_expo_iTRTypeNum; ++i) {
    const uint8_t* r = &raw[static_cast<size_t>(i * kRouteTypeSize)];
    // A type record starts with one name length byte per language; its number is at byte 4 and the
    // 32-byte names start at byte 16.
    g_expo_trtypes.push_back({r[4], ShortName(r + 16 + 32 * g_expo_iEXPOLAN, r[g_expo_iEXPOLAN])});
  }
  *out = g_expo_trtypes.data();
  *count = static_cast<int32_t>(g_expo_trtypes.size());
  return kExpoOk;
}

int32_t GDEF_ZSearchTR(int32_t type, const ZEXPOTRRESULT** out, int32_t* count) {
  if (!g_expo_file.IsOpen()) return kExpoNotOpen;
  g_expo_trresults = {};
  if (!LanguageKnown()) return kExpoFail;
  std::vector<uint8_t> raw;
  if (!ReadRouteTypes(raw)) return kExpoFail;
  std::vector<ZEXPOTRRESULT> found;
  std::vector<uint8_t> routes;
  for (int32_t i = 0; i < g_expo_iTRTypeNum; ++i) {
    const uint8_t* r = &raw[static_cast<size_t>(i * kRouteTypeSize)];
    // Type 0 takes the routes of every type.
    if (type != 0 && type != r[4]) continue;
    const uint16_t n = LeU16(r + 2);
    const int64_t at = LeI32(r + 8 + 4 * g_expo_iEXPOLAN);
    // The whole block of n records must lie in the file before a buffer of that size is made. One
    // bad block fails the entire search, and the routes found so far are dropped.
    if (!g_expo_file.Holds(at, static_cast<int64_t>(n) * kRouteRecordSize)) return kExpoFail;
    routes.assign(static_cast<size_t>(n) * kRouteRecordSize, 0);
    if (!g_expo_file.ReadAt(at, routes)) return kExpoFail;
    for (size_t k = 0; k < n; ++k) {
      const uint8_t* rec = &routes[k * kRouteRecordSize];
      found.push_back({UnscrambleName(rec + 8, LeU16(rec + 2)), LeI32(rec + 4)});
    }
  }
  g_expo_trresults = std::move(found);
  *out = g_expo_trresults.data();
  *count = static_cast<int32_t>(g_expo_trresults.size());
  return kExpoOk;
}

int32_t GDEF_ZSearchTRDetail(const ZEXPOTRRESULT& route, const ZEXPOTRDETAIL** out) {
  if (!g_expo_file.IsOpen()) return kExpoNotOpen;
  g_expo_trdetail = {};
  uint8_t head[kRouteHeadSize];
  if (route.lDetailOff <= 0 || !g_expo_file.ReadAt(route.lDetailOff, sizeof head, head)) return kExpoFail;
  ZEXPOTRDETAIL& d = g_expo_trdetail;
  // One offset at byte 16 serves all six texts. No language is tested here, because GDEF_ZSearchTR
  // already followed the language's own route offset to reach lDetailOff.
  auto texts = ReadTextRun<6>(LeI32(head + 16), {LeU16(head + 2), LeU16(head + 4), LeU16(head + 6), LeU16(head + 8),
                                                  LeU16(head + 10), LeU16(head + 12)});
  d.usEntryExit = std::move(texts[0]);
  d.usInfo = std::move(texts[1]);
  d.usTime = std::move(texts[2]);
  d.usEatery = std::move(texts[3]);
  d.usParty = std::move(texts[4]);
  d.usPOI = std::move(texts[5]);
  const int32_t pictures = LeI32(head + 180);
  if (pictures > 0) {
    d.usImageNum = pictures;
    d.dwImagePics = LeI32(head + 184);
  }
  *out = &g_expo_trdetail;
  return kExpoOk;
}

// A free call empties one cache and may be repeated; pointers from the matching getter are stale
// afterwards. This one clears the list that GDEF_ZSearchExpoPOI fills.
int32_t GDEF_ZFreeExpoPOI() { g_expo_results = {}; return 0; }
int32_t GDEF_ZFreeClass() { g_expo_classes = {}; return 0; }
int32_t GDEF_ZFreeArea() { g_expo_areas = {}; return 0; }
int32_t GDEF_ZFreeDetail() { g_expo_detail = {}; return 0; }
int32_t GDEF_ZFreeExpoIntro() { g_expo_intro = {}; return 0; }
int32_t GDEF_ZFreeExpoBaseHead() { g_expo_base = {}; return 0; }
int32_t GDEF_ZFreeSearchTR() { g_expo_trresults = {}; return 0; }
int32_t GDEF_ZFreeSearchTRDetail() { g_expo_trdetail = {}; return 0; }
