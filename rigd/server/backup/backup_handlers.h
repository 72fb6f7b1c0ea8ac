// The ID backup command (0x008c): lists the unit's data elements, backs
// them up into one file and writes them back from such a file. The element
// reads and writes are the element backup driver's (drivers/backup).
//
// ID backup file, all integers big-endian: the 13-byte preamble
// "RIGD Restore" and a zero, u32 version 1, the software version text and
// its zero, u32 record count, the records {u32 id, u32 size > 0, data},
// and a u32 CRC-32 of every byte before it.
#pragma once

#include <cstdint>
#include <cstdio>

struct RgRequest;
struct RgResponseBuilder;

inline constexpr uint16_t kRgElemBackupOpcode = 0x008c;
inline constexpr char kRgBackupPreamble[] = "RIGD Restore";
inline constexpr uint32_t kRgBackupPreambleSize = 13;  // with its zero
inline constexpr uint32_t kRgBackupVersion = 1;
inline constexpr uint32_t kRgBackupMaxIds = 100;
inline constexpr uint32_t kRgBackupSwVersionSize = 100;
inline constexpr uint32_t kRgBackupDataBufferSize = 50000;

enum RgBackupAction : uint8_t {
  kBackupActionList = 0,
  kBackupActionAll = 1,
  kBackupActionGiven = 2,
  kBackupActionRestore = 3,
};

// Actions 1 and 2: the given ids into the file at `path` (a phone path).
void rg_elem_backup_to_file(uint32_t count, const uint32_t* ids, const char* path,
                            RgResponseBuilder* b);
// Action 3.
void rg_elem_restore_from_file(const char* path, RgResponseBuilder* b);

// File steps: 1 on success, 0 after setting code 0x87 and a text on b.
int rg_elem_file_write_bytes(FILE* f, uint32_t n, const void* data, RgResponseBuilder* b);
int rg_elem_file_write_u32(FILE* f, uint32_t value, RgResponseBuilder* b);
int rg_elem_file_read_bytes(FILE* f, uint32_t n, void* dst, RgResponseBuilder* b);
int rg_elem_file_read_u32(FILE* f, uint32_t* value, RgResponseBuilder* b);
// Single bytes up to and including a zero, at most max of them.
int rg_elem_file_read_string(FILE* f, uint32_t max, char* dst, RgResponseBuilder* b);
int rg_elem_file_seek(FILE* f, long offset, int whence, RgResponseBuilder* b);
// CRC-32 of the file without its last `skip` bytes; the position ends just
// after the bytes read.
int rg_elem_file_crc32(FILE* f, uint32_t skip, uint32_t* crc, RgResponseBuilder* b);

// Runs the command on b; the caller sends it.
void rg_elem_backup_command(RgRequest* req, RgResponseBuilder* b);
