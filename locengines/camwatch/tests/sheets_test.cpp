// Sheet names and indexes, the sheets searched around a fix, rings, the two
// geometric tests, and the engine's start, version and settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "locengines/camwatch/engine_state.h"
#include "locengines/camwatch/safedata.h"
#include "locengines/camwatch/search.h"

namespace camwatch {
namespace {

// A sheet name is the band letter, a two-digit zone, the scale letter F, then three digits each
// for row and column. Rows count from the north and columns from the west, 48 of each.
struct NameCase {
  const char* label;
  int32_t lon, lat;
  const char* name;
  // With A as 0 the index is (zone - 12 * band + 113) * 2304 + (row - 1) * 48 + column - 1. For
  // J50F002020 that is 55 * 2304 + 48 + 19 = 126787.
  int32_t index;
};

// The edge rows fix the tie rule: a latitude exactly on an edge belongs to the sheet south of it,
// a longitude exactly on an edge to the sheet east of it.
const NameCase kNames[] = {
    {"beijing", 116397000, 39907000, "J50F002020", 126787},
    {"drive_south_sheet", 80100000, 52995000, "N44F037017", 4048},
    {"drive_north_sheet", 80100000, 53004000, "N44F036017", 4000},
    {"row_edge_goes_south", 80100000, 53000000, "N44F037017", 4048},
    // On a band's south edge the row would be 49; it is row 1 of the band below.
    {"band_edge", 80100000, 52000000, "M44F001017", 29968},
    {"just_below_band_edge", 80100000, 51999999, "M44F001017", 29968},
    {"zone_west_edge", 84000000, 53040000, "N45F036001", 2304 * 2 + 35 * 48},
    {"zone_east_column", 83999999, 53040000, "N44F036048", 2304 + 35 * 48 + 47},
};

class SheetNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(SheetNames, NameAndIndex) {
  const auto& c = GetParam();
  char name[kSheetNameSize];
  SafeGetPicString(c.lon, c.lat, name);
  EXPECT_STREQ(name, c.name);
  EXPECT_EQ(SafeGetIisIdxOff(name), c.index);
  // The engine can also get the index straight from the coordinates, and both ways must agree.
  EXPECT_EQ(GetOneSafeDataOffset(c.lon, c.lat), c.index);
}

INSTANTIATE_TEST_SUITE_P(Cases, SheetNames, ::testing::ValuesIn(kNames),
                         [](const auto& tp) { return std::string(tp.param.label); });

// Besides a wrong scale letter and names one character short or long, the last two hold a letter
// and a minus sign in the zone digits, which a lenient number parser would accept.
TEST(SheetNames, MalformedNamesHaveNoIndex) {
  for (const char* bad : {"", "J50X002020", "J50F00202", "J50F0020200", "J5aF002020", "J-1F002020"}) {
    EXPECT_EQ(SafeGetIisIdxOff(bad), -1) << bad;
  }
  EXPECT_EQ(SafeGetIisIdxOff(nullptr), -1);
}

// Row and column may lie outside 1 to 48; the function must carry them into the neighbouring band
// or zone.
struct WrapCase {
  const char* label;
  int32_t letter, zone, row, column;
  int32_t index;
};

// Going north raises the band letter, which lowers the index: J50 is block 55, K50 is 43 and I50
// is 67. Row -47 is -47 + 48 = 1 of band K.
const WrapCase kWraps[] = {
    {"inside", 'J', 50, 2, 20, 126787},
    {"row0_is_band_north_row48", 'J', 50, 0, 20, 43 * 2304 + 47 * 48 + 19},
    {"row49_is_band_south_row1", 'J', 50, 49, 20, 67 * 2304 + 19},
    {"col0_is_zone_west_col48", 'J', 50, 2, 0, 54 * 2304 + 48 + 47},
    {"col49_is_zone_east_col1", 'J', 50, 2, 49, 56 * 2304 + 48},
    {"row_minus47", 'J', 50, -47, 20, 43 * 2304 + 0 * 48 + 19},
};

class SheetWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(SheetWrap, FromNumbers) {
  const auto& c = GetParam();
  EXPECT_EQ(SafeGetPicFromNum(c.letter, c.zone, c.row, c.column), c.index);
}

INSTANTIATE_TEST_SUITE_P(Cases, SheetWrap, ::testing::ValuesIn(kWraps),
                         [](const auto& tp) { return std::string(tp.param.label); });

// Collects ring n in the order the engine writes it. The buffer holds the 8n sheets of a ring, or
// one for ring 0, and is cut to the returned count. The filler -2 differs from -1, which means no
// sheet, so an unwritten entry can be told apart.
std::vector<int32_t> Ring(int32_t lon, int32_t lat, int32_t n) {
  std::vector<int32_t> out(n > 0 ? 8 * static_cast<size_t>(n) : 1, -2);
  out.resize(static_cast<size_t>(SafeGetAroundOffset(lon, lat, n, out.data())));
  return out;
}

TEST(SheetRing, FirstRingRunsEastNorthWestSouth) {
  const int32_t base = 126720;  // J50, row r column c is base + (r-1)*48 + c-1
  auto at = [&](int r, int c) { return base + (r - 1) * 48 + c - 1; };
  const std::vector<int32_t> want = {at(2, 21), at(1, 21), at(1, 20), at(1, 19),
                                     at(2, 19), at(3, 19), at(3, 20), at(3, 21)};
  EXPECT_EQ(Ring(116397000, 39907000, 1), want);
  // Ring 0 is the sheet of the fix itself.
  EXPECT_EQ(Ring(116397000, 39907000, 0), std::vector<int32_t>{at(2, 20)});
}

TEST(SheetRing, RingsHave8nDistinctSheetsAndWrapIntoTheNextBand) {
  // 47, 48 and 49 lie around one full band or zone of 48 sheets, and 100 crosses more than two.
  for (int32_t n : {1, 2, 3, 4, 47, 48, 49, 100}) {
    const auto ring = Ring(116397000, 39907000, n);
    ASSERT_EQ(ring.size(), static_cast<size_t>(8 * n));
    EXPECT_EQ(std::set<int32_t>(ring.begin(), ring.end()).size(), ring.size()) << n;
    // The fix's own sheet belongs to ring 0 and must not turn up in a wider one, even after
    // wrapping.
    EXPECT_EQ(std::count(ring.begin(), ring.end(), 126787), 0) << n;
    EXPECT_EQ(std::count(ring.begin(), ring.end(), -1), 0) << n;
  }
  // Row 2 minus 3 is row 47 of band K.
  const auto ring3 = Ring(116397000, 39907000, 3);
  // The north-east corner of ring 3: column 20 + 3 = 23 gives the 22, and row 47 gives 46 * 48.
  EXPECT_NE(std::find(ring3.begin(), ring3.end(), 43 * 2304 + 46 * 48 + 22), ring3.end());
  // Ring 48 starts 48 columns east, column 20 of zone 51, and passes row 2
  // of band K at the fix's column; ring 100 reaches band M's row 46.
  const auto ring48 = Ring(116397000, 39907000, 48);
  EXPECT_EQ(ring48[0], (51 - 12 * 9 + 113) * 2304 + 1 * 48 + 19);
  EXPECT_NE(std::find(ring48.begin(), ring48.end(), (50 - 12 * 10 + 113) * 2304 + 1 * 48 + 19), ring48.end());
  const auto ring100 = Ring(116397000, 39907000, 100);
  // Row 2 - 100 = -98, and three bands of 48 rows bring it back to 46, so the letter moves from J
  // to M.
  EXPECT_NE(std::find(ring100.begin(), ring100.end(), (50 - 12 * 12 + 113) * 2304 + 45 * 48 + 19), ring100.end());
  int32_t untouched = -2;
  // A negative ring number must give a count of 0 and leave the output alone.
  EXPECT_EQ(SafeGetAroundOffset(116397000, 39907000, -1, &untouched), 0);
  EXPECT_EQ(untouched, -2);
  EXPECT_EQ(SafeGetAroundOffset(116397000, 39907000, 1, nullptr), 0);
}

struct NearCase {
  const char* label;
  int32_t lon, lat, bearing;
  // The expected sheets in search order, with the fix's own sheet first. A neighbour to the north
  // is 48 less and one to the east is 1 more, so 3953 is the north-east one.
  std::vector<int32_t> sheets;
};

// N44 row 36 column 17 is sheet 4000; its north edge is 53.083333 N, its
// east edge 80.125 E.
const NearCase kNear[] = {
    {"middle_of_sheet", 80060000, 53040000, 0, {4000}},
    {"100m_below_north_edge_heading_north", 80100000, 53082434, 0, {4000, 3952}},
    {"100m_below_north_edge_heading_south", 80100000, 53082434, 180, {4000}},
    {"near_east_edge_heading_east", 80124000, 53040000, 90, {4000, 4001}},
    {"near_east_edge_heading_west", 80124000, 53040000, 270, {4000}},
    {"corner_heading_north_east", 80124000, 53082434, 45, {4000, 3952, 3953, 4001}},
    {"corner_heading_north", 80124000, 53082434, 0, {4000, 3952, 3953}},
    // Heading west (w = 90) near the north-west corner: north-west first,
    // then west; south-west lies in the west sheet already.
    {"north_west_corner_heading_west", 80001000, 53082434, 270, {4000, 3951, 3999}},
};

class NearSheets : public ::testing::TestWithParam<NearCase> {};

TEST_P(NearSheets, AheadOfTheFix) {
  const auto& c = GetParam();
  // Room for the fix's own sheet and at most three neighbours, as at a corner passed diagonally.
  // Entries from n on are not compared.
  std::array<int32_t, 4> out{};
  const int32_t n = GetSafeDataOffset(c.lon, c.lat, c.bearing, out);
  EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + n), c.sheets);
}

