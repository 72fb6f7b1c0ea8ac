// The GPS command against a simulated GPS service: validation, the frames
// the service receives and the exact responses on the client's connection.
#include "server/gps/gps_handlers.h"

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/rg_bytes.h"
#include "drivers/gps/gps.h"
#include "gps_service_sim.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/rg_connection.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/testing/wire_answer.h"

namespace {

using rigd_test::Bytes;
using rigd_test::GpsServiceSim;
using namespace std::chrono_literals;

// Error texts travel with their closing NUL, so the expected strings carry one too.
std::string text(const char* s) { return std::string(s) + '\0'; }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Drives the handler over a real client connection, with a simulated service that exists only in
// tests that call service(). The driver keeps state between calls, so it is reset on both sides of
// a test.
class GpsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    rg_cmn_drv_gps_reset_for_test();
    // Bounds the wait for a service reply to 400 ms, so a missing reply cannot hold up the run for
    // long.
    rg_cmn_drv_gps_set_reply_bound_for_test(400ms);
  }
  void TearDown() override {
    // The simulator goes first, then the driver's state, so the next test starts without either.
    sim_.reset();
    rg_cmn_drv_gps_reset_for_test();
  }
  GpsServiceSim& service() {
    // Created on first use. A test that leaves this out has no listener on the socket and sees err
    // 4.
    if (!sim_) sim_ = std::make_unique<GpsServiceSim>(root_.host(kGpsSocketPath));
    return *sim_;
  }
  // Runs the command as the daemon would and takes its answer off the wire.
  rigd_test::WireAnswer run(const Bytes& payload) {
    auto req = rg_req_build(kRgGpsOpcode, 0x21, 0, payload, client_.daemon_end());
    RG_GPS_handler_main(req.get());
    auto a = client_.read();
    // A missing answer is recorded as a failure, but a default answer is returned so that the
    // caller's checks can go on.
    EXPECT_TRUE(a.has_value());
    return a.value_or(rigd_test::WireAnswer{});
  }
  // The service's frame for one request: id, length, payload, zeros.
  static Bytes frame(uint8_t id, const Bytes& payload) {
    // Built at the full frame size, so comparing with it also proves that the bytes after the
    // payload are zero.
    Bytes f(kGpsFrameSize, 0);
    f[0] = id;
    f[1] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), f.begin() + 2);
    return f;
  }

  rigd_test::DeviceRoot root_;
  std::unique_ptr<GpsServiceSim> sim_;
  rigd_test::ClientPair client_;
  platform::log::Capture log_;
};

