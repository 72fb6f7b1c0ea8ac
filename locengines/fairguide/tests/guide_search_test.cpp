/*
 * Checks keyword scoring, result sorting and the search of the guide engine against values worked
 * out by hand. The score tests call the matchers directly on byte strings. The sort tests tag each
 * element with its starting index and compare tie order with a plain quicksort, since that order
 * shows in search results. The search tests use an engine the fixture opens with language 0; Query
 * builds a request and Search copies out what came back.
 */
#include <pthread.h>

#include <algorithm>
#include <random>
#include <string>

#include "guide_test_util.h"
#include "locengines/common/geo.h"
#include "locengines/fairguide/expo_api.h"
#include "locengines/fairguide/guide_search.h"

using namespace fairguide_test;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- scores ---------------------------------------------------------------

struct ChineseCase {
  const char* what;
  Bytes name;
  Bytes key;
  int32_t score;
};

// Units of two made-up bytes each, so positions are easy to read.
Bytes Units(std::initializer_list<int> letters) {
  Bytes b;
  for (int c : letters) {
    b.push_back(0xB0);
    b.push_back(static_cast<uint8_t>(0xA0 + c));
  }
  return b;
}

// A key found whole scores 1000 plus its length minus the name's, both in units: 4 units in 10
// give 994. Otherwise a three-unit key must come in order and earns 96, or 192 when two units are
// together, less the name's length. The other keys here ignore order and earn 64 for each shared
// unit, if at least 80 per cent are shared: 4 of 5 pass, 3 of 4 do not.
TEST(ChineseScore, Table) {
  const ChineseCase cases[] = {
      {"key is the whole name", Gbk("中国馆"), Gbk("中国馆"), 1000},
      {"key inside the name", Gbk("国际会议中心东厅北门"), Gbk("会议中心"), 1000 + 4 - 10},
      {"three apart, in order", Gbk("国际会议中心东厅北门"), Gbk("国会心"), 96 - 10},
      {"three, first two together", Gbk("中国国家馆"), Gbk("中国馆"), 192 - 5},
      {"three, last two together", Units({1, 5, 7, 8, 2}), Units({1, 7, 8}), 192 - 5},
      {"three, one missing", Gbk("国际会议中心东厅北门"), Gbk("中国馆"), 0},
      // The second unit is not found after the first and is skipped; the
      // third is then looked for from the same place.
      {"three, skipped unit", Units({2, 1, 3, 4}), Units({1, 2, 3}), 0},
      {"three, out of order", Units({3, 2, 1}), Units({1, 2, 3}), 0},
      {"four of five shared", Units({1, 9, 2, 3, 4, 8}), Units({4, 3, 2, 1, 7}), 64 * 4 - 6},
      {"three of four is below 80 per cent", Units({1, 2, 3}), Units({3, 2, 1, 7}), 0},
      {"one unit", Units({4, 5, 6}), Units({6}), 1000 + 1 - 3},
      {"a name unit is used once", Units({1, 2}), Units({1, 1, 2, 2, 2}), 0},
      {"two of two, apart", Units({1, 9, 2}), Units({2, 1}), 64 * 2 - 3},
      // The key's bytes appear across two units only: no match.
      {"only across a unit boundary", Bytes{0xB0, 0xA1, 0xB0, 0xA2}, Bytes{0xA1, 0xB0}, 0},
  };
  for (const ChineseCase& c : cases) {
    // The matcher takes lengths in two-byte units, hence the halving; byte counts would run it
    // past the ends of both arrays.
    EXPECT_EQ(GDEF_KeywordMatch(c.name.data(), static_cast<int32_t>(c.name.size() / 2), c.key.data(),
                                static_cast<int32_t>(c.key.size() / 2)),
              c.score)
        << c.what;
  }
}

struct EnglishCase {
  const char* what;
  std::string name;
  std::string key;
  int32_t score;
};

