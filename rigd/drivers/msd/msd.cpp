/*
 * Describes a block device by parsing three small sysfs files, and reads raw bytes from the card's
 * first partition. Detection runs the serial, size and type parsers in turn on a local record and
 * hands it to the caller once all three succeed. The parsers share one bounded file reader and
 * return 0 or a status code, which detection passes on unchanged. The two RG_ functions return 0
 * in every case, so the outcome has to be taken from the status; with a null status pointer they
 * do nothing.
 */
#include "drivers/msd/msd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/common/unique_fd.h"

namespace {

struct DeviceFiles {
  const char* serial;
  const char* size;
  const char* type;
};
constexpr DeviceFiles kCardFiles = {"/sys/block/mmcblk1/device/serial", "/sys/block/mmcblk1/size",
                                    "/sys/block/mmcblk1/device/type"};
constexpr DeviceFiles kEmmcFiles = {"/sys/class/block/mmcblk0/device/serial",
                                    "/sys/class/block/mmcblk0/size",
                                    "/sys/class/block/mmcblk0/device/type"};

// Both limits are far above what the parsers need; text beyond them is dropped without an error.
constexpr size_t kMaxTypeChars = 15;
constexpr size_t kMaxFileText = 64;

// The start of a small sysfs file, or none after logging why; `missing`
// tells a file that does not exist from one that cannot be read.
std::optional<std::string> read_text(const char* op, const char* path, bool* missing) {
  RgUniqueFd fd(open(platform::device_path(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // errno is copied at once because the calls that follow may change it before it is logged.
    int e = errno;
    // Written just when the open fails, so the caller must set it to false beforehand. A failed
    // read leaves it alone.
    if (missing != nullptr) *missing = e == ENOENT;
    rg_log_error("%s ERROR: open %s failed, errno = %d (%s)", op, path, e, strerror(e));
    return std::nullopt;
  }
  char buf[kMaxFileText];
  ssize_t n = read(fd.get(), buf, sizeof buf);
  if (n < 0) {
    int e = errno;
    rg_log_error("%s ERROR: read %s failed, errno = %d (%s)", op, path, e, strerror(e));
    return std::nullopt;
  }
  // The buffer has no terminator, so the length from read sets the end. An empty file gives an
  // empty string, which differs from no value.
  return std::string(buf, static_cast<size_t>(n));
}

// True for an empty string as well. The cast keeps bytes above 127 from becoming negative, which
// isspace does not allow.
bool only_blanks(const char* p) {
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return *p == '\0';
}

// A parse failure sets no errno of its own, so EINVAL is reported in the same form as a real read
// error.
void scan_failed(const char* op, const char* path) {
  rg_log_error("%s ERROR: read %s failed, errno = %d (%s)", op, path, EINVAL, strerror(EINVAL));
}

}  // namespace

// "0x1a2b3c4d" gives that number; an empty file, "0" and "0x" give 0. "12" or "0X1" is refused
// with status 4, because the prefix must be a zero followed by a lower-case x.
int rg_cmn_drv_tst_msd_connect_device_get_serial(const char* path, RgMsdCardInfo* info) {
  static constexpr const char* kOp = "rg_cmn_drv_tst_msd_connect_device_get_serial";
  bool missing = false;
  auto text = read_text(kOp, path, &missing);
  // Only a file that does not exist means no card; one that is there but cannot be read is an
  // access failure.
  if (!text) return missing ? static_cast<int>(kMsdNoCard) : static_cast<int>(kMsdAccessFailed);
  // "0x" then hexadecimal digits; a file that ends first leaves 0.
  const char* p = text->c_str();
  uint32_t serial = 0;
  if (*p != '\0') {
    if (p[0] != '0' || (p[1] != '\0' && p[1] != 'x')) {
      scan_failed(kOp, path);
      return kMsdAccessFailed;
    }
    if (p[1] == 'x') {
      const char* digits = p + 2;
      char* end = nullptr;
      // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
      // look like a new one.
      errno = 0;
      unsigned long long v = std::strtoull(digits, &end, 16);
      // No digits were converted. Blanks after "0x" count as a file that ended early and keep
      // serial at 0; anything else is an error.
      if (end == digits) {
        if (!only_blanks(digits)) {
          scan_failed(kOp, path);
          return kMsdAccessFailed;
        }
      } else {
        // Values over 32 bits are capped, not cut: "0x1ffffffff" becomes 0xFFFFFFFF.
        serial = (errno == ERANGE || v > 0xFFFFFFFFULL) ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
      }
    }
  }
  if (info != nullptr) info->serial = serial;
  return 0;
}

// Here a missing file is an access failure too, unlike for the serial number. A blank file counts
// as 0 sectors.
int rg_cmn_drv_tst_msd_connect_device_get_size(const char* path, RgMsdCardInfo* info) {
  static constexpr const char* kOp = "rg_cmn_drv_tst_msd_connect_device_get_size";
  auto text = read_text(kOp, path, nullptr);
  if (!text) return kMsdAccessFailed;
  const char* p = text->c_str();
  uint64_t sectors = 0;
  if (!only_blanks(p)) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    // A sector count is never negative; one that is cannot describe a card.
    if (end == p || errno == ERANGE || v < 0) {
      scan_failed(kOp, path);
      return kMsdAccessFailed;
    }
    sectors = static_cast<uint64_t>(v);
  }
  // Sectors are 512 bytes, so two make one KiB: 2048 sectors give 1024, and an odd last sector is
  // rounded away.
  if (info != nullptr) info->capacity = sectors / 2;
  return 0;
}

int rg_cmn_drv_tst_msd_connect_device_get_type(const char* path, RgMsdCardInfo* info) {
  static constexpr const char* kOp = "rg_cmn_drv_tst_msd_connect_device_get_type";
  auto text = read_text(kOp, path, nullptr);
  if (!text) return kMsdAccessFailed;
  std::string t = text->substr(0, kMaxTypeChars);
  // rfind with position 0 tests for a prefix, so "SD\n" matches despite the newline, while "MMC"
  // gives 0.
  if (info != nullptr) info->type = (t.rfind("SD", 0) == 0 || t.rfind("TFR", 0) == 0) ? 1 : 0;
  return 0;
}

// The serial number is read first because its parser is the one that can report a missing card.
int RG_CMN_DRV_TST_MSD_detect_device_status(uint32_t device, RgMsdCardInfo* info, uint32_t* status) {
  if (status == nullptr) return 0;
  *status = kMsdInvalidDevice;
  const DeviceFiles* files = device == kMsdCard ? &kCardFiles : device == kMsdEmmc ? &kEmmcFiles : nullptr;
  if (files == nullptr || info == nullptr) return 0;
  // Each parser fills one field. Working on a copy leaves the caller's info untouched when a later
  // step fails.
  RgMsdCardInfo found{};
  int r = rg_cmn_drv_tst_msd_connect_device_get_serial(files->serial, &found);
  if (r == 0) r = rg_cmn_drv_tst_msd_connect_device_get_size(files->size, &found);
  if (r == 0) r = rg_cmn_drv_tst_msd_connect_device_get_type(files->type, &found);
  *status = static_cast<uint32_t>(r);
  if (r != 0) return 0;
  *info = found;
  rg_log("RG_CMN_DRV_TST_MSD_detect_device_status INFO: type: %d, capacity: 0x%llx, serial: 0x%08x",
         found.type, static_cast<unsigned long long>(found.capacity), found.serial);
  return 0;
}

// A read that reaches the end of the partition succeeds with a smaller count. On failure
// bytes_read is not written, though buffer may already hold some data.
int RG_CMN_DRV_TST_MSD_read(uint32_t device, uint64_t start, uint32_t length, uint8_t* buffer,
                            uint32_t* bytes_read, uint32_t* status) {
  if (status == nullptr) return 0;
  *status = kMsdInvalidDevice;
  // A null buffer is accepted for a length of 0, which still opens and seeks and so reports
  // whether the card is there.
  if (device != kMsdCard || (buffer == nullptr && length != 0)) return 0;
  RgUniqueFd fd(open(platform::device_path(kMsdCardPartition).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    int e = errno;
    rg_log_error("RG_CMN_DRV_TST_MSD_read ERROR: open  device failed, file: %s, errno = %d (%s)",
                 kMsdCardPartition, e, strerror(e));
    *status = kMsdNoCard;
    return 0;
  }
  // 64-bit offsets on the 32-bit phone as well.
  if (start > static_cast<uint64_t>(INT64_MAX) ||
      lseek64(fd.get(), static_cast<off64_t>(start), SEEK_SET) < 0) {
    // With an oversized start lseek64 was not called, so errno would be stale and EINVAL is used
    // instead.
    int e = start > static_cast<uint64_t>(INT64_MAX) ? EINVAL : errno;
    rg_log_error("RG_CMN_DRV_TST_MSD_read ERROR: lseek device failed, address: 0x%llx, errno = %d (%s)",
                 static_cast<unsigned long long>(start), e, strerror(e));
    *status = kMsdSeekFailed;
    return 0;
  }
  // A short read is not the end of the data unless the partition ends.
  uint32_t got = 0;
  // If 4096 bytes are wanted and the first read returns 1000, the next asks for 3096 at buffer +
  // 1000.
  while (got < length) {
    ssize_t n = read(fd.get(), buffer + got, length - got);
    // A signal that interrupts the read before any data arrives is no failure; the same request is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      rg_log_error("RG_CMN_DRV_TST_MSD_read ERROR: read device failed, data_length: %d, errno = %d (%s)",
                   static_cast<int>(length), e, strerror(e));
      *status = kMsdAccessFailed;
      return 0;
    }
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  if (bytes_read != nullptr) *bytes_read = got;
  rg_log("RG_CMN_DRV_TST_MSD_read INFO: event device fd: %d, start address: 0x%llx, read bytes: %d",
         fd.get(), static_cast<unsigned long long>(start), static_cast<int>(got));
  *status = 0;
  return 0;
}
