/*
 * Drives rg_pki_command with raw payloads and checks the answer bytes, the log and what the
 * simulated platform has seen. The fixture builds a new request and response for each call, so the
 * state that links a data request to its packets is the handler's own. Helpers build packs, cut
 * them into packets and pick fields out of the 228-byte record. Platform settings such as
 * supported types and key pairs go in before the request they should affect.
 */
#include <algorithm>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "common/rg_bytes.h"
#include "pki_rig.h"
#include "server/pki/pki_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

using Bytes = std::vector<uint8_t>;
using rigd_test::PkiRig;

// The IMEI text comes out with these bytes in reverse order, two hex digits each, which gives the
// 20 characters 0A090807060504030201 expected in the serial number.
const Bytes kImeiBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
const std::string kUid = "0428A1B2C3D4E5F60718293A4B5C6D7E";

// The error is empty when the handler set no text; refusals with a status have code 6 and a short
// data part instead.
struct Answer {
  uint32_t code;
  std::optional<std::string> error;
  Bytes data;
};

struct Entry {
  uint16_t type;
  Bytes key;         // the first bytes of the entry's 32 data bytes
  uint16_t extra;    // trailing data length
};

// A pack as the key server sends it.
Bytes make_pack(const std::vector<Entry>& entries, size_t pad_to = 0) {
  // Bytes 2 to 135 get a running pattern, so a packet stored at a wrong offset shows up when the
  // whole pack is compared.
  Bytes p(137, 0);
  for (size_t i = 2; i < 136; ++i) p[i] = static_cast<uint8_t>(i);
  p[136] = static_cast<uint8_t>(entries.size());
  for (const Entry& e : entries) {
    Bytes ent(41 + e.extra, 0x5A);
    rg_put_be16(ent.data(), e.type);
    std::fill(ent.begin() + 3, ent.begin() + 35, 0);
    std::copy(e.key.begin(), e.key.end(), ent.begin() + 3);
    rg_put_be16(ent.data() + 35, e.extra);
    p.insert(p.end(), ent.begin(), ent.end());
  }
  // Padding goes behind the last entry and the total length is written last, so the header counts
  // the padding too. Two entries with 20 and 0 trailing bytes make 137 + 61 + 41 = 239 bytes
  // before padding to 300.
  if (p.size() < pad_to) p.resize(pad_to, 0xEE);
  rg_put_be16(p.data(), static_cast<uint16_t>(p.size()));
  return p;
}

// Cuts n bytes of the pack starting at from and puts the action and sequence number in front; the
// caller must keep the range inside the pack.
Bytes packet(uint8_t action, uint8_t seq, const Bytes& pack, size_t from, size_t n) {
  Bytes out(2 + n);
  out[0] = action;
  out[1] = seq;
  std::copy_n(pack.begin() + static_cast<long>(from), n, out.begin() + 2);
  return out;
}

Bytes key_query(uint8_t mode, std::vector<uint16_t> types) {
  Bytes out = {2, mode};
  // The handler wants exactly 16 slots, so a shorter list is filled up with zeros and the payload
  // is 34 bytes long.
  types.resize(16, 0);
  for (uint16_t t : types) rg_append_be16(&out, t);
  return out;
}

