// The per-fix search: texts, steady heading, radii, announcements, speeding,
// duplicates across sheets and the passed-camera code, over scripted drives
// on the generated database (positions as in make_fixtures.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "locengines/camwatch/engine_state.h"
#include "locengines/camwatch/search.h"
#include "locengines/camwatch/texts.h"
#include "test_util.h"

namespace camwatch {
namespace {

using test::Fixture;
using test::LonWestBy;

// Expected texts are written in UTF-8 here and turned into GBK by iconv, an
// outside encoder, so the engine's byte escapes are checked, not restated.
std::string Expected(const std::string& utf8, bool english) {
  // The English texts are plain ASCII, which GBK encodes with the same bytes, so no conversion is
  // needed.
  if (english) return utf8;
  std::string gbk;
  // A failed conversion returns a marker that no engine text equals. The comparison then fails and
  // names the cause, where an empty string could match a silent result.
  if (!test::ToGbk(utf8, gbk)) return "<no GBK converter>";
  return gbk;
}

// Converts a real Chinese word, because an ASCII probe could succeed without a GBK table. Tests
// with Chinese texts ask this first and skip when it fails.
bool HaveGbk() {
  std::string g;
  return test::ToGbk("前方", g);
}

// --- texts ---

struct TextCase {
  // Becomes part of the gtest case name, so it must be unique in its table and use letters, digits
  // and underscores.
  const char* label;
  // In this table the speed matters for kind 1, whose text speaks it. The sign kinds leave it 0
  // and take their limit from the kind itself: 27 speaks 20, 30 speaks 50 and 37 speaks 120, that
  // is (kind - 25) * 10.
  uint8_t kind, speed;
  int32_t distance;
  bool english, about, speaking;
  // The kind of the mark being exceeded. Speeding words are expected when speaking is set and this
  // equals the alert's own kind: kind 1 with mark 1 gets them, kind 1 with mark 30 does not.
  uint8_t markKind;
  const char* text;
  // The expected return value of ComposeAlertText. It tells the caller that the speeding words are
  // already in the alert's text.
  bool carriesSpeeding;
};

// The rows sit on the limits. 49 m drops the distance while 50 m still speaks it, and kinds 26 and
// 38 bracket the spoken signs 27 to 37. Signs speak no distance, so the 500 m in sign27_zh has no
// effect. In the near form kinds 2 to 6 lose the [n2] and [n0] marks, but kind 1 keeps them.
const TextCase kTexts[] = {
    {"k1_zh", 1, 60, 150, false, false, false, 0, "[n2]前方150米有限速摄像头限速60公里[n0]", false},
    {"k1_zh_about", 1, 60, 149, false, true, false, 0, "[n2]前方大约150米有限速摄像头限速60公里[n0]", false},
    {"k1_zh_near", 1, 60, 49, false, false, false, 0, "[n2]前方有限速摄像头限速60公里[n0]", false},
    {"k1_zh_speeding", 1, 60, 150, false, false, true, 1, "[n2]前方150米有限速摄像头限速60公里您已超速[n0]", true},
    {"k1_zh_speeding_about", 1, 60, 130, false, true, true, 1, "[n2]前方大约150米有限速摄像头限速60公里您已超速[n0]", true},
    {"k1_zh_speeding_near", 1, 60, 20, false, false, true, 1, "[n2]前方有限速摄像头限速60公里您已超速[n0]", true},
    {"k1_zh_speeding_other_mark", 1, 60, 150, false, false, true, 30, "[n2]前方150米有限速摄像头限速60公里[n0]", false},
    {"k1_en", 1, 60, 150, true, false, false, 0, "[n2]in 150 meter restriction camera is located,60 kilometer per hour[n0]", false},
    {"k1_en_about", 1, 60, 76, true, true, false, 0, "[n2]in about 100 meter restriction camera is located,60 kilometer per hour[n0]", false},
    {"k1_en_near", 1, 60, 0, true, false, false, 0, "[n2]restriction camera ahead,60 kilometer per hour[n0]", false},
    {"k1_en_speeding", 1, 60, 150, true, false, true, 1, "[n2]speeding,in 150 meter restriction camera is located,60 kilometer per hour[n0]", true},
    {"k1_en_speeding_about", 1, 60, 301, true, true, true, 1, "[n2]speeding,in about 300 meter restriction camera is located,60 kilometer per hour[n0]", true},
    {"k1_en_speeding_near", 1, 60, 3, true, false, true, 1, "[n2]speeding,restriction camera ahead,60 kilometer per hour[n0]", true},
    {"k2_zh", 2, 0, 132, false, false, false, 0, "[n2]前方132米有违章摄像头[n0]", false},
    {"k3_zh_about", 3, 0, 132, false, true, false, 0, "[n2]前方大约150米有监控摄像头[n0]", false},
    {"k4_zh_near", 4, 0, 49, false, false, false, 0, "前方有专用道摄像头", false},
    {"k5_zh", 5, 0, 50, false, false, false, 0, "[n2]前方50米有流动测速点[n0]", false},
    {"k6_zh_about", 6, 0, 276, false, true, false, 0, "[n2]前方大约250米有流动拍照点[n0]", false},
    {"k2_en_about_no_blank", 2, 0, 226, true, true, false, 0, "[n2]in about250 meter illegal camera is located[n0]", false},
    {"k3_en_about", 3, 0, 125, true, true, false, 0, "[n2]in about 100 meter surveillance camera is located[n0]", false},
    {"k4_en", 4, 0, 77, true, false, false, 0, "[n2]in 77 meter lane camera is located[n0]", false},
    {"k5_en_about_no_blank", 5, 0, 176, true, true, false, 0, "[n2]in about200 meter flow speed test is located[n0]", false},
    {"k6_en_about", 6, 0, 175, true, true, false, 0, "[n2]in about 150 meter flow safety camera is located[n0]", false},
    {"k2_en_near", 2, 0, 10, true, false, false, 0, "illegal camera ahead", false},
    {"k3_en_near", 3, 0, 10, true, false, false, 0, "surveillance camera ahead", false},
    {"k4_en_near", 4, 0, 10, true, false, false, 0, "lane camera ahead", false},
    {"k5_en_near", 5, 0, 10, true, false, false, 0, "flow speed test ahead", false},
    {"k6_en_near", 6, 0, 10, true, false, false, 0, "flow safety camera ahead", false},
    {"sign27_zh", 27, 0, 500, false, true, false, 0, "[n2]前方限速20公里[n0]", false},
    {"sign37_zh_speeding", 37, 0, 5, false, false, true, 37, "[n2]前方限速120公里您已超速[n0]", true},
    {"sign30_zh_speeding_other_mark", 30, 0, 5, false, false, true, 31, "[n2]前方限速50公里[n0]", false},
    {"sign30_en", 30, 0, 5, true, false, false, 0, "[n2]speed limit ahead,50 kilometers per hour[n0]", false},
    {"sign30_en_speeding", 30, 0, 5, true, false, true, 30, "[n2]speeding, speed limit ahead,50 kilometers per hour[n0]", true},
    {"kind0_silent", 0, 0, 5, false, false, true, 1, "", false},
    {"kind7_silent", 7, 0, 5, true, false, false, 0, "", false},
    {"kind26_silent", 26, 0, 5, false, false, false, 0, "", false},
    {"kind38_silent", 38, 0, 5, true, false, true, 38, "", false},
};

// Shares its suite name with the plain AlertTexts tests below; the instantiation prefix Cases
// keeps the generated names apart.
class AlertTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(AlertTexts, ExactBytes) {
  const auto& c = GetParam();
  if (!c.english && !HaveGbk()) GTEST_SKIP() << "no GBK converter";
  char buf[kTextSize];
  // The filler makes an unwritten buffer visible. A silent kind must still store an empty string,
  // and leftover x characters would not compare equal to it.
  std::memset(buf, 'x', sizeof buf);
  SafeData alert;
  alert.Kind = c.kind;
  alert.Speed = c.speed;
  // Filled by position: language, rounded distance, speeding, mark kind. Three neighbouring bools
  // mean that a changed field order in TextContext would still compile and quietly mix up the
  // cases.
  TextContext ctx{c.english, c.about, c.speaking, c.markKind};
  EXPECT_EQ(ComposeAlertText(buf, sizeof buf, alert, c.distance, ctx), c.carriesSpeeding);
  EXPECT_EQ(std::string(buf), Expected(c.text, c.english));
}

// The lambda names each case by its label, so a failure shows the label instead of a table index.
INSTANTIATE_TEST_SUITE_P(Cases, AlertTexts, ::testing::ValuesIn(kTexts),
                         [](const auto& tp) { return std::string(tp.param.label); });

TEST(AlertTexts, SpokenDistanceSteps) {
  // Columns are metres, the about flag and the spoken value. Without the flag 132 stays 132. With
  // it, values up to 275 go to the nearest 50, a midpoint going down (75 gives 50, 76 gives 100),
  // and 0 is raised to 50. From 276 on the value is cut down instead: 276 and 299 give 250, 349
  // gives 300.
  const int32_t cases[][3] = {{132, 0, 132}, {0, 1, 50},    {75, 1, 50},   {76, 1, 100},  {125, 1, 100},
                              {126, 1, 150}, {226, 1, 250}, {275, 1, 250}, {276, 1, 250}, {299, 1, 250},
                              {300, 1, 300}, {349, 1, 300}, {612, 1, 600}};
  for (const auto& c : cases) EXPECT_EQ(SpokenDistance(c[0], c[1] != 0), c[2]) << c[0] << " about " << c[1];
}

// The speeding line spoken alone carries no [n2] and [n0] marks, unlike the same words inside an
// alert's text.
TEST(AlertTexts, SpeedingLine) {
  if (!HaveGbk()) GTEST_SKIP() << "no GBK converter";
  char buf[kTextSize];
  ComposeSpeedingText(buf, sizeof buf, false);
  EXPECT_EQ(std::string(buf), Expected("您已超速", false));
  ComposeSpeedingText(buf, sizeof buf, true);
  EXPECT_EQ(std::string(buf), "speeding,");
}

// --- drives ---

class Drive : public ::testing::Test {
 protected:
  // Starting the engine anew resets the heading count, the settings and what has been announced,
  // so the tests don't depend on their order. The assertion ends a test at once if the database
  // can't be opened.
  void SetUp() override { ASSERT_EQ(SEK_Initialize(Fixture("drive").c_str()), 1); }
  void TearDown() override { SEK_Final(); }

