/*
 * Simulates a key provisioning library with one process-wide State behind a mutex. The C functions
 * answer from that State and several note in `seen` what they were given; the platform::pki
 * functions set the State up and read it back. A processed pack adds its types to key_pairs, which
 * PKI_validate_key_pair later consults. A pack holding a secure boot type needs both routines
 * registered beforehand, since processing calls them.
 */
#include "pki/pki_lib.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

void apply_defaults(struct State& s);

struct State {
  State() { apply_defaults(*this); }
  std::mutex mu;
  std::vector<platform::pki::Supported> supported;
  std::set<uint16_t> key_pairs;
  std::string uid;
  int uid_result = 0;
  uint8_t version = 2;
  std::map<std::string, int> results;
  platform::pki::Seen seen;
  PkiSbkProgramRoutine program = nullptr;
  PkiSbkVerifyRoutine verify = nullptr;
};

// Takes no lock: the constructor runs before the State is shared, and reset() already holds the
// mutex.
void apply_defaults(State& s) {
  s.supported = {{0x3014, 0}, {0x0018, 0}, {0x0100, 1}};
  s.key_pairs.clear();
  s.uid = "0428A1B2C3D4E5F60718293A4B5C6D7E";
  s.uid_result = 0;
  s.version = 2;
  s.results.clear();
  s.seen = platform::pki::Seen{};
}

State& state() {
  static State s;
  return s;
}

// A call without a set result succeeds. The caller holds s.mu.
int result_of(State& s, const std::string& call) {
  auto it = s.results.find(call);
  return it == s.results.end() ? kPkiLibSuccess : it->second;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Entries of a pack as the provisioning server lays them out: the type
// count at 136, entries from 137 {type, 1 byte, 32 data bytes, length,
// 4 bytes, data}.
constexpr size_t kCountOffset = 136;
constexpr size_t kFirstEntry = 137;
// 2 type + 1 + 32 data + 2 length + 4 = 41 bytes before the variable data, which puts the length
// at offset 35.
constexpr size_t kEntryHead = 41;

}  // namespace

extern "C" int PKI_get_support_datatype(uint8_t pki_mode, uint8_t eng_phone, PkiSupportEntry** list,
                                        uint8_t* count) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.seen.support_mode = pki_mode;
  s.seen.support_eng = eng_phone;
  int r = result_of(s, "support");
  if (r != kPkiLibSuccess) return r;
  // The spare entry keeps the request above zero bytes, for which calloc may return null, so an
  // empty list still gets a real pointer.
  auto* out = static_cast<PkiSupportEntry*>(std::calloc(s.supported.size() + 1, sizeof(PkiSupportEntry)));
  if (out == nullptr) return 0;
  for (size_t i = 0; i < s.supported.size(); ++i) out[i] = {s.supported[i].type, s.supported[i].group, 0};
  *list = out;
  *count = static_cast<uint8_t>(s.supported.size());
  return kPkiLibSuccess;
}

// Does not look at the keys: the result depends only on a forced "validate" result and on whether
// the type is in key_pairs.
extern "C" int PKI_validate_key_pair(const uint8_t*, const uint8_t*, uint32_t, uint16_t pki_type, uint8_t) {
  State& s = state();
  std::lock_guard lock(s.mu);
  ++s.seen.validations;
  int r = result_of(s, "validate");
  if (r != kPkiLibSuccess) return r;
  return s.key_pairs.count(pki_type) != 0 ? kPkiLibSuccess : 0x0F;
}

extern "C" uint8_t PKI_read_protocol_version() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.version;
}

extern "C" int PKI_initialise_dh(uint8_t* block, uint16_t, uint8_t) {
  State& s = state();
  std::lock_guard lock(s.mu);
  int r = result_of(s, "dh");
  if (r != kPkiLibSuccess) return r;
  // A fresh public value per exchange.
  if (block == nullptr || RAND_bytes(block, 128) != 1) return 0;
  return kPkiLibSuccess;
}

