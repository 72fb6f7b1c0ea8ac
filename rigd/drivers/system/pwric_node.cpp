#include "drivers/system/pwric_node.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "common/rg_log.h"
#include "device/device_io.h"
#include "devroot/devroot.h"

int rg_sys_pwric_open() {
  int fd = ::open(platform::device_path(kRgPwricDevice).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    rg_log_error("Opening pwric device failed, fd = %d, errno = %d (%s)", fd, e, std::strerror(e));
  }
  return fd;
}

int rg_sys_pwric_read(int fd, RgSysPwricRead* rec) {
  return platform::device_io().ioctl(fd, kRgSysPwricReadReg, rec);
}

int rg_sys_pwric_write(int fd, RgSysPwricWrite* rec) {
  return platform::device_io().ioctl(fd, kRgSysPwricWriteReg, rec);
}
