#include "server/backup/backup_handlers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/rg_bytes.h"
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

using IdList = std::vector<uint32_t>;

// A result list as the response carries it: u32 count, then the ids.
void put_list(RgResponseBuilder* b, const IdList& ids) {
  rg_rsp_put_u32(b, static_cast<uint32_t>(ids.size()));
  for (uint32_t id : ids) rg_rsp_put_u32(b, id);
}

// The unit's element ids; false after setting the driver error on b.
bool list_unit_ids(RgResponseBuilder* b, IdList* out) {
  uint32_t ids[kElemTableSize] = {};
  uint32_t count = 0;
  uint32_t status = 1;
  int err = RG_CMN_DRV_ELEM_list(&count, ids, &status);
  if (err != 0 || status != 0) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_ELEM_get_error_string,
                         "Failed to query ID list, err = %d, status = %d", err,
                         static_cast<int>(status));
    return false;
  }
  out->assign(ids, ids + std::min<uint32_t>(count, kElemTableSize));
  return true;
}

void list_action(RgResponseBuilder* b) {
  IdList ids;
  if (!list_unit_ids(b, &ids)) return;
  if (!rg_rsp_alloc_data(b, static_cast<uint32_t>((ids.size() + 1) * 4))) return;
  rg_rsp_set_code(b, kRgCodeSuccess);
  put_list(b, ids);
}

void backup_all(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_min(req, 2, b)) return;
  auto name = rg_req_get_ascii_filename(req, b);
  if (!name) return;
  IdList ids;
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
  IdList ids(n);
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

void set_open_error(RgResponseBuilder* b, const char* path, int e) {
  rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to open file %s, errno = %d (%s)", path, e,
                   std::strerror(e));
}

// The size of the file without its last `skip` bytes; the position ends
// there.
bool size_before_end(FILE* f, uint32_t skip, long* size, RgResponseBuilder* b) {
  if (std::fseek(f, -static_cast<long>(skip), SEEK_END) != 0) {
    rg_log_error("Failed to seek to end of file");
    // A file too short to hold its CRC: the caller must not go on as if
    // the check had passed.
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to seek to end of file");
    return false;
  }
  *size = std::ftell(f);
  if (*size < 0) {
    int e = errno;
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to get file size, errno = %d (%s)", e,
                     std::strerror(e));
    return false;
  }
  return true;
}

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
  rg_put_be32(buf, value);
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
  *value = rg_get_be32(buf);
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
  long size = 0;
  if (!size_before_end(f, skip, &size, b)) return 0;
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

// ---- backup ----

namespace {

// The three result lists of a backup, at most kRgBackupMaxIds ids each.
struct BackupLists {
  IdList backed_up;
  IdList empty;
  IdList blocked;
};

void keep_id(IdList* list, uint32_t id) {
  if (list->size() < kRgBackupMaxIds) list->push_back(id);
}

bool read_sw_version(char (&sw)[kRgBackupSwVersionSize], RgResponseBuilder* b) {
  uint32_t status = 1;
  int err = RG_CMN_DRV_VERSION_get_software(sw, sizeof sw - 1, &status);
  if (err == 0 && status == 0) return true;
  rg_rsp_driver_failed(b, RG_CMN_DRV_ELEM_get_error_string,
                       "Failed to get sw version, err = %d, status = %d", err,
                       static_cast<int>(status));
  return false;
}

// Preamble, file version and the software text.
bool write_header(FILE* f, const char* sw, RgResponseBuilder* b) {
  if (!rg_elem_file_write_bytes(f, kRgBackupPreambleSize, kRgBackupPreamble, b)) return false;
  if (!rg_elem_file_write_u32(f, kRgBackupVersion, b)) return false;
  return rg_elem_file_write_bytes(f, static_cast<uint32_t>(std::strlen(sw) + 1), sw, b);
}

bool file_position(FILE* f, long* at, RgResponseBuilder* b) {
  *at = std::ftell(f);
  if (*at >= 0) return true;
  int e = errno;
  rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to get file position, errno = %d (%s)", e,
                   std::strerror(e));
  return false;
}

bool write_record(FILE* f, uint32_t id, uint32_t size, const uint8_t* data, RgResponseBuilder* b) {
  if (!rg_elem_file_write_u32(f, id, b)) return false;
  if (!rg_elem_file_write_u32(f, size, b)) return false;
  return rg_elem_file_write_bytes(f, size, data, b);
}

