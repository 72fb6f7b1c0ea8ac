// Shared helpers of the framekit unit tests: seeded random planes with
// borders, and one-time kernel set-up.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "kernels/kernels.h"

namespace fk_test {

inline void init_kernels() { lumo_processor_init(); }

// A plane with `pad` samples of border on every side, filled with seeded
// random samples (or a value pattern chosen by the caller).
struct Plane {
  int width, height, pad, stride;
  std::vector<uint8_t> data;
  Plane(int w, int h, int p) : width(w), height(h), pad(p), stride(w + 2 * p),
        data(static_cast<size_t>(stride) * static_cast<size_t>(h + 2 * p)) {}
  uint8_t* at(int x, int y) { return data.data() + static_cast<ptrdiff_t>(y + pad) * stride + (x + pad); }
  int get(int x, int y) const {
    return data[static_cast<size_t>(static_cast<ptrdiff_t>(y + pad) * stride + (x + pad))];
  }
  void randomize(std::mt19937& rng, int lo = 0, int hi = 255) {
    std::uniform_int_distribution<int> d(lo, hi);
    for (auto& b : data) b = static_cast<uint8_t>(d(rng));
  }
};

inline int clip1(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace fk_test
