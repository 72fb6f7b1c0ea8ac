/*
 * Checks the UCS-2 to UTF-8 conversion byte for byte at the borders between one, two and three
 * byte sequences, together with the lengths and hex dumps it logs and its answer to a null name.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/common/ucs2.h"
#include "log/android_log.h"

namespace {

struct Ucs2Case {
  const char* name;
  std::vector<uint16_t> units;  // without the terminator
  std::string utf8;
};
void PrintTo(const Ucs2Case& c, std::ostream* os) { *os << c.name; }

class Ucs2ToUtf8 : public ::testing::TestWithParam<Ucs2Case> {};

TEST_P(Ucs2ToUtf8, EncodesEachUnitOnItsOwn) {
  const Ucs2Case& c = GetParam();
  std::vector<uint16_t> name = c.units;
  // The converter takes no length and stops at a zero unit, so the terminator has to be appended.
  name.push_back(0);
  platform::log::Capture log;
  auto got = rg_ucs2_to_utf8(name.data());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, c.utf8);
  EXPECT_TRUE(log.contains("RIGD: Unicode filename length = " + std::to_string(c.units.size()) + " "));
  EXPECT_TRUE(log.contains("RIGD: UTF8 string length = " + std::to_string(c.utf8.size()) + " "));
}

// 0xE9 splits into 3 and 0x29, giving C3 A9. Surrogates are not combined: 0xD83D becomes ED A0 BD
// and 0xDE00 becomes ED B8 80, six bytes where standard UTF-8 has four.
INSTANTIATE_TEST_SUITE_P(
    Units, Ucs2ToUtf8,
    ::testing::Values(Ucs2Case{"Empty", {}, ""}, Ucs2Case{"Ascii", {'a', '/', '7'}, "a/7"},
                      Ucs2Case{"Last1Byte", {0x7F}, "\x7F"},
                      Ucs2Case{"EAcute", {0xE9}, "\xC3\xA9"},
                      Ucs2Case{"Last2Byte", {0x7FF}, "\xDF\xBF"},
                      Ucs2Case{"First3Byte", {0x800}, "\xE0\xA0\x80"},
                      Ucs2Case{"Top", {0xFFFF}, "\xEF\xBF\xBF"},
                      Ucs2Case{"SurrogatePair", {0xD83D, 0xDE00}, "\xED\xA0\xBD\xED\xB8\x80"},
                      Ucs2Case{"Mixed", {'x', 0xE9, 0x4E2D}, "x\xC3\xA9\xE4\xB8\xAD"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Ucs2, NoNameGivesNone) {
  EXPECT_FALSE(rg_ucs2_to_utf8(nullptr).has_value());
  EXPECT_EQ(rg_ucs2_strlen(nullptr), 0u);
}

TEST(Ucs2, InputAndOutputAreHexDumped) {
  const uint16_t name[] = {0xE9, 0};
  platform::log::Capture log;
  ASSERT_TRUE(rg_ucs2_to_utf8(name).has_value());
  // The unit as it sits in memory, then the result with its terminator.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(name);
  char in[16];
  // Built from memory so that the expected byte order follows the host's.
  snprintf(in, sizeof in, "RIGD: %02x %02x ", raw[0], raw[1]);
  EXPECT_TRUE(log.contains(in));
  EXPECT_TRUE(log.contains("RIGD: c3 a9 00 "));
}

}  // namespace
