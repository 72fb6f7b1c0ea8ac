/*
 * Pins the distance, box and bearing functions to fixed numbers. Exact, box and bearing cases run
 * as parameter tables, so a failure names its row, while extreme coordinates have tests of their
 * own because they must give a defined result. One test compares distances with an outside
 * rhumb-line program and is skipped when RHUMBSOLVE is unset. Box and bearing rows are offsets
 * from one base point, 116.397 E, 39.907 N.
 */
#include "locengines/common/geo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Two positions in millionths of a degree, longitude first.
struct Pair {
  int32_t lon1, lat1, lon2, lat2;
};

struct ExactCase {
  const char* name;
  Pair p;
  int32_t metres;
};

// Hand-checked values: equal points, the same-latitude cos() path, the
// north-south path and truncation of a sub-metre distance.
const ExactCase kExact[] = {
    {"equal_points", {116397000, 39907000, 116397000, 39907000}, 0},
    {"one_degree_on_equator", {0, 0, 1000000, 0}, 111194},
    {"same_latitude_uses_cos", {116000000, 60000000, 117000000, 60000000}, 55597},
    {"one_degree_on_meridian", {116000000, 39000000, 116000000, 40000000}, 111194},
    {"point_nine_metres_is_zero", {0, 0, 8, 0}, 0},
    {"just_over_a_metre", {0, 0, 9, 0}, 1},
};

class GeoExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(GeoExact, Camwatch) {
  const auto& c = GetParam();
  EXPECT_EQ(DSP_Global_Dist(c.p.lon1, c.p.lat1, c.p.lon2, c.p.lat2), c.metres);
  // The same pair with its ends swapped must give the same distance.
  EXPECT_EQ(Safe_Global_Dist(c.p.lon2, c.p.lat2, c.p.lon1, c.p.lat1, locengines::kCamwatchQuarterPi), c.metres);
}

// The row name becomes part of the test name, so it must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GeoExact, ::testing::ValuesIn(kExact),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(Geo, OffSphereInputIsFarAwayNotUndefined) {
  // At 95 degrees the halved latitude plus 45 is 92.5, where the tangent is negative; the
  // logarithm of the negative ratio is NaN, which must come back as the maximum.
  EXPECT_EQ(Safe_Global_Dist(0, 95000000, 0, 10000000, locengines::kCamwatchQuarterPi),
            std::numeric_limits<int32_t>::max());
  EXPECT_EQ(Safe_Global_Dist(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                             std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
                             locengines::kFairguideQuarterPi),
            std::numeric_limits<int32_t>::max());
}

// Rhumb lines on a sphere of 6371 km from an outside implementation.
TEST(Geo, AgreesWithRhumbSolveWithinOneMetre) {
  const char* tool = std::getenv("RHUMBSOLVE");
  if (tool == nullptr || *tool == '\0') GTEST_SKIP() << "RhumbSolve not found at configure time";
  const std::vector<Pair> pairs = {
      {116397000, 39907000, 116407000, 39917000},   {116397000, 39907000, 116397000, 39897000},
      {121473700, 31230400, 121480000, 31230500},   {113264400, 23129100, 113300000, 23000000},
      {87617700, 43792800, 88617700, 44792800},     {126642500, 45756900, 126642500, 45759000},
      {102712200, 25040600, 104066100, 30572800},   {110000000, 18000000, 110003000, 18002000},
      {75000000, 55000000, 76500000, 54500000},     {116397000, 39907000, 116397123, 39907456},
      {139691700, 35689500, 135502200, 34693700},   {100000000, 20000000, 100000000, 20000100},
  };
  std::ostringstream input;
  // Nine significant digits keep all six decimals of a longitude such as 126.642500; the default
  // of six would cut it to 126.642.
  input.precision(9);
  for (const auto& p : pairs) {
    // The tool reads latitude before longitude, the reverse of the order in Pair.
    input << p.lat1 / 1e6 << ' ' << p.lon1 / 1e6 << ' ' << p.lat2 / 1e6 << ' ' << p.lon2 / 1e6 << '\n';
  }
  // Asks for the inverse problem on a sphere: radius 6371000 and flattening 0, to match the radius
  // used in Safe_Global_Dist.
  const std::string cmd = std::string(tool) + " -i -e 6371000 0 -p 6 --input-string '" + input.str() + "'";
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, out) != nullptr) text += buf;
  // A failed run is reported here, before its output is parsed as numbers.
  ASSERT_EQ(pclose(out), 0) << cmd;
  std::istringstream lines(text);
  for (const auto& p : pairs) {
    double azi = 0, s12 = 0, area = 0;
    // The azimuth and area are read just to reach the next line's distance.
    ASSERT_TRUE(lines >> azi >> s12 >> area) << text;
    for (double quarter_pi : {locengines::kCamwatchQuarterPi, locengines::kFairguideQuarterPi}) {
      const int32_t d = Safe_Global_Dist(p.lon1, p.lat1, p.lon2, p.lat2, quarter_pi);
      // One metre of tolerance covers the truncation to whole metres and the rounded constants.
      EXPECT_NEAR(d, s12, 1.0) << p.lon1 << ',' << p.lat1 << " -> " << p.lon2 << ',' << p.lat2 << " pi/4=" << quarter_pi;
    }
  }
}

