/*
 * Runs a two-stage exchange held in g_ex: a data request asks the drivers about the phone, picks
 * the valid types and answers with a record, then pack packets are joined in memory and handed to
 * the PKI library. A request answered with status 0 opens the exchange; a processed pack, a packet
 * with a failing status or a new request ends it. Helpers that return false have already settled
 * the answer, as error text in the builder or as a status in the record, so callers just return.
 * rg_pki_command holds g_pki_mu around each action, and the functions using g_ex rely on that.
 */
#include "server/pki/pki_handlers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "common/rg_bytes.h"
#include "common/rg_log.h"
#include "drivers/common/driver_status.h"
#include "drivers/common/error_text.h"
#include "drivers/pki/pki.h"
#include "pki/pki_lib.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

enum PkiAction : uint8_t {
  kInsertRequest = 0,
  kInsertPacket = 1,
  kKeyPairQuery = 2,
  kDeleteRequest = 3,
  kDeletePacket = 4,
  kTypeRequest = 5,
};

// These numbers go out on the wire, as the first byte of a data answer and the second byte of a
// packet answer. For packets, kMorePackets is the one non-zero status that keeps the exchange
// open. kImeiMissing is also compared with the status that check_imei_or_meid gives back.
enum PkiStatus : uint8_t {
  kOk = 0,
  kAlreadyProgrammed = 2,
  kInFactory = 3,
  kTooLate = 4,
  kLibraryFailed = 5,
  kNoMemory = 7,
  kDhFailed = 8,
  kImeiMissing = 10,
  kMorePackets = 11,
  kNoRequest = 12,
  kNoFirstPacket = 13,
  kFirstTooShort = 14,
  kTooManyTypes = 15,
  kDeleteMismatch = 16,
  kNothingToDelete = 17,
  kUnknownType = 18,
  kNoRemovalData = 19,
  kNoUid = 21,
  kDrmFuse = 22,
};

// The first value past the accepted test modes 0 to 3. The same value in saved_test_mode means
// that no request is pending, which works because read_test_mode refuses it as input.
constexpr uint8_t kNoTestMode = 4;
// Compared with "greater than", so a packet 120 seconds after the request is still taken and one
// after 121 seconds is late.
constexpr int64_t kPackWindowSeconds = 120;
constexpr size_t kDataAreaSize = 64;
constexpr size_t kDhSize = 128;
constexpr uint8_t kUidBufferSize = 47;
// A pack starts with its total length in two big-endian bytes, has its entry count at byte 136 and
// its first entry at 137. A first packet must therefore bring at least 137 bytes before its header
// can be read.
constexpr size_t kPackCountOffset = 136;
constexpr size_t kPackFirstEntry = 137;
// Within an entry the type is at 0, the 32 data bytes at 3 and the big-endian length of the
// trailing data at 35. The next entry begins 41 bytes plus that length further on, so an entry
// with 20 trailing bytes takes 61.
constexpr size_t kEntryDataOffset = 3;
constexpr size_t kEntryLengthOffset = 35;
constexpr size_t kEntryHead = 41;
constexpr size_t kEntryDataCompared = 32;
constexpr uint16_t kSbkTypeA = 0xeb;
constexpr uint16_t kSbkTypeB = 0xec;
constexpr uint16_t kDrmImeiType = 0x0018;

// Links a data request to the packs that follow it.
struct RgPkiExchange {
  uint8_t saved_test_mode = kNoTestMode;
  uint8_t pki_mode = 0;
  // Stays 0, the MEID layout, unless imei_check succeeds and reports something else.
  uint8_t phone_type = 0;
  int64_t request_start = 0;
  uint8_t first_packet = 0;
  // From start_pack on, received plus remaining equals total_length. The pack is whole when
  // remaining reaches 0, and received is the offset at which the next packet is written.
  uint16_t total_length = 0;
  uint16_t remaining = 0;
  uint16_t received = 0;
  std::unique_ptr<uint8_t[]> pack;
  uint8_t num_types = 0;
  uint16_t saved_types[kPkiMaxTypes] = {};
  // The number of types the request considered, which can be larger than the number found valid.
  // It caps the entry count of the pack that follows.
  uint8_t saved_count = 0;
  uint8_t saved_data_len[kPkiMaxTypes] = {};
  uint8_t saved_data[kDataAreaSize] = {};
};

// Requests come one after another from the station; the lock only keeps a
// second client from tearing the exchange apart.
std::mutex g_pki_mu;
RgPkiExchange g_ex;
// Atomic because the test setter changes it without taking g_pki_mu.
std::atomic<int64_t> g_clock_offset{0};

int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + g_clock_offset.load();
}

// The caller must hold g_pki_mu. Assigning a fresh exchange also frees the pack and puts
// saved_test_mode back to kNoTestMode, so later packets find no request.
void reset_locked() { g_ex = RgPkiExchange{}; }

