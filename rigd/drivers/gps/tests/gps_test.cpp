// The GPS test-interface client against a simulated GPS service on the
// phone's socket path under a private device root.
#include "drivers/gps/gps.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devroot/devroot.h"
#include "drivers/common/error_text.h"
#include "gps_service_sim.h"
#include "log/android_log.h"

namespace {

using rigd_test::Bytes;
using rigd_test::GpsServiceSim;
using namespace std::chrono_literals;

// Drives the GPS client's operations against a simulated service that records the request frames
// it receives and answers as a test scripts it. Each test gets its own temporary device root, so
// the client's fixed socket path leads to that test's simulator. Replies come from set_reply_data
// for one message id or from set_responder for whole exchanges, and the checks then compare err,
// status, recorded frames, connection count and log text. The client's connection and handshake
// flag belong to the process, so the fixture resets them on both sides of a test.
class GpsDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/rigd-gps-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    platform::set_device_root_for_test(root_);
    rg_cmn_drv_gps_reset_for_test();
    // Silent-service tests wait out this bound, so 400 ms stands in for the normal 8 seconds.
    rg_cmn_drv_gps_set_reply_bound_for_test(400ms);
    // The text is fetched and thrown away so that one left by an earlier test cannot turn up in
    // pending_text().
    char drop[kRgDrvErrorTextSize];
    RG_CMN_DRV_GPS_get_error_string(sizeof drop, drop);
  }
  // The service goes down before the client forgets its connection, and the directory goes last
  // because the socket path lies inside it. The error_code overload keeps a failed removal from
  // throwing out of the teardown.
  void TearDown() override {
    sim_.reset();
    rg_cmn_drv_gps_reset_for_test();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // The socket path is absolute, so appending it to root_ places it under the private root. A test
  // that has not called this runs with no service at all.
  GpsServiceSim& start_service() {
    sim_ = std::make_unique<GpsServiceSim>(root_ + kGpsSocketPath);
    EXPECT_TRUE(sim_->listening());
    return *sim_;
  }
  // A 257-byte request frame: id, length, payload, zeros.
  static Bytes frame(uint8_t id, const Bytes& payload) {
    return GpsServiceSim::request_frame(id, payload);
  }
  std::string pending_text() {
    char buf[kRgDrvErrorTextSize];
    RG_CMN_DRV_GPS_get_error_string(sizeof buf, buf);
    return buf;
  }

  std::string root_;
  std::unique_ptr<GpsServiceSim> sim_;
  // Collects log lines for the whole test, so a contains() check shows that a line was logged at
  // some point, not that the latest call logged it.
  platform::log::Capture log_;
};

