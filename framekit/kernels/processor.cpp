// lumo_processor_init: the one place where kernels are installed.
#include <mutex>

#include "csp/csp.h"
#include "kernels/global.h"
#include "kernels/kernels.h"

extern "C" {
xx_emms_fn xx_emms;

int xx_emms_c(int value) { return value; }

// Only portable kernels exist; the probe installs the no-op hook.
void xx_cpu_detect(void) { xx_emms = xx_emms_c; }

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
std::mutex g_lock;
int g_refs[2];
}  // namespace

extern "C" {

int lumo_global_ref(int side) {
  if (side != LUMO_SIDE_DECODER && side != LUMO_SIDE_ENCODER) return -1;
  lumo_processor_init();
  static std::once_flag colour_once;
  std::call_once(colour_once, colorspace_init);
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_refs[0] + g_refs[1] == 0 && lumo_quant_tab_init() != 0) return -1;
  return ++g_refs[side];
}

int lumo_global_unref(int side) {
  if (side != LUMO_SIDE_DECODER && side != LUMO_SIDE_ENCODER) return -1;
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_refs[side] == 0) return -1;
  const int left = --g_refs[side];
  if (g_refs[0] + g_refs[1] == 0) lumo_quant_tab_free();
  return left;
}

int lumo_global_count(int side) {
  if (side != LUMO_SIDE_DECODER && side != LUMO_SIDE_ENCODER) return 0;
  std::lock_guard<std::mutex> hold(g_lock);
  return g_refs[side];
}

}  // extern "C"
