// Clipping and QP-derived values used all over the codec.
#pragma once

#include <cstdint>

#include "jv10_tables.h"

namespace jv10 {

inline constexpr int Clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
inline constexpr uint8_t Clip255(int v) { return static_cast<uint8_t>(Clip3(0, 255, v)); }

// Luma QP and the chroma QP that follows from it (no offset), each split
// into its sixth and remainder as the quantisers index them.
struct QpParams {
  int qp, qpDiv6, qpMod6;
  int qpc, qpcDiv6, qpcMod6;
};
inline QpParams DeriveQp(int qp) {
  const int qpc = QP_SCALE_CR[qp];
  return {qp, qp / 6, qp % 6, qpc, qpc / 6, qpc % 6};
}

}  // namespace jv10
