// The analogue TV output. The platform has no TV encoder the daemon can
// drive, so every operation is the not-supported body (err 3, the caller's
// status preset stays); the module's text slot exists for the command's
// failure answers (RG_CMN_DRV_TV_OUT_get_error_string).
#pragma once

#include <cstdint>

#include "drivers/common/error_text.h"

int RG_CMN_DRV_TV_OUT_set_state(int state, int* status);
int RG_CMN_DRV_TV_OUT_set_encoding(int encoding, int* status);
int RG_CMN_DRV_TV_OUT_set_orientation(int orientation, int* status);
