#pragma once

#include <iconv.h>

#include <string>

#include "locengines/common/geo.h"

namespace camwatch::test {

inline std::string Fixture(const char* name) { return std::string(CAMWATCH_FIXTURES) + name + "/"; }

// UTF-8 to GBK through the C library's iconv; empty when GBK is unavailable.
inline bool ToGbk(const std::string& utf8, std::string& gbk) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = utf8;
  std::string out(in.size() * 2 + 8, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return false;
  gbk.assign(out.data(), out.size() - ol);
  return true;
}

// The longitude west of `lon` at which the distance along `lat` is `metres`.
inline int32_t LonWestBy(int32_t lon, int32_t lat, int32_t metres) {
  int32_t at = lon;
  while (DSP_Global_Dist(at, lat, lon, lat) < metres) --at;
  return at;
}

}  // namespace camwatch::test