// Letters found together score 2000 minus the name's length in bytes, letters in order but apart
// 1000 minus it. Each letter is taken at its first place after the previous one: for "hall" in
// "China Hall" the h and a come from "China" and both l's from "Hall", so the key counts as apart,
// 1000 - 10.
TEST(EnglishScore, Table) {
  const EnglishCase cases[] = {
      {"four letters inside nine", "Tea House", "HOUS", 2000 - 9},
      {"the same letters apart", "Tea House", "teho", 1000 - 9},
      {"blanks leave the key only", "Tea House", "te ho", 1000 - 9},
      {"blanks in the name count", "Tea House", "ah", 1000 - 9},
      {"whole name", "Halls", "halls", 2000 - 5},
      {"first occurrence wins even when a later one is together", "China Hall", "hall", 1000 - 10},
      {"letter missing", "Tea House", "tex", 0},
      {"order matters", "Tea House", "eat", 0},
      {"empty key", "Tea House", "", 0},
      {"only blanks", "Tea House", "   ", 0},
      {"key beyond 64 bytes is cut", "abc", std::string(64, ' ') + "abc", 0},
      // Only the first 64 key bytes count, blanks included: here "a" alone.
      {"the 64th key byte still counts", "axb", std::string(63, ' ') + "ab", 2000 - 3},
  };
  for (const EnglishCase& c : cases) {
    EXPECT_EQ(GDEF_KeywordMatchOne(reinterpret_cast<const uint8_t*>(c.name.data()), static_cast<int32_t>(c.name.size()),
                                   reinterpret_cast<const uint8_t*>(c.key.data()), static_cast<int32_t>(c.key.size())),
              c.score)
        << c.what;
  }
  // Names longer than 128 bytes are read up to 128.
  const std::string longName = std::string(200, 'x') + "end";
  const std::string key = "x";
  EXPECT_EQ(GDEF_KeywordMatchOne(reinterpret_cast<const uint8_t*>(longName.data()), 203,
                                 reinterpret_cast<const uint8_t*>(key.data()), 1),
            2000 - 128);
}

TEST(EnglishScore, HelpersCopyAndDropZeros) {
  const uint8_t src[] = {'a', 0, 'b', 0, 0, 'c'};
  uint8_t copy[6] = {};
  GDEF_SBC2DBC(src, 6, copy);
  EXPECT_TRUE(std::equal(src, src + 6, copy));
  uint8_t out[6] = {};
  ASSERT_EQ(GDEF_ConvToAscii(out, src, 6), 3);
  EXPECT_EQ(Bytes(out, out + 3), Ascii("abc"));
  int32_t position = 0;
  int32_t matches = 0;
  const Bytes name = Ascii("xxabc");
  const Bytes key = Ascii("bc");
  // The position is the zero-based index where the key starts, 3 in "xxabc", and the score
  // subtracts the name's 5 bytes.
  EXPECT_EQ(GDEF_KeySpellMatch(name.data(), 5, key.data(), 2, &position, &matches), 2000 - 5);
  EXPECT_EQ(position, 3);
  EXPECT_EQ(matches, 2);
}

// ---- sort -----------------------------------------------------------------

std::vector<EXPORESULT> Keyed(const std::vector<int32_t>& keys) {
  std::vector<EXPORESULT> r(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    r[i].lMatch = keys[i];
    r[i].lHeadOff = static_cast<int32_t>(i);  // identity, to see tie order
  }
  return r;
}

std::vector<int32_t> Identities(const std::vector<EXPORESULT>& r) {
  std::vector<int32_t> ids;
  for (const EXPORESULT& e : r) ids.push_back(e.lHeadOff);
  return ids;
}

// The partition exactly as described, recursing on both sides.
void ReferenceSort(std::vector<EXPORESULT>& a, int32_t first, int32_t last) {
  if (first >= last) return;
  // The copy leaves a gap at first. Each move below fills the gap and opens one at the other end,
  // until i and j meet on it and the pivot goes in.
  EXPORESULT pivot = a[static_cast<size_t>(first)];
  int32_t i = first;
  int32_t j = last;
  // The scan from the right stops at a key equal to the pivot, so ties move left; the scan from
  // the left passes over them. Changing either comparison changes the tie order.
  while (i < j) {
    while (i < j && a[static_cast<size_t>(j)].lMatch > pivot.lMatch) --j;
    if (i < j) a[static_cast<size_t>(i++)] = a[static_cast<size_t>(j)];
    while (i < j && a[static_cast<size_t>(i)].lMatch <= pivot.lMatch) ++i;
    if (i < j) a[static_cast<size_t>(j--)] = a[static_cast<size_t>(i)];
  }
  a[static_cast<size_t>(i)] = pivot;
  ReferenceSort(a, first, i - 1);
  ReferenceSort(a, i + 1, last);
}

