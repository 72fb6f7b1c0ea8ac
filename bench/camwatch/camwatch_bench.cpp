// camwatch_bench [fixes]: per-fix search time of the camera engine over a
// synthetic national database (10,000 and 200,000 cameras over many map
// sheets), warm and with the engine's sheet cache emptied before every fix,
// beside an SQLite R*Tree box query for the same fixes on the same points.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "locengines/camwatch/engine_state.h"
#include "locengines/camwatch/safedata.h"
#include "locengines/camwatch/search.h"
#include "locengines/common/geo.h"
#include "locengines/common/scrambler.h"

namespace {

using camwatch::SafeData;
using Clock = std::chrono::steady_clock;

// Coordinates are in millionths of a degree, so 100000000 is 100 degrees east. Fixes, cameras and
// the SQLite table all use this unit.
struct Fix {
  int32_t lon, lat;
};

// A road from the south-west to the north-east, one fix every ~30 m.
std::vector<Fix> MakeDrive(int32_t n) {
  std::vector<Fix> fixes;
  // With the default 10000 fixes, the last one (i = 9999) lies at 102499750, 26499850, still
  // inside the area MakeCameras fills.
  for (int32_t i = 0; i < n; ++i) fixes.push_back({100000000 + i * 250, 25000000 + i * 150});
  return fixes;
}

// 10% of the cameras line the drive's road; the rest spread over the
// country between 75-135 E and 18-53 N.
std::vector<SafeData> MakeCameras(int32_t n, const std::vector<Fix>& drive, uint32_t seed) {
  // The caller passes the camera count as the seed, so a rerun builds the same cameras for each
  // size.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> lon(75000000, 135000000), lat(18000000, 53000000);
  // The drive must not be empty, or pick would get the invalid range 0 to -1; main's check on the
  // fix count ensures that.
  std::uniform_int_distribution<int32_t> kind(1, 6), sign(27, 37), pick(0, static_cast<int32_t>(drive.size()) - 1);
  std::vector<SafeData> cams;
  for (int32_t i = 0; i < n; ++i) {
    SafeData d;
    d.Kind = static_cast<uint8_t>(i % 4 == 0 ? sign(rng) : kind(rng));
    d.Speed = 60;
    if (i % 10 == 0) {
      // Fixes are drawn with replacement, so one can get several cameras and another none. With
      // 200,000 cameras and 10,000 fixes, 20,000 cameras fall on the road, two per fix on average.
      const Fix& f = drive[static_cast<size_t>(pick(rng))];
      // The offset 100, 60 is 0.4 of the step 250, 150 between fixes, which keeps the camera on
      // the road's line just past its fix.
      d.lon = f.lon + 100;
      d.lat = f.lat + 60;
      d.Angle = 31;  // the drive's bearing, roughly
    } else {
      d.lon = lon(rng);
      d.lat = lat(rng);
      d.Angle = static_cast<int16_t>(rng() % 360);
    }
    cams.push_back(d);
  }
  return cams;
}

// Little-endian: 0x01020304 is stored as 04 03 02 01. The buffer must already reach at + 4, since
// nothing grows here.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Builds the whole file in memory: a table of 32-bit offsets indexed by sheet number, then 12-byte
// camera records grouped by sheet, then a 16-byte version text. The camera list must not be empty,
// because the table size comes from the last map key.
bool WriteDatabase(const std::string& path, const std::vector<SafeData>& cams) {
  std::map<int32_t, std::vector<SafeData>> sheets;
  for (const auto& c : cams) sheets[camwatch::GetOneSafeDataOffset(c.lon, c.lat)].push_back(c);
  // One entry for each number from 0 to the highest sheet, plus one that marks the end of the last
  // sheet. If the highest sheet is 5, there are 7 entries and the records start at byte 28.
  const int32_t entries = sheets.rbegin()->first + 2;
  std::vector<uint8_t> file(static_cast<size_t>(entries) * 4 + cams.size() * 12 + 16, 0);
  size_t pos = static_cast<size_t>(entries) * 4;
  for (int32_t k = 0; k < entries; ++k) {
    // The offset is written before the test for an empty sheet, so a sheet without cameras gets
    // the same offset as the next one. The gap between entries k and k + 1 is the byte size of
    // sheet k: three cameras make 36.
    Put32(file, static_cast<size_t>(k) * 4, static_cast<uint32_t>(pos));
    auto it = sheets.find(k);
    if (it == sheets.end()) continue;
    for (const auto& c : it->second) {
      uint8_t* r = file.data() + pos;
      r[0] = c.Kind;
      r[1] = c.Speed;
      r[2] = static_cast<uint8_t>(c.Angle);
      r[3] = static_cast<uint8_t>(static_cast<uint16_t>(c.Angle) >> 8);
      for (int i = 0; i < 4; ++i) r[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(c.lon) >> (8 * i));
      for (int i = 0; i < 4; ++i) r[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(c.lat) >> (8 * i));
      // Each record is scrambled by itself, once all its fields are in place. The offset table and
      // the version text stay plain.
      AS_Encrypt_Code(r, 12, 0);
      pos += 12;
    }
  }
  std::snprintf(reinterpret_cast<char*>(file.data() + pos), 16, "V9.9 bench");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // fclose comes first in the condition so that the file is closed even after a short write.
  // Buffered data may fail to reach the disk only at this point, so its result counts too.
  return std::fclose(f) == 0 && ok;
}

struct Timing {
  double usPerFix = 0;
  int64_t found = 0;
};

// Opening the database is outside the timed span. No warming pass is made, so sheet loads along
// the drive count in the warm mean as well.
Timing RunEngine(const std::string& dir, const std::vector<Fix>& drive, bool cold) {
  camwatch::SEK_Initialize(dir.c_str());
  camwatch::SearchOutput out;
  Timing t;
  const auto start = Clock::now();
  for (const Fix& f : drive) {
    // Emptying the cache happens while the clock runs, so its cost is part of the cold figure.
    if (cold) camwatch::Engine().sheetCache.clear();
    // Heading 59 counter-clockwise from east is the drive's bearing of 31.
    camwatch::SEK_SearchInDataWithString(f.lon, f.lat, 59, 60.0, 0, out);
    t.found += out.aroundCount;
  }
  t.usPerFix = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / drive.size();
  camwatch::SEK_Final();
  return t;
}

Timing RunSqlite(const std::vector<SafeData>& cams, const std::vector<Fix>& drive) {
  sqlite3* db = nullptr;
  Timing t;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return t;
  // rtree_i32 keeps coordinates as 32-bit integers. The plain rtree module uses 32-bit floats,
  // which cannot hold nine-digit values such as 100000250 exactly.
  sqlite3_exec(db, "CREATE VIRTUAL TABLE cams USING rtree_i32(id, minlon, maxlon, minlat, maxlat)", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO cams VALUES(?,?,?,?,?)", -1, &ins, nullptr);
  for (size_t i = 0; i < cams.size(); ++i) {
    sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i));
    // A camera is a point, so it goes in as a box whose minimum and maximum are equal.
    sqlite3_bind_int(ins, 2, cams[i].lon);
    sqlite3_bind_int(ins, 3, cams[i].lon);
    sqlite3_bind_int(ins, 4, cams[i].lat);
    sqlite3_bind_int(ins, 5, cams[i].lat);
    sqlite3_step(ins);
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* q = nullptr;
  // This is the usual overlap test: the stored maximum is compared with the query's lower edge and
  // the stored minimum with its upper edge. For points it means inside the box, edges included.
  sqlite3_prepare_v2(db, "SELECT id FROM cams WHERE maxlon >= ? AND minlon <= ? AND maxlat >= ? AND minlat <= ?", -1,
                     &q, nullptr);
  // The engine's load box at 60 km/h: 200 m.
  const auto dx = static_cast<int32_t>(200 * locengines::kMicroDegPerMetreEastWest);
  const auto dy = static_cast<int32_t>(200 * locengines::kMicroDegPerMetreNorthSouth);
  const auto start = Clock::now();
  for (const Fix& f : drive) {
    sqlite3_bind_int(q, 1, f.lon - dx);
    sqlite3_bind_int(q, 2, f.lon + dx);
    sqlite3_bind_int(q, 3, f.lat - dy);
    sqlite3_bind_int(q, 4, f.lat + dy);
    while (sqlite3_step(q) == SQLITE_ROW) ++t.found;
    sqlite3_reset(q);
  }
  t.usPerFix = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / drive.size();
  sqlite3_finalize(q);
  sqlite3_close(db);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t nfixes = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (nfixes <= 0) {
    std::fprintf(stderr, "usage: camwatch_bench [fixes]\n");
    return 2;
  }
  // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/camwatch_benchXXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  // The trailing slash is needed because the database path is made by plain concatenation.
  const std::string dir = std::string(tmpl) + "/";
  const auto drive = MakeDrive(nfixes);
  std::printf("%9s %7s %12s %12s %12s %11s %11s %9s %9s\n", "cameras", "fixes", "warm us/fix", "cold us/fix",
              "rtree us/fix", "warm/rtree", "cold/rtree", "around", "in box");
  for (int32_t ncams : {10000, 200000}) {
    const auto cams = MakeCameras(ncams, drive, static_cast<uint32_t>(ncams));
    if (!WriteDatabase(dir + "safedata.pat", cams)) {
      std::fprintf(stderr, "cannot write %ssafedata.pat\n", dir.c_str());
      return 1;
    }
    // Both engine runs read the file just written, and the next camera count overwrites it.
    // RunEngine calls SEK_Final before it returns, so the engine is shut down by then.
    const Timing warm = RunEngine(dir, drive, false);
    const Timing cold = RunEngine(dir, drive, true);
    const Timing rtree = RunSqlite(cams, drive);
    std::printf("%9d %7d %12.2f %12.2f %12.2f %11.2f %11.2f %9lld %9lld\n", ncams, nfixes, warm.usPerFix,
                cold.usPerFix, rtree.usPerFix, warm.usPerFix / rtree.usPerFix, cold.usPerFix / rtree.usPerFix,
                static_cast<long long>(warm.found), static_cast<long long>(rtree.found));
  }
  std::filesystem::remove_all(tmpl);
  return 0;
}
