/*
 * Turns a position in millionths of a degree into map sheets, and sheets into camera records read
 * from safedata.pat. SheetUnder, WrapSheet and SheetIndex reduce a position to a number that
 * selects an entry in the file's offset table; LoadSheet follows that entry, unscrambles the
 * records and caches the sheet. The two geometric tests judge one record against a heading turned
 * by 180 degrees. File, settings and cache live in the single object behind Engine(), so
 * Initialize has to succeed before any sheet can be read, and it discards settings made earlier.
 */
#include "locengines/camwatch/safedata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "locengines/camwatch/engine_state.h"
#include "locengines/common/geo.h"
#include "locengines/common/le.h"
#include "locengines/common/scrambler.h"

namespace camwatch {
namespace {

constexpr int32_t kRowsPerBand = 48;
constexpr int32_t kSheetsPerBlock = 48 * 48;
// GetSafeDataOffset names at most four sheets for a fix, so four entries hold a whole search and
// the next fix nearby can reuse them.
constexpr size_t kSheetCacheSize = 4;
// 0.75 minute east-west and 0.5 minute north-south, in millionths of a degree.
constexpr double kNearStepLon = 12500.0;
constexpr double kNearStepLat = 8333.333;
// The rounding of pi the sheet tests were tuned with.
constexpr double kBearingPi = 3.1415926;

int32_t ToMicroDeg(double v) {
  // The negated range test also catches NaN, which fails both comparisons and ends up as the
  // minimum. Casting such values directly would be undefined.
  if (!(v > std::numeric_limits<int32_t>::min() && v < std::numeric_limits<int32_t>::max())) {
    return v > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(v);
}

// Compass bearing of (lon2, lat2) seen from (lon, lat), turned by 180 degrees
// the way the search passes headings; false when the points coincide.
bool ReversedBearing(int32_t lon, int32_t lat, int32_t lon2, int32_t lat2, int32_t& b, int32_t& h) {
  // A point due north has bearing 0 and gives b = 180, the same value as the turned heading of
  // northward travel, so a point dead ahead differs by 0. When the points coincide b is left unset
  // and callers must not use it.
  const PointBearing p = CompassBearing(lon, lat, lon2, lat2, locengines::kCamwatchQuarterPi, kBearingPi);
  h = p.distance;
  if (!p.defined) return false;
  b = (p.degrees + 180) % 360;
  return true;
}

}  // namespace

CamEngine& Engine() {
  static CamEngine engine;
  return engine;
}

// C++ keeps the sign of the dividend, so -30 % 360 is -30; adding 360 and reducing again gives
// 330. The 64-bit argument lets callers add or subtract angles without overflow.
int32_t NormaliseDegrees(int64_t a) { return static_cast<int32_t>(((a % 360) + 360) % 360); }

// For 350 and 10 the normalised difference is 340, which is more than half a turn, so the result
// is 20.
int32_t AngleBetween(int32_t a, int32_t b) {
  const int32_t d = NormaliseDegrees(static_cast<int64_t>(a) - b);
  return d > 180 ? 360 - d : d;
}

// Expects bytes that AS_Encrypt_Code has already unscrambled. Assembling them one by one makes the
// result independent of the host's byte order, and the step through uint16_t keeps the sign of
// Angle.
SafeData DecodeSafeData(const uint8_t* p) {
  SafeData d;
  d.Kind = p[0];
  d.Speed = p[1];
  d.Angle = static_cast<int16_t>(static_cast<uint16_t>(p[2] | p[3] << 8));
  d.lon = static_cast<int32_t>(locengines::LeU32(p + 4));
  d.lat = static_cast<int32_t>(locengines::LeU32(p + 8));
  return d;
}

// Example: lon 116391000, lat 39907000 gives band 9 (letter J), zone 19 + 31 = 50, row 2 because
// the point lies 0.093 degrees below the band's north edge at 40, and column 20 because it lies
// 2.391 degrees east of 114.
SheetId SheetUnder(int32_t lon, int32_t lat) {
  const int32_t lat_deg = lat / 1000000;
  const int32_t lon_deg = lon / 1000000;
  const int32_t band = lat_deg / 4;
  SheetId id;
  id.letter = 'A' + band;
  id.zone = lon_deg / 6 + 31;
  id.row = static_cast<int32_t>((4.0 * band + 4 - lat / 1e6) * 60 / 5) + 1;
  id.column = static_cast<int32_t>((lon / 1e6 - 6.0 * (lon_deg / 6)) * 60 / 7.5) + 1;
  // A latitude on a band's south edge gives row 49, which is row 1 of the
  // band below; left alone it would index an unrelated sheet.
  return WrapSheet(id);
}

namespace {

// Rounds towards minus infinity where plain division truncates. Row 0 needs this: (0 - 1) / 48
// must be -1, not 0, to move one band north.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Carries a row or column outside 1..48 into the neighbouring band (rows
// count from the north edge, so row 0 is in the band to the north) or zone.
// Ids too far out for any index get a band so far north that SheetIndex
// refuses them.
SheetId Wrap(int64_t letter, int64_t zone, int64_t row, int64_t column) {
  // Row 49 gives bands = 1, so the letter drops by one and the row becomes 1; row 0 gives bands =
  // -1, so the letter rises by one and the row becomes 48.
  const int64_t bands = FloorDiv(row - 1, kRowsPerBand);
  const int64_t zones = FloorDiv(column - 1, kRowsPerBand);
  letter -= bands;
  zone += zones;
  row -= bands * kRowsPerBand;
  column -= zones * kRowsPerBand;
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min() / 4, kMax = std::numeric_limits<int32_t>::max() / 4;
  if (letter < kMin || letter > kMax || zone < kMin || zone > kMax) return SheetId{static_cast<int32_t>(kMax), 0, 1, 1};
  return SheetId{static_cast<int32_t>(letter), static_cast<int32_t>(zone), static_cast<int32_t>(row),
                 static_cast<int32_t>(column)};
}

}  // namespace

SheetId WrapSheet(int64_t letter, int64_t zone, int64_t row, int64_t column) { return Wrap(letter, zone, row, column); }

SheetId WrapSheet(SheetId id) { return Wrap(id.letter, id.zone, id.row, id.column); }

// Each zone step is one block of 2304 sheets and each band north goes back twelve blocks. J, zone
// 50, row 2, column 20 gives (50 - 108 + 113) * 2304 + 48 + 19 = 126787. Rows and columns must
// already be wrapped into 1..48.
int32_t SheetIndex(const SheetId& id) {
  const int64_t band = static_cast<int64_t>(id.letter) - 'A';
  const int64_t index = (id.zone - 12 * band + 113) * kSheetsPerBlock + (static_cast<int64_t>(id.row) - 1) * 48 +
                        (static_cast<int64_t>(id.column) - 1);
  if (index < 0 || index > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(index);
}

void SafeGetPicString(int32_t lon, int32_t lat, char (&name)[kSheetNameSize]) {
  const SheetId id = SheetUnder(lon, lat);
  std::snprintf(name, sizeof name, "%c%02dF%03d%03d", static_cast<char>(id.letter), id.zone, id.row, id.column);
}

// Reads names in the form SafeGetPicString writes, such as J50F002020. The length is checked
// before any character is indexed, and row and column are used as written, without the wrapping
// SafeGetPicFromNum does.
int32_t SafeGetIisIdxOff(const char* name) {
  if (name == nullptr || std::strlen(name) != 10 || name[3] != 'F') return -1;
  for (int i : {1, 2, 4, 5, 6, 7, 8, 9}) {
    if (name[i] < '0' || name[i] > '9') return -1;
  }
  auto digits = [name](int from, int n) {
    int32_t v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (name[from + i] - '0');
    return v;
  };
  SheetId id;
  id.letter = static_cast<uint8_t>(name[0]);
  id.zone = digits(1, 2);
  id.row = digits(4, 3);
  id.column = digits(7, 3);
  return SheetIndex(id);
}

int32_t SafeGetPicFromNum(int32_t letter, int32_t zone, int32_t row, int32_t column) {
  return SheetIndex(WrapSheet(SheetId{letter, zone, row, column}));
}

int32_t GetOneSafeDataOffset(int32_t lon, int32_t lat) { return SheetIndex(SheetUnder(lon, lat)); }

int32_t GetSafeDataOffset(int32_t lon, int32_t lat, int32_t bearing, std::array<int32_t, 4>& out) {
  enum { NW, N, NE, W, E, SW, S, SE };
  const double dl[] = {-kNearStepLon, 0, kNearStepLon, -kNearStepLon, kNearStepLon, -kNearStepLon, 0, kNearStepLon};
  const double dt[] = {kNearStepLat, kNearStepLat, kNearStepLat, 0, 0, -kNearStepLat, -kNearStepLat, -kNearStepLat};
  int32_t count = 0;
  // Duplicates are dropped because near probes often land in the fix's own sheet: in the middle of
  // a sheet all three do, and the count stays 1.
  auto add = [&](int32_t index) {
    if (std::find(out.begin(), out.begin() + count, index) == out.begin() + count) out[static_cast<size_t>(count++)] = index;
  };
  auto near = [&](int which) {
    add(GetOneSafeDataOffset(ToMicroDeg(lon + dl[which]), ToMicroDeg(lat + dt[which])));
  };
  add(GetOneSafeDataOffset(lon, lat));
  // Bearings 0, 90, 180 and 270 exactly probe the three neighbours on that side; a bearing in
  // between probes the diagonal and its two adjacent sides. For bearing 45, w is 225 and the order
  // is N, NE, E.
  const int32_t w = NormaliseDegrees(static_cast<int64_t>(bearing) + 180);
  int order[3];
  if (w == 0) {
    order[0] = SW, order[1] = S, order[2] = SE;
  } else if (w < 90) {
    order[0] = S, order[1] = SW, order[2] = W;
  } else if (w == 90) {
    order[0] = NW, order[1] = W, order[2] = SW;
  } else if (w < 180) {
    order[0] = W, order[1] = NW, order[2] = N;
  } else if (w == 180) {
    order[0] = NW, order[1] = N, order[2] = NE;
  } else if (w < 270) {
    order[0] = N, order[1] = NE, order[2] = E;
  } else if (w == 270) {
    order[0] = NE, order[1] = E, order[2] = SE;
  } else {
    order[0] = E, order[1] = SE, order[2] = S;
  }
  for (int which : order) near(which);
  return count;
}

int32_t SafeGetAroundOffset(int32_t lon, int32_t lat, int32_t n, int32_t* indexes) {
  // 8n indexes must fit the count returned.
  if (indexes == nullptr || n < 0 || n > std::numeric_limits<int32_t>::max() / 8) return 0;
  const SheetId fix = SheetUnder(lon, lat);
  if (n == 0) {
    indexes[0] = SheetIndex(fix);
    return 1;
  }
  // Rows and columns run freely along the ring; a wide ring crosses whole
  // bands and zones, which WrapSheet folds back like the neighbouring ones.
  int64_t row = fix.row;
  // The walk starts n columns east of the fix and runs counter-clockwise: up n, left 2n, down 2n,
  // right 2n, up n - 1. With the starting sheet that makes 8n entries, so n = 1 lists the eight
  // neighbours and stops before repeating the first.
  int64_t column = static_cast<int64_t>(fix.column) + n;
  int32_t count = 0;
  auto list = [&] { indexes[count++] = SheetIndex(WrapSheet(fix.letter, fix.zone, row, column)); };
  list();
  struct Leg {
    int64_t steps, drow, dcol;
  };
  const int64_t m = n;
  const Leg legs[] = {{m, -1, 0}, {2 * m, 0, -1}, {2 * m, 1, 0}, {2 * m, 0, 1}, {m - 1, -1, 0}};
  for (const Leg& leg : legs) {
    for (int64_t i = 0; i < leg.steps; ++i) {
      row += leg.drow;
      column += leg.dcol;
      list();
    }
  }
  return count;
}

int32_t IsInRoadWidth(int32_t lon, int32_t lat, int32_t heading, int32_t lon2, int32_t lat2) {
  int32_t b = 0, h = 0;
  if (!ReversedBearing(lon, lat, lon2, lat2, b, h)) return 1;
  const int32_t H = heading;
  int32_t diff;
  // Each branch removes the jump between 359 and 0 where it can occur: H = 10 and b = 350 give 20,
  // not 340. A difference above 180 does no harm, as only the magnitude of its sine counts.
  if (H >= 90 && H <= 270) {
    diff = std::abs(b - H);
  } else if (H >= 0 && H <= 89) {
    diff = (b >= 271 && b <= 359) ? std::abs(360 - b + H) : std::abs(b - H);
  } else {
    diff = (b >= 1 && b <= 89) ? std::abs(b + 360 - H) : std::abs(b - H);
  }
  // This is the sideways offset from the line of travel: at distance 200, 10 degrees off gives 34
  // and passes, 15 degrees gives 51 and fails. A point straight behind passes too, so callers need
  // IsInQianFang for the side.
  const auto cross = static_cast<int64_t>(h * std::sin(diff * kBearingPi / 180));
  return std::llabs(cross) < 46 ? 1 : 0;
}

// Tells whether the point lies in the half-plane ahead, with a coinciding point counted as ahead.
// Heading has to be within 0..359; outside that range the answer is 0. Exactly 90 degrees to the
// side counts only for headings 90..270.
int32_t IsInQianFang(int32_t lon, int32_t lat, int32_t heading, int32_t lon2, int32_t lat2) {
  int32_t b = 0, h = 0;
  if (!ReversedBearing(lon, lat, lon2, lat2, b, h)) return 1;
  const int32_t H = heading;
  if (H >= 90 && H <= 270) return (b >= H - 90 && b <= H + 90) ? 1 : 0;
  if (H >= 0 && H <= 89) return (b < H + 90 || b > H + 270) ? 1 : 0;
  if (H >= 271 && H <= 359) return (b < H - 270 || b > H - 90) ? 1 : 0;
  return 0;
}

// --- file and settings ---

void InitASGlobalVar() {
  // Only the two base parts are replaced; started and g_strT belong to the search layer and keep
  // their values.
  CamEngine& e = Engine();
  static_cast<CamFileState&>(e) = CamFileState{};
  static_cast<CamFixState&>(e) = CamFixState{};
}

int32_t Initialize(const char* dir) {
  InitASGlobalVar();
  CamEngine& e = Engine();
  if (dir == nullptr) return 0;
  e.dir = dir;
  // The directory is joined without a separator, so dir must end with one.
  if (!e.file.Open(e.dir + "safedata.pat")) return 0;
  std::array<char, kVersionSize> trailer{};
  // The last 16 bytes count as a version only if they look like v1. or v12.; otherwise the version
  // stays zeroed and opening still succeeds.
  if (e.file.ReadAt(e.file.Size() - kVersionSize, trailer.size(), reinterpret_cast<uint8_t*>(trailer.data())) &&
      (trailer[0] == 'v' || trailer[0] == 'V') && (trailer[2] == '.' || trailer[3] == '.')) {
    e.g_szASEVersion = trailer;
  }
  return 1;
}

// Settings, version, previous position and speed mark survive this call; SEK_Final clears them
// afterwards.
int32_t FinalRelease() {
  CamEngine& e = Engine();
  e.dir.clear();
  e.file.Close();
  e.m_gpSafeData.clear();
  e.m_gpAroundSafeData.clear();
  e.m_gpOldSafeData.clear();
  e.sheetCache.clear();
  e.m_stOldAroundSafeData.reset();
  e.m_gMSD.reset();
  return 0;
}

// One setter serves three settings, told apart by value, so 129, 130, 65 and 66 cannot be client
// types. Call it after Initialize, which restores the defaults.
int32_t ASSetClientType(int32_t value) {
  if (value < 0) return 0;
  CamEngine& e = Engine();
  if (value == 129 || value == 130) {
    e.g_iASLangType = value;
  } else if (value == 65 || value == 66) {
    e.g_iASSpeedingFlag = value;
  } else {
    e.g_iASClientType = value;
  }
  return 1;
}

int32_t ASGetEVersion(char* buffer, char* buffer2) {
  const CamEngine& e = Engine();
  if (!e.file.IsOpen() || buffer == nullptr) return 0;
  std::memcpy(buffer, e.g_szASEVersion.data(), kVersionSize);
  if (buffer2 != nullptr) std::memcpy(buffer2, e.g_szASEVersion.data(), kVersionSize);
  return 1;
}

namespace {

struct SheetRange {
  int64_t start = 0;
  int32_t count = 0;
};

// The records of a sheet as far as the file really holds them.
SheetRange SheetRecords(int32_t index) {
  const CamEngine& e = Engine();
  if (!e.file.IsOpen() || index < 0) return {};
  uint8_t raw[8];
  // Table entries are 4 bytes, and a sheet ends where the next one starts, hence two entries per
  // read. Entries 1000 and 1036 mean 36 bytes, or three records.
  if (!e.file.ReadAt(static_cast<int64_t>(index) * 4, sizeof raw, raw)) return {};
  const auto start = static_cast<int32_t>(locengines::LeU32(raw));
  const auto end = static_cast<int32_t>(locengines::LeU32(raw + 4));
  // Records never reach into the version trailer; an end past it means a
  // damaged table, and only what really lies in the record area is read.
  const int64_t area_end = e.file.Size() - kVersionSize;
  if (start < 1 || end < 1 || end <= start || start >= area_end) return {};
  const int64_t stop = std::min<int64_t>(end, area_end);
  return {start, static_cast<int32_t>((stop - start) / kSafeDataSize)};
}

}  // namespace

int32_t SheetRecordCount(int32_t index) { return SheetRecords(index).count; }

const std::vector<SafeData>& LoadSheet(int32_t index) {
  static const std::vector<SafeData> kNone;
  CamEngine& e = Engine();
  auto& cache = e.sheetCache;
  for (size_t i = 0; i < cache.size(); ++i) {
    if (cache[i].index == index) {
      // Moves the hit to the front and shifts the newer ones back by one, so the last entry stays
      // the least recently used. This reorders the vector, which is why earlier references do not
      // survive.
      std::rotate(cache.begin(), cache.begin() + static_cast<std::ptrdiff_t>(i), cache.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return cache.front().records;
    }
  }
  const SheetRange range = SheetRecords(index);
  if (range.count <= 0) return kNone;
  std::vector<uint8_t> raw(static_cast<size_t>(range.count) * kSafeDataSize);
  if (!e.file.ReadAt(range.start, raw)) return kNone;
  CachedSheet sheet;
  sheet.index = index;
  sheet.records.reserve(static_cast<size_t>(range.count));
  for (size_t r = 0; r < static_cast<size_t>(range.count); ++r) {
    uint8_t* rec = raw.data() + r * kSafeDataSize;
    // Each record is unscrambled on its own, in place, before it is decoded.
    AS_Encrypt_Code(rec, kSafeDataSize, 1);
    sheet.records.push_back(DecodeSafeData(rec));
  }
  if (cache.size() >= kSheetCacheSize) cache.pop_back();
  cache.insert(cache.begin(), std::move(sheet));
  return cache.front().records;
}

}  // namespace camwatch
