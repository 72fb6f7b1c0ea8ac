// Half-sample planes and border passes over pictures, and the quarter-sample
// pairs of H.264 8.4.2.2.1 shared by interpolation, MC and the SAD probe.
#pragma once

#include <cstdint>

#include "common/picture.h"

extern "C" {

// Borders for the rows of one slice [a, b) of pic (and with flag the
// half-sample planes of hpel, whose plane[1..3] share pic's luma stride).
void lumo_interpolate_hpel_slice(xx_picture* hpel, xx_picture* pic, int a, int b, int flag);
// The same for the rows around one slice boundary r > 0.
void lumo_interpolate_hpel_slice_edge(xx_picture* hpel, xx_picture* pic, int r, int flag);
// The whole picture; with flag, hpel->plane[0] becomes pic's luma plane.
void lumo_interpolate_hpel(xx_picture* hpel, xx_picture* pic, int flag);

}  // extern "C"

// Plane kinds: 0 integer, 1 horizontal half (b), 2 vertical half (h),
// 3 centre half (j); indexed by 4 * (y fraction) + (x fraction). The first
// source moves one row down when the y fraction is 3, the second one column
// right when the x fraction is 3.
constexpr int lumo_qpel_pair_first(int idx) {
  constexpr int8_t t[16] = {0, 1, 1, 1, 0, 1, 1, 1, 2, 3, 3, 3, 0, 1, 1, 1};
  return t[idx];
}
constexpr int lumo_qpel_pair_second(int idx) {
  constexpr int8_t t[16] = {0, 0, 0, 0, 2, 2, 3, 2, 2, 2, 3, 2, 2, 2, 3, 2};
  return t[idx];
}
