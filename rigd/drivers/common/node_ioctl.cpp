/*
 * Holds no descriptor between calls: RgUniqueFd closes the node on each return path, after the
 * ioctl has run.
 */
#include "drivers/common/node_ioctl.h"

#include <fcntl.h>

#include <cerrno>

#include "device/device_io.h"
#include "devroot/devroot.h"
#include "drivers/common/unique_fd.h"

int rg_cmn_drv_node_ioctl(const char* node, unsigned long command, void* arg, int* open_errno) {
  // Cleared first, so a failed ioctl leaves 0 here and can be told from a failed open.
  if (open_errno != nullptr) *open_errno = 0;
  RgUniqueFd fd(open(platform::device_path(node).c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) {
    if (open_errno != nullptr) *open_errno = errno;
    return -1;
  }
  return platform::device_io().ioctl(fd.get(), command, arg);
}
