// What the file access command's operations share: the status-byte
// answers, the permission bytes and reading a file (a whole buffer comes
// through rg_read_all_fd).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct RgRequest;
struct RgResponseBuilder;

// Status bytes of the single-file operations.
inline constexpr uint8_t kRgFsacStBad = 1;
inline constexpr uint8_t kRgFsacStCloseFailed = 4;
inline constexpr uint8_t kRgFsacStReopenFailed = 5;
inline constexpr uint8_t kRgFsacStWriteFirst = 6;
inline constexpr uint8_t kRgFsacStWriteLater = 7;
inline constexpr uint8_t kRgFsacStEof = 8;
inline constexpr uint8_t kRgFsacStAccess = 11;

// One status byte as the answer's data; most come with the failure flag.
void rg_fsac_put_status(RgResponseBuilder* b, uint8_t status, bool failure = true);

std::string rg_fsac_err_text(int e);

// A failed call's answer: the status byte its errno stands for, else code
// 0x87 with `text` followed by the errno's text.
struct RgFsacErrnoStatus {
  int err;
  uint8_t status;
};
void rg_fsac_answer_errno(RgResponseBuilder* b, int e, std::span<const RgFsacErrnoStatus> statuses,
                          const char* text);

// The reserved byte and the owner, group and other bytes of an open or a
// make directory, as a mode: all 0 or all 0xFF is 0666, each 1..7 gives
// its digit; none for anything else.
struct RgFsacPermissions {
  uint8_t owner = 0;
  uint8_t group = 0;
  uint8_t other = 0;
};
RgFsacPermissions rg_fsac_read_permissions(RgRequest* req);
std::optional<mode_t> rg_fsac_mode_of(const RgFsacPermissions& p);

// read(2) retried on EINTR.
ssize_t rg_fsac_read_some(int fd, uint8_t* buf, size_t n);