TEST_F(GpsDriver, HandshakeOnceThenEveryFrameAsTheServiceReadsIt) {
  GpsServiceSim& sim = start_service();
  RgGpsAssistData assist{};
  // The bytes run from 1 to 80 and none is zero, so a byte sent beyond a type's size would stand
  // out against the zero padding.
  for (size_t i = 0; i < kGpsAssistSize; ++i) assist.bytes[i] = static_cast<uint8_t>(i + 1);
  struct Case {
    const char* name;
    std::function<int(uint32_t*)> op;
    Bytes frame;
  };
  // Each row pairs a call with its exact frame. Multi-byte arguments show the byte order:
  // 0x11223344 goes out as 44 33 22 11. Start tracking packs its mode into one byte followed by
  // three 4-byte values, 13 payload bytes in all. Assist type 3 sends the type and the first 8
  // structure bytes. The last five rows are the two-byte control messages, which carry no padding.
  const Case cases[] = {
      {"power", [](uint32_t* s) { return RG_CMN_DRV_GPS_power_control(2, s); }, frame(9, {2})},
      {"cold", [](uint32_t* s) { return RG_CMN_DRV_GPS_cold_start(1, s); }, frame(25, {1})},
      {"cno start", [](uint32_t* s) { return RG_CMN_DRV_GPS_track_cno_start(1, 30, 32, s); },
       frame(16, {1, 30, 32})},
      {"logging", [](uint32_t* s) { return RG_CMN_DRV_GPS_set_logging(1, 0x11223344, s); },
       frame(11, {1, 0x44, 0x33, 0x22, 0x11, 0, 0, 0})},
      {"tcxo store", [](uint32_t* s) { return RG_CMN_DRV_GPS_tcxo_store(0x1234, s); },
       frame(24, {0x34, 0x12})},
      {"tracking",
       [](uint32_t* s) { return RG_CMN_DRV_GPS_start_tracking(0, 0x7f, 0xA0B0C0D0, 1, s); },
       frame(21, {0, 0x7f, 0, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0, 1, 0, 0, 0})},
      {"assist type 3",
       [&](uint32_t* s) { return RG_CMN_DRV_GPS_set_assist_data(3, assist, s); },
       frame(20, {3, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"stop tracking", RG_CMN_DRV_GPS_stop_tracking, Bytes{22, 0}},
      {"reset", RG_CMN_DRV_GPS_reset, Bytes{19, 0}},
      {"cno stop", RG_CMN_DRV_GPS_track_cno_stop, Bytes{18, 0}},
      {"exit", RG_CMN_DRV_GPS_exit_test_mode, Bytes{13, 0}},
      {"enter", RG_CMN_DRV_GPS_enter_test_mode, Bytes{12, 0}},
  };
  for (const Case& c : cases) {
    // 7 is neither success nor failure, so the check below proves that the call wrote the status.
    uint32_t status = 7;
    EXPECT_EQ(c.op(&status), 0) << c.name;
    EXPECT_EQ(status, 0u) << c.name;
  }
  auto reqs = sim.requests();
  // Twelve operations and one handshake make 13 requests. This has to be an ASSERT because the
  // lines below index into the list.
  ASSERT_EQ(reqs.size(), std::size(cases) + 1);
  EXPECT_EQ(reqs[0].frame, frame(kGpsMsgConnect, {})) << "the handshake comes first, once";
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(reqs[i + 1].frame, cases[i].frame) << cases[i].name;
  }
  EXPECT_EQ(sim.connections(), 1) << "one connection kept across operations";
  EXPECT_TRUE(log_.contains("RIGD: Successfully connected to GPS"));
}

TEST_F(GpsDriver, AssistDataSendsEachTypesSizeAndRefusesUnknownTypes) {
  GpsServiceSim& sim = start_service();
  RgGpsAssistData assist{};
  // Values from 0x80 to 0xCF are again never zero, which keeps structure bytes apart from spare
  // bytes.
  for (size_t i = 0; i < kGpsAssistSize; ++i) assist.bytes[i] = static_cast<uint8_t>(0x80 + i);
  for (uint8_t type = 0; type < kGpsAssistTypes; ++type) {
    uint32_t status = 9;
    ASSERT_EQ(RG_CMN_DRV_GPS_set_assist_data(type, assist, &status), 0);
    EXPECT_EQ(status, 0u);
    Bytes f = sim.requests().back().frame;
    // The length byte counts the type byte too: type 2 sends 80 structure bytes and so has length
    // 81. In the frame the type sits at index 2 and the structure starts at index 3.
    EXPECT_EQ(f[1], 1 + kGpsAssistSentSize[type]) << int(type);
    EXPECT_EQ(f[2], type);
    EXPECT_EQ(Bytes(f.begin() + 3, f.begin() + 3 + kGpsAssistSentSize[type]),
              Bytes(assist.bytes, assist.bytes + kGpsAssistSentSize[type]));
    EXPECT_TRUE(std::all_of(f.begin() + 3 + kGpsAssistSentSize[type], f.end(),
                            [](uint8_t v) { return v == 0; }))
        << "spare bytes are zero, type " << int(type);
  }
  // The handshake has already been sent by now, so a refused call should leave this count
  // unchanged.
  size_t before = sim.requests().size();
  uint32_t status = 9;
  EXPECT_EQ(RG_CMN_DRV_GPS_set_assist_data(6, assist, &status), kGpsErrNotSupported);
  EXPECT_EQ(status, 1u);
  // Mode 0 is accepted in the frame test above; mode 1 is refused with the same err as an unknown
  // assist type.
  EXPECT_EQ(RG_CMN_DRV_GPS_start_tracking(1, 0, 0, 0, &status), kGpsErrNotSupported);
  EXPECT_EQ(sim.requests().size(), before) << "refused before sending";
}

TEST_F(GpsDriver, ReplyStatusesAndTransportFailures) {
  GpsServiceSim& sim = start_service();
  // Most operations reduce the reply status to 0 or 1, so this 5 comes back as 1, while the 9
  // scripted for geolocation comes back unchanged.
  sim.set_reply_data(kGpsMsgPowerControl, {5});
  sim.set_reply_data(kGpsMsgReset, {1});
  sim.set_reply_data(kGpsMsgGeolocation, {9});
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_GPS_power_control(0, &status), 0);
  EXPECT_EQ(status, 1u) << "a non-zero reply status reads as failure";
  EXPECT_EQ(RG_CMN_DRV_GPS_reset(&status), 0);
  EXPECT_EQ(status, 1u);
  uint8_t fix[kGpsFixRecordSize] = {};
  EXPECT_EQ(RG_CMN_DRV_GPS_geolocation(1, 2, 3, 0x0405, fix, &status), 0);
  EXPECT_EQ(status, 9u) << "geolocation hands the reply status on";
  // 0x0405 is sent as 04 05, the reverse of the order used for the other 16-bit values.
  EXPECT_EQ(sim.requests().back().frame, frame(10, {1, 2, 3, 0x04, 0x05}));
  EXPECT_TRUE(log_.contains("RIGD ERROR:GPS geolocation failed, rsp_msg = 9"));

  sim.set_reply_data(kGpsMsgGeolocation, {0});
  EXPECT_EQ(RG_CMN_DRV_GPS_geolocation(1, 2, 3, 0, fix, &status), 0);
  EXPECT_EQ(status, 0u);
  // The buffer started as zeros and the scripted data names only the status byte, yet a successful
  // call leaves all 32 bytes at 0xFF.
  EXPECT_EQ(Bytes(fix, fix + sizeof fix), Bytes(kGpsFixRecordSize, 0xFF));

  // The service hangs up on the next request: err 0 with the preset status.
  sim.set_responder([](const GpsServiceSim::Request&) { return GpsServiceSim::Reply{{}, true}; });
  EXPECT_EQ(RG_CMN_DRV_GPS_geolocation(1, 2, 3, 0, fix, &status), 0);
  EXPECT_EQ(status, kGpsStatusGeolocationPreset);
  EXPECT_TRUE(log_.contains("RIGD: Connection broken!"));
  // The responder is still in place, so this call opens a second connection and loses it as well.
  // It returns err 0 with its preset status of 1.
  EXPECT_EQ(RG_CMN_DRV_GPS_cold_start(0, &status), 0);
  EXPECT_EQ(status, 1u);
  // Reopened without a second handshake.
  sim.set_responder(nullptr);
  EXPECT_EQ(RG_CMN_DRV_GPS_cold_start(0, &status), 0);
  EXPECT_EQ(status, 0u);
  Bytes ids = sim.ids();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), kGpsMsgConnect), 1);
  // The first connection was dropped by the geolocation request and the second by the failed cold
  // start; the third served the cold start that succeeded.
  EXPECT_EQ(sim.connections(), 3);
}

