#include "locengines/camwatch/safedata.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "locengines/camwatch/engine_state.h"
#include "locengines/common/geo.h"
#include "locengines/common/scrambler.h"

namespace camwatch {
namespace {

constexpr int32_t kRowsPerBand = 48;
constexpr int32_t kSheetsPerBlock = 48 * 48;
constexpr size_t kSheetCacheSize = 4;
// 0.75 minute east-west and 0.5 minute north-south, in millionths of a degree.
constexpr double kNearStepLon = 12500.0;
constexpr double kNearStepLat = 8333.333;

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

int32_t ToMicroDeg(double v) {
  if (!(v > std::numeric_limits<int32_t>::min() && v < std::numeric_limits<int32_t>::max())) {
    return v > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(v);
}

// Compass bearing of (lon2, lat2) seen from (lon, lat), turned by 180 degrees
// the way the search passes headings; false when the points coincide.
bool ReversedBearing(int32_t lon, int32_t lat, int32_t lon2, int32_t lat2, int32_t& b, int32_t& h) {
  h = DSP_Global_Dist(lon, lat, lon2, lat2);
  if (h <= 0) return false;
  const int32_t v = DSP_Global_Dist(lon, lat, lon, lat2);
  const double ratio = std::min(1.0, static_cast<double>(v) / h);
  int32_t a = static_cast<int32_t>(std::asin(ratio) * 180 / 3.1415926);
  const bool west = lon2 < lon;
  const bool south = lat2 < lat;
  if (west && !south) {
    a = 180 - a;
  } else if (west && south) {
    a = (a + 180) % 360;
  } else if (south) {
    a = 360 - a;
  }
  const int32_t bearing = (a < 0 || a > 90) ? 450 - a : 90 - a;
  b = (bearing + 180) % 360;
  return true;
}

}  // namespace

CamEngine& Engine() {
  static CamEngine engine;
  return engine;
}

int32_t NormaliseDegrees(int64_t a) { return static_cast<int32_t>(((a % 360) + 360) % 360); }

int32_t AngleBetween(int32_t a, int32_t b) {
  const int32_t d = NormaliseDegrees(static_cast<int64_t>(a) - b);
  return d > 180 ? 360 - d : d;
}

SafeData DecodeSafeData(const uint8_t* p) {
  SafeData d;
  d.Kind = p[0];
  d.Speed = p[1];
  d.Angle = static_cast<int16_t>(static_cast<uint16_t>(p[2] | p[3] << 8));
  d.lon = static_cast<int32_t>(ReadLe32(p + 4));
  d.lat = static_cast<int32_t>(ReadLe32(p + 8));
  return d;
}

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

SheetId WrapSheet(SheetId id) {
  if (id.row >= -47 && id.row <= 0) {
    id.row += kRowsPerBand;
    id.letter += 1;
  } else if (id.row >= 49 && id.row <= 95) {
    id.row -= kRowsPerBand;
    id.letter -= 1;
  }
  if (id.column >= -47 && id.column <= 0) {
    id.column += kRowsPerBand;
    id.zone -= 1;
  } else if (id.column >= 49 && id.column <= 95) {
    id.column -= kRowsPerBand;
    id.zone += 1;
  }
  return id;
}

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
  auto add = [&](int32_t index) {
    if (std::find(out.begin(), out.begin() + count, index) == out.begin() + count) out[static_cast<size_t>(count++)] = index;
  };
  auto near = [&](int which) {
    add(GetOneSafeDataOffset(ToMicroDeg(lon + dl[which]), ToMicroDeg(lat + dt[which])));
  };
  add(GetOneSafeDataOffset(lon, lat));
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

std::vector<int32_t> SafeGetAroundOffset(int32_t lon, int32_t lat, int32_t n) {
  std::vector<int32_t> out;
  if (n < 0 || n > 47) return out;
  const SheetId fix = SheetUnder(lon, lat);
  if (n == 0) {
    out.push_back(SheetIndex(fix));
    return out;
  }
  int32_t row = fix.row;
  int32_t column = fix.column + n;
  auto list = [&] { out.push_back(SafeGetPicFromNum(fix.letter, fix.zone, row, column)); };
  list();
  struct Leg {
    int32_t steps, drow, dcol;
  };
  const Leg legs[] = {{n, -1, 0}, {2 * n, 0, -1}, {2 * n, 1, 0}, {2 * n, 0, 1}, {n - 1, -1, 0}};
  for (const Leg& leg : legs) {
    for (int32_t i = 0; i < leg.steps; ++i) {
      row += leg.drow;
      column += leg.dcol;
      list();
    }
  }
  return out;
}

int32_t IsInRoadWidth(int32_t lon, int32_t lat, int32_t heading, int32_t lon2, int32_t lat2) {
  int32_t b = 0, h = 0;
  if (!ReversedBearing(lon, lat, lon2, lat2, b, h)) return 1;
  const int32_t H = heading;
  int32_t diff;
  if (H >= 90 && H <= 270) {
    diff = std::abs(b - H);
  } else if (H >= 0 && H <= 89) {
    diff = (b >= 271 && b <= 359) ? std::abs(360 - b + H) : std::abs(b - H);
  } else {
    diff = (b >= 1 && b <= 89) ? std::abs(b + 360 - H) : std::abs(b - H);
  }
  const auto cross = static_cast<int64_t>(h * std::sin(diff * 3.1415926 / 180));
  return std::llabs(cross) < 46 ? 1 : 0;
}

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

int32_t Initialize(const char* dir) {
  CamEngine& e = Engine();
  const bool started = e.started;
  auto texts = std::move(e.g_strT);
  const int32_t count = e.globalCount, angle = e.globalAngle;
  e = CamEngine{};
  // The search layer's own start state survives the reset it asked for.
  e.started = started;
  e.g_strT = std::move(texts);
  e.globalCount = count;
  e.globalAngle = angle;
  if (dir == nullptr) return 0;
  e.dir = dir;
  const std::string path = e.dir + "safedata.pat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return 0;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  e.fileSize = st.st_size;
  e.file = std::move(fd);
  if (e.fileSize >= kVersionSize) {
    std::array<char, kVersionSize> trailer{};
    if (ReadFull(e.file.get(), trailer.data(), trailer.size(), static_cast<off_t>(e.fileSize - kVersionSize)) ==
            kVersionSize &&
        (trailer[0] == 'v' || trailer[0] == 'V') && (trailer[2] == '.' || trailer[3] == '.')) {
      e.g_szASEVersion = trailer;
    }
  }
  e.m_gSoundMark = {};
  e.m_stOldAroundSafeData.reset();
  return 1;
}

int32_t FinalRelease() {
  CamEngine& e = Engine();
  e.dir.clear();
  e.file.reset();
  e.fileSize = 0;
  e.m_gpSafeData.clear();
  e.m_gpAroundSafeData.clear();
  e.m_gpOldSafeData.clear();
  e.sheetCache.clear();
  e.m_stOldAroundSafeData.reset();
  e.m_gMSD.reset();
  return 0;
}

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
  if (!e.file.valid() || buffer == nullptr) return 0;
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
  if (!e.file.valid() || index < 0) return {};
  const int64_t at = static_cast<int64_t>(index) * 4;
  if (at + 8 > e.fileSize) return {};
  uint8_t raw[8];
  if (ReadFull(e.file.get(), raw, sizeof raw, static_cast<off_t>(at)) != 8) return {};
  const auto start = static_cast<int32_t>(ReadLe32(raw));
  const auto end = static_cast<int32_t>(ReadLe32(raw + 4));
  // Records never reach into the version trailer; an end past it means a
  // damaged table, and only what really lies in the record area is read.
  const int64_t area_end = e.fileSize - kVersionSize;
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
      std::rotate(cache.begin(), cache.begin() + static_cast<std::ptrdiff_t>(i), cache.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return cache.front().records;
    }
  }
  const SheetRange range = SheetRecords(index);
  if (range.count <= 0) return kNone;
  std::vector<uint8_t> raw(static_cast<size_t>(range.count) * kSafeDataSize);
  const ssize_t got = ReadFull(e.file.get(), raw.data(), raw.size(), static_cast<off_t>(range.start));
  if (got < kSafeDataSize) return kNone;
  CachedSheet sheet;
  sheet.index = index;
  const auto whole = static_cast<size_t>(got) / kSafeDataSize;
  sheet.records.reserve(whole);
  for (size_t r = 0; r < whole; ++r) {
    uint8_t* rec = raw.data() + r * kSafeDataSize;
    AS_Encrypt_Code(rec, kSafeDataSize, 1);
    sheet.records.push_back(DecodeSafeData(rec));
  }
  if (cache.size() >= kSheetCacheSize) cache.pop_back();
  cache.insert(cache.begin(), std::move(sheet));
  return cache.front().records;
}

}  // namespace camwatch
