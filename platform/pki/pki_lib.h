// Host stand-ins for the platform's PKI provisioning library and device
// identity library, with the calls the daemon's PKI driver makes.
//
// The stand-in keeps its state in the process: the PKI types it supports,
// the types that hold a key pair (filled by processed packs), the unique
// id, and what the last calls received. Tests set it up through the
// platform::pki functions below; a daemon process runs on the defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The library's success result.
inline constexpr int kPkiLibSuccess = 240;

// One entry of the supported-type list, as the library allocates it.
struct PkiSupportEntry {
  uint16_t type;
  uint8_t group;
  uint8_t unused;
};

using PkiSbkProgramRoutine = uint8_t (*)(const uint8_t* key);
using PkiSbkVerifyRoutine = uint8_t (*)();

extern "C" {
// `list` is allocated with malloc; the caller frees it.
int PKI_get_support_datatype(uint8_t pki_mode, uint8_t eng_phone, PkiSupportEntry** list, uint8_t* count);
int PKI_validate_key_pair(const uint8_t* public_key, const uint8_t* private_key, uint32_t length,
                          uint16_t pki_type, uint8_t pki_mode);
// The version, 0 on failure.
uint8_t PKI_read_protocol_version();
// Fills the 128-byte key-exchange block.
int PKI_initialise_dh(uint8_t* block, uint16_t pki_type, uint8_t pki_mode);
int PKI_process_pki_data(const uint8_t* pack, uint16_t length, uint8_t pki_mode);
void Init_SBK_Programming_Routine(PkiSbkProgramRoutine routine);
void Init_SBK_Verification_Routine(PkiSbkVerifyRoutine routine);
// 0 with a malloc'ed id (not terminated) and its length; the caller frees it.
int TPA_DEVICE_GetUniqueID(char** id, uint32_t* length);
}

namespace platform::pki {

inline constexpr uint16_t kSbkTypeA = 0xeb;
inline constexpr uint16_t kSbkTypeB = 0xec;

struct Supported {
  uint16_t type;
  uint8_t group;
};

// Back to the defaults: a few supported types, no key pairs, a 32-character
// unique id, protocol version 2, every call succeeding.
void reset();
void set_supported(std::vector<Supported> types);
void set_key_pair(uint16_t type, bool present);
void set_unique_id(std::string id, int result = 0);
void set_protocol_version(uint8_t version);
// Results other than kPkiLibSuccess for the named call: "support",
// "validate", "dh", "process".
void set_result(const std::string& call, int result);

// What the stand-in received.
struct Seen {
  uint8_t support_mode = 0;
  uint8_t support_eng = 0;
  std::vector<uint8_t> last_pack;
  uint8_t last_pack_mode = 0;
  int packs = 0;
  int validations = 0;
  bool program_routine = false;
  bool verify_routine = false;
};
Seen seen();
bool has_key_pair(uint16_t type);

}  // namespace platform::pki