TEST_F(GpsDriver, NoServiceIsNotConnectedUntilItStarts) {
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_GPS_power_control(1, &status), kGpsErrNotConnected);
  // The failure status is set even when the call ends with err 4 and sends nothing.
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(RG_CMN_DRV_GPS_enter_test_mode(&status), kGpsErrNotConnected);
  uint8_t fix[kGpsFixRecordSize];
  EXPECT_EQ(RG_CMN_DRV_GPS_geolocation(1, 1, 1, 0, fix, &status), kGpsErrNotConnected);
  EXPECT_EQ(status, kGpsStatusGeolocationPreset);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Not connected to GPS"));
  EXPECT_TRUE(log_.contains("RIGD ERROR:Failed to connect to client, ret = -1"));

  // A service refusing the handshake keeps the client unconnected.
  GpsServiceSim& sim = start_service();
  sim.set_reply_data(kGpsMsgConnect, {1});
  EXPECT_EQ(RG_CMN_DRV_GPS_enter_test_mode(&status), kGpsErrNotConnected);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Failed to connect to GPS"));
  // A late service is picked up by the next command.
  sim.set_reply_data(kGpsMsgConnect, {0});
  EXPECT_EQ(RG_CMN_DRV_GPS_enter_test_mode(&status), 0);
  EXPECT_EQ(status, 0u);
  // The first 27 is the refused handshake, after which the command itself was not sent. The second
  // 27 was acknowledged, so message 12 followed it.
  EXPECT_EQ(sim.ids(), (Bytes{27, 27, 12}));
}

