// Warm search times of the guide engine over synthetic guides of 5,000 and
// 50,000 POIs, each beside the same filter as a SQLite query over the same
// names (LIKE for keywords, an indexed lookup for class and area).
#include <iconv.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "locengines/common/scrambler.h"
#include "locengines/fairguide/expo_api.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Classes and areas are numbered from 1. In a search, 0 stands for no filter on that field.
constexpr int kClasses = 8;
constexpr int kAreas = 6;

// The Chinese name is held twice: as GBK for the guide file and as UTF-8 for SQLite.
struct Poi {
  int cls, area;
  std::string en;
  Bytes cn;  // GBK
  std::string cnUtf8;
  int32_t lon, lat;
};

std::string ToGbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string in = utf8;
  // Twice the input size is enough, since a GBK character takes at most two bytes and its UTF-8
  // form at least one.
  std::string out(in.size() * 2, '\0');
  char* src = in.data();
  char* dst = out.data();
  size_t srcLeft = in.size(), dstLeft = out.size();
  iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  // iconv counts dstLeft down as it writes, so this cuts off the unused tail. Three Chinese
  // characters are 9 bytes of UTF-8; the buffer is 18, 6 get written and 12 are dropped.
  out.resize(out.size() - dstLeft);
  return out;
}

std::vector<Poi> MakePois(int n) {
  static const char* kWords[] = {"Hall", "Pavilion", "Garden", "Tower", "Plaza", "Gate", "Cafe", "Theatre", "Museum", "Square"};
  static const char* kAdjectives[] = {"North", "South", "East", "West", "Grand", "Future", "Ocean", "Silver", "Green", "Royal"};
  static const char* kCn[] = {"馆", "园", "塔", "广场", "门", "咖啡", "剧院", "博物馆", "东", "西", "南", "北", "未来", "海洋", "中国", "国际"};
  // The fixed seed gives the same POIs on every run. Adding or moving a draw changes all the POIs
  // after it.
  std::mt19937 rng(6107);
  std::vector<Poi> pois;
  for (int i = 0; i < n; ++i) {
    Poi p;
    p.cls = 1 + static_cast<int>(rng() % kClasses);
    p.area = 1 + static_cast<int>(rng() % kAreas);
    // The moduli here and in the Chinese name below must match the lengths of the word lists. The
    // index at the end makes each English name unique.
    p.en = std::string(kAdjectives[rng() % 10]) + " " + kWords[rng() % 10] + " " + std::to_string(i);
    // Three picks of one to three characters give 3 to 9 characters, at most 18 bytes in GBK, well
    // under the record's name field.
    for (int k = 0; k < 3; ++k) p.cnUtf8 += kCn[rng() % 16];
    const std::string g = ToGbk(p.cnUtf8);
    p.cn.assign(g.begin(), g.end());
    p.lon = 116300000 + static_cast<int32_t>(rng() % 200000);
    p.lat = 39800000 + static_cast<int32_t>(rng() % 200000);
    pois.push_back(std::move(p));
  }
  return pois;
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A record is 20 bytes of header and a 128-byte name field, 148 in all. A longer name is cut to
// 128 bytes, and its length goes in byte 2. Only the used part of the name is scrambled; the
// position stays plain.
Bytes PoiRecord(const Poi& p, const Bytes& name) {
  Bytes rec(148, 0);
  const size_t n = std::min<size_t>(name.size(), 128);
  rec[2] = static_cast<uint8_t>(n);
  Put32(rec, 12, static_cast<uint32_t>(p.lon));
  Put32(rec, 16, static_cast<uint32_t>(p.lat));
  std::memcpy(&rec[20], name.data(), n);
  Expo_Encrypt_Code(&rec[20], static_cast<int32_t>(n), 0);
  return rec;
}

// A guide with the POIs in their cells; no texts, pictures or routes.
void WriteGuide(const std::string& dir, const std::vector<Poi>& pois) {
  // Fixed part of the file: 332 bytes of header, 14 entries of 68 bytes for classes and areas, and
  // 48 cells of 12 bytes, 1860 in all. The POI records are appended behind it.
  Bytes f(332 + 68 * (kClasses + kAreas) + 12 * kClasses * kAreas, 0);
  f[112] = kClasses;
  f[113] = kAreas;
  Put32(f, 120, static_cast<uint32_t>(pois.size()));
  for (int c = 0; c < kClasses + kAreas; ++c) f[332 + 68 * static_cast<size_t>(c) + 2] = 1;
  const size_t cells = 332 + 68 * (kClasses + kAreas);
  for (int c = 1; c <= kClasses; ++c) {
    for (int a = 1; a <= kAreas; ++a) {
      // Cells run by class first, then by area. Class 3, area 2 is cell 2 * 6 + 1 = 13, at byte
      // 1284 + 156 = 1440.
      const size_t cell = cells + 12 * static_cast<size_t>((c - 1) * kAreas + (a - 1));
      uint32_t count = 0;
      // A cell has one run of records per language, Chinese first and then English, and holds the
      // offset of each.
      for (int lan = 0; lan < 2; ++lan) {
        // The current end of the file is where this run will begin, so the offset has to be stored
        // before any record is appended. An empty cell gets an offset too, with a count of 0.
        Put32(f, cell + 4 + 4 * static_cast<size_t>(lan), static_cast<uint32_t>(f.size()));
        // Reset for each language, so the cell stores the number of POIs and not the sum of both
        // runs. The two passes use the same filter and give the same number.
        count = 0;
        for (const Poi& p : pois) {
          if (p.cls != c || p.area != a) continue;
          const Bytes rec = PoiRecord(p, lan == 0 ? p.cn : Bytes(p.en.begin(), p.en.end()));
          f.insert(f.end(), rec.begin(), rec.end());
          ++count;
        }
      }
      Put32(f, cell, count);
    }
  }
  // The route section's offset is known only after the last record is in, and must be taken before
  // the four zero bytes are added.
  Put32(f, 108, static_cast<uint32_t>(f.size()));
  f.insert(f.end(), 4, 0);  // an empty route section
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the engine opens it.
  std::ofstream(dir + "/expopoi.pdt", std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

// Mean seconds per call, warm: one call first, then repeats for ~0.3 s.
double TimePerCall(const std::function<size_t()>& call, size_t* found) {
  *found = call();
  using Clock = std::chrono::steady_clock;
  // The clock starts after the first call, which keeps any one-time loading out of the mean.
  const auto start = Clock::now();
  int runs = 0;
  while (Clock::now() - start < std::chrono::milliseconds(300)) {
    call();
    ++runs;
  }
  // The clock is read again because the last call can run past the 300 ms; that time belongs to a
  // counted run.
  return std::chrono::duration<double>(Clock::now() - start).count() / runs;
}

// Owns the connection and closes it when the scope ends, including on main's early return. It must
// not be copied, or the same handle would be closed twice.
struct Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close(db); }
};

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err);
    // SQLite allocates the message, so it has to be released with sqlite3_free. The error is
    // reported and the benchmark goes on.
    sqlite3_free(err);
  }
}

