// Distances and box tests on positions in millionths of a degree.
#pragma once

#include <cstdint>

namespace locengines {

// The two engines were built with different roundings of pi/4 and their
// data and thresholds are tuned to them, so each passes its own.
inline constexpr double kCamwatchQuarterPi = 0.785398;
inline constexpr double kFairguideQuarterPi = 0.78539815;

// Millionths of a degree per metre, the same at every latitude.
inline constexpr double kMicroDegPerMetreEastWest = 16.835742;
inline constexpr double kMicroDegPerMetreNorthSouth = 8.983148;

}  // namespace locengines

// Rhumb-line distance in whole metres (truncated) on a sphere of 6371 km.
// Positions off the sphere (|lat| >= 90 degrees) give INT32_MAX, never a
// meaningless number.
int32_t Safe_Global_Dist(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2, double quarterPi);

inline int32_t DSP_Global_Dist(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2) {
  return Safe_Global_Dist(lon1, lat1, lon2, lat2, locengines::kCamwatchQuarterPi);
}
inline int32_t GDEF_Global_Dist(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2) {
  return Safe_Global_Dist(lon1, lat1, lon2, lat2, locengines::kFairguideQuarterPi);
}

// 1 when (lon2, lat2) lies outside the box of r metres around (lon1, lat1);
// a point on the edge is inside.
int32_t SafePartlyPtNoInDistance(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2, int32_t r);
inline int32_t DSP_IsPointOutAround(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2, int32_t r) {
  return SafePartlyPtNoInDistance(lon1, lat1, lon2, lat2, r);
}

// Compass bearing, degrees clockwise from north, of (lon2, lat2) seen from
// (lon, lat), from the rhumb-line distances to the point and along the
// meridian; `pi` is the rounding the caller's thresholds were tuned to.
// Not defined for a point at the fix itself (distance 0).
struct PointBearing {
  bool defined = false;
  int32_t degrees = 0;
  int32_t distance = 0;  // metres to the point
};
PointBearing CompassBearing(int32_t lon, int32_t lat, int32_t lon2, int32_t lat2, double quarterPi, double pi);

// 0 outside the box of r metres, else |dlon| + |dlat| + 1 (a closeness score).
int32_t GDEF_IsInDistance(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2, int32_t r);