// Sends one bad request after another and checks code, flags and text, then that the simulator saw
// nothing at all. Several rows sit just outside a limit, such as frequency 0x1f (31) and svid 0x21
// (33), to pin the ranges down.
TEST_F(GpsCommand, RefusedBeforeTheServiceIsAsked) {
  GpsServiceSim& sim = service();
  struct Case {
    Bytes payload;
    uint8_t code;
    std::string answer;
  };
  const Case cases[] = {
      {{}, 0x80, text("Invalid Data Length, expected at least 1 bytes")},
      {{0x00}, 0x80, text("Invalid Data Length, expected 2 bytes")},
      {{0x00, 0x03}, 0x85, text("GPS: Invalid power control mode,  3")},
      {{0x01, 0x01, 0x10}, 0x80, text("Invalid Data Length, expected at least 4 bytes")},
      {{0x01, 0x02, 0x10, 0x02}, 0x85, text("GPS: Unsupported geolocation type,  2")},
      {{0x01, 0x01, 0x80, 0x02}, 0x85, text("GPS: Invalid geolocation parameter, 80  2")},
      {{0x01, 0x01, 0x10, 0x00}, 0x85, text("GPS: Invalid geolocation parameter, 10  0")},
      {{0x02, 0x02, 0, 0, 0, 1}, 0x85, text("GPS: Invalid logging mode,  2")},
      {{0x02, 0x01, 0, 0, 0}, 0x80, text("Invalid Data Length, expected 6 bytes")},
      {{0x03}, 0x85, text("GPS: Invalid GPS sub_type,  3")},
      {{0x04}, 0x85, text("GPS: Invalid GPS sub_type,  4")},
      {{0x13}, 0x85, text("GPS: Invalid GPS sub_type, 13")},
      {{0xff, 1, 2}, 0x85, text("GPS: Invalid GPS sub_type, ff")},
      {{0x05, 0x00}, 0x80, text("Invalid Data Length, expected 1 bytes")},
      {{0x07, 0x02, 0x1e, 0x20}, 0x85, text("GPS: Invalid mode,  2")},
      {{0x07, 0x00, 0x1f, 0x20}, 0x85, text("GPS: Invalid frequency, 1f")},
      {{0x07, 0x00, 0x00, 0x20}, 0x85, text("GPS: Invalid frequency,  0")},
      {{0x07, 0x00, 0x1e, 0x21}, 0x85, text("GPS: Invalid svid, 21")},
      {{0x07, 0x00, 0x1e, 0x00}, 0x85, text("GPS: Invalid svid,  0")},
      {{0x0b}, 0x80, text("Invalid Data Length, expected at least 2 bytes")},
      {{0x0b, 0x06}, 0x85, text("GPS: Invalid assist type,  6")},
      {{0x0c, 0x01}, 0x85, text("GPS: Invalid mode,  1")},
      {{0x0c, 0x00, 0x10}, 0x80, text("Invalid Data Length, expected 8 bytes")},
      {{0x0c, 0x00, 0x80, 0, 0, 0, 0, 0}, 0x85, text("GPS: Invalid horizontal accuracy, 80")},
      {{0x0c, 0x00, 0x10, 0, 0, 0, 0, 2}, 0x85, text("GPS: Invalid fix priority,  2")},
      {{0x0f, 0x12}, 0x80, text("Invalid Data Length, expected 3 bytes")},
      {{0x10, 0x03}, 0x85, text("GPS: Invalid cold start method,  3")},
      {{0x12, 0x00}, 0x85, text("Invalid number responses to read, value = 0")},
      {{0x12, 0x1f}, 0x85, text("Invalid number responses to read, value = 31")},
  };
  for (const Case& c : cases) {
    auto a = run(c.payload);
    EXPECT_EQ(a.header.code, c.code) << c.answer;
    // 0x86 is the data answer 0x82 with the failure bit 0x04 added.
    EXPECT_EQ(a.header.flags, 0x86) << c.answer;
    EXPECT_EQ(text_of(a.payload), c.answer);
  }
  // Not even the handshake may show up here, since the handler must refuse before the driver
  // connects.
  EXPECT_TRUE(sim.requests().empty()) << "no request reached the service";
}

