/*
 * Builds the short answers the file access operations share, a lone status byte or an error text
 * picked by errno, and turns a request's permission bytes into a mode.
 */
#include "server/fsac/fsac_common.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

constexpr mode_t kDefaultMode = 0666;

bool all_equal(const RgFsacPermissions& p, uint8_t v) {
  return p.owner == v && p.group == v && p.other == v;
}
bool digit(uint8_t v) { return v >= 1 && v <= 7; }

}  // namespace

void rg_fsac_put_status(RgResponseBuilder* b, uint8_t status, bool failure) {
  if (b->data) {
    // An answer already under construction is emptied, so the status byte stands alone.
    rg_rsp_reset_data(b);
  } else if (!rg_rsp_alloc_data(b, 1)) {
    return;
  }
  rg_rsp_put_u8(b, status);
  if (failure) rg_rsp_set_flags(b, kRgRspFailure);
}

std::string rg_fsac_err_text(int e) { return std::strerror(e); }

void rg_fsac_answer_errno(RgResponseBuilder* b, int e, std::span<const RgFsacErrnoStatus> statuses,
                          const char* text) {
  for (const RgFsacErrnoStatus& s : statuses) {
    if (s.err != e) continue;
    rg_fsac_put_status(b, s.status);
    return;
  }
  rg_rsp_set_error(b, kRgCodeDriverFailure, "%s%s", text, rg_fsac_err_text(e).c_str());
}

RgFsacPermissions rg_fsac_read_permissions(RgRequest* req) {
  // Must be consumed, or the three values below would shift by one.
  rg_req_get_u8(req);  // reserved
  RgFsacPermissions p;
  p.owner = rg_req_get_u8(req);
  p.group = rg_req_get_u8(req);
  p.other = rg_req_get_u8(req);
  return p;
}

std::optional<mode_t> rg_fsac_mode_of(const RgFsacPermissions& p) {
  // Comes before the digit check, which would reject both 0 and 0xFF.
  if (all_equal(p, 0xFF) || all_equal(p, 0)) return kDefaultMode;
  if (!digit(p.owner) || !digit(p.group) || !digit(p.other)) return std::nullopt;
  // One octal digit each: 6, 4, 4 gives 0644.
  return static_cast<mode_t>((p.owner << 6) | (p.group << 3) | p.other);
}

ssize_t rg_fsac_read_some(int fd, uint8_t* buf, size_t n) {
  ssize_t r;
  do {
    r = ::read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}
