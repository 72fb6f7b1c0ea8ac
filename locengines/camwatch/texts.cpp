/*
 * Builds the sentence spoken for one alert in a caller's buffer. ComposeAlertText chooses by alert
 * kind: 27 to 37 announce a speed limit, 1 goes to KindOneText, 2 to 6 fill shared patterns from
 * kKinds, and other kinds leave the text empty. A camera's distance passes through SpokenDistance
 * first, and the result decides whether metres are spoken or just that the camera is ahead. The
 * returned bool says whether the speeding phrase was put in; ComposeSpeedingText writes that
 * phrase alone. Nothing is kept between calls.
 */
#include "locengines/camwatch/texts.h"

#include <cstdio>

namespace camwatch {
namespace {

// GBK pieces, written as bytes so the source stays ASCII.
constexpr const char* kQianFang = "\xC7\xB0\xB7\xBD";        // ahead
constexpr const char* kDaYue = "\xB4\xF3\xD4\xBC";           // about
constexpr const char* kMi = "\xC3\xD7";                      // metres
constexpr const char* kYou = "\xD3\xD0";                     // there is
constexpr const char* kXianSu = "\xCF\xDE\xCB\xD9";          // speed limit
constexpr const char* kGongLi = "\xB9\xAB\xC0\xEF";          // km
constexpr const char* kChaoSu = "\xC4\xFA\xD2\xD1\xB3\xAC\xCB\xD9";  // you are speeding

struct KindText {
  const char* chinese;
  const char* inAbout;
  // Starts with a space because the number is printed directly before it.
  const char* located;
  // Complete English text for distances below 50, used without a number.
  const char* ahead;
};

// Kinds 1..6; kind 1 has its own formats and uses only the Chinese name.
constexpr KindText kKinds[7] = {
    {nullptr, nullptr, nullptr, nullptr},
    {"\xCF\xDE\xCB\xD9\xC9\xE3\xCF\xF1\xCD\xB7", nullptr, nullptr, nullptr},
    {"\xCE\xA5\xD5\xC2\xC9\xE3\xCF\xF1\xCD\xB7", "in about", " meter illegal camera is located", "illegal camera ahead"},
    {"\xBC\xE0\xBF\xD8\xC9\xE3\xCF\xF1\xCD\xB7", "in about ", " meter surveillance camera is located",
     "surveillance camera ahead"},
    {"\xD7\xA8\xD3\xC3\xB5\xC0\xC9\xE3\xCF\xF1\xCD\xB7", "in about ", " meter lane camera is located",
     "lane camera ahead"},
    {"\xC1\xF7\xB6\xAF\xB2\xE2\xCB\xD9\xB5\xE3", "in about", " meter flow speed test is located",
     "flow speed test ahead"},
    {"\xC1\xF7\xB6\xAF\xC5\xC4\xD5\xD5\xB5\xE3", "in about ", " meter flow safety camera is located",
     "flow safety camera ahead"},
};

// Expects u as SpokenDistance returned it. With about set that is never below 50, so the short
// form without metres is reached for exact distances alone.
bool KindOneText(char* buf, size_t size, int32_t u, int32_t limit, bool about, bool speeding, bool english) {
  const char* camera = kKinds[1].chinese;
  if (english) {
    if (u >= 50) {
      std::snprintf(buf, size, "[n2]%s%d%s%d%s[n0]",
                    speeding ? (about ? "speeding,in about " : "speeding,in ") : (about ? "in about " : "in "), u,
                    " meter restriction camera is located,", limit, " kilometer per hour");
    } else {
      std::snprintf(buf, size, "[n2]%s%d%s[n0]",
                    speeding ? "speeding,restriction camera ahead," : "restriction camera ahead,", limit,
                    " kilometer per hour");
    }
    return speeding;
  }
  // An empty tail lets the same format serve with and without the phrase.
  const char* tail = speeding ? kChaoSu : "";
  if (u >= 50 && about) {
    std::snprintf(buf, size, "[n2]%s%s%d%s%s%s%s%d%s%s[n0]", kQianFang, kDaYue, u, kMi, kYou, camera, kXianSu, limit,
                  kGongLi, tail);
  } else if (u >= 50) {
    std::snprintf(buf, size, "[n2]%s%d%s%s%s%s%d%s%s[n0]", kQianFang, u, kMi, kYou, camera, kXianSu, limit, kGongLi,
                  tail);
  } else {
    std::snprintf(buf, size, "[n2]%s%s%s%s%d%s%s[n0]", kQianFang, kYou, camera, kXianSu, limit, kGongLi, tail);
  }
  return speeding;
}

}  // namespace

int32_t SpokenDistance(int32_t u, bool about) {
  if (!about) return u;
  if (u <= 75) return 50;
  if (u <= 125) return 100;
  if (u <= 175) return 150;
  if (u <= 225) return 200;
  if (u <= 275) return 250;
  // From 276 up this rounds down, unlike the nearest-step choices above: 299 gives 250 and 300
  // gives 300, while 130 gives 150.
  return u - u % 50;
}

void ComposeSpeedingText(char* buf, size_t size, bool english) {
  std::snprintf(buf, size, "%s", english ? "speeding," : kChaoSu);
}

bool ComposeAlertText(char* buf, size_t size, const SafeData& alert, int32_t distance, const TextContext& ctx) {
  // With no room even for the terminator, the write below would overrun.
  if (size == 0) return false;
  buf[0] = '\0';
  const int32_t kind = alert.Kind;
  if (kind >= 27 && kind <= 37) {
    // Kind 27 gives 20 and kind 37 gives 120, in steps of 10.
    const int32_t limit = kind * 10 - 250;
    // The phrase goes in when the mark is of this alert's own kind; an alert of another kind
    // leaves it out.
    const bool speeding = ctx.speakSpeeding && ctx.markKind == kind;
    if (ctx.english) {
      std::snprintf(buf, size, "[n2]%s%d%s[n0]", speeding ? "speeding, speed limit ahead," : "speed limit ahead,",
                    limit, " kilometers per hour");
    } else {
      std::snprintf(buf, size, "[n2]%s%s%d%s%s[n0]", kQianFang, kXianSu, limit, kGongLi, speeding ? kChaoSu : "");
    }
    return speeding;
  }
  // Keeps the kKinds index within the table and off the null row 0.
  if (kind < 1 || kind > 6) return false;
  const int32_t u = SpokenDistance(distance, ctx.aboutDistances);
  if (kind == 1) {
    return KindOneText(buf, size, u, alert.Speed, ctx.aboutDistances, ctx.speakSpeeding && ctx.markKind == 1,
                       ctx.english);
  }
  const KindText& k = kKinds[kind];
  if (ctx.english) {
    if (u >= 50) {
      std::snprintf(buf, size, "[n2]%s%d%s[n0]", ctx.aboutDistances ? k.inAbout : "in ", u, k.located);
    } else {
      std::snprintf(buf, size, "%s", k.ahead);
    }
  } else if (u >= 50 && ctx.aboutDistances) {
    std::snprintf(buf, size, "[n2]%s%s%d%s%s%s[n0]", kQianFang, kDaYue, u, kMi, kYou, k.chinese);
  } else if (u >= 50) {
    std::snprintf(buf, size, "[n2]%s%d%s%s%s[n0]", kQianFang, u, kMi, kYou, k.chinese);
  } else {
    std::snprintf(buf, size, "%s%s%s", kQianFang, kYou, k.chinese);
  }
  // Kinds 2 to 6 have no speeding form.
  return false;
}

}  // namespace camwatch
