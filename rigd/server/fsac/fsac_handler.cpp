// The file access command's frame: the parameter code, the operation, its
// length rule, and the lock for the operations that share the open file
// and the search results.
#include "server/fsac/fsac_handler.h"

#include <mutex>

#include "common/rg_log.h"
#include "server/fsac/fsac_ops.h"
#include "server/fsac/fsac_state.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

// How an operation's bytes after the operation code are checked.
enum class Check : uint8_t {
  kNone,
  kEqual,   // exactly `min` (the request check's own text)
  kMin,     // at least `min` (the request check's own text)
  kWithin,  // at least `min` and at most `max`, else code 0x80 with `text`
};

// An operation; `wide` selects UCS-2 names (or, for a search, the mode
// byte before the text).
using RunOp = void (*)(RgRequest* req, bool wide, RgResponseBuilder* b);

struct FsacOp {
  uint16_t op;
  Check check;
  uint32_t min;
  uint32_t max;
  const char* text;
  bool shared_state;  // under the state's lock
  RunOp run;
  bool wide;
};

constexpr const char* kFileLenText = "error in file name length or parameter length";
constexpr const char* kDirLenText = "error in dir name length or parameter error";

// The operations whose own interface has no such flag.
void read_file(RgRequest* r, bool, RgResponseBuilder* b) { rg_fsac_read(r, b); }
void write_file(RgRequest* r, bool, RgResponseBuilder* b) { rg_fsac_write(r, b); }
void seek_file(RgRequest* r, bool, RgResponseBuilder* b) { rg_fsac_seek(r, b); }
void close_file(RgRequest*, bool, RgResponseBuilder* b) { rg_fsac_close(b); }
void list(RgRequest* r, bool ucs2, RgResponseBuilder* b) { rg_fsac_search_response(r, b, ucs2); }
void checksum(RgRequest* r, bool, RgResponseBuilder* b) { rg_fsac_checksum(r, b); }

// More than the reserved and mode bytes, else code 0 with its own text.
void search_delete(RgRequest* r, bool, RgResponseBuilder* b) {
  if (rg_req_get_remaining(r) <= 2) {
    rg_rsp_set_error(b, kRgCodeBadFileName, "fsac search and delete invalid data length");
    return;
  }
  rg_fsac_search_request(r, true, b);
}

void space(RgRequest*, bool, RgResponseBuilder* b) {
  rg_rsp_set_error(b, kRgCodeInvalidParameter, "fsac space not implemented yet");
}

// The operations by code, with their length rules.
constexpr FsacOp kOps[] = {
    {0, Check::kWithin, 5, 260, "error in filename length or parameter length error", true, rg_fsac_open, false},
    {1, Check::kEqual, 4, 0, nullptr, true, read_file, false},
    {2, Check::kMin, 4, 0, nullptr, true, write_file, false},
    {3, Check::kEqual, 5, 0, nullptr, true, seek_file, false},
    {4, Check::kNone, 0, 0, nullptr, true, close_file, false},
    {5, Check::kWithin, 1, 256, "fsac delete file name length too long", false, rg_fsac_delete, false},
    {7, Check::kNone, 0, 0, nullptr, true, rg_fsac_search_request, false},
    {8, Check::kNone, 0, 0, nullptr, true, list, false},
    {11, Check::kWithin, 3, 515, "fsac space file name too long", false, space, false},
    {12, Check::kWithin, 5, 517, "error in filename length or dump buffer size", false, rg_fsac_dump, false},
    {13, Check::kNone, 0, 0, nullptr, true, search_delete, true},
    {14, Check::kWithin, 5, 260, kDirLenText, false, rg_fsac_mkdir, false},
    {15, Check::kWithin, 5, 260, kDirLenText, false, rg_fsac_rmdir, false},
    {18, Check::kWithin, 7, 517, kFileLenText, true, rg_fsac_open, true},
    {19, Check::kWithin, 3, 517, kFileLenText, false, rg_fsac_delete, true},
    {20, Check::kWithin, 7, 517, kFileLenText, false, rg_fsac_mkdir, true},
    {21, Check::kWithin, 7, 517, kFileLenText, false, rg_fsac_rmdir, true},
    {22, Check::kNone, 0, 0, nullptr, true, list, true},
    {25, Check::kWithin, 5, 517, kFileLenText, false, rg_fsac_dump, true},
    {26, Check::kWithin, 9, 517, kFileLenText, false, checksum, false},
};

const FsacOp* find_op(uint16_t op) {
  for (const FsacOp& o : kOps) {
    if (o.op == op) return &o;
  }
  return nullptr;
}

// A length rule of the within kind; a minimum that fails keeps the request
// check's text (the first text wins).
bool within(RgRequest* req, RgResponseBuilder* b, uint32_t min, uint32_t max, const char* text) {
  const bool long_enough = rg_req_check_remaining_min(req, min, b) != 0;
  if (long_enough && rg_req_get_remaining(req) <= max) return true;
  rg_rsp_set_error(b, kRgCodeInvalidLength, "%s", text);
  return false;
}

bool length_ok(const FsacOp& o, RgRequest* req, RgResponseBuilder* b) {
  switch (o.check) {
    case Check::kEqual:
      return rg_req_check_remaining_equal(req, o.min, b) != 0;
    case Check::kMin:
      return rg_req_check_remaining_min(req, o.min, b) != 0;
    case Check::kWithin:
      return within(req, b, o.min, o.max, o.text);
    case Check::kNone:
      break;
  }
  return true;
}

// Only the operations on the open file and the search results take the
// lock; a dump streams to the station without it, so a slow station never
// holds up other connections.
void run_op(uint16_t op, RgRequest* req, RgResponseBuilder* b) {
  const FsacOp* o = find_op(op);
  if (o == nullptr) {
    rg_log("Fsac:op %d can't handle\n", op);
    rg_rsp_set_error(b, kRgCodeBadSubcommand, "FSAC invalid parameter");
    return;
  }
  std::unique_lock lock(rg_fsac_state().mu, std::defer_lock);
  if (o->shared_state) lock.lock();
  if (length_ok(*o, req, b)) o->run(req, o->wide, b);
}

}  // namespace

void rg_fsac_handle(RgRequest* req, RgResponseBuilder* b) {
  rg_rsp_set_code(b, kRgCodeSuccess);
  if (!rg_req_check_length_min(req, 4, b)) return;
  const uint16_t param = rg_req_get_u16(req);
  if (param != 1) {
    rg_rsp_set_error(b, kRgCodeBadSubcommand, "Unsupported ap-bp parameter code = %x", param);
    return;
  }
  const uint16_t op = rg_req_get_u16(req);
  rg_log("Fsac:AP op:%d", op);
  run_op(op, req, b);
  rg_log("Fsac:Handler ended");
}

extern "C" void RG_FSAC_handler_main(RgRequest* req) { rg_rsp_run(req, rg_fsac_handle); }