  // Returns the number of texts for this fix. The output object is the same for all fixes of a
  // test, because the engine carries the around list on in it and must clear the stale alerts and
  // texts itself.
  int32_t Fix(int32_t lon, int32_t lat, int32_t heading, double speed, int32_t mode = 0) {
    return SEK_SearchInDataWithString(lon, lat, heading, speed, mode, out_);
  }
  // Four fixes behind (lon, lat) on the same heading make the heading steady.
  void Steady(int32_t lon, int32_t lat, int32_t heading, double speed, int32_t dlon, int32_t dlat) {
    // The steps run from four behind to one behind, so the caller's own fix at (lon, lat) is the
    // fifth and the first that searches. This needs a freshly started engine and a speed above 0.
    // A failed assertion here leaves just this helper, and the test goes on.
    for (int i = 4; i >= 1; --i) ASSERT_EQ(Fix(lon - i * dlon, lat - i * dlat, heading, speed), 0);
  }
  std::string Text(int i) const { return out_.texts[static_cast<size_t>(i)].data(); }

  // Slot 0 of alerts is a header, not a camera: its lon holds the speeding flag and its lat the
  // passed-camera code. Real alerts start at slot 1, while texts start at 0.
  SearchOutput out_;
};

constexpr int32_t kNorth = 90;  // headings: counter-clockwise from east
constexpr int32_t kEast = 0;

// Region of the east-bound road along 53.45 N.
constexpr int32_t kRoadLat = 53450000;
// The three cameras are 0.03 degrees apart, about 2 km at this latitude. The drives come no
// farther than 420 m from their camera, so a neighbour can't add an alert.
constexpr int32_t kR1Lon = 81050000;  // restriction camera, 60 km/h
constexpr int32_t kR2Lon = 81080000;  // surveillance camera
constexpr int32_t kR3Lon = 81110000;  // mobile photo point

TEST_F(Drive, FirstFourMovingFixesNeverSearchTheFifthDoes) {
  const int32_t at = LonWestBy(kR1Lon, kRoadLat, 150);
  // Here i counts the steps still to go, so 5 - i is the number of the fix: i = 4 is fix 1 and i =
  // 1 is fix 4. The count must grow by one with each.
  for (int i = 4; i >= 1; --i) {
    EXPECT_EQ(Fix(at - i * 30, kRoadLat, kEast, 50), 0) << "fix " << 5 - i;
    EXPECT_EQ(Engine().globalCount, 5 - i);
  }
  ASSERT_EQ(Fix(at, kRoadLat, kEast, 50), 1);
  EXPECT_EQ(out_.alerts[1].Kind, 1);
  EXPECT_EQ(out_.alerts[1].lon, kR1Lon);
}

// Standing still needs no steady heading, so the first fix already searches. Many tests below pass
// speed 0 for this reason and do without Steady.
TEST_F(Drive, AtSpeedZeroEveryNewPositionIsSearched) {
  const int32_t at = LonWestBy(kR2Lon, kRoadLat, 120);
  EXPECT_EQ(Fix(at, kRoadLat, kEast, 0), 1);
}

TEST_F(Drive, SameFixTwiceSaysNothingTheSecondTime) {
  const int32_t at = LonWestBy(kR2Lon, kRoadLat, 120);
  ASSERT_EQ(Fix(at, kRoadLat, kEast, 0), 1);
  // Kept from before the second call, since that call writes into the same output object.
  const auto around = out_.around;
  EXPECT_EQ(Fix(at, kRoadLat, kEast, 0), 0);
  EXPECT_EQ(Text(0), "");
  EXPECT_EQ(out_.around.size(), around.size());
  // The alert of the first fix must be gone from slot 1, or the application would show it again.
  EXPECT_EQ(out_.alerts[1].Kind, 0);
}

struct SteadyCase {
  const char* label;
  std::vector<int32_t> headings;
  // The expected globalCount after the last heading. The heading that breaks the run counts as 1
  // itself, so four norths followed by two easts end at 2.
  int32_t count;
};

// Headings are counter-clockwise from east; 89 and 91 are 1 and 359 degrees
// of bearing, two degrees apart around north.
const SteadyCase kSteady[] = {
    {"straight", {90, 90, 90, 90, 90, 90}, 6},
    {"turn_of_49_keeps_count", {90, 90, 90, 139}, 4},
    {"turn_of_50_restarts", {90, 90, 90, 140}, 1},
    {"sharp_turn_then_straight", {90, 90, 90, 90, 0, 0}, 2},
    {"jitter_across_north", {89, 91, 89, 91, 89}, 5},
    {"negative_heading_is_normalised", {-90, 270, -90}, 3},
};

class SteadyHeading : public Drive, public ::testing::WithParamInterface<SteadyCase> {};

TEST_P(SteadyHeading, Count) {
  int32_t lat = 53600000;
  // The latitude grows by 100 millionths, about 11 m, before each call, so no fix repeats the
  // position before it. The speed is above 0, as for a moving car.
  for (int32_t h : GetParam().headings) Fix(80500000, lat += 100, h, 40);
  EXPECT_EQ(Engine().globalCount, GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(Cases, SteadyHeading, ::testing::ValuesIn(kSteady),
                         [](const auto& tp) { return std::string(tp.param.label); });

TEST_F(Drive, CameraRadiusFollowsTheSpeedBand) {
  // Each band is tested on both sides of its limit. At 50 km/h the camera is heard at 150 m but
  // not at 250 m; at 80 it is heard at 250 m but not at 420 m; at 95 it is heard at 420 m.
  struct {
    double speed;
    int32_t metres;
    int32_t texts;
  } cases[] = {{50, 150, 1}, {50, 250, 0}, {80, 150, 1}, {80, 250, 1}, {80, 420, 0}, {95, 420, 1}};
  for (const auto& c : cases) {
    // A fresh start for each row. The camera announced in one row would otherwise stay silent in
    // the next, and Steady needs the heading count to begin at zero.
    SEK_Initialize(Fixture("drive").c_str());
    const int32_t at = LonWestBy(kR1Lon, kRoadLat, c.metres);
    Steady(at, kRoadLat, kEast, c.speed, 40, 0);
    EXPECT_EQ(Fix(at, kRoadLat, kEast, c.speed), c.texts) << c.speed << " km/h, " << c.metres << " m";
  }
}

TEST_F(Drive, SpeedingAgainstAKindOneCameraRidesOnItsText) {
  if (!HaveGbk()) GTEST_SKIP() << "no GBK converter";
  const int32_t at = LonWestBy(kR1Lon, kRoadLat, 250);
  Steady(at, kRoadLat, kEast, 80, 40, 0);
  ASSERT_EQ(Fix(at, kRoadLat, kEast, 80), 1);
  EXPECT_EQ(Text(0), Expected("[n2]前方250米有限速摄像头限速60公里您已超速[n0]", false));
  // The header flag is raised as well, at 80 km/h against a limit of 60. The empty second text
  // below shows that no separate speeding line follows.
  EXPECT_EQ(out_.alerts[0].lon, 1);
  EXPECT_EQ(Text(1), "");
}

TEST_F(Drive, SpeedingFlag66SilencesSpeedingWhileThereAreAlerts) {
  if (!HaveGbk()) GTEST_SKIP() << "no GBK converter";
  // Has to come after SetUp, because starting the engine puts this setting back to its default.
  SEK_SetClientType(66);
  const int32_t at = LonWestBy(kR1Lon, kRoadLat, 250);
  Steady(at, kRoadLat, kEast, 80, 40, 0);
  ASSERT_EQ(Fix(at, kRoadLat, kEast, 80), 1);
  EXPECT_EQ(Text(0), Expected("[n2]前方250米有限速摄像头限速60公里[n0]", false));
  EXPECT_EQ(out_.alerts[0].lon, 1);  // the header still tells the application
}

TEST_F(Drive, SpeedValueRounding) {
  // 60.004 counts as 60 (not above the 60 limit), 60.01 as 61.
  for (const auto& c : {std::pair{60.004, 0}, std::pair{60.01, 1}}) {
    SEK_Initialize(Fixture("drive").c_str());
    const int32_t at = LonWestBy(kR1Lon, kRoadLat, 100);
    Steady(at, kRoadLat, kEast, c.first, 40, 0);
    ASSERT_EQ(Fix(at, kRoadLat, kEast, c.first), 1);
    // The camera is announced for both speeds; just the header flag differs, because speeding
    // starts above the limit and not at it.
    EXPECT_EQ(out_.alerts[0].lon, c.second) << c.first;
  }
}

TEST_F(Drive, ClientTypeSpeaksAboutDistances) {
  if (!HaveGbk()) GTEST_SKIP() << "no GBK converter";
  const int32_t at = LonWestBy(kR2Lon, kRoadLat, 132);
  ASSERT_EQ(Fix(at, kRoadLat, kEast, 0), 1);
  EXPECT_EQ(Text(0), Expected("[n2]前方132米有监控摄像头[n0]", false));
  // Without a new start the same position would give nothing. The start also resets the client
  // type, so the setter must follow it.
  SEK_Initialize(Fixture("drive").c_str());
  SEK_SetClientType(1);
  ASSERT_EQ(Fix(at, kRoadLat, kEast, 0), 1);
  EXPECT_EQ(Text(0), Expected("[n2]前方大约150米有监控摄像头[n0]", false));
  // 130 changes the language and leaves the client type at 1, so distances are still rounded: 61 m
  // is spoken as about 50. This camera hasn't been announced yet, so no new start is needed.
  SEK_SetClientType(130);
  ASSERT_EQ(Fix(LonWestBy(kR3Lon, kRoadLat, 61), kRoadLat, kEast, 0), 1);
  EXPECT_EQ(Text(0), "[n2]in about 50 meter flow safety camera is located[n0]");
}

// The three fixes are 150 m, about 130 m and again 150 m from the camera, as 300 millionths of
// longitude are some 20 m here. Speed 0 lets each of them search.
TEST_F(Drive, ModeOneRepeatsAnAnnouncementOnlyWhenItIsNotCloser) {
  const int32_t lon = LonWestBy(kR2Lon, kRoadLat, 150);
  EXPECT_EQ(Fix(lon, kRoadLat, kEast, 0, 1), 1);
  EXPECT_EQ(Fix(lon + 300, kRoadLat, kEast, 0, 1), 0);  // closer
  EXPECT_EQ(Fix(lon, kRoadLat, kEast, 0, 1), 1);        // farther again
}

// The same three positions as in the mode 1 test, so the silent third fix shows the difference
// between the modes.
TEST_F(Drive, OtherModesAnnounceOnce) {
  const int32_t lon = LonWestBy(kR2Lon, kRoadLat, 150);
  EXPECT_EQ(Fix(lon, kRoadLat, kEast, 0, 0), 1);
  EXPECT_EQ(Fix(lon + 300, kRoadLat, kEast, 0, 0), 0);
  EXPECT_EQ(Fix(lon, kRoadLat, kEast, 0, 0), 0);
}

// The heading 450 - 179 = 271 is counter-clockwise from east, one degree past south (270) towards
// east. Comparing bearings of 179 and 181 guards the conversion near south, where a slip in
// direction would be easy to miss.
TEST_F(Drive, CameraForSouthboundTrafficJustEastOfSouth) {
  // Travel bearing 179 against a camera set for 181: two degrees apart.
  EXPECT_EQ(Fix(79100000, 53101000, 450 - 179, 0), 1);
  EXPECT_EQ(out_.alerts[1].Kind, 2);
}

struct PassCase {
  const char* label;
  int32_t lon, lat, heading;
  int32_t dlon, dlat;  // one step of the drive
  // The value expected in the lat of alert slot 0. It isn't the camera kind: kinds 3, 5 and 6 give
  // 2, 3 and 4.
  int32_t code;
};

const PassCase kPasses[] = {
    {"kind3_surveillance", kR2Lon, kRoadLat, kEast, 300, 0, 2},
    {"kind6_photo_point", kR3Lon, kRoadLat, kEast, 300, 0, 4},
    {"kind5_speed_check", 83100000, 53300000, kNorth, 0, 300, 3},
};

class PassedCamera : public Drive, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassedCamera, CodeAppearsOnceRightAfterPassing) {
  const auto& c = GetParam();
  std::vector<int32_t> codes;
  // Eleven fixes from six steps before the camera to four after it, with i = 0 exactly on it.
  // Speed 0 makes the first of them search already.
  for (int i = -6; i <= 4; ++i) {
    // The number of texts is ignored here, since the announcement on the way to the camera isn't
    // what this test checks.
    Fix(c.lon + i * c.dlon, c.lat + i * c.dlat, c.heading, 0);
    codes.push_back(out_.alerts[0].lat);
  }
  std::vector<int32_t> want(11, 0);
  // Fix i is stored at index i + 6, so i = 1 lands at 7. The zeros around it require that the code
  // is neither early, at the camera itself, nor repeated.
  want[7] = c.code;  // the first fix past the camera (i = 1)
  EXPECT_EQ(codes, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, PassedCamera, ::testing::ValuesIn(kPasses),
                         [](const auto& tp) { return std::string(tp.param.label); });

// The north-bound drive at 80.1 E across the row edge at 53.0 N, one fix
// every 300 millionths of a degree (33 m) at 50 km/h.
struct DriveStep {
  // The index of the fix in the drive, whose latitude is 52980000 + 300 * fix. Fix 45 is at
  // 52993500, about 167 m before the camera at 52995000.
  int32_t fix;
  int32_t texts;
  const char* zh;  // text 0, with %d for the distance to `camLat`
  const char* en;
  // The camera whose distance fills %d. A camLat of 0 means that the text has no distance to fill
  // in.
  int32_t camLon, camLat;
  int32_t speedingFlag, passedCode;
  uint8_t alertKind;  // slot 1
};

constexpr int32_t kDriveLon = 80100000;
// Lists just the fixes where something happens, in ascending order, which the loop relies on. The
// passed code comes one fix beyond each camera: fix 50 is exactly at 52995000, so 51 reports it.
// Fix 65 announces the 40 km/h camera with the flag still down, and fix 66 raises it and speaks
// the speeding line alone.
const DriveStep kDrive[] = {
    {45, 1, "[n2]前方%d米有违章摄像头[n0]", "[n2]in %d meter illegal camera is located[n0]", kDriveLon, 52995000, 0, 0, 2},
    {51, 0, "", "", 0, 0, 0, 1, 0},
    // In the south sheet, searching the north sheet too: the camera listed in
    // both is one alert.
    {65, 1, "[n2]前方%d米有限速摄像头限速40公里[n0]",
     "[n2]in %d meter restriction camera is located,40 kilometer per hour[n0]", kDriveLon, 53001000, 0, 0, 1},
    {66, 1, "您已超速", "speeding,", 0, 0, 1, 0, 0},
    {71, 0, "", "", 0, 0, 0, 1, 0},
    {88, 1, "[n2]前方%d米有专用道摄像头[n0]", "[n2]in %d meter lane camera is located[n0]", 80100500, 53008000, 0, 0, 4},
    {94, 0, "", "", 0, 0, 0, 1, 0},
};

// The parameter selects English when true.
class AcrossTheSheetEdge : public Drive, public ::testing::WithParamInterface<bool> {};

TEST_P(AcrossTheSheetEdge, EveryFix) {
  const bool english = GetParam();
  if (!english && !HaveGbk()) GTEST_SKIP() << "no GBK converter";
  if (english) SEK_SetClientType(130);
  size_t next = 0;
  for (int32_t i = 0; i <= 110; ++i) {
    const int32_t lat = 52980000 + 300 * i;
    const int32_t n = Fix(kDriveLon, lat, kNorth, 50);
    // A fix that isn't in the table must be silent, so a stray or repeated announcement anywhere
    // on the drive fails the test.
    DriveStep want{i, 0, "", "", 0, 0, 0, 0, 0};
    // Moves on just when the next row's fix is reached. A row out of order would never match and
    // would hold up the rows behind it.
    if (next < std::size(kDrive) && kDrive[next].fix == i) want = kDrive[next++];
    SCOPED_TRACE("fix " + std::to_string(i));
    EXPECT_EQ(n, want.texts);
    std::string text = english ? want.en : want.zh;
    if (want.camLat != 0) {
      const size_t at = text.find("%d");
      // The distance comes from the engine's own measure, so this checks which camera is spoken
      // and the wording, not the formula. It is exact because 130 sets the language and not the
      // rounding.
      text.replace(at, 2, std::to_string(DSP_Global_Dist(kDriveLon, lat, want.camLon, want.camLat)));
    }
    EXPECT_EQ(Text(0), Expected(text, english));
    EXPECT_EQ(Text(1), "");
    EXPECT_EQ(out_.alerts[0].lon, want.speedingFlag);
    EXPECT_EQ(out_.alerts[0].lat, want.passedCode);
    EXPECT_EQ(out_.alerts[1].Kind, want.alertKind);
    // An empty second slot is what proves that the camera listed in both sheets became a single
    // alert.
    EXPECT_EQ(out_.alerts[2].Kind, 0);
  }
  // Every row must have been used; otherwise a skipped event could hide behind the silent default.
  EXPECT_EQ(next, std::size(kDrive));
}

INSTANTIATE_TEST_SUITE_P(Languages, AcrossTheSheetEdge, ::testing::Values(false, true),
                         [](const auto& tp) { return std::string(tp.param ? "english" : "chinese"); });

TEST_F(Drive, SpeedingIsSaidOncePerMark) {
  if (!HaveGbk()) GTEST_SKIP() << "no GBK converter";
  // Signs of 50 and 60 km/h on a north-bound road at 82.1 E, driven at 65.
  std::vector<std::pair<int32_t, std::string>> said;
  for (int32_t i = 0; i <= 110; ++i) {
    // Keeps the fixes that spoke, with their first text. Comparing the whole list afterwards also
    // catches a speeding line repeated for the same sign.
    if (Fix(82100000, 53200000 + 300 * i, kNorth, 65) > 0) said.emplace_back(i, Text(0));
  }
  // 65 km/h is above both limits, so each sign is followed by one speeding line, three fixes or
  // about 100 m later. The second sign allows the line again.
  const std::vector<std::pair<int32_t, std::string>> want = {
      {26, Expected("[n2]前方限速50公里[n0]", false)},
      {29, Expected("您已超速", false)},
      {93, Expected("[n2]前方限速60公里[n0]", false)},
      {96, Expected("您已超速", false)},
  };
  EXPECT_EQ(said, want);
}

TEST_F(Drive, AroundListIsCarriedAndMeasuredFromEachFix) {
  const int32_t at = LonWestBy(kR2Lon, kRoadLat, 150);
  ASSERT_EQ(Fix(at, kRoadLat, kEast, 0), 1);
  ASSERT_EQ(out_.aroundCount, 1);
  EXPECT_EQ(out_.around[0].sd.lon, kR2Lon);
  EXPECT_EQ(out_.around[0].distance, 150);
  // Moving on with the heading not yet steady only prunes; the record is
  // still ahead and closer, so it stays, measured from the new fix.
  SEK_Initialize(Fixture("drive").c_str());
  ASSERT_EQ(Fix(at, kRoadLat, kEast, 0), 1);
  // Speed 30 makes this a moving fix, which doesn't search until the heading is steady. The fix
  // lies some 20 m nearer the camera.
  Fix(at + 300, kRoadLat, kEast, 30);
  ASSERT_EQ(out_.aroundCount, 1);
  EXPECT_EQ(out_.around[0].distance, DSP_Global_Dist(at + 300, kRoadLat, kR2Lon, kRoadLat));
}

TEST_F(Drive, NothingAfterFinal) {
  const int32_t at = LonWestBy(kR2Lon, kRoadLat, 120);
  ASSERT_EQ(Fix(at, kRoadLat, kEast, 0), 1);
  SEK_Final();
  // The position is new, so the silence can't come from the rule for a repeated fix. TearDown
  // calls SEK_Final once more, so a second call has to be harmless.
  EXPECT_EQ(Fix(at + 100, kRoadLat, kEast, 0), 0);
  EXPECT_EQ(out_.aroundCount, 0);
  EXPECT_FALSE(SEK_IsStarted());
}

// Converting NaN or a huge double to an integer is undefined in C++, so the engine has to bound
// the speed first. NaN behaves like standing still here: the first fix searches. The headings are
// the limits of a 16-bit integer and must be brought into one turn.
TEST_F(Drive, AbsurdSpeedsAndHeadingsAreHandled) {
  const int32_t at = LonWestBy(kR2Lon, kRoadLat, 120);
  EXPECT_EQ(Fix(at, kRoadLat, kEast, std::nan("")), 1);
  EXPECT_EQ(Fix(at + 10, kRoadLat, -32768, 1e300), 0);
  EXPECT_EQ(Fix(at + 20, kRoadLat, 32767, -1e300), 0);
}

}  // namespace
}  // namespace camwatch
