/*
 * Checks what the guide getters return for an intact fixture guide, for a closed engine and for a
 * guide without its picture file. Most tests go from a list to its details: a search supplies
 * entries whose offsets the detail and picture getters then follow. The language is process-wide
 * state, so a test that switches it asks again before it compares texts. Result arrays belong to
 * the engine, which is why the helpers copy them into vectors. The expected texts, ids and counts
 * are those of the fixture files and must change together with them.
 */
#include <filesystem>
#include <functional>
#include <string>

#include "guide_test_util.h"
#include "locengines/fairguide/expo_api.h"
#include "locengines/fairguide/guide_search.h"

using namespace fairguide_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Search results of a plain search, keyed by the order of the fixture.
std::vector<EXPORESULT> SearchAll() {
  // The copy lets a test keep its results across later searches and language changes.
  const EXPORESULT* r = nullptr;
  int32_t n = 0;
  EXPECT_EQ(GDEF_ZSearchExpoPOI(ZEXPOSEARCHINFO{}, &r, &n), 1);
  return std::vector<EXPORESULT>(r, r + n);
}

// Expects 1 for an unknown type too, because finding no route is a valid answer with a count of 0.
std::vector<ZEXPOTRRESULT> Routes(int32_t type) {
  const ZEXPOTRRESULT* r = nullptr;
  int32_t n = 0;
  EXPECT_EQ(GDEF_ZSearchTR(type, &r, &n), 1);
  return std::vector<ZEXPOTRRESULT>(r, r + n);
}

TEST(GuideClosed, EveryGetterSaysNotOpen) {
  // Closes whatever an earlier test in the same process may have left open.
  GDEF_ZFinalRelease();
  const ZExpoBaseHead* base;
  const ZExpoTxtData* intro;
  const ZExpoNameData* names;
  const EXPODETAIL* detail;
  const EXPORESULT* results;
  const ZExpoTRType* types;
  const ZEXPOTRRESULT* routes;
  const ZEXPOTRDETAIL* trDetail;
  ExpoPicList pics;
  int32_t n = 0;
  EXPORESULT poi;
  // An offset other than zero, so that the answer -1 comes from the closed guide and not from an
  // entry without a detail.
  poi.lHeadOff = 400;
  ZEXPOTRRESULT route;
  route.lDetailOff = 400;
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"base", [&] { return GDEF_ZGetExpoBase(&base); }},
      {"intro", [&] { return GDEF_ZGetExpoIntro(&intro); }},
      {"classes", [&] { return GDEF_ZGetClassName(&names, &n); }},
      {"areas", [&] { return GDEF_ZGetAreaName(&names, &n); }},
      {"detail", [&] { return GDEF_ZGetPOIDetail(poi, &detail); }},
      {"search", [&] { return GDEF_ZSearchExpoPOI(ZEXPOSEARCHINFO{}, &results, &n); }},
      {"intro pictures", [&] { return GDEF_ZGetExpoInfoPicData(ZExpoTxtData{}, &pics); }},
      {"poi pictures", [&] { return GDEF_ZGetPOIPicData(poi, &pics, &n); }},
      {"route pictures", [&] { return GDEF_ZGetTRPicData(route, &pics, &n); }},
      {"route section", [&] { return GDEF_ZInitTR(); }},
      {"route types", [&] { return GDEF_ZGetTRType(&types, &n); }},
      {"routes", [&] { return GDEF_ZSearchTR(0, &routes, &n); }},
      {"route detail", [&] { return GDEF_ZSearchTRDetail(route, &trDetail); }},
  };
  // The name is printed on failure, since the calls all share this one line.
  for (const auto& [what, call] : calls) EXPECT_EQ(call(), -1) << what;
}