TEST(ResultSort, TieOrderFollowsThePartition) {
  // Worked by hand: pivot 5 first; the ties of 3 and of 5 come out in this
  // order, not in a stable one.
  std::vector<EXPORESULT> r = Keyed({5, 3, 5, 1, 3, 5});
  GDEF_ZResultQSortUp(r.data(), 0, 5);
  // Element indexes after each pass: 5 1 2 3 4 0, then 4 1 2 3 5 0, then 3 1 4 2 5 0, which
  // further passes leave alone.
  EXPECT_EQ(Identities(r), (std::vector<int32_t>{3, 1, 4, 2, 5, 0}));
  std::vector<EXPORESULT> ties = Keyed({7, 7, 7, 7});
  GDEF_ZResultQSortUp(ties.data(), 0, 3);
  EXPECT_EQ(Identities(ties), (std::vector<int32_t>{1, 2, 3, 0}));
}

TEST(ResultSort, SameOrderAsThePlainQuicksort) {
  std::mt19937 rng(6107);
  for (int round = 0; round < 300; ++round) {
    const size_t n = rng() % 60;
    const int32_t spread = 1 + static_cast<int32_t>(rng() % 8);
    std::vector<int32_t> keys(n);
    for (int32_t& k : keys) k = static_cast<int32_t>(rng() % static_cast<uint32_t>(spread));
    std::vector<EXPORESULT> got = Keyed(keys);
    std::vector<EXPORESULT> want = got;
    if (n > 0) {
      GDEF_ZResultQSortUp(got.data(), 0, static_cast<int32_t>(n) - 1);
      ReferenceSort(want, 0, static_cast<int32_t>(n) - 1);
    }
    ASSERT_EQ(Identities(got), Identities(want)) << "round " << round;
  }
}

TEST(ResultSort, SortedInputFitsASmallStack) {
  // A first-element pivot peels one element per pass off sorted input; the
  // sort must not nest that deep (application threads have small stacks).
  std::vector<int32_t> keys(10000);
  // Keys run down from 10000 to 1. Each pass then puts the largest or smallest remaining key at
  // its end of the range and leaves one side empty, so recursion on the other side would go about
  // 10000 deep.
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<int32_t>(keys.size() - i);
  std::vector<EXPORESULT> r = Keyed(keys);
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 256 KiB over 10000 levels is about 26 bytes a level, too little for a call frame, so deep
  // nesting crashes the test instead of failing a check.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto sort = [](void* p) -> void* {
    auto* v = static_cast<std::vector<EXPORESULT>*>(p);
    GDEF_ZResultQSortUp(v->data(), 0, static_cast<int32_t>(v->size()) - 1);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, sort, &r), 0);
  // The thread sorts r through a plain pointer, so r may be read again only after the join.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(std::is_sorted(r.begin(), r.end(), [](const EXPORESULT& a, const EXPORESULT& b) { return a.lMatch < b.lMatch; }));
}

// ---- search over the fixture ----------------------------------------------

struct Found {
  std::vector<Bytes> names;
  std::vector<int32_t> matches;
};

Found Search(const ZEXPOSEARCHINFO& q) {
  const EXPORESULT* r = nullptr;
  int32_t n = -1;
  // A search that finds nothing still returns 1, with a count of 0. The check is EXPECT because
  // ASSERT needs a function returning void.
  EXPECT_EQ(EXPO_ZSearchExpoPOI(q, &r, &n), 1);
  Found f;
  for (int32_t i = 0; i < n; ++i) {
    f.names.push_back(TextOf(r[i].wzName));
    f.matches.push_back(r[i].lMatch);
  }
  return f;
}

// Class and area 0 mean no filter. The distance fields keep their defaults; a test that wants a
// distance sets lAround, lLon and lLat itself.
ZEXPOSEARCHINFO Query(uint8_t cls, uint8_t area, Bytes key = {}) {
  ZEXPOSEARCHINFO q;
  q.cClass = cls;
  q.cArea = area;
  q.wzKeyWord = std::move(key);
  return q;
}

