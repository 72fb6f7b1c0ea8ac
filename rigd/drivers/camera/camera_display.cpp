// The viewfinder draws through the display driver.
#include "drivers/camera/camera_internal.h"
#include "drivers/display/display.h"

namespace rg_camera {
const RgCameraDisplay kDisplayDriver = {RG_CMN_DRV_DISP_select, RG_CMN_DRV_DISP_enable,
                                        RG_CMN_DRV_DISP_draw_bitmap};
}  // namespace rg_camera