// What every data request answers with.
struct DataRecord {
  // Starts as success, so a check writes it only to refuse; a request that passes every step
  // leaves it at 0.
  uint8_t status = kOk;
  // Sent in full whatever the count is; the unused slots stay 0 and tell the receiver where the
  // list ends.
  uint16_t types[kPkiMaxTypes] = {};
  uint8_t count = 0;
  uint8_t version = 0;
  uint8_t data_length = 0;
  uint8_t data[kDataAreaSize] = {};
  uint8_t dh[kDhSize] = {};
};

// What the data requests share: the drivers' answers about the phone.
struct PhoneFacts {
  uint8_t test_mode = 0;
  uint8_t security_mode = 0;
  uint8_t uid[kUidBufferSize] = {};
  uint8_t uid_length = 0;
  uint16_t supported[kPkiMaxTypes] = {};
  // Runs parallel to supported: groups[i] is the group of supported[i].
  uint8_t groups[kPkiMaxTypes] = {};
  uint8_t supported_count = 0;
  char imei[20] = {};
  bool imei_missing = false;
};

// One pack packet: its sequence number and the bytes after it.
struct PackPacket {
  uint8_t seq = 0;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
};

// What the first packet of a pack says about the whole pack.
struct PackHeader {
  uint16_t total_length = 0;
  uint8_t num_types = 0;
};

int as_int(uint8_t v) { return v; }

// Answers a failed PKI driver call with "<what>, err = .., status = .."
// and the module's pending text. True when the call failed.
bool answer_failure(RgResponseBuilder* b, const char* what, int err, uint8_t st) {
  if (err == 0 && st == 0) return false;
  rg_rsp_driver_failed(b, RG_CMN_DRV_PKI_get_error_string, "%s, err = %d, status = %d", what, err, as_int(st));
  return true;
}

bool factory_mode(RgResponseBuilder* b, uint8_t* factory) {
  uint8_t st = 0;
  int err = RG_CMN_DRV_PKI_get_factory_mode(factory, &st);
  return !answer_failure(b, "get factory mode error", err, st);
}

// False has two meanings here: the driver failed and the error text is set, or the phone is still
// in factory mode under test mode 1 and the record carries kInFactory. data_request tells them
// apart by looking for error text.
bool factory_check(RgResponseBuilder* b, uint8_t test_mode, DataRecord* rec) {
  uint8_t factory = 0;
  if (!factory_mode(b, &factory)) return false;
  if (test_mode == 1 && factory == 1) {
    rg_log("phone should be out of factory");
    rec->status = kInFactory;
    return false;
  }
  return true;
}

bool security_mode(RgResponseBuilder* b, uint8_t* mode) {
  uint8_t st = 0;
  int err = RG_CMN_DRV_PKI_get_security_mode(mode, &st);
  return !answer_failure(b, "get security mode error", err, st);
}

bool map_mode(RgResponseBuilder* b, uint8_t test_mode, uint8_t* pki_mode) {
  uint8_t st = 0;
  int err = RG_CMN_DRV_PKI_map_mode(test_mode, pki_mode, &st);
  return !answer_failure(b, "mode mapping error", err, st);
}

bool supported_types(RgResponseBuilder* b, uint8_t pki_mode, PhoneFacts* f) {
  uint8_t st = 0;
  int err = RG_CMN_DRV_PKI_get_supported_types(pki_mode, f->security_mode, f->supported, f->groups,
                                               &f->supported_count, &st);
  return !answer_failure(b, "get supported pki type error", err, st);
}

// The key-pair check of one type: result 0 when a valid pair exists.
RgDriverStatus verify_pair(uint16_t type, uint8_t pki_mode, uint8_t* result) {
  uint8_t st = 0;
  *result = 1;
  int err = RG_CMN_DRV_PKI_verify_req(type, pki_mode, result, &st);
  return RgDriverStatus{err, st};
}

// The check as the delete request and the key-pair query make it; false
// after the failure answer.
bool pair_present(RgResponseBuilder* b, uint16_t type, uint8_t pki_mode, uint8_t* result) {
  RgDriverStatus r = verify_pair(type, pki_mode, result);
  return !answer_failure(b, "verify key pair error", r.err, static_cast<uint8_t>(r.status));
}

bool read_uid(PhoneFacts* f) {
  uint8_t st = 0;
  // The length goes in as the room in the buffer and comes back as the number of bytes to use. On
  // failure both length and buffer are cleared, so a later append adds nothing.
  f->uid_length = kUidBufferSize;
  if (RG_CMN_DRV_PKI_get_uid(f->uid, &f->uid_length, &st) == 0 && st == 0) {
    rg_log("get uid success");
    return true;
  }
  f->uid_length = 0;
  std::memset(f->uid, 0, sizeof f->uid);
  return false;
}

