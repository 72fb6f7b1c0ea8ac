// Helpers for the guide engine tests: the fixture's location, GBK texts and
// an engine opened on a directory for the length of a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "locengines/fairguide/expo_types.h"
#include "locengines/fairguide/guide_db.h"

namespace fairguide_test {

inline const char* FixtureDir() { return FAIRGUIDE_FIXTURE_DIR; }

struct GbkCode {
  uint32_t codePoint;
  uint8_t lead, trail;
};
inline constexpr GbkCode kGbkCodes[] = {
#include "gbk_table.inc"
};

// GBK bytes of a UTF-8 text (the guide's Chinese encoding), for the
// characters the tests use.
inline std::vector<uint8_t> Gbk(const std::string& utf8) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t c = static_cast<uint8_t>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = c & (0x3Fu >> (n - 1));
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3Fu);
    i += n;
    bool known = false;
    for (const GbkCode& g : kGbkCodes) {
      if (g.codePoint == cp) {
        out.push_back(g.lead);
        out.push_back(g.trail);
        known = true;
        break;
      }
    }
    if (!known) ADD_FAILURE() << "no GBK code for U+" << std::hex << cp;
  }
  return out;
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
