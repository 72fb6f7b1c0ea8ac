// Whole files: a dump in numbered parts and a file's CRC.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "common/rg_log.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/write_all.h"
#include "server/fsac/fsac_common.h"
#include "server/fsac/fsac_handler.h"
#include "server/fsac/fsac_ops.h"
#include "server/fsac/fsac_paths.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/rg_values.h"

namespace {

// Dump: the header's status for an empty file, the open's status bytes,
// the part numbering and the bytes of a failed part.
constexpr uint8_t kDumpEmpty = 7;
constexpr uint8_t kDumpMissing = 1;
constexpr uint8_t kDumpUnopenable = 2;
constexpr size_t kDumpHeaderSize = 12;
constexpr uint64_t kPartNumbers = 8192;  // 13 bits
constexpr uint8_t kLastPartMarker = 7;
constexpr uint8_t kPartFailed = 0x20;
constexpr uint8_t kPartFailedHigh = 0x21;  // part number above 255
constexpr uint8_t kPartFailedTail = 0x01;

// Checksum: the content byte that puts the base name first, the types and
// the status bytes.
constexpr uint8_t kCrcWithName = 1;
constexpr uint8_t kCrcType16 = 0;
constexpr uint8_t kCrcType32 = 1;
constexpr uint8_t kCrcNotAllowed = 1;
constexpr uint8_t kCrcMissing = 2;
constexpr uint8_t kCrcUnopenable = 3;
constexpr uint8_t kCrcReadError = 4;
constexpr uint8_t kCrcNoMemory = 5;
constexpr size_t kChecksumChunk = 1023;

void dump_denied(RgResponseBuilder* b, const std::string& path) {
  rg_rsp_set_flags(b, kRgRspFailure);
  rg_rsp_set_error(b, kRgCodeDriverFailure, "ACCESS not allowed pathway =%s", path.c_str());
}

// A file to dump in parts of at most `block` bytes.
struct DumpPlan {
  uint64_t size;
  uint32_t block;
  uint64_t parts;
};

// Rounds up: 1000 bytes in blocks of 300 make 3 full parts and a fourth of 100. An empty file has
// 0 parts. The block must not be 0; rg_fsac_dump refuses that before coming here.
DumpPlan plan_of(uint64_t size, uint32_t block) {
  return DumpPlan{size, block, size / block + (size % block != 0 ? 1 : 0)};
}

// Writes 1 + 1 + 2 + 4 + 4 bytes, which is kDumpHeaderSize. A size or part count beyond 32 bits
// loses its upper half here, while the plan itself keeps the full values.
void put_dump_header(RgResponseBuilder* b, const DumpPlan& p) {
  rg_rsp_put_u8(b, p.size == 0 ? kDumpEmpty : 0);
  rg_rsp_put_u8(b, 0);
  rg_rsp_put_u16(b, 0);
  rg_rsp_put_u32(b, static_cast<uint32_t>(p.size & 0xFFFFFFFFu));
  rg_rsp_put_u32(b, static_cast<uint32_t>(p.parts & 0xFFFFFFFFu));
}

// One part, read and put in the builder as an unsolicited message; false
// after putting the failure message instead.
bool put_part(RgResponseBuilder* b, int fd, uint8_t* buf, uint64_t part, size_t len, bool last) {
  // The number sent wraps to 0 at part 8192, so a receiver has to count the wraps in a long dump.
  const auto wire = static_cast<uint16_t>(part % kPartNumbers);
  rg_rsp_reset_data(b);
  rg_rsp_set_flags(b, kRgRspUnsolicited);
  // The lengths come from the size taken at the start, so a file that has shrunk since then ends
  // up here.
  if (rg_read_all_fd(fd, buf, len) < len) {
    rg_rsp_set_flags(b, kRgRspFailure);
    rg_rsp_put_u8(b, part > 255 ? kPartFailedHigh : kPartFailed);
    rg_rsp_put_u8(b, kPartFailedTail);
    return false;
  }
  // The top three bits mark the last part and the low five hold the upper bits of the number. Part
  // 300 is 0x12C: sent as 01 2C, or as E1 2C when it is the last.
  rg_rsp_put_u8(b, static_cast<uint8_t>(((last ? kLastPartMarker : 0) << 5) | ((wire >> 8) & 0x1F)));
  rg_rsp_put_u8(b, static_cast<uint8_t>(wire & 0xFF));
  rg_rsp_put_bytes(b, buf, len);
  return true;
}

// Every part but the last is sent here; the last stays in the builder.
void send_parts(RgRequest* req, RgResponseBuilder* b, int fd, uint8_t* buf, const DumpPlan& p) {
  uint64_t left = p.size;
  for (uint64_t part = 1; part <= p.parts; ++part) {
    // Full blocks until the remainder: 1000 bytes in blocks of 300 go out as 300, 300, 300 and
    // 100.
    const size_t len = static_cast<size_t>(std::min<uint64_t>(p.block, left));
    const bool last = part == p.parts;
    // Ends the dump with the failure message still in the builder, in the place the last part
    // would have had.
    if (!put_part(b, fd, buf, part, len, last)) return;
    left -= len;
    if (!last) rg_rsp_send(b, req);
  }
}

// The running CRC of one checksum request.
struct Crc {
  uint8_t type = kCrcType16;
  uint16_t crc16 = 0xFFFF;
  // Set only for the 32-bit type; the 16-bit type needs no more than crc16.
  std::unique_ptr<uint32_t> crc32_state;
  uint32_t crc32 = 0;
};

void crc_feed(Crc* c, const uint8_t* p, size_t len) {
  if (c->type == kCrcType32) {
    // The update returns the CRC over what was fed so far, so the value from the latest call is
    // the result.
    c->crc32 = rg_crc32_update(p, len, c->crc32_state.get());
    return;
  }
  rg_crc16_ccitt(p, len, &c->crc16);
}

// The base name (after the last '/') with its terminating zero.
void crc_feed_base_name(Crc* c, const std::string& path) {
  // For "/a/b.txt" this feeds "b.txt" and a zero, 6 bytes. A path without a slash is fed whole.
  const size_t at = path.rfind('/');
  const std::string base = at == std::string::npos ? path : path.substr(at + 1);
  crc_feed(c, reinterpret_cast<const uint8_t*>(base.c_str()), base.size() + 1);
}

// The file's bytes up to max_len (0: all) through the CRC; false on a read
// error.
bool crc_feed_file(Crc* c, int fd, uint32_t max_len, uint8_t* buf) {
  // 64 bits wide, so it does not wrap on files past 4 GiB when there is no limit.
  uint64_t total = 0;
  for (;;) {
    size_t want = kChecksumChunk;
    if (max_len != 0) {
      if (total >= max_len) return true;
      // Cuts the final read to the limit: with max_len 2000 and full reads, 1023 bytes are
      // followed by 977.
      want = static_cast<size_t>(std::min<uint64_t>(want, max_len - total));
    }
    const ssize_t r = rg_fsac_read_some(fd, buf, want);
    if (r < 0) return false;
    // A file shorter than max_len is no error; the CRC then covers what there was.
    if (r == 0) return true;
    crc_feed(c, buf, static_cast<size_t>(r));
    total += static_cast<uint64_t>(r);
  }
}

void put_crc(RgResponseBuilder* b, const Crc& c) {
  // A zero status byte, then 4 or 2 bytes of CRC.
  if (!rg_rsp_alloc_data(b, c.type == kCrcType32 ? 5 : 3)) return;
  rg_rsp_put_u8(b, 0);
  if (c.type == kCrcType32) {
    rg_rsp_put_u32(b, c.crc32);
    return;
  }
  rg_rsp_put_u16(b, c.crc16);
}

}  // namespace

