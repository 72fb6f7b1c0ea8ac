#include "server/backup/backup_handlers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/rg_log.h"
#include "drivers/backup/elem_backup.h"
#include "drivers/common/error_text.h"
#include "drivers/common/file_replace.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/unique_fd.h"
#include "drivers/version/version.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/rg_values.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A result list as the response carries it: u32 count, then the ids.
void put_list(RgResponseBuilder* b, const std::vector<uint32_t>& ids) {
  rg_rsp_put_u32(b, static_cast<uint32_t>(ids.size()));
  for (uint32_t id : ids) rg_rsp_put_u32(b, id);
}

// The unit's element ids; false after setting the driver error on b.
bool list_unit_ids(RgResponseBuilder* b, std::vector<uint32_t>* out) {
  uint32_t ids[kElemTableSize] = {};
  uint32_t count = 0;
  uint32_t status = 1;
  int err = RG_CMN_DRV_ELEM_list(&count, ids, &status);
  if (err != 0 || status != 0) {
    rg_rsp_set_driver_error(b, kRgCodeDriverFailure, RG_CMN_DRV_ELEM_get_error_string,
                            "Failed to query ID list, err = %d, status = %d", err,
                            static_cast<int>(status));
    return false;
  }
  out->assign(ids, ids + std::min<uint32_t>(count, kElemTableSize));
  return true;
}

void list_action(RgResponseBuilder* b) {
  std::vector<uint32_t> ids;
  if (!list_unit_ids(b, &ids)) return;
  if (!rg_rsp_alloc_data(b, static_cast<uint32_t>((ids.size() + 1) * 4))) return;
  rg_rsp_set_code(b, kRgCodeSuccess);
  put_list(b, ids);
}

void backup_all(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_min(req, 2, b)) return;
  auto name = rg_req_get_ascii_filename(req, b);
  if (!name) return;
  std::vector<uint32_t> ids;
  if (!list_unit_ids(b, &ids)) return;
  rg_elem_backup_to_file(static_cast<uint32_t>(ids.size()), ids.data(), name->c_str(), b);
}

void backup_given(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_min(req, 4, b)) return;
  uint32_t n = rg_req_get_u32(req);
  if (n == 0 || n > kRgBackupMaxIds) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid number of ids = %d", static_cast<int>(n));
    return;
  }
  if (!rg_req_check_remaining_min(req, 4 * n, b)) return;
  std::vector<uint32_t> ids(n);
  rg_log("Number of user-specified ids to backup = 0x%08x", n);
  for (uint32_t& id : ids) id = rg_req_get_u32(req);
  if (!rg_req_check_remaining_min(req, 2, b)) return;
  auto name = rg_req_get_ascii_filename(req, b);
  if (!name) return;
  rg_elem_backup_to_file(n, ids.data(), name->c_str(), b);
}

void restore(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_min(req, 2, b)) return;
  auto name = rg_req_get_ascii_filename(req, b);
  if (!name) return;
  rg_elem_restore_from_file(name->c_str(), b);
}

// A new backup file is readable like the files a station fetches.
constexpr mode_t kBackupFileMode = 0644;

}  // namespace

int rg_elem_file_write_bytes(FILE* f, uint32_t n, const void* data, RgResponseBuilder* b) {
  if (n == 0) return 1;
  if (std::fwrite(data, 1, n, f) != n) {
    int e = errno;
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to write %d bytes, errno = %d (%s)",
                     static_cast<int>(n), e, std::strerror(e));
    return 0;
  }
  return 1;
}

int rg_elem_file_write_u32(FILE* f, uint32_t value, RgResponseBuilder* b) {
  uint8_t buf[4];
  size_t pos = 0;
  rg_buf_put_u32(buf, &pos, value);
  return rg_elem_file_write_bytes(f, 4, buf, b);
}

int rg_elem_file_read_bytes(FILE* f, uint32_t n, void* dst, RgResponseBuilder* b) {
  if (n == 0) return 1;
  errno = 0;
  if (std::fread(dst, 1, n, f) != n) {
    int e = errno;
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to read %d bytes, errno = %d (%s)",
                     static_cast<int>(n), e, std::strerror(e));
    return 0;
  }
  return 1;
}

int rg_elem_file_read_u32(FILE* f, uint32_t* value, RgResponseBuilder* b) {
  uint8_t buf[4];
  if (!rg_elem_file_read_bytes(f, 4, buf, b)) return 0;
  size_t pos = 0;
  *value = rg_buf_get_u32(buf, &pos);
  return 1;
}