TEST(GuideOpen, RefusesMissingFilesAndLongDirectories) {
  EXPECT_EQ(GDEF_ZInitialize("/nonexistent/guide"), -1);
  EXPECT_EQ(GDEF_ZInitialize(nullptr), -1);
  // 256 bytes of directory are too many even when the path exists.
  std::string dir = FixtureDir();
  // Pads with slashes to exactly 256 bytes, which still names the same directory. The fixture path
  // has to be shorter than that, or the unsigned subtraction would wrap round.
  dir += std::string(256 - dir.size(), '/');
  EXPECT_EQ(GDEF_ZInitialize(dir.c_str()), -1);
  // One byte less, 255, is the longest directory accepted. The same path now opens, so the refusal
  // above was about the length alone.
  dir.pop_back();
  EXPECT_EQ(GDEF_ZInitialize(dir.c_str()), 1);
  EXPECT_EQ(GDEF_ZFinalRelease(), 1);
}

using GuideDb = OpenGuide;

TEST_F(GuideDb, BaseHead) {
  const ZExpoBaseHead* b = nullptr;
  ASSERT_EQ(EXPO_ZGetExpoBase(&b), 1);
  EXPECT_EQ(b->ucClassNum, 3);
  EXPECT_EQ(b->ucAreaNum, 2);
  EXPECT_EQ(b->lPoiCount, 8);
  EXPECT_EQ(b->lPosLon, 116397000);
  EXPECT_EQ(b->lPosLan, 39916000);
  ASSERT_EQ(b->ucEntryNum, 2);
  // The vector must agree with the count read from the head, and its size is checked before it is
  // indexed.
  ASSERT_EQ(b->stCoordEntry.size(), 2u);
  EXPECT_EQ(b->stCoordEntry[1].lLon, 116391000);
  EXPECT_EQ(b->stCoordEntry[1].lLan, 39911000);
  ASSERT_EQ(b->stCoordExit.size(), 1u);
  EXPECT_EQ(b->stCoordExit[0].lLon, 116392000);
  EXPECT_EQ(GDEF_ZFreeExpoBaseHead(), 0);
}

TEST_F(GuideDb, IntroductionPerLanguage) {
  const ZExpoTxtData* t = nullptr;
  ASSERT_EQ(EXPO_ZGetExpoIntro(&t), 1);
  EXPECT_EQ(TextOf(t->wzName), Gbk("博览会"));
  EXPECT_EQ(TextOf(t->wzAreaInfo), Gbk("占地五平方公里"));
  EXPECT_EQ(TextOf(t->wzConsInfo), Gbk("建于二〇一〇年"));
  EXPECT_EQ(TextOf(t->wzHisInfo), Gbk("历史悠久的盛会"));
  EXPECT_TRUE(t->wzSquareInfo.empty());  // length 0: absent
  // Each text carries two zero bytes behind it.
  ASSERT_EQ(t->wzName.size(), Gbk("博览会").size() + 2);
  EXPECT_EQ(t->wzName.back(), 0);
  EXPECT_EQ(t->usImageNum, 3);
  EXPECT_NE(t->dwImagePics, 0);

  // The introduction is fetched again after the switch, because the language decides which
  // directory the getter reads.
  EXPO_ZChanageLan(1);
  ASSERT_EQ(EXPO_ZGetExpoIntro(&t), 1);
  EXPECT_EQ(TextOf(t->wzName), Ascii("The Expo"));
  EXPECT_EQ(TextOf(t->wzHisInfo), Ascii("A long history"));

  // A language that is neither 0 nor 1 has no introduction, which gives 0 although the guide is
  // open.
  EXPO_ZChanageLan(2);
  EXPECT_EQ(EXPO_ZGetExpoIntro(&t), 0);
}

struct NameCase {
  int32_t language;
  std::vector<std::pair<int16_t, Bytes>> classes;
  std::vector<std::pair<int16_t, Bytes>> areas;
};

// Turns the id and name pairs into a value that compares as a whole, so a wrong order or a missing
// entry fails too. Route types go through it as well.
std::vector<std::pair<int16_t, Bytes>> Names(const ZExpoNameData* list, int32_t n) {
  std::vector<std::pair<int16_t, Bytes>> out;
  for (int32_t i = 0; i < n; ++i) out.emplace_back(list[i].sId, list[i].name);
  return out;
}

