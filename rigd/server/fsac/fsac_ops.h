// The operations of the file access command, as its dispatcher calls them.
// Each reads its bytes after the operation code from the request and puts
// its answer in the builder; the length rules are the dispatcher's.
#pragma once

#include <cstdint>
#include <string>

struct RgRequest;
struct RgResponseBuilder;

// The open file (fsac_file_ops.cpp); the caller holds the state's lock.
void rg_fsac_open(RgRequest* req, bool ucs2, RgResponseBuilder* b);
void rg_fsac_read(RgRequest* req, RgResponseBuilder* b);
void rg_fsac_write(RgRequest* req, RgResponseBuilder* b);
void rg_fsac_seek(RgRequest* req, RgResponseBuilder* b);
void rg_fsac_close(RgResponseBuilder* b);

// Files and directories by name (fsac_dir_ops.cpp).
void rg_fsac_delete(RgRequest* req, bool ucs2, RgResponseBuilder* b);
void rg_fsac_mkdir(RgRequest* req, bool ucs2, RgResponseBuilder* b);
void rg_fsac_rmdir(RgRequest* req, bool ucs2, RgResponseBuilder* b);

// Search and listing (fsac_search.cpp); the caller holds the state's lock.
// Search modes: collect results, delete in the named directory only, or
// (any other value) delete in it and below.
inline constexpr uint8_t kRgFsacSearchCollect = 255;
inline constexpr uint8_t kRgFsacSearchDeleteHere = 2;
void rg_fsac_search_request(RgRequest* req, bool with_mode, RgResponseBuilder* b);
void rg_fsac_search_file(const std::string& dir, const std::string& pattern, uint8_t mode,
                         bool reset, RgResponseBuilder* b);
void rg_fsac_search_response(RgRequest* req, RgResponseBuilder* b, bool ucs2);

// Whole files (fsac_dump.cpp): the dump sends its header and all parts but
// the last itself.
void rg_fsac_dump(RgRequest* req, bool ucs2, RgResponseBuilder* b);
void rg_fsac_checksum(RgRequest* req, RgResponseBuilder* b);