int rg_elem_file_read_string(FILE* f, uint32_t max, char* dst, RgResponseBuilder* b) {
  for (uint32_t i = 0; i < max; ++i) {
    if (!rg_elem_file_read_bytes(f, 1, dst + i, b)) return 0;
    if (dst[i] == '\0') return 1;
  }
  rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to read null for string");
  return 0;
}

int rg_elem_file_seek(FILE* f, long offset, int whence, RgResponseBuilder* b) {
  if (std::fseek(f, offset, whence) != 0) {
    int e = errno;
    rg_rsp_set_error(b, kRgCodeDriverFailure,
                     "Failed to seek in file, offset = %d, whence = %d, errno = %d (%s)",
                     static_cast<int>(offset), whence, e, std::strerror(e));
    return 0;
  }
  return 1;
}

int rg_elem_file_crc32(FILE* f, uint32_t skip, uint32_t* crc, RgResponseBuilder* b) {
  if (std::fseek(f, -static_cast<long>(skip), SEEK_END) != 0) {
    rg_log_error("Failed to seek to end of file");
    // A file too short to hold its CRC: the caller must not go on as if
    // the check had passed.
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to seek to end of file");
    return 0;
  }
  long size = std::ftell(f);
  if (size < 0) {
    int e = errno;
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to get file size, errno = %d (%s)", e,
                     std::strerror(e));
    return 0;
  }
  if (!rg_elem_file_seek(f, 0, SEEK_SET, b)) return 0;
  auto data = rg_rsp_alloc_buffer(static_cast<size_t>(size) + 1, b);
  if (!data) return 0;
  errno = 0;
  size_t got = std::fread(data.get(), 1, static_cast<size_t>(size), f);
  if (got != static_cast<size_t>(size)) {
    int e = errno;
    rg_rsp_set_error(b, kRgCodeDriverFailure,
                     "Failed to read %d bytes, only read %d, errno = %d (%s)",
                     static_cast<int>(size), static_cast<int>(got), e, std::strerror(e));
    return 0;
  }
  auto state = rg_crc32_new(b);
  if (!state) return 0;
  *crc = rg_crc32_update(data.get(), got, state.get());
  rg_crc32_free(state);
  rg_log("Calculated CRC, = 0x%08x", *crc);
  return 1;
}

namespace {

// The backup's content, written into f; false after setting the failure.
bool write_backup(FILE* f, uint32_t count, const uint32_t* ids, RgResponseBuilder* b,
                  std::vector<uint32_t>& backed_up, std::vector<uint32_t>& empty,
                  std::vector<uint32_t>& blocked) {
  char sw[kRgBackupSwVersionSize] = {};
  uint32_t status = 1;
  int err = RG_CMN_DRV_VERSION_get_software(sw, sizeof sw - 1, &status);
  if (err != 0 || status != 0) {
    rg_rsp_set_driver_error(b, kRgCodeDriverFailure, RG_CMN_DRV_ELEM_get_error_string,
                            "Failed to get sw version, err = %d, status = %d", err,
                            static_cast<int>(status));
  } else if (rg_elem_file_write_bytes(f, kRgBackupPreambleSize, kRgBackupPreamble, b) &&
             rg_elem_file_write_u32(f, kRgBackupVersion, b) &&
             rg_elem_file_write_bytes(f, static_cast<uint32_t>(std::strlen(sw) + 1), sw, b)) {
    long count_at = std::ftell(f);
    if (count_at < 0) {
      int e = errno;
      rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to get file position, errno = %d (%s)", e,
                       std::strerror(e));
    } else if (rg_elem_file_write_u32(f, 0, b)) {
      auto buffer = rg_rsp_alloc_buffer(kRgBackupDataBufferSize, b);
      if (buffer) {
        for (uint32_t i = 0; i < count; ++i) {
          uint32_t id = ids[i];
          rg_log("Attempting to read element id 0x%08x", id);
          uint32_t size = 0;
          status = 1;
          err = RG_CMN_DRV_ELEM_read(id, kRgBackupDataBufferSize, buffer.get(), &size, &status);
          if (err != 0 || (status != 0 && status != 3)) {
            rg_rsp_set_driver_error(b, kRgCodeDriverFailure, RG_CMN_DRV_ELEM_get_error_string,
                                    "Failed to read element id 0x%x, err = %d, status = %d", id,
                                    err, static_cast<int>(status));
            break;
          }
          if (status == 3) {
            rg_log("Element id 0x%08x blocked for security", id);
            if (blocked.size() < kRgBackupMaxIds) blocked.push_back(id);
            continue;
          }
          if (size == 0) {
            rg_log("Element id 0x%08x was empty", id);
            if (empty.size() < kRgBackupMaxIds) empty.push_back(id);
            continue;
          }
          if (!rg_elem_file_write_u32(f, id, b) || !rg_elem_file_write_u32(f, size, b) ||
              !rg_elem_file_write_bytes(f, size, buffer.get(), b)) {
            rg_log_error("Failed to write backup data to file");
            break;
          }
          rg_log("Element id 0x%08x was backed up, element size = %d", id, static_cast<int>(size));
          if (backed_up.size() < kRgBackupMaxIds) backed_up.push_back(id);
        }
        if (backed_up.empty()) {
          rg_rsp_set_error(b, kRgCodeDriverFailure, "No elements backed up");
        }
        if (!rg_rsp_is_failure(b) && rg_elem_file_seek(f, count_at, SEEK_SET, b)) {
          rg_elem_file_write_u32(f, static_cast<uint32_t>(backed_up.size()), b);
        }
      }
    }
    uint32_t crc = 0;
    if (!rg_rsp_is_failure(b) && rg_elem_file_crc32(f, 0, &crc, b) &&
        rg_elem_file_seek(f, 0, SEEK_END, b) && rg_elem_file_write_u32(f, crc, b) &&
        std::fflush(f) != 0) {
      int e = errno;
      rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to write %d bytes, errno = %d (%s)", 4, e,
                       std::strerror(e));
    }
  }
  return !rg_rsp_is_failure(b);
}

}  // namespace