class PkiCommand : public ::testing::Test {
 protected:
  // The exchange and the clock offset are globals of the process, so they are cleared on both
  // sides of a test to keep one from leaking into the next.
  void SetUp() override {
    rg_pki_reset_exchange();
    rg_pki_set_clock_offset_for_test(0);
  }
  void TearDown() override {
    rg_pki_reset_exchange();
    rg_pki_set_clock_offset_for_test(0);
  }
  Answer run(const Bytes& payload) {
    auto req = rg_req_build(0x006a, 1, 0, payload);
    RgResponsePtr b = rg_rsp_make();
    rg_pki_command(req.get(), b.get());
    Answer a{rg_rsp_get_code(b.get()), std::nullopt, {}};
    if (const char* e = rg_rsp_get_error(b.get())) a.error = e;
    a.data.assign(b->data.get(), b->data.get() + b->write_cursor);
    return a;
  }
  // A data request answered with status 0 (228 bytes).
  Answer request_ok(const Bytes& payload) {
    Answer a = run(payload);
    EXPECT_EQ(a.code, 6u);
    // The streamed text is evaluated only if the expectation fails, which is when the error has a
    // value to read.
    EXPECT_FALSE(a.error) << *a.error;
    EXPECT_EQ(a.data.size(), 228u);
    if (!a.data.empty()) {
      EXPECT_EQ(a.data[0], 0);
    }
    return a;
  }
  static std::vector<uint16_t> types_of(const Answer& a) {
    std::vector<uint16_t> t;
    if (a.data.size() != 228) return t;
    for (int i = 0; i < 16; ++i) {
      // Type slots begin at byte 2 of the record, two bytes each; zero slots are unused and left
      // out.
      uint16_t v = rg_get_be16(&a.data[2 + 2 * i]);
      if (v != 0) t.push_back(v);
    }
    return t;
  }
  static std::string data_area(const Answer& a) {
    if (a.data.size() != 228) return "(no record)";
    // Byte 35 holds the number of bytes in use and the area starts at 36. Building the string with
    // a length keeps NUL bytes, which the MEID case depends on.
    return std::string(reinterpret_cast<const char*>(&a.data[36]), a.data[35]);
  }
  PkiRig rig_;
};

// The rows differ in where the refusal comes from. Test mode 4 is stopped by the handler, while 0
// passes that check and is refused by the driver's mode mapping. Three bytes of type data are odd
// and one is too short. The last row has 32 bytes after its action where the query needs 33.
TEST_F(PkiCommand, RefusalsBeforeAnyDriverCall) {
  struct Case {
    Bytes payload;
    uint32_t code;
    const char* error;
  };
  const Case cases[] = {
      {{}, 0x80, "Invalid Data Length, expected at least 1 bytes"},
      {{0x06}, 0x85, "Invalid action in RIGD(PKI) request : 0x06"},
      {{0x00}, 0x80, "Invalid Data Length: 1 requested; 0 remain"},
      {{0x00, 0x04}, 0x87, "unknown pki mode 4"},
      {{0x00, 0x00}, 0x87, "mode mapping error, err = 1, status = 0; rigd_mode: rigd mode 0 is invalid"},
      {{0x05, 0x02, 0x01, 0x00, 0x18}, 0x87,
       "No PKI type data is passed in or the length of Type data is not correct"},
      {{0x05, 0x02, 0x01}, 0x87, "No PKI type data is passed in or the length of Type data is not correct"},
      {key_query(4, {0x3014}), 0x87, "unknown pki mode 4"},
      {Bytes(33, 2), 0x80, "Invalid Data Length: 33 requested; 32 remain"},
  };
  for (const Case& c : cases) {
    Answer a = run(c.payload);
    EXPECT_EQ(a.code, c.code) << c.error;
    ASSERT_TRUE(a.error) << c.error;
    EXPECT_EQ(*a.error, c.error);
  }
  EXPECT_EQ(platform::pki::seen().validations, 0);
}

// With a pair set for 0x0018, that type drops out of the list and the other two stay in their
// supported order. The data area is 3 + 20 + 32 = 55 bytes.
TEST_F(PkiCommand, InsertRequestListsTypesWithoutPairsAndTheSerialNumber) {
  rigd_test::ElementPeer peer(rig_.root().path(), kImeiBytes);
  platform::pki::set_key_pair(0x0018, true);
  Answer a = request_ok({0x00, 0x01});
  EXPECT_EQ(a.data[1], 0);
  EXPECT_EQ(types_of(a), (std::vector<uint16_t>{0x3014, 0x0100}));
  EXPECT_EQ(a.data[34], 2);  // protocol version
  EXPECT_EQ(data_area(a), "I+U0A090807060504030201" + kUid);
  EXPECT_EQ(a.data.size() - 100, 128u);
  EXPECT_NE(Bytes(a.data.begin() + 100, a.data.end()), Bytes(128, 0));
  EXPECT_TRUE(platform::pki::seen().program_routine);
  EXPECT_TRUE(platform::pki::seen().verify_routine);
}