// Reads one element and writes its record when it has data; false when
// the backup stops here.
bool back_up_element(FILE* f, uint32_t id, uint8_t* buffer, BackupLists* lists,
                     RgResponseBuilder* b) {
  rg_log("Attempting to read element id 0x%08x", id);
  uint32_t size = 0;
  uint32_t status = 1;
  int err = RG_CMN_DRV_ELEM_read(id, kRgBackupDataBufferSize, buffer, &size, &status);
  if (err != 0 || (status != 0 && status != 3)) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_ELEM_get_error_string,
                         "Failed to read element id 0x%x, err = %d, status = %d", id, err,
                         static_cast<int>(status));
    return false;
  }
  if (status == 3) {
    rg_log("Element id 0x%08x blocked for security", id);
    keep_id(&lists->blocked, id);
    return true;
  }
  if (size == 0) {
    rg_log("Element id 0x%08x was empty", id);
    keep_id(&lists->empty, id);
    return true;
  }
  if (!write_record(f, id, size, buffer, b)) {
    rg_log_error("Failed to write backup data to file");
    return false;
  }
  rg_log("Element id 0x%08x was backed up, element size = %d", id, static_cast<int>(size));
  keep_id(&lists->backed_up, id);
  return true;
}

// The records of the requested ids, then their number written back at
// `count_at`.
void write_records(FILE* f, long count_at, uint32_t count, const uint32_t* ids,
                   BackupLists* lists, RgResponseBuilder* b) {
  auto buffer = rg_rsp_alloc_buffer(kRgBackupDataBufferSize, b);
  if (!buffer) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (!back_up_element(f, ids[i], buffer.get(), lists, b)) break;
  }
  if (lists->backed_up.empty()) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "No elements backed up");
  }
  if (rg_rsp_is_failure(b)) return;
  if (!rg_elem_file_seek(f, count_at, SEEK_SET, b)) return;
  rg_elem_file_write_u32(f, static_cast<uint32_t>(lists->backed_up.size()), b);
}

// The CRC of everything written, appended and flushed.
void append_crc(FILE* f, RgResponseBuilder* b) {
  uint32_t crc = 0;
  if (!rg_elem_file_crc32(f, 0, &crc, b)) return;
  if (!rg_elem_file_seek(f, 0, SEEK_END, b)) return;
  if (!rg_elem_file_write_u32(f, crc, b)) return;
  if (std::fflush(f) == 0) return;
  int e = errno;
  rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to write %d bytes, errno = %d (%s)", 4, e,
                   std::strerror(e));
}

// The backup's content, written into f; false after setting the failure.
bool write_backup(FILE* f, uint32_t count, const uint32_t* ids, BackupLists* lists,
                  RgResponseBuilder* b) {
  char sw[kRgBackupSwVersionSize] = {};
  if (!read_sw_version(sw, b)) return false;
  if (!write_header(f, sw, b)) return false;
  long count_at = 0;
  if (!file_position(f, &count_at, b)) return false;
  if (rg_elem_file_write_u32(f, 0, b)) write_records(f, count_at, count, ids, lists, b);
  if (rg_rsp_is_failure(b)) return false;
  append_crc(f, b);
  return !rg_rsp_is_failure(b);
}

// One backup into the replacement file rg_replace_file hands over.
struct BackupJob {
  uint32_t count;
  const uint32_t* ids;
  const char* path;
  RgResponseBuilder* b;
  BackupLists lists;
  bool opened = false;
};

// A stream over a descriptor of its own, so the replacement keeps fd; none
// with the errno in *error.
FilePtr stream_over_copy(int fd, const char* mode, int* error) {
  RgUniqueFd own(::dup(fd));
  FilePtr f(own.valid() ? ::fdopen(own.get(), mode) : nullptr);
  if (!f) {
    *error = errno;
    return f;
  }
  own.release();
  return f;
}

bool fill_backup(BackupJob* job, int fd) {
  job->opened = true;
  int e = 0;
  FilePtr f = stream_over_copy(fd, "w+b", &e);
  if (!f) {
    set_open_error(job->b, job->path, e);
    return false;
  }
  if (!write_backup(f.get(), job->count, job->ids, &job->lists, job->b)) {
    errno = EIO;
    return false;
  }
  return true;
}

void report_replace_failure(const BackupJob& job, const RgReplaceResult& r) {
  // A failure of the backup's own steps has set its text already.
  if (!job.opened) {
    set_open_error(job.b, job.path, r.error);
    return;
  }
  rg_rsp_set_error(job.b, kRgCodeDriverFailure, "Failed to write file %s, errno = %d (%s)",
                   job.path, r.error, std::strerror(r.error));
}

void answer_backup(const BackupLists& lists, RgResponseBuilder* b) {
  if (!rg_rsp_alloc_data(b, 3 * (4 + 4 * kRgBackupMaxIds))) return;
  rg_rsp_set_code(b, kRgCodeSuccess);
  put_list(b, lists.backed_up);
  put_list(b, lists.empty);
  put_list(b, lists.blocked);
}

}  // namespace

