/*
 * Writes and reads board signals through sysfs value files. A call looks its signal up in the
 * table for its direction, opens the file found there for that one access, and transfers the level
 * as a text digit. Status is preset to the operation's failure code and changes only for an
 * unsupported signal or a completed transfer, so the early returns need no status of their own.
 */
#include "drivers/gpio/gpio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/common/error_text.h"
#include "drivers/common/unique_fd.h"

namespace {

struct Line {
  uint8_t signal;
  const char* file;
};

constexpr Line kOutputs[] = {
    {0x38, "/sys/class/gpio/gpio172/value"}, {0x3A, "/sys/class/gpio/gpio78/value"},
    {0x3B, "/sys/class/gpio/gpio28/value"},  {0x3C, "/sys/class/gpio/gpio154/value"},
    {0x40, "/sys/class/gpio/gpio168/value"}, {0x43, "/sys/class/gpio/gpio179/value"},
    {0x44, "/sys/class/gpio/gpio157/value"}, {0x45, "/sys/class/gpio/gpio48/value"},
    {0x46, "/sys/class/gpio/gpio70/value"},  {0x47, "/sys/class/gpio/gpio177/value"},
    {0x49, "/sys/class/gpio/gpio151/value"},
};

constexpr Line kInputs[] = {
    {0x38, "/sys/class/gpio/gpio172/value"}, {0x39, "/sys/class/gpio/gpio77/value"},
    {0x3D, "/sys/class/gpio/gpio0/value"},   {0x3E, "/sys/class/gpio/gpio173/value"},
    {0x3F, "/sys/class/gpio/gpio25/value"},  {0x41, "/sys/class/gpio/gpio203/value"},
    {0x42, "/sys/class/gpio/gpio135/value"},
};

// Scans in table order and returns the first match, so an id listed twice in one table would reach
// only its first line.
template <size_t N>
const char* find(const Line (&table)[N], uint8_t signal) {
  for (const Line& l : table) {
    if (l.signal == signal) return l.file;
  }
  return nullptr;
}

void not_supported(uint8_t signal, uint32_t* status) {
  // Both texts are queued for one refusal, the first with the id and the second the same as for a
  // failed open; readers of the pending text see them joined.
  rg_cmn_drv_set_error_string(RgDrvModule::kGpio, "Signal 0x%x not supported", signal);
  rg_cmn_drv_set_error_string(RgDrvModule::kGpio, "Unable to open gpio file for signal");
  *status = kGpioNotSupported;
}

RgUniqueFd open_line(const char* file, int flags) {
  // The flags never include O_CREAT, so a line that has not been exported fails here instead of
  // leaving a plain file behind.
  RgUniqueFd fd(open(platform::device_path(file).c_str(), flags | O_CLOEXEC));
  if (!fd.valid()) rg_cmn_drv_set_error_string(RgDrvModule::kGpio, "Unable to open gpio file for signal");
  return fd;
}

}  // namespace

const char* rg_cmn_drv_gpio_output_file(uint8_t signal) { return find(kOutputs, signal); }
const char* rg_cmn_drv_gpio_input_file(uint8_t signal) { return find(kInputs, signal); }

int RG_CMN_DRV_GPIO_set_signal(uint8_t signal, uint32_t state, uint32_t* status) {
  if (status == nullptr) return 0;
  *status = kGpioSetFailed;
  const char* file = rg_cmn_drv_gpio_output_file(signal);
  if (file == nullptr) {
    not_supported(signal, status);
    return 0;
  }
  RgUniqueFd fd = open_line(file, O_WRONLY);
  if (!fd.valid()) return 0;
  // Any nonzero state drives the line high: 5 is written as '1'.
  const char c = state != 0 ? '1' : '0';
  rg_log("State %d", static_cast<int>(state));
  rg_log("write_char %c", c);
  rg_log("fd = %d", fd.get());
  ssize_t n = write(fd.get(), &c, 1);
  // errno is saved before the next log call, which could overwrite it.
  int e = errno;
  rg_log("write_ret %d", static_cast<int>(n));
  if (n == 1) {
    *status = 0;
  } else {
    rg_cmn_drv_set_error_string(RgDrvModule::kGpio, "write error!  errno = %d (%s)", e, strerror(e));
  }
  return 0;
}

int RG_CMN_DRV_GPIO_get_signal(uint8_t signal, uint32_t* value, uint32_t* status) {
  if (status == nullptr) return 0;
  *status = kGpioGetFailed;
  const char* file = rg_cmn_drv_gpio_input_file(signal);
  if (file == nullptr) {
    not_supported(signal, status);
    return 0;
  }
  RgUniqueFd fd = open_line(file, O_RDONLY);
  if (!fd.valid()) return 0;
  // Room for the digit and the newline that sysfs puts after it; a read that returns the digit
  // alone counts as a failure below.
  char text[2] = {};
  ssize_t n = read(fd.get(), text, sizeof text);
  if (n != 2) {
    // A short read sets no errno, so 0 is reported instead of a stale value from some earlier
    // call.
    int e = n < 0 ? errno : 0;
    rg_cmn_drv_set_error_string(RgDrvModule::kGpio, "Read error!  errno = %d (%s)", e, strerror(e));
    return 0;
  }
  rg_log("GPIO State = %c", text[0]);
  if (value != nullptr) {
    if (text[0] == '0') *value = 0;
    if (text[0] == '1') *value = 1;
  }
  *status = 0;
  return 0;
}