INSTANTIATE_TEST_SUITE_P(Cases, NearSheets, ::testing::ValuesIn(kNear),
                         [](const auto& tp) { return std::string(tp.param.label); });

struct GeometryCase {
  const char* label;
  int32_t dlon, dlat;  // point relative to the fix at (80.1 E, 53.0 N)
  int32_t bearing;     // travel, clockwise from north
  // The expected results of the road-width and the ahead test. They are independent: a point 60 m
  // to the side is off the road yet ahead, and one behind on the same line is on the road but not
  // ahead.
  int32_t road, ahead;
};

// At 53 N one millionth of a degree is 0.111 m north-south, 0.067 m east-west.
const GeometryCase kGeometry[] = {
    {"on_meridian_south_travelling_south", 0, -1000, 180, 1, 1},
    {"on_meridian_south_travelling_north", 0, -1000, 0, 1, 0},
    {"on_meridian_north_travelling_north", 0, 1000, 0, 1, 1},
    {"30m_beside_the_road_ahead", 448, 1799, 0, 1, 1},
    {"60m_beside_the_road_ahead", 897, 1799, 0, 0, 1},
    // 205 m away, 13 degrees off the heading: 46.1 m across, not below 46.
    {"46m_across_is_off_the_road", 700, 1799, 0, 0, 1},
    // Reversed bearing 279 against the passed heading 9: exactly H + 270,
    // which is behind (the window is open there).
    {"bearing_h_plus_270_is_behind", 3000, -300, 189, 0, 0},
    {"east_travelling_east", 3000, 0, 90, 1, 1},
    {"east_travelling_west", 3000, 0, 270, 1, 0},
    {"across_a_sheet_edge_north", 0, 90000, 0, 1, 1},
    {"at_the_fix", 0, 0, 123, 1, 1},
};

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, RoadAndAhead) {
  const auto& c = GetParam();
  const int32_t lon = 80100000, lat = 53000000;
  // Both tests take the reversed travel bearing, so northbound travel (0) is passed as 180 and a
  // bearing of 189 as 9.
  const int32_t h = (c.bearing + 180) % 360;
  EXPECT_EQ(IsInRoadWidth(lon, lat, h, lon + c.dlon, lat + c.dlat), c.road);
  // Neither test limits the distance: the row with dlat 90000 is about 10 km away and still counts
  // as on the road and ahead.
  EXPECT_EQ(IsInQianFang(lon, lat, h, lon + c.dlon, lat + c.dlat), c.ahead);
}

