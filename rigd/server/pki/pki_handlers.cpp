#include "server/pki/pki_handlers.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "common/rg_log.h"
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

constexpr uint8_t kNoTestMode = 4;
constexpr int64_t kPackWindowSeconds = 120;
constexpr size_t kDataAreaSize = 64;
constexpr size_t kDhSize = 128;
constexpr uint8_t kUidBufferSize = 47;
constexpr size_t kPackCountOffset = 136;
constexpr size_t kPackFirstEntry = 137;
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
  uint8_t phone_type = 0;
  int64_t request_start = 0;
  uint8_t first_packet = 0;
  uint16_t total_length = 0;
  uint16_t remaining = 0;
  uint16_t received = 0;
  std::unique_ptr<uint8_t[]> pack;
  uint8_t num_types = 0;
  uint16_t saved_types[kPkiMaxTypes] = {};
  uint8_t saved_count = 0;
  uint8_t saved_data_len[kPkiMaxTypes] = {};
  uint8_t saved_data[kDataAreaSize] = {};
};

// Requests come one after another from the station; the lock only keeps a
// second client from tearing the exchange apart.
std::mutex g_pki_mu;
RgPkiExchange g_ex;
std::atomic<int64_t> g_clock_offset{0};

int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + g_clock_offset.load();
}

void reset_locked() { g_ex = RgPkiExchange{}; }

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// What every data request answers with.
struct DataRecord {
  uint8_t status = kOk;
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
  uint8_t groups[kPkiMaxTypes] = {};
  uint8_t supported_count = 0;
  char imei[20] = {};
  bool imei_missing = false;
};

int as_int(uint8_t v) { return v; }

bool factory_check(RgResponseBuilder* b, uint8_t test_mode, DataRecord* rec) {
  uint8_t factory = 0, st = 0;
  int err = RG_CMN_DRV_PKI_get_factory_mode(&factory, &st);
  if (err != 0 || st != 0) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_PKI_get_error_string, "get factory mode error, err = %d, status = %d",
                            err, as_int(st));
    return false;
  }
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
  if (err != 0 || st != 0) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_PKI_get_error_string,
                            "get security mode error, err = %d, status = %d", err, as_int(st));
    return false;
  }
  return true;
}

bool supported_types(RgResponseBuilder* b, PhoneFacts* f) {
  uint8_t st = 0;
  int err = RG_CMN_DRV_PKI_get_supported_types(g_ex.pki_mode, f->security_mode, f->supported, f->groups,
                                               &f->supported_count, &st);
  if (err != 0 || st != 0) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_PKI_get_error_string,
                            "get supported pki type error, err = %d, status = %d", err, as_int(st));
    return false;
  }
  return true;
}

// Security mode, unique id and supported types, as the insert and type
// requests need them. False when the answer is settled.
bool phone_facts(RgResponseBuilder* b, PhoneFacts* f, DataRecord* rec) {
  if (!security_mode(b, &f->security_mode)) return false;
  rg_log("security mode check success");
  uint8_t st = 0;
  f->uid_length = kUidBufferSize;
  if (RG_CMN_DRV_PKI_get_uid(f->uid, &f->uid_length, &st) != 0 || st != 0) {
    f->uid_length = 0;
    std::memset(f->uid, 0, sizeof f->uid);
    if (f->security_mode == 1) {
      rg_log("RG PKI: get uid failed");
      rec->status = kNoUid;
      return false;
    }
  } else {
    rg_log("get uid success");
  }
  if (!supported_types(b, f)) return false;
  rg_log("get supported pki type success");
  return true;
}

