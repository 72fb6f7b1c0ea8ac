// Guides with truncated files and wild offsets, lengths and counts: every
// getter gives an error result or a bounded answer, never a crash (the asan
// preset turns any stray read into a failure).
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <unistd.h>
#include <string>

#include "guide_test_util.h"
#include "locengines/common/scrambler.h"
#include "locengines/fairguide/guide_search.h"

using namespace fairguide_test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads in binary mode and through a streambuf iterator, which does not skip whitespace, so the
// bytes in memory match the file one for one.
Bytes Load(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void Save(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Little-endian read without a bounds check, so the caller needs at + 3 inside the vector. The top
// byte is widened to unsigned before its shift, because as an int a byte of 0x80 or more would not
// fit when shifted by 24.
uint32_t Get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Overwrites four bytes in place and never grows the vector; a case that appends entries has to
// resize first. 0x7FFFFFF0 is stored as F0 FF FF 7F.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Places in the fixture, found by walking it the way the format says.
constexpr size_t kCells = 332 + 68 * 5;
// A cell is 12 bytes with its POI count at +0 and the offset of its Chinese records at +4, so the
// first cell's records are found through byte 672 + 4 = 676.
size_t FirstPoi(const Bytes& poi) { return Get32(poi, kCells + 4); }  // A, Chinese
size_t FirstHead(const Bytes& poi) { return Get32(poi, FirstPoi(poi) + 8); }
size_t RouteSection(const Bytes& poi) { return Get32(poi, 108); }
// Skips the 4-byte section head and reads the field at +8 of the first route type. These helpers
// follow offsets in the vector they are given, so they must run while the fields they pass through
// are still intact.
size_t FirstRoute(const Bytes& poi) { return Get32(poi, RouteSection(poi) + 4 + 8); }
size_t FirstRouteHead(const Bytes& poi) { return Get32(poi, FirstRoute(poi) + 4); }

struct Answers {
  // The starting value -2 is none of the results 1, 0 and -1, so a getter that was not asked can
  // be told from one that failed. introPics keeps it when there is no introduction to take
  // pictures from.
  int32_t init = -2, base = -2, intro = -2, classes = -2, areas = -2, search = -2, detail = -2, poiPics = -2,
          introPics = -2, types = -2, routes = -2, routeDetail = -2, routePics = -2;
  std::vector<EXPORESULT> found;
  ExpoPicList pictures;
  std::vector<ZEXPOTRRESULT> routeList;
};

// Asks every getter, feeding each the results of the ones before.
Answers AskEverything(const std::string& dir) {
  Answers a;
  // The language is process-wide state that an earlier test may have changed, so it is set before
  // the guide is opened.
  GDEF_ZChanageLan(0);
  a.init = GDEF_ZInitialize(dir.c_str());
  const ZExpoBaseHead* base;
  a.base = GDEF_ZGetExpoBase(&base);
  const ZExpoTxtData* intro = nullptr;
  a.intro = GDEF_ZGetExpoIntro(&intro);
  const ZExpoNameData* names;
  int32_t n = 0;
  a.classes = GDEF_ZGetClassName(&names, &n);
  a.areas = GDEF_ZGetAreaName(&names, &n);
  const EXPORESULT* r = nullptr;
  a.search = GDEF_ZSearchExpoPOI(ZEXPOSEARCHINFO{}, &r, &n);
  // Copied at once, because the result array belongs to the engine and the keyword search below
  // replaces it.
  if (a.search == 1) a.found.assign(r, r + n);
  EXPORESULT first = a.found.empty() ? EXPORESULT{} : a.found[0];
  // Without a search result the detail and picture getters are still asked, with a made-up offset.
  // It is not zero, since a zero head offset already means that the POI has no detail.
  if (a.found.empty()) first.lHeadOff = 400;
  // Keyword scoring walks every name too.
  ZEXPOSEARCHINFO keyed;
  keyed.wzKeyWord = Gbk("中国馆");
  GDEF_ZSearchExpoPOI(keyed, &r, &n);
  const EXPODETAIL* detail;
  a.detail = GDEF_ZGetPOIDetail(first, &detail);
  a.poiPics = GDEF_ZGetPOIPicData(first, &a.pictures, &n);
  // The pointer is used only after an answer of 1; with any other result the picture getter is
  // skipped.
  if (intro != nullptr && a.intro == 1) {
    ExpoPicList introPics;
    a.introPics = GDEF_ZGetExpoInfoPicData(*intro, &introPics);
  }
  const ZExpoTRType* types;
  a.types = GDEF_ZGetTRType(&types, &n);
  const ZEXPOTRRESULT* routes = nullptr;
  a.routes = GDEF_ZSearchTR(0, &routes, &n);
  if (a.routes == 1) a.routeList.assign(routes, routes + n);
  ZEXPOTRRESULT route = a.routeList.empty() ? ZEXPOTRRESULT{} : a.routeList[0];
  if (a.routeList.empty()) route.lDetailOff = 400;
  const ZEXPOTRDETAIL* routeDetail;
  a.routeDetail = GDEF_ZSearchTRDetail(route, &routeDetail);
  ExpoPicList routePics;
  a.routePics = GDEF_ZGetTRPicData(route, &routePics, &n);
  // Everything needed later has been copied into the answers by now. Releasing here also lets the
  // next run open its own files from a closed state.
  GDEF_ZFinalRelease();
  return a;
}

class DamagedGuide : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's guides.
    dir_ = fs::path(::testing::TempDir()) / ("fairguide_damaged_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    poi_ = Load(fs::path(FixtureDir()) / "expopoi.pdt");
    pic_ = Load(fs::path(FixtureDir()) / "expopic.pdt");
    // Guards the fixed offsets used by the cases: the six cells end at 672 + 6 * 12 = 744, so
    // edits in the header and the cells stay inside the vector.
    ASSERT_GT(poi_.size(), 1000u);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes both files on each call, even when only one was damaged, so nothing from the previous
  // case remains on disk.
  Answers Run(const Bytes& poi, const Bytes& pic) {
    Save(dir_ / "expopoi.pdt", poi);
    Save(dir_ / "expopic.pdt", pic);
    return AskEverything(dir_.string());
  }

  fs::path dir_;
  Bytes poi_;
  Bytes pic_;
};

// The baseline for the damage cases: with the files untouched each getter answers 1, so a 0 or -1
// further down comes from the damage and not from the fixture.
TEST_F(DamagedGuide, IntactGuideAnswersEverything) {
  const Answers a = Run(poi_, pic_);
  for (int32_t rc : {a.init, a.base, a.intro, a.classes, a.areas, a.search, a.detail, a.poiPics, a.introPics, a.types,
                     a.routes, a.routeDetail, a.routePics}) {
    EXPECT_EQ(rc, 1);
  }
  EXPECT_EQ(a.found.size(), 7u);
  EXPECT_EQ(a.pictures.size(), 2u);
}

// One row of the table: apply edits private copies of the two files, and expect checks the answers
// the engine gave for them.
struct Damage {
  const char* what;
  std::function<void(Bytes& poi, Bytes& pic)> apply;
  std::function<void(const Answers&)> expect;
};

TEST_F(DamagedGuide, Table) {
  // Each row damages one place and names the getters that must notice it. A count or offset that
  // cannot be followed gives 0, an overlong name is cut, and a single unreadable picture comes
  // back empty while its neighbours survive.
  const Damage cases[] = {
      {"guide shorter than its base head", [](Bytes& poi, Bytes&) { poi.resize(200); },
       [](const Answers& a) {
         // 200 bytes end before the base head does at 292, so opening fails and the search reports
         // a closed guide with -1 rather than a damaged one with 0.
         EXPECT_EQ(a.init, -1);
         EXPECT_EQ(a.search, -1);
       }},
      {"guide cut inside the introduction", [](Bytes& poi, Bytes&) { poi.resize(300); },
       [](const Answers& a) {
         // 300 bytes hold the whole base head, which is enough to open, but the first introduction
         // directory needs bytes up to 312 and the class records start at 332. The guide is open,
         // so the failing getters say 0 and not -1.
         EXPECT_EQ(a.init, 1);
         EXPECT_EQ(a.base, 1);
         EXPECT_EQ(a.intro, 0);
         EXPECT_EQ(a.classes, 0);
         EXPECT_EQ(a.areas, 0);
         EXPECT_EQ(a.search, 0);
         EXPECT_EQ(a.types, 0);
         EXPECT_EQ(a.routes, 0);
       }},
      {"negative POI count in a cell", [](Bytes& poi, Bytes&) { Put32(poi, kCells, 0xFFFFFFFF); },
       [](const Answers& a) { EXPECT_EQ(a.search, 0); }},
      {"huge POI count in a cell", [](Bytes& poi, Bytes&) { Put32(poi, kCells, 0x7FFFFFFF); },
       [](const Answers& a) { EXPECT_EQ(a.search, 0); }},
      {"cell records past the end", [](Bytes& poi, Bytes&) { Put32(poi, kCells + 4, 0x7FFFFFF0); },
       [](const Answers& a) { EXPECT_EQ(a.search, 0); }},
      {"cell records at a negative offset", [](Bytes& poi, Bytes&) { Put32(poi, kCells + 4, 0x80000000); },
       [](const Answers& a) { EXPECT_EQ(a.search, 0); }},
      {"class count beyond the file", [](Bytes& poi, Bytes&) { poi[112] = 255; },
       [](const Answers& a) {
         // The class count is the first byte of the base head. 255 classes would need 255 * 68 =
         // 17340 bytes of records, and they also push the computed start of the cells away, so the
         // search fails along with the names.
         EXPECT_EQ(a.classes, 0);
         EXPECT_EQ(a.search, 0);
       }},
      {"name length beyond the record", [](Bytes& poi, Bytes&) { Put16(poi, FirstPoi(poi) + 2, 0xFFFF); },
       [](const Answers& a) {
         // The length at +2 of the record claims 65535 bytes while the name field holds 128, from
         // +20 to the record's end at 148. The search still succeeds, and the two bytes behind the
         // longest possible name must be zero.
         ASSERT_EQ(a.search, 1);
         ASSERT_FALSE(a.found.empty());
         EXPECT_EQ(a.found[0].wzName[128], 0);  // cut to the record's 128 bytes
         EXPECT_EQ(a.found[0].wzName[129], 0);
       }},
      {"detail head past the end", [](Bytes& poi, Bytes&) { Put32(poi, FirstPoi(poi) + 8, 0x7FFFFF00); },
       [](const Answers& a) {
         // Both getters go through the head offset at +8 of the record, so one bad offset stops
         // them both.
         EXPECT_EQ(a.detail, 0);
         EXPECT_EQ(a.poiPics, 0);
       }},
      {"text offset past the end gives zero bytes",
       [](Bytes& poi, Bytes&) {
         // The offset of the text sits in the detail head and its length in the POI record, so
         // both places are changed to ask for 65535 bytes far outside the file. One unreadable
         // text does not fail the whole detail.
         Put32(poi, FirstHead(poi) + 4, 0x7FFFFF00);
         Put16(poi, FirstPoi(poi) + 4, 0xFFFF);
       },
       [](const Answers& a) { EXPECT_EQ(a.detail, 1); }},
      {"huge picture count", [](Bytes& poi, Bytes&) { Put32(poi, FirstHead(poi) + 12, 0x7FFFFFFF); },
       [](const Answers& a) { EXPECT_EQ(a.poiPics, 0); }},
      {"negative picture count", [](Bytes& poi, Bytes&) { Put32(poi, FirstHead(poi) + 12, 0x80000000); },
       [](const Answers& a) {
         // Read as a signed number the count is below zero. It is taken as no pictures, which is a
         // valid answer with an empty list, unlike the huge count above, which is damage.
         EXPECT_EQ(a.poiPics, 1);
         EXPECT_TRUE(a.pictures.empty());
       }},
      {"picture table past the end", [](Bytes& poi, Bytes&) { Put32(poi, FirstHead(poi), 0x7FFFFF00); },
       [](const Answers& a) { EXPECT_EQ(a.poiPics, 0); }},
      {"picture size beyond the picture file",
       [](Bytes& poi, Bytes& pic) { Put32(pic, Get32(poi, FirstHead(poi)) + 4, 0xFFFFFFF0); },
       [](const Answers& a) {
         // The first field of the detail head locates a table in the picture file with 8 bytes per
         // entry, offset then size. Only the first entry is spoiled, so the list keeps both places
         // and the second picture still has its 6 bytes.
         ASSERT_EQ(a.poiPics, 1);
         ASSERT_EQ(a.pictures.size(), 2u);
         EXPECT_EQ(a.pictures[0].dwPicLen, 0);  // handed out empty
         EXPECT_TRUE(a.pictures[0].ucDataPics.empty());
         EXPECT_EQ(a.pictures[1].dwPicLen, 6);
       }},
      {"picture offset beyond the picture file",
       [](Bytes& poi, Bytes& pic) { Put32(pic, Get32(poi, FirstHead(poi)), 0x7FFFFFFF); },
       [](const Answers& a) {
         // The list length is asserted first because the next line indexes into it.
         ASSERT_EQ(a.pictures.size(), 2u);
         EXPECT_EQ(a.pictures[0].dwPicLen, 0);
       }},
      // What a call hands out is bounded by the files themselves.
      {"a picture table naming more than the picture file",
       [](Bytes& poi, Bytes& pic) {
         // Both values are the original length: it is where the new table begins and also the size
         // each entry claims. Each entry alone lies inside the file, but 3000 of them together ask
         // for 3000 times the original bytes, so only a limit on the total can refuse them.
         const size_t whole = pic.size();
         const size_t table = pic.size();
         for (int i = 0; i < 3000; ++i) {
           // The entry is appended before it is written, and the two writes then address its
           // offset and size from the new end.
           pic.resize(pic.size() + 8);
           Put32(pic, pic.size() - 8, 0);
           Put32(pic, pic.size() - 4, static_cast<uint32_t>(whole));
         }
         Put32(poi, FirstHead(poi), static_cast<uint32_t>(table));
         Put32(poi, FirstHead(poi) + 12, 3000);
       },
       [](const Answers& a) {
         EXPECT_EQ(a.poiPics, 0);
         EXPECT_TRUE(a.pictures.empty());
         EXPECT_EQ(a.introPics, 1);  // the other tables are still sound
       }},
      {"a picture table naming the whole file once",
       [](Bytes& poi, Bytes& pic) {
         // The 8 bytes of the new entry are counted too, so the picture spans the complete file
         // including its own table. The total equals the file size exactly, and that limit still
         // has to be accepted.
         const size_t whole = pic.size() + 8;
         const size_t table = pic.size();
         pic.resize(pic.size() + 8);
         Put32(pic, table, 0);
         Put32(pic, table + 4, static_cast<uint32_t>(whole));
         Put32(poi, FirstHead(poi), static_cast<uint32_t>(table));
         Put32(poi, FirstHead(poi) + 12, 1);
       },
       [](const Answers& a) {
         ASSERT_EQ(a.poiPics, 1);
         ASSERT_EQ(a.pictures.size(), 1u);
         EXPECT_EQ(static_cast<size_t>(a.pictures[0].dwPicLen), a.pictures[0].ucDataPics.size());
       }},
      {"cells sharing one run of records",
       [](Bytes& poi, Bytes&) {
         // Three classes times two areas make six cells. Cells 1 to 5 get the count and Chinese
         // offset of cell 0, so the same records would be returned six times; shared records are
         // refused even though each cell is readable by itself.
         for (size_t cell = 1; cell < 6; ++cell) {
           Put32(poi, kCells + 12 * cell, Get32(poi, kCells));
           Put32(poi, kCells + 12 * cell + 4, Get32(poi, kCells + 4));
         }
       },
       [](const Answers& a) {
         EXPECT_EQ(a.search, 0);
         EXPECT_TRUE(a.found.empty());
       }},
      {"cells overlapping by one record",
       [](Bytes& poi, Bytes&) { Put32(poi, kCells + 12 + 4, Get32(poi, kCells + 4) + 2 * 148); },
       [](const Answers& a) { EXPECT_EQ(a.search, 0); }},
      {"more POIs in the cells than the base head counts", [](Bytes& poi, Bytes&) { Put32(poi, 112 + 8, 6); },
       [](const Answers& a) { EXPECT_EQ(a.search, 0); }},
      {"picture file cut short", [](Bytes&, Bytes& pic) { pic.resize(10); },
       [](const Answers& a) {
         // The file exists and opens, so the answer is 0 for damage; -1 is kept for a picture file
         // that is not there.
         EXPECT_EQ(a.poiPics, 0);
         EXPECT_EQ(a.introPics, 0);
       }},
      {"introduction counting 65535 pictures", [](Bytes& poi, Bytes&) { Put16(poi, 294, 0xFFFF); },
       [](const Answers& a) { EXPECT_EQ(a.introPics, 0); }},
      {"introduction texts past the end", [](Bytes& poi, Bytes&) { Put32(poi, 292 + 12, 0x7FFFFFF0); },
       [](const Answers& a) { EXPECT_EQ(a.intro, 1); }},
      {"entrance count above ten", [](Bytes& poi, Bytes&) { poi[116] = 200; },
       [](const Answers& a) { EXPECT_EQ(a.base, 1); }},
      {"route section past the end", [](Bytes& poi, Bytes&) { Put32(poi, 108, 0xFFFFFFF0); },
       [](const Answers& a) {
         // As a signed number the offset is -16 and as an unsigned one it is far past the end, so
         // it is outside the file either way.
         EXPECT_EQ(a.types, 0);
         EXPECT_EQ(a.routes, 0);
         EXPECT_EQ(a.search, 1);  // the POIs do not need the routes
       }},
      {"route types beyond the file", [](Bytes& poi, Bytes&) { poi[RouteSection(poi)] = 255; },
       [](const Answers& a) {
         // The type count is the first byte of the section. 255 types of 80 bytes would need 20400
         // bytes behind the section head, and the routes are reached through those types, so both
         // getters fail.
         EXPECT_EQ(a.types, 0);
         EXPECT_EQ(a.routes, 0);
       }},
      {"route records past the end", [](Bytes& poi, Bytes&) { Put32(poi, RouteSection(poi) + 4 + 8, 0x7FFFFF00); },
       [](const Answers& a) { EXPECT_EQ(a.routes, 0); }},
      {"route name length beyond the record", [](Bytes& poi, Bytes&) { Put16(poi, FirstRoute(poi) + 2, 0xFFFF); },
       [](const Answers& a) {
         // A route record is 136 bytes, an 8-byte start and a 128-byte name, so an overlong name
         // is cut at the same length as a POI name.
         ASSERT_EQ(a.routes, 1);
         EXPECT_EQ(a.routeList[0].usTRName[128], 0);
       }},
      {"route detail head past the end", [](Bytes& poi, Bytes&) { Put32(poi, FirstRoute(poi) + 4, 0x7FFFFF00); },
       [](const Answers& a) {
         EXPECT_EQ(a.routeDetail, 0);
         EXPECT_EQ(a.routePics, 0);
       }},
      {"route picture count huge", [](Bytes& poi, Bytes&) { Put32(poi, FirstRouteHead(poi) + 180, 0x7FFFFFFF); },
       [](const Answers& a) {
         // The picture count at +180 of the head matters only to the picture getter; the texts of
         // the same route remain readable.
         EXPECT_EQ(a.routeDetail, 1);
         EXPECT_EQ(a.routePics, 0);
       }},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh copies for each row, so damage never adds up and the rows can be reordered.
    Bytes poi = poi_;
    Bytes pic = pic_;
    c.apply(poi, pic);
    c.expect(Run(poi, pic));
  }
}

TEST_F(DamagedGuide, ExactMatchesOnlyKeepFileOrder) {
  // Two POIs named exactly the key score 0 each: nothing to sort by, so the
  // results stay in file order (sorting ties would turn them round).
  Bytes poi = poi_;
  const Bytes name = Gbk("展览");
  for (size_t k : {1u, 2u}) {
    const size_t rec = FirstPoi(poi) + 148 * k;
    // Names are stored scrambled in the guide. The scrambling works in place, so it is done on a
    // copy and the plain bytes stay available as the search key.
    Bytes scrambled = name;
    AS_Encrypt_Code(scrambled.data(), static_cast<int32_t>(scrambled.size()), 0);
    // Clears the whole 128-byte name field, from +20 to +148, before the shorter name goes in, so
    // no bytes of the old name remain behind it.
    std::fill(poi.begin() + static_cast<std::ptrdiff_t>(rec + 20), poi.begin() + static_cast<std::ptrdiff_t>(rec + 148), 0);
    std::copy(scrambled.begin(), scrambled.end(), poi.begin() + static_cast<std::ptrdiff_t>(rec + 20));
    Put16(poi, rec + 2, static_cast<uint16_t>(name.size()));
  }
  Save(dir_ / "expopoi.pdt", poi);
  Save(dir_ / "expopic.pdt", pic_);
  GDEF_ZChanageLan(0);
  ASSERT_EQ(GDEF_ZInitialize(dir_.c_str()), 1);
  ZEXPOSEARCHINFO q;
  q.wzKeyWord = name;
  const EXPORESULT* r = nullptr;
  int32_t n = 0;
  ASSERT_EQ(GDEF_ZSearchExpoPOI(q, &r, &n), 1);
  // Only the two renamed POIs may match. The longitudes below tell them apart, since their names
  // and scores are equal.
  ASSERT_EQ(n, 2);
  EXPECT_EQ(r[0].lLon, 116401000);
  EXPECT_EQ(r[1].lLon, 116402000);
  EXPECT_EQ(r[0].lMatch, 0);
  EXPECT_EQ(r[1].lMatch, 0);
  GDEF_ZFinalRelease();
}

// The form of equal with four iterators also compares the lengths, so a list that lost its last
// entries is different and not a matching prefix.
bool SameNames(const std::vector<EXPORESULT>& a, const std::vector<EXPORESULT>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const EXPORESULT& x, const EXPORESULT& y) {
    return x.wzName == y.wzName && x.lHeadOff == y.lHeadOff && x.lLon == y.lLon && x.lLat == y.lLat;
  });
}