// Covers both ways an assist payload is refused: a wrong length gives a status byte under the
// success code, a wrong satellite count gives an error text under 0x85.
TEST_F(GpsCommand, AssistPayloadOfTheWrongLengthOrSatelliteCount) {
  GpsServiceSim& sim = service();
  struct Case {
    Bytes payload;
    uint8_t flags;
    uint8_t code;
    std::string answer;
  };
  // The three long payloads have the exact length for their type, so they pass the length check
  // and the count is what stops them.
  Bytes nav(69, 0);
  nav[0] = 0x0b;
  nav[1] = 2;
  nav[2] = 2;  // two satellites
  Bytes almanac(36, 0);
  almanac[0] = 0x0b;
  almanac[1] = 4;
  // The count is the third almanac field, after a u16 and a u8: 2 + 2 + 1 puts it at payload byte
  // 5. Zero satellites are refused just as two are.
  almanac[5] = 0;
  Bytes acquisition(21, 0);
  acquisition[0] = 0x0b;
  acquisition[1] = 5;
  // Here the count follows a u32, at payload byte 2 + 4 = 6.
  acquisition[6] = 3;
  // Type 3 needs 10 bytes. The first row has 9 and expects status 2, the second has 11 and expects
  // 3. These answers are single bytes without a closing NUL.
  const Case cases[] = {
      {{0x0b, 3, 1, 2, 3, 4, 5, 6, 7}, 0x86, 0x06, std::string("\2", 1)},
      {{0x0b, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0x86, 0x06, std::string("\3", 1)},
      {nav, 0x86, 0x85, text("GPS: Invalid assist navigation model number of satellites,  2")},
      {almanac, 0x86, 0x85, text("GPS: Invalid assist almanac number of satellites,  0")},
      {acquisition, 0x86, 0x85, text("GPS: Invalid assist acquisition number of satellites,  3")},
  };
  for (const Case& c : cases) {
    auto a = run(c.payload);
    EXPECT_EQ(a.header.flags, c.flags) << int(c.payload[1]) << " " << c.payload.size();
    EXPECT_EQ(a.header.code, c.code) << int(c.payload[1]) << " " << c.payload.size();
    EXPECT_EQ(text_of(a.payload), c.answer);
  }
  EXPECT_TRUE(sim.requests().empty());
}

// Big-endian request fields land little-endian at the structure's offsets.
TEST_F(GpsCommand, AssistFieldsReachTheirOffsets) {
  GpsServiceSim& sim = service();
  Bytes p = {0x0b, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b};
  auto a = run(p);
  EXPECT_EQ(a.header.code, 6);
  EXPECT_EQ(a.header.flags, 0x82);
  EXPECT_EQ(a.payload, Bytes{0});
  // The first request is the handshake, the second the assist data.
  ASSERT_EQ(sim.requests().size(), 2u);
  Bytes f = sim.requests()[1].frame;
  // Id 20, length 13, type 0, then the structure. Each wider field is turned round on its own: 01
  // 02 becomes 02 01, and 05 06 07 08 becomes 08 07 06 05.
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 15),
            (Bytes{20, 13, 0, 0x02, 0x01, 0x04, 0x03, 0x08, 0x07, 0x06, 0x05, 0x0a, 0x09, 0x0b, 0}));

  // Acquisition assistance: u32, count, u16 (after a gap), ...
  Bytes acq = {0x0b, 5, 0x11, 0x22, 0x33, 0x44, 0x01, 0xAA, 0xBB, 0xCC, 0x12, 0x34,
               0x55, 0x66, 0x77, 0x88, 0x01, 0x02, 0x03, 0x04, 0x05};
  // The service fails with 4, but the handler reduces every failing assist status to 1.
  sim.set_reply_data(kGpsMsgSetAssistData, {4});
  a = run(acq);
  EXPECT_EQ(a.header.flags, 0x86) << "a failing status answers 1 with the fail flag";
  EXPECT_EQ(a.payload, Bytes{1});
  f = sim.requests().back().frame;
  // The two frame bytes and a payload of 25. The zeros after 01 and after CC are the structure's
  // gaps at offsets 5 and 9, which the request does not carry; the three at the end follow the
  // last field at offset 20.
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 2 + 25),
            (Bytes{20, 25, 5, 0x44, 0x33, 0x22, 0x11, 0x01, 0, 0xBB, 0xAA, 0xCC, 0, 0x34, 0x12,
                   0x55, 0x66, 0x88, 0x77, 0x01, 0x02, 0x03, 0x04, 0x05, 0, 0, 0}));
}