// Security mode, unique id and supported types, as the insert and type
// requests need them. False when the answer is settled.
bool phone_facts(RgResponseBuilder* b, PhoneFacts* f, DataRecord* rec) {
  // The security mode has to be read first: it decides whether a lacking unique id is fatal, and
  // supported_types passes it to the driver. g_ex.pki_mode must already be mapped.
  if (!security_mode(b, &f->security_mode)) return false;
  rg_log("security mode check success");
  const bool have_uid = read_uid(f);
  // An unreadable unique id stops the request only in security mode 1; otherwise the serial number
  // is built without it.
  if (!have_uid && f->security_mode == 1) {
    rg_log("RG PKI: get uid failed");
    rec->status = kNoUid;
    return false;
  }
  if (!supported_types(b, g_ex.pki_mode, f)) return false;
  rg_log("get supported pki type success");
  return true;
}

// A group-0 type on a production phone is valid when it has no pair yet;
// false after a failure answer.
bool judge_production(RgResponseBuilder* b, uint16_t type, bool* valid) {
  uint8_t result = 1;
  RgDriverStatus r = verify_pair(type, g_ex.pki_mode, &result);
  if (!r.ok()) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_PKI_get_error_string,
                         "verify key pair error, err = %d, status = %d, pki type = 0x%04x", r.err,
                         static_cast<int>(r.status), type);
    return false;
  }
  *valid = result == 1;
  return true;
}

// Judges one type by its group; false after a failure answer.
bool judge(RgResponseBuilder* b, const PhoneFacts& f, uint16_t type, uint8_t group, bool* valid) {
  *valid = false;
  if (group == 1) {
    *valid = true;
    return true;
  }
  // Groups other than 0 and 1 are skipped without an error: valid stays false and the return value
  // is true, so the caller goes on to the next type.
  if (group != 0) return true;
  // For group 0 the security mode decides: mode 1 asks the driver for an existing pair, mode 0
  // accepts kSbkTypeA alone, and other modes accept nothing.
  if (f.security_mode == 1) return judge_production(b, type, valid);
  if (f.security_mode != 0) return true;
  if (type == kSbkTypeA) {
    *valid = true;
  } else {
    rg_log("real key is not allowed in ENG phone, pki type 0x%04x", type);
  }
  return true;
}

// Appends to the data area as far as it has room; the bytes used after.
size_t append_area(DataRecord* rec, size_t used, const void* src, size_t n) {
  // Needs used to be at most 64, or the unsigned subtraction would wrap. With "I+U", 20 IMEI bytes
  // and a 47-byte unique id, 23 bytes are used, 41 remain, and the last 6 bytes of the id are cut
  // off.
  size_t k = n < kDataAreaSize - used ? n : kDataAreaSize - used;
  std::memcpy(rec->data + used, src, k);
  return used + k;
}

void rg_pki_store_serial_number(const PhoneFacts& f, DataRecord* rec) {
  std::memset(rec->data, 0, sizeof rec->data);
  size_t used = 0;
  // The first valid type alone picks the layout for the whole record. finish_request calls this
  // with at least one type recorded, so types[0] is a real entry.
  if (rec->types[0] == kSbkTypeA || rec->types[0] == kSbkTypeB) {
    rg_log("RG PKI: store UID number only for SBK");
  } else if (g_ex.phone_type == 1) {
    rg_log("RG PKI: store IMEI serial number");
    used = append_area(rec, used, "I+U", 3);
    // All 20 bytes are copied, with no search for a terminator, so the unique id begins at byte 23
    // of the area. The MEID form takes 14 bytes and the id begins at byte 17.
    used = append_area(rec, used, f.imei, 20);
  } else {
    rg_log("RG PKI: store MEID serial number");
    used = append_area(rec, used, "M+U", 3);
    used = append_area(rec, used, f.imei, 14);
  }
  used = append_area(rec, used, f.uid, f.uid_length);
  rec->data_length = static_cast<uint8_t>(used);
}

