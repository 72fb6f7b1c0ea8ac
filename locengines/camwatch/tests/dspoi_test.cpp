// The user point store: capacity, replace, delete, the file and its crash
// safety, reading files written by the outside generator, and the
// per-fix announcement with its texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "locengines/camwatch/dspoi.h"
#include "test_util.h"

namespace camwatch {
namespace {

namespace fs = std::filesystem;

// The name is cut at the size of szName and gets no terminator when it fills the array, so readers
// have to bound their scan as Name does. The fields not set here keep whatever a fresh DSPPOI
// holds.
DSPPOI Point(int32_t lon, int32_t lat, uint16_t type = 1, uint16_t speed = 0, uint16_t angle = 0,
             const char* name = "") {
  DSPPOI p;
  p.usType = type;
  p.usSpeed = speed;
  p.usAngle = angle;
  p.lLon = lon;
  p.lLat = lat;
  std::memcpy(p.szName.data(), name, std::min(std::strlen(name), p.szName.size()));
  return p;
}

// Stops at the first zero byte or after 50 bytes, so a name that fills its field is still read
// within bounds.
std::string Name(const DSPPOI& p) {
  return std::string(reinterpret_cast<const char*>(p.szName.data()), strnlen(reinterpret_cast<const char*>(p.szName.data()), 50));
}

// Each test gets its own empty directory, so no dspoi.pat left by one test can feed points into
// the next.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X's, so the template must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/camwatch_dspXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(DSP_Init(dir_.c_str()), 1);  // no separator: the store adds it
  }
  void TearDown() override {
    DSP_Release();
    fs::remove_all(dir_);
  }
  // Copies the points out, because the pointer from DSP_GetData leads into the store's own data,
  // which later calls may change. A non-zero reload reads the file first; the call's return value
  // goes to result_ so that a test can check both.
  std::vector<DSPPOI> Records(int32_t reload = 0) {
    int32_t n = 0;
    const DSPPOI* r = nullptr;
    result_ = DSP_GetData(&n, &r, reload);
    return std::vector<DSPPOI>(r, r + n);
  }
  // Drops the points in memory, so what Records returns afterwards came from the file. The path
  // ends in a separator here and has none in SetUp, which covers both forms.
  void Reopen() {
    DSP_Release();
    ASSERT_EQ(DSP_Init((dir_ + "/").c_str()), 1);
  }

  std::string dir_;
  int32_t result_ = 0;
};

TEST_F(Store, PathRules) {
  EXPECT_EQ(DSP_Init(nullptr), 0);
  EXPECT_EQ(DSP_Init(std::string(255, 'a').c_str()), 0);
  // The longest accepted path is 254 characters, and the directory need not exist for DSP_Init to
  // succeed. The next call, made without a release, must replace this path, or the file checked
  // below would not appear in dir_.
  EXPECT_EQ(DSP_Init(std::string(254, 'a').c_str()), 1);
  EXPECT_EQ(DSP_Init(dir_.c_str()), 1);
  ASSERT_EQ(DSP_StorePOI(Point(80000000, 50000000), 1), 1);
  EXPECT_TRUE(fs::exists(dir_ + "/dspoi.pat"));
  EXPECT_FALSE(fs::exists(dir_ + "/dspoi.pat.tmp"));
}

// Both ends of each range are inclusive: longitude 70000000 to 140000000, latitude 15000000 to
// 60000000. The four accepted points differ in position, so none replaces another and four records
// remain.
TEST_F(Store, PositionRange) {
  struct {
    int32_t lon, lat, result;
  } cases[] = {{69999999, 30000000, 0}, {70000000, 30000000, 1}, {140000000, 30000000, 1}, {140000001, 30000000, 0},
               {100000000, 14999999, 0}, {100000000, 15000000, 1}, {100000000, 60000000, 1}, {100000000, 60000001, 0}};
  for (const auto& c : cases) EXPECT_EQ(DSP_StorePOI(Point(c.lon, c.lat), 0), c.result) << c.lon << "," << c.lat;
  EXPECT_EQ(Records().size(), 4u);
}

