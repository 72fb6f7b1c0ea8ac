/*
 * Opens, reads and writes the power IC's node for callers holding this module's own record types;
 * the compile-time checks keep sizes and request numbers equal to the register module's, so either
 * record suits the same driver.
 */
#include "drivers/system/pwric_node.h"

#include "device/device_io.h"
#include "drivers/pwric/pwric.h"

// The kernel sees one layout whichever module builds the record.
static_assert(sizeof(RgSysPwricRead) == sizeof(RgPwricIoctlRead));
static_assert(sizeof(RgSysPwricWrite) == sizeof(RgPwricIoctlWrite));
static_assert(kRgSysPwricReadReg == kPwricIoctlReadReg);
static_assert(kRgSysPwricWriteReg == kPwricIoctlWriteReg);

int rg_sys_pwric_open() { return rg_cmn_drv_pwric_open(); }

int rg_sys_pwric_read(int fd, RgSysPwricRead* rec) {
  return platform::device_io().ioctl(fd, kRgSysPwricReadReg, rec);
}

int rg_sys_pwric_write(int fd, RgSysPwricWrite* rec) {
  return platform::device_io().ioctl(fd, kRgSysPwricWriteReg, rec);
}