// With the unknown language 2 the class list is empty, while the areas keep their ids with empty
// names. Both getters still answer 1.
TEST_F(GuideDb, ClassAndAreaNamesPerLanguage) {
  const NameCase cases[] = {
      {0, {{11, Gbk("展馆")}, {12, Gbk("餐饮")}, {13, Gbk("服务")}}, {{21, Gbk("东区")}, {22, Gbk("西区")}}},
      // A class without an English name is left out; areas keep theirs empty.
      {1, {{11, Ascii("Halls")}, {12, Ascii("Dining")}}, {{21, Ascii("East")}, {22, {}}}},
      {2, {}, {{21, {}}, {22, {}}}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.language);
    EXPO_ZChanageLan(c.language);
    const ZExpoNameData* list = nullptr;
    // Starts at -1, so a getter that finds nothing must really write its 0.
    int32_t n = -1;
    ASSERT_EQ(EXPO_ZGetClassName(&list, &n), 1);
    EXPECT_EQ(Names(list, n), c.classes);
    ASSERT_EQ(EXPO_ZGetAreaName(&list, &n), 1);
    EXPECT_EQ(Names(list, n), c.areas);
  }
}

TEST_F(GuideDb, PoiDetailPerLanguage) {
  std::vector<EXPORESULT> all = SearchAll();
  ASSERT_EQ(all.size(), 7u);
  const EXPODETAIL* d = nullptr;
  ASSERT_EQ(EXPO_ZGetPOIDetail(all[0], &d), 1);
  EXPECT_EQ(TextOf(d->wzAddr), Gbk("一号路"));
  EXPECT_EQ(TextOf(d->wzInfo), Gbk("国家馆介绍"));
  EXPECT_EQ(TextOf(d->wzTel), Ascii("010-1234"));
  EXPECT_EQ(d->lImageNum, 2);
  EXPECT_NE(d->dwImagePics, 0);
  EXPECT_EQ(d->lLon, 116400000);
  EXPECT_EQ(d->lLan, 39900000);

  // C has no telephone and no Chinese information: absent texts.
  ASSERT_EQ(EXPO_ZGetPOIDetail(all[2], &d), 1);
  // An absent text is fully empty, without even the two zero bytes that a present text carries.
  EXPECT_TRUE(d->wzTel.empty());
  EXPECT_TRUE(d->wzInfo.empty());
  EXPECT_EQ(TextOf(d->wzAddr), Gbk("三号路"));
  // D counts pictures but has no table offset; B has none: both keep 0.
  ASSERT_EQ(EXPO_ZGetPOIDetail(all[1], &d), 1);
  EXPECT_EQ(d->lImageNum, 0);
  EXPECT_EQ(d->dwImagePics, 0);

  EXPO_ZChanageLan(1);
  // Searches again, so the entry handed to the detail getter comes from the English records.
  all = SearchAll();
  ASSERT_EQ(EXPO_ZGetPOIDetail(all[2], &d), 1);
  EXPECT_EQ(TextOf(d->wzInfo), Ascii("Tomorrow's things"));
  EXPECT_EQ(TextOf(d->wzAddr), Ascii("Road 3"));

  // A head offset of zero means no detail. The other fields stay valid, so only the offset can
  // cause the 0.
  EXPORESULT noHead = all[0];
  noHead.lHeadOff = 0;
  EXPECT_EQ(EXPO_ZGetPOIDetail(noHead, &d), 0);
  EXPO_ZChanageLan(2);
  // The same entry answered in Chinese above, so here the unknown language alone makes it fail.
  EXPECT_EQ(EXPO_ZGetPOIDetail(all[0], &d), 0);
}