// Version, key-exchange block, saved types and data area once the valid
// types are known. False after a failure answer.
bool finish_request(RgResponseBuilder* b, const PhoneFacts& f, DataRecord* rec, uint8_t saved_count,
                    bool insert) {
  // Tested ahead of the plain empty case so that a phone whose types were dropped for lack of an
  // IMEI reports 10 and not "already programmed".
  if (rec->count == 0 && f.imei_missing) {
    rec->status = kImeiMissing;
    return true;
  }
  rg_log("valid data type count: %d", rec->count);
  if (rec->count == 0) {
    rg_log("RG PKI: already programmed");
    rec->status = kAlreadyProgrammed;
    return true;
  }
  uint8_t st = 0;
  int err = RG_CMN_DRV_PKI_get_protocol_version(&rec->version, &st);
  if (answer_failure(b, "get protocol version error", err, st)) return false;
  // One key-exchange block serves the whole request and is made for the first valid type. A
  // failure here becomes status 8 in the record, unlike the version call above, which answers with
  // error text.
  err = RG_CMN_DRV_PKI_init_dh(rec->dh, rec->types[0], g_ex.pki_mode, &st);
  if (err != 0 || st != 0) {
    rg_log("RG PKI: init DH failed");
    rec->status = kDhFailed;
    return true;
  }
  if (insert) {
    rg_log("RG PKI: status: 0x%02x", rec->status);
  } else {
    rg_log("status: 0x%02x", rec->status);
  }
  // Saved once the key exchange has succeeded, because walk_entries accepts just these types in
  // the pack. The full array is copied, so slots past the valid types hold 0.
  std::memcpy(g_ex.saved_types, rec->types, sizeof g_ex.saved_types);
  g_ex.saved_count = saved_count;
  rg_pki_store_serial_number(f, rec);
  return true;
}

RgDriverStatus imei_check(PhoneFacts* f) {
  uint8_t phone_type = 0;
  uint8_t st = 0;
  int err = check_imei_or_meid(f->imei, f->test_mode, &phone_type, &st);
  if (err == 0 && st == 0) {
    // Written to the shared exchange and not to the facts, because process_insert needs the phone
    // type again when the pack arrives.
    g_ex.phone_type = phone_type;
    rg_log("IMEI/MEID check success, phone type is %d (0 for MEID, 1 for IMEI)", phone_type);
  }
  // Set from status 10 alone. Another failure, such as err 4 with status 0, leaves it false, and
  // the DRM types then stay enabled.
  f->imei_missing = st == kImeiMissing;
  return RgDriverStatus{err, st};
}

// Without an IMEI the DRM types get no data.
bool drm_disabled(const PhoneFacts& f, uint16_t type) {
  return f.imei_missing && (type == kPkiDrmType || type == kDrmImeiType);
}

void insert_request(RgResponseBuilder* b, PhoneFacts* f, DataRecord* rec) {
  rg_log("factory check success");
  if (!phone_facts(b, f, rec)) return;
  RgDriverStatus imei = imei_check(f);
  // A failed IMEI check does not stop an insert request: the serial number falls back to the MEID
  // layout, and if the IMEI is not programmed the DRM types are left out. A type request is
  // stricter and ends there.
  if (!imei.ok()) {
    rg_log("RG PKI: check imei/meid error, err = %d, status = %d", imei.err, static_cast<int>(imei.status));
    if (f->imei_missing) rg_log("RG PKI: imei or meid not programmed");
  }
  for (uint8_t i = 0; i < f->supported_count; ++i) {
    uint16_t type = f->supported[i];
    if (drm_disabled(*f, type)) {
      rg_log("RG PKI: DRM type 0x%04x has been disabled, since IMEI is not programmed", type);
      continue;
    }
    bool valid = false;
    if (!judge(b, *f, type, f->groups[i], &valid)) return;
    if (valid) rec->types[rec->count++] = type;
  }
  finish_request(b, *f, rec, f->supported_count, true);
}

// The types a type-data request asks for.
struct WantedTypes {
  uint16_t types[kPkiMaxTypes] = {};
  uint8_t count = 0;
};

bool read_wanted_types(RgRequest* req, RgResponseBuilder* b, WantedTypes* w) {
  uint32_t remaining = rg_req_get_remaining(req);
  uint32_t length = remaining % 256;
  // Each type takes two bytes, so the length must be even and at most twice kPkiMaxTypes. That
  // bound also keeps the writes to w->types and later to rec->types within their arrays. Four
  // bytes give two types.
  if (remaining < 2 || length % 2 != 0 || length > 2u * kPkiMaxTypes) {
    rg_rsp_set_error(b, kRgCodeDriverFailure,
                     "No PKI type data is passed in or the length of Type data is not correct");
    return false;
  }
  rg_log("factory check success");
  w->count = static_cast<uint8_t>(length / 2);
  rg_log("Type Data Request: length %d, total type %d", static_cast<int>(length), w->count);
  for (uint8_t i = 0; i < w->count; ++i) {
    w->types[i] = rg_req_get_u16(req);
    rg_log("requested Type Data index %d: 0x%04x", i, w->types[i]);
  }
  return true;
}

// The index of a requested type among the supported ones, or -1; every
// comparison is logged.
int lookup_supported(const PhoneFacts& f, uint16_t type) {
  for (uint8_t j = 0; j < f.supported_count; ++j) {
    rg_log("supported PKI type index %d: 0x%04x", j, f.supported[j]);
    if (f.supported[j] == type) return j;
  }
  return -1;
}

