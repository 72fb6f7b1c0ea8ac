#include "drivers/common/baseband_link.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

struct Asked {
  uint16_t opcode = 0;
  std::vector<uint8_t> payload;
  int calls = 0;
};
Asked g_asked;

bool answering_link(uint16_t opcode, std::span<const uint8_t> payload, RgBasebandAnswer* answer) {
  ++g_asked.calls;
  g_asked.opcode = opcode;
  g_asked.payload.assign(payload.begin(), payload.end());
  answer->code = kRgCodeSuccess;
  answer->data = {0x01, 0x02};
  return true;
}

bool exhausted_link(uint16_t, std::span<const uint8_t>, RgBasebandAnswer*) { return false; }

class BasebandLink : public ::testing::Test {
 protected:
  void SetUp() override { g_asked = {}; }
  void TearDown() override { rg_baseband_link_set(nullptr); }
};

// Without a link no exchange is made, and the answer is left as it was.
TEST_F(BasebandLink, NoLinkMakesNoExchange) {
  RgBasebandAnswer answer;
  const uint8_t payload[] = {3};
  EXPECT_FALSE(rg_baseband_ask(0x0c2e, payload, &answer));
  EXPECT_EQ(answer.code, kRgCodeNotSet);
  EXPECT_TRUE(answer.data.empty());
}

// The set link hears the request as given and its answer comes back; a
// cleared link is gone again.
TEST_F(BasebandLink, SetLinkCarriesRequestAndAnswer) {
  rg_baseband_link_set(answering_link);
  RgBasebandAnswer answer;
  const uint8_t payload[] = {0x00, 0x03};
  ASSERT_TRUE(rg_baseband_ask(0x0039, payload, &answer));
  EXPECT_EQ(g_asked.opcode, 0x0039);
  EXPECT_EQ(g_asked.payload, (std::vector<uint8_t>{0x00, 0x03}));
  EXPECT_EQ(answer.code, kRgCodeSuccess);
  EXPECT_FALSE(answer.failed);
  EXPECT_EQ(answer.data, (std::vector<uint8_t>{0x01, 0x02}));

  rg_baseband_link_set(nullptr);
  EXPECT_FALSE(rg_baseband_ask(0x0039, payload, &answer));
  EXPECT_EQ(g_asked.calls, 1);
}

// A link that could make no exchange says so to the driver.
TEST_F(BasebandLink, LinkWithoutExchangeIsFalse) {
  rg_baseband_link_set(exhausted_link);
  RgBasebandAnswer answer;
  EXPECT_FALSE(rg_baseband_ask(0x0039, {}, &answer));
}

}  // namespace