struct BoxCase {
  const char* name;
  // Offsets from the base point in millionths of a degree; r is in metres.
  int32_t dlon, dlat, r;
  int32_t out;    // SafePartlyPtNoInDistance
  // The added 1 keeps 0 free to mean outside: the same point scores 1, and the inside corner gives
  // 1683 + 898 + 1 = 2582.
  int32_t score;  // GDEF_IsInDistance
};

// r = 100 m: 1683.5742 millionths east-west, 898.3148 north-south.
const BoxCase kBox[] = {
    {"same_point_r0", 0, 0, 0, 0, 1},
    {"neighbour_r0", 1, 0, 0, 1, 0},
    {"neighbour_south_r0", 0, -1, 0, 1, 0},
    {"east_edge_inside", 1683, 0, 100, 0, 1684},
    {"east_edge_outside", 1684, 0, 100, 1, 0},
    {"west_edge_inside", -1683, 0, 100, 0, 1684},
    {"west_edge_outside", -1684, 0, 100, 1, 0},
    {"north_edge_inside", 0, 898, 100, 0, 899},
    {"north_edge_outside", 0, 899, 100, 1, 0},
    {"south_edge_outside", 0, -899, 100, 1, 0},
    {"corner_inside", 1683, -898, 100, 0, 2582},
    {"corner_outside_by_lat", 1683, 899, 100, 1, 0},
};

class GeoBox : public ::testing::TestWithParam<BoxCase> {};

// Both functions must agree on the edge: a row with out 1 has score 0, and a row with out 0 has a
// positive score.
TEST_P(GeoBox, BothTests) {
  const auto& c = GetParam();
  const int32_t lon = 116397000, lat = 39907000;
  EXPECT_EQ(SafePartlyPtNoInDistance(lon, lat, lon + c.dlon, lat + c.dlat, c.r), c.out);
  EXPECT_EQ(DSP_IsPointOutAround(lon, lat, lon + c.dlon, lat + c.dlat, c.r), c.out);
  EXPECT_EQ(GDEF_IsInDistance(lon, lat, lon + c.dlon, lat + c.dlat, c.r), c.score);
}

INSTANTIATE_TEST_SUITE_P(Cases, GeoBox, ::testing::ValuesIn(kBox),
                         [](const auto& tp) { return std::string(tp.param.name); });

// The difference between the two limits is 4294967295, which does not fit in 32 bits, so the
// subtraction has to be done in a wider type.
TEST(GeoBox, ExtremeCoordinatesDoNotOverflow) {
  const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(SafePartlyPtNoInDistance(lo, lo, hi, hi, 100), 1);
  EXPECT_EQ(GDEF_IsInDistance(lo, lo, hi, hi, 100), 0);
}

struct BearingCase {
  const char* name;
  int32_t dlon, dlat;  // from (116.397 E, 39.907 N)
  int32_t degrees, distance;
};

// Worked with the same formulas outside, in double precision.
const BearingCase kBearings[] = {
    {"north", 0, 1000, 0, 111},          {"east", 1000, 0, 90, 85},
    {"south", 0, -1000, 180, 111},       {"west", -1000, 0, 270, 85},
    {"north_east", 1000, 1000, 38, 140}, {"north_west", -1000, 1000, 322, 140},
    {"south_west", -1000, -1000, 218, 140}, {"south_east", 1000, -1000, 142, 140},
};

class CompassBearings : public ::testing::TestWithParam<BearingCase> {};

// Traced for north_east: the meridian leg is 111 m of 140 m, asin gives 52 degrees from the
// east-west axis, and 90 - 52 is 38. For north_west the angle becomes 180 - 52 = 128, and 450 -
// 128 is 322.
TEST_P(CompassBearings, QuadrantsAndDistance) {
  const auto& c = GetParam();
  const int32_t lon = 116397000, lat = 39907000;
  // Both roundings lie below true pi, so due north comes to just over 90 degrees before truncation
  // and gives bearing 0. A value above pi would truncate to 89 and give 1.
  for (double pi : {3.1415926, 3.141592502593994}) {
    const PointBearing b = CompassBearing(lon, lat, lon + c.dlon, lat + c.dlat, locengines::kCamwatchQuarterPi, pi);
    EXPECT_TRUE(b.defined);
    EXPECT_EQ(b.degrees, c.degrees) << pi;
    EXPECT_EQ(b.distance, c.distance) << pi;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CompassBearings, ::testing::ValuesIn(kBearings),
                         [](const auto& tp) { return std::string(tp.param.name); });

// With distance 0 CompassBearing returns before it sets defined, so degrees keeps its default and
// must not be read as north.
TEST(CompassBearings, NoneAtTheFixItself) {
  const PointBearing b = CompassBearing(116397000, 39907000, 116397000, 39907000, locengines::kCamwatchQuarterPi, 3.1415926);
  EXPECT_FALSE(b.defined);
  EXPECT_EQ(b.distance, 0);
}

}  // namespace
