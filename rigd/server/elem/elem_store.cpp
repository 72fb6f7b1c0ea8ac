#include "server/elem/elem_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/rg_log.h"
#include "drivers/common/file_replace.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/unique_fd.h"
#include "drivers/pds/pds.h"

namespace {

constexpr uint8_t kCodeFailure = 0x07;
constexpr uint8_t kCodeDriverFailure = 0x87;

std::mutex g_store_mu;

enum class FileRead { kOk, kMissing, kOpenFailed, kReadFailed };

// The whole file, opened only as a regular file of its own (a link planted
// at its name is not read through). `st` receives its owner and mode.
FileRead read_all(const char* phone, std::vector<uint8_t>* out, struct stat* st) {
  out->clear();
  RgUniqueFd fd;
  if (int e = rg_path_open(phone, O_RDONLY, 0, kRgPathNoLinkedFile, &fd); e != 0) {
    return e == ENOENT ? FileRead::kMissing : FileRead::kOpenFailed;
  }
  if (fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) return FileRead::kOpenFailed;
  uint8_t buf[8192];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileRead::kReadFailed;
    if (n == 0) break;
    out->insert(out->end(), buf, buf + n);
  }
  return FileRead::kOk;
}

// Puts `content` in place of the element file, whole, with the old file's
// owner and mode (the partition's for a new one). Returns the failure
// text, or none.
const char* replace_file(const std::vector<uint8_t>& content) {
  RgReplaceResult r = rg_replace_file(kElemFile, content, kPdsFileMode);
  if (r.ok()) return nullptr;
  if (r.failed == RgReplaceStep::kOpen) {
    rg_log("rg_store_element:Unable to open file for update");
    return "Unable to open file for update";
  }
  rg_log("rg_store_element:Unable to write to file");
  return "write file failed";
}

RgElemOutcome failed(uint8_t code, uint8_t result, const char* text) {
  RgElemOutcome out;
  out.code = code;
  out.result = result;
  out.error = text;
  return out;
}

}  // namespace

RgElemHead rg_elem_decode_head(const uint8_t* p) {
  auto u16 = [p](int at) { return static_cast<uint16_t>((p[at] << 8) | p[at + 1]); };
  return RgElemHead{u16(0), u16(2), u16(4), u16(6)};
}

void rg_elem_encode_head(const RgElemHead& h, uint8_t* p) {
  const uint16_t fields[] = {h.id, h.record, h.offset, h.length};
  for (int i = 0; i < 4; ++i) {
    p[2 * i] = static_cast<uint8_t>(fields[i] >> 8);
    p[2 * i + 1] = static_cast<uint8_t>(fields[i] & 0xff);
  }
}

RgElemSearch rg_search_element_id(std::span<const uint8_t> file, uint16_t id) {
  rg_log("rg_search_element_id:Entered rg_search_element_id");
  RgElemSearch s;
  uint64_t p = 0;
  for (;;) {
    if (p + kElemHeadSize > file.size()) {
      rg_log("rg_search_element_id:Unable to read from file");
      s.end = static_cast<uint32_t>(p);
      return s;
    }
    RgElemHead h = rg_elem_decode_head(file.data() + p);
    rg_log("rg_search_element_id: elem_id = %d rec_len = %d", h.id, h.length);
    if (h.id == id) {
      rg_log("rg_search_element_id:element found");
      s.found = static_cast<uint32_t>(p);
      return s;
    }
    // Every step moves at least a head forward, so the walk ends.
    p += kElemHeadSize + h.length;
  }
}