size_t CountRows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  // The statement is prepared on each call, so parsing and planning the SQL count in SQLite's
  // time.
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  size_t rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // Fetch what the engine hands back: the name and the position.
    (void)sqlite3_column_text(st, 0);
    (void)sqlite3_column_int(st, 1);
    ++rows;
  }
  sqlite3_finalize(st);
  return rows;
}

void LoadDb(sqlite3* db, const std::vector<Poi>& pois) {
  Exec(db, "CREATE TABLE poi(cls INTEGER, area INTEGER, name_en TEXT, name_cn TEXT, lon INTEGER, lat INTEGER)");
  // This index also serves a search by class alone, because cls is its first column. A LIKE
  // pattern that begins with % cannot use an index, so the keyword queries without a class scan
  // the whole table.
  Exec(db, "CREATE INDEX poi_cell ON poi(cls, area)");
  Exec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO poi VALUES(?,?,?,?,?,?)", -1, &st, nullptr);
  for (const Poi& p : pois) {
    sqlite3_bind_int(st, 1, p.cls);
    sqlite3_bind_int(st, 2, p.area);
    // SQLITE_STATIC tells SQLite not to copy the text. That holds here because the strings in pois
    // outlive the step that reads them.
    sqlite3_bind_text(st, 3, p.en.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 4, p.cnUtf8.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(st, 5, p.lon);
    sqlite3_bind_int(st, 6, p.lat);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Exec(db, "COMMIT");
}

// The language is set before the search on every call, so that switch is part of the engine's
// time. The key is copied byte by byte and must already be in the encoding of the names, GBK for
// Chinese.
size_t EngineSearch(int language, uint8_t cls, uint8_t area, const std::string& key) {
  EXPO_ZChanageLan(language);
  ZEXPOSEARCHINFO q;
  q.cClass = cls;
  q.cArea = area;
  q.wzKeyWord.assign(key.begin(), key.end());
  const EXPORESULT* r = nullptr;
  int32_t n = 0;
  EXPO_ZSearchExpoPOI(q, &r, &n);
  return static_cast<size_t>(n);
}

}  // namespace

int main() {
  // The process id in the name keeps two runs at the same time from sharing a directory.
  const std::string dir = (std::filesystem::temp_directory_path() / ("fairguide_bench_" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  struct Case {
    const char* what;
    int language;
    uint8_t cls, area;
    std::string key;  // engine keyword (GBK for Chinese)
    std::string sql;  // the same filter
  };
  const std::string cnKey = ToGbk("博物馆");
  std::printf("%-7s %-34s %8s %8s %10s %10s %7s\n", "POIs", "search", "found", "rows", "engine us", "sqlite us", "ratio");
  for (int n : {5000, 50000}) {
    const std::vector<Poi> pois = MakePois(n);
    WriteGuide(dir, pois);
    Db db;
    sqlite3_open(":memory:", &db.db);
    LoadDb(db.db, pois);
    if (EXPO_ZInitialize(dir.c_str()) != 1) {
      std::fprintf(stderr, "cannot open the synthetic guide\n");
      return 1;
    }
    // The SQL can use lower-case 'garden' for names with 'Garden' because LIKE ignores case for
    // ASCII letters by default.
    const Case cases[] = {
        {"class 3, area 2", 1, 3, 2, "", "SELECT name_en, lon FROM poi WHERE cls=3 AND area=2"},
        {"class 3", 1, 3, 0, "", "SELECT name_en, lon FROM poi WHERE cls=3"},
        {"English keyword 'garden' (LIKE)", 1, 0, 0, "garden", "SELECT name_en, lon FROM poi WHERE name_en LIKE '%garden%'"},
        {"class 3 + 'garden' (LIKE)", 1, 3, 0, "garden", "SELECT name_en, lon FROM poi WHERE cls=3 AND name_en LIKE '%garden%'"},
        {"Chinese keyword, 3 characters", 0, 0, 0, cnKey, "SELECT name_cn, lon FROM poi WHERE name_cn LIKE '%博物馆%'"},
    };
    for (const Case& c : cases) {
      size_t found = 0, rows = 0;
      const double engine = TimePerCall([&] { return EngineSearch(c.language, c.cls, c.area, c.key); }, &found);
      const double sql = TimePerCall([&] { return CountRows(db.db, c.sql); }, &rows);
      std::printf("%-7d %-34s %8zu %8zu %10.1f %10.1f %7.2f\n", n, c.what, found, rows, engine * 1e6, sql * 1e6, engine / sql);
    }
    // The next round rewrites the same guide file, so the engine lets go of this one first.
    EXPO_ZFinalRelease();
  }
  std::printf("ratio = engine time / SQLite time (below 1: the engine is faster). The engine's keywords\n"
              "also match letters (Chinese: characters) in order with gaps, and it sorts keyword results,\n"
              "so 'found' and 'rows' can differ.\n");
  std::filesystem::remove_all(dir);
  return 0;
}