// Checks both sides of an accepted command at once: the frame the service receives and the answer
// the client reads.
TEST_F(GpsCommand, StatusAnswersAndTheFramesBehindThem) {
  GpsServiceSim& sim = service();
  // The service answers 3 and the client is expected to see 1. The cold start handler passes its
  // status through unchanged, so the reduction happens in the driver.
  sim.set_reply_data(kGpsMsgColdStart, {3});
  // The value is little-endian here, 0x1234, and is expected as 12 34 in the answer.
  sim.set_reply_data(kGpsMsgTcxoRead, {0, 0x34, 0x12});
  // Status 0, then the all-0xFF fix record the service's success gives.
  Bytes fix(26, 0xFF);
  fix[0] = 0;
  struct Case {
    Bytes payload;
    Bytes frame;
    uint8_t flags;
    Bytes answer;
  };
  // Three geolocation rows cover the optional last argument: absent, two bytes, and a lone byte
  // that counts as absent. Commands without arguments expect a bare two-byte frame of id and
  // length 0, while the others expect a full padded one.
  const Case cases[] = {
      {{0x00, 0x02}, frame(9, {2}), 0x82, {0}},
      {{0x01, 0x01, 0x10, 0x02}, frame(10, {1, 0x10, 2, 0, 0}), 0x82, fix},
      {{0x01, 0x01, 0x10, 0x02, 0x12, 0x34}, frame(10, {1, 0x10, 2, 0x12, 0x34}), 0x82, fix},
      {{0x01, 0x01, 0x10, 0x02, 0x12}, frame(10, {1, 0x10, 2, 0, 0}), 0x82, fix},
      {{0x02, 0x01, 0x11, 0x22, 0x33, 0x44}, frame(11, {1, 0x44, 0x33, 0x22, 0x11, 0, 0, 0}), 0x82, {0}},
      {{0x05}, {12, 0}, 0x82, {0}},
      {{0x06}, {13, 0}, 0x82, {0}},
      {{0x07, 0x00, 0x1e, 0x20}, frame(16, {0, 0x1e, 0x20}), 0x82, {0}},
      {{0x09}, {18, 0}, 0x82, {0}},
      {{0x0c, 0x00, 0x7f, 0x01, 0x02, 0x03, 0x04, 0x01},
       frame(21, {0, 0x7f, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 1, 0, 0, 0}), 0x82, {0}},
      {{0x0d}, {22, 0}, 0x82, {0}},
      {{0x0e}, {23, 0}, 0x82, {0, 0x12, 0x34}},
      {{0x0f, 0x12, 0x34}, frame(24, {0x34, 0x12}), 0x82, {0}},
      {{0x10, 0x02}, frame(25, {2}), 0x86, {1}},
  };
  for (const Case& c : cases) {
    // Counted before the run, so that the check below proves this command added a request. The
    // first command also adds the handshake, which is why the last frame is compared and not a
    // fixed index.
    size_t before = sim.requests().size();
    auto a = run(c.payload);
    EXPECT_EQ(a.header.code, 6) << int(c.payload[0]);
    EXPECT_EQ(a.header.flags, c.flags) << int(c.payload[0]);
    EXPECT_EQ(a.header.tag, 0x21);
    EXPECT_EQ(a.payload, c.answer) << int(c.payload[0]);
    auto reqs = sim.requests();
    ASSERT_GT(reqs.size(), before);
    EXPECT_EQ(reqs.back().frame, c.frame) << int(c.payload[0]);
  }
  EXPECT_TRUE(log_.contains("RIGD: sub_type = 10."));
}

// A status the service reports is not an error response: the code stays 6 and the status byte
// comes back with the failure flag.
TEST_F(GpsCommand, FailingStatusesKeepCodeSixWithTheFailFlag) {
  GpsServiceSim& sim = service();
  sim.set_reply_data(kGpsMsgGeolocation, {7});
  // Two value bytes follow the failing status, and the answer must drop them.
  sim.set_reply_data(kGpsMsgTcxoRead, {1, 0, 0});
  sim.set_reply_data(kGpsMsgEnterTestMode, {1});
  const std::pair<Bytes, Bytes> cases[] = {
      {{0x01, 0x01, 0x10, 0x02}, {7}},
      {{0x0e}, {1}},
      {{0x05}, {1}},
  };
  for (const auto& [payload, answer] : cases) {
    auto a = run(payload);
    EXPECT_EQ(a.header.code, 6);
    EXPECT_EQ(a.header.flags, 0x86);
    EXPECT_EQ(a.payload, answer);
  }
}