void type_request(RgRequest* req, RgResponseBuilder* b, PhoneFacts* f, DataRecord* rec) {
  WantedTypes wanted;
  if (!read_wanted_types(req, b, &wanted)) return;
  RgDriverStatus imei = imei_check(f);
  // Must come before answer_failure, which would turn the non-zero status 10 into error text
  // instead of a status record.
  if (f->imei_missing) {
    rec->status = kImeiMissing;
    return;
  }
  if (answer_failure(b, "check imei/meid error", imei.err, static_cast<uint8_t>(imei.status))) return;
  if (!phone_facts(b, f, rec)) return;
  for (uint8_t i = 0; i < wanted.count; ++i) {
    const uint16_t type = wanted.types[i];
    int found = lookup_supported(*f, type);
    // One unsupported type fails the whole request, even if earlier ones were already recorded;
    // the error text makes data_request drop the record and the exchange.
    if (found < 0) {
      rg_rsp_set_error(b, kRgCodeDriverFailure, "PKI type 0x%04x is not supported", type);
      return;
    }
    rg_log("valid PKI type index %d: 0x%04x", i + 1, type);
    rg_log("record the supported PKI type: 0x%04x, index %d", type, found);
    bool valid = false;
    if (!judge(b, *f, type, f->groups[found], &valid)) return;
    if (valid) rec->types[rec->count++] = type;
  }
  finish_request(b, *f, rec, wanted.count, false);
}

// Asks the driver about the supported types in order and stops at the first one with a pair. Both
// outcomes are non-zero statuses, 19 with a pair and 17 without, so this request leaves nothing
// pending.
void rg_pki_delete_data_request(RgResponseBuilder* b, PhoneFacts* f, DataRecord* rec) {
  if (!security_mode(b, &f->security_mode)) return;
  if (!supported_types(b, g_ex.pki_mode, f)) return;
  for (uint8_t i = 0; i < f->supported_count; ++i) {
    uint8_t result = 1;
    if (!pair_present(b, f->supported[i], g_ex.pki_mode, &result)) return;
    if (result == 0) {
      // The first type with a pair needs its key-removal data, which the
      // platform cannot produce.
      uint8_t mua[kDataAreaSize] = {};
      uint8_t st = 0;
      RG_CMN_DRV_PKI_get_mua(f->supported[i], mua, sizeof mua, &st);
      rec->status = kNoRemovalData;
      return;
    }
  }
  rec->status = kNothingToDelete;
}

// The record of a request with no failure answer; a status 0 leaves the
// request pending for its packs.
void answer_record(RgResponseBuilder* b, uint8_t test_mode, const DataRecord& rec) {
  rg_log("NO rsp failure");
  rg_rsp_set_code(b, kRgCodeSuccess);
  rg_log("status:0x%02x", rec.status);
  if (rec.status == kOk) {
    // The window for the pack starts when the answer is made, so time spent in the driver calls
    // does not count against it.
    g_ex.request_start = now_seconds();
    g_ex.saved_test_mode = test_mode;
  } else {
    reset_locked();
  }
  // The full record is 1 status byte, 1 zero byte, 32 bytes of types, 1 version byte, 1 length
  // byte, 64 data bytes and 128 key-exchange bytes: 228 in all. A refusal is the status byte
  // alone.
  uint32_t size = rec.status == kOk ? 228 : 1;
  if (!rg_rsp_alloc_data(b, size)) return;
  rg_rsp_put_u8(b, rec.status);
  if (rec.status != kOk) return;
  rg_rsp_put_u8(b, 0);
  for (uint16_t t : rec.types) rg_rsp_put_u16(b, t);
  rg_rsp_put_u8(b, rec.version);
  rg_rsp_put_u8(b, rec.data_length);
  rg_rsp_put_bytes(b, rec.data, sizeof rec.data);
  rg_rsp_put_bytes(b, rec.dh, sizeof rec.dh);
}

// The test mode that starts every data request; false after an answer.
bool read_test_mode(RgRequest* req, RgResponseBuilder* b, uint8_t* test_mode) {
  if (!rg_req_check_remaining_min(req, 1, b)) return false;
  *test_mode = rg_req_get_u8(req);
  rg_log("RG PKI: test mode: 0x%02x", *test_mode);
  if (*test_mode >= kNoTestMode) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "unknown pki mode %d", *test_mode);
    return false;
  }
  return true;
}

void run_data_request(RgRequest* req, RgResponseBuilder* b, uint8_t action, PhoneFacts* f, DataRecord* rec) {
  if (!factory_check(b, f->test_mode, rec)) return;
  switch (action) {
    case kInsertRequest: insert_request(b, f, rec); break;
    case kTypeRequest: type_request(req, b, f, rec); break;
    default: rg_pki_delete_data_request(b, f, rec); break;
  }
}