// With no peer to supply an IMEI, the check fails with err 4 and status 0. That is not status 10,
// so the request goes on with phone type 0 and 14 zero bytes where the MEID would stand.
TEST_F(PkiCommand, InsertRequestWithoutImeiFallsBackToTheMeidArea) {
  Answer a = request_ok({0x00, 0x02});
  EXPECT_EQ(data_area(a), "M+U" + std::string(14, '\0') + kUid);
  EXPECT_TRUE(rig_.log().contains("RIGD: RG PKI: check imei/meid error, err = 4, status = 0"));
}

// The IMEI is available here and still left out, because the first valid type is 0x00eb.
TEST_F(PkiCommand, SecureBootKeyRequestCarriesTheUniqueIdOnly) {
  rigd_test::ElementPeer peer(rig_.root().path(), kImeiBytes);
  platform::pki::set_supported({{0x00eb, 0}});
  Answer a = request_ok({0x05, 0x03, 0x00, 0xeb});
  EXPECT_EQ(types_of(a), (std::vector<uint16_t>{0x00eb}));
  EXPECT_EQ(data_area(a), kUid);
}

TEST_F(PkiCommand, DataRequestStatuses) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    Bytes payload;
    Bytes data;  // code 6
  };
  const Case cases[] = {
      {"all programmed", [] { platform::pki::set_supported({{0x3014, 0}, {0x0018, 0}});
                              platform::pki::set_key_pair(0x3014, true);
                              platform::pki::set_key_pair(0x0018, true); },
       {0x00, 0x01}, {2}},
      {"no unique id", [] { platform::pki::set_unique_id("", 3); }, {0x00, 0x01}, {21}},
      {"key exchange fails", [] { platform::pki::set_result("dh", 1); }, {0x00, 0x03}, {8}},
      {"delete with nothing stored", [] {}, {0x03, 0x01}, {17}},
      {"delete needs removal data", [] { platform::pki::set_key_pair(0x0018, true); }, {0x03, 0x01}, {19}},
      {"other group skipped", [] { platform::pki::set_supported({{0x0200, 2}}); }, {0x00, 0x01}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from the platform's defaults, so a key pair or forced result from the row
    // before cannot affect it.
    platform::pki::reset();
    c.setup();
    Answer a = run(c.payload);
    EXPECT_EQ(a.code, 6u);
    EXPECT_FALSE(a.error);
    EXPECT_EQ(a.data, c.data);
    // A refused request leaves nothing pending.
    EXPECT_EQ(run({0x01, 0x01}).data, (Bytes{0, 12}));
  }
}

TEST_F(PkiCommand, TypeRequestChecksEachTypeAgainstTheSupportedOnes) {
  rigd_test::ElementPeer peer(rig_.root().path(), kImeiBytes);
  // 0x0100 is acceptable on its own, as the second request shows, but the unsupported 0x1234
  // behind it fails the whole request.
  Answer a = run({0x05, 0x01, 0x01, 0x00, 0x12, 0x34});
  ASSERT_TRUE(a.error);
  EXPECT_EQ(*a.error, "PKI type 0x1234 is not supported");
  a = request_ok({0x05, 0x01, 0x01, 0x00});
  EXPECT_EQ(types_of(a), (std::vector<uint16_t>{0x0100}));
}

TEST_F(PkiCommand, KeyPairQuery) {
  platform::pki::set_key_pair(0x0018, true);
  // The zero in the fourth slot ends the list, so the second 0x0018 is not looked up and its
  // result stays 0xFF.
  Answer a = run(key_query(1, {0x3014, 0x0018, 0x1234, 0, 0x0018}));
  EXPECT_EQ(a.code, 6u);
  Bytes want(16, 0xFF);
  want[0] = 1;
  want[1] = 0;
  want[2] = 2;
  EXPECT_EQ(a.data, want);
  a = run(key_query(0, {0x3014}));
  ASSERT_TRUE(a.error);
  EXPECT_EQ(*a.error, "mode mapping error, err = 1, status = 0; rigd_mode: rigd mode 0 is invalid");
}