TEST_F(GpsDriver, RepliesOfTheWrongSizeOrIdOrNoneAtAll) {
  GpsServiceSim& sim = start_service();
  uint32_t status = 0;
  // Completes the handshake while the service still gives its default replies. Otherwise the first
  // odd reply scripted below would answer the handshake instead of the command.
  ASSERT_EQ(RG_CMN_DRV_GPS_exit_test_mode(&status), 0);
  // A short reply is skipped, the well-sized one after it accepted.
  sim.set_responder([](const GpsServiceSim::Request& r) {
    // The first frame is only the id and a zero length, 2 bytes; the second adds one status byte
    // and reaches the expected 3.
    return GpsServiceSim::Reply{{GpsServiceSim::frame(r.id, {}), GpsServiceSim::frame(r.id, {0})}};
  });
  EXPECT_EQ(RG_CMN_DRV_GPS_exit_test_mode(&status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(log_.contains(
      "RIGD ERROR:Length mismatch between expected and received message sizes. Expected = 3, "
      "Recv'd = 2"));
  // Another id fails the exchange but keeps the connection.
  sim.set_responder([](const GpsServiceSim::Request&) {
    // The size is the expected 3 bytes, so only the id can make the client reject this reply.
    return GpsServiceSim::Reply{{GpsServiceSim::frame(99, {0})}};
  });
  EXPECT_EQ(RG_CMN_DRV_GPS_exit_test_mode(&status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Unknown msg ID or an expected message length"));
  EXPECT_EQ(sim.connections(), 1);
  // Silence: the exchange gives up at its bound and the next one reconnects.
  sim.set_responder([](const GpsServiceSim::Request&) { return GpsServiceSim::Reply{}; });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(RG_CMN_DRV_GPS_exit_test_mode(&status), 0);
  EXPECT_EQ(status, 1u);
  // The bound is 400 ms; the wide margin allows for a slow machine yet stays well under the normal
  // 8 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  sim.set_responder(nullptr);
  EXPECT_EQ(RG_CMN_DRV_GPS_exit_test_mode(&status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(sim.connections(), 2);
}

TEST_F(GpsDriver, TcxoReadAndCnoBlock) {
  GpsServiceSim& sim = start_service();
  sim.set_reply_data(kGpsMsgTcxoRead, {0, 0x34, 0x12});
  Bytes cno(1 + kGpsCnoBlockSize);
  // Multiplying by 7 gives 152 different byte values, so a block copied from the wrong offset
  // cannot match. Byte 0 stays zero as the success status.
  for (size_t i = 1; i < cno.size(); ++i) cno[i] = static_cast<uint8_t>(i * 7);
  sim.set_reply_data(kGpsMsgCnoRetrieve, cno);
  uint16_t value = 0;
  uint32_t status = 5;
  EXPECT_EQ(RG_CMN_DRV_GPS_tcxo_read(&value, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(value, 0x1234);
  uint8_t block[kGpsCnoBlockSize] = {};
  EXPECT_EQ(RG_CMN_DRV_GPS_cno_retrieve(block, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(Bytes(block, block + sizeof block), Bytes(cno.begin() + 1, cno.end()));
  EXPECT_EQ(sim.requests().back().frame, (Bytes{17, 0}));

  // The value bytes are still present behind the failing status 3, and value is cleared first, so
  // a result of 0 shows that they were not copied out.
  sim.set_reply_data(kGpsMsgTcxoRead, {3, 0x34, 0x12});
  sim.set_reply_data(kGpsMsgCnoRetrieve, Bytes(1 + kGpsCnoBlockSize, 2));
  value = 0;
  EXPECT_EQ(RG_CMN_DRV_GPS_tcxo_read(&value, &status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(value, 0) << "no value from a failed read";
  EXPECT_EQ(RG_CMN_DRV_GPS_cno_retrieve(block, &status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Failed to retrieve C/No data"));
}

TEST_F(GpsDriver, DataPipe) {
  GpsServiceSim& sim = start_service();
  // Byte 0 of the pipe reply counts the response bytes after it, and the first of those is the
  // pipe's own status. A count of 3 therefore hands out 0, AB, CD, with the status included.
  Bytes reply(kGpsPayloadArea, 0);
  reply[0] = 3;
  reply[1] = 0;
  reply[2] = 0xAB;
  reply[3] = 0xCD;
  sim.set_reply_data(kGpsMsgDataPipe, reply);
  // 254 is the largest request, because the count byte takes one of the 255 payload bytes. The
  // frame then has length 255, count 254 and no spare bytes.
  Bytes data(kGpsPipeMax);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  uint32_t len = 99;
  uint8_t* out = nullptr;
  uint8_t status = 9;
  ASSERT_EQ(RG_CMN_DRV_GPS_data_pipe(kGpsPipeMax, data.data(), &len, &out, &status), 0);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(len, 3u);
  EXPECT_EQ(Bytes(out, out + len), (Bytes{0, 0xAB, 0xCD}));
  rg_free_buffer(out);
  Bytes f = sim.requests().back().frame;
  EXPECT_EQ(f[0], kGpsMsgDataPipe);
  EXPECT_EQ(f[1], 255);
  EXPECT_EQ(f[2], 254);
  EXPECT_EQ(Bytes(f.begin() + 3, f.end()), data);

  // A pipe status other than 0 still hands the response out.
  reply[1] = 7;
  sim.set_reply_data(kGpsMsgDataPipe, reply);
  // A request of no bytes may pass a null pointer. Its payload is just the count byte, hence
  // length 1 and count 0 in the frame checked below.
  ASSERT_EQ(RG_CMN_DRV_GPS_data_pipe(0, nullptr, &len, &out, &status), 0);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(len, 3u);
  EXPECT_EQ(out[0], 7);
  rg_free_buffer(out);
  f = sim.requests().back().frame;
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{26, 1, 0, 0}));

  // A length byte claiming more than the reply holds is cut to it.
  reply[0] = 255;
  sim.set_reply_data(kGpsMsgDataPipe, reply);
  ASSERT_EQ(RG_CMN_DRV_GPS_data_pipe(1, data.data(), &len, &out, &status), 0);
  // The reply has 255 data bytes and one is the count itself, so at most 254 can follow.
  EXPECT_EQ(len, kGpsPipeMax);
  rg_free_buffer(out);

  // An empty response has no status byte: the pipe stays failed.
  reply.assign(kGpsPayloadArea, 0);
  sim.set_reply_data(kGpsMsgDataPipe, reply);
  status = 9;
  ASSERT_EQ(RG_CMN_DRV_GPS_data_pipe(1, data.data(), &len, &out, &status), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(status, 1);

  size_t before = sim.requests().size();
  Bytes big(255, 1);
  EXPECT_EQ(RG_CMN_DRV_GPS_data_pipe(255, big.data(), &len, &out, &status), kGpsErrLength);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(sim.requests().size(), before);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Length error, req_len = 255"));

  sim.set_responder([](const GpsServiceSim::Request&) { return GpsServiceSim::Reply{{}, true}; });
  // Other operations report a broken exchange as err 0 with their preset status; the pipe returns
  // an err instead.
  EXPECT_EQ(RG_CMN_DRV_GPS_data_pipe(1, data.data(), &len, &out, &status), kGpsErrNotConnected)
      << "a transport failure of the pipe is err 4";
}

// Commands on separate threads share the socket: each must get the reply
// to its own request, and the handshake goes out once.
TEST_F(GpsDriver, OverlappingCommandsKeepTheirExchangesApart) {
  GpsServiceSim& sim = start_service();
  sim.set_reply_data(kGpsMsgTcxoRead, {0, 0x34, 0x12});
  sim.set_reply_data(kGpsMsgPowerControl, {0});
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Even threads read the TCXO value and odd threads set the power mode. The two replies differ in
  // id and size, so a reply delivered to the wrong command would fail its check.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) {
        uint32_t status = 9;
        if (i % 2 == 0) {
          uint16_t value = 0;
          if (RG_CMN_DRV_GPS_tcxo_read(&value, &status) == 0 && status == 0 && value == 0x1234) ++good;
        } else if (RG_CMN_DRV_GPS_power_control(1, &status) == 0 && status == 0) {
          ++good;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Eight threads with ten calls each give 80 good results; the single handshake makes 81
  // requests.
  EXPECT_EQ(good.load(), 80);
  Bytes ids = sim.ids();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), kGpsMsgConnect), 1);
  EXPECT_EQ(ids.size(), 81u);
}

// One bound covers a whole operation: a slow handshake, the wait behind a
// command already on the link and the reply together. The next command is
// answered at once.
TEST_F(GpsDriver, SilentServiceEndsEachCommandByOneBound) {
  using Clock = std::chrono::steady_clock;
  GpsServiceSim& sim = start_service();
  rg_cmn_drv_gps_set_reply_bound_for_test(1000ms);
  // Only the handshake is answered, after 700 ms. That leaves the power request about 300 ms of
  // the 1000 ms bound; with a fresh bound of its own the call would take about 1700 ms and miss
  // the limit below.
  sim.set_responder([&sim](const GpsServiceSim::Request& r) {
    if (r.id != kGpsMsgConnect) return GpsServiceSim::Reply{};
    std::this_thread::sleep_for(700ms);
    return sim.default_reply(r);
  });
  uint32_t status = 9;
  auto t0 = Clock::now();
  EXPECT_EQ(RG_CMN_DRV_GPS_power_control(1, &status), 0);
  auto took = Clock::now() - t0;
  EXPECT_EQ(status, 1u);
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 1500ms) << "handshake and request share the bound";

  // A command queued behind a silent exchange ends by its own bound.
  Clock::duration queued_took{};
  uint32_t queued_status = 9;
  std::thread first([&] {
    uint32_t st = 9;
    RG_CMN_DRV_GPS_cold_start(0, &st);
  });
  // Gives the cold start time to occupy the link first. It should give up about 700 ms after the
  // store begins, and the store about 300 ms later. If the store's bound began only once the link
  // was free, it would need about 1700 ms.
  std::this_thread::sleep_for(300ms);
  t0 = Clock::now();
  RG_CMN_DRV_GPS_tcxo_store(0x1234, &queued_status);
  queued_took = Clock::now() - t0;
  first.join();
  EXPECT_EQ(queued_status, 1u);
  EXPECT_LT(queued_took, 1500ms);

  sim.set_responder(nullptr);
  t0 = Clock::now();
  EXPECT_EQ(RG_CMN_DRV_GPS_power_control(1, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_LT(Clock::now() - t0, 300ms);
}

// Builds a full poll reply: status 0, count, remaining, then 36-byte records from offset 3. The
// count is separate from the number of records written, so a test can claim more than it supplies.
// At most seven records fit, since 3 + 7 * 36 is exactly 255; an eighth would write past the
// vector.
Bytes poll_reply(uint8_t count, uint8_t remaining, size_t records) {
  Bytes r(kGpsPayloadArea, 0);
  r[1] = count;
  r[2] = remaining;
  for (size_t i = 0; i < records; ++i) {
    size_t at = 3 + i * kGpsPollRecordSize;
    r[at] = static_cast<uint8_t>(i);  // result word
    // The pattern depends on the record index, so swapped or shifted records do not compare equal.
    // Record 2, for example, starts at offset 75 and its byte 4 holds 36.
    for (size_t k = 4; k < kGpsPollRecordSize; ++k) r[at + k] = static_cast<uint8_t>(i * 16 + k);
  }
  return r;
}

TEST_F(GpsDriver, GeolocationPoll) {
  GpsServiceSim& sim = start_service();
  sim.set_reply_data(kGpsMsgPollGeolocation, poll_reply(7, 4, 7));
  RgGpsPollRecord records[kGpsPollMax] = {};
  uint8_t count = 0, remaining = 0;
  uint32_t status = 5;
  // Asks for the maximum of 30 but gets the seven records that one reply can carry, with the rest
  // reported through remaining.
  ASSERT_EQ(RG_CMN_DRV_GPS_geolocation_poll(30, &count, &remaining, records, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(remaining, 4);
  Bytes r = poll_reply(7, 4, 7);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(Bytes(records[i].bytes, records[i].bytes + kGpsPollRecordSize),
              Bytes(r.begin() + 3 + i * kGpsPollRecordSize, r.begin() + 3 + (i + 1) * kGpsPollRecordSize));
  }
  EXPECT_EQ(sim.requests().back().frame, frame(28, {30}));
  EXPECT_TRUE(log_.contains("RIGD: Read 7 responses, 4 remain"));
  EXPECT_EQ(pending_text(), "");

  struct Bad {
    Bytes reply;
    const char* text;
  };
  // A well-formed reply with one record, except that its status byte reports failure.
  Bytes failed = poll_reply(1, 0, 1);
  failed[0] = 2;
  // 31 exceeds kGpsPollMax, while 8 is below it but above the seven records a reply holds. Both
  // leave a pending text; a failing reply status gives status 1 without one.
  const Bad bad[] = {
      {poll_reply(31, 0, 0), "Read too many responses 31"},
      {poll_reply(8, 0, 7), "Read too many responses 8"},  // more than the reply holds
      {failed, ""},
  };
  for (const Bad& b : bad) {
    sim.set_reply_data(kGpsMsgPollGeolocation, b.reply);
    count = remaining = 0;
    ASSERT_EQ(RG_CMN_DRV_GPS_geolocation_poll(5, &count, &remaining, records, &status), 0);
    EXPECT_EQ(status, 1u) << b.text;
    // A rejected reply must not hand out its count, or a caller would read records that were not
    // filled in.
    EXPECT_EQ(count, 0) << b.text;
    EXPECT_EQ(pending_text(), b.text);
  }
}

}  // namespace
