// The search's rules at their edges, one road each (positions as in
// make_fixtures.py): the order of alerts, the direction window per speed
// band, the announced list's keep distance, the speeding window behind a
// sign, and when the carried around record stays.
#include <gtest/gtest.h>

#include <string>

#include "locengines/camwatch/engine_state.h"
#include "locengines/camwatch/search.h"
#include "locengines/common/geo.h"
#include "test_util.h"

namespace camwatch {
namespace {

using test::Fixture;
using test::LonWestBy;

constexpr int32_t kEast = 0;  // headings: counter-clockwise from east
constexpr int32_t kNorth = 90;

constexpr int32_t kSortLat = 54000000;
constexpr int32_t kNearLon = 84601500, kFarLon = 84602300;  // surveillance, illegal camera
constexpr int32_t kWindowLon = 84600000;
constexpr int32_t kCamLon = 84600000, kCamLat = 54500000;    // surveillance camera
constexpr int32_t kSignLon = 85000000, kSignLat = 54600000;  // 50 km/h sign, north-bound road

// The latitude north of `lat` at which the distance along `lon` is `metres`.
int32_t LatNorthBy(int32_t lon, int32_t lat, int32_t metres) {
  int32_t at = lat;
  while (DSP_Global_Dist(lon, at, lon, lat) < metres) ++at;
  return at;
}
int32_t LatSouthBy(int32_t lon, int32_t lat, int32_t metres) {
  int32_t at = lat;
  while (DSP_Global_Dist(lon, at, lon, lat) < metres) --at;
  return at;
}

// A point a little north of (lon, lat) as far from (toLon, toLat) as it is.
int32_t SameDistanceNorth(int32_t lon, int32_t lat, int32_t toLon, int32_t toLat) {
  const int32_t d = DSP_Global_Dist(lon, lat, toLon, toLat);
  for (int32_t k = 1; k < 200; ++k) {
    if (DSP_Global_Dist(lon, lat + k, toLon, toLat) == d) return lat + k;
  }
  return lat;
}

class Rules : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { SEK_Final(); }
  void Start() { ASSERT_EQ(SEK_Initialize(Fixture("rules").c_str()), 1); }

  int32_t Fix(int32_t lon, int32_t lat, int32_t heading, double speed, int32_t mode = 0) {
    return SEK_SearchInDataWithString(lon, lat, heading, speed, mode, out_);
  }
  // Four fixes behind (lon, lat) on the same heading make the heading steady.
  void Steady(int32_t lon, int32_t lat, int32_t heading, double speed, int32_t dlon, int32_t dlat) {
    for (int i = 4; i >= 1; --i) ASSERT_EQ(Fix(lon - i * dlon, lat - i * dlat, heading, speed), 0);
  }
  std::string Text(int i) const { return out_.texts[static_cast<size_t>(i)].data(); }

