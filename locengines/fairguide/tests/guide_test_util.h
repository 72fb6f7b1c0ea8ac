// Helpers for the guide engine tests: the fixture's location, GBK texts and
// an engine opened on a directory for the length of a test.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "locengines/fairguide/expo_types.h"
#include "locengines/fairguide/guide_db.h"

namespace fairguide_test {

inline const char* FixtureDir() { return FAIRGUIDE_FIXTURE_DIR; }

// GBK bytes of a UTF-8 text (the guide's Chinese encoding).
inline std::vector<uint8_t> Gbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "no GBK converter";
    return {};
  }
  std::string in = utf8;
  std::vector<char> out(in.size() * 2 + 4);
  char* src = in.data();
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  EXPECT_NE(rc, static_cast<size_t>(-1)) << utf8;
  return std::vector<uint8_t>(out.data(), dst);
}

inline std::vector<uint8_t> Ascii(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Text bytes before the terminating zeros.
inline std::vector<uint8_t> TextOf(const ExpoText& t) {
  std::vector<uint8_t> out;
  for (uint8_t b : t) {
    if (b == 0) break;
    out.push_back(b);
  }
  return out;
}
template <size_t N>
std::vector<uint8_t> TextOf(const std::array<uint8_t, N>& t) {
  return TextOf(ExpoText(t.begin(), t.end()));
}

class OpenGuide : public ::testing::Test {
 protected:
  void SetUp() override {
    GDEF_ZChanageLan(0);
    ASSERT_EQ(GDEF_ZInitialize(FixtureDir()), 1);
  }
  void TearDown() override {
    GDEF_ZFinalRelease();
    GDEF_ZChanageLan(0);
  }
};

}  // namespace fairguide_test
