/*
 * Reads a request's payload into integers, bytes and file names for the command handlers. The
 * readers share take(), which advances the cursor and zero-fills what the payload lacks, so a
 * short request gives defined values. The length checks report into the response builder and
 * change nothing in the request. The file-name readers consume what is left after the cursor, so a
 * command's fixed fields have to be read before its name.
 */
#include "server/rg_request.h"

#include <cstring>
#include <new>

#include "common/rg_log.h"
#include "server/rg_response.h"

namespace {

constexpr uint8_t kZeroByte = 0;

// Takes up to n bytes at the cursor into dst (zeros beyond the end) and
// moves the cursor past what was taken.
void take(RgRequest* req, uint8_t* dst, uint32_t n) {
  // With bytes 12 34 left, a four-byte read copies two, clears two and yields 0x12340000; the
  // cursor stops at the end.
  uint32_t have = rg_req_get_remaining(req);
  uint32_t k = n < have ? n : have;
  if (k > 0) std::memcpy(dst, req->payload.get() + req->cursor, k);
  if (n > k) std::memset(dst + k, 0, n - k);
  req->cursor = req->cursor + k;
}

// Each check's own text; the write cursor goes back to 0 so no partial
// data is sent with it.
int fail_remaining(RgResponseBuilder* b, uint32_t n, uint32_t remaining) {
  // Without a builder the check still fails, just without a text.
  if (b == nullptr) return 0;
  rg_rsp_set_error(b, kRgCodeInvalidLength, "Invalid Data Length: %d requested; %d remain",
                   static_cast<int>(n), static_cast<int>(remaining));
  rg_rsp_reset_data(b);
  return 0;
}

int fail_expected(RgResponseBuilder* b, uint32_t n, bool at_least) {
  if (b == nullptr) return 0;
  if (at_least) {
    rg_rsp_set_error(b, kRgCodeInvalidLength, "Invalid Data Length, expected at least %d bytes",
                     static_cast<int>(n));
  } else {
    rg_rsp_set_error(b, kRgCodeInvalidLength, "Invalid Data Length, expected %d bytes",
                     static_cast<int>(n));
  }
  rg_rsp_reset_data(b);
  return 0;
}

// The name must hold a zero unit, as nothing else ends the scan.
size_t units_before_zero(const uint16_t* name) {
  size_t n = 0;
  while (name[n] != 0) ++n;
  return n;
}

// Checks kind and prepends the directory for a terminated wide name.
std::optional<std::vector<uint16_t>> finish_wide(std::vector<uint16_t> name,
                                                 RgResponseBuilder* b) {
  int kind = rg_filename_kind(name.data());
  if (kind == kRgNameEmpty) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Check absolute path error!");
    return std::nullopt;
  }
  if (kind == kRgNameRelative) return rg_prepend_default_path_w(name.data(), b);
  // Cuts at the first zero unit, so a, 0, b, 0 comes back as a, 0; the relative branch cuts the
  // same way in rg_prepend_default_path_w.
  name.resize(units_before_zero(name.data()) + 1);
  return name;
}

std::optional<std::vector<uint16_t>> read_wide(RgRequest* req, RgResponseBuilder* b,
                                               bool add_nul) {
  // Five bytes make two units, and the fifth byte stays unread.
  uint32_t units = rg_req_get_remaining(req) / 2;
  std::vector<uint16_t> name;
  name.reserve(units + 1);
  for (uint32_t i = 0; i < units; ++i) name.push_back(rg_req_get_u16(req));
  // An empty payload fails here without add_nul; with it, the name becomes a lone zero that
  // finish_wide rejects as empty.
  if (name.empty() || name.back() != 0) {
    if (!add_nul) {
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "NULL missing in filename");
      return std::nullopt;
    }
    rg_log("Append NULL terminal");
    name.push_back(0);
  }
  return finish_wide(std::move(name), b);
}

}  // namespace

std::unique_ptr<RgRequest> rg_req_build(uint16_t opcode, uint8_t tag, uint8_t req_flags,
                                        std::span<const uint8_t> payload, int fd) {
  std::unique_ptr<RgRequest> req(new (std::nothrow) RgRequest);
  if (!req) return nullptr;
  req->header.tag = tag;
  req->header.opcode = opcode;
  req->header.code = req_flags;
  req->header.length = static_cast<uint32_t>(payload.size());
  req->fd = fd;
  // An empty payload leaves the pointer null, the same state a received request of length 0 has.
  if (!payload.empty()) {
    req->payload.reset(new (std::nothrow) uint8_t[payload.size()]);
    if (!req->payload) return nullptr;
    std::memcpy(req->payload.get(), payload.data(), payload.size());
  }
  return req;
}

uint8_t rg_req_get_u8(RgRequest* req) {
  uint8_t b[1];
  take(req, b, 1);
  return b[0];
}