// Judges one type by its group; false after a failure answer.
bool judge(RgResponseBuilder* b, const PhoneFacts& f, uint16_t type, uint8_t group, bool* valid) {
  *valid = false;
  if (group == 1) {
    *valid = true;
  } else if (group == 0 && f.security_mode == 1) {
    uint8_t result = 1, st = 0;
    int err = RG_CMN_DRV_PKI_verify_req(type, g_ex.pki_mode, &result, &st);
    if (err != 0 || st != 0) {
      rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_PKI_get_error_string,
                              "verify key pair error, err = %d, status = %d, pki type = 0x%04x", err, as_int(st),
                              type);
      return false;
    }
    *valid = result == 1;
  } else if (group == 0 && f.security_mode == 0) {
    if (type == kSbkTypeA) {
      *valid = true;
    } else {
      rg_log("real key is not allowed in ENG phone, pki type 0x%04x", type);
    }
  }
  return true;
}

void store_serial_number(const PhoneFacts& f, DataRecord* rec) {
  std::memset(rec->data, 0, sizeof rec->data);
  size_t used = 0;
  auto put = [&](const void* src, size_t n) {
    size_t k = n < kDataAreaSize - used ? n : kDataAreaSize - used;
    std::memcpy(rec->data + used, src, k);
    used += k;
  };
  if (rec->types[0] == kSbkTypeA || rec->types[0] == kSbkTypeB) {
    rg_log("RG PKI: store UID number only for SBK");
  } else if (g_ex.phone_type == 1) {
    rg_log("RG PKI: store IMEI serial number");
    put("I+U", 3);
    put(f.imei, 20);
  } else {
    rg_log("RG PKI: store MEID serial number");
    put("M+U", 3);
    put(f.imei, 14);
  }
  put(f.uid, f.uid_length);
  rec->data_length = static_cast<uint8_t>(used);
}

// Version, key-exchange block, saved types and data area once the valid
// types are known. False after a failure answer.
bool finish_request(RgResponseBuilder* b, const PhoneFacts& f, DataRecord* rec, uint8_t saved_count,
                    bool insert) {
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
  if (err != 0 || st != 0) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_PKI_get_error_string,
                            "get protocol version error, err = %d, status = %d", err, as_int(st));
    return false;
  }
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
  std::memcpy(g_ex.saved_types, rec->types, sizeof g_ex.saved_types);
  g_ex.saved_count = saved_count;
  store_serial_number(f, rec);
  return true;
}

void imei_check(PhoneFacts* f, int* err, uint8_t* st) {
  uint8_t phone_type = 0;
  *st = 0;
  *err = check_imei_or_meid(f->imei, f->test_mode, &phone_type, st);
  if (*err == 0 && *st == 0) {
    g_ex.phone_type = phone_type;
    rg_log("IMEI/MEID check success, phone type is %d (0 for MEID, 1 for IMEI)", phone_type);
  }
  f->imei_missing = *st == kImeiMissing;
}

void insert_request(RgResponseBuilder* b, PhoneFacts* f, DataRecord* rec) {
  rg_log("factory check success");
  if (!phone_facts(b, f, rec)) return;
  int err = 0;
  uint8_t st = 0;
  imei_check(f, &err, &st);
  if (err != 0 || st != 0) {
    rg_log("RG PKI: check imei/meid error, err = %d, status = %d", err, as_int(st));
    if (f->imei_missing) rg_log("RG PKI: imei or meid not programmed");
  }
  for (uint8_t i = 0; i < f->supported_count; ++i) {
    uint16_t type = f->supported[i];
    if (f->imei_missing && (type == kPkiDrmType || type == kDrmImeiType)) {
      rg_log("RG PKI: DRM type 0x%04x has been disabled, since IMEI is not programmed", type);
      continue;
    }
    bool valid = false;
    if (!judge(b, *f, type, f->groups[i], &valid)) return;
    if (valid) rec->types[rec->count++] = type;
  }
  finish_request(b, *f, rec, f->supported_count, true);
}