TEST_F(PkiCommand, PackInTwoPacketsIsStoredAndSavesThePartition) {
  rigd_test::ElementPeer peer(rig_.root().path(), kImeiBytes);
  request_ok({0x00, 0x02});
  const Bytes pack = make_pack({{0x3014, {1, 2, 3}, 20}, {0x0100, {4}, 0}}, 300);
  ASSERT_EQ(pack.size(), 300u);
  // After 200 of 300 bytes the handler still expects 100 and answers 11; the second packet brings
  // exactly those and starts the processing.
  EXPECT_EQ(run(packet(1, 1, pack, 0, 200)).data, (Bytes{1, 11}));
  EXPECT_EQ(run(packet(1, 2, pack, 200, 100)).data, (Bytes{2, 0}));
  EXPECT_EQ(platform::pki::seen().last_pack, pack);
  // The request was made in test mode 2, which the driver maps to PKI mode 1; the pack is
  // processed with the mapped value kept from the request.
  EXPECT_EQ(platform::pki::seen().last_pack_mode, 1);
  EXPECT_EQ(rg_cmn_drv_pki_pds_update_pending(), 1);
  // The stored pair passes the query, which saves the partition.
  Answer q = run(key_query(2, {0x3014}));
  EXPECT_EQ(q.data[0], 0);
  EXPECT_TRUE(std::filesystem::exists(rig_.root().host("/pds/misc/update")));
  // The exchange is over.
  EXPECT_EQ(run(packet(1, 1, pack, 0, 200)).data, (Bytes{0, 12}));
}

TEST_F(PkiCommand, PacketPastThePacksLengthIsNotStored) {
  request_ok({0x00, 0x02});
  const Bytes pack = make_pack({{0x3014, {}, 0}}, 300);
  EXPECT_EQ(run(packet(1, 1, pack, 0, 200)).data, (Bytes{1, 11}));
  Bytes longer = packet(1, 2, pack, 200, 100);
  // The packet now has 150 bytes where 100 are expected. It is dropped whole, so the same 100
  // bytes sent again under sequence number 3 complete the pack unchanged.
  longer.resize(longer.size() + 50, 0xAB);
  EXPECT_EQ(run(longer).data, (Bytes{2, 11}));
  EXPECT_EQ(platform::pki::seen().packs, 0);
  EXPECT_EQ(run(packet(1, 3, pack, 200, 100)).data, (Bytes{3, 0}));
  EXPECT_EQ(platform::pki::seen().last_pack, pack);
}

