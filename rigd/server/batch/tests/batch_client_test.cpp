// The batch engine client against a simulated engine on "batch_socket"
// under a private device root: frames both ways, the shared state file and
// the exact responses on the clients' connections.
#include "server/batch/batch_client.h"

#include <sys/file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "batch_engine_sim.h"
#include "devroot/devroot.h"
#include "log/android_log.h"
#include "server/rg_connection.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/testing/wire_answer.h"
#include "server/testing/phone_files.h"
#include "sysops/sysops.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using rigd_test::BatchEngineSim;
using namespace std::chrono_literals;

// Gives each test its own device root, short waits, one listed client and records of log lines and
// shell calls. The simulated engine is created by the first call of engine(), so a test can also
// run without one.
class BatchClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/rigd-batch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/data/local/tmp");
    fs::create_directories(root_ + "/dev/socket");
    platform::set_device_root_for_test(root_);
    // Short enough to run every give-up path: connecting sleeps once for 10 ms, a start on a busy
    // engine gives up after three sleeps of 10 ms, and a missing answer after 500 ms.
    RgBatchTiming t;
    t.connect_tries = 2;
    t.connect_interval = 10ms;
    t.busy_tries = 3;
    t.busy_interval = 10ms;
    t.answer_bound = 500ms;
    rg_batch_set_timing_for_test(t);
    platform::sys::set_observer([this](const std::string& line) {
      // Locked because a command may run on another thread than the test body, as in the state
      // file test.
      std::lock_guard l(journal_mu_);
      journal_.push_back(line);
    });
    // An earlier test's engine connection may have left the exclusion
    // pending in this process: a throwaway client takes it.
    rg_client_list_add(-1);
    rg_client_list_remove(-1);
    ASSERT_EQ(rg_client_list_add(client_.daemon_end()), 1);
  }
  void TearDown() override {
    rg_client_list_remove(client_.daemon_end());
    // Comes before engine_.reset(), so the client side shuts its connection down and its listener
    // ends while the simulated engine still exists. The observer captures this fixture and is
    // removed before the fixture goes away.
    rg_batch_reset_for_test();
    engine_.reset();
    platform::sys::set_observer(nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  BatchEngineSim& engine() {
    if (!engine_) {
      engine_ = std::make_unique<BatchEngineSim>(root_);
      EXPECT_TRUE(engine_->listening());
      // Starts idle; otherwise start and forward requests would be refused as busy.
      engine_->write_state(0);
    }
    return *engine_;
  }
  // Runs the handler on the calling thread, so the response has been sent by the time it is read
  // back. With no response the expectation fails and an empty answer lets the test go on.
  rigd_test::WireAnswer run(const Bytes& payload) {
    auto req = rg_req_build(kRgBatchOpcode, 0x31, 0, payload, client_.daemon_end());
    RG_BATCH_handler_main(req.get());
    auto a = client_.read();
    EXPECT_TRUE(a.has_value());
    return a.value_or(rigd_test::WireAnswer{});
  }
  bool wait_log(const std::string& line) {
    // Polls for up to 500 times 10 ms, about 5 seconds, because the listener thread writes its
    // lines in its own time.
    for (int i = 0; i < 500 && !log_.contains(line); ++i) std::this_thread::sleep_for(10ms);
    return log_.contains(line);
  }
  size_t shell_starts() {
    std::lock_guard l(journal_mu_);
    return static_cast<size_t>(
        std::count(journal_.begin(), journal_.end(), std::string("shell /system/bin/batch")));
  }

  std::string root_;
  std::unique_ptr<BatchEngineSim> engine_;
  rigd_test::ClientPair client_;
  platform::log::Capture log_;
  std::mutex journal_mu_;
  std::vector<std::string> journal_;
};

TEST_F(BatchClient, StartBatchFramesTheRequestAndAnswersWithTheEnginesBody) {
  BatchEngineSim& e = engine();
  e.set_responder([](const BatchEngineSim::Frame&) {
    return std::vector<BatchEngineSim::Frame>{BatchEngineSim::answer(0, {0xAA, 0xBB})};
  });
  // Sub-command 0, p1 0x1234, p2 0x5678, then the two data bytes 01 02.
  auto a = run({0, 0, 0x12, 0x34, 0x56, 0x78, 0x01, 0x02});
  EXPECT_EQ(a.header.code, 6);
  EXPECT_EQ(a.header.flags, 0x82);
  EXPECT_EQ(a.header.tag, 0x31);
  // The engine's status word is passed on as the first two bytes of the body; only the 8 header
  // bytes are cut off.
  EXPECT_EQ(a.payload, (Bytes{0, 0, 0xAA, 0xBB}));
  ASSERT_EQ(e.received().size(), 1u);
  // The length is 14: 12 bytes up to the end of p2 plus 2 of data. The sub-command itself is not
  // sent on.
  EXPECT_EQ(e.received()[0], (Bytes{0, 0, 0, 14, 0, 0x0A, 0x2B, 0xC1, 0x12, 0x34, 0x56, 0x78, 1, 2}));
  EXPECT_TRUE(log_.contains("RIGD: Connected to BATCH engine successfully"));
  EXPECT_TRUE(log_.contains("RIGD: Received BATCH message, id = 0x000a2bc2"));

  e.set_responder([](const BatchEngineSim::Frame&) {
    return std::vector<BatchEngineSim::Frame>{BatchEngineSim::answer(1, {0x09})};
  });
  a = run({0, 0, 0, 1, 0, 2, 0xFF, 0xFE});
  EXPECT_EQ(a.header.code, 6);
  // 0x04 more than the 0x82 above, while the code stays 6: the engine's failure travels in the
  // flags.
  EXPECT_EQ(a.header.flags, 0x86) << "the engine's failure status";
  EXPECT_EQ(a.payload, (Bytes{0, 1, 0x09}));
  EXPECT_TRUE(log_.contains("RIGD: BATCH already initialized"));
  EXPECT_EQ(shell_starts(), 1u) << "the engine is started once";
  // The second command used the first one's connection.
  EXPECT_EQ(e.connections(), 1);
}

TEST_F(BatchClient, RequestsRefusedByLengthOrSubCommand) {
  // Needed even though nothing is sent: the command connects before it checks lengths, and without
  // an engine each case would get the connect error instead.
  engine();
  struct Case {
    Bytes payload;
    uint8_t code;
    std::string text;
  };
  // The second case has 7 bytes; the sub-command takes 2, and the 5 left are one short of what a
  // start needs. The texts are compared with their closing zero, which is part of the payload.
  const Case cases[] = {
      {{0}, 0x80, std::string("Invalid Data Length, expected at least 2 bytes") + '\0'},
      {{0, 0, 1, 2, 3, 4, 5}, 0x80, std::string("Invalid Data Length: 6 requested; 5 remain") + '\0'},
      {{0, 5}, 0x05, ""},
      {{0xFF, 0xFF, 1}, 0x05, ""},
  };
  for (const Case& c : cases) {
    auto a = run(c.payload);
    EXPECT_EQ(a.header.code, c.code);
    EXPECT_EQ(std::string(a.payload.begin(), a.payload.end()), c.text);
  }
  EXPECT_TRUE(engine_->received().empty());
}

TEST_F(BatchClient, StateWordFromTheSharedFile) {
  BatchEngineSim& e = engine();
  struct Case {
    const char* text;
    Bytes answer;
    uint8_t flags;
  };
  // "  ff" is a valid hex number but above 3, "zz" is no number at all, and both answer 0xFFFF
  // with the failure flag. The empty file counts as idle.
  const Case cases[] = {
      {"   3", {0x00, 0x03}, 0x82}, {"   0", {0x00, 0x00}, 0x82}, {"   1", {0x00, 0x01}, 0x82},
      {"   4", {0xFF, 0xFF}, 0x86}, {"  ff", {0xFF, 0xFF}, 0x86}, {"zz", {0xFF, 0xFF}, 0x86},
      {"", {0x00, 0x00}, 0x82},
  };
  for (const Case& c : cases) {
    e.write_state_raw(c.text);
    auto a = run({0, 2});
    EXPECT_EQ(a.header.code, 6) << c.text;
    EXPECT_EQ(a.header.flags, c.flags) << c.text;
    EXPECT_EQ(a.payload, c.answer) << c.text;
  }
  // Locked by the engine: the state cannot be read.
  e.write_state(0);
  // flock locks conflict between separate opens even inside one process, so the test can play the
  // engine's part here.
  int fd = ::open((root_ + kBatchStateFile).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto a = run({0, 2});
  EXPECT_EQ(a.payload, (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(a.header.flags, 0x86);
  ::close(fd);
  // State queries are answered from the file and put nothing on the socket.
  EXPECT_TRUE(e.received().empty());
}

// A link or a FIFO in the state file's place: the state is unknown at once
// and stop writes nothing through it.
TEST_F(BatchClient, StateFileThatIsNoRegularFileIsNeitherReadNorWritten) {
  BatchEngineSim& e = engine();
  const std::string state = root_ + kBatchStateFile;
  const std::string key = root_ + "/pds/security/key";
  fs::create_directories(root_ + "/pds/security");
  for (bool fifo : {false, true}) {
    // Holds a valid state word on purpose: if the link were followed, the query would answer 1 and
    // a stop would change the text to 2.
    std::ofstream(key, std::ios::trunc) << "   1";
    fs::remove(state);
    if (fifo) {
      ASSERT_EQ(mkfifo(state.c_str(), 0644), 0);
    } else {
      // Relative to the link's own directory: three steps up from data/local/tmp is the private
      // root.
      fs::create_symlink("../../../pds/security/key", state);
    }
    // The state query runs first, then the stop.
    for (const Bytes& request : {Bytes{0, 2}, Bytes{0, 1}}) {
      // On another thread, because opening or reading a FIFO can block for good; the test then
      // reports the stall after 1 second instead of hanging.
      auto answered = std::async(std::launch::async, [&] { return run(request); });
      if (answered.wait_for(1s) != std::future_status::ready) {
        ADD_FAILURE() << (fifo ? "fifo" : "link") << " waited";
        // Lets the stalled read end, so the test itself can.
        std::ofstream(state) << "   0";
      }
      auto a = answered.get();
      // Only the state query has a body to compare; the stop is judged by the unchanged file
      // below.
      if (request[1] == 2) {
        EXPECT_EQ(a.payload, (Bytes{0xFF, 0xFF})) << (fifo ? "fifo" : "link");
      }
    }
    EXPECT_EQ(rigd_test::read_phone_file(key), "   1") << (fifo ? "fifo" : "link");
  }
  EXPECT_TRUE(e.received().empty());
}

TEST_F(BatchClient, StopWritesTheStopWordOnlyWhenTheEngineIsBusy) {
  BatchEngineSim& e = engine();
  auto a = run({0, 1});
  EXPECT_EQ(a.header.code, 6);
  EXPECT_TRUE(a.payload.empty());
  // The engine was idle, so the stop returned before writing.
  EXPECT_EQ(e.state_text(), "   0");
  e.write_state(1);
  a = run({0, 1});
  EXPECT_EQ(a.header.code, 6);
  // 0x80 and not the 0x82 of the answers that carry data, since a stop has no body.
  EXPECT_EQ(a.header.flags, 0x80);
  // Written in the same four-character form, in place of "   1".
  EXPECT_EQ(e.state_text(), "   2");
}

TEST_F(BatchClient, ForwardedRequests) {
  BatchEngineSim& e = engine();
  auto a = run({0, 3, 0x10, 0x20});
  EXPECT_EQ(a.header.code, 6);
  EXPECT_EQ(a.payload, (Bytes{0, 0, 0x10, 0x20})) << "the sim echoes the body after status 0";
  // A forward with nothing after the sub-command is allowed and goes out as a bare 8-byte header.
  a = run({0, 4});
  EXPECT_EQ(a.payload, (Bytes{0, 0}));
  auto got = e.received();
  ASSERT_EQ(got.size(), 2u);
  // Sub-command 3 goes out with id 0xA2BC4; the length 10 is the 8 header bytes plus 2 of body.
  EXPECT_EQ(got[0], (Bytes{0, 0, 0, 10, 0, 0x0A, 0x2B, 0xC4, 0x10, 0x20}));
  EXPECT_EQ(got[1], (Bytes{0, 0, 0, 8, 0, 0x0A, 0x2B, 0xC5}));

  // Busy engine: refused at once, nothing sent.
  e.write_state(1);
  a = run({0, 3, 0x10});
  EXPECT_EQ(a.header.code, 6);
  EXPECT_EQ(a.header.flags, 0x86);
  // 0x401, the busy result, as a big-endian word. The code is still success and the flags mark the
  // failure.
  EXPECT_EQ(a.payload, (Bytes{0x04, 0x01}));
  // A start waits for the engine, then gives up with code 7.
  a = run({0, 0, 0, 1, 0, 2, 3, 4});
  EXPECT_EQ(a.header.code, 7);
  EXPECT_EQ(a.header.flags, 0x84);
  EXPECT_TRUE(a.payload.empty());
  // Still the two frames from before: neither refused request reached the engine.
  EXPECT_EQ(e.received().size(), 2u);
}

TEST_F(BatchClient, ReportsGoToEveryClientThatTakesThem) {
  BatchEngineSim& e = engine();
  rigd_test::ClientPair other;
  rigd_test::ClientPair engine_client;  // connects back right after the engine accepts
  ASSERT_EQ(rg_client_list_add(other.daemon_end()), 1);
  // Listed while the engine accepts, so this is the next client after the exclusion was requested
  // and the one that must get no reports.
  e.set_on_accept([&] { rg_client_list_add(engine_client.daemon_end()); });
  // Any command makes the client connect; a state query does so without sending a frame that would
  // bring an answer.
  run({0, 2});
  ASSERT_TRUE(e.wait_connections(1));
  ASSERT_TRUE(e.send(BatchEngineSim::report(0, {0x01, 0x02})));
  // A report with no body still reaches the clients, as a response without data.
  ASSERT_TRUE(e.send(BatchEngineSim::frame(kBatchMsgReport, {})));
  ASSERT_TRUE(e.send(BatchEngineSim::report(5, {})));
  ASSERT_TRUE(e.send(BatchEngineSim::report(3, {})));
  struct Want {
    uint8_t flags;
    Bytes payload;
  };
  // The reports carry 0x01 in the flags as unsolicited. Status 5 adds 0x04 for failure, giving
  // 0x87, while status 3 gives the same 0x83 as status 0.
  const Want want[] = {
      {0x83, {0x80, 0x00, 0x00, 0x00, 0x01, 0x02}},
      {0x81, {}},
      {0x87, {0x80, 0x00, 0x00, 0x05}},
      {0x83, {0x80, 0x00, 0x00, 0x03}},
  };
  // Each client has its own copy of the four reports, in the order the engine sent them.
  for (rigd_test::ClientPair* c : {&client_, &other}) {
    for (const Want& w : want) {
      auto m = c->read();
      ASSERT_TRUE(m);
      EXPECT_EQ(m->header.flags, w.flags);
      EXPECT_EQ(m->header.tag, 0);
      EXPECT_EQ(m->header.opcode, kRgBatchOpcode);
      EXPECT_EQ(m->header.code, 6);
      EXPECT_EQ(m->payload, w.payload);
    }
  }
  EXPECT_FALSE(engine_client.read(200)) << "the engine's own connection takes no reports";
  rg_client_list_remove(other.daemon_end());
  rg_client_list_remove(engine_client.daemon_end());
}

TEST_F(BatchClient, NoEngineThenALateOne) {
  // No socket exists yet, so both connect tries fail and the command answers with the driver
  // error.
  auto a = run({0, 2});
  EXPECT_EQ(a.header.code, 0x87);
  EXPECT_EQ(std::string(a.payload.begin(), a.payload.end()),
            std::string("Error init batch engine") + '\0');
  BatchEngineSim& e = engine();
  a = run({0, 2});
  EXPECT_EQ(a.header.code, 6);
  EXPECT_TRUE(e.wait_connections(1));
  // The first command had already run the shell line, and its failed connect did not clear the
  // started flag.
  EXPECT_EQ(shell_starts(), 1u) << "connecting again does not start the engine again";
}

TEST_F(BatchClient, SilentEngineAndLateAnswers) {
  BatchEngineSim& e = engine();
  // Takes the request but returns no frames, so the command has to run into its 500 ms bound.
  e.set_responder([](const BatchEngineSim::Frame&) { return std::vector<BatchEngineSim::Frame>{}; });
  auto t0 = std::chrono::steady_clock::now();
  auto a = run({0, 3, 0x01});
  EXPECT_EQ(a.header.code, 7);
  EXPECT_EQ(a.header.flags, 0x84);
  EXPECT_TRUE(a.payload.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  // The answer comes after the command gave up: the next command must not
  // take it for its own.
  ASSERT_TRUE(e.send(BatchEngineSim::answer(0, {0x11})));
  // Gives the listener time to put the late answer in the slot, so that the next command really
  // finds it there and has to drop it.
  std::this_thread::sleep_for(100ms);
  e.set_responder([](const BatchEngineSim::Frame&) {
    return std::vector<BatchEngineSim::Frame>{BatchEngineSim::answer(0, {0x22})};
  });
  a = run({0, 3, 0x02});
  EXPECT_EQ(a.header.code, 6);
  // 0x22 is the second command's own answer; had the old frame stayed in the slot, the body would
  // end in 0x11.
  EXPECT_EQ(a.payload, (Bytes{0, 0, 0x22}));
}

TEST_F(BatchClient, EngineHangingUpIsConnectedAgain) {
  BatchEngineSim& e = engine();
  auto a = run({0, 3, 0x01});
  EXPECT_EQ(a.header.code, 6);
  e.hang_up();
  // The line is logged after the descriptor is closed and forgotten, so a command sent after it
  // connects anew and cannot write to the old socket.
  ASSERT_TRUE(wait_log("RIGD ERROR:BATCH engine closed the connection"));
  a = run({0, 3, 0x02});
  EXPECT_EQ(a.header.code, 6);
  EXPECT_EQ(a.payload, (Bytes{0, 0, 0x02}));
  EXPECT_TRUE(e.wait_connections(2));
  // The second connection was made without running the shell line again.
  EXPECT_EQ(shell_starts(), 1u);
}

}  // namespace