void data_request(RgRequest* req, RgResponseBuilder* b, uint8_t action) {
  static constexpr const char* kLines[] = {"RG PKI: insert data request", nullptr, nullptr,
                                           "RG PKI: delete data request", nullptr, "RG PKI: type data request"};
  rg_log("%s", kLines[action]);
  PhoneFacts f;
  // Read before the reset, so a request without a test mode, or with one above 3, leaves an
  // exchange already pending as it was.
  if (!read_test_mode(req, b, &f.test_mode)) return;
  // Has to precede map_mode, which writes into g_ex; resetting afterwards would wipe the PKI mode
  // that the following steps read.
  reset_locked();
  if (!map_mode(b, f.test_mode, &g_ex.pki_mode)) {
    reset_locked();
    return;
  }
  rg_log("PKI mode: 0x%02x", g_ex.pki_mode);
  auto rec = std::make_unique<DataRecord>();
  run_data_request(req, b, action, &f, rec.get());
  // Error text means a driver or argument failure has been answered already. Without it the
  // outcome is in the record, refusals included.
  if (rg_rsp_get_error(b) != nullptr) {
    reset_locked();
    return;
  }
  answer_record(b, f.test_mode, *rec);
}

// The saved index of a type, or -1.
int saved_index(uint16_t type) {
  for (uint8_t j = 0; j < g_ex.saved_count && j < kPkiMaxTypes; ++j) {
    rg_log("RG PKI: rg_pki_data_saved_type[%d]: 0x%x", j, g_ex.saved_types[j]);
    if (g_ex.saved_types[j] == type) return j;
  }
  return -1;
}

// A delete pack's entry must carry the data saved for its type.
bool matches_saved_data(const uint8_t* entry, int idx) {
  if (idx >= kPkiMaxTypes) return false;
  size_t n = g_ex.saved_data_len[idx] < kEntryDataCompared ? g_ex.saved_data_len[idx] : kEntryDataCompared;
  return std::memcmp(entry + kEntryDataOffset, g_ex.saved_data, n) == 0;
}

// Checks the entries of a whole pack; the status, 0 when they pass.
uint8_t walk_entries(bool insert, bool* last_is_drm) {
  const uint8_t* pack = g_ex.pack.get();
  const size_t total = g_ex.total_length;
  // A pack of 136 bytes or fewer has no count byte to read. This also catches a header that states
  // a total length of 0.
  if (total <= kPackCountOffset) return kLibraryFailed;
  size_t off = kPackFirstEntry;
  for (uint8_t i = 0; i < pack[kPackCountOffset]; ++i) {
    // An entry that does not lie wholly within the pack cannot be checked.
    if (off + kEntryHead > total) return kLibraryFailed;
    size_t data_len = rg_get_be16(pack + off + kEntryLengthOffset);
    // Checked in two steps because the length field can be read only once the fixed 41 bytes are
    // known to fit. An entry at 137 with length 200 needs 378 bytes, so a pack of 182 is refused
    // with status 5.
    if (off + kEntryHead + data_len > total) return kLibraryFailed;
    uint16_t type = rg_get_be16(pack + off);
    rg_log("RG PKI: pki_type_from_server 0x%x", type);
    int idx = saved_index(type);
    // The pack may carry only types kept from the request; the first unknown one refuses the whole
    // pack before the library sees it.
    if (idx < 0) return kUnknownType;
    if (!insert && !matches_saved_data(pack + off, idx)) return kDeleteMismatch;
    *last_is_drm = RG_CMN_DRV_PKI_is_drm_type(type) != 0;
    // The walk ends after the stated number of entries, so padding behind the last one is accepted
    // and passed on with the pack.
    off += kEntryHead + data_len;
  }
  return kOk;
}

// The sequence number and the packet bytes; false after the length answer.
bool read_packet(RgRequest* req, RgResponseBuilder* b, PackPacket* p) {
  if (!rg_req_check_remaining_min(req, 1, b)) return false;
  p->seq = rg_req_get_u8(req);
  rg_log("RG PKI: sequence number: 0x%1.1x", p->seq);
  // The packet's bytes are not copied here; store_packet copies them into the pack while the
  // request is still being handled.
  p->bytes = rg_req_get_cursor_ptr(req);
  p->length = rg_req_get_remaining(req);
  return true;
}

// Whether a packet may be stored at all: in time, after a first packet,
// and a first packet long enough for the pack's header.
uint8_t packet_gate(const PackPacket& p) {
  // Checked for each packet against the time of the request, so the whole pack has to arrive
  // within the window, not just its first packet.
  if (now_seconds() - g_ex.request_start > kPackWindowSeconds) {
    g_ex.pack.reset();
    return kTooLate;
  }
  if (p.seq != 1 && g_ex.first_packet == 0) return kNoFirstPacket;
  if (p.seq == 1 && p.length < kPackFirstEntry) return kFirstTooShort;
  return kOk;
}

