/*
 * Runs the key command bodies against the driver, with named pipes standing in for the phone's
 * event nodes. The fixture writes the key map and makes the pipes before the driver opens them,
 * then keeps its own end of each. Through that end it reads what was injected and also plays a
 * user pressing keys. Recording is done by a monitor running alongside the tests, so they wait for
 * its log lines before they fetch.
 */
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/rg_bytes.h"
#include "drivers/input/input_devices.h"
#include "drivers/input/key.h"
#include "drivers/tests/phone_files.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/key/key_handlers.h"
#include "server/testing/handler_call.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
// node, type, code, value
using Event = std::tuple<int, int, int, int>;

// Keys 0x10 and 0x11 on node 1, 0x20 on node 2.
constexpr char kMap[] = "1 1 74 10\n1 1 73 11\n2 1 72 20\n";

// Event nodes are FIFOs: what the driver writes comes back to its own reads,
// as an evdev node reports injected events.
class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the driver drop what it holds from an earlier test, so it opens the nodes under this
    // test's root.
    reset();
    rigd_test::write_phone_file(root_.host(kRgKeyMapFile), kMap);
    fs::create_directories(root_.host("/dev/input"));
    for (int n : {1, 2}) {
      std::string p = root_.host("/dev/input/event" + std::to_string(n));
      ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    }
    // Opened by the driver first, so the test's ends find a peer.
    ASSERT_NE(rg_cmn_drv_key_event_nodes_open(), nullptr);
    for (int n : {1, 2}) {
      std::string p = root_.host("/dev/input/event" + std::to_string(n));
      // Opening a FIFO for both reading and writing does not wait for a peer on Linux.
      // Non-blocking mode lets drain() stop at an empty pipe instead of hanging.
      peer_[n] = open(p.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(peer_[n], 0);
    }
  }
  void TearDown() override {
    reset();
    for (int fd : peer_) {
      if (fd >= 0) close(fd);
    }
  }
  static void reset() {
    rg_cmn_drv_key_reset_for_test();
    rg_cmn_drv_input_reset_for_test();
  }
  // Everything written to the nodes so far, taken out of them.
  std::vector<Event> drain() {
    std::vector<Event> out;
    // Node 1 is emptied before node 2, so the result keeps the order within a node but not between
    // nodes.
    for (int n : {1, 2}) {
      struct input_event ev{};
      while (read(peer_[n], &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev)) {
        out.emplace_back(n, ev.type, ev.code, ev.value);
      }
    }
    return out;
  }
  // A user's key event on a node.
  void user(int node, uint16_t code, int32_t value, long sec, long usec = 0) {
    struct input_event ev{};
    // The time stamp matters: the driver picks the last key by it, not by the order of arrival.
    ev.input_event_sec = sec;
    ev.input_event_usec = usec;
    ev.type = EV_KEY;
    ev.code = code;
    ev.value = value;
    ASSERT_EQ(write(peer_[node], &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
  }
  // Waits until the monitor has stored `n` entries since the log was cleared.
  void wait_recorded(size_t n) {
    // Gives up after 1000 waits of 10 ms, about ten seconds.
    for (int i = 0; i < 1000; ++i) {
      size_t stored = 0;
      for (const auto& l : log_.lines()) {
        // Adds 1 for each line that begins with this text. The count covers the whole captured
        // log, so a test that needs a fresh count clears the log first.
        stored += l.text.rfind("RIGD: after write key ring buf", 0) == 0;
      }
      if (stored >= n) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the monitor did not record " << n << " events";
  }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
  // Indexed by node number, so slot 0 stays at -1 and TearDown skips it.
  int peer_[3] = {-1, -1, -1};
};

using Answer = rigd_test::HandlerAnswer;

Answer call(rigd_test::HandlerBody body, const Bytes& payload) {
  // One command number serves for all bodies here, since the body is passed in and not looked up
  // by number.
  return rigd_test::call_handler(body, 0x0045, payload);
}

// One injection request with its expected answer and events. The data and the flag are compared
// only when the code is 6, while the events are compared for refused requests too, where an empty
// list shows that nothing was written.
struct InjectCase {
  const char* name;
  void (*body)(RgRequest*, RgResponseBuilder*);
  Bytes payload;
  uint32_t code;
  Bytes data;
  bool fail_flag;
  std::vector<Event> events;
};
void PrintTo(const InjectCase& c, std::ostream* os) { *os << c.name; }

Bytes many(size_t n) { return Bytes(n, 0x10); }

const InjectCase kInjectCases[] = {
    {"PressSetsBit7", rg_key_press, {0x80, 0x10}, 6, {0}, false, {{1, EV_KEY, 0x74, 1}}},
    {"OtherBitsIgnoredRelease", rg_key_press, {0x7F, 0x10}, 6, {0}, false, {{1, EV_KEY, 0x74, 0}}},
    {"PressOnSecondNode", rg_key_press, {0xFF, 0x20}, 6, {0}, false, {{2, EV_KEY, 0x72, 1}}},
    {"PressUnmapped", rg_key_press, {0x80, 0x42}, 6, {1, 0x42}, true, {}},
    {"PressShort", rg_key_press, {0x80}, 0x80, {}, false, {}},
    {"PressLong", rg_key_press, {0x80, 0x10, 0}, 0x80, {}, false, {}},
    {"CodesTypeEachKey", rg_key_codes, {0x10, 0x11}, 6, {0}, false,
     {{1, EV_KEY, 0x74, 1}, {1, EV_KEY, 0x74, 0}, {1, EV_KEY, 0x73, 1}, {1, EV_KEY, 0x73, 0}}},
    {"CodesStopAtUnmapped", rg_key_codes, {0x20, 0x42, 0x10}, 6, {1, 0x42}, true,
     {{2, EV_KEY, 0x72, 1}, {2, EV_KEY, 0x72, 0}}},
    {"CodesTwenty", rg_key_codes, many(20), 6, {0}, false, {}},
    {"CodesTooMany", rg_key_codes, many(21), 6, {3}, true, {}},
    {"CodesEmpty", rg_key_codes, {}, 0x80, {}, false, {}},
};

class KeyInject : public Keys, public ::testing::WithParamInterface<InjectCase> {};

TEST_P(KeyInject, AnswersAndWritesTheEvents) {
  const InjectCase& c = GetParam();
  Answer a = call(c.body, c.payload);
  EXPECT_EQ(a.code, c.code);
  if (c.code == 6) {
    EXPECT_EQ(a.data, c.data);
    EXPECT_EQ(a.failed(), c.fail_flag);
    EXPECT_EQ(a.error, "");
  }
  std::vector<Event> got = drain();
  if (std::string(c.name) == "CodesTwenty") {
    // Twenty keys, each pressed and released, make 40 events; the case leaves its own event list
    // empty.
    EXPECT_EQ(got.size(), 40u);
  } else {
    EXPECT_EQ(got, c.events);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, KeyInject, ::testing::ValuesIn(kInjectCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Keys, AMapNodeThatWillNotOpenIsADriverFailure) {
  reset();
  // Node 5 has no pipe, so opening it fails. That one node is enough to refuse keys 0x10 and 0x11,
  // although their own node 1 is there.
  rigd_test::write_phone_file(root_.host(kRgKeyMapFile), std::string(kMap) + "5 1 71 30\n");
  Answer a = call(rg_key_press, {0x80, 0x10});
  EXPECT_EQ(a.code, 0x87u);
  EXPECT_EQ(a.error, "Failed to add key event 16. Driver response: 3.");
  a = call(rg_key_codes, {0x11});
  EXPECT_EQ(a.code, 0x87u);
  // This text carries the driver's return value, 0, whereas the one above carries the status, 3.
  EXPECT_EQ(a.error, "Failed to add Key Press event 17 Driver Error = 0");
  EXPECT_TRUE(drain().empty());
}

TEST_F(Keys, LastKeyFollowsTheNewestMappedEvent) {
  EXPECT_EQ(call(rg_fast_key, {}).data, (Bytes{0xFF, 0xFF})) << "no key event since start-up";
  user(2, 0x72, 1, 5);
  user(1, 0x99, 1, 9);  // not in the map
  // A press, value 1 in the event, is reported as state 0. The unmapped event does not count
  // although its time is later.
  EXPECT_EQ(call(rg_fast_key, {0}).data, (Bytes{0x20, 0}));
  // One microsecond past the press at 5 s is enough to make this the newest event.
  user(1, 0x74, 0, 5, 1);
  user(2, 0x72, 0, 5, 0);  // not newer: equal time
  Answer a = call(rg_fast_key, {});
  EXPECT_EQ(a.code, 6u);
  EXPECT_EQ(a.data, (Bytes{0x10, 1}));
  EXPECT_EQ(call(rg_fast_key, {9}).error, "Invalid parameter: 9");
}

TEST_F(Keys, FastKeyRecordsEventsAndRefusesLastKeyMeanwhile) {
  EXPECT_EQ(call(rg_fast_key, {2}).data, (Bytes{1, 0, 0})) << "fetch outside recording";
  user(2, 0x72, 1, 1);  // before the start: not recorded, but the last key
  EXPECT_EQ(call(rg_fast_key, {1}).code, 6u);
  EXPECT_EQ(call(rg_fast_key, {1}).code, 6u) << "a second start does nothing";
  Answer a = call(rg_fast_key, {0});
  EXPECT_EQ(a.code, 0x87u);
  EXPECT_EQ(a.error, "Could not get last key in fast key mode");

  user(1, 0x74, 1, 2);
  user(1, 0x74, 2, 3);  // auto-repeat
  user(1, 0x55, 1, 4);  // unmapped
  user(1, 0x73, 0, 5);
  // Four events were written, but the unmapped one is not stored, so three is all there is to wait
  // for.
  wait_recorded(3);
  // The count is big-endian, 0 then 3. Only value 1 becomes state 0, so the auto-repeat with value
  // 2 comes out as state 1, just like the release.
  EXPECT_EQ(call(rg_fast_key, {2}).data, (Bytes{1, 0, 3, 0x10, 0, 0x10, 1, 0x11, 1}));
  EXPECT_EQ(call(rg_fast_key, {2}).data, (Bytes{1, 0, 0})) << "fetched entries leave the ring";

  EXPECT_EQ(call(rg_fast_key, {3}).code, 6u);
  EXPECT_EQ(call(rg_fast_key, {3}).code, 6u) << "stopping twice is harmless";
  // The release at 5 s was recorded and fetched, yet it still counts as the last key once
  // recording is over.
  EXPECT_EQ(call(rg_fast_key, {0}).data, (Bytes{0x11, 1}));
}

TEST_F(Keys, AFullRingKeepsTheNewest2000) {
  EXPECT_EQ(call(rg_fast_key, {1}).code, 6u);
  // Lets wait_recorded count from zero for this run.
  log_.clear();
  // One node, so the monitor reads them in order. The oldest is key 0x11
  // pressed; the rest alternate 0x10 pressed, 0x11 released.
  user(1, 0x73, 1, 10);
  // Odd i presses 0x10 and even i releases 0x11, with times rising from 11 to 2010 s.
  for (int i = 1; i <= 2000; ++i) {
    if (i % 2) {
      user(1, 0x74, 1, 10 + i);
    } else {
      user(1, 0x73, 0, 10 + i);
    }
  }
  // With the first event that is 2001 stores, one more than the ring holds, so the wait ends only
  // after the oldest has been overwritten.
  wait_recorded(2001);
  Answer a = call(rg_fast_key, {2});
  ASSERT_EQ(a.data.size(), 3u + 4000u);
  EXPECT_EQ(a.data[0], 1);
  EXPECT_EQ(rg_get_be16(a.data.data() + 1), 2000);
  for (int i = 0; i < 2000; ++i) {
    // Index 0 holds the event of i = 1 above, so even indexes are 0x10 pressed. Had the oldest
    // event survived, index 0 would be {0x11, 0}.
    Bytes want = i % 2 ? Bytes{0x11, 1} : Bytes{0x10, 0};
    ASSERT_EQ(Bytes(a.data.begin() + 3 + 2 * i, a.data.begin() + 5 + 2 * i), want) << i;
  }
  EXPECT_EQ(call(rg_fast_key, {3}).code, 6u);
}

}  // namespace
