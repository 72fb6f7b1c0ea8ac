/*
 * Translates hardware register addresses into the kernel driver's numbers and issues one ioctl per
 * read or write. The map is built at compile time from address runs. Both public register calls go
 * through open_target, which presets a failure status, checks the request and opens the node, and
 * they go on only with a valid descriptor. That descriptor belongs to the call's Target, and no
 * state is kept between calls.
 */
#include "drivers/pwric/pwric.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "common/rg_log.h"
#include "device/device_io.h"
#include "devroot/devroot.h"
#include "drivers/common/unique_fd.h"

namespace {

// The addresses the kernel driver knows, as runs; a register's number is
// its position in the flattened list.
struct Run {
  // Both ends belong to the run, so its size is last - first + 1.
  uint16_t first;
  uint16_t last;
};
// Order matters as well as content: the first run takes numbers 0 to 19, so 0x080 is 20 and 0x087
// is 26. Inserting an address shifts the numbers of those after it.
constexpr Run kRuns[] = {
    {0x000, 0x013}, {0x080, 0x085}, {0x087, 0x08e}, {0x100, 0x10b}, {0x180, 0x1a0},
    {0x200, 0x211}, {0x280, 0x289}, {0x300, 0x30b}, {0x380, 0x39b}, {0x3ab, 0x3ad},
    {0x3af, 0x3af}, {0x3b1, 0x3b1}, {0x3b3, 0x3b3}, {0x3b5, 0x3b5}, {0x3b7, 0x3b7},
    {0x3b9, 0x3b9}, {0x400, 0x409}, {0x480, 0x483}, {0x485, 0x485}, {0x488, 0x48b},
    {0x48d, 0x48d}, {0x490, 0x493}, {0x495, 0x49f},
};

struct MapRow {
  uint16_t addr;
  uint32_t number;
};

constexpr size_t run_total() {
  size_t n = 0;
  for (const Run& r : kRuns) n += static_cast<size_t>(r.last - r.first + 1);
  return n;
}
// Stops the build when the runs and the count disagree; it checks the total, not the order.
static_assert(run_total() == kPwricRegisterCount);

constexpr std::array<MapRow, kPwricRegisterCount> make_map() {
  std::array<MapRow, kPwricRegisterCount> m{};
  uint32_t i = 0;
  for (const Run& r : kRuns) {
    // The counter is wider than the 16-bit bounds, so even a run ending at 0xffff would terminate.
    for (uint32_t a = r.first; a <= r.last; ++a, ++i) m[i] = {static_cast<uint16_t>(a), i};
  }
  return m;
}
constexpr std::array<MapRow, kPwricRegisterCount> kMap = make_map();

// The node and kernel register number a register access goes to.
struct Target {
  RgUniqueFd fd;
  uint32_t number = 0;
};

// The common start of a read and a write: *status preset to `failed`, a
// device other than 0 refused, the address mapped and the node opened. The
// node is invalid when any step failed.
Target open_target(int device, const RgPwricRegAccess* access, uint32_t failed, uint32_t* status) {
  *status = failed;
  Target t;
  if (device != 0) {
    *status = kPwricInvalidDevice;
    return t;
  }
  if (access == nullptr) return t;
  // The return value has to decide, since 0 is also the valid number of address 0x000. Mapping
  // first means an unknown address never opens the node.
  if (!rg_cmn_drv_pwric_map_register(access->reg_addr, &t.number)) return t;
  t.fd.reset(rg_cmn_drv_pwric_open());
  return t;
}

}  // namespace

int rg_cmn_drv_pwric_open() {
  int fd = open(platform::device_path(kRgPwricDevice).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // errno is copied at once because later calls may change it.
    int e = errno;
    rg_log_error("Opening pwric device failed, fd = %d, errno = %d (%s)", fd, e, strerror(e));
  }
  return fd;
}

int rg_cmn_drv_pwric_read(int fd, RgPwricIoctlRead* rec) {
  return platform::device_io().ioctl(fd, kPwricIoctlReadReg, rec);
}

int rg_cmn_drv_pwric_write(int fd, RgPwricIoctlWrite* rec) {
  return platform::device_io().ioctl(fd, kPwricIoctlWriteReg, rec);
}

int rg_cmn_drv_pwric_map_register(uint16_t reg_addr, uint32_t* reg_number) {
  for (const MapRow& row : kMap) {
    if (row.addr != reg_addr) continue;
    if (reg_number != nullptr) *reg_number = row.number;
    rg_log("Reg_Addr = %d (0x%x) mapped to enum value = %d", reg_addr, reg_addr,
           static_cast<int>(row.number));
    return 1;
  }
  rg_log_error("Failed to map reg_addr = %d (0x%x) to a enum value", reg_addr, reg_addr);
  return 0;
}

int RG_CMN_DRV_PWRIC_write_reg(int device, const RgPwricRegAccess* access, uint32_t* status) {
  if (status == nullptr) return 0;
  Target t = open_target(device, access, kPwricWriteFailed, status);
  if (!t.fd.valid()) return 0;
  rg_log("Requested to write Reg 0x%04x, mask = 0x%04x, data = 0x%04x", access->reg_addr,
         access->mask, access->data);
  // The mask is applied before sending: data 0x1234 with mask 0x00F0 gives value 0x0030. Narrowing
  // the number loses nothing, as numbers end at 190.
  RgPwricIoctlWrite w{static_cast<uint16_t>(t.number),
                      static_cast<uint16_t>(access->data & access->mask), access->mask};
  int r = rg_cmn_drv_pwric_write(t.fd.get(), &w);
  if (r != 0) {
    int e = errno;
    rg_log_error("Writing PWRIC failed, ioctl_status = %d, errno = %d (%s)", r, e, strerror(e));
  } else {
    *status = 0;
    rg_log("Writing successful: Reg %d (0x%04x), mask = 0x%04x, value = 0x%04x",
           static_cast<int>(t.number), access->reg_addr, w.mask, w.value);
  }
  return 0;
}

int RG_CMN_DRV_PWRIC_read_reg(int device, RgPwricRegAccess* access, uint32_t* status) {
  if (status == nullptr) return 0;
  Target t = open_target(device, access, kPwricReadFailed, status);
  if (!t.fd.valid()) return 0;
  RgPwricIoctlRead rd{static_cast<uint16_t>(t.number), 0};
  int r = rg_cmn_drv_pwric_read(t.fd.get(), &rd);
  if (r != 0) {
    int e = errno;
    rg_log_error("Reading PWRIC register 0x%04x failed, ioctl_status = %d, errno = %d (%s)",
                 access->reg_addr, r, e, strerror(e));
    return 0;
  }
  // The mask is applied after the read: 0xABCD with mask 0x00ff gives 0x00CD. access->data is
  // written on this path alone, so a failed read leaves the caller's record unchanged.
  uint16_t end_value = static_cast<uint16_t>(rd.value & access->mask);
  rg_log("Read PWRIC Register 0x%04x value = 0x%04x, Mask = 0x%04x, End Value = 0x%04x",
         access->reg_addr, rd.value, access->mask, end_value);
  access->data = end_value;
  *status = 0;
  return 0;
}