uint16_t rg_req_get_u16(RgRequest* req) {
  uint8_t b[2];
  take(req, b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t rg_req_get_u32(RgRequest* req) {
  uint8_t b[4];
  take(req, b, 4);
  // Widened before the shift, since a byte of 0x80 or more shifted by 24 does not fit a signed
  // int.
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

void rg_req_get_bytes(RgRequest* req, void* dst, uint32_t n) {
  // The cursor does not move in this case.
  if (dst == nullptr) return;
  take(req, static_cast<uint8_t*>(dst), n);
}

uint32_t rg_req_get_remaining(const RgRequest* req) {
  if (!req->payload) return 0;
  // Compared before subtracting, so the unsigned difference cannot wrap when the cursor is at or
  // past the end.
  return req->cursor >= req->header.length ? 0 : req->header.length - req->cursor;
}

const uint8_t* rg_req_get_cursor_ptr(const RgRequest* req) {
  if (!req->payload) return &kZeroByte;
  uint32_t at = req->cursor < req->header.length ? req->cursor : req->header.length;
  return req->payload.get() + at;
}

uint32_t rg_req_get_length(const RgRequest* req) { return req->header.length; }

// Counts from the cursor: after four of ten bytes are read, n = 6 passes. The length checks
// further down compare the whole payload and give the same answer wherever the cursor is.
int rg_req_check_remaining_equal(const RgRequest* req, uint32_t n, RgResponseBuilder* b) {
  uint32_t r = rg_req_get_remaining(req);
  return r == n ? 1 : fail_remaining(b, n, r);
}

int rg_req_check_remaining_min(const RgRequest* req, uint32_t n, RgResponseBuilder* b) {
  uint32_t r = rg_req_get_remaining(req);
  return r >= n ? 1 : fail_remaining(b, n, r);
}

int rg_req_check_length_equal(const RgRequest* req, uint32_t n, RgResponseBuilder* b) {
  return req->header.length == n ? 1 : fail_expected(b, n, false);
}

int rg_req_check_length_min(const RgRequest* req, uint32_t n, RgResponseBuilder* b) {
  return req->header.length >= n ? 1 : fail_expected(b, n, true);
}

std::optional<std::string> rg_req_get_ascii_filename(RgRequest* req, RgResponseBuilder* b) {
  uint32_t n = rg_req_get_remaining(req);
  std::string raw(n, '\0');
  rg_req_get_bytes(req, raw.data(), n);
  // The zero must be the last byte; n is tested first because back() needs a non-empty string.
  if (n == 0 || raw.back() != '\0') {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "NULL missing in filename");
    return std::nullopt;
  }
  // An earlier zero ends the name, so a, 0, b, 0 gives a.
  raw.resize(std::strlen(raw.c_str()));
  if (raw.empty()) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Check absolute path error!");
    return std::nullopt;
  }
  if (raw.front() == '/') return raw;
  return std::string(kRgDefaultDir) + raw;
}

std::optional<std::vector<uint16_t>> rg_req_get_wide_filename(RgRequest* req,
                                                              RgResponseBuilder* b) {
  return read_wide(req, b, false);
}

std::optional<std::vector<uint16_t>> rg_req_get_wide_filename_nul(RgRequest* req,
                                                                  RgResponseBuilder* b) {
  return read_wide(req, b, true);
}

int rg_filename_kind(const uint16_t* name) {
  if (name == nullptr || name[0] == 0) return kRgNameEmpty;
  return name[0] == '/' ? kRgNameAbsolute : kRgNameRelative;
}

int rg_get_default_path_w(uint16_t* dst) {
  if (dst == nullptr) return 0;
  for (size_t i = 0; i < kRgDefaultDirUnits; ++i) {
    // The unsigned cast keeps a char of 0x80 or more from being sign-extended; the seventeenth
    // unit copied is the terminator.
    dst[i] = static_cast<uint8_t>(kRgDefaultDir[i]);
  }
  return 1;
}

std::optional<std::vector<uint16_t>> rg_prepend_default_path_w(const uint16_t* name,
                                                               RgResponseBuilder* b) {
  if (name == nullptr) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Get default path error!");
    return std::nullopt;
  }
  uint16_t dir[kRgDefaultDirUnits];
  if (!rg_get_default_path_w(dir)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Get default path error!");
    return std::nullopt;
  }
  size_t n = units_before_zero(name);
  // The directory goes in without its terminator: 16 units, so a one-unit name gives 18 with the
  // final zero.
  std::vector<uint16_t> out(dir, dir + kRgDefaultDirUnits - 1);
  out.insert(out.end(), name, name + n);
  out.push_back(0);
  return out;
}

std::optional<std::string> rg_default_path_file(const char* name, RgResponseBuilder* b) {
  uint16_t dir[kRgDefaultDirUnits];
  if (name == nullptr || !rg_get_default_path_w(dir)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Get default path error!");
    return std::nullopt;
  }
  std::string out;
  for (size_t i = 0; dir[i] != 0; ++i) out.push_back(static_cast<char>(dir[i]));
  // The name is appended as given, with no test for a leading slash.
  out += name;
  return out;
}
