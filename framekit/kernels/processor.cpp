// lumo_processor_init: the one place where kernels are installed.
#include <mutex>

#include "csp/csp.h"
#include "kernels/global.h"
#include "kernels/kernels.h"

extern "C" {
int xx_emms_c(int value) { return value; }

// Installed from the start: every wrapper returns through it, also one
// called before any global set-up.
xx_emms_fn xx_emms = xx_emms_c;

// Only portable kernels exist; the probe installs the no-op hook (already
// in place: no store that a wrapper running on another thread could race).
void xx_cpu_detect(void) {
  if (xx_emms != xx_emms_c) xx_emms = xx_emms_c;
}

void lumo_processor_init(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    xx_cpu_detect();
    lumo_intra_init();
    lumo_dct_init();
    lumo_sad_init(0);
    lumo_deblock_init();
    lumo_csp_init(0);
    lumo_mc_init();
    lumo_quant_init();
    lumo_interpolate_init();
  });
}
}

namespace {

// One lock over every count and every build or release, so a caller
// returns from set-up only with complete tables and a release never races
// a build.
std::mutex g_lock;
int g_refs[2];   // callers' global init references
int g_holds[2];  // open decoders and encoders
const lumo_side_tables* g_own[2];

bool side_ok(int side) { return side == LUMO_SIDE_DECODER || side == LUMO_SIDE_ENCODER; }
int side_users(int side) { return g_refs[side] + g_holds[side]; }

// Frees what nothing holds any more; called with the lock held.
void release_unused(int side) {
  if (side_users(side) == 0 && g_own[side]) {
    if (g_own[side]->release) g_own[side]->release();
    g_own[side] = nullptr;
  }
  if (side_users(0) + side_users(1) == 0) lumo_quant_tab_free();
}

}  // namespace

extern "C" {

int lumo_global_ref(int side, const lumo_side_tables* own) {
  if (!side_ok(side)) return -1;
  lumo_processor_init();
  std::lock_guard<std::mutex> hold(g_lock);
  const bool shared_first = side_users(0) + side_users(1) == 0;
  if (shared_first && lumo_quant_tab_init() != 0) return -1;
  if (own && !g_own[side]) {
    if (own->build && own->build() != 0) {
      if (shared_first) lumo_quant_tab_free();
      return -1;
    }
    g_own[side] = own;
  }
  static std::once_flag colour_once;
  std::call_once(colour_once, colorspace_init);
  return ++g_refs[side];
}

int lumo_global_unref(int side) {
  if (!side_ok(side)) return -1;
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_refs[side] == 0) return -1;
  const int left = --g_refs[side];
  release_unused(side);
  return left;
}

int lumo_global_count(int side) {
  if (!side_ok(side)) return 0;
  std::lock_guard<std::mutex> hold(g_lock);
  return g_refs[side];
}

int lumo_global_hold(int side) {
  if (!side_ok(side)) return -1;
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_refs[side] == 0) return -1;
  g_holds[side]++;
  return 0;
}

void lumo_global_release(int side) {
  if (!side_ok(side)) return;
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_holds[side] == 0) return;
  g_holds[side]--;
  release_unused(side);
}

}  // extern "C"