TEST_F(Store, CapacityIsTwoHundredNewestFirst) {
  // Offsets 0 to 200 make 201 points, one more than fits. Storing into a full store still returns
  // 1 and pushes out the oldest point, leaving offsets 200 down to 1.
  for (int32_t i = 0; i < 201; ++i) ASSERT_EQ(DSP_StorePOI(Point(80000000 + i, 50000000), 0), 1);
  const auto r = Records();
  ASSERT_EQ(r.size(), 200u);
  EXPECT_EQ(r.front().lLon, 80000000 + 200);
  EXPECT_EQ(r.back().lLon, 80000000 + 1);  // the first one stored fell out
}

TEST_F(Store, SamePositionReplacesInPlace) {
  DSP_StorePOI(Point(80000001, 50000000, 1, 0, 0, "a"), 0);
  DSP_StorePOI(Point(80000002, 50000000, 1, 0, 0, "b"), 0);
  DSP_StorePOI(Point(80000003, 50000000, 1, 0, 0, "c"), 0);
  // The list is c, b, a at this point. A store at b's position overwrites index 1 and does not
  // move the point to the front, so the count stays 3.
  DSP_StorePOI(Point(80000002, 50000000, 3, 70, 0, "b2"), 0);
  const auto r = Records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(Name(r[1]), "b2");
  EXPECT_EQ(r[1].usType, 3);
  EXPECT_EQ(r[1].usSpeed, 70);
}

TEST_F(Store, DeleteTakesOutTheFirstMatch) {
  EXPECT_EQ(DSP_DeletePOI(Point(80000001, 50000000), 0), 0);
  DSP_StorePOI(Point(80000001, 50000000, 1, 0, 0, "a"), 0);
  DSP_StorePOI(Point(80000002, 50000000, 1, 0, 0, "b"), 0);
  DSP_StorePOI(Point(80000003, 50000000, 1, 0, 0, "c"), 0);
  // The point passed in has an empty name, yet it removes "b": the name plays no part in the
  // match. The second argument 1 also writes the file, which is why Reopen below finds two points
  // and not three.
  EXPECT_EQ(DSP_DeletePOI(Point(80000002, 50000000), 1), 1);
  auto r = Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(Name(r[0]), "c");
  EXPECT_EQ(Name(r[1]), "a");
  Reopen();
  EXPECT_EQ(Records().size(), 2u);
  // Deleting applies no position range.
  EXPECT_EQ(DSP_DeletePOI(Point(1, 2), 0), 0);
}

TEST_F(Store, FileRoundTripKeepsEveryField) {
  DSPPOI p = Point(80100000, 53000000, 3, 80, 271, "\xc7\xb0\xb7\xbd name");
  p.ucLength = 9;
  p.ucFlag = 2;
  // Counting up from 1 gives neighbouring bytes different values and puts no zero at the start, so
  // a shifted copy, or one that stops at a terminator, would show.
  for (size_t i = 0; i < p.szAreaName.size(); ++i) p.szAreaName[i] = static_cast<uint8_t>(i + 1);
  for (size_t i = 0; i < p.szDateTime.size(); ++i) p.szDateTime[i] = static_cast<uint8_t>(200 + i);
  ASSERT_EQ(DSP_StorePOI(p, 1), 1);
  ASSERT_EQ(DSP_StorePOI(Point(80100001, 53000000), 0), 1);
  // The second point was stored with 0 and is so far in memory alone; this call is what brings it
  // into the file.
  ASSERT_EQ(DSP_WriteAllData(), 1);
  Reopen();
  const auto r = Records();
  ASSERT_EQ(r.size(), 2u);
  // The newest point comes first after reading too, so the fully filled one is at index 1.
  const DSPPOI& q = r[1];
  EXPECT_EQ(q.ucLength, 9);
  EXPECT_EQ(q.ucFlag, 2);
  EXPECT_EQ(q.usType, 3);
  EXPECT_EQ(q.usSpeed, 80);
  EXPECT_EQ(q.usAngle, 271);
  EXPECT_EQ(q.lLon, 80100000);
  EXPECT_EQ(q.lLat, 53000000);
  EXPECT_EQ(q.szName, p.szName);
  EXPECT_EQ(q.szAreaName, p.szAreaName);
  EXPECT_EQ(q.szDateTime, p.szDateTime);
  // The file holds the count and the records scrambled, nothing else.
  EXPECT_EQ(fs::file_size(dir_ + "/dspoi.pat"), 4u + 2 * 140);
}

