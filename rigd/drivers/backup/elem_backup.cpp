/*
 * Lists, reads and writes backup elements by id, with kElemTable deciding which ids exist and how
 * each is stored. Reads and writes find their record through lookup, then branch on its kind:
 * files are read and replaced directly, the TCXO value is read from its file but stored through a
 * GPS test-mode session, and battery elements end in local functions that answer not supported.
 * The entry points return 0 and put the outcome in status, while set_text records the detail of
 * some failures.
 */
#include "drivers/backup/elem_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/rg_log.h"
#include "drivers/common/driver_status.h"
#include "drivers/common/error_text.h"
#include "drivers/common/file_replace.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/unique_fd.h"
#include "drivers/common/write_all.h"
#include "drivers/gps/gps.h"
#include "drivers/pds/pds.h"
#include "properties/properties.h"

namespace {

// Such a record is still found by lookup, so reading its id gives kElemReadFailed rather than
// kElemReadNoSuchElement, and no error text is set.
constexpr RgElementRecord unserved(uint32_t id) { return {id, kElemKindNotServed, 0, 0, 0, nullptr}; }

}  // namespace

// The initializers must number exactly kElemTableSize. With fewer, the tail would be zero-filled
// and listed as extra elements of id 0; with more, the array does not compile. Order matters as
// well, because lookup stops at the first available match.
const RgElementRecord kElemTable[kElemTableSize] = {
    unserved(0),      unserved(1),      unserved(2),      unserved(3),      unserved(4),
    unserved(5),      unserved(6),      unserved(7),      unserved(8),      unserved(9),
    unserved(0x1000), unserved(0x1001), unserved(0x1002), unserved(0x1003), unserved(0x1004),
    unserved(0x1005), unserved(0x1006), unserved(0x1007), unserved(0x1008), unserved(0x1009),
    unserved(0x100a), unserved(0x100b), unserved(0x100c), unserved(0x100d), unserved(0x100e),
    unserved(0x100f), unserved(0x1010), unserved(0x1011), unserved(0x1012), unserved(0x1013),
    unserved(0x1014), unserved(0x1015), unserved(0x1016), unserved(0x1017), unserved(0x1018),
    unserved(0x1019), unserved(0x101a), unserved(0x3001), unserved(0x9000), unserved(0x8000),
    unserved(0x8001),
    {0x4000, kElemKindBattery, 1, 1, 0, nullptr},
    {0x4001, kElemKindBattery, 1, 1, 0, nullptr},
    {0x4002, kElemKindBattery, 1, 1, 0, nullptr},
    {kElemIdTcxo, kElemKindTcxo, 1, 1, 0, "/pds/tcxo.bin"},
    // Shadowed by the kind-0 record of the same id above.
    {0x9000, kElemKindFile, 1, 1, 0, "/pds/bt/bt_bdaddr"},
    {0x6000, kElemKindFile, 1, 1, 0, "/pds/wifi/wlan_mac.bin"},
    {kElemIdImagerCalibration, kElemKindFile, 0, 0, 0, "/pds/camera/ov5650.isp"},
};

