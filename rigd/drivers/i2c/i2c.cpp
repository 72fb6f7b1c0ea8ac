/*
 * Performs single I2C transfers, each on a freshly opened bus node. The shared helper clears the
 * status, opens the node, binds the slave address and hands the descriptor to the caller's lambda,
 * which does the transfer and sets the status only if it fails. The descriptor is closed when the
 * helper returns, so no bus or address state carries over between calls.
 */
#include "drivers/i2c/i2c.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/rg_log.h"
#include "device/device_io.h"
#include "devroot/devroot.h"
#include "drivers/common/unique_fd.h"

// Ties the header's own constants to the kernel's, so users of the header need no Linux includes
// and a mismatch stops the build.
static_assert(kI2cSlaveForce == I2C_SLAVE_FORCE && kI2cRdwr == I2C_RDWR && kI2cMsgRead == I2C_M_RD);

namespace {

// The position is the bus index and the value the adapter: index 2 opens /dev/i2c-1, while index 1
// is a hole that is rejected.
constexpr int kAdapters[] = {0, -1, 1, 2, 3};
constexpr int kBusCount = static_cast<int>(sizeof kAdapters / sizeof kAdapters[0]);

// Runs one transfer on an opened, bound bus; the status is 0 before it.
template <typename Transfer>
int on_bus(int bus, int address, uint32_t* status, Transfer transfer) {
  // Without a place to report the result, nothing is opened or transferred.
  if (status == nullptr) return 0;
  *status = 0;
  RgUniqueFd fd(rg_cmn_drv_i2c_open(bus, address, status));
  // Must come before the descriptor test: a rejected index also yields -1, and its status 2 would
  // otherwise be overwritten with 1.
  if (*status != 0) return 0;
  if (!fd.valid()) {
    *status = kI2cTransferFailed;
    rg_log_error("RIGD: I2C DRIVER FAILED TO CONNECT device addr  %d", address);
    return 0;
  }
  transfer(fd.get());
  return 0;
}

}  // namespace

int rg_cmn_drv_i2c_adapter(int bus) { return bus >= 0 && bus < kBusCount ? kAdapters[bus] : -1; }

int rg_cmn_drv_i2c_open(int bus, int address, uint32_t* status) {
  int adapter = rg_cmn_drv_i2c_adapter(bus);
  if (adapter < 0) {
    if (status != nullptr) *status = kI2cInvalidBus;
    return -1;
  }
  char node[32];
  std::snprintf(node, sizeof node, "/dev/i2c-%d", adapter);
  rg_log_debug("RIGD: I2C DRIVER bus to open  %s", node);
  RgUniqueFd fd(open(platform::device_path(node).c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) {
    // Saved first, since the logging call may change errno.
    int e = errno;
    rg_log("RIGD: I2C DRIVER FAILED TO OPEN BUS %s %s", node, strerror(e));
    return -1;
  }
  // The address is an ioctl value, not a pointer; FORCE takes it even when
  // a kernel driver already claims the device.
  void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<unsigned>(address)));
  if (platform::device_io().ioctl(fd.get(), kI2cSlaveForce, arg) < 0) {
    int e = errno;
    rg_log("RIGD: I2C DRIVER FAILED TO OPEN device %d %s", address, strerror(e));
    return -1;
  }
  // Gives ownership to the caller; the error returns above leave the wrapper to close the node.
  return fd.release();
}

int RG_CMN_DRV_I2C_write(int bus, int address, int length, const uint8_t* data, uint32_t* status) {
  return on_bus(bus, address, status, [&](int fd) {
    ssize_t n = length < 0 || data == nullptr ? -1 : write(fd, data, static_cast<size_t>(length));
    if (n != length) {
      *status = kI2cTransferFailed;
      rg_log_error("RIGD: I2C DRIVER FAILED  TO WRITE TO DEVICE ");
    }
  });
}

int RG_CMN_DRV_I2C_read(int bus, int address, int length, uint8_t* buffer, uint32_t* status) {
  return on_bus(bus, address, status, [&](int fd) {
    ssize_t n = length < 0 || buffer == nullptr ? -1 : read(fd, buffer, static_cast<size_t>(length));
    // A short transfer is a failure as well: 2 bytes returned for a request of 4 gives status 1,
    // though the buffer may already hold those 2.
    if (n != length) {
      *status = kI2cTransferFailed;
      rg_log_error("RIGD: I2C DRIVER FAILED TO READ FROM DEVICE ");
    }
  });
}

int RG_CMN_DRV_I2C_write_read(int bus, int address, uint16_t write_length, const uint8_t* write_data,
                              uint16_t read_length, uint8_t* read_buffer, uint32_t* status) {
  rg_log("DATA TO WRITE BEFORE READ");
  if (write_data != nullptr) rg_hex_dump(write_data, write_length);
  return on_bus(bus, address, status, [&](int fd) {
    // Both messages go to the kernel in one request, so the read follows the write without a stop
    // condition between them.
    i2c_msg msgs[2] = {};
    msgs[0].addr = static_cast<uint16_t>(address);
    msgs[0].flags = 0;
    msgs[0].len = write_length;
    msgs[0].buf = const_cast<uint8_t*>(write_data);
    msgs[1].addr = static_cast<uint16_t>(address);
    msgs[1].flags = kI2cMsgRead;
    msgs[1].len = read_length;
    msgs[1].buf = read_buffer;
    i2c_rdwr_ioctl_data xfer{msgs, 2};
    // A null buffer is accepted only for a part of length 0; the check runs first, so a bad
    // pointer never reaches the ioctl.
    if ((write_length != 0 && write_data == nullptr) || (read_length != 0 && read_buffer == nullptr) ||
        platform::device_io().ioctl(fd, kI2cRdwr, &xfer) < 0) {
      *status = kI2cTransferFailed;
      rg_log_error("RIGD: I2C DRIVER FAILED TO WRITE THEN READ TO DEVICE ");
      return;
    }
    rg_log("RIGD: read write data  ");
    rg_hex_dump(read_buffer, read_length);
  });
}