using GuideSearch = OpenGuide;

TEST_F(GuideSearch, ClassAndAreaFiltersInFileOrder) {
  const Bytes A = Gbk("中国国家馆"), B = Gbk("国际会议中心东厅北门"), C = Gbk("未来科技馆"), D = Gbk("中国馆"),
              E = Gbk("美食广场"), F = Gbk("茶馆"), G = Gbk("游客服务中心");
  struct {
    // Both filters must hold: class 2 and area 1 each have entries, yet together they give none.
    uint8_t cls, area;
    std::vector<Bytes> names;
  } const cases[] = {
      {0, 0, {A, B, C, D, E, F, G}},  // the nameless record is left out
      {2, 0, {E, F}},
      {1, 2, {D}},
      {0, 1, {A, B, C, G}},
      {2, 1, {}},
      {4, 0, {}},
  };
  for (const auto& c : cases) {
    const Found f = Search(Query(c.cls, c.area));
    EXPECT_EQ(f.names, c.names) << int{c.cls} << "/" << int{c.area};
    EXPECT_TRUE(std::all_of(f.matches.begin(), f.matches.end(), [](int32_t m) { return m == 0; }));
  }
}

TEST_F(GuideSearch, ResultsCarryTheirCellAndRecord) {
  const EXPORESULT* r = nullptr;
  int32_t n = 0;
  ASSERT_EQ(EXPO_ZSearchExpoPOI(Query(0, 0), &r, &n), 1);
  ASSERT_EQ(n, 7);
  EXPECT_EQ(r[3].cClass, 1);  // D: class 1, area 2
  EXPECT_EQ(r[3].cArea, 2);
  EXPECT_EQ(r[6].cClass, 3);  // G: class 3, area 1
  EXPECT_EQ(r[6].cArea, 1);
  EXPECT_EQ(r[0].cTelLen, 8);  // "010-1234"
  EXPECT_EQ(r[0].usAddrLen, Gbk("一号路").size());
  EXPECT_EQ(r[0].usInfoLen, Gbk("国家馆介绍").size());
  EXPECT_EQ(r[0].lLon, 116400000);
  EXPECT_EQ(r[0].lLat, 39900000);
  EXPECT_GT(r[0].lHeadOff, 0);
}

// Chinese results carry 1000 minus the score, so ascending order puts the best first: a whole-name
// match scores 1000 and carries 0. Names scoring 0 are dropped.
TEST_F(GuideSearch, ChineseKeywordsRankBestFirst) {
  Found f = Search(Query(0, 0, Gbk("中国馆")));
  EXPECT_EQ(f.names, (std::vector<Bytes>{Gbk("中国馆"), Gbk("中国国家馆")}));
  EXPECT_EQ(f.matches, (std::vector<int32_t>{0, 1000 - (192 - 5)}));
  f = Search(Query(0, 0, Gbk("国会心")));
  EXPECT_EQ(f.names, (std::vector<Bytes>{Gbk("国际会议中心东厅北门")}));
  EXPECT_EQ(f.matches, (std::vector<int32_t>{914}));
  // "馆" is in four names; shorter names score higher and come first; the
  // class filter still applies.
  f = Search(Query(1, 0, Gbk("馆")));
  // One unit in a name of three scores 998 and carries 2; in a name of five, 996 and 4. The tie
  // comes out against file order because the partition moves the first entry behind its equal.
  EXPECT_EQ(f.names, (std::vector<Bytes>{Gbk("中国馆"), Gbk("未来科技馆"), Gbk("中国国家馆")}));
  EXPECT_EQ(f.matches, (std::vector<int32_t>{2, 4, 4}));
}