// Works in two passes: the whole pack is parsed first, so a malformed entry returns 0 before any
// routine runs, and then the secure boot keys are handled. Types enter key_pairs only after every
// such key has passed. The pack is recorded in `seen` before any check, so rejected packs show up
// there too.
extern "C" int PKI_process_pki_data(const uint8_t* pack, uint16_t length, uint8_t pki_mode) {
  State& s = state();
  std::unique_lock lock(s.mu);
  ++s.seen.packs;
  s.seen.last_pack.assign(pack, pack + length);
  s.seen.last_pack_mode = pki_mode;
  int r = result_of(s, "process");
  if (r != kPkiLibSuccess) return r;
  if (length <= kCountOffset) return 0;
  std::vector<uint16_t> types;
  std::vector<std::vector<uint8_t>> keys;
  size_t off = kFirstEntry;
  for (uint8_t i = 0; i < pack[kCountOffset]; ++i) {
    if (off + kEntryHead > length) return 0;
    uint16_t data_len = be16(pack + off + 35);
    // Checks that the entry's data fits as well. An entry with 16 data bytes takes 41 + 16 = 57,
    // so a second entry would start at 137 + 57 = 194.
    if (off + kEntryHead + data_len > length) return 0;
    types.push_back(be16(pack + off));
    keys.emplace_back(pack + off + 3, pack + off + 3 + 16);
    off += kEntryHead + data_len;
  }
  PkiSbkProgramRoutine program = s.program;
  PkiSbkVerifyRoutine verify = s.verify;
  // The routines run unlocked, so one that calls back into this library does not deadlock on s.mu.
  // The pointers were copied under the lock, so a registration made meanwhile does not affect this
  // pack.
  lock.unlock();
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i] != platform::pki::kSbkTypeA && types[i] != platform::pki::kSbkTypeB) continue;
    // A secure boot key is burnt into the fuses, then checked there.
    if (program == nullptr || program(keys[i].data()) != 0xF0) return 0;
    if (verify == nullptr || verify() != 0xF0) return 0;
  }
  lock.lock();
  for (uint16_t t : types) s.key_pairs.insert(t);
  return kPkiLibSuccess;
}

extern "C" void Init_SBK_Programming_Routine(PkiSbkProgramRoutine routine) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.program = routine;
  s.seen.program_routine = routine != nullptr;
}

extern "C" void Init_SBK_Verification_Routine(PkiSbkVerifyRoutine routine) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.verify = routine;
  s.seen.verify_routine = routine != nullptr;
}

extern "C" int TPA_DEVICE_GetUniqueID(char** id, uint32_t* length) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.uid_result != 0) return s.uid_result;
  if (id == nullptr || length == nullptr) return -1;
  *id = static_cast<char*>(std::malloc(s.uid.size() + 1));
  if (*id == nullptr) return -1;
  // Copied without a terminator; the extra byte allocated keeps malloc from being asked for zero
  // bytes when the id is empty.
  std::memcpy(*id, s.uid.data(), s.uid.size());
  *length = static_cast<uint32_t>(s.uid.size());
  return 0;
}

namespace platform::pki {

void reset() {
  State& s = state();
  std::lock_guard lock(s.mu);
  apply_defaults(s);
}

void set_supported(std::vector<Supported> types) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.supported = std::move(types);
}

void set_key_pair(uint16_t type, bool present) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (present) {
    s.key_pairs.insert(type);
  } else {
    s.key_pairs.erase(type);
  }
}

void set_unique_id(std::string id, int result) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.uid = std::move(id);
  s.uid_result = result;
}

void set_protocol_version(uint8_t version) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.version = version;
}

// Stays in force until set again or reset; kPkiLibSuccess restores the normal behaviour.
void set_result(const std::string& call, int result) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.results[call] = result;
}

Seen seen() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.seen;
}

bool has_key_pair(uint16_t type) {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.key_pairs.count(type) != 0;
}

}  // namespace platform::pki
