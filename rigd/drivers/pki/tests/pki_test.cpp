/*
 * Runs the PKI driver functions against a scripted key library and fuse device, and checks return
 * codes, output buffers, log lines and pending error text. A test sets the library's answers
 * through platform::pki, calls the driver, then looks at what reached the caller and the devices.
 * The update-request flag links calls: a stored insert raises it, and a later passing key check
 * writes the marker file and lowers it. Comparing PkiRig::text() also empties it, so a second
 * comparison sees later messages alone.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "drivers/pds/pds.h"
#include "pki_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;
using rigd_test::PkiRig;

// A file that can't be opened gives an empty string, so a missing marker shows up as a content
// mismatch.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Pki : public ::testing::Test {
 protected:
  bool marker_written() { return std::filesystem::exists(rig_.root().host(kPdsUpdateMarker)); }
  PkiRig rig_;
};

// The ten element bytes come out reversed as 20 hex digits, 0A first and 01 last. They fill the
// array exactly and leave no room for a terminator, so the comparison passes the length 20
// explicitly.
TEST_F(Pki, ImeiIsTheElementsBytesLastFirstInHex) {
  rigd_test::ElementPeer peer(rig_.root().path(), {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A});
  char text[20] = {};
  uint8_t phone = 0, status = 9;
  EXPECT_EQ(check_imei_or_meid(text, 1, &phone, &status), 0);
  EXPECT_EQ(std::string(text, 20), "0A090807060504030201");
  EXPECT_EQ(phone, 1);
  EXPECT_EQ(status, 0);
  // Element 0x5A5B, record 1, offset 0, 10 bytes.
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0], (Bytes{0x5A, 0x5B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A}));
  EXPECT_TRUE(rig_.log().contains("RIGD: imei: 48"));  // '0'
}

// No element peer is started here, so the read fails. Two messages are gathered, joined by "; " in
// the order raised, and phone is still set to 1.
TEST_F(Pki, ImeiReadFailureLeavesBothTexts) {
  char text[20] = {};
  uint8_t phone = 0, status = 9;
  EXPECT_EQ(check_imei_or_meid(text, 1, &phone, &status), kPkiErrFailed);
  EXPECT_EQ(phone, 1);
  EXPECT_EQ(PkiRig::text(), "get imei failed, status = -1; fail to get imei/meid");
}

TEST_F(Pki, ModeMapping) {
  struct Case {
    uint8_t test_mode;
    int err;
    uint8_t pki_mode;
  };
  // Modes 1 and 2 both map to 1, and mode 3 maps to 4. Rejected modes return 1 and leave the 0xAA
  // placed in the output beforehand.
  for (Case c : {Case{1, 0, 1}, Case{2, 0, 1}, Case{3, 0, 4}, Case{0, 1, 0xAA}, Case{4, 1, 0xAA}}) {
    uint8_t mode = 0xAA, status = 0;
    EXPECT_EQ(RG_CMN_DRV_PKI_map_mode(c.test_mode, &mode, &status), c.err) << int(c.test_mode);
    EXPECT_EQ(mode, c.pki_mode);
  }
  EXPECT_EQ(PkiRig::text(), "rigd_mode: rigd mode 0 is invalid; rigd_mode: rigd mode 4 is invalid");
}

TEST_F(Pki, SupportedTypesAreCopiedAndBounded) {
  platform::pki::set_supported({{0x3014, 0}, {0x00eb, 0}, {0x0100, 1}});
  uint16_t types[16];
  uint8_t groups[16];
  uint8_t count = 0, status = 0;
  // The arrays start uninitialised, so the zero found in types[3], one past the three copied
  // entries, must have been written by the call.
  EXPECT_EQ(RG_CMN_DRV_PKI_get_supported_types(1, 1, types, groups, &count, &status), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(types[1], 0x00eb);
  EXPECT_EQ(groups[2], 1);
  EXPECT_EQ(types[3], 0);
  // Production phones ask for real keys.
  EXPECT_EQ(platform::pki::seen().support_eng, 0);
  // The second argument reaches the library inverted: 1 gives support_eng 0, and 0 gives
  // support_eng 1.
  RG_CMN_DRV_PKI_get_supported_types(1, 0, types, groups, &count, &status);
  EXPECT_EQ(platform::pki::seen().support_eng, 1);

  std::vector<platform::pki::Supported> many;
  // Seventeen entries are one more than the arrays hold. The call then returns 0 with a count of 0
  // and types[0] zeroed, not a shortened list.
  for (uint16_t t = 1; t <= 17; ++t) many.push_back({t, 1});
  platform::pki::set_supported(many);
  EXPECT_EQ(RG_CMN_DRV_PKI_get_supported_types(1, 1, types, groups, &count, &status), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(types[0], 0);

  platform::pki::set_result("support", 7);
  EXPECT_EQ(RG_CMN_DRV_PKI_get_supported_types(1, 1, types, groups, &count, &status), kPkiErrFailed);
  EXPECT_EQ(PkiRig::text(), "pki get supported pki type error: 7");
}

TEST_F(Pki, UniqueIdMustFitTheBuffer) {
  uint8_t buf[8];
  // size carries the buffer's capacity in and the id's length out, so it is set to 8 again after a
  // call has changed it.
  uint8_t size = sizeof buf, status = 0;
  platform::pki::set_unique_id("ABCDEF");
  EXPECT_EQ(RG_CMN_DRV_PKI_get_uid(buf, &size, &status), 0);
  EXPECT_EQ(size, 6);
  // The explicit length keeps the two zero bytes in the comparison, which shows that the unused
  // tail of the buffer is cleared.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), std::string("ABCDEF\0\0", 8));

  // Nine characters do not fit into eight bytes. The library itself succeeds, hence status = 0 in
  // the message of a failed call.
  platform::pki::set_unique_id("ABCDEFGHI");
  size = sizeof buf;
  EXPECT_EQ(RG_CMN_DRV_PKI_get_uid(buf, &size, &status), kPkiErrFailed);
  platform::pki::set_unique_id("", 0);
  size = sizeof buf;
  EXPECT_EQ(RG_CMN_DRV_PKI_get_uid(buf, &size, &status), kPkiErrFailed);
  platform::pki::set_unique_id("X", 5);
  EXPECT_EQ(RG_CMN_DRV_PKI_get_uid(buf, &size, &status), kPkiErrFailed);
  EXPECT_EQ(PkiRig::text(), "Get UID failed, status = 0; Get UID failed, status = 0; Get UID failed, status = 5");
}

TEST_F(Pki, UpdateMarkerFollowsTheFirstPassingCheckAfterAnInsert) {
  uint8_t result = 9, status = 9;
  // A pass without a stored insert writes nothing.
  platform::pki::set_key_pair(0x3014, true);
  RG_CMN_DRV_PKI_verify_req(0x3014, 1, &result, &status);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(marker_written());

  const Bytes pack(137, 0);
  ASSERT_EQ(RG_CMN_DRV_PKI_process_insert(pack.data(), static_cast<uint16_t>(pack.size()), 1, &status), 0);
  EXPECT_EQ(rg_cmn_drv_pki_pds_update_pending(), 1);
  // No valid pair: no marker, the request stays.
  RG_CMN_DRV_PKI_verify_req(0x0018, 1, &result, &status);
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(marker_written());
  EXPECT_EQ(rg_cmn_drv_pki_pds_update_pending(), 1);

  RG_CMN_DRV_PKI_verify_req(0x3014, 1, &result, &status);
  EXPECT_EQ(slurp(rig_.root().host(kPdsUpdateMarker)), "update required\n");
  EXPECT_EQ(rg_cmn_drv_pki_pds_update_pending(), 0);
  EXPECT_TRUE(rig_.log().contains("RIGD: PDS UPDATE requested"));

  // With the marker deleted, a second write would make it reappear; its absence shows that the
  // earlier pass used up the request.
  std::filesystem::remove(rig_.root().host(kPdsUpdateMarker));
  RG_CMN_DRV_PKI_verify_req(0x3014, 1, &result, &status);
  EXPECT_FALSE(marker_written());
}

TEST_F(Pki, UnwritableMarkerKeepsTheRequest) {
  // Without its parent directory the marker can't be created. The key check still reports success,
  // since result and status describe the keys and not the marker, and the flag stays at 1 for a
  // later check.
  std::filesystem::remove_all(rig_.root().host("/pds/misc"));
  rg_cmn_drv_pki_set_pds_update_pending(1);
  platform::pki::set_key_pair(0x3014, true);
  uint8_t result = 9, status = 9;
  EXPECT_EQ(RG_CMN_DRV_PKI_verify_req(0x3014, 1, &result, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(rg_cmn_drv_pki_pds_update_pending(), 1);
  bool logged = false;
  for (const auto& l : rig_.log().lines()) {
    logged = logged || l.text.rfind("RIGD ERROR:RG_CMN_DRV_PKI_verify_req(", 0) == 0;
  }
  EXPECT_TRUE(logged);
}

// A FIFO or a link in the marker's place: the check answers at once, the
// request stays, and the line names the marker as the key-pair check does.
TEST_F(Pki, PlantedMarkerNeitherStallsTheCheckNorIsWrittenThrough) {
  const std::string marker = rig_.root().host(kPdsUpdateMarker);
  const std::string victim = rig_.root().host("/pds/misc/victim");
  std::filesystem::create_directories(rig_.root().host("/pds/misc"));
  std::ofstream(victim) << "keep";
  platform::pki::set_key_pair(0x3014, true);
  for (bool fifo : {true, false}) {
    std::filesystem::remove(marker);
    if (fifo) {
      // Opening a FIFO for writing normally blocks until a reader appears, and this test provides
      // none.
      ASSERT_EQ(mkfifo(marker.c_str(), 0600), 0);
    } else {
      // The relative target resolves in the marker's own directory, so a write that followed the
      // link would change the victim's "keep".
      std::filesystem::create_symlink("victim", marker);
    }
    rg_cmn_drv_pki_set_pds_update_pending(1);
    // Each case's own line: the one before must not stand for it.
    rig_.log().clear();
    uint8_t result = 9, status = 9;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RG_CMN_DRV_PKI_verify_req(0x3014, 1, &result, &status), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rg_cmn_drv_pki_pds_update_pending(), 1);
    EXPECT_EQ(slurp(victim), "keep");
    bool logged = false;
    for (const auto& l : rig_.log().lines()) {
      logged = logged || (l.text.rfind("RIGD ERROR:RG_CMN_DRV_PKI_verify_req(", 0) == 0 &&
                          l.text.find("Failed to create Pds Update File file /pds/misc/update") !=
                              std::string::npos);
    }
    EXPECT_TRUE(logged) << (fifo ? "fifo" : "link");
  }
}

TEST_F(Pki, LibraryFailuresKeepTheLibrarysCode) {
  uint8_t status = 0, version = 0;
  uint8_t block[128];
  platform::pki::set_result("dh", 3);
  EXPECT_EQ(RG_CMN_DRV_PKI_init_dh(block, 0x3014, 1, &status), kPkiErrFailed);
  platform::pki::set_result("process", 17);
  const Bytes pack(140, 0);
  EXPECT_EQ(RG_CMN_DRV_PKI_process_insert(pack.data(), 140, 1, &status), kPkiErrFailed);
  // A failed insert must not raise the request, or a later passing check would write a marker for
  // an insert that was not stored.
  EXPECT_EQ(rg_cmn_drv_pki_pds_update_pending(), 0);
  platform::pki::set_protocol_version(0);
  EXPECT_EQ(RG_CMN_DRV_PKI_get_protocol_version(&version, &status), kPkiErrFailed);
  EXPECT_EQ(PkiRig::text(),
            "pki initialise DH error: 3; pki process driver error: 17; pki protocol version error: 0");
  EXPECT_EQ(RG_CMN_DRV_PKI_process_delete(pack.data(), 140, 1, &status), 3);
  EXPECT_EQ(PkiRig::text(), "pki process delete not supported");
}

TEST_F(Pki, SecureBootKeyCallbacks) {
  const Bytes key = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
  EXPECT_EQ(RG_CMN_DRV_PKI_program_sbk(key.data()), kPkiCallbackYes);
  ASSERT_EQ(rig_.fuse().keys().size(), 1u);
  EXPECT_EQ(rig_.fuse().keys()[0], key);
  EXPECT_EQ(RG_CMN_DRV_PKI_get_fuse_state(), kPkiCallbackYes);

  rig_.fuse().set_results(-1, 0);
  EXPECT_EQ(RG_CMN_DRV_PKI_program_sbk(key.data()), kPkiCallbackNo);
  EXPECT_EQ(RG_CMN_DRV_PKI_get_fuse_state(), kPkiCallbackNo);
  // Both rounds issued both commands: a failed programming attempt does not stop the later state
  // query from reaching the device.
  EXPECT_EQ(rig_.fuse().commands(),
            (std::vector<unsigned long>{kRgFuseProgramSbk, kRgFuseSbkVerify, kRgFuseProgramSbk, kRgFuseSbkVerify}));

  std::filesystem::remove(rig_.root().host(kRgFuseDevice));
  EXPECT_EQ(RG_CMN_DRV_PKI_program_sbk(key.data()), kPkiCallbackNo);
  EXPECT_EQ(RG_CMN_DRV_PKI_get_fuse_state(), kPkiCallbackNo);
  // The key reaches the fuse device and nothing else.
  for (const auto& l : rig_.log().lines()) {
    // The key's first three bytes are searched for in spaced and unspaced hex.
    EXPECT_EQ(l.text.find("10 21 32"), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("102132"), std::string::npos) << l.text;
  }
}

TEST_F(Pki, DrmEfuseCannotBeBurnt) {
  uint8_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_PKI_burn_drm_efuse(&status), kPkiErrFailed);
  EXPECT_EQ(status, kPkiStatusDrmFuse);
  EXPECT_EQ(PkiRig::text(), "burn drm efuse fail");
  EXPECT_TRUE(rig_.log().contains("RIGD ERROR:raise voltage fail"));
  EXPECT_EQ(RG_CMN_DRV_PKI_is_drm_type(0x3014), 1);
  EXPECT_EQ(RG_CMN_DRV_PKI_is_drm_type(0x0018), 0);
}

}  // namespace
