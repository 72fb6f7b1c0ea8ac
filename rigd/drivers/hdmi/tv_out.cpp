/*
 * Each operation ignores its arguments and returns the shared not-supported result, so callers
 * must not expect the status to be written.
 */
#include "drivers/hdmi/tv_out.h"

#include "drivers/common/driver_status.h"

int RG_CMN_DRV_TV_OUT_set_state(int state, int* status) {
  (void)state;
  (void)status;
  return RG_CMN_DRV_not_supported();
}

int RG_CMN_DRV_TV_OUT_set_encoding(int encoding, int* status) {
  (void)encoding;
  (void)status;
  return RG_CMN_DRV_not_supported();
}

int RG_CMN_DRV_TV_OUT_set_orientation(int orientation, int* status) {
  (void)orientation;
  (void)status;
  return RG_CMN_DRV_not_supported();
}