bool SameRoutes(const std::vector<ZEXPOTRRESULT>& a, const std::vector<ZEXPOTRRESULT>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ZEXPOTRRESULT& x, const ZEXPOTRRESULT& y) {
    return x.usTRName == y.usTRName && x.lDetailOff == y.lDetailOff;
  });
}

TEST_F(DamagedGuide, EveryTruncationIsAnAnswer) {
  // Cut both files at many lengths. A guide without its whole base head does
  // not open and every getter says so; an open one never says -1, and what a
  // getter does answer is what the intact guide answers, or a picture or
  // text left empty because its bytes are gone: a cut never invents data.
  const Answers intact = Run(poi_, pic_);
  ASSERT_EQ(intact.search, 1);
  ASSERT_EQ(intact.routes, 1);
  // The end of the base head at 292 is the border between a guide that does not open and one that
  // does.
  constexpr size_t kBaseHeadEnd = 112 + 180;
  // The step is odd, so the cuts fall at changing positions inside the records and fields. Around
  // the border the lengths are 276, which must not open, and 299, which must.
  for (size_t len = 0; len <= poi_.size(); len += 23) {
    SCOPED_TRACE(len);
    Bytes poi(poi_.begin(), poi_.begin() + static_cast<std::ptrdiff_t>(len));
    // The picture file is cut at the same length as the guide but may be the shorter of the two,
    // so the end is clamped to its size.
    Bytes pic(pic_.begin(), pic_.begin() + static_cast<std::ptrdiff_t>(std::min(len, pic_.size())));
    const Answers a = Run(poi, pic);
    // introPics is left out because it stays at -2 when the introduction could not be read, which
    // would break the check for 0 or 1.
    const int32_t all[] = {a.base, a.intro, a.classes, a.areas, a.search, a.detail, a.poiPics, a.types, a.routes,
                           a.routeDetail, a.routePics};
    if (len < kBaseHeadEnd) {
      EXPECT_EQ(a.init, -1);
      for (int32_t rc : all) EXPECT_EQ(rc, -1);
      EXPECT_TRUE(a.found.empty());
      continue;
    }
    EXPECT_EQ(a.init, 1);
    EXPECT_EQ(a.base, 1);
    for (int32_t rc : all) EXPECT_TRUE(rc == 0 || rc == 1) << rc;
    // A search is all or nothing: it returns the complete list of the intact guide or no results,
    // never the part that could still be read.
    if (a.search == 1) {
      EXPECT_TRUE(SameNames(a.found, intact.found));
    } else {
      EXPECT_TRUE(a.found.empty());
    }
    if (a.routes == 1) {
      EXPECT_TRUE(SameRoutes(a.routeList, intact.routeList));
    }
    // With an empty result list the pictures were asked for through the made-up offset 400, so
    // they belong to no known POI and cannot be compared.
    if (a.poiPics == 1 && !a.found.empty()) {
      ASSERT_EQ(a.pictures.size(), intact.pictures.size());
      for (size_t i = 0; i < a.pictures.size(); ++i) {
        EXPECT_TRUE(a.pictures[i].ucDataPics.empty() || a.pictures[i].ucDataPics == intact.pictures[i].ucDataPics) << i;
      }
    }
  }
  // The whole guide, read through the same cut, answers everything.
  const Answers whole = Run(poi_, pic_);
  EXPECT_TRUE(SameNames(whole.found, intact.found));
}

}  // namespace