PackHeader parse_pack_header(const uint8_t* first) {
  PackHeader h;
  h.total_length = rg_get_be16(first);
  h.num_types = first[kPackCountOffset];
  rg_log("RG PKI: get total length of the response %d", h.total_length);
  rg_log("RG PKI: get data num types of the response %d", h.num_types);
  return h;
}

// A first packet starts the pack afresh, even in the middle of one.
uint8_t start_pack(const PackHeader& h) {
  // Refused before anything is allocated; answer_packet then resets the exchange because the
  // status is a failure.
  if (h.num_types > g_ex.saved_count) return kTooManyTypes;
  // The nothrow form turns a failed allocation into status 7 instead of an exception. At least one
  // byte is asked for, so a null pointer means lack of memory even when the stated length is 0.
  g_ex.pack.reset(new (std::nothrow) uint8_t[h.total_length > 0 ? h.total_length : 1]);
  g_ex.total_length = h.total_length;
  g_ex.remaining = h.total_length;
  g_ex.received = 0;
  g_ex.num_types = h.num_types;
  if (!g_ex.pack) return kNoMemory;
  // Set last, once the buffer exists, because packet_gate lets later packets through on this flag
  // alone.
  g_ex.first_packet = 1;
  return kOk;
}

// Appends a packet behind the bytes received, never past the pack's own
// length.
void store_packet(const PackPacket& p) {
  rg_log("RG PKI: get a command with PKIs response data length %d", static_cast<int>(p.length));
  // A packet that does not fit is dropped whole and the counters stay put, so the answer is still
  // "more packets" and the station can send the bytes again. Packets are appended in the order
  // they arrive; a sequence number matters only in being 1 or not.
  if (p.length <= g_ex.remaining) {
    std::memcpy(g_ex.pack.get() + g_ex.received, p.bytes, p.length);
    g_ex.received = static_cast<uint16_t>(g_ex.received + p.length);
    g_ex.remaining = static_cast<uint16_t>(g_ex.remaining - p.length);
  } else {
    rg_log_error("RG PKI: packet of %d bytes exceeds the %d expected, not stored", static_cast<int>(p.length),
                 g_ex.remaining);
  }
  rg_log("RG PKI: remain_expect_len %d", g_ex.remaining);
}

uint8_t burn_drm_fuse() {
  rg_log("about to drm fuse");
  uint8_t st = 0;
  int err = RG_CMN_DRV_PKI_burn_drm_efuse(&st);
  if (err == 0 && st == 0) return kOk;
  rg_log("drm fuse fail err: %d  status: %d", err, as_int(st));
  return kDrmFuse;
}

