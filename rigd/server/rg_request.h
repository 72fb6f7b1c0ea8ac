// One received request and the readers handlers use on its payload.
//
// Readers take big-endian fields at the cursor and advance it. Handlers run
// the length check their command needs before reading; a read past the end
// nonetheless stays inside the payload: it yields zeros and leaves the
// cursor at the end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/rg_protocol.h"

struct RgResponseBuilder;

struct RgRequest {
  RgHeader header;  // host order; header.code holds the request flags
  int fd = 0;       // the connection; 0 for a request built inside the daemon
  std::unique_ptr<uint8_t[]> payload;  // header.length bytes, none for 0
  uint32_t cursor = 0;

  // Command thread -> client thread: the handler has returned.
  uint8_t done = 0;
  std::condition_variable done_cv;
  std::mutex done_mu;
  // Client thread -> command thread: the request is the command thread's
  // to free; any response sent from now on is dropped.
  uint8_t deleted = 0;
  std::condition_variable delete_cv;
  std::mutex delete_mu;
  // A solicited response has been written for this request (under
  // delete_mu), so dispatch must not answer it a second time.
  bool answered = false;

  RgRequest() = default;
  RgRequest(const RgRequest&) = delete;
  RgRequest& operator=(const RgRequest&) = delete;
};

// A request with a copy of `payload` (header.length is set from it), for
// requests built inside the daemon and for tests. None when out of memory.
std::unique_ptr<RgRequest> rg_req_build(uint16_t opcode, uint8_t tag, uint8_t req_flags,
                                        std::span<const uint8_t> payload, int fd = 0);

uint8_t rg_req_get_u8(RgRequest* req);
uint16_t rg_req_get_u16(RgRequest* req);
uint32_t rg_req_get_u32(RgRequest* req);
// Copies n bytes; bytes past the payload end come out as zeros.
void rg_req_get_bytes(RgRequest* req, void* dst, uint32_t n);
uint32_t rg_req_get_remaining(const RgRequest* req);
// The payload byte at the cursor; never null (an empty payload gives a
// pointer to a zero byte), so rg_req_get_remaining() bytes may be read.
const uint8_t* rg_req_get_cursor_ptr(const RgRequest* req);
uint32_t rg_req_get_length(const RgRequest* req);

// Length checks: 1 when they pass; on failure, with a builder, code 0x80
// and the check's text, write cursor back to 0; then 0.
int rg_req_check_remaining_equal(const RgRequest* req, uint32_t n, RgResponseBuilder* b);
int rg_req_check_remaining_min(const RgRequest* req, uint32_t n, RgResponseBuilder* b);
int rg_req_check_length_equal(const RgRequest* req, uint32_t n, RgResponseBuilder* b);
int rg_req_check_length_min(const RgRequest* req, uint32_t n, RgResponseBuilder* b);

// Relative names in requests are taken from this directory.
inline constexpr const char* kRgDefaultDir = "/data/local/k9t/";
inline constexpr size_t kRgDefaultDirUnits = 17;  // with the terminating zero

// All remaining bytes as an 8-bit name ending in a zero: relative names get
// the default directory in front. None after setting an error on b (0x85
// no terminating zero, 0x87 empty name).
std::optional<std::string> rg_req_get_ascii_filename(RgRequest* req, RgResponseBuilder* b);

// UCS-2 names: the remaining bytes as big-endian units (an odd last byte is
// not used), returned in host order with the terminating zero unit. The
// first form fails without a terminating zero (0x85); the _nul form adds one.
std::optional<std::vector<uint16_t>> rg_req_get_wide_filename(RgRequest* req,
                                                              RgResponseBuilder* b);
std::optional<std::vector<uint16_t>> rg_req_get_wide_filename_nul(RgRequest* req,
                                                                  RgResponseBuilder* b);

enum RgFilenameKind { kRgNameAbsolute = 0, kRgNameRelative = 1, kRgNameEmpty = 2 };
int rg_filename_kind(const uint16_t* name);

// Writes the default directory as 17 units with its terminator: 1, or 0
// for no dst.
int rg_get_default_path_w(uint16_t* dst);
// Default directory + name (up to its terminator), terminated. None after
// setting 0x87 "Get default path error!" or 0x8a on b.
std::optional<std::vector<uint16_t>> rg_prepend_default_path_w(const uint16_t* name,
                                                               RgResponseBuilder* b);
std::optional<std::string> rg_default_path_file(const char* name, RgResponseBuilder* b);