INSTANTIATE_TEST_SUITE_P(Cases, Geometry, ::testing::ValuesIn(kGeometry),
                         [](const auto& tp) { return std::string(tp.param.label); });

// The name is joined without a separator, so CAMWATCH_FIXTURES has to end in a slash itself.
std::string Fixture(const char* name) { return std::string(CAMWATCH_FIXTURES) + name + "/"; }

class EngineStart : public ::testing::Test {
 protected:
  // The engine is one shared object, so it is closed here even when an assertion ends a test
  // early; a started engine would carry over into the next test.
  void TearDown() override { SEK_Final(); }
};

TEST_F(EngineStart, VersionTrailer) {
  // A database without a version trailer still starts and reports an empty version, and a
  // lower-case v is accepted as well.
  struct {
    const char* dir;
    std::string version;
  } cases[] = {{"drive", "V2.1 2026-12-21"}, {"noversion", ""}, {"lowerv", "v12.3"}};
  for (const auto& c : cases) {
    ASSERT_EQ(SEK_Initialize(Fixture(c.dir).c_str()), 1) << c.dir;
    char v[kVersionSize], v2[kVersionSize];
    ASSERT_EQ(SEK_GetEVersion(v, v2), 1);
    // The length is bounded by the buffer size, so the check doesn't depend on a terminator when
    // the version fills the whole buffer.
    EXPECT_EQ(std::string(v, strnlen(v, sizeof v)), c.version) << c.dir;
    EXPECT_EQ(std::string(v2, strnlen(v2, sizeof v2)), c.version) << c.dir;
    EXPECT_EQ(SEK_GetEVersion(nullptr, v2), 0);
    SEK_Final();
  }
  char v[kVersionSize];
  // Once the engine is closed there is no version to give, even with valid buffers.
  EXPECT_EQ(SEK_GetEVersion(v, v), 0);
}