void rg_elem_backup_to_file(uint32_t count, const uint32_t* ids, const char* path,
                            RgResponseBuilder* b) {
  // Replaced whole once complete, so a failed backup never destroys an
  // earlier good file of the same name, and never writes through a link.
  std::vector<uint32_t> backed_up, empty, blocked;
  bool opened = false;
  RgReplaceResult r = rg_replace_file(path, kBackupFileMode, [&](int fd) {
    opened = true;
    // The stream gets a descriptor of its own; the replacement keeps fd.
    RgUniqueFd own(::dup(fd));
    FilePtr f(own.valid() ? ::fdopen(own.get(), "w+b") : nullptr);
    if (f) own.release();
    if (!f) {
      int e = errno;
      rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to open file %s, errno = %d (%s)", path, e,
                       std::strerror(e));
      return false;
    }
    if (!write_backup(f.get(), count, ids, b, backed_up, empty, blocked)) {
      errno = EIO;
      return false;
    }
    return true;
  });
  if (!r.ok()) {
    // A failure of the backup's own steps has set its text already.
    if (!opened) {
      rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to open file %s, errno = %d (%s)", path,
                       r.error, std::strerror(r.error));
    } else {
      rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to write file %s, errno = %d (%s)", path,
                       r.error, std::strerror(r.error));
    }
    return;
  }
  if (rg_rsp_alloc_data(b, 3 * (4 + 4 * kRgBackupMaxIds))) {
    rg_rsp_set_code(b, kRgCodeSuccess);
    put_list(b, backed_up);
    put_list(b, empty);
    put_list(b, blocked);
  }
}