RgElemOutcome rg_elem_store(const RgElemHead& head, std::span<const uint8_t> data) {
  std::lock_guard lock(g_store_mu);
  rg_log("rg_store_element:Entered rg_store_element");
  if (data.size() < head.length) {
    RgElemOutcome out = failed(0x80, kElemResultFileError, "");
    out.error = "Invalid Data Length, expected at least " +
                std::to_string(kElemHeadSize + head.length) + " bytes";
    return out;
  }
  data = data.first(head.length);

  std::vector<uint8_t> file;
  struct stat old{};
  FileRead r = read_all(kElemFile, &file, &old);
  if (r == FileRead::kOpenFailed) {
    rg_log("rg_store_element:Unable to open file for write");
    return failed(kCodeFailure, kElemResultFileError, "Unable to open file for update");
  }
  if (r == FileRead::kReadFailed) {
    rg_log("rg_store_element:Unable to read from file");
    return failed(kCodeFailure, kElemResultFileError, "file read failed");
  }

  RgElemSearch s = rg_search_element_id(file, head.id);
  if (!s.found) {
    rg_log("rg_store_element:Element not found so making a new enrty");
    // At the walk's end, so the next search finds it: a partial head
    // there is dropped, a record cut short is completed with zeros.
    file.resize(s.end);
    uint8_t h[kElemHeadSize];
    rg_elem_encode_head(head, h);
    file.insert(file.end(), h, h + kElemHeadSize);
    file.insert(file.end(), data.begin(), data.end());
  } else {
    uint32_t pos = *s.found;
    rg_log("File offset %d for writing", static_cast<int>(pos));
    RgElemHead rec = rg_elem_decode_head(file.data() + pos);
    if (static_cast<uint32_t>(head.offset) + head.length > rec.length) {
      rg_log("rg_store_element:Store not allowed, check offset and store length");
      return failed(kCodeFailure, kElemResultRefused, "store not allowed, check offset and legnth");
    }
    uint64_t at = static_cast<uint64_t>(pos) + kElemHeadSize + head.offset;
    if (at + head.length > file.size()) {
      rg_log("rg_store_element:Unable to read from file");
      return failed(kCodeFailure, kElemResultFileError, "file read failed");
    }
    std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  }

  if (const char* text = replace_file(file)) {
    return failed(kCodeFailure, kElemResultFileError, text);
  }
  RgElemOutcome out;
  std::string marker_failure;
  if (rg_cmn_drv_pdb_set_update_marker("rg_store_element", &marker_failure) != 0) {
    out.code = kCodeDriverFailure;
    out.error = marker_failure;
  }
  return out;
}

RgElemOutcome rg_elem_read(uint16_t id, uint16_t offset, uint16_t length) {
  rg_log("rg_read_element:Entered rg_read_element");
  // A store replaces the file by rename, so a read sees one whole version
  // without taking the store lock. A missing file is an empty store; the
  // read does not create it.
  std::vector<uint8_t> file;
  struct stat st{};
  FileRead r = read_all(kElemFile, &file, &st);
  if (r == FileRead::kOpenFailed) {
    rg_log("rg_read_element:Unable to open file for read");
    return failed(kCodeFailure, kElemResultRefused, "unable to open file for read");
  }
  if (r == FileRead::kReadFailed) {
    rg_log("rg_read_element:Unable to read from file");
    return failed(kCodeFailure, kElemResultRefused, "file read failed");
  }
  RgElemOutcome out;
  RgElemSearch s = rg_search_element_id(file, id);
  if (!s.found) {
    rg_log("rg_read_element: %d not found, so return 0s", id);
    out.data.assign(length, 0);
    return out;
  }
  uint32_t pos = *s.found;
  rg_log("rg_read_element: %d found at position %d", id, static_cast<int>(pos));
  RgElemHead rec = rg_elem_decode_head(file.data() + pos);
  // Bytes past the record's own data belong to the next record.
  if (static_cast<uint32_t>(offset) + length > rec.length) {
    rg_log("rg_read_element:Read not allowed, check offset and read length");
    return failed(kCodeFailure, kElemResultRefused, "read not allowed, check offset and length");
  }
  uint64_t at = static_cast<uint64_t>(pos) + kElemHeadSize + offset;
  if (at + length > file.size()) {
    rg_log("rg_read_element:Unable to read from file");
    return failed(kCodeFailure, kElemResultRefused, "file read failed");
  }
  out.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(at + length));
  return out;
}