void type_request(RgRequest* req, RgResponseBuilder* b, PhoneFacts* f, DataRecord* rec) {
  uint32_t remaining = rg_req_get_remaining(req);
  uint32_t length = remaining % 256;
  if (remaining < 2 || length % 2 != 0 || length > 2u * kPkiMaxTypes) {
    rg_rsp_set_error(b, 0x87, "No PKI type data is passed in or the length of Type data is not correct");
    return;
  }
  rg_log("factory check success");
  uint8_t wanted_count = static_cast<uint8_t>(length / 2);
  rg_log("Type Data Request: length %d, total type %d", static_cast<int>(length), wanted_count);
  uint16_t wanted[kPkiMaxTypes] = {};
  for (uint8_t i = 0; i < wanted_count; ++i) {
    wanted[i] = rg_req_get_u16(req);
    rg_log("requested Type Data index %d: 0x%04x", i, wanted[i]);
  }
  int err = 0;
  uint8_t st = 0;
  imei_check(f, &err, &st);
  if (f->imei_missing) {
    rec->status = kImeiMissing;
    return;
  }
  if (err != 0 || st != 0) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_PKI_get_error_string, "check imei/meid error, err = %d, status = %d",
                            err, as_int(st));
    return;
  }
  if (!phone_facts(b, f, rec)) return;
  for (uint8_t i = 0; i < wanted_count; ++i) {
    int found = -1;
    for (uint8_t j = 0; j < f->supported_count && found < 0; ++j) {
      rg_log("supported PKI type index %d: 0x%04x", j, f->supported[j]);
      if (f->supported[j] == wanted[i]) found = j;
    }
    if (found < 0) {
      rg_rsp_set_error(b, 0x87, "PKI type 0x%04x is not supported", wanted[i]);
      return;
    }
    rg_log("valid PKI type index %d: 0x%04x", i + 1, wanted[i]);
    rg_log("record the supported PKI type: 0x%04x, index %d", wanted[i], found);
    bool valid = false;
    if (!judge(b, *f, wanted[i], f->groups[found], &valid)) return;
    if (valid) rec->types[rec->count++] = wanted[i];
  }
  finish_request(b, *f, rec, wanted_count, false);
}

void delete_request(RgResponseBuilder* b, PhoneFacts* f, DataRecord* rec) {
  if (!security_mode(b, &f->security_mode)) return;
  if (!supported_types(b, f)) return;
  for (uint8_t i = 0; i < f->supported_count; ++i) {
    uint8_t result = 1, st = 0;
    int err = RG_CMN_DRV_PKI_verify_req(f->supported[i], g_ex.pki_mode, &result, &st);
    if (err != 0 || st != 0) {
      rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_PKI_get_error_string,
                              "verify key pair error, err = %d, status = %d", err, as_int(st));
      return;
    }
    if (result == 0) {
      // The first type with a pair needs its key-removal data, which the
      // platform cannot produce.
      uint8_t mua[kDataAreaSize] = {};
      RG_CMN_DRV_PKI_get_mua(f->supported[i], mua, sizeof mua, &st);
      rec->status = kNoRemovalData;
      return;
    }
  }
  rec->status = kNothingToDelete;
}