  SearchOutput out_;
};

TEST_F(Rules, TheNearestOfTwoAlertsIsSpokenFirst) {
  SEK_SetClientType(130);
  const int32_t at = LonWestBy(kNearLon, kSortLat, 100);
  ASSERT_EQ(Fix(at, kSortLat, kEast, 0), 2);
  EXPECT_EQ(out_.alerts[1].Kind, 3);
  EXPECT_EQ(out_.alerts[2].Kind, 2);
  EXPECT_EQ(Text(0), "[n2]in 100 meter surveillance camera is located[n0]");
  EXPECT_EQ(Text(1), "[n2]in " + std::to_string(DSP_Global_Dist(at, kSortLat, kFarLon, kSortLat)) +
                         " meter illegal camera is located[n0]");
}

struct WindowCase {
  const char* label;
  double speed;
  int32_t degreesOff;  // camera's direction against the direction of travel
  int32_t lat;         // of the road with that camera
  int32_t texts;
};

const WindowCase kWindows[] = {
    {"slow_44_inside", 50, 44, 54100000, 1}, {"slow_45_outside", 50, 45, 54200000, 0},
    {"mid_44_inside", 70, 44, 54100000, 1},  {"mid_45_outside", 70, 45, 54200000, 0},
    {"fast_59_inside", 95, 59, 54300000, 1}, {"fast_60_outside", 95, 60, 54400000, 0},
};

class DirectionWindow : public Rules, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(DirectionWindow, CameraSetOffTheDirectionOfTravel) {
  const auto& c = GetParam();
  const int32_t at = LonWestBy(kWindowLon, c.lat, 150);
  Steady(at, c.lat, kEast, c.speed, 40, 0);
  EXPECT_EQ(Fix(at, c.lat, kEast, c.speed), c.texts);
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectionWindow, ::testing::ValuesIn(kWindows),
                         [](const auto& tp) { return std::string(tp.param.label); });

struct KeepCase {
  const char* label;
  int32_t metres;      // how far the fix moves away after the announcement
  int32_t textsAgain;  // on coming back to where it was announced
};

// At up to 60 km/h an announced camera is forgotten once it is 301 m away
// and receding; forgotten, it is announced anew.
const KeepCase kKeeps[] = {{"kept_at_300", 300, 0}, {"forgotten_at_301", 301, 1}};

class KeepDistance : public Rules, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(KeepDistance, AnnouncedCameraMovedAwayFrom) {
  const auto& c = GetParam();
  const int32_t near = LonWestBy(kCamLon, kCamLat, 150);
  const int32_t far = LonWestBy(kCamLon, kCamLat, c.metres);
  ASSERT_EQ(DSP_Global_Dist(far, kCamLat, kCamLon, kCamLat), c.metres);
  ASSERT_EQ(Fix(near, kCamLat, kEast, 0), 1);
  ASSERT_EQ(Fix(far, kCamLat, kEast, 0), 0);
  EXPECT_EQ(Fix(near, kCamLat, kEast, 0), c.textsAgain);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepDistance, ::testing::ValuesIn(kKeeps),
                         [](const auto& tp) { return std::string(tp.param.label); });

struct BehindCase {
  const char* label;
  int32_t metres;  // past the sign
  int32_t texts;
};

// Driving 65 past a 50 km/h sign: announced 200 m before it without
// speeding (outside the 150 m window ahead), speeding is said behind it
// while it is no more than 350 m back.
const BehindCase kBehind[] = {{"350_behind_speaks", 350, 1}, {"351_behind_is_silent", 351, 0}};

class SpeedingBehind : public Rules, public ::testing::WithParamInterface<BehindCase> {};

TEST_P(SpeedingBehind, SignPassed) {
  const auto& c = GetParam();
  SEK_SetClientType(130);
  const int32_t before = LatSouthBy(kSignLon, kSignLat, 200);
  Steady(kSignLon, before, kNorth, 65, 0, 300);
  ASSERT_EQ(Fix(kSignLon, before, kNorth, 65), 1);
  ASSERT_EQ(Text(0), "[n2]speed limit ahead,50 kilometers per hour[n0]");
  ASSERT_EQ(out_.alerts[0].lon, 0);
  const int32_t past = LatNorthBy(kSignLon, kSignLat, c.metres);
  ASSERT_EQ(DSP_Global_Dist(kSignLon, past, kSignLon, kSignLat), c.metres);
  EXPECT_EQ(Fix(kSignLon, past, kNorth, 65), c.texts);
  EXPECT_EQ(Text(0), c.texts == 1 ? "speeding," : "");
  EXPECT_EQ(out_.alerts[0].lon, c.texts);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpeedingBehind, ::testing::ValuesIn(kBehind),
                         [](const auto& tp) { return std::string(tp.param.label); });

// While the heading is not steady the carried around record is only
// checked: it stays while ahead and not farther away.
TEST_F(Rules, CarriedRecordAheadAtTheSameDistanceStays) {
  const int32_t at = LonWestBy(kCamLon, kCamLat, 150);
  ASSERT_EQ(Fix(at, kCamLat, kEast, 0), 1);
  ASSERT_EQ(out_.aroundCount, 1);
  const int32_t beside = SameDistanceNorth(at, kCamLat, kCamLon, kCamLat);
  ASSERT_NE(beside, kCamLat);
  Fix(at, beside, kEast, 30);
  ASSERT_LT(Engine().globalCount, 5);  // pruned, not searched
  EXPECT_EQ(out_.aroundCount, 1);
  // Farther away it goes.
  Fix(at - 100, beside, kEast, 30);
  EXPECT_EQ(out_.aroundCount, 0);
}

TEST_F(Rules, CarriedRecordNearTheEdgeOfTheLoadBoxStays) {
  // At 95 km/h the around list reaches 600 m; a camera carried from 590 m
  // stays while it comes closer, even when a turn stops the searching.
  const int32_t at = LonWestBy(kCamLon, kCamLat, 590);
  Steady(at, kCamLat, kEast, 95, 40, 0);
  Fix(at, kCamLat, kEast, 95);
  ASSERT_EQ(out_.aroundCount, 1);
  Fix(at + 100, kCamLat, -50, 95);  // 50 degrees to the right: count starts over
  ASSERT_EQ(Engine().globalCount, 1);
  ASSERT_EQ(out_.aroundCount, 1);
  EXPECT_GT(out_.around[0].distance, 500);
}

TEST_F(Rules, ModeOneAnnouncesAgainAtTheSameDistance) {
  const int32_t at = LonWestBy(kCamLon, kCamLat, 150);
  ASSERT_EQ(Fix(at, kCamLat, kEast, 0, 1), 1);
  const int32_t beside = SameDistanceNorth(at, kCamLat, kCamLon, kCamLat);
  ASSERT_NE(beside, kCamLat);
  EXPECT_EQ(Fix(at, beside, kEast, 0, 1), 1);  // not closer: said again
  EXPECT_EQ(Fix(at + 300, beside, kEast, 0, 1), 0);  // closer: not
}

}  // namespace
}  // namespace camwatch