TEST_F(Store, ChangesStayInMemoryUntilWritten) {
  DSP_StorePOI(Point(80000001, 50000000), 0);
  Records(1);
  EXPECT_EQ(result_, 0);  // nothing written yet: the reload finds no file
  DSP_StorePOI(Point(80000002, 50000000), 1);
  // Two points come back, which shows two things: the failed reload above did not discard the
  // first point, and storing with 1 writes the whole store, including points that were stored
  // earlier with 0.
  EXPECT_EQ(Records(1).size(), 2u);
  EXPECT_EQ(result_, 1);
}

// The names are listed in the order the store must return them, index 0 first.
struct FileCase {
  const char* dir;
  // A file that ends early or states too large a count still reads as 1, with the whole records it
  // holds. The result is 0 when even the count is incomplete.
  int32_t readResult;
  std::vector<std::string> names;
};

// Files written by the outside generator.
const FileCase kFiles[] = {
    {"dsp_three", 1, {"gate", "limit", "\xc7\xb0\xb7\xbd"}},
    {"dsp_short", 1, {"gate", "limit"}},   // states 5, holds 2 whole records
    {"dsp_huge_count", 1, {"gate"}},      // states 4294967295
    {"dsp_tiny", 0, {}},                  // not even a count
};

class StoreFiles : public ::testing::TestWithParam<FileCase> {
 protected:
  void TearDown() override { DSP_Release(); }
};

TEST_P(StoreFiles, ReadsOnlyWholeRecords) {
  const auto& c = GetParam();
  ASSERT_EQ(DSP_Init(test::Fixture(c.dir).c_str()), 1);
  // Starts at -1 so that the dsp_tiny case proves the count is set to 0 even when the read fails.
  int32_t n = -1;
  const DSPPOI* r = nullptr;
  EXPECT_EQ(DSP_GetData(&n, &r, 1), c.readResult);
  ASSERT_EQ(n, static_cast<int32_t>(c.names.size()));
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(Name(r[i]), c.names[static_cast<size_t>(i)]);
  // The files with two or more points begin with the same two, so one set of field checks serves
  // both the complete and the shortened file.
  if (n >= 2) {
    EXPECT_EQ(r[0].usType, 1);
    EXPECT_EQ(r[0].usAngle, 0);
    EXPECT_EQ(r[0].usSpeed, 60);
    EXPECT_EQ(r[0].lLon, 80100000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r[0].szDateTime.data())), "2026-12-01 08:00");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r[0].szAreaName.data())), "north");
    EXPECT_EQ(r[1].ucLength, 5);
    EXPECT_EQ(r[1].ucFlag, 2);
    EXPECT_EQ(r[1].usType, 3);
    EXPECT_EQ(r[1].usSpeed, 80);
    EXPECT_EQ(r[1].usAngle, 90);
    EXPECT_EQ(r[1].lLat, 53100000);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreFiles, ::testing::ValuesIn(kFiles),
                         [](const auto& tp) { return std::string(tp.param.dir); });

