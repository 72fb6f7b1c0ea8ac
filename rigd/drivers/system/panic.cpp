/*
 * Counts, describes, reads and clears the crash records kept on the device: baseband logs, kernel
 * logs, tombstones and Java ANR traces. Baseband and kernel records are pairs of files presented
 * as one record with id 0, tombstones are files numbered by age, and ANR records are byte ranges
 * within one trace file. Nothing is remembered between calls: each call looks at the files again,
 * so an id holds only as long as the files stay as they are. File errors travel in the return
 * value, an unhandled type in the status, and a bad id in one or the other depending on the type.
 */
#include "drivers/system/panic.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/rg_dir.h"
#include "common/rg_log.h"
#include "devroot/devroot.h"

namespace {

constexpr const char* kTombstonePrefix = "tombstone_";
// Counts the whole name. The prefix takes 10 characters, which leaves up to 9 after it.
constexpr size_t kTombstoneNameMax = 19;

// unique_ptr skips its deleter for null, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

using UniqueDir = RgUniqueDir;

// Paths stay in their phone form in logs and results, and are turned into host paths just for the
// system call.
std::string host(const std::string& phone) { return platform::device_path(phone); }

// 0 exists, 1 missing, -1 another error (errno kept).
int stat_file(const char* phone, struct stat* st) {
  if (::stat(host(phone).c_str(), st) == 0) return 0;
  // Only ENOENT counts as missing. A denied or otherwise failing lookup must not pass for "no
  // panic".
  return errno == ENOENT ? 1 : -1;
}

// Delivers exactly n bytes or fails. A file that has shrunk since its size was taken ends in
// false, and dst may then be partly filled, so callers must not report any bytes as read.
bool rg_cmn_drv_panic_read_file(const std::string& phone, uint32_t offset, uint32_t n, uint8_t* dst) {
  UniqueFile f(std::fopen(host(phone).c_str(), "rbe"));
  if (!f) {
    // Saved first, because the logging that follows may change errno.
    int e = errno;
    rg_log_error("Open file failed: %s, errno=%d(%s)", phone.c_str(), e, std::strerror(e));
    return false;
  }
  if (std::fseek(f.get(), static_cast<long>(offset), SEEK_SET) != 0) {
    int e = errno;
    rg_log_error("fseek failed: %d, errno=%d(%s)", static_cast<int>(offset), e, std::strerror(e));
    return false;
  }
  size_t got = std::fread(dst, 1, n, f.get());
  rg_log("bytes read = %d", static_cast<int>(got));
  if (got != n) {
    int e = errno;
    rg_log_error("fread for %s failed, error value = %d, errno=%d(%s)", phone.c_str(),
                 std::ferror(f.get()), e, std::strerror(e));
    return false;
  }
  return true;
}

// Logs the reason and marks the type invalid in the status. The callers ignore the result and
// return kRgPanicOk, so the status is the sole sign of the refusal.
bool type_not_handled(uint16_t type, uint32_t* status) {
  if (type == kRgPanicTypeUnsupported) {
    rg_log("not supported now");
  } else if (type == kRgPanicTypeAll) {
    rg_log("not supported All_PANICS type when get_panic_status");
  } else {
    rg_log("Unknown panic type: %d", type);
  }
  *status = kRgPanicTypeInvalid;
  return true;
}

// --- tombstones ------------------------------------------------------------

struct Tombstone {
  // Kept with nanoseconds, so that tombstones written within the same second still sort by age.
  struct timespec mtime;
  std::string name;
};

// Accepts names of 10 to 19 characters that begin with the prefix; the part after it is not
// checked.
bool is_tombstone_name(const char* name) {
  return std::strncmp(name, kTombstonePrefix, std::strlen(kTombstonePrefix)) == 0 &&
         std::strlen(name) <= kTombstoneNameMax;
}

// 0 listed (a missing folder lists none), -1 the folder cannot be read.
int list_tombstone_names(std::vector<std::string>* names) {
  UniqueDir d(opendir(host(kRgPanicTombstoneDir).c_str()));
  if (!d) {
    if (errno == ENOENT) return 0;
    int e = errno;
    rg_log_error("open dir %s failed, errno=%d(%s)", kRgPanicTombstoneDir, e, std::strerror(e));
    return -1;
  }
  // The limit applies to matching names, taken in directory order and not by age.
  while (names->size() < kRgPanicMaxTombstones) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart.
    errno = 0;
    struct dirent* ent = readdir(d.get());
    if (ent == nullptr) {
      if (errno == 0) break;
      // A listing cut short must not pass for fewer tombstones.
      int e = errno;
      rg_log_error("open dir %s failed, errno=%d(%s)", kRgPanicTombstoneDir, e, std::strerror(e));
      return -1;
    }
    if (is_tombstone_name(ent->d_name)) names->emplace_back(ent->d_name);
  }
  return 0;
}