// With language 1 the raw score is carried instead, and the same ascending sort puts the best
// last. In "Future Tech Hall" the h is taken from "Tech", so the letters are apart: 1000 - 16.
TEST_F(GuideSearch, EnglishKeywordsRankWeakestFirst) {
  EXPO_ZChanageLan(1);
  Found f = Search(Query(0, 0, Ascii("hall")));
  EXPECT_EQ(f.names, (std::vector<Bytes>{Ascii("Future Tech Hall"), Ascii("China Hall"), Ascii("Conference Center East Hall")}));
  EXPECT_EQ(f.matches, (std::vector<int32_t>{1000 - 16, 1000 - 10, 2000 - 27}));
  f = Search(Query(0, 0, Ascii("HOUS")));
  EXPECT_EQ(f.matches, (std::vector<int32_t>{1991}));
  f = Search(Query(2, 2, Ascii("te ho")));
  EXPECT_EQ(f.names, (std::vector<Bytes>{Ascii("Tea House")}));
  EXPECT_EQ(f.matches, (std::vector<int32_t>{991}));
}

TEST_F(GuideSearch, EmptyKeywordIsNoKeyword) {
  const size_t all = Search(Query(0, 0)).names.size();
  EXPECT_EQ(Search(Query(0, 0, Bytes{})).names.size(), all);
  // Less than one whole Chinese character is no keyword either.
  EXPECT_EQ(Search(Query(0, 0, Bytes{0xB9})).names.size(), all);
  EXPO_ZChanageLan(1);
  EXPECT_EQ(Search(Query(0, 0, Bytes{})).names.size(), all);
}

TEST_F(GuideSearch, DistanceFilterAndDistanceReplacingTheScore) {
  ZEXPOSEARCHINFO q = Query(0, 0);
  q.lAround = 500;
  q.lLon = 116400000;  // A's own position
  q.lLat = 39900000;
  const EXPORESULT* r = nullptr;
  int32_t n = 0;
  ASSERT_EQ(EXPO_ZSearchExpoPOI(q, &r, &n), 1);
  // D (850 m east) and G (far) are outside the box; file order is kept.
  ASSERT_EQ(n, 5);
  const std::vector<std::pair<int32_t, int32_t>> positions = {
      {116400000, 39900000}, {116401000, 39900500}, {116402000, 39901000}, {116400000, 39903000}, {116399000, 39899000}};
  // The list is A, B, C, E, F. E lies about 334 m off and F about 140 m, so the distances do not
  // ascend: without a keyword nothing is sorted.
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(r[i].lLon, positions[static_cast<size_t>(i)].first);
    EXPECT_EQ(r[i].lLat, positions[static_cast<size_t>(i)].second);
    EXPECT_EQ(r[i].lMatch, GDEF_Global_Dist(q.lLon, q.lLat, r[i].lLon, r[i].lLat));
  }
  EXPECT_EQ(r[0].lMatch, 0);
  EXPECT_GT(r[1].lMatch, 0);

  // 100 m: B (1000 east, 500 north of A) is inside the box, F (1000 and
  // 1000 the other way) is not: 1000 > 100 x 8.98 microdegrees.
  q.lAround = 100;
  // At this latitude 10000 microdegrees east are about 850 m, so B's 1000 are about 85 m and fit
  // within 100, while F's 1000 to the south are about 111 m.
  ASSERT_EQ(EXPO_ZSearchExpoPOI(q, &r, &n), 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(TextOf(r[1].wzName), Gbk("国际会议中心东厅北门"));

  // With a keyword the distances are what the keyword-sorted list sorts by.
  q = Query(0, 0, Gbk("馆"));
  q.lAround = 2000;
  q.lLon = 116410000;  // at D
  q.lLat = 39900000;
  const Found f = Search(q);
  // From D the others lie about 690, 850 and 940 m away, which is the order here. By score alone
  // the last name, with 1000 - 999 = 1, would come first.
  EXPECT_EQ(f.names, (std::vector<Bytes>{Gbk("中国馆"), Gbk("未来科技馆"), Gbk("中国国家馆"), Gbk("茶馆")}));
  EXPECT_TRUE(std::is_sorted(f.matches.begin(), f.matches.end()));
  EXPECT_EQ(f.matches[0], 2);  // D at distance 0 keeps its score
}

// An unknown language is not an error: the call still returns 1, as Search checks, and the list is
// empty. TearDown puts language 0 back for the next test.
TEST_F(GuideSearch, UnknownLanguageFindsNothing) {
  EXPO_ZChanageLan(2);
  EXPECT_TRUE(Search(Query(0, 0)).names.empty());
}

}  // namespace