// After the release each call must report failure and leave the text buffer alone. TearDown then
// releases a second time, so DSP_Release has to tolerate being called with nothing held.
TEST_F(Store, WithoutSlotsEverythingFails) {
  DSP_Release();
  EXPECT_EQ(DSP_StorePOI(Point(80000000, 50000000), 1), 0);
  EXPECT_EQ(DSP_DeletePOI(Point(80000000, 50000000), 1), 0);
  EXPECT_EQ(DSP_WriteAllData(), 0);
  EXPECT_EQ(DSP_ReadAllData(), 0);
  int32_t n = 0;
  const DSPPOI* r = nullptr;
  EXPECT_EQ(DSP_GetData(&n, &r, 0), 0);
  char text[kDspTextSize] = "untouched";
  EXPECT_EQ(DSP_GetSoundPOI(DSPSearch{90, 50, 80000000, 50000000}, &n, &r, text), -1);
  EXPECT_STREQ(text, "untouched");
}

// A writer killed at any moment leaves the old file or the new one whole.
TEST_F(Store, KillDuringWriteLosesNoPoint) {
  // Positions depend on the index alone, so filling again replaces the points in place and changes
  // their tag. The 0 keeps half-tagged states in memory; none of them goes to the file.
  auto fill = [](int32_t count, char tag) {
    for (int32_t i = 0; i < count; ++i) {
      const char name[2] = {tag, 0};
      DSP_StorePOI(Point(80000000 + i, 50000000, 1, 0, 0, name), 0);
    }
  };
  fill(200, 'A');
  ASSERT_EQ(DSP_WriteAllData(), 1);
  for (int round = 0; round < 25; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int32_t gen = 0;; ++gen) {
        // Discards the copy inherited through fork and starts from the file, which may hold either
        // generation depending on when the previous child was killed.
        DSP_Release();
        DSP_Init(dir_.c_str());
        // Alternate between 200 points tagged A and 120 tagged B.
        const bool b = gen % 2 == 0;
        // Storing cannot shrink the list, so points 120 to 199 are deleted first. If the file
        // already held 120 points these calls find nothing, which does no harm.
        if (b) {
          for (int32_t i = 120; i < 200; ++i) DSP_DeletePOI(Point(80000000 + i, 50000000), 0);
        }
        fill(b ? 120 : 200, b ? 'B' : 'A');
        DSP_WriteAllData();
      }
    }
    // The delay grows from 500 to 17300 microseconds over the 25 rounds, so that the kill lands at
    // different moments of the write.
    usleep(static_cast<useconds_t>(500 + 700 * round));
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so it cannot still be writing while the parent reads.
    waitpid(child, &status, 0);
    // The reload is essential: the parent's memory still holds its own points and would hide a
    // damaged file.
    const auto r = Records(1);
    ASSERT_EQ(result_, 1) << "round " << round;
    ASSERT_TRUE(r.size() == 200 || r.size() == 120) << r.size();
    // The count decides the tag: 200 points must all be A and 120 all B. Any other mix would mean
    // that parts of two generations had ended up in one file.
    const char tag = r.size() == 200 ? 'A' : 'B';
    for (const auto& p : r) ASSERT_EQ(Name(p), std::string(1, tag)) << "round " << round;
  }
}

// --- announcements ---

int32_t LatSouthBy(int32_t lon, int32_t lat, int32_t metres) {
  // Moves one unit at a time and gives the first latitude whose distance is no longer below the
  // wanted one, so the result is never too near.
  int32_t at = lat;
  while (DSP_Global_Dist(lon, at, lon, lat) < metres) --at;
  return at;
}

constexpr uint16_t kNorthHeading = 90;  // counter-clockwise from east
constexpr uint16_t kSouthHeading = 270;
constexpr int32_t kLon = 100000000, kLat = 40000000;