void rg_elem_backup_to_file(uint32_t count, const uint32_t* ids, const char* path,
                            RgResponseBuilder* b) {
  // Replaced whole once complete, so a failed backup never destroys an
  // earlier good file of the same name, and never writes through a link.
  BackupJob job{count, ids, path, b, {}, false};
  RgReplaceResult r =
      rg_replace_file(path, kBackupFileMode, [&job](int fd) { return fill_backup(&job, fd); });
  if (!r.ok()) {
    report_replace_failure(job, r);
    return;
  }
  answer_backup(job.lists, b);
}

// ---- restore ----

namespace {

// The result lists of a restore besides the unit's ids it did not reach,
// by the element's write status.
struct RestoreLists {
  IdList restored;  // 0
  IdList not_here;  // 3
  IdList refused;   // 2
};

struct BackupHeader {
  char preamble[kRgBackupPreambleSize] = {};
  uint32_t version = 0;
  char sw[kRgBackupSwVersionSize] = {};
  uint32_t count = 0;
};

struct RecordHeader {
  uint32_t id = 0;
  uint32_t size = 0;
};

// The data buffer of the records, grown to the largest one so far.
struct RecordBuffer {
  std::unique_ptr<uint8_t[]> data;
  uint32_t capacity = 0;
};

// Walked to within the device root and opened only as a regular file: a
// FIFO named here never stalls the command.
FilePtr open_backup(const char* path, RgResponseBuilder* b) {
  RgUniqueFd fd;
  int e = rg_path_open(path, O_RDONLY, 0, kRgPathAnywhere, &fd);
  FilePtr f(e == 0 ? ::fdopen(fd.get(), "rb") : nullptr);
  if (!f) {
    if (e == 0) e = errno;
    set_open_error(b, path, e);
    return f;
  }
  fd.release();
  return f;
}

// The stored CRC against the file's; *body_size is where the CRC begins.
bool check_crc(FILE* f, long* body_size, RgResponseBuilder* b) {
  uint32_t calculated = 0;
  uint32_t stored = 0;
  if (!rg_elem_file_crc32(f, 4, &calculated, b)) {
    rg_log_error("Failed to calculate CRC");
    return false;
  }
  // The stored CRC is the last 4 bytes, just after what was read.
  *body_size = std::ftell(f);
  if (!rg_elem_file_read_u32(f, &stored, b)) {
    rg_log_error("Failed to read stored CRC");
    return false;
  }
  if (calculated != stored) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "CRC mismatch, calculated = 0x%x, stored = 0x%x",
                     calculated, stored);
    return false;
  }
  return true;
}

bool read_header(FILE* f, BackupHeader* h, RgResponseBuilder* b) {
  if (!rg_elem_file_read_string(f, kRgBackupPreambleSize, h->preamble, b)) return false;
  if (!rg_elem_file_read_u32(f, &h->version, b)) return false;
  if (!rg_elem_file_read_string(f, kRgBackupSwVersionSize, h->sw, b)) return false;
  return rg_elem_file_read_u32(f, &h->count, b);
}

bool header_valid(const BackupHeader& h, RgResponseBuilder* b) {
  if (std::strcmp(h.preamble, kRgBackupPreamble) != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Invalid preamble read");
    return false;
  }
  if (h.version != kRgBackupVersion) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Invalid file version = 0x%x", h.version);
    return false;
  }
  if (h.count == 0 || h.count > kRgBackupMaxIds) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Invalid number of ids = %d, max = %d",
                     static_cast<int>(h.count), static_cast<int>(kRgBackupMaxIds));
    return false;
  }
  rg_log("Succesfully verified header, num_ids = %d", static_cast<int>(h.count));
  return true;
}

bool read_record_fields(FILE* f, RecordHeader* r, RgResponseBuilder* b) {
  if (!rg_elem_file_read_u32(f, &r->id, b)) return false;
  return rg_elem_file_read_u32(f, &r->size, b);
}

// Record `index`'s id and size, which must lie before the CRC.
bool read_record_header(FILE* f, uint32_t index, long body_size, RecordHeader* r,
                        RgResponseBuilder* b) {
  // Records end where the CRC begins: a header cut short there is a
  // missing record, not one to read out of the CRC bytes.
  long at = std::ftell(f);
  if (at < 0 || body_size - at < 8) {
    rg_log_error("Failed to read element header at index = %d", static_cast<int>(index));
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to read element header at index = %d",
                     static_cast<int>(index));
    return false;
  }
  if (!read_record_fields(f, r, b)) {
    rg_log_error("Failed to read element header at index = %d", static_cast<int>(index));
    return false;
  }
  // The backup writes no empty record, and none may claim more bytes
  // than the file has left: such a file was not written by a backup.
  at += 8;
  if (r->size == 0 || r->size > static_cast<unsigned long>(body_size - at)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Invalid element size = %u at index = %d", r->size,
                     static_cast<int>(index));
    return false;
  }
  return true;
}

