// The daemon with a small command table of its own, so the tests can drive
// dispatch through slow, mode-bound, broadcasting and missing handlers.
#include <chrono>
#include <thread>

#include "server/rg_dispatch.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/rg_engine.h"
#include "test_daemon_ops.h"

namespace {

// Echoes the unread part of the request. An empty request skips the allocation and still answers
// with success; if the allocation fails, the response is sent without the success code or data
// being set here.
void answer_echo(RgRequest* req, uint32_t flags) {
  RgResponsePtr b = rg_rsp_make();
  if (!b) return;
  uint32_t n = rg_req_get_remaining(req);
  if (n == 0 || rg_rsp_alloc_data(b.get(), n)) {
    rg_rsp_put_bytes(b.get(), rg_req_get_cursor_ptr(req), n);
    rg_rsp_set_code(b.get(), kRgCodeSuccess);
  }
  rg_rsp_set_flags(b.get(), flags);
  rg_rsp_send(b.get(), req);
}

void echo(RgRequest* req) { answer_echo(req, 0); }

void slow(RgRequest* req) {
  std::this_thread::sleep_for(std::chrono::milliseconds(kSlowHandlerMs));
  answer_echo(req, 0);
}

// The unsolicited message leaves before the real answer, so a client has to read past it.
void broadcast(RgRequest* req) {
  answer_echo(req, kRgRspUnsolicited);
  answer_echo(req, 0);
}

void set_mode(RgRequest* req) {
  RgResponsePtr b = rg_rsp_make();
  // The mode changes only after the length check passes, but a response is sent either way.
  if (rg_req_check_length_equal(req, 1, b.get())) {
    rg_set_engine_mode(rg_req_get_u8(req));
    rg_rsp_set_code(b.get(), kRgCodeSuccess);
  }
  rg_rsp_send(b.get(), req);
}

// The slow handler sleeps 2500 ms against its row's 1500, so it is still running when that time is
// up.
const RgOpcodeEntry kTable[] = {
    {kOpEcho, kRgModeAny, echo, 0, 10000},
    {kOpSlow, kRgModeAny, slow, 0, kSlowRecordMs},
    {kOpSuspendOnly, kRgModeSuspend, echo, 0, 10000},
    {kOpBroadcast, kRgModeAny, broadcast, 0, 10000},
    {kOpMissing, kRgModeAny, nullptr, 0, 10000},
    {kOpSetMode, kRgModeAny, set_mode, 0, 10000},
    {kRgOpcodeDefault, kRgModeAny, RG_AUX_handler_main, 0, 60000},
};

}  // namespace

// Any nonzero engine result becomes exit status 1.
int main() { return rg_engine_run(kTable) == 0 ? 0 : 1; }