TEST_F(GuideDb, PoiPictures) {
  const std::vector<EXPORESULT> all = SearchAll();
  ExpoPicList pics;
  int32_t n = -1;
  ASSERT_EQ(EXPO_ZGetPOIPicData(all[0], &pics, &n), 1);
  ASSERT_EQ(n, 2);
  Bytes first = Ascii("PIC-A1");
  // The tail holds the bytes 0 to 39, which makes 6 + 40 = 46 bytes. It includes a zero byte, so a
  // copy that stopped at the end of a string would come out short.
  for (int i = 0; i < 40; ++i) first.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(pics[0].dwPicLen, 46);
  EXPECT_EQ(pics[0].ucDataPics, first);
  EXPECT_EQ(pics[1].ucDataPics, Ascii("PIC-A2"));

  // B has no pictures, D a count but no table: empty list, count 0.
  for (size_t k : {1u, 3u}) {
    ASSERT_EQ(EXPO_ZGetPOIPicData(all[k], &pics, &n), 1) << k;
    EXPECT_EQ(n, 0);
    // The list still held two pictures from the call before, so this also shows that the getter
    // clears what it is given.
    EXPECT_TRUE(pics.empty());
  }
  ASSERT_EQ(EXPO_ZGetPOIPicData(all[2], &pics, &n), 1);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(pics[0].ucDataPics, Ascii("PIC-C1"));
  EXPECT_EQ(EXPO_ZFreePicData(&pics, n), 0);
  EXPECT_TRUE(pics.empty());
}

TEST_F(GuideDb, IntroductionPicturesThreeTimesInARow) {
  const ZExpoTxtData* t = nullptr;
  ASSERT_EQ(EXPO_ZGetExpoIntro(&t), 1);
  // A copy, because the engine's own data is const and the picture count is changed further down.
  ZExpoTxtData intro = *t;
  ExpoPicList pics;
  // The same list is passed each time and must hold 3 pictures after each round, not 6 or 9: a
  // call replaces the contents and does not append.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(EXPO_ZGetExpoInfoPicData(intro, &pics), 1);
    ASSERT_EQ(pics.size(), 3u);
    EXPECT_EQ(pics[0].ucDataPics, Ascii("INTRO-1"));
    EXPECT_EQ(pics[1].dwPicLen, 21);
    EXPECT_EQ(pics[2].ucDataPics, Ascii("INTRO-3"));
  }
  EXPO_ZFreePicData(&pics, 3);
  EXPECT_TRUE(pics.empty());
  // Only the low 16 bits of the count are a count; 0 pictures is an empty list.
  intro.usImageNum = 0;
  ASSERT_EQ(EXPO_ZGetExpoInfoPicData(intro, &pics), 1);
  EXPECT_TRUE(pics.empty());
}

TEST_F(GuideDb, PicturesNeedThePictureFile) {
  namespace fs = std::filesystem;
  const std::string dir = ::testing::TempDir() + "/fairguide_nopic";
  fs::create_directories(dir);
  fs::copy_file(fs::path(FixtureDir()) / "expopoi.pdt", fs::path(dir) / "expopoi.pdt", fs::copy_options::overwrite_existing);
  // Opening needs only the guide file. The missing picture file shows later, when pictures are
  // asked for, as -1.
  ASSERT_EQ(GDEF_ZInitialize(dir.c_str()), 1);
  const std::vector<EXPORESULT> all = SearchAll();
  ExpoPicList pics;
  int32_t n = 0;
  const ZExpoTxtData* t = nullptr;
  ASSERT_EQ(EXPO_ZGetExpoIntro(&t), 1);
  EXPECT_EQ(EXPO_ZGetExpoInfoPicData(*t, &pics), -1);
  EXPECT_EQ(EXPO_ZGetPOIPicData(all[0], &pics, &n), -1);
}