TEST_F(EngineStart, MissingFileFailsAndSearchesFindNothing) {
  EXPECT_EQ(SEK_Initialize(Fixture("no_such_dir").c_str()), 0);
  // Searching after a failed start is allowed and must report zero texts and an empty around list.
  SearchOutput out;
  EXPECT_EQ(SEK_SearchInDataWithString(80100000, 53000000, 90, 0, 0, out), 0);
  EXPECT_EQ(out.aroundCount, 0);
  EXPECT_EQ(SEK_Initialize(nullptr), 0);
}

TEST_F(EngineStart, ClientTypeSetter) {
  ASSERT_EQ(SEK_Initialize(Fixture("drive").c_str()), 1);
  // The reference stays usable across the second start below, because Engine() gives the same
  // object throughout.
  const CamEngine& e = Engine();
  // One setter serves three settings, chosen by the value: 130 goes to the language, 66 to the
  // speeding flag and 7 to the client type. A negative value is refused and leaves the 7 in place.
  EXPECT_EQ(SEK_SetClientType(7), 1);
  EXPECT_EQ(SEK_SetClientType(-1), 0);
  EXPECT_EQ(e.g_iASClientType, 7);
  EXPECT_EQ(SEK_SetClientType(130), 1);
  EXPECT_EQ(e.g_iASLangType, 130);
  EXPECT_EQ(e.g_iASClientType, 7);
  EXPECT_EQ(SEK_SetClientType(66), 1);
  EXPECT_EQ(e.g_iASSpeedingFlag, 66);
  // A fresh start resets every setting.
  ASSERT_EQ(SEK_Initialize(Fixture("drive").c_str()), 1);
  EXPECT_EQ(e.g_iASClientType, 0);
  EXPECT_EQ(e.g_iASLangType, 129);
  EXPECT_EQ(e.g_iASSpeedingFlag, 65);
}

}  // namespace
}  // namespace camwatch