class Announce : public Store {
 protected:
  // Takes the latitude first because most tests move along one meridian; the default heading is
  // north, so a fix south of the point has it ahead. The text is reset before each call, which
  // lets a silent fix be told from one that wrote something.
  int32_t Sound(int32_t lat, uint16_t speed, uint16_t heading = kNorthHeading, int32_t lon = kLon) {
    std::strcpy(text_, "untouched");
    return DSP_GetSoundPOI(DSPSearch{heading, speed, lon, lat}, nullptr, nullptr, text_);
  }
  std::string Text() const { return text_; }
  // Expected texts are kept in UTF-8 while the store speaks GBK. If conversion fails, the marker
  // makes the comparison fail with a readable cause.
  static std::string Gbk(const char* utf8) {
    std::string g;
    return test::ToGbk(utf8, g) ? g : std::string("<no GBK converter>");
  }
  char text_[kDspTextSize] = {};
};

TEST_F(Announce, RadiusFollowsSpeedAndDistanceIsSpokenIn50s) {
  DSP_StorePOI(Point(kLon, kLat), 0);
  // One distance, two speeds: 240 m lies outside the radius at 50 km/h and inside it at 70. The
  // text rounds it to the nearest 50, giving 250.
  const int32_t at240 = LatSouthBy(kLon, kLat, 240);
  EXPECT_EQ(Sound(at240, 50), -1);
  EXPECT_EQ(Text(), "untouched");
  EXPECT_EQ(Sound(at240, 70), 0);
  EXPECT_EQ(Text(), Gbk("[n2]前方大约250米有摄象头[n0]"));
}

// An exact half goes down: 125 is spoken as 100 and 126 as 150. At 24 the nearest step would be 0,
// so the text names no distance.
TEST_F(Announce, RoundingAt125And126) {
  DSP_SetLangType(130);
  for (const auto& c : {std::pair{125, "[n2]in about 100meter a camera is located[n0]"},
                        std::pair{126, "[n2]in about 150meter a camera is located[n0]"},
                        std::pair{24, "[n2]a camera ahread[n0]"}}) {
    DSP_Release();
    // Nothing was written to the file, so the restart gives an empty store and the previous case's
    // announced point cannot silence this one. The language is set again afterwards so that the
    // result does not depend on its surviving the restart.
    DSP_Init(dir_.c_str());
    DSP_SetLangType(130);
    DSP_StorePOI(Point(kLon, kLat), 0);
    EXPECT_EQ(Sound(LatSouthBy(kLon, kLat, c.first), 50), 0) << c.first;
    EXPECT_EQ(Text(), c.second);
  }
}

struct PointTextCase {
  const char* label;
  uint16_t type, limit, speed;
  int32_t metres;
  // Both values go through DSP_SetLangType: 129 selects Chinese and 130 English, while 65 turns
  // the speeding words on and 66 off. At 90 km/h against a limit of 80 the ending appears with 65
  // and is missing with 66.
  int32_t lang, speedingFlag;
  const char* text;  // UTF-8 for Chinese
};

