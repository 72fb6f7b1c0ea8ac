// The element store: small factory data items kept in one file on the
// persistent-data partition, /pds/misc/elem_file.
//
// The file is a run of records with no file header, each an 8-byte head
// (big-endian u16 element id, record number, offset, data length n) and n
// data bytes; the next record follows directly. Positions are 32-bit, so
// the file may grow past 64 KiB. The first record with an id is the one
// read and updated.
//
// A store replaces the file as a whole (new file beside it, fsync, rename)
// so a failure or a kill at any point leaves the previous content
// readable; stores are serialised by one lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/rg_codes.h"

inline constexpr const char* kElemFile = "/pds/misc/elem_file";
// Where the next content is written before it replaces the file.
inline constexpr const char* kElemFileNew = "/pds/misc/elem_file.new";  // kElemFile + kRgReplaceSuffix
inline constexpr uint32_t kElemHeadSize = 8;

// Result bytes of the responses.
inline constexpr uint8_t kElemResultOk = 0;
inline constexpr uint8_t kElemResultRefused = 4;
inline constexpr uint8_t kElemResultFileError = 5;

struct RgElemHead {
  uint16_t id = 0;
  uint16_t record = 0;
  uint16_t offset = 0;
  uint16_t length = 0;
};

RgElemHead rg_elem_decode_head(const uint8_t* p);
void rg_elem_encode_head(const RgElemHead& h, uint8_t* p);

// Where a search of the file content stopped.
struct RgElemSearch {
  std::optional<uint32_t> found;  // position of the record's head
  uint32_t end = 0;  // first position without a whole head: where a new record goes
};

// Walks the records of `file` for `id` (logging each head as it goes).
RgElemSearch rg_search_element_id(std::span<const uint8_t> file, uint16_t id);

// What a store or read comes to: the response code, the result byte, the
// error text (none on success) and, for a read, the element's bytes.
struct RgElemOutcome {
  uint8_t code = kRgCodeSuccess;
  uint8_t result = kElemResultOk;
  std::string error;
  std::vector<uint8_t> data;
};

// Creates the element (head and `data`, which must be exactly head.length
// bytes) or overwrites head.length bytes at head.offset inside it.
RgElemOutcome rg_elem_store(const RgElemHead& head, std::span<const uint8_t> data);

// Reads `length` bytes at `offset` of the element; zeros when the element
// is not stored.
RgElemOutcome rg_elem_read(uint16_t id, uint16_t offset, uint16_t length);