void data_request(RgRequest* req, RgResponseBuilder* b, uint8_t action) {
  static constexpr const char* kLines[] = {"RG PKI: insert data request", nullptr, nullptr,
                                           "RG PKI: delete data request", nullptr, "RG PKI: type data request"};
  rg_log("%s", kLines[action]);
  if (!rg_req_check_remaining_min(req, 1, b)) return;
  PhoneFacts f;
  f.test_mode = rg_req_get_u8(req);
  rg_log("RG PKI: test mode: 0x%02x", f.test_mode);
  if (f.test_mode >= kNoTestMode) {
    rg_rsp_set_error(b, 0x87, "unknown pki mode %d", f.test_mode);
    return;
  }
  reset_locked();
  uint8_t st = 0;
  int err = RG_CMN_DRV_PKI_map_mode(f.test_mode, &g_ex.pki_mode, &st);
  if (err != 0 || st != 0) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_PKI_get_error_string, "mode mapping error, err = %d, status = %d",
                            err, as_int(st));
    reset_locked();
    return;
  }
  rg_log("PKI mode: 0x%02x", g_ex.pki_mode);
  auto rec = std::make_unique<DataRecord>();
  if (factory_check(b, f.test_mode, rec.get())) {
    switch (action) {
      case kInsertRequest: insert_request(b, &f, rec.get()); break;
      case kTypeRequest: type_request(req, b, &f, rec.get()); break;
      default: delete_request(b, &f, rec.get()); break;
    }
  }
  if (rg_rsp_get_error(b) != nullptr) {
    reset_locked();
    return;
  }
  rg_log("NO rsp failure");
  rg_rsp_set_code(b, 6);
  rg_log("status:0x%02x", rec->status);
  if (rec->status == kOk) {
    g_ex.request_start = now_seconds();
    g_ex.saved_test_mode = f.test_mode;
  } else {
    reset_locked();
  }
  uint32_t size = rec->status == kOk ? 228 : 1;
  if (!rg_rsp_alloc_data(b, size)) return;
  rg_rsp_put_u8(b, rec->status);
  if (rec->status != kOk) return;
  rg_rsp_put_u8(b, 0);
  for (uint16_t t : rec->types) rg_rsp_put_u16(b, t);
  rg_rsp_put_u8(b, rec->version);
  rg_rsp_put_u8(b, rec->data_length);
  rg_rsp_put_bytes(b, rec->data, sizeof rec->data);
  rg_rsp_put_bytes(b, rec->dh, sizeof rec->dh);
}

// The saved index of a type, or -1.
int saved_index(uint16_t type) {
  for (uint8_t j = 0; j < g_ex.saved_count && j < kPkiMaxTypes; ++j) {
    rg_log("RG PKI: rg_pki_data_saved_type[%d]: 0x%x", j, g_ex.saved_types[j]);
    if (g_ex.saved_types[j] == type) return j;
  }
  return -1;
}

// Checks the entries of a whole pack; the status, 0 when they pass.
uint8_t walk_entries(bool insert, bool* last_is_drm) {
  const uint8_t* pack = g_ex.pack.get();
  const size_t total = g_ex.total_length;
  if (total <= kPackCountOffset) return kLibraryFailed;
  size_t off = kPackFirstEntry;
  for (uint8_t i = 0; i < pack[kPackCountOffset]; ++i) {
    // An entry that does not lie wholly within the pack cannot be checked.
    if (off + kEntryHead > total) return kLibraryFailed;
    size_t data_len = be16(pack + off + kEntryLengthOffset);
    if (off + kEntryHead + data_len > total) return kLibraryFailed;
    uint16_t type = be16(pack + off);
    rg_log("RG PKI: pki_type_from_server 0x%x", type);
    int idx = saved_index(type);
    if (idx < 0) return kUnknownType;
    if (!insert) {
      if (idx >= kPkiMaxTypes) return kDeleteMismatch;
      size_t n = g_ex.saved_data_len[idx] < kEntryDataCompared ? g_ex.saved_data_len[idx] : kEntryDataCompared;
      if (std::memcmp(pack + off + kEntryDataOffset, g_ex.saved_data, n) != 0) return kDeleteMismatch;
    }
    *last_is_drm = RG_CMN_DRV_PKI_is_drm_type(type) != 0;
    off += kEntryHead + data_len;
  }
  return kOk;
}