namespace {

// The type does not follow from the id's last digit: 0x4000 is type 2 while 0x4001 is type 0,
// hence a table instead of arithmetic.
struct BattType {
  uint32_t id;
  uint32_t type;
};
// The battery-data type of each id, for reading and for writing.
constexpr BattType kBattReadTypes[] = {{0x4000, 2}, {0x4001, 0}, {0x4002, 1}};
constexpr BattType kBattWriteTypes[] = {{0x4000, 2}, {0x4001, 0}, {0x4002, 1}};

// N is deduced from the array, so rows can be added without changing a count. On false, type is
// left as the caller set it.
template <size_t N>
bool batt_type(const BattType (&table)[N], uint32_t id, uint32_t* type) {
  for (const BattType& t : table) {
    if (t.id == id) {
      *type = t.type;
      return true;
    }
  }
  return false;
}

// The battery-data operations this platform does not provide.
int batt_read_data(uint32_t /*type*/, uint32_t /*max*/, uint8_t* /*dst*/, uint32_t* /*status*/) {
  // Status is left alone, so the caller's initial 1 is what its error text shows next to this err.
  return RG_CMN_DRV_not_supported();
}
int batt_write_data(uint32_t /*type*/, uint8_t /*first*/, uint32_t /*zero*/, uint32_t /*length*/,
                    const uint8_t* /*data*/, uint32_t* /*status*/) {
  return RG_CMN_DRV_not_supported();
}

// An unavailable element looks the same as an unknown id: without the property, 0x5000 yields null
// and the callers report no such element.
const RgElementRecord* lookup(uint32_t id) {
  for (const RgElementRecord& r : kElemTable) {
    if (r.id == id && rg_cmn_drv_elem_is_available(id)) return &r;
  }
  return nullptr;
}

// The format attribute lets the compiler check the arguments against fmt, and in this position it
// is accepted on a declaration but not on a definition.
void set_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_text(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rg_cmn_drv_vset_error_string(RgDrvModule::kElem, fmt, ap);
  va_end(ap);
}

// The whole element replaces the old file or nothing changes, and the file
// keeps the owner and mode its service reads it by.
uint32_t write_file(const RgElementRecord* r, uint32_t length, const uint8_t* data) {
  RgReplaceResult w = rg_replace_file(r->path, std::span(data, length), kPdsFileMode);
  if (w.ok()) return kElemWriteOk;
  // Only a failed open gets its own wording; a failure in any later step of the replacement is
  // reported as a write failure.
  if (w.failed == RgReplaceStep::kOpen) {
    set_text("Open file %s failed, errno = %d (%s)", r->path, w.error, std::strerror(w.error));
  } else {
    set_text("Write file %s failed, errno = %d (%s)", r->path, w.error, std::strerror(w.error));
  }
  return kElemWriteFailed;
}

// Runs enter, store and exit in that order. Once test mode has been entered, every path goes
// through the exit call.
uint32_t write_tcxo(uint32_t length, const uint8_t* data) {
  // Checked before the GPS is touched, so a wrong size sends nothing and data[1] below is known to
  // exist.
  if (length != 2) {
    set_text("Incorrect TCXO data size of %d", static_cast<int>(length));
    return kElemWriteFailed;
  }
  // Starts as a failure value, so a call that returns 0 without setting st is not taken for
  // success. It is set again before each call for the same reason.
  uint32_t st = 1;
  int err = RG_CMN_DRV_GPS_enter_test_mode(&st);
  if (err != 0 || st != 0) {
    set_text("Failed to enter GPS test mode, err = %d, status = %d", err, static_cast<int>(st));
    return kElemWriteFailed;
  }
  // Low byte first: the bytes 0x34, 0x12 give 0x34 | 0x1200 = 0x1234.
  auto value = static_cast<uint16_t>(data[0] | (data[1] << 8));
  uint32_t result = kElemWriteOk;
  st = 1;
  err = RG_CMN_DRV_GPS_tcxo_store(value, &st);
  if (err != 0 || st != 0) {
    set_text("Failed to store tcxo, err = %d, status = %d", err, static_cast<int>(st));
    // No return here, because test mode must still be left after a failed store.
    result = kElemWriteFailed;
  }
  st = 1;
  err = RG_CMN_DRV_GPS_exit_test_mode(&st);
  // A failed exit makes the whole write fail even when the value was stored.
  if (err != 0 || st != 0) {
    set_text("Failed to exit GPS test mode, err = %d, status = %d", err, static_cast<int>(st));
    return kElemWriteFailed;
  }
  return result;
}

}  // namespace

int rg_cmn_drv_elem_is_available(uint32_t id) {
  if (id != kElemIdImagerCalibration) return 1;
  char value[PROP_VALUE_MAX] = {};
  int n = property_get(kElemPropCalibratedImager, value, "0");
  // The length test makes the match exact: "11" also begins with '1' but has n == 2, and an unset
  // property takes the default "0".
  return n == 1 && value[0] == '1' ? 1 : 0;
}

int RG_CMN_DRV_ELEM_list(uint32_t* count, uint32_t* ids, uint32_t* status) {
  uint32_t n = 0;
  for (const RgElementRecord& r : kElemTable) {
    // Ids are not made unique, so 0x9000 appears twice. The total is 48 with the imager available
    // and 47 without.
    if (rg_cmn_drv_elem_is_available(r.id)) ids[n++] = r.id;
  }
  *count = n;
  *status = 0;
  return 0;
}