TEST_F(GuideDb, RouteTypesAndRoutes) {
  const ZExpoTRType* types = nullptr;
  int32_t n = 0;
  ASSERT_EQ(EXPO_ZGetTRtype(&types, &n), 1);
  EXPECT_EQ(Names(types, n), (std::vector<std::pair<int16_t, Bytes>>{{1, Gbk("经典路线")}, {2, Gbk("亲子路线")}}));

  // Type 0 selects the routes of all types in file order, 2 a single type, and 9 does not occur,
  // which gives an empty list and no error.
  struct {
    int32_t type;
    std::vector<Bytes> names;
  } const searches[] = {
      {0, {Gbk("经典一日游"), Gbk("经典半日游"), Gbk("亲子游")}},
      {2, {Gbk("亲子游")}},
      {9, {}},
  };
  for (const auto& s : searches) {
    std::vector<Bytes> got;
    for (const ZEXPOTRRESULT& r : Routes(s.type)) {
      got.push_back(TextOf(r.usTRName));
      EXPECT_GT(r.lDetailOff, 0);
    }
    EXPECT_EQ(got, s.names) << "type " << s.type;
  }

  EXPO_ZChanageLan(1);
  ASSERT_EQ(EXPO_ZGetTRtype(&types, &n), 1);
  EXPECT_EQ(Names(types, n), (std::vector<std::pair<int16_t, Bytes>>{{1, Ascii("Classic")}, {2, Ascii("Family")}}));
  const std::vector<ZEXPOTRRESULT> english = Routes(1);
  ASSERT_EQ(english.size(), 2u);
  EXPECT_EQ(TextOf(english[1].usTRName), Ascii("Classic half day"));

  EXPO_ZChanageLan(2);
  // An unknown language gives -1 here, unlike the introduction and the POI detail, which answer 0.
  EXPECT_EQ(EXPO_ZGetTRtype(&types, &n), -1);
}

TEST_F(GuideDb, RouteDetailAndPictures) {
  const std::vector<ZEXPOTRRESULT> routes = Routes(0);
  ASSERT_EQ(routes.size(), 3u);
  const ZEXPOTRDETAIL* d = nullptr;
  ASSERT_EQ(EXPO_ZSearchTRDetail(routes[0], &d), 1);
  EXPECT_EQ(TextOf(d->usEntryExit), Gbk("东门进西门出"));
  EXPECT_EQ(TextOf(d->usInfo), Gbk("看主要场馆"));
  EXPECT_EQ(TextOf(d->usTime), Gbk("八小时"));
  EXPECT_EQ(TextOf(d->usEatery), Gbk("美食广场"));
  EXPECT_EQ(TextOf(d->usParty), Gbk("不限"));
  EXPECT_EQ(TextOf(d->usPOI), Gbk("中国馆"));
  EXPECT_EQ(d->usImageNum, 1);
  EXPECT_NE(d->dwImagePics, 0);
  ASSERT_EQ(EXPO_ZSearchTRDetail(routes[1], &d), 1);
  // The second route has neither this text nor pictures, and its detail still answers 1 with the
  // fields left empty.
  EXPECT_TRUE(d->usEatery.empty());
  EXPECT_EQ(d->usImageNum, 0);

  ExpoPicList pics;
  int32_t n = 0;
  ASSERT_EQ(EXPO_ZGetTRPicData(routes[0], &pics, &n), 1);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(pics[0].ucDataPics, Ascii("ROUTE-1"));
  // A route without pictures is a success with count 0, so callers have to look at the count and
  // not only at the result.
  ASSERT_EQ(EXPO_ZGetTRPicData(routes[2], &pics, &n), 1);
  EXPECT_EQ(n, 0);

  // Route texts are the same in either language.
  EXPO_ZChanageLan(1);
  // The route list is read again in English to show that its offsets still lead to the shared
  // Chinese texts.
  const std::vector<ZEXPOTRRESULT> english = Routes(0);
  ASSERT_EQ(EXPO_ZSearchTRDetail(english[2], &d), 1);
  EXPECT_EQ(TextOf(d->usPOI), Gbk("科技馆"));
}

}  // namespace