bool grow_buffer(RecordBuffer* buf, uint32_t size, RgResponseBuilder* b) {
  if (size <= buf->capacity) return true;
  buf->data.reset();
  buf->data = rg_rsp_alloc_buffer(size, b);
  if (!buf->data) {
    rg_log_error("Failed to allocate data buffer");
    return false;
  }
  buf->capacity = size;
  return true;
}

// The list a write status files the id under; none for a status the
// driver does not give.
IdList* list_for_status(uint32_t status, RestoreLists* lists) {
  switch (status) {
    case 0: return &lists->restored;
    case 3: return &lists->not_here;
    case 2: return &lists->refused;
    default: return nullptr;
  }
}

bool write_element(const RecordHeader& r, const uint8_t* data, RestoreLists* lists,
                   RgResponseBuilder* b) {
  uint32_t status = 1;
  int err = RG_CMN_DRV_ELEM_write(r.id, r.size, data, &status);
  if (err != 0 || status == 1) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_ELEM_get_error_string,
                         "Failed to write id 0x%08x, err = %d, status = %d", r.id, err,
                         static_cast<int>(status));
    return false;
  }
  IdList* list = list_for_status(status, lists);
  if (list == nullptr) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_ELEM_get_error_string,
                         "Failed to write id 0x%08x, unknown status = %d", r.id,
                         static_cast<int>(status));
    return false;
  }
  list->push_back(r.id);
  return true;
}

void remove_first(IdList* list, uint32_t id) {
  auto it = std::find(list->begin(), list->end(), id);
  if (it != list->end()) list->erase(it);
}

// Reads record `index` and writes its element; false when the restore
// stops here.
bool restore_record(FILE* f, uint32_t index, long body_size, RecordBuffer* buf, IdList* unit,
                    RestoreLists* lists, RgResponseBuilder* b) {
  RecordHeader r;
  if (!read_record_header(f, index, body_size, &r, b)) return false;
  if (!grow_buffer(buf, r.size, b)) return false;
  if (!rg_elem_file_read_bytes(f, r.size, buf->data.get(), b)) {
    rg_log_error("Failed to read %d bytes from the backup file", static_cast<int>(r.size));
    return false;
  }
  if (!write_element(r, buf->data.get(), lists, b)) return false;
  remove_first(unit, r.id);
  return true;
}

void answer_restore(const RestoreLists& lists, const IdList& unit, RgResponseBuilder* b) {
  if (!rg_rsp_alloc_data(b, static_cast<uint32_t>((unit.size() + 304) * 4))) return;
  put_list(b, lists.restored);
  put_list(b, unit);
  put_list(b, lists.not_here);
  put_list(b, lists.refused);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// Checks the file and writes its elements; `unit` loses the ids restored.
void restore_from(FILE* f, IdList* unit, RgResponseBuilder* b) {
  long body_size = 0;
  if (!check_crc(f, &body_size, b)) return;
  std::rewind(f);
  BackupHeader h;
  if (!read_header(f, &h, b)) return;
  if (!header_valid(h, b)) return;
  RestoreLists lists;
  RecordBuffer buf;
  for (uint32_t i = 0; i < h.count; ++i) {
    if (!restore_record(f, i, body_size, &buf, unit, &lists, b)) return;
  }
  answer_restore(lists, *unit, b);
}

// A restored file has done its work; a failed one stays for another try.
void delete_if_restored(const char* path, RgResponseBuilder* b) {
  if (rg_rsp_is_failure(b) || rg_rsp_get_code(b) != kRgCodeSuccess) return;
  rg_log("Deleting file %s", path);
  RgPathParent where;
  if (rg_path_parent(path, kRgPathAnywhere, &where) != 0) return;
  ::unlinkat(where.dir.get(), where.name.c_str(), 0);
}

}  // namespace

void rg_elem_restore_from_file(const char* path, RgResponseBuilder* b) {
  IdList unit;
  if (!list_unit_ids(b, &unit)) return;
  FilePtr f = open_backup(path, b);
  if (!f) return;
  restore_from(f.get(), &unit, b);
  f.reset();
  delete_if_restored(path, b);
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
  rg_rsp_run(req, rg_elem_backup_command);
}