void rg_fsac_dump(RgRequest* req, bool ucs2, RgResponseBuilder* b) {
  const uint32_t block = rg_req_get_u32(req);
  // plan_of divides by the block size, so 0 must be turned away first.
  if (block == 0) {
    rg_rsp_set_error(b, kRgCodeBadSubcommand, "invalid block size");
    return;
  }
  auto path = rg_fsac_name_path(req, b, ucs2);
  if (!path) return;
  rg_log("FSAC DUMP  file name = %s \n", path->c_str());
  if (!rg_fsac_is_path_allowed(*path)) {
    dump_denied(b, *path);
    return;
  }
  RgUniqueFd fd;
  // A path refused during the walk gets the same answer as one the check above turns away; other
  // errors become a status byte.
  if (int e = rg_path_open(*path, O_RDONLY, 0, kRgFsacPathRule, &fd); e != 0) {
    if (rg_fsac_refused(e)) {
      dump_denied(b, *path);
      return;
    }
    rg_fsac_put_status(b, e == ENOENT ? kDumpMissing : kDumpUnopenable);
    return;
  }
  struct stat st {};
  // Asks the open descriptor, so the size belongs to the file that will be read even if the name
  // is changed meanwhile.
  if (::fstat(fd.get(), &st) != 0) {
    rg_rsp_set_error(b, kRgCodeFailure, "failed to get file info errno = %d", errno);
    return;
  }
  const DumpPlan plan = plan_of(static_cast<uint64_t>(st.st_size), block);
  // No part is longer than the file, so a huge block size costs nothing.
  const auto part_max = static_cast<size_t>(std::min<uint64_t>(block, plan.size));
  // Room for a part with its two number bytes, but no less than the header, as both use the same
  // response buffer. A 5-byte file needs 7 and gets 12.
  const size_t cap = std::max<size_t>(part_max + 2, kDumpHeaderSize);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[cap]);
  if (!buf) {
    rg_rsp_set_code(b, kRgCodeNoWorkBuffer);
    return;
  }
  if (!rg_rsp_alloc_data(b, static_cast<uint32_t>(cap))) return;
  put_dump_header(b, plan);
  rg_log("FSAC DUMP: file size = %d , part num = %d \n", static_cast<int>(plan.size),
         static_cast<int>(plan.parts));
  // The header of an empty file stays in the builder as the whole answer. Otherwise it is sent
  // now, ahead of the parts.
  if (plan.size == 0) return;
  rg_rsp_send(b, req);
  send_parts(req, b, fd.get(), buf.get(), plan);
}