uint8_t process_insert(bool last_is_drm) {
  // The fuse is burnt before the library gets the pack, so a fuse failure returns 22 with nothing
  // inserted. Only the last entry of the pack decides, and only in test mode 1.
  if (last_is_drm && g_ex.saved_test_mode == 1) {
    uint8_t fused = burn_drm_fuse();
    if (fused != kOk) return fused;
  }
  if (g_ex.phone_type == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  uint8_t st = 0;
  int err = RG_CMN_DRV_PKI_process_insert(g_ex.pack.get(), g_ex.total_length, g_ex.pki_mode, &st);
  rg_log("PKI_process_insert err: %d  status: %d", err, as_int(st));
  return err == 0 && st == 0 ? kOk : kLibraryFailed;
}

uint8_t process_delete() {
  uint8_t st = 0;
  int err = RG_CMN_DRV_PKI_process_delete(g_ex.pack.get(), g_ex.total_length, g_ex.pki_mode, &st);
  return err == 0 && st == 0 ? kOk : kLibraryFailed;
}

// A whole pack: its entries checked, then handed to the library.
uint8_t process_pack(bool insert) {
  rg_log("RG PKI: Get a wholly PKI DATA pack");
  bool last_is_drm = false;
  uint8_t status = walk_entries(insert, &last_is_drm);
  if (status != kOk) return status;
  return insert ? process_insert(last_is_drm) : process_delete();
}

// The status of one packet of a pending request.
uint8_t take_packet(const PackPacket& p, bool insert) {
  uint8_t status = packet_gate(p);
  if (status != kOk) return status;
  if (p.seq == 1) {
    // The packet's length was checked by packet_gate, which makes reading the count at byte 136
    // valid here.
    status = start_pack(parse_pack_header(p.bytes));
    if (status != kOk) return status;
  }
  store_packet(p);
  if (g_ex.remaining != 0) return kMorePackets;
  status = process_pack(insert);
  // One request allows one processed pack: success and failure both end the exchange, and another
  // try needs a new data request.
  reset_locked();
  return status;
}

void answer_packet(RgResponseBuilder* b, uint8_t seq, uint8_t status) {
  // The single place where a refused packet ends the exchange; the functions below take_packet
  // just return their status.
  if (status != kOk && status != kMorePackets) reset_locked();
  if (!rg_rsp_alloc_data(b, 2)) return;
  rg_rsp_put_u8(b, seq);
  rg_rsp_put_u8(b, status);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void rg_pki_process_data_packet(RgRequest* req, RgResponseBuilder* b, bool insert) {
  rg_log("RG PKI: %s data pack packet", insert ? "insert" : "delete");
  uint8_t factory = 0;
  // The value itself is not used; the call matters because a driver failure here ends the exchange
  // with error text.
  if (!factory_mode(b, &factory)) {
    reset_locked();
    return;
  }
  if (g_ex.saved_test_mode == kNoTestMode) {
    answer_packet(b, 0, kNoRequest);
    return;
  }
  PackPacket p;
  // A packet without a sequence number gets the length error and leaves the exchange open, so a
  // proper packet can still follow.
  if (!read_packet(req, b, &p)) return;
  answer_packet(b, p.seq, take_packet(p, insert));
}

// The 16 result bytes of the key-pair query; false after a failure answer.
bool query_pairs(RgResponseBuilder* b, uint8_t pki_mode, const PhoneFacts& f, const uint16_t* wanted,
                 uint8_t* results) {
  // The first zero type ends the list and the slots after it keep 0xFF. Asking for 0x3014 without
  // a pair, 0x0018 with one and an unsupported 0x1234, then 0, gives 1, 0, 2 and thirteen times
  // 0xFF.
  for (int i = 0; i < kPkiMaxTypes && wanted[i] != 0; ++i) {
    if (std::find(f.supported, f.supported + f.supported_count, wanted[i]) == f.supported + f.supported_count) {
      results[i] = 2;
      continue;
    }
    uint8_t result = 1;
    if (!pair_present(b, wanted[i], pki_mode, &result)) return false;
    results[i] = result == 0 ? 0 : 1;
  }
  return true;
}

void key_pair_query(RgRequest* req, RgResponseBuilder* b) {
  rg_log("RG PKI: verify key pair request");
  // The list has a fixed size: one mode byte and kPkiMaxTypes two-byte slots, with unused slots
  // sent as 0.
  if (!rg_req_check_remaining_equal(req, 1 + 2 * kPkiMaxTypes, b)) return;
  uint8_t mode = rg_req_get_u8(req);
  rg_log("RG PKI: mode: 0x%1.1x", mode);
  if (mode >= kNoTestMode) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "unknown pki mode %d", mode);
    return;
  }
  uint16_t wanted[kPkiMaxTypes];
  for (uint16_t& t : wanted) t = rg_req_get_u16(req);
  uint8_t results[kPkiMaxTypes];
  std::memset(results, 0xFF, sizeof results);
  PhoneFacts f;
  if (!security_mode(b, &f.security_mode)) return;
  // Kept in a local and not in g_ex, so a query made between a request and its pack leaves that
  // exchange unchanged.
  uint8_t pki_mode = 0;
  if (!map_mode(b, mode, &pki_mode)) return;
  if (!supported_types(b, pki_mode, &f)) return;
  if (!query_pairs(b, pki_mode, f, wanted, results)) return;
  if (!rg_rsp_alloc_data(b, sizeof results)) return;
  rg_rsp_put_bytes(b, results, sizeof results);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

}  // namespace

void rg_pki_reset_exchange() {
  std::lock_guard lock(g_pki_mu);
  reset_locked();
}

void rg_pki_set_clock_offset_for_test(int64_t seconds) { g_clock_offset.store(seconds); }

void rg_pki_command(RgRequest* req, RgResponseBuilder* b) {
  // Both routines are registered on each command, before any check of the input, so they are in
  // place by the time a pack reaches the library.
  Init_SBK_Programming_Routine(RG_CMN_DRV_PKI_program_sbk);
  Init_SBK_Verification_Routine(RG_CMN_DRV_PKI_get_fuse_state);
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  rg_log("RG PKI: action: 0x%1.1x", action);
  // Held until the action is finished, driver calls included, so a second client waits for the
  // whole step and cannot see a half-built exchange.
  std::lock_guard lock(g_pki_mu);
  switch (action) {
    case kInsertRequest:
    case kDeleteRequest:
    case kTypeRequest: data_request(req, b, action); break;
    case kInsertPacket: rg_pki_process_data_packet(req, b, true); break;
    case kDeletePacket: rg_pki_process_data_packet(req, b, false); break;
    case kKeyPairQuery: key_pair_query(req, b); break;
    default: rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid action in RIGD(PKI) request : 0x%02x", action); break;
  }
}

extern "C" void RG_PKI_handler_main(RgRequest* req) { rg_rsp_run(req, rg_pki_command); }
