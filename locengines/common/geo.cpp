#include "locengines/common/geo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Deliberately the truncated factor the data was made with, not pi/180/1e6.
constexpr double kRadiansPerMicroDeg = 1.745329e-8;
constexpr double kEarthRadiusMetres = 6371000.0;

}  // namespace

int32_t Safe_Global_Dist(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2, double quarterPi) {
  const double rlon1 = lon1 * kRadiansPerMicroDeg;
  const double rlat1 = lat1 * kRadiansPerMicroDeg;
  const double rlon2 = lon2 * kRadiansPerMicroDeg;
  const double rlat2 = lat2 * kRadiansPerMicroDeg;
  const double dlat = rlat2 - rlat1;
  const double dlon = rlon2 - rlon1;
  double q;
  if (dlat == 0.0) {
    q = std::cos(rlat1);
  } else {
    q = dlat / std::log(std::tan(quarterPi + rlat2 / 2) / std::tan(quarterPi + rlat1 / 2));
  }
  const double d = std::sqrt(dlat * dlat + q * q * dlon * dlon) * kEarthRadiusMetres;
  // Off-sphere input makes the logarithm meaningless; converting NaN or an
  // out-of-range value to an integer would be undefined.
  if (!std::isfinite(d) || d >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(d);
}

int32_t SafePartlyPtNoInDistance(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2, int32_t r) {
  // 64-bit differences: extreme inputs must not overflow.
  const double dx = static_cast<double>(static_cast<int64_t>(lon1) - lon2);
  const double dy = static_cast<double>(static_cast<int64_t>(lat1) - lat2);
  const double bx = r * locengines::kMicroDegPerMetreEastWest;
  const double by = r * locengines::kMicroDegPerMetreNorthSouth;
  return (dx > bx || -dx > bx || dy > by || -dy > by) ? 1 : 0;
}

int32_t GDEF_IsInDistance(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2, int32_t r) {
  const int64_t ax = std::llabs(static_cast<int64_t>(lon2) - lon1);
  const int64_t ay = std::llabs(static_cast<int64_t>(lat2) - lat1);
  const auto bx = static_cast<int64_t>(r * locengines::kMicroDegPerMetreEastWest) + 1;
  const auto by = static_cast<int64_t>(r * locengines::kMicroDegPerMetreNorthSouth) + 1;
  if (ax < bx && ay < by) {
    const int64_t score = ax + ay + 1;
    return score > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                       : static_cast<int32_t>(score);
  }
  return 0;
}

PointBearing CompassBearing(int32_t lon, int32_t lat, int32_t lon2, int32_t lat2, double quarterPi, double pi) {
  PointBearing out;
  out.distance = Safe_Global_Dist(lon, lat, lon2, lat2, quarterPi);
  if (out.distance <= 0) return out;
  const int32_t v = Safe_Global_Dist(lon, lat, lon, lat2, quarterPi);
  // The meridian leg can come out a metre longer than the whole distance
  // after truncation; asin is only defined up to 1.
  const double ratio = v <= 0 ? 0.0 : std::min(1.0, static_cast<double>(v) / out.distance);
  // Angle from the east-west axis, then placed in its quadrant.
  int32_t a = static_cast<int32_t>(std::asin(ratio) * 180 / pi);
  const bool west = lon2 < lon;
  const bool south = lat2 < lat;
  if (west && !south) {
    a = 180 - a;
  } else if (west && south) {
    a = (a + 180) % 360;
  } else if (south) {
    a = 360 - a;
  }
  out.degrees = (a < 0 || a > 90) ? 450 - a : 90 - a;
  out.defined = true;
  return out;
}