void rg_fsac_checksum(RgRequest* req, RgResponseBuilder* b) {
  const uint8_t type = rg_req_get_u8(req);
  const uint8_t content = rg_req_get_u8(req);
  const uint32_t max_len = rg_req_get_u32(req);
  // Taken after the three fixed fields have been read, so it points at the name, which fills the
  // rest of the request.
  const uint8_t* bytes = rg_req_get_cursor_ptr(req);
  const size_t n = rg_req_get_remaining(req);
  if (type > kCrcType32 || content > kCrcWithName || !rg_fsac_ucs2_terminated(bytes, n)) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter,
                     "chksum_type=%x,content=%x,max_chksum_len=%4x or not null terminated", type,
                     content, static_cast<unsigned>(max_len));
    return;
  }
  auto path = rg_fsac_make_path(b, bytes, n, true);
  if (!path) return;
  rg_log("Fsac:Open file Name %s", path->c_str());
  if (!rg_fsac_is_path_allowed(*path)) {
    rg_fsac_put_status(b, kCrcNotAllowed);
    return;
  }
  RgUniqueFd fd;
  if (int e = rg_path_open(*path, O_RDONLY, 0, kRgFsacPathRule, &fd); e != 0) {
    rg_fsac_put_status(b, rg_fsac_refused(e) ? kCrcNotAllowed : (e == ENOENT ? kCrcMissing : kCrcUnopenable));
    return;
  }
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kChecksumChunk]);
  Crc crc;
  crc.type = type;
  if (type == kCrcType32) crc.crc32_state = rg_crc32_new(nullptr);
  // The state object is required for the 32-bit type alone; without it crc_feed would pass on a
  // null pointer.
  if (!buf || (type == kCrcType32 && !crc.crc32_state)) {
    rg_fsac_put_status(b, kCrcNoMemory);
    return;
  }
  // Feeding nothing yields the CRC of no input, so an empty file without its name does not answer
  // with the struct's initial value.
  if (type == kCrcType32) crc.crc32 = rg_crc32_update(nullptr, 0, crc.crc32_state.get());
  // The name has to go in before the content, because a CRC depends on the order of its bytes.
  if (content == kCrcWithName) crc_feed_base_name(&crc, *path);
  if (!crc_feed_file(&crc, fd.get(), max_len, buf.get())) {
    rg_fsac_put_status(b, kCrcReadError);
    return;
  }
  put_crc(b, crc);
}

// Carries the CRC in and out through state, so data fed in chunks gives the same result as in one
// piece; crc_feed relies on that. A length of 0 leaves it unchanged.
uint16_t rg_crc16_ccitt(const uint8_t* data, size_t length, uint16_t* state) {
  uint16_t crc = *state;
  for (size_t i = 0; i < length; ++i) {
    // Each byte enters at the top and is worked off highest bit first. From state 0, byte 0x01
    // gives 0x0100, seven shifts make it 0x8000, and the eighth drops the top bit and leaves
    // 0x1021.
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int k = 0; k < 8; ++k) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  *state = crc;
  return crc;
}