void data_packet(RgRequest* req, RgResponseBuilder* b, bool insert) {
  rg_log("RG PKI: %s data pack packet", insert ? "insert" : "delete");
  uint8_t factory = 0, st = 0;
  int err = RG_CMN_DRV_PKI_get_factory_mode(&factory, &st);
  if (err != 0 || st != 0) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_PKI_get_error_string, "get factory mode error, err = %d, status = %d",
                            err, as_int(st));
    reset_locked();
    return;
  }
  uint8_t seq = 0;
  uint8_t status = kOk;
  if (g_ex.saved_test_mode == kNoTestMode) {
    status = kNoRequest;
  } else {
    if (!rg_req_check_remaining_min(req, 1, b)) return;
    seq = rg_req_get_u8(req);
    rg_log("RG PKI: sequence number: 0x%1.1x", seq);
    const uint8_t* pkt = rg_req_get_cursor_ptr(req);
    uint32_t len = rg_req_get_remaining(req);
    if (now_seconds() - g_ex.request_start > kPackWindowSeconds) {
      g_ex.pack.reset();
      status = kTooLate;
    } else if (seq != 1 && g_ex.first_packet == 0) {
      status = kNoFirstPacket;
    } else if (seq == 1 && len < kPackFirstEntry) {
      status = kFirstTooShort;
    } else {
      if (seq == 1) {
        uint16_t total = be16(pkt);
        uint8_t types = pkt[kPackCountOffset];
        rg_log("RG PKI: get total length of the response %d", total);
        rg_log("RG PKI: get data num types of the response %d", types);
        if (types > g_ex.saved_count) {
          status = kTooManyTypes;
        } else {
          g_ex.pack.reset(new (std::nothrow) uint8_t[total > 0 ? total : 1]);
          g_ex.total_length = total;
          g_ex.remaining = total;
          g_ex.received = 0;
          g_ex.num_types = types;
          if (!g_ex.pack) {
            status = kNoMemory;
          } else {
            g_ex.first_packet = 1;
          }
        }
      }
      if (status == kOk) {
        rg_log("RG PKI: get a command with PKIs response data length %d", static_cast<int>(len));
        // Never more than the pack's own length.
        if (len <= g_ex.remaining) {
          std::memcpy(g_ex.pack.get() + g_ex.received, pkt, len);
          g_ex.received = static_cast<uint16_t>(g_ex.received + len);
          g_ex.remaining = static_cast<uint16_t>(g_ex.remaining - len);
        } else {
          rg_log_error("RG PKI: packet of %d bytes exceeds the %d expected, not stored", static_cast<int>(len),
                       g_ex.remaining);
        }
        rg_log("RG PKI: remain_expect_len %d", g_ex.remaining);
        if (g_ex.remaining != 0) {
          status = kMorePackets;
        } else {
          rg_log("RG PKI: Get a wholly PKI DATA pack");
          bool last_is_drm = false;
          status = walk_entries(insert, &last_is_drm);
          if (status == kOk && insert) {
            if (last_is_drm && g_ex.saved_test_mode == 1) {
              rg_log("about to drm fuse");
              uint8_t fst = 0;
              int ferr = RG_CMN_DRV_PKI_burn_drm_efuse(&fst);
              if (ferr != 0 || fst != 0) {
                rg_log("drm fuse fail err: %d  status: %d", ferr, as_int(fst));
                status = kDrmFuse;
              }
            }
            if (status == kOk) {
              if (g_ex.phone_type == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              uint8_t pst = 0;
              int perr = RG_CMN_DRV_PKI_process_insert(g_ex.pack.get(), g_ex.total_length, g_ex.pki_mode, &pst);
              rg_log("PKI_process_insert err: %d  status: %d", perr, as_int(pst));
              if (perr != 0 || pst != 0) status = kLibraryFailed;
            }
          } else if (status == kOk) {
            uint8_t pst = 0;
            int perr = RG_CMN_DRV_PKI_process_delete(g_ex.pack.get(), g_ex.total_length, g_ex.pki_mode, &pst);
            if (perr != 0 || pst != 0) status = kLibraryFailed;
          }
          reset_locked();
        }
      }
    }
  }
  if (status != kOk && status != kMorePackets) reset_locked();
  if (!rg_rsp_alloc_data(b, 2)) return;
  rg_rsp_put_u8(b, seq);
  rg_rsp_put_u8(b, status);
  rg_rsp_set_code(b, 6);
}