const PointTextCase kPointTexts[] = {
    {"limit_zh", 3, 80, 60, 50, 129, 65, "[n2]前方限速80公里[n0]"},
    {"limit_zh_speeding", 3, 80, 90, 50, 129, 65, "[n2]前方限速80公里[n0]，您已超速"},
    {"limit_zh_flag66", 3, 80, 90, 50, 129, 66, "[n2]前方限速80公里[n0]"},
    {"camera_limit_zh", 1, 60, 50, 140, 129, 65, "[n2]前方大约150米有限速摄象头，限速60公里[n0]"},
    {"camera_limit_zh_speeding_near", 1, 60, 70, 20, 129, 65, "[n2]前方有限速摄象头，限速60公里[n0]，您已超速"},
    {"camera_zh_near", 1, 0, 50, 10, 129, 65, "[n2]前方有摄象头[n0]"},
    {"limit_en_speeding", 3, 80, 90, 50, 130, 65, "[n2]speed limit ahead,80kilometers per hour[n0],speeding"},
    {"camera_limit_en", 1, 60, 50, 140, 130, 65,
     "[n2]in about 150meter restriction camera is located,the speed limit 60 kilometers per hour[n0]"},
    {"camera_limit_en_speeding_near", 1, 60, 70, 20, 130, 65,
     "[n2]restriction camera ahread ,the speed limit 60 kilometers per hour[n0],speeding"},
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class PointTexts : public Announce, public ::testing::WithParamInterface<PointTextCase> {};

TEST_P(PointTexts, ExactBytes) {
  const auto& c = GetParam();
  DSP_SetLangType(c.lang);
  // Must leave the language chosen by the line before it untouched, as the two settings share one
  // function.
  DSP_SetLangType(c.speedingFlag);
  DSP_StorePOI(Point(kLon, kLat, c.type, c.limit), 0);
  ASSERT_EQ(Sound(LatSouthBy(kLon, kLat, c.metres), c.speed), 0);
  EXPECT_EQ(Text(), c.lang == 129 ? Gbk(c.text) : std::string(c.text));
}

INSTANTIATE_TEST_SUITE_P(Cases, PointTexts, ::testing::ValuesIn(kPointTexts),
                         [](const auto& tp) { return std::string(tp.param.label); });

// The fix at +500 matters: the point is then behind, which takes off its announced mark. That is
// why the approach from the north is spoken again.
TEST_F(Announce, OnceWhileAheadAgainAfterComingRoundAgain) {
  DSP_StorePOI(Point(kLon, kLat), 0);
  EXPECT_EQ(Sound(LatSouthBy(kLon, kLat, 150), 50), 0);
  EXPECT_EQ(Sound(LatSouthBy(kLon, kLat, 100), 50), -1);
  EXPECT_EQ(Sound(LatSouthBy(kLon, kLat, 50), 50), -1);
  // Passed: north of it, still travelling north.
  EXPECT_EQ(Sound(kLat + 500, 50), -1);
  // Back towards it from the north.
  EXPECT_EQ(Sound(kLat + 900, 50, kSouthHeading), 0);
}

// Newest first, the indexes are 0 for +1100, 1 for +1200 and 2 for +1000. The nearest is set
// against the direction of travel and is passed over, so +1100 is spoken.
TEST_F(Announce, NearestUsableWinsAndWrongDirectionNeverSpeaks) {
  DSP_StorePOI(Point(kLon, kLat + 1000, 1, 0, 180), 0);  // set for south-bound traffic
  DSP_StorePOI(Point(kLon, kLat + 1200), 0);
  DSP_StorePOI(Point(kLon, kLat + 1100, 1, 0, 30), 0);   // 30 degrees off: still usable
  const int32_t index = Sound(kLat, 50);
  EXPECT_EQ(index, 0);  // the newest, at +1100
  int32_t n = 0;
  const DSPPOI* r = nullptr;
  DSP_GetData(&n, &r, 0);
  // A flag of 2 marks a point that has been announced. It makes the next fix go on to index 1, and
  // the one after that finds nothing left to say.
  EXPECT_EQ(r[0].ucFlag, 2);
  EXPECT_EQ(r[2].ucFlag, 1);  // in range, wrong direction
  EXPECT_EQ(Sound(kLat + 10, 50), 1);
  EXPECT_EQ(Sound(kLat + 20, 50), -1);
}

TEST_F(Announce, LimitPointRadiusFollowsTheSpeedBand) {
  // Speed-limit points are heard within 100, 200 and 300 m by band.
  struct {
    uint16_t speed;
    int32_t metres;
    int32_t index;
  } const cases[] = {{50, 95, 0}, {50, 105, -1}, {70, 190, 0}, {70, 225, -1}, {95, 290, 0}, {95, 310, -1}};
  for (const auto& c : cases) {
    // Each case needs a fresh store, since a point announced in an earlier row would stay silent
    // here and look as if it were out of range.
    DSP_Release();
    DSP_Init(dir_.c_str());
    DSP_StorePOI(Point(kLon, kLat, 3, 80), 0);
    EXPECT_EQ(Sound(LatSouthBy(kLon, kLat, c.metres), c.speed), c.index) << c.speed << " km/h, " << c.metres << " m";
  }
}

TEST_F(Announce, PassedLimitPointKeepsItsFlag) {
  DSP_StorePOI(Point(kLon, kLat, 3, 80), 0);
  ASSERT_EQ(Sound(LatSouthBy(kLon, kLat, 80), 50), 0);
  // Passed, still in range: unlike a camera point it stays announced ...
  EXPECT_EQ(Sound(kLat + 400, 50), -1);
  int32_t n = 0;
  const DSPPOI* r = nullptr;
  DSP_GetData(&n, &r, 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(r[0].ucFlag, 2);
  // ... so coming towards it from the other side says nothing.
  EXPECT_EQ(Sound(kLat + 700, 50, kSouthHeading), -1);
}

TEST_F(Announce, FirstOfEqualDistancesWins) {
  DSP_StorePOI(Point(kLon - 500, kLat + 1000), 0);
  DSP_StorePOI(Point(kLon + 500, kLat + 1000), 0);  // newest: index 0
  // Guards the premise: offsets of 500 to either side must give equal distances, or the test would
  // merely show that the nearer point wins.
  ASSERT_EQ(DSP_Global_Dist(kLon - 500, kLat + 1000, kLon, kLat), DSP_Global_Dist(kLon + 500, kLat + 1000, kLon, kLat));
  // A later point has to be strictly nearer to take over, so on a tie the lower index, here the
  // newest point, is spoken.
  EXPECT_EQ(Sound(kLat, 50), 0);
  EXPECT_EQ(Sound(kLat + 10, 50), 1);  // the other one next
}

// The offsets are from the fix to the point. The heading runs counter-clockwise from east, the
// point's angle clockwise from north. Results are 0 for usable, 1 for behind and 3 for the wrong
// direction.
struct ConditionCase {
  const char* label;
  int32_t dlon, dlat, heading, pointAngle;
  int32_t result;
};

// A heading turns into a bearing as 450 minus heading, modulo 360: 90 gives 0 and 315 gives 135.
// The last row's 450 - 179 is therefore bearing 179, just 2 degrees from the point's 181. An angle
// of 0 sets no direction: the eastbound row, 90 degrees away from it, is still usable.
const ConditionCase kConditions[] = {
    {"at_the_fix", 0, 0, 90, 0, 0},
    {"ahead_north", 0, 1000, 90, 0, 0},
    {"behind_south", 0, -1000, 90, 0, 1},
    // Due east and west on the fix's latitude are tested like any other.
    {"due_east_travelling_east", 1000, 0, 0, 0, 0},
    {"due_east_travelling_west", 1000, 0, 180, 0, 1},
    {"due_east_wrong_direction", 1000, 0, 0, 270, 3},
    // Due south while travelling south-east (bearing 135) lies ahead.
    {"due_south_travelling_south_east", 0, -1000, 315, 0, 0},
    {"angle_45_off_is_usable", 0, 1000, 90, 45, 0},
    {"angle_46_off_is_not", 0, 1000, 90, 46, 3},
    {"angle_across_south", 0, -1000, 450 - 179, 181, 0},
};

class OutCondition : public ::testing::TestWithParam<ConditionCase> {};

// Calls the check directly with a fixed position, so no store has to be set up and no announced
// mark can affect the result.
TEST_P(OutCondition, Result) {
  const auto& c = GetParam();
  EXPECT_EQ(DSP_IsOutCondition(kLon, kLat, c.heading, kLon + c.dlon, kLat + c.dlat, c.pointAngle), c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutCondition, ::testing::ValuesIn(kConditions),
                         [](const auto& tp) { return std::string(tp.param.label); });

}  // namespace
}  // namespace camwatch
