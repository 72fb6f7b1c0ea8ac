/*
 * Satisfies the linker for HAL_openCameraHardware; a call aborts the process.
 */
#include "drivers/camera/camera_hardware.h"
#include "stubs/stub_abort.h"

android::sp<android::CameraHardwareInterface> HAL_openCameraHardware(int) { STUB_BODY; }