TEST_F(PkiCommand, PackStatuses) {
  const Bytes good = make_pack({{0x0100, {}, 4}});
  Bytes past_end = make_pack({{0x0100, {}, 4}});
  // Changes the low byte of the entry's length field from 4 to 200: the entry would end at 137 +
  // 41 + 200 = 378, while the pack has 182 bytes.
  past_end[137 + 36] = 200;  // the entry's length runs past the pack
  Bytes too_many = good;
  // The request considers three supported types, so an entry count of 4 is one too many and is
  // refused from the header alone.
  too_many[136] = 4;
  struct Case {
    const char* name;
    uint8_t test_mode;
    std::vector<Bytes> packets;  // all but the last answer {seq, 11}
    Bytes last_answer;
    std::function<void()> setup;
    int library_calls = 0;
  };
  // The sizes sit on the edges of the layout: 136 bytes is one short of a readable header, 178 is
  // a header with one bare entry, and 219 a header with two. In the DRM row 0x3014 comes last, so
  // the fuse step runs and its failure gives 22 before the library is called.
  const Case cases[] = {
      {"continuation first", 2, {packet(1, 2, good, 0, good.size())}, {2, 13}, nullptr},
      {"first too short", 2, {packet(1, 1, good, 0, 136)}, {1, 14}, nullptr},
      {"more types than saved", 2, {packet(1, 1, too_many, 0, too_many.size())}, {1, 15}, nullptr},
      {"type not saved", 2, {packet(1, 1, make_pack({{0x0777, {}, 0}}), 0, 178)}, {1, 18}, nullptr},
      {"entry past the pack", 2, {packet(1, 1, past_end, 0, past_end.size())}, {1, 5}, nullptr},
      {"library refuses", 2, {packet(1, 1, good, 0, good.size())}, {1, 5},
       [] { platform::pki::set_result("process", 1); }, 1},
      {"drm pack in test mode 1", 1, {packet(1, 1, make_pack({{0x0100, {}, 0}, {0x3014, {}, 0}}), 0, 219)},
       {1, 22}, nullptr},
      {"delete pack", 2, {packet(4, 1, good, 0, good.size())}, {1, 5}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::pki::reset();
    if (c.setup) c.setup();
    request_ok({0x00, c.test_mode});
    for (size_t i = 0; i + 1 < c.packets.size(); ++i) EXPECT_EQ(run(c.packets[i]).data[1], 11);
    EXPECT_EQ(run(c.packets.back()).data, c.last_answer);
    EXPECT_EQ(platform::pki::seen().packs, c.library_calls);
    // A well-formed pack is refused with 12 after each failure, which shows that the exchange was
    // closed and not merely left waiting for a better packet.
    EXPECT_EQ(run(packet(1, 1, good, 0, good.size())).data, (Bytes{0, 12}));
  }
}

TEST_F(PkiCommand, LatePackIsRefusedAndEndsTheExchange) {
  request_ok({0x00, 0x02});
  // One second past the window of 120. The first answer echoes sequence number 1 with status 4;
  // the second is {0, 12} because the exchange is gone by then.
  rg_pki_set_clock_offset_for_test(121);
  const Bytes pack = make_pack({{0x0100, {}, 0}});
  EXPECT_EQ(run(packet(1, 1, pack, 0, pack.size())).data, (Bytes{1, 4}));
  EXPECT_EQ(run(packet(1, 1, pack, 0, pack.size())).data, (Bytes{0, 12}));
}

TEST_F(PkiCommand, PacketWithoutSequenceNumberKeepsTheExchange) {
  request_ok({0x00, 0x02});
  // Only the action byte is sent. The length error comes before any change to the exchange, so the
  // full pack that follows is still accepted.
  Answer a = run({0x01});
  EXPECT_EQ(a.code, 0x80u);
  const Bytes pack = make_pack({{0x0100, {}, 0}});
  EXPECT_EQ(run(packet(1, 1, pack, 0, pack.size())).data, (Bytes{1, 0}));
}

TEST_F(PkiCommand, SecureBootKeyPackIsBurntThroughTheFuseDevice) {
  rigd_test::ElementPeer peer(rig_.root().path(), kImeiBytes);
  platform::pki::set_supported({{0x00eb, 0}});
  request_ok({0x05, 0x03, 0x00, 0xeb});
  const Bytes key = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18, 0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90};
  const Bytes pack = make_pack({{0x00eb, key, 0}});
  EXPECT_EQ(run(packet(1, 1, pack, 0, pack.size())).data, (Bytes{1, 0}));
  // Exactly one key reaches the fuse device, and it equals the first 16 of the entry's 32 data
  // bytes.
  ASSERT_EQ(rig_.fuse().keys().size(), 1u);
  EXPECT_EQ(rig_.fuse().keys()[0], key);
  EXPECT_TRUE(rig_.log().contains("RIGD: SBK successfully blown!!!"));

  // Once stored the key needs no data; without it, a fuse that refuses
  // the key fails the pack in the library.
  EXPECT_EQ(run({0x05, 0x03, 0x00, 0xeb}).data, (Bytes{2}));
  platform::pki::set_key_pair(0x00eb, false);
  // Set after the pair is cleared, so the new request is accepted and the refusal surfaces only
  // when the pack is processed, as status 5.
  rig_.fuse().set_results(-1, 0);
  request_ok({0x05, 0x03, 0x00, 0xeb});
  EXPECT_EQ(run(packet(1, 1, pack, 0, pack.size())).data, (Bytes{1, 5}));
}

}  // namespace
