// The viewfinder draws through the display driver.
#include "drivers/camera/camera_internal.h"

#ifdef RIGD_CAMERA_HAS_DISPLAY
#include "drivers/display/display.h"

namespace rg_camera {
const RgCameraDisplay kDisplayDriver = {RG_CMN_DRV_DISP_select, RG_CMN_DRV_DISP_enable,
                                        RG_CMN_DRV_DISP_draw_bitmap};
}  // namespace rg_camera

#else
#include "common/rg_log.h"

// A tree without the display driver: the viewfinder cannot show a preview
// and says so through its select-display failure.
namespace {
int no_display_select(int, int* status) {
  rg_log_error("No display driver in this build");
  *status = 1;
  return 1;
}
int no_display_enable(int* status) {
  *status = 1;
  return 1;
}
int no_display_draw(uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*, int* status) {
  *status = 1;
  return 1;
}
}  // namespace

namespace rg_camera {
const RgCameraDisplay kDisplayDriver = {no_display_select, no_display_enable, no_display_draw};
}  // namespace rg_camera
#endif