// Every row is a valid request, so the handler's own checks pass and the failure comes from the
// driver. The texts are compared in full because each sub-command has its own wording. Poll
// differs: it also prints the status, still 1, and has room for the driver's text after the
// semicolon.
TEST_F(GpsCommand, UnreachableServiceIsADriverError) {
  // No service listening: every operation returns err 4.
  const std::pair<Bytes, const char*> cases[] = {
      {{0x00, 0x01}, "GPS: Failed power control. Errcode: 4"},
      {{0x01, 0x01, 0x10, 0x02}, "GPS: Failed geolocation. Errcode: 4"},
      {{0x02, 0x00, 0, 0, 0, 0}, "GPS: Failed logging mode. Errcode: 4"},
      {{0x05}, "GPS: Failed test mode. Errcode: 4"},
      {{0x06}, "GPS: Failed test mode. Errcode: 4"},
      {{0x07, 0x00, 0x01, 0x01}, "GPS: Failed start C/No tracking. Errcode: 4"},
      {{0x08}, "GPS: Failed retrieve C/No tracking. Errcode: 4"},
      {{0x09}, "GPS: Failed stop C/No tracking. Errcode: 4"},
      {{0x0b, 0x03, 1, 2, 3, 4, 5, 6, 7, 8}, "GPS: Failed assist data. Errcode: 4"},
      {{0x0c, 0x00, 0x10, 0, 0, 0, 0, 0}, "GPS: Failed start geolocation tracking. Errcode: 4"},
      {{0x0d}, "GPS: Failed stop geolocation tracking. Errcode: 4"},
      {{0x0e}, "GPS: Failed read tcxo. Errcode: 4"},
      {{0x0f, 0, 1}, "GPS: Failed store tcxo. Errcode: 4"},
      {{0x10, 0x00}, "GPS: Failed cold start. Errcode: 4"},
      {{0x11, 0xAB}, "GPS: Failed data pipe. Errcode: 4"},
      {{0x12, 0x01}, "Driver failed, err = 4, status = 1; "},
  };
  for (const auto& [payload, answer] : cases) {
    auto a = run(payload);
    EXPECT_EQ(a.header.code, 0x87) << answer;
    EXPECT_EQ(text_of(a.payload), text(answer));
  }
  // Although no service is listening, the error is 1 and not 4: 255 pipe bytes are refused for a
  // reason other than the missing connection.
  Bytes big(256, 0x11);  // sub-command and 255 pipe bytes
  auto a = run(big);
  EXPECT_EQ(text_of(a.payload), text("GPS: Failed data pipe. Errcode: 1"));
}

// Two channels in use among empty ones must come out packed, in channel order and padded to the
// fixed size. Then the reported count alone is changed, to provoke the mismatch.
TEST_F(GpsCommand, CnoReport) {
  GpsServiceSim& sim = service();
  // The service's reply is a status byte followed by the block, so block points one byte in.
  Bytes reply(1 + kGpsCnoBlockSize, 0);
  uint8_t* block = reply.data() + 1;
  block[0] = 0x5A;
  rg_put_le16(block + 4, 0x1234);
  block[6] = 2;  // two channels in use
  // Fills a channel the way the handler reads it: svid in the first byte, which also marks the
  // channel as used, and the two values at offsets 4 and 8.
  auto channel = [&](size_t i, uint8_t svid, uint16_t a, uint16_t b) {
    uint8_t* c = block + kGpsCnoChannelsOffset + i * kGpsCnoChannelSize;
    c[0] = svid;
    rg_put_le16(c + 4, a);
    rg_put_le16(c + 8, b);
  };
  channel(3, 17, 0x0102, 0x0304);
  channel(9, 5, 0xA0B0, 0xC0D0);
  sim.set_reply_data(kGpsMsgCnoRetrieve, reply);
  auto a = run({0x08});
  EXPECT_EQ(a.header.code, 6);
  EXPECT_EQ(a.header.flags, 0x82);
  // Status, first byte of the block, 0x1234, count 2, then the entries for svids 17 and 5. The
  // svid is one byte in the block but takes two on the wire.
  Bytes want = {0, 0x5A, 0x12, 0x34, 0, 2, 0, 17, 0x01, 0x02, 0x03, 0x04, 0, 5, 0xA0, 0xB0, 0xC0, 0xD0};
  want.resize(kGpsCnoReportSize, 0);
  EXPECT_EQ(a.payload, want);

  // Three reported against the same two found.
  block[6] = 3;
  sim.set_reply_data(kGpsMsgCnoRetrieve, reply);
  a = run({0x08});
  EXPECT_EQ(a.header.code, 0x87);
  EXPECT_EQ(text_of(a.payload), text("Mismatch on number of valid channels, reported = 3, found = 2"));
}

