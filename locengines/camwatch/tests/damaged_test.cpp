// Damaged camera databases: every one is an error or fewer records, never
// a crash or a huge allocation (run under the asan preset too).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "locengines/camwatch/safedata.h"
#include "locengines/camwatch/search.h"
#include "test_util.h"

namespace camwatch {
namespace {

struct DamagedCase {
  const char* dir;
  int32_t records;  // of the sheet under the two test records
};

bool Holds(const std::vector<SafeData>& records, const SafeData& r) {
  return std::find(records.begin(), records.end(), r) != records.end();
}

// The sheet holds two records in the sound file; see make_fixtures.py.
const DamagedCase kDamaged[] = {
    {"good", 2},
    {"empty", 0},
    {"tiny", 0},
    {"cut_in_table", 0},
    {"cut_in_records", 1},
    {"end_past_file", 0},     // 0xFFFFFFF0: below 1 as a signed offset
    {"start_past_file", 0},
    {"start_after_end", 0},
    {"start_zero", 0},
    {"negative_offsets", 0},
    {"into_table", 3},        // garbage records, but inside the file
    {"table_only", 0},
};

class DamagedFile : public ::testing::TestWithParam<DamagedCase> {
 protected:
  void TearDown() override { SEK_Final(); }
};

TEST_P(DamagedFile, ErrorOrFewerRecordsNeverACrash) {
  const auto& c = GetParam();
  ASSERT_EQ(SEK_Initialize(test::Fixture(c.dir).c_str()), 1);
  const int32_t sheet = GetOneSafeDataOffset(80100000, 52995000);
  EXPECT_EQ(SheetRecordCount(sheet), c.records);
  EXPECT_EQ(LoadSheet(sheet).size(), static_cast<size_t>(c.records));
  // Sheet indexes far outside any table.
  EXPECT_EQ(SheetRecordCount(-1), 0);
  EXPECT_EQ(SheetRecordCount(0x7FFFFFFF), 0);
  EXPECT_TRUE(LoadSheet(0x7FFFFFFF).empty());
  // A whole drive over the damaged sheet: nothing is announced or listed
  // that the file does not really hold, and a sheet without records says
  // nothing at all.
  const std::vector<SafeData> held = LoadSheet(sheet);
  std::set<int> heard;
  SearchOutput out;
  for (int32_t i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const int32_t texts = SEK_SearchInDataWithString(80100000, 52990000 + 300 * i, 90, 0, 0, out);
    EXPECT_EQ(out.alerts[0].lon, 0);  // no speed mark, no speeding
    int32_t alerts = 0;
    for (size_t s = 1; s < out.alerts.size() && out.alerts[s].Kind != 0; ++s, ++alerts) {
      EXPECT_TRUE(Holds(held, out.alerts[s]));
      heard.insert(out.alerts[s].Kind);
    }
    EXPECT_EQ(texts, alerts);
    for (const auto& a : out.around) EXPECT_TRUE(Holds(held, a.sd));
    if (c.records == 0) {
      EXPECT_EQ(texts, 0);
      EXPECT_EQ(out.aroundCount, 0);
    }
  }
  // The sound file's two cameras are both heard; a file cut after the first
  // gives that one alone.
  if (std::string(c.dir) == "good") {
    EXPECT_EQ(heard, (std::set<int>{2, 3}));
  } else if (std::string(c.dir) == "cut_in_records") {
    EXPECT_EQ(heard, (std::set<int>{2}));
  }
  char v[kVersionSize];
  EXPECT_EQ(SEK_GetEVersion(v, v), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFile, ::testing::ValuesIn(kDamaged),
                         [](const auto& tp) { return std::string(tp.param.dir); });

TEST(DamagedFile, GoodFileRecordsDecodeAsWritten) {
  ASSERT_EQ(SEK_Initialize(test::Fixture("good").c_str()), 1);
  const auto& r = LoadSheet(GetOneSafeDataOffset(80100000, 52995000));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (SafeData{2, 0, 0, 80100000, 52995000}));
  EXPECT_EQ(r[1], (SafeData{3, 0, 0, 80100000, 52996000}));
  SEK_Final();
}

}  // namespace
}  // namespace camwatch