// The tombstone with this index, oldest first.
bool rg_cmn_drv_panic_find_tombstone(uint16_t index, std::string* phone_path) {
  std::vector<std::string> names;
  if (list_tombstone_names(&names) != 0) return false;
  std::vector<Tombstone> found;
  for (const std::string& n : names) {
    std::string phone = std::string(kRgPanicTombstoneDir) + n;
    struct stat st {};
    // One failed stat ends the lookup. Leaving that file out would shift the index of every newer
    // tombstone and hand back the wrong one.
    if (::stat(host(phone).c_str(), &st) != 0) {
      int e = errno;
      rg_log_error("stat file %s failed, errno=%d(%s)", phone.c_str(), e, std::strerror(e));
      return false;
    }
    found.push_back({st.st_mtim, n});
  }
  // An empty folder fails here for every index, including 0.
  if (index >= found.size()) {
    rg_log_error("invalid panic id %d, total %d", index, static_cast<int>(found.size()));
    return false;
  }
  // Oldest first: modification times 30, 10 and 20 put the file from 10 at index 0. Equal times
  // keep directory order. Since the order is worked out anew on each lookup, removing the oldest
  // file moves all the others down by one.
  std::stable_sort(found.begin(), found.end(), [](const Tombstone& a, const Tombstone& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
    return a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  *phone_path = std::string(kRgPanicTombstoneDir) + found[index].name;
  return true;
}

// --- Java ANR traces ---------------------------------------------------------

struct AnrScan {
  // Start lines seen, compared later with the number of end lines to spot an incomplete trace.
  int starts = 0;
  std::vector<RgPanicAnrRecord> records;  // one per end line
};

// 0 scanned (a missing file has no records), -1 it cannot be opened.
int scan_anr(AnrScan* scan) {
  UniqueFile f(std::fopen(host(kRgPanicAnrFile).c_str(), "rbe"));
  if (!f) {
    if (errno == ENOENT) return 0;
    int e = errno;
    rg_log_error("open file %s failed, errno = %d(%s)", kRgPanicAnrFile, e, std::strerror(e));
    return -1;
  }
  uint64_t offset = 0;
  uint64_t last_start = 0;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t len;
  // getline's length includes the newline, so a blank line still counts 1 and does not end the
  // loop. The end of the file gives -1.
  while ((len = getline(&line, &cap, f.get())) > 0) {
    if (std::strncmp(line, "----- pid ", 10) == 0) {
      ++scan->starts;
      // Offset still points at the first byte of the current line, because it is advanced at the
      // bottom of the loop.
      last_start = offset;
    } else if (std::strncmp(line, "----- end ", 10) == 0) {
      // The record includes its end line. With a start line at byte 100 and a 20-byte end line at
      // byte 340, end is 360 and the size 260.
      uint64_t end = offset + static_cast<uint64_t>(len);
      scan->records.push_back(
          {static_cast<uint32_t>(last_start), static_cast<uint32_t>(end - last_start)});
    }
    offset += static_cast<uint64_t>(len);
  }
  // getline allocates and grows one buffer for all lines, so a single free after the loop releases
  // it.
  std::free(line);
  return 0;
}

// The scan when it is consistent; false after logging why not.
bool consistent_anr(AnrScan* scan) {
  if (scan_anr(scan) != 0) return false;
  // A trace still being written has a start without its end, and the whole file is then refused
  // rather than served in part. A missing file passes with 0 of each, which means no records.
  if (scan->starts != static_cast<int>(scan->records.size())) {
    rg_log_error("%s is invalid, start_flag_count = %d, end_flag_count = %d", kRgPanicAnrFile,
                 scan->starts, static_cast<int>(scan->records.size()));
    return false;
  }
  return true;
}

// --- two-file records (baseband, kernel) -------------------------------------

struct TwoParts {
  const char* first;
  const char* second;
  // Sizes as stat gave them when the call began. They fix where the first file ends and the second
  // starts within the joined range.
  uint32_t first_size;
  uint32_t second_size;
};

// Reads from the two files as if they were one. With sizes 100 and 50, offset 80 and 60 wanted, 20
// bytes come from the first file at 80 and 40 from the start of the second. The count is stored
// only after both parts succeed, so a failure in the second file reports no bytes although the
// first part is already in buf.
int read_two_parts(const TwoParts& p, uint32_t offset, uint32_t wanted, uint32_t* read, uint8_t* buf,
                   const char* first_fail, const char* second_note, const char* second_fail) {
  uint32_t total = p.first_size + p.second_size;
  // An offset equal to the total is refused too, and so is any offset when both files are empty.
  // Past this check total - offset is at least 1 and cannot wrap.
  if (offset >= total) {
    rg_log_error("invalid para panic_data_offset: %d, panic_size = %d", static_cast<int>(offset),
                 static_cast<int>(total));
    return kRgPanicInvalidParameter;
  }
  // Trims the request to what is left: at offset 120 of 150, a wish for 60 becomes 30, all from
  // the second file at 20.
  uint32_t size = std::min(wanted, total - offset);
  uint32_t done = 0;
  if (offset < p.first_size) {
    uint32_t n = std::min(size, p.first_size - offset);
    rg_log("size to read is %d, size left to be read is %d", static_cast<int>(n),
           static_cast<int>(size - n));
    if (!rg_cmn_drv_panic_read_file(p.first, offset, n, buf)) {
      rg_log_error("%s", first_fail);
      return kRgPanicFileAccess;
    }
    done = n;
  }
  if (done < size) {
    // Where the range begins inside the second file: its start when the
    // range began in the first one.
    uint32_t at = offset > p.first_size ? offset - p.first_size : 0;
    uint32_t n = std::min(size - done, p.second_size - at);
    rg_log("%s", second_note);
    if (!rg_cmn_drv_panic_read_file(p.second, at, n, buf + done)) {
      rg_log_error("%s", second_fail);
      return kRgPanicFileAccess;
    }
    done += n;
  }
  *read = done;
  return kRgPanicOk;
}

// The start of a read over a pair of files: id 0, some size wanted and both
// files present (their stat records); else the answer, logged, with the
// pair named `what` in the stat failure.
int start_pair_read(uint16_t id, uint32_t wanted, const char* first, const char* second,
                    const char* what, struct stat* st1, struct stat* st2) {
  if (id != 0) {
    rg_log_error("panic id should be zero");
    return kRgPanicInvalidParameter;
  }
  if (wanted == 0) {
    rg_log_error("invalid para requested_panic_size: %d", 0);
    return kRgPanicInvalidParameter;
  }
  // Both files must exist for a read, whereas the descriptor counts a missing one as 0 bytes. The
  // second stat is skipped when the first fails, so errno belongs to the one that failed.
  if (::stat(host(first).c_str(), st1) != 0 || ::stat(host(second).c_str(), st2) != 0) {
    int e = errno;
    rg_log_error("stat %s error, errno=%d(%s)", what, e, std::strerror(e));
    return kRgPanicFileAccess;
  }
  return kRgPanicOk;
}

// Joins the two baseband logs in order of age, so the reader gets the older text first whichever
// file was written last. The order is decided again on each call.
int bp_data(uint16_t id, uint32_t offset, uint32_t wanted, uint32_t* read, uint8_t* buf) {
  struct stat st1 {}, st2 {};
  int started = start_pair_read(id, wanted, kRgPanicBpLog1, kRgPanicBpLog2, "log file", &st1, &st2);
  if (started != kRgPanicOk) return started;
  double diff = difftime(st2.st_mtime, st1.st_mtime);
  // Compared in whole seconds. With log 1 at 100 and log 2 at 105 the difference is 5 and log 1
  // goes first; with equal times it is 0 and log 2 goes first.
  bool log1_older = diff >= 1.0;
  if (log1_older) rg_log("difftime = %d", static_cast<int>(diff));
  TwoParts p{log1_older ? kRgPanicBpLog1 : kRgPanicBpLog2, log1_older ? kRgPanicBpLog2 : kRgPanicBpLog1,
             static_cast<uint32_t>(log1_older ? st1.st_size : st2.st_size),
             static_cast<uint32_t>(log1_older ? st2.st_size : st1.st_size)};
  rg_log("old file = %s, size = %d", p.first, static_cast<int>(p.first_size));
  rg_log("new file = %s, size = %d", p.second, static_cast<int>(p.second_size));
  uint32_t total = p.first_size + p.second_size;
  // Guards just the log line; an offset past the end is refused in read_two_parts.
  if (offset < total) {
    rg_log("size entered = %d, offset = %d, panic_size = %d", static_cast<int>(wanted),
           static_cast<int>(offset), static_cast<int>(total));
  }
  return read_two_parts(p, offset, wanted, read, buf, "failed read older log file",
                        "reading the newer file", "failed read log file");
}

// The order is fixed here, console before threads, with no look at the files' ages.
int kernel_data(uint16_t id, uint32_t offset, uint32_t wanted, uint32_t* read, uint8_t* buf) {
  struct stat st1 {}, st2 {};
  int started = start_pair_read(id, wanted, kRgPanicKernelConsole, kRgPanicKernelThreads,
                                "kernel log", &st1, &st2);
  if (started != kRgPanicOk) return started;
  TwoParts p{kRgPanicKernelConsole, kRgPanicKernelThreads, static_cast<uint32_t>(st1.st_size),
             static_cast<uint32_t>(st2.st_size)};
  rg_log("size enter = %d, panic_size = %d", static_cast<int>(wanted),
         static_cast<int>(p.first_size + p.second_size));
  return read_two_parts(p, offset, wanted, read, buf, "failed read apanic_console log file",
                        "reading apanic_thread file", "failed read apanic_thread file");
}

int tombstone_data(uint16_t id, uint32_t offset, uint32_t wanted, uint32_t* read, uint8_t* buf) {
  std::string path;
  if (!rg_cmn_drv_panic_find_tombstone(id, &path)) {
    rg_log_error("get ap panic file failed");
    rg_log_error("get ap panic data failed");
    return kRgPanicFileAccess;
  }
  struct stat st {};
  // The lookup hands back just the path, so the size is taken again here.
  if (::stat(host(path).c_str(), &st) != 0) {
    int e = errno;
    rg_log_error("stat file %s failed, errno=%d(%s)", path.c_str(), e, std::strerror(e));
    rg_log_error("get ap panic data failed");
    return kRgPanicFileAccess;
  }
  auto fsize = static_cast<uint32_t>(st.st_size);
  // An offset right at the end is allowed and gives a successful read of 0 bytes, so a caller can
  // read on until nothing comes. The check also keeps fsize - offset from wrapping.
  if (offset > fsize) {
    rg_log_error("panic_data_offset=%d is invalid", static_cast<int>(offset));
    rg_log_error("get ap panic data failed");
    return kRgPanicInvalidParameter;
  }
  // For a file of 1000 bytes, offset 900 and 500 wanted, n is 100.
  uint32_t n = std::min(wanted, fsize - offset);
  if (n > 0 && !rg_cmn_drv_panic_read_file(path, offset, n, buf)) {
    rg_log_error("read file error");
    rg_log_error("get ap panic data failed");
    return kRgPanicFileAccess;
  }
  *read = n;
  return kRgPanicOk;
}

// Reads a slice of one record out of the shared trace file. An id past the last record is reported
// in the status with kRgPanicOk returned, while a bad offset or a failed read comes back as the
// return value.
int anr_data(uint16_t id, uint32_t offset, uint32_t wanted, uint32_t* read, uint8_t* buf,
             uint32_t* status) {
  AnrScan scan;
  if (!consistent_anr(&scan)) {
    rg_log_error("get id's offset failed");
    rg_log_error("get java panic data failed");
    return kRgPanicFileAccess;
  }
  if (id >= scan.records.size()) {
    rg_log_error("get id's offset failed");
    rg_log_error("get java panic data failed");
    *status = kRgPanicIdInvalid;
    return kRgPanicOk;
  }
  const RgPanicAnrRecord& r = scan.records[id];
  if (offset > r.size) {
    rg_log_error("invalid para panic_data_offset = %d, data_size = %d", static_cast<int>(offset),
                 static_cast<int>(r.size));
    rg_log_error("get java panic data failed");
    return kRgPanicInvalidParameter;
  }
  uint32_t n = std::min(wanted, r.size - offset);
  // The offset counts from the record's start line, so the record's own start is added for the
  // seek. The end of the record bounds n, which keeps the next record's text out.
  if (n > 0 && !rg_cmn_drv_panic_read_file(kRgPanicAnrFile, r.start + offset, n, buf)) {
    rg_log_error("read %s failed, offset = %u, size = %u, actual_panic_size = %u, data = %s",
                 kRgPanicAnrFile, offset, wanted, r.size, "");
    rg_log_error("get java panic data failed");
    return kRgPanicFileAccess;
  }
  *read = n;
  return kRgPanicOk;
}

// The result is dropped on purpose of clearing: a file that is missing or cannot be removed does
// not interrupt the rest.
void remove_file(const std::string& phone) { ::unlink(host(phone).c_str()); }

}  // namespace

// Clears all kinds together or nothing: any type but kRgPanicTypeAll is refused before a file is
// touched.
int RG_CMN_DRV_PANIC_clear(uint16_t type, uint32_t* status) {
  *status = 0;
  if (type != kRgPanicTypeAll) {
    rg_log_error("invalid panic type");
    *status = kRgPanicTypeInvalid;
    return kRgPanicOk;
  }
  // Each file goes on its own; one that is already gone does not stop the
  // others.
  for (const char* f : {kRgPanicBpLog1, kRgPanicBpLog2, kRgPanicAnrFile}) remove_file(f);
  UniqueDir d(opendir(host(kRgPanicTombstoneDir).c_str()));
  // Without a readable folder this part is skipped, and the kernel files below are still removed.
  if (d) {
    while (struct dirent* ent = readdir(d.get())) {
      if (ent->d_name[0] == '.') continue;
      std::string phone = std::string(kRgPanicTombstoneDir) + ent->d_name;
      struct stat st {};
      // lstat looks at the entry itself, so a link to a directory is removed as a link, while real
      // subdirectories stay. Names are not matched against the tombstone prefix: any other entry
      // that does not start with a dot goes.
      if (::lstat(host(phone).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) remove_file(phone);
    }
  }
  for (const char* f : {kRgPanicKernelConsole, kRgPanicKernelThreads}) remove_file(f);
  return kRgPanicOk;
}

// Both outputs are zeroed first, so a failed call reports a count of 0.
int RG_CMN_DRV_PANIC_get_count(uint16_t type, uint16_t* count, uint32_t* status) {
  *status = 0;
  *count = 0;
  struct stat st {};
  switch (type) {
    case kRgPanicTypeBaseband:
    case kRgPanicTypeKernel: {
      // A pair counts as one panic, and the first file alone decides whether it exists.
      const char* file = type == kRgPanicTypeBaseband ? kRgPanicBpLog1 : kRgPanicKernelConsole;
      int r = stat_file(file, &st);
      if (r < 0) {
        if (type == kRgPanicTypeBaseband) {
          rg_log_error("stat of BP failed, filename: %s", file);
        } else {
          rg_log_error("stat of Kernel failed, filename: %s", file);
        }
        return kRgPanicFileAccess;
      }
      *count = r == 0 ? 1 : 0;
      return kRgPanicOk;
    }
    case kRgPanicTypeTombstone: {
      std::vector<std::string> names;
      if (list_tombstone_names(&names) != 0) {
        rg_log_error("get ap panic count failed");
        return kRgPanicFileAccess;
      }
      *count = static_cast<uint16_t>(names.size());
      return kRgPanicOk;
    }
    // The count is 16 bits wide, so it is capped instead of wrapping: 70000 records report 65535,
    // not 4464.
    case kRgPanicTypeAnr: {
      AnrScan scan;
      if (!consistent_anr(&scan)) {
        rg_log_error("get java panic count failed");
        return kRgPanicFileAccess;
      }
      *count = static_cast<uint16_t>(std::min<size_t>(scan.records.size(), 0xFFFF));
      return kRgPanicOk;
    }
    default:
      type_not_handled(type, status);
      return kRgPanicOk;
  }
}

// Gives the size of one record, and for a tombstone also its path with flag 1. For the other types
// flag stays 0 and path is not written, so the caller must check flag before using it. The path
// buffer must hold kRgPanicPathSize bytes.
int RG_CMN_DRV_PANIC_get_descriptor(uint16_t type, uint16_t panic_id, uint16_t* flag, uint32_t* size,
                                    char* path, uint32_t* status) {
  *status = 0;
  *flag = 0;
  *size = 0;
  switch (type) {
    case kRgPanicTypeBaseband:
    case kRgPanicTypeKernel: {
      if (panic_id != 0) {
        rg_log_error("panic id should be zero");
        *status = kRgPanicIdInvalid;
        return kRgPanicOk;
      }
      const char* files[2] = {type == kRgPanicTypeBaseband ? kRgPanicBpLog1 : kRgPanicKernelConsole,
                              type == kRgPanicTypeBaseband ? kRgPanicBpLog2 : kRgPanicKernelThreads};
      uint32_t total = 0;
      for (const char* f : files) {
        struct stat st {};
        int r = stat_file(f, &st);
        if (r < 0) {
          int e = errno;
          if (type == kRgPanicTypeBaseband) {
            rg_log_error("stat the first log file error, errno=%d(%s)", e, std::strerror(e));
          } else {
            rg_log_error("stat the log file error, errno=%d(%s)", e, std::strerror(e));
          }
          return kRgPanicFileAccess;
        }
        // A missing file adds nothing, so a pair with neither file is described as size 0 and not
        // as an error.
        if (r == 0) total += static_cast<uint32_t>(st.st_size);
      }
      *size = total;
      return kRgPanicOk;
    }
    case kRgPanicTypeTombstone: {
      std::string phone;
      if (!rg_cmn_drv_panic_find_tombstone(panic_id, &phone)) {
        rg_log_error("get panic_id = %d, filename = %s file failed", panic_id, phone.c_str());
        rg_log_error("get ap panic descriptor failed");
        // A tombstone id out of range comes back as a return value, unlike the other types, which
        // put a bad id in the status.
        return kRgPanicInvalidParameter;
      }
      struct stat st {};
      if (::stat(host(phone).c_str(), &st) != 0) {
        int e = errno;
        rg_log_error("stat file %s failed, errno=%d(%s)", phone.c_str(), e, std::strerror(e));
        rg_log_error("get ap panic descriptor failed");
        return kRgPanicFileAccess;
      }
      // Bounded by the buffer size and terminated with a null even if the path has to be cut.
      std::snprintf(path, kRgPanicPathSize, "%s", phone.c_str());
      *size = static_cast<uint32_t>(st.st_size);
      *flag = 1;
      return kRgPanicOk;
    }
    case kRgPanicTypeAnr: {
      AnrScan scan;
      if (!consistent_anr(&scan)) {
        rg_log_error("get java descriptor failed");
        return kRgPanicFileAccess;
      }
      if (panic_id >= scan.records.size()) {
        rg_log_error("panic id is invalid, panic_id = %d, end_flag_count = %d", panic_id,
                     static_cast<int>(scan.records.size()));
        rg_log_error("get java descriptor failed");
        *status = kRgPanicIdInvalid;
        return kRgPanicOk;
      }
      *size = scan.records[panic_id].size;
      return kRgPanicOk;
    }
    default:
      type_not_handled(type, status);
      return kRgPanicOk;
  }
}

// Sets the count to 0 before handing over, so the readers need to store it just on success. The
// buffer must have room for the wanted number of bytes. Wanting 0 bytes is refused for the paired
// files but succeeds for tombstones and ANR records with a valid id and offset.
int RG_CMN_DRV_PANIC_get_data(uint16_t type, uint16_t panic_id, uint32_t offset, uint32_t wanted,
                              uint32_t* read, uint8_t* buf, uint32_t* status) {
  *status = 0;
  *read = 0;
  switch (type) {
    case kRgPanicTypeBaseband: return bp_data(panic_id, offset, wanted, read, buf);
    case kRgPanicTypeKernel: return kernel_data(panic_id, offset, wanted, read, buf);
    case kRgPanicTypeTombstone: return tombstone_data(panic_id, offset, wanted, read, buf);
    // The one reader that takes the status, because it reports an unknown id there.
    case kRgPanicTypeAnr: return anr_data(panic_id, offset, wanted, read, buf, status);
    default:
      type_not_handled(type, status);
      return kRgPanicOk;
  }
}