// Mixes a record without a fix and one with a fix, so both record lengths appear in one answer.
TEST_F(GpsCommand, PollReport) {
  GpsServiceSim& sim = service();
  Bytes reply(kGpsPayloadArea, 0);
  reply[1] = 2;  // count
  reply[2] = 5;  // remaining
  // Record 0: no fix, result 0x0103. Record 1: a fix.
  reply[3] = 0x03;
  reply[4] = 0x01;
  // Skips the status, count and remaining bytes, the whole of record 0, and the four-byte result
  // of record 1, which stays 0 to mark a valid fix.
  uint8_t* fix = reply.data() + 3 + kGpsPollRecordSize + 4;
  const uint8_t record[kGpsFixRecordSize] = {0xA1, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06,
                                             0x05, 0xB2, 0, 0x0a, 0x09, 1, 2, 3, 4, 5, 0,
                                             0x0c, 0x0b, 0x0e, 0x0d, 0, 0, 0x12, 0x11, 0x10, 0x0f};
  std::copy(record, record + sizeof record, fix);
  sim.set_reply_data(kGpsMsgPollGeolocation, reply);
  auto a = run({0x12, 0x1e});
  EXPECT_EQ(a.header.code, 6);
  // The head is 0, 2, 5. Record 0 follows as length 1 and the low byte of 0x0103, then record 1 as
  // length 26, result 0 and the 25 fix bytes in wire order: 34 bytes in all.
  EXPECT_EQ(a.payload, (Bytes{0, 2, 5, 0, 1, 0x03, 0, 26, 0, 0xA1, 0x01, 0x02, 0x03, 0x04, 0x05,
                              0x06, 0x07, 0x08, 0xB2, 0x09, 0x0a, 1, 2, 3, 4, 5, 0x0b, 0x0c,
                              0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12}));
  EXPECT_TRUE(log_.contains(
      "RIGD: Polling geolocation buffered responses, trying to read 30 responses"));
  EXPECT_EQ(sim.requests().back().frame, frame(28, {30}));

  // One more than the 30 records a poll may return. The driver call itself succeeds with err 0,
  // but its status of 1 is enough for poll to answer 0x87, with the driver's explanation after the
  // semicolon.
  reply[1] = 31;
  sim.set_reply_data(kGpsMsgPollGeolocation, reply);
  a = run({0x12, 0x01});
  EXPECT_EQ(a.header.code, 0x87);
  EXPECT_EQ(text_of(a.payload),
            text("Driver failed, err = 0, status = 1; Read too many responses 31"));
}