void key_pair_query(RgRequest* req, RgResponseBuilder* b) {
  rg_log("RG PKI: verify key pair request");
  if (!rg_req_check_remaining_equal(req, 1 + 2 * kPkiMaxTypes, b)) return;
  uint8_t mode = rg_req_get_u8(req);
  rg_log("RG PKI: mode: 0x%1.1x", mode);
  if (mode >= kNoTestMode) {
    rg_rsp_set_error(b, 0x87, "unknown pki mode %d", mode);
    return;
  }
  uint16_t wanted[kPkiMaxTypes];
  for (uint16_t& t : wanted) t = rg_req_get_u16(req);
  uint8_t results[kPkiMaxTypes];
  std::memset(results, 0xFF, sizeof results);
  PhoneFacts f;
  if (!security_mode(b, &f.security_mode)) return;
  uint8_t st = 0;
  uint8_t pki_mode = 0;
  int err = RG_CMN_DRV_PKI_map_mode(mode, &pki_mode, &st);
  if (err != 0 || st != 0) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_PKI_get_error_string, "mode mapping error, err = %d, status = %d",
                            err, as_int(st));
    return;
  }
  err = RG_CMN_DRV_PKI_get_supported_types(pki_mode, f.security_mode, f.supported, f.groups, &f.supported_count,
                                           &st);
  if (err != 0 || st != 0) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_PKI_get_error_string,
                            "get supported pki type error, err = %d, status = %d", err, as_int(st));
    return;
  }
  for (int i = 0; i < kPkiMaxTypes && wanted[i] != 0; ++i) {
    bool supported = false;
    for (uint8_t j = 0; j < f.supported_count; ++j) supported = supported || f.supported[j] == wanted[i];
    if (!supported) {
      results[i] = 2;
      continue;
    }
    uint8_t result = 1;
    err = RG_CMN_DRV_PKI_verify_req(wanted[i], pki_mode, &result, &st);
    if (err != 0 || st != 0) {
      rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_PKI_get_error_string, "verify key pair error, err = %d, status = %d",
                              err, as_int(st));
      return;
    }
    results[i] = result == 0 ? 0 : 1;
  }
  if (!rg_rsp_alloc_data(b, sizeof results)) return;
  rg_rsp_put_bytes(b, results, sizeof results);
  rg_rsp_set_code(b, 6);
}

}  // namespace

void rg_pki_reset_exchange() {
  std::lock_guard lock(g_pki_mu);
  reset_locked();
}

void rg_pki_set_clock_offset_for_test(int64_t seconds) { g_clock_offset.store(seconds); }

void rg_pki_command(RgRequest* req, RgResponseBuilder* b) {
  Init_SBK_Programming_Routine(RG_CMN_DRV_PKI_program_sbk);
  Init_SBK_Verification_Routine(RG_CMN_DRV_PKI_get_fuse_state);
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  rg_log("RG PKI: action: 0x%1.1x", action);
  std::lock_guard lock(g_pki_mu);
  switch (action) {
    case kInsertRequest:
    case kDeleteRequest:
    case kTypeRequest: data_request(req, b, action); break;
    case kInsertPacket: data_packet(req, b, true); break;
    case kDeletePacket: data_packet(req, b, false); break;
    case kKeyPairQuery: key_pair_query(req, b); break;
    default: rg_rsp_set_error(b, 0x85, "Invalid action in RIGD(PKI) request : 0x%02x", action); break;
  }
}

extern "C" void RG_PKI_handler_main(RgRequest* req) {
  RgResponsePtr b = rg_rsp_make();
  if (!b) return;
  rg_pki_command(req, b.get());
  rg_rsp_send(b.get(), req);
}