// Looks at the element twice: first by name, which settles absent, oversized and empty files
// without opening them, then through the open descriptor, whose size decides how much is read.
// Length is set only on the paths that return kElemReadOk.
uint32_t rg_cmn_drv_elem_read_file(const RgElementRecord* r, uint32_t max, uint8_t* dst,
                                   uint32_t* length) {
  // Looked at where it stands, never through a link; a link or a FIFO in
  // the element's place is neither read through nor waited on.
  RgPathParent where;
  struct stat st {};
  int e = rg_path_parent(r->path, kRgPathNoLinkedFile, &where);
  if (e == 0 && ::fstatat(where.dir.get(), where.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) e = errno;
  // A missing folder on the way and a missing file both arrive here as ENOENT. Other errors, such
  // as ENOTDIR, are failures.
  if (e == ENOENT) {
    *length = 0;
    return kElemReadOk;
  }
  if (e != 0) {
    set_text("Stat file %s failed, errno = %d (%s)", r->path, e, std::strerror(e));
    return kElemReadFailed;
  }
  if (st.st_size > static_cast<off_t>(max)) {
    set_text("Read buffer too small, file size = %d", static_cast<int>(st.st_size));
    return kElemReadBufferTooSmall;
  }
  // Limited to regular files because other kinds, such as a FIFO, can also report size 0 without
  // being an empty element.
  if (st.st_size == 0 && S_ISREG(st.st_mode)) {
    *length = 0;
    return kElemReadOk;
  }
  RgUniqueFd fd;
  // If the open fails, e holds its error and fstat is skipped. If e is still 0 inside the block,
  // fstat failed and errno has the reason.
  if ((e = rg_path_open(r->path, O_RDONLY, 0, kRgPathNoLinkedFile, &fd)) != 0 ||
      ::fstat(fd.get(), &st) != 0) {
    if (e == 0) e = errno;
    set_text("Open file %s failed, errno = %d (%s)", r->path, e, std::strerror(e));
    return kElemReadFailed;
  }
  // What was opened is read, up to what the buffer holds.
  if (st.st_size > static_cast<off_t>(max)) {
    set_text("Read buffer too small, file size = %d", static_cast<int>(st.st_size));
    return kElemReadBufferTooSmall;
  }
  auto size = static_cast<size_t>(st.st_size);
  errno = 0;  // an early end of the file sets none: EIO then
  // A file that shrinks after fstat comes up short and fails, so a partial element is never
  // reported as complete.
  if (rg_read_all_fd(fd.get(), dst, size) != size) {
    e = errno != 0 ? errno : EIO;
    set_text("Read file %s failed, errno = %d (%s)", r->path, e, std::strerror(e));
    return kElemReadFailed;
  }
  *length = static_cast<uint32_t>(size);
  return kElemReadOk;
}

int RG_CMN_DRV_ELEM_read(uint32_t id, uint32_t max, uint8_t* dst, uint32_t* length,
                         uint32_t* status) {
  const RgElementRecord* r = lookup(id);
  if (r == nullptr) {
    *status = kElemReadNoSuchElement;
    return 0;
  }
  switch (r->kind) {
    case kElemKindFile:
    case kElemKindTcxo:
      *status = rg_cmn_drv_elem_read_file(r, max, dst, length);
      return 0;
    case kElemKindBattery: {
      uint32_t type = 0;
      if (!batt_type(kBattReadTypes, id, &type)) {
        set_text("BATT read failed, can not convert type");
        *status = kElemReadFailed;
        return 0;
      }
      // 257 is the smallest buffer accepted. The check comes before the battery call and sets no
      // text.
      if (max <= 256) {
        *status = kElemReadBufferTooSmall;
        return 0;
      }
      uint32_t bst = 1;
      int err = batt_read_data(type, max, dst, &bst);
      if (err != 0 || bst != 0) {
        set_text("BATT read failed, err = %d, status = %d", err, static_cast<int>(bst));
        *status = kElemReadFailed;
        return 0;
      }
      *status = kElemReadOk;
      return 0;
    }
    // Unserved records end here: the id is known, but there is nothing to read.
    default:
      *status = kElemReadFailed;
      return 0;
  }
}

int RG_CMN_DRV_ELEM_write(uint32_t id, uint32_t length, const uint8_t* data, uint32_t* status) {
  const RgElementRecord* r = lookup(id);
  if (r == nullptr) {
    *status = kElemWriteNoSuchElement;
    return 0;
  }
  switch (r->kind) {
    case kElemKindFile:
      *status = write_file(r, length, data);
      return 0;
    case kElemKindTcxo:
      *status = write_tcxo(length, data);
      return 0;
    case kElemKindBattery: {
      uint32_t type = 0;
      // The length test also protects the call below, where data[0] would not exist and length - 1
      // would wrap to 0xFFFFFFFF.
      if (!batt_type(kBattWriteTypes, id, &type) || length == 0) {
        *status = kElemWriteFailed;
        return 0;
      }
      uint32_t bst = 1;
      // The first byte travels as its own argument and the rest as the payload: for {0x0A, 0x0B},
      // first is 0x0A, length is 1 and data + 1 points at 0x0B.
      int err = batt_write_data(type, data[0], 0, length - 1, data + 1, &bst);
      if (err != 0 || bst != 0) {
        set_text("BATT write failed, err = %d, status = %d", err, static_cast<int>(bst));
        *status = kElemWriteFailed;
        return 0;
      }
      *status = kElemWriteOk;
      return 0;
    }
    default:
      *status = kElemWriteFailed;
      return 0;
  }
}