TEST_F(GpsCommand, DataPipe) {
  GpsServiceSim& sim = service();
  Bytes reply(kGpsPayloadArea, 0);
  // The first reply byte is the length, and the counted bytes start at the next one, whose first
  // byte is also the pipe status. Length 2 thus gives 00 99, status included.
  reply[0] = 2;
  reply[1] = 0;
  reply[2] = 0x99;
  sim.set_reply_data(kGpsMsgDataPipe, reply);
  auto a = run({0x11, 0x01, 0x02, 0x03});
  EXPECT_EQ(a.header.code, 6);
  EXPECT_EQ(a.header.flags, 0x82);
  EXPECT_EQ(a.payload, (Bytes{0, 0x99}));
  EXPECT_EQ(sim.requests().back().frame, frame(26, {3, 1, 2, 3}));

  a = run({0x11});
  EXPECT_EQ(sim.requests().back().frame, frame(26, {0})) << "an empty pipe request is sent";

  // Length 0 with status 4: the client gets no bytes, but the failure must still show.
  reply[0] = 0;
  reply[1] = 4;
  sim.set_reply_data(kGpsMsgDataPipe, reply);
  a = run({0x11, 0x01});
  EXPECT_EQ(a.header.code, 6);
  // 0x84 has the failure bit but lacks the data bit 0x02 of the usual 0x86, because there is no
  // payload.
  EXPECT_EQ(a.header.flags, 0x84) << "no response bytes, failing pipe status";
  EXPECT_TRUE(a.payload.empty());
}

// One reset request must yield two responses on the asking connection and one on another client's.
// The second part repeats it without a service, where the first answer is still a success.
TEST_F(GpsCommand, ResetAnswersAtOnceThenUnsolicited) {
  GpsServiceSim& sim = service();
  rigd_test::ClientPair other;
  // The unsolicited outcome goes to the clients in this list, so both ends have to be registered
  // before the command runs.
  ASSERT_EQ(rg_client_list_add(client_.daemon_end()), 1);
  ASSERT_EQ(rg_client_list_add(other.daemon_end()), 1);
  sim.set_reply_data(kGpsMsgReset, {1});
  auto req = rg_req_build(kRgGpsOpcode, 0x44, 0, Bytes{0x0a}, client_.daemon_end());
  RG_GPS_handler_main(req.get());
  // The reading order is part of the test: the immediate answer with the request's tag comes
  // first, the outcome with tag 0 second.
  auto first = client_.read();
  auto second = client_.read();
  auto broadcast = other.read();
  ASSERT_TRUE(first && second && broadcast);
  EXPECT_EQ(first->header.flags, 0x82);
  EXPECT_EQ(first->header.tag, 0x44);
  EXPECT_EQ(first->header.code, 6);
  EXPECT_EQ(first->payload, Bytes{0});
  EXPECT_EQ(second->header.flags, 0x87) << "unsolicited, data, failed status";
  EXPECT_EQ(second->header.tag, 0);
  EXPECT_EQ(second->header.opcode, kRgGpsOpcode);
  EXPECT_EQ(second->header.code, 6);
  EXPECT_EQ(second->payload, Bytes{1});
  EXPECT_EQ(broadcast->payload, Bytes{1});
  EXPECT_EQ(sim.ids(), (Bytes{27, 19}));

  // Without the service the outcome is the driver error, still unsolicited.
  sim_.reset();
  rg_cmn_drv_gps_reset_for_test();
  req = rg_req_build(kRgGpsOpcode, 0x45, 0, Bytes{0x0a}, client_.daemon_end());
  RG_GPS_handler_main(req.get());
  first = client_.read();
  second = client_.read();
  ASSERT_TRUE(first && second);
  // Sent before the driver is tried, so it cannot reflect the missing service.
  EXPECT_EQ(first->payload, Bytes{0});
  EXPECT_EQ(second->header.flags, 0x87);
  EXPECT_EQ(second->header.code, 0x87);
  EXPECT_EQ(text_of(second->payload), text("GPS: Failed reset. Errcode: 4"));
  // The list is shared by the whole process, so both ends are taken out before their connections
  // go away with the test.
  rg_client_list_remove(client_.daemon_end());
  rg_client_list_remove(other.daemon_end());
}

}  // namespace
