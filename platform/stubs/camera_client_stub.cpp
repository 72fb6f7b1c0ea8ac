/*
 * Gives these CameraParameters methods bodies for the linker that print the method's name and
 * abort; even get needs no return value, because stub_abort never returns.
 */
#include "drivers/camera/camera_hardware.h"
#include "stubs/stub_abort.h"

namespace android {

const char* CameraParameters::get(const char*) const { STUB_BODY; }
void CameraParameters::set(const char*, const char*) { STUB_BODY; }
void CameraParameters::set(const char*, int) { STUB_BODY; }
void CameraParameters::remove(const char*) { STUB_BODY; }
void CameraParameters::setPictureSize(int, int) { STUB_BODY; }
void CameraParameters::getPictureSize(int*, int*) const { STUB_BODY; }
void CameraParameters::getPreviewSize(int*, int*) const { STUB_BODY; }

}  // namespace android