void rg_elem_restore_from_file(const char* path, RgResponseBuilder* b) {
  std::vector<uint32_t> unit;
  if (!list_unit_ids(b, &unit)) return;
  // Walked to within the device root and opened only as a regular file: a
  // FIFO named here never stalls the command.
  RgUniqueFd fd;
  int e = rg_path_open(path, O_RDONLY, 0, kRgPathAnywhere, &fd);
  FilePtr f(e == 0 ? ::fdopen(fd.get(), "rb") : nullptr);
  if (!f) {
    if (e == 0) e = errno;
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to open file %s, errno = %d (%s)", path, e,
                     std::strerror(e));
    return;
  }
  fd.release();
  [&] {
    uint32_t calculated = 0, stored = 0;
    if (!rg_elem_file_crc32(f.get(), 4, &calculated, b)) {
      rg_log_error("Failed to calculate CRC");
      return;
    }
    // The stored CRC is the last 4 bytes, just after what was read.
    long body_size = std::ftell(f.get());
    if (!rg_elem_file_read_u32(f.get(), &stored, b)) {
      rg_log_error("Failed to read stored CRC");
      return;
    }
    if (calculated != stored) {
      rg_rsp_set_error(b, kRgCodeDriverFailure, "CRC mismatch, calculated = 0x%x, stored = 0x%x",
                       calculated, stored);
      return;
    }
    std::rewind(f.get());
    char preamble[kRgBackupPreambleSize] = {};
    char sw[kRgBackupSwVersionSize] = {};
    uint32_t version = 0, n = 0;
    if (!rg_elem_file_read_string(f.get(), kRgBackupPreambleSize, preamble, b) ||
        !rg_elem_file_read_u32(f.get(), &version, b) ||
        !rg_elem_file_read_string(f.get(), kRgBackupSwVersionSize, sw, b) ||
        !rg_elem_file_read_u32(f.get(), &n, b)) {
      return;
    }
    if (std::strcmp(preamble, kRgBackupPreamble) != 0) {
      rg_rsp_set_error(b, kRgCodeDriverFailure, "Invalid preamble read");
      return;
    }
    if (version != kRgBackupVersion) {
      rg_rsp_set_error(b, kRgCodeDriverFailure, "Invalid file version = 0x%x", version);
      return;
    }
    if (n == 0 || n > kRgBackupMaxIds) {
      rg_rsp_set_error(b, kRgCodeDriverFailure, "Invalid number of ids = %d, max = %d",
                       static_cast<int>(n), static_cast<int>(kRgBackupMaxIds));
      return;
    }
    rg_log("Succesfully verified header, num_ids = %d", static_cast<int>(n));
    std::vector<uint32_t> restored, not_here, refused;
    std::unique_ptr<uint8_t[]> data;
    uint32_t capacity = 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t id = 0, size = 0;
      // Records end where the CRC begins: a header cut short there is a
      // missing record, not one to read out of the CRC bytes.
      long at = std::ftell(f.get());
      if (at < 0 || body_size - at < 8) {
        rg_log_error("Failed to read element header at index = %d", static_cast<int>(i));
        rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to read element header at index = %d",
                         static_cast<int>(i));
        return;
      }
      if (!rg_elem_file_read_u32(f.get(), &id, b) || !rg_elem_file_read_u32(f.get(), &size, b)) {
        rg_log_error("Failed to read element header at index = %d", static_cast<int>(i));
        return;
      }
      // The backup writes no empty record, and none may claim more bytes
      // than the file has left: such a file was not written by a backup.
      at += 8;
      if (size == 0 || size > static_cast<unsigned long>(body_size - at)) {
        rg_rsp_set_error(b, kRgCodeDriverFailure, "Invalid element size = %u at index = %d", size,
                         static_cast<int>(i));
        return;
      }
      if (size > capacity) {
        data.reset();
        data = rg_rsp_alloc_buffer(size, b);
        if (!data) {
          rg_log_error("Failed to allocate data buffer");
          return;
        }
        capacity = size;
      }
      if (!rg_elem_file_read_bytes(f.get(), size, data.get(), b)) {
        rg_log_error("Failed to read %d bytes from the backup file", static_cast<int>(size));
        return;
      }
      uint32_t status = 1;
      int err = RG_CMN_DRV_ELEM_write(id, size, data.get(), &status);
      if (err != 0 || status == 1) {
        rg_rsp_set_driver_error(b, kRgCodeDriverFailure, RG_CMN_DRV_ELEM_get_error_string,
                                "Failed to write id 0x%08x, err = %d, status = %d", id, err,
                                static_cast<int>(status));
        return;
      }
      if (status == 0) {
        restored.push_back(id);
      } else if (status == 3) {
        not_here.push_back(id);
      } else if (status == 2) {
        refused.push_back(id);
      } else {
        rg_rsp_set_driver_error(b, kRgCodeDriverFailure, RG_CMN_DRV_ELEM_get_error_string,
                                "Failed to write id 0x%08x, unknown status = %d", id,
                                static_cast<int>(status));
        return;
      }
      auto it = std::find(unit.begin(), unit.end(), id);
      if (it != unit.end()) unit.erase(it);
    }
    if (!rg_rsp_alloc_data(b, static_cast<uint32_t>((unit.size() + 304) * 4))) return;
    put_list(b, restored);
    put_list(b, unit);
    put_list(b, not_here);
    put_list(b, refused);
    rg_rsp_set_code(b, kRgCodeSuccess);
  }();
  f.reset();
  if (!rg_rsp_is_failure(b) && rg_rsp_get_code(b) == kRgCodeSuccess) {
    rg_log("Deleting file %s", path);
    RgPathParent where;
    if (rg_path_parent(path, kRgPathAnywhere, &where) == 0) {
      ::unlinkat(where.dir.get(), where.name.c_str(), 0);
    }
  }
}

void rg_elem_backup_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  switch (action) {
    case kBackupActionList: return list_action(b);
    case kBackupActionAll: return backup_all(req, b);
    case kBackupActionGiven: return backup_given(req, b);
    case kBackupActionRestore: return restore(req, b);
    default:
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid action 0x%02x", action);
      return;
  }
}

extern "C" void RG_ELEM_BACKUP_handler_main(RgRequest* req) {
  RgResponsePtr b = rg_rsp_make();
  if (!b) return;
  rg_elem_backup_command(req, b.get());
  rg_rsp_send(b.get(), req);
}
