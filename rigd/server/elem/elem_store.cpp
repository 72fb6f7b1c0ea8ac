#include "server/elem/elem_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/rg_bytes.h"
#include "common/rg_codes.h"
#include "common/rg_log.h"
#include "drivers/common/file_replace.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/unique_fd.h"
#include "drivers/pds/pds.h"

namespace {

std::mutex g_store_mu;

enum class FileRead { kOk, kMissing, kOpenFailed, kReadFailed };

// The whole file, opened only as a regular file of its own (a link planted
// at its name is not read through, a folder is not opened).
FileRead read_all(const char* phone, std::vector<uint8_t>* out) {
  out->clear();
  RgUniqueFd fd;
  if (int e = rg_path_open_file(phone, O_RDONLY, 0, kRgPathNoLinkedFile, &fd); e != 0) {
    return e == ENOENT ? FileRead::kMissing : FileRead::kOpenFailed;
  }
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

// How a store or a read reports its failures: the log prefix, the result
// byte of a file failure, and the texts for a file that cannot be opened
// and for bytes outside the record's data (which are refused).
struct Voice {
  const char* who;
  uint8_t file_result;
  const char* open_log;
  const char* open_text;
  const char* outside_log;
  const char* outside_text;
};

constexpr Voice kStoreVoice{"rg_store_element", kElemResultFileError, "Unable to open file for write",
                            "Unable to open file for update",
                            "Store not allowed, check offset and store length",
                            "store not allowed, check offset and legnth"};
constexpr Voice kReadVoice{"rg_read_element", kElemResultRefused, "Unable to open file for read",
                           "unable to open file for read", "Read not allowed, check offset and read length",
                           "read not allowed, check offset and length"};

RgElemOutcome unreadable(const Voice& v) {
  rg_log("%s:Unable to read from file", v.who);
  return failed(kRgCodeFailure, v.file_result, "file read failed");
}

// The element file whole into *file; the failure's outcome when it cannot
// be had.
std::optional<RgElemOutcome> load(const Voice& v, std::vector<uint8_t>* file) {
  FileRead r = read_all(kElemFile, file);
  if (r == FileRead::kOpenFailed) {
    rg_log("%s:%s", v.who, v.open_log);
    return failed(kRgCodeFailure, v.file_result, v.open_text);
  }
  if (r == FileRead::kReadFailed) return unreadable(v);
  return std::nullopt;
}

// Where `length` bytes at `offset` of the record whose head is at `pos`
// begin in the file; the failure's outcome when they lie past the record's
// data or past the file.
struct Place {
  uint64_t at = 0;
  std::optional<RgElemOutcome> failure;
};

Place locate(const Voice& v, const std::vector<uint8_t>& file, uint32_t pos, uint16_t offset,
             uint16_t length) {
  RgElemHead rec = rg_elem_decode_head(file.data() + pos);
  if (static_cast<uint32_t>(offset) + length > rec.length) {
    rg_log("%s:%s", v.who, v.outside_log);
    return {0, failed(kRgCodeFailure, kElemResultRefused, v.outside_text)};
  }
  uint64_t at = static_cast<uint64_t>(pos) + kElemHeadSize + offset;
  if (at + length > file.size()) return {0, unreadable(v)};
  return {at, std::nullopt};
}

}  // namespace

RgElemHead rg_elem_decode_head(const uint8_t* p) {
  return RgElemHead{rg_get_be16(p), rg_get_be16(p + 2), rg_get_be16(p + 4), rg_get_be16(p + 6)};
}

void rg_elem_encode_head(const RgElemHead& h, uint8_t* p) {
  rg_put_be16(p, h.id);
  rg_put_be16(p + 2, h.record);
  rg_put_be16(p + 4, h.offset);
  rg_put_be16(p + 6, h.length);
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

namespace {

// The new record at the walk's end, so the next search finds it: a partial
// head there is dropped, a record cut short is completed with zeros.
void append_record(std::vector<uint8_t>* file, uint32_t end, const RgElemHead& head,
                   std::span<const uint8_t> data) {
  rg_log("rg_store_element:Element not found so making a new enrty");
  file->resize(end);
  uint8_t h[kElemHeadSize];
  rg_elem_encode_head(head, h);
  file->insert(file->end(), h, h + kElemHeadSize);
  file->insert(file->end(), data.begin(), data.end());
}

}  // namespace

RgElemOutcome rg_elem_store(const RgElemHead& head, std::span<const uint8_t> data) {
  std::lock_guard lock(g_store_mu);
  rg_log("rg_store_element:Entered rg_store_element");
  if (data.size() < head.length) {
    RgElemOutcome out = failed(kRgCodeInvalidLength, kElemResultFileError, "");
    out.error = "Invalid Data Length, expected at least " +
                std::to_string(kElemHeadSize + head.length) + " bytes";
    return out;
  }
  data = data.first(head.length);

  std::vector<uint8_t> file;
  if (auto failure = load(kStoreVoice, &file)) return *failure;
  RgElemSearch s = rg_search_element_id(file, head.id);
  if (!s.found) {
    append_record(&file, s.end, head, data);
  } else {
    rg_log("File offset %d for writing", static_cast<int>(*s.found));
    Place place = locate(kStoreVoice, file, *s.found, head.offset, head.length);
    if (place.failure) return *place.failure;
    std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(place.at));
  }

  if (const char* text = replace_file(file)) {
    return failed(kRgCodeFailure, kElemResultFileError, text);
  }
  RgElemOutcome out;
  std::string marker_failure;
  if (rg_cmn_drv_pdb_set_update_marker("rg_store_element", &marker_failure) != 0) {
    out.code = kRgCodeDriverFailure;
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
  if (auto failure = load(kReadVoice, &file)) return *failure;
  RgElemOutcome out;
  RgElemSearch s = rg_search_element_id(file, id);
  if (!s.found) {
    rg_log("rg_read_element: %d not found, so return 0s", id);
    out.data.assign(length, 0);
    return out;
  }
  rg_log("rg_read_element: %d found at position %d", id, static_cast<int>(*s.found));
  // Bytes past the record's own data belong to the next record.
  Place place = locate(kReadVoice, file, *s.found, offset, length);
  if (place.failure) return *place.failure;
  out.data.assign(file.begin() + static_cast<std::ptrdiff_t>(place.at),
                  file.begin() + static_cast<std::ptrdiff_t>(place.at + length));
  return out;
}
