// The message library: header layout, readers, length checks, builder and
// sending, names, value helpers and the log it writes.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/rg_log.h"
#include "common/rg_bytes.h"
#include "log/android_log.h"
#include "server/rg_connection.h"
#include "server/rg_protocol.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/rg_values.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Error texts travel with their terminator, so the payload is one byte longer than the text:
// "driver said 5" has 13 characters and makes 14 bytes.
Bytes with_nul(const std::string& s) {
  Bytes b = bytes_of(s);
  b.push_back(0);
  return b;
}

// A connected pair: the request's connection and the client end to read.
struct Pair {
  // -1 marks an end that was not opened, which the destructor skips. The constructor uses EXPECT
  // because a fatal ASSERT returns from its function and does not compile in a constructor.
  int s[2] = {-1, -1};
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0); }
  ~Pair() {
    for (int fd : s) {
      if (fd >= 0) close(fd);
    }
  }
  // Everything written so far, without blocking.
  Bytes drain() const {
    Bytes out;
    uint8_t buf[4096];
    // Stops at end of stream or when nothing is queued. Without MSG_DONTWAIT the cases that expect
    // no message would hang here. The tests call this after the send has returned on the same
    // thread, so the whole message is already queued.
    for (;;) {
      ssize_t n = recv(s[1], buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
};

TEST(Header, EncodesBigEndianAndCarriesBytesSixAndSeven) {
  RgHeader h;
  h.flags = 0x86;
  h.tag = 0x5a;
  h.opcode = 0x0c2f;
  h.reserved = 0;
  h.code = 0x80;
  // Nonzero and different from each other, so that a codec that clears or swaps these two bytes is
  // caught.
  h.reserved2 = {0x12, 0x34};
  h.length = 0x01020304;
  uint8_t w[kRgHeaderSize];
  rg_header_encode(h, w);
  // In order: flags, tag, opcode (2 bytes), reserved, code, the two bytes of reserved2, length (4
  // bytes), twelve bytes in all.
  const Bytes expected = {0x86, 0x5a, 0x0c, 0x2f, 0x00, 0x80, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(Bytes(w, w + kRgHeaderSize), expected);
  RgHeader back = rg_header_decode(w);
  EXPECT_EQ(back.opcode, 0x0c2f);
  EXPECT_EQ(back.length, 0x01020304u);
  EXPECT_EQ(back.reserved2[0], 0x12);
  EXPECT_EQ(back.reserved2[1], 0x34);
  EXPECT_EQ(back.tag, 0x5a);
  EXPECT_EQ(back.code, 0x80);
}

// What a handler did to its builder, and the exact message that must reach
// the client (or nothing).
struct SendCase {
  const char* name;
  Bytes request_payload;
  // Goes in as the third argument of rg_req_build and ends up in the request's header.code, where
  // the sender looks for kRgReqNoResponse.
  uint8_t request_flags;
  std::function<void(RgResponseBuilder*, RgRequest*)> handler;
  Bytes expected;  // whole message; empty: nothing is sent
};
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

// Builds an expected message with the library's own encoder, so these comparisons rest on the
// Header test, which pins the layout byte by byte. The length is taken from the payload, and
// reserved fields keep their defaults.
Bytes message(uint8_t flags, uint8_t tag, uint16_t opcode, uint8_t code, const Bytes& payload) {
  RgHeader h;
  h.flags = flags;
  h.tag = tag;
  h.opcode = opcode;
  h.code = code;
  h.length = static_cast<uint32_t>(payload.size());
  Bytes m(kRgHeaderSize);
  rg_header_encode(h, m.data());
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

constexpr uint16_t kOp = 0x0039;
constexpr uint8_t kTag = 0x42;

class Send : public ::testing::TestWithParam<SendCase> {};

// Follows the path of a real command: build the request, let the handler fill the builder, then
// send. Comparing the whole stream also catches stray bytes, and an empty expectation proves that
// nothing was written.
TEST_P(Send, WritesExactMessage) {
  const SendCase& c = GetParam();
  Pair p;
  auto req = rg_req_build(kOp, kTag, c.request_flags, c.request_payload, p.s[0]);
  ASSERT_TRUE(req);
  RgResponsePtr b = rg_rsp_make();
  ASSERT_TRUE(b);
  platform::log::Capture log;
  c.handler(b.get(), req.get());
  rg_rsp_send(b.get(), req.get());
  EXPECT_EQ(p.drain(), c.expected);
}

// The flag byte is built from bits: 0x80 is in each response, 0x02 is added when a payload follows
// and 0x04 for a failure. A success with data is thus 0x82, and a failure with text 0x86. A code
// never set goes out as 0x92 and counts as a failure.
INSTANTIATE_TEST_SUITE_P(
    Responses, Send,
    ::testing::Values(
        SendCase{"TwoByteLengthCheckFails", {1, 2, 3}, 0,
                 [](RgResponseBuilder* b, RgRequest* r) {
                   // Three bytes against the two expected: the check returns 0 and leaves code
                   // 0x80 and its text in the builder, so the handler has nothing more to set.
                   EXPECT_EQ(rg_req_check_length_equal(r, 2, b), 0);
                 },
                 message(0x86, kTag, kOp, 0x80,
                         with_nul("Invalid Data Length, expected 2 bytes"))},
        SendCase{"SuccessWithoutData", {}, 0,
                 [](RgResponseBuilder* b, RgRequest*) { rg_rsp_set_code(b, 6); },
                 message(0x80, kTag, kOp, 6, {})},
        SendCase{"SuccessWithData", {}, 0,
                 [](RgResponseBuilder* b, RgRequest*) {
                   // Eight bytes are allocated but 1 + 2 + 4 = 7 are written. The message carries
                   // 7, so its length comes from the write cursor and not from the allocation.
                   ASSERT_EQ(rg_rsp_alloc_data(b, 8), 1);
                   rg_rsp_put_u8(b, 0xab);
                   rg_rsp_put_u16(b, 0x1234);
                   rg_rsp_put_u32(b, 0xdeadbeef);
                   rg_rsp_set_code(b, 6);
                 },
                 message(0x82, kTag, kOp, 6, {0xab, 0x12, 0x34, 0xde, 0xad, 0xbe, 0xef})},
        SendCase{"CodeNeverSetIsAFailure", {}, 0, [](RgResponseBuilder*, RgRequest*) {},
                 message(0x84, kTag, kOp, 0x92, {})},
        SendCase{"SuccessMarkedFailedWithoutData", {}, 0,
                 [](RgResponseBuilder* b, RgRequest*) {
                   rg_rsp_set_code(b, 6);
                   // The flag alone turns the response into a failure: the flag byte becomes 0x84
                   // while the code stays 6.
                   rg_rsp_set_flags(b, kRgRspFailure);
                 },
                 message(0x84, kTag, kOp, 6, {})},
        SendCase{"SuccessMarkedFailedWithData", {}, 0,
                 [](RgResponseBuilder* b, RgRequest*) {
                   ASSERT_EQ(rg_rsp_alloc_data(b, 1), 1);
                   rg_rsp_put_u8(b, 7);
                   rg_rsp_set_code(b, 6);
                   // With no error text set, the data is kept as the payload, so 0x84 gains the
                   // 0x02 bit and becomes 0x86.
                   rg_rsp_set_flags(b, kRgRspFailure);
                 },
                 message(0x86, kTag, kOp, 6, {7})},
        SendCase{"FlagsClearedByZero", {}, 0,
                 [](RgResponseBuilder* b, RgRequest*) {
                   rg_rsp_set_code(b, 6);
                   rg_rsp_set_flags(b, kRgRspFailure);
                   // The flags are replaced, not added to: a zero takes back the failure set just
                   // before, and the message is an ordinary success.
                   rg_rsp_set_flags(b, 0);
                 },
                 message(0x80, kTag, kOp, 6, {})},
        SendCase{"FailedCheckAfterDataSendsTextOnly", {9}, 0,
                 [](RgResponseBuilder* b, RgRequest* r) {
                   ASSERT_EQ(rg_rsp_alloc_data(b, 4), 1);
                   rg_rsp_put_u32(b, 0x01020304);
                   // Takes the one byte of the request, so none remain and the check for four must
                   // fail. That failure puts the write cursor back to 0, which drops the four data
                   // bytes already written and leaves the text as the whole payload.
                   rg_req_get_u8(r);
                   EXPECT_EQ(rg_req_check_remaining_min(r, 4, b), 0);
                   EXPECT_EQ(b->write_cursor, 0u);
                 },
                 message(0x86, kTag, kOp, 0x80,
                         with_nul("Invalid Data Length: 4 requested; 0 remain"))},
        SendCase{"ErrorTextReplacesData", {}, 0,
                 [](RgResponseBuilder* b, RgRequest*) {
                   ASSERT_EQ(rg_rsp_alloc_data(b, 4), 1);
                   rg_rsp_put_u32(b, 1);
                   // Setting an error outright discards earlier data in the same way as a failed
                   // check does.
                   rg_rsp_set_error(b, 0x87, "driver said %d", 5);
                 },
                 message(0x86, kTag, kOp, 0x87, with_nul("driver said 5"))},
        SendCase{"NoResponseWantedEvenOnFailure", {}, kRgReqNoResponse,
                 [](RgResponseBuilder* b, RgRequest*) { rg_rsp_set_error(b, 0x87, "bad"); }, {}},
        SendCase{"DeletedRequestGetsNothing", {}, 0,
                 [](RgResponseBuilder* b, RgRequest* r) {
                   rg_rsp_set_code(b, 6);
                   // Marked after the code is set, as when a request is deleted while its handler
                   // is still running. The finished response is then not sent.
                   r->deleted = 1;
                 },
                 {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Send, DeletedRequestIsMarkedNoResponseAndLogged) {
  Pair p;
  auto req = rg_req_build(kOp, kTag, 0, {}, p.s[0]);
  RgResponsePtr b = rg_rsp_make();
  rg_rsp_set_code(b.get(), 6);
  req->deleted = 1;
  platform::log::Capture log;
  rg_rsp_send(b.get(), req.get());
  // The sender does not return early on a deleted request: it sets the no-response bit in the
  // request's own header and then takes the usual path for that bit, which is why both log lines
  // appear. The request stays unanswered.
  EXPECT_EQ(req->header.code & kRgReqNoResponse, kRgReqNoResponse);
  EXPECT_TRUE(log.contains(
      "RIGD ERROR:Error, tried to send RIGD response for a request marked to be deleted. Setting "
      "header to indicate no response required"));
  EXPECT_TRUE(log.contains("RIGD: RIGD Header indicates no response needed"));
  EXPECT_FALSE(req->answered);
}

TEST(Send, UnsolicitedGoesToEveryListedClientWithTagZero) {
  Pair a, c, excluded;
  ASSERT_EQ(rg_client_list_add(a.s[0]), 1);
  ASSERT_EQ(rg_client_list_add(c.s[0]), 1);
  // Has to come before the add it applies to: the next socket is listed but receives no
  // unsolicited messages.
  rg_exclude_next_client();
  ASSERT_EQ(rg_client_list_add(excluded.s[0]), 1);
  Pair origin;
  // The request comes from a socket that is not on the list, which shows that an unsolicited
  // message goes to the list and not back to the requester.
  auto req = rg_req_build(kOp, kTag, 0, {}, origin.s[0]);
  RgResponsePtr b = rg_rsp_make();
  ASSERT_EQ(rg_rsp_alloc_data(b.get(), 2), 1);
  rg_rsp_put_u16(b.get(), 0x0102);
  rg_rsp_set_code(b.get(), 6);
  rg_rsp_set_flags(b.get(), kRgRspUnsolicited);
  rg_rsp_send(b.get(), req.get());
  // 0x83 is 0x82 with the unsolicited bit 0x01. The tag is 0 and not the request's 0x42, since the
  // message answers no client's request.
  Bytes expected = message(0x83, 0, kOp, 6, {0x01, 0x02});
  EXPECT_EQ(a.drain(), expected);
  EXPECT_EQ(c.drain(), expected);
  EXPECT_TRUE(excluded.drain().empty());
  EXPECT_TRUE(origin.drain().empty());
  // The client list is shared by the whole process. Entries left behind would outlive the sockets
  // closed by Pair and be written to by a later unsolicited send.
  rg_client_list_remove(a.s[0]);
  rg_client_list_remove(c.s[0]);
  rg_client_list_remove(excluded.s[0]);
  EXPECT_EQ(rg_client_count(), 0u);
}

TEST(Readers, BigEndianFieldsAndBoundsAtTheEnd) {
  const Bytes payload = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  auto req = rg_req_build(1, 0, 0, payload);
  EXPECT_EQ(rg_req_get_length(req.get()), 7u);
  EXPECT_EQ(rg_req_get_u8(req.get()), 0x01);
  EXPECT_EQ(rg_req_get_u16(req.get()), 0x0203);
  // One and two bytes have been read, so the pointer stands at offset 3; taking it does not move
  // the cursor, as the next read still begins with 0x04.
  EXPECT_EQ(*rg_req_get_cursor_ptr(req.get()), 0x04);
  EXPECT_EQ(rg_req_get_u32(req.get()), 0x04050607u);
  EXPECT_EQ(rg_req_get_remaining(req.get()), 0u);
  // Past the end: zeros, cursor stays at the end, nothing outside is read.
  EXPECT_EQ(rg_req_get_u32(req.get()), 0u);
  EXPECT_EQ(rg_req_get_remaining(req.get()), 0u);
  EXPECT_EQ(req->cursor, 7u);
  // Here 7 - 100 would wrap to a huge unsigned count, so the remaining length must be clamped to 0
  // and the pointer to the end of the payload.
  req->cursor = 100;  // a cursor past the end also has nothing left
  EXPECT_EQ(rg_req_get_remaining(req.get()), 0u);
  EXPECT_EQ(rg_req_get_cursor_ptr(req.get()), req->payload.get() + 7);
}

TEST(Readers, PartialReadTakesWhatIsLeftThenZeros) {
  auto req = rg_req_build(1, 0, 0, Bytes{0xaa, 0xbb});
  // The two bytes present fill the high half and zeros the low half, as if the payload went on
  // with zeros.
  EXPECT_EQ(rg_req_get_u32(req.get()), 0xaabb0000u);
  // Filled with ones beforehand, so the zeros seen afterwards must have been written by the
  // reader.
  uint8_t dst[4] = {1, 1, 1, 1};
  rg_req_get_bytes(req.get(), dst, 4);
  EXPECT_EQ(Bytes(dst, dst + 4), Bytes(4, 0));
  auto empty = rg_req_build(1, 0, 0, {});
  EXPECT_EQ(rg_req_get_remaining(empty.get()), 0u);
  // Even an empty payload gives a pointer that can be read, and it points at a zero byte.
  EXPECT_EQ(*rg_req_get_cursor_ptr(empty.get()), 0);
  EXPECT_EQ(rg_req_get_u16(empty.get()), 0);
}

// Which check, payload length, bytes consumed first, n, and the outcome.
struct CheckCase {
  const char* name;
  // The four checks share this signature, so one table drives them all. The request is const: a
  // check leaves the cursor where it was.
  int (*check)(const RgRequest*, uint32_t, RgResponseBuilder*);
  uint32_t length;
  uint32_t consumed;
  uint32_t n;
  const char* failure_text;  // null: passes
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class LengthCheck : public ::testing::TestWithParam<CheckCase> {};

// A check that passes must leave the builder untouched, code unset and no text, so that a handler
// can run several in a row and still set its own result.
TEST_P(LengthCheck, PassesOrSets0x80WithItsText) {
  const CheckCase& c = GetParam();
  auto req = rg_req_build(1, 0, 0, Bytes(c.length, 0x55));
  req->cursor = c.consumed;
  RgResponsePtr b = rg_rsp_make();
  int r = c.check(req.get(), c.n, b.get());
  if (c.failure_text == nullptr) {
    EXPECT_EQ(r, 1);
    EXPECT_EQ(rg_rsp_get_code(b.get()), kRgCodeNotSet);
    EXPECT_EQ(rg_rsp_get_error(b.get()), nullptr);
  } else {
    EXPECT_EQ(r, 0);
    EXPECT_EQ(rg_rsp_get_code(b.get()), kRgCodeInvalidLength);
    ASSERT_NE(rg_rsp_get_error(b.get()), nullptr);
    EXPECT_STREQ(rg_rsp_get_error(b.get()), c.failure_text);
  }
  // Without a builder the check still answers, and touches nothing.
  EXPECT_EQ(c.check(req.get(), c.n, nullptr), c.failure_text == nullptr ? 1 : 0);
}

// With six bytes and two consumed, four remain: asking for exactly 3 or at least 5 fails, asking
// for 4 passes. The length checks look at the whole payload, so six bytes pass as 6 even when all
// are consumed. The last text shows -1 because the count is printed as a signed number.
INSTANTIATE_TEST_SUITE_P(
    Checks, LengthCheck,
    ::testing::Values(
        CheckCase{"RemainingEqualPass", rg_req_check_remaining_equal, 6, 2, 4, nullptr},
        CheckCase{"RemainingEqualFail", rg_req_check_remaining_equal, 6, 2, 3,
                  "Invalid Data Length: 3 requested; 4 remain"},
        CheckCase{"RemainingMinPass", rg_req_check_remaining_min, 6, 2, 4, nullptr},
        CheckCase{"RemainingMinFail", rg_req_check_remaining_min, 6, 2, 5,
                  "Invalid Data Length: 5 requested; 4 remain"},
        CheckCase{"RemainingOfEmpty", rg_req_check_remaining_min, 0, 0, 1,
                  "Invalid Data Length: 1 requested; 0 remain"},
        CheckCase{"LengthEqualIgnoresCursor", rg_req_check_length_equal, 6, 6, 6, nullptr},
        CheckCase{"LengthEqualFail", rg_req_check_length_equal, 3, 0, 2,
                  "Invalid Data Length, expected 2 bytes"},
        CheckCase{"LengthMinPass", rg_req_check_length_min, 3, 0, 2, nullptr},
        CheckCase{"LengthMinFail", rg_req_check_length_min, 1, 0, 2,
                  "Invalid Data Length, expected at least 2 bytes"},
        // Unsigned comparison: a huge request never passes as "negative".
        CheckCase{"LengthMinHuge", rg_req_check_length_min, 1, 0, 0xFFFFFFFFu,
                  "Invalid Data Length, expected at least -1 bytes"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ErrorText, FirstTextWinsAndLaterCodeStillChanges) {
  RgResponsePtr b = rg_rsp_make();
  platform::log::Capture log;
  rg_rsp_set_error(b.get(), 0x85, "first %d", 1);
  // The second call is dropped as a whole: neither its text nor its code 0x87 is taken, and the
  // log keeps what it tried to set. A plain rg_rsp_set_code can still change the code afterwards,
  // and the first text stays.
  rg_rsp_set_error(b.get(), 0x87, "second %d", 2);
  EXPECT_EQ(rg_rsp_get_code(b.get()), 0x85u);
  EXPECT_STREQ(rg_rsp_get_error(b.get()), "first 1");
  EXPECT_TRUE(log.contains(
      "RIGD: Tried to set error string while one already existed. Try to set: second 2, Current: "
      "first 1"));
  rg_rsp_set_code(b.get(), 0x07);
  EXPECT_EQ(rg_rsp_get_code(b.get()), 0x07u);
  EXPECT_STREQ(rg_rsp_get_error(b.get()), "first 1");
}

TEST(ErrorText, CutAt999Characters) {
  RgResponsePtr b = rg_rsp_make();
  std::string big(1500, 'z');
  // 1500 characters are formatted, the first 999 are kept, and strlen shows that the result is
  // still terminated.
  rg_rsp_set_error(b.get(), 0x87, "%s", big.c_str());
  EXPECT_EQ(std::strlen(rg_rsp_get_error(b.get())), 999u);
}

// The getters follow the driver modules' contract: write a text into the buffer of the given
// length and return 0, or return another value on failure.
int getter_pending(size_t len, char* buf) {
  std::snprintf(buf, len, "%s", "open gps0 failed; errno 5");
  return 0;
}
// Succeeds with an empty string, so the handler's text is followed by the separator alone.
int getter_empty(size_t len, char* buf) {
  std::memset(buf, 0, len);
  return 0;
}
// Leaves the buffer unwritten, so the response must report the returned number and not read the
// buffer.
int getter_fails(size_t, char*) { return -4; }
// A getter that fills every byte it is given, terminator or not.
int getter_unterminated(size_t len, char* buf) {
  // No zero byte is written, so the caller has to bound the text itself.
  std::memset(buf, 'q', len);
  return 0;
}

struct DriverCase {
  const char* name;
  RgErrorStringGetter getter;
  std::string expected;
};
void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

class DriverText : public ::testing::TestWithParam<DriverCase> {};

// The getter runs while the error is being set, and its text is joined to the handler's with "; ".
// Whatever the getter does, the handler's text comes first and the code stays as given.
TEST_P(DriverText, HandlerTextThenModuleText) {
  RgResponsePtr b = rg_rsp_make();
  rg_rsp_set_driver_error(b.get(), 0x87, GetParam().getter,
                          "Failure reported by driver, err = %d, status = %d", 1, 2);
  EXPECT_EQ(rg_rsp_get_code(b.get()), 0x87u);
  ASSERT_NE(rg_rsp_get_error(b.get()), nullptr);
  EXPECT_EQ(std::string(rg_rsp_get_error(b.get())), GetParam().expected);
}

// Matches the format and the arguments 1 and 2 passed by the test above; both have to change
// together.
const std::string kHandlerText = "Failure reported by driver, err = 1, status = 2";

// In the last case the handler's text is 47 characters and the separator 2, so 950 of the 'q's fit
// before the cut at 999.
INSTANTIATE_TEST_SUITE_P(
    Getters, DriverText,
    ::testing::Values(
        DriverCase{"Pending", getter_pending, kHandlerText + "; open gps0 failed; errno 5"},
        DriverCase{"NothingPending", getter_empty, kHandlerText + "; "},
        DriverCase{"NoGetter", nullptr, kHandlerText + "; Driver function pointer null"},
        DriverCase{"GetterFails", getter_fails,
                   kHandlerText + "; Error getting driver error string = -4"},
        DriverCase{"UnterminatedIsCutAt999", getter_unterminated,
                   (kHandlerText + "; " + std::string(1000, 'q')).substr(0, 999)}),
    [](const auto& p) { return std::string(p.param.name); });

// The answer helpers pick the code from the driver's outcome and keep the
// same text as the general form.
TEST(DriverText, AnswerHelpersPickTheCodeFromTheOutcome) {
  // Each outcome is err, then status. With err 0, status 1 or 2 gives 0x85 and status 3 gives
  // 0x87. A nonzero err gives 0x87 whatever the status, as {5, 0} shows.
  struct Case {
    RgDriverStatus outcome;
    uint32_t code;
  } cases[] = {{{0, 1}, 0x85}, {{0, 2}, 0x85}, {{0, 3}, 0x87}, {{5, 0}, 0x87}, {{-1, 4}, 0x87}};
  for (const Case& c : cases) {
    RgResponsePtr b = rg_rsp_make();
    rg_rsp_driver_outcome(b.get(), c.outcome, getter_pending, "err = %d, status = %d",
                          c.outcome.err, static_cast<int>(c.outcome.status));
    EXPECT_EQ(rg_rsp_get_code(b.get()), c.code) << c.outcome.err << "/" << c.outcome.status;
    EXPECT_EQ(std::string(rg_rsp_get_error(b.get())),
              "err = " + std::to_string(c.outcome.err) + ", status = " +
                  std::to_string(c.outcome.status) + "; open gps0 failed; errno 5");
  }
  RgResponsePtr b = rg_rsp_make();
  // This helper takes no code and no outcome: it answers 0x87 by itself and still appends the
  // getter's text.
  rg_rsp_driver_failed(b.get(), getter_pending, "Failure reported by driver, err = %d", 1);
  EXPECT_EQ(rg_rsp_get_code(b.get()), 0x87u);
  EXPECT_EQ(std::string(rg_rsp_get_error(b.get())),
            "Failure reported by driver, err = 1; open gps0 failed; errno 5");
}

TEST(Builder, DataAllocatedOnceAndWritesNeverPassCapacity) {
  RgResponsePtr b = rg_rsp_make();
  rg_rsp_put_u32(b.get(), 1);  // nothing allocated: dropped
  EXPECT_EQ(b->write_cursor, 0u);
  ASSERT_EQ(rg_rsp_alloc_data(b.get(), 3), 1);
  rg_rsp_put_u16(b.get(), 0x0102);
  // Two of the three bytes are used. A write that does not fit leaves no half behind and does not
  // move the cursor, so the single byte that follows still lands at offset 2.
  rg_rsp_put_u16(b.get(), 0x0304);  // would pass the end: dropped whole
  rg_rsp_put_u8(b.get(), 0x05);
  EXPECT_EQ(b->write_cursor, 3u);
  EXPECT_EQ(Bytes(rg_rsp_get_data(b.get()), rg_rsp_get_data(b.get()) + 3), (Bytes{1, 2, 5}));
  // A second allocation returns 0 and records code 0x8a with its text, so a handler that stops on
  // 0 already has its failure set.
  EXPECT_EQ(rg_rsp_alloc_data(b.get(), 3), 0);
  EXPECT_EQ(rg_rsp_get_code(b.get()), 0x8au);
  EXPECT_STREQ(rg_rsp_get_error(b.get()), "Attempted to allocate response data twice");
}

TEST(Builder, FailureMeansFlagOrCodeOtherThanSuccessAndUnset) {
  RgResponsePtr b = rg_rsp_make();
  // An unset code is not a failure to this query, although sending such a builder reports one, as
  // the CodeNeverSetIsAFailure case shows.
  EXPECT_EQ(rg_rsp_is_failure(b.get()), 0);  // never set
  rg_rsp_set_code(b.get(), 6);
  EXPECT_EQ(rg_rsp_is_failure(b.get()), 0);
  rg_rsp_set_code(b.get(), 3);
  EXPECT_EQ(rg_rsp_is_failure(b.get()), 1);
  rg_rsp_set_code(b.get(), 6);
  // The code is 6 again, so the failure reported next comes from the flag alone.
  rg_rsp_set_flags(b.get(), kRgRspFailure);
  EXPECT_EQ(rg_rsp_is_failure(b.get()), 1);
}

TEST(Crc32, MatchesZlibOnFixedAndRandomInputsFedInPieces) {
  const std::string abc = "abc";
  // The state passed by pointer is the running register and has to start at the preset; the return
  // value is the finished checksum of what was fed so far. That lets a caller feed pieces and use
  // the last result.
  uint32_t s = kRgCrc32Preset;
  EXPECT_EQ(rg_crc32_update(reinterpret_cast<const uint8_t*>(abc.data()), 3, &s), 0x352441C2u);
  const std::string check = "123456789";
  s = kRgCrc32Preset;
  // 0xCBF43926 is the published check value of CRC-32 for these nine digits.
  EXPECT_EQ(rg_crc32_update(reinterpret_cast<const uint8_t*>(check.data()), 9, &s), 0xCBF43926u);
  s = kRgCrc32Preset;
  // A null pointer is accepted with length 0, and the checksum of nothing is 0.
  EXPECT_EQ(rg_crc32_update(nullptr, 0, &s), 0u);

  // The fixed seed gives the same data and the same pieces on each run, so a failure can be
  // repeated.
  std::mt19937 rng(1234);
  for (int round = 0; round < 20; ++round) {
    Bytes data(rng() % 5000);
    for (auto& x : data) x = static_cast<uint8_t>(rng());
    auto state = rg_crc32_new(nullptr);
    ASSERT_TRUE(state);
    // Stands for the checksum of no data, which is 0: a round that draws size 0 never enters the
    // loop below, and zlib also gives 0 for it.
    uint32_t got = ~kRgCrc32Preset;
    size_t at = 0;
    while (at < data.size()) {
      // Pieces of 1 to 700 bytes, the last one cut to what is left.
      size_t n = std::min<size_t>(data.size() - at, 1 + rng() % 700);
      got = rg_crc32_update(data.data() + at, n, state.get());
      at += n;
    }
    uint32_t want = static_cast<uint32_t>(
        crc32(0L, data.empty() ? Z_NULL : data.data(), static_cast<uInt>(data.size())));
    EXPECT_EQ(got, want) << "size " << data.size();
    // Takes the owner by reference and empties it, so the caller is not left with a dangling
    // pointer.
    rg_crc32_free(state);
    EXPECT_FALSE(state);
  }
}

struct FixedCase {
  float x;
  Bytes expected;
};

TEST(Values, FloatToFixedAppendsSignMagnitudeThenFraction) {
  // The first two bytes hold the whole part as sign and magnitude, the last two the fraction in
  // 65536ths: -2.25 gives 0x8002 and 0.25 * 65536 = 0x4000. The sign sits in the whole part, so
  // -0.5 has a plain 0 there. Past 32767 the whole part stops at 0x7fff with its sign and the
  // fraction becomes 0; NaN gives all zeros.
  const FixedCase cases[] = {
      {1.5f, {0x00, 0x01, 0x80, 0x00}},
      {-2.25f, {0x80, 0x02, 0x40, 0x00}},
      {40000.0f, {0x7f, 0xff, 0x00, 0x00}},
      {-40000.0f, {0xff, 0xff, 0x00, 0x00}},
      {-0.5f, {0x00, 0x00, 0x80, 0x00}},
      {-0.0f, {0x00, 0x00, 0x00, 0x00}},
      {32767.75f, {0x7f, 0xff, 0xc0, 0x00}},
      {-32767.0f, {0xff, 0xff, 0x00, 0x00}},
      {std::numeric_limits<float>::infinity(), {0x7f, 0xff, 0x00, 0x00}},
      {std::numeric_limits<float>::quiet_NaN(), {0x00, 0x00, 0x00, 0x00}},
  };
  platform::log::Capture log;
  for (const FixedCase& c : cases) {
    RgResponsePtr b = rg_rsp_make();
    ASSERT_EQ(rg_rsp_alloc_data(b.get(), 4), 1);
    rg_float_to_fixed(b.get(), c.x);
    EXPECT_EQ(Bytes(b->data.get(), b->data.get() + b->write_cursor), c.expected) << c.x;
  }
  // These four lines come from the -2.25 case. The parts are logged with their sign before
  // conversion, the converted halves in hex.
  EXPECT_TRUE(log.contains("RIGD: integer_part            = -2.000000"));
  EXPECT_TRUE(log.contains("RIGD: fraction_part           = -0.250000"));
  EXPECT_TRUE(log.contains("RIGD: converted_integer_part  = 8002"));
  EXPECT_TRUE(log.contains("RIGD: converted_fraction_part = 4000"));
}

TEST(Values, SignMagnitudeAndPlainBufferWriters) {
  EXPECT_EQ(rg_int_to_sign_magnitude(-5), 0x80000005u);
  EXPECT_EQ(rg_int_to_sign_magnitude(5), 5u);
  // The magnitude 2^31 does not fit in 31 bits, so the sign bit is all that remains.
  EXPECT_EQ(rg_int_to_sign_magnitude(std::numeric_limits<int32_t>::min()), 0x80000000u);
  uint8_t buf[11] = {};
  // The position is shared by the writers, and each moves it by its own width: 1 + 2 + 4 + 4 = 11.
  // They get no buffer size, so the caller must provide the room.
  size_t pos = 0;
  rg_buf_put_u8(buf, &pos, 0x01);
  rg_buf_put_u16(buf, &pos, 0x0203);
  rg_buf_put_u32(buf, &pos, 0x04050607);
  const uint8_t tail[] = {0x08, 0x09, 0x0a, 0x0b};
  rg_buf_put_bytes(buf, &pos, tail, 4);
  EXPECT_EQ(pos, 11u);
  EXPECT_EQ(Bytes(buf, buf + 11), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // Offset 3 is where the 32-bit value was written, after one and two bytes.
  size_t rpos = 3;
  EXPECT_EQ(rg_buf_get_u32(buf, &rpos), 0x04050607u);
  EXPECT_EQ(rpos, 7u);
}

// A request payload as a name, and what comes of it.
struct NameCase {
  const char* name;
  Bytes payload;
  // The empty string can serve as the mark of failure because an empty name is itself refused.
  std::string expected;  // empty: fails
  uint32_t code;         // on failure
  const char* text;      // on failure
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class AsciiName : public ::testing::TestWithParam<NameCase> {};

TEST_P(AsciiName, DefaultDirectoryOrError) {
  const NameCase& c = GetParam();
  auto req = rg_req_build(1, 0, 0, c.payload);
  RgResponsePtr b = rg_rsp_make();
  // On failure the reader returns nothing and has already set code and text, so a handler can just
  // return.
  auto name = rg_req_get_ascii_filename(req.get(), b.get());
  if (!c.expected.empty()) {
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, c.expected);
    EXPECT_EQ(rg_rsp_get_error(b.get()), nullptr);
  } else {
    EXPECT_FALSE(name);
    EXPECT_EQ(rg_rsp_get_code(b.get()), c.code);
    EXPECT_STREQ(rg_rsp_get_error(b.get()), c.text);
  }
}

// A missing terminator gives 0x85, also when no bytes are left at all. A terminated but empty name
// is a different failure, 0x87. A name that starts with "/" is kept, and any other gets the
// default directory in front.
INSTANTIATE_TEST_SUITE_P(
    Names, AsciiName,
    ::testing::Values(
        NameCase{"Relative", with_nul("a.txt"), "/data/local/k9t/a.txt", 0, nullptr},
        NameCase{"Absolute", with_nul("/x"), "/x", 0, nullptr},
        NameCase{"CutAtFirstZero", Bytes{'a', 0, 'b', 0}, "/data/local/k9t/a", 0, nullptr},
        NameCase{"OneZeroByte", Bytes{0}, "", 0x87, "Check absolute path error!"},
        NameCase{"NoTerminator", bytes_of("abc"), "", 0x85, "NULL missing in filename"},
        NameCase{"NothingLeft", Bytes{}, "", 0x85, "NULL missing in filename"}),
    [](const auto& p) { return std::string(p.param.name); });

// Names travel high byte first: 'a' becomes 00 61, and the terminator is two zero bytes.
Bytes ucs2be(const std::u16string& s, bool terminate) {
  Bytes b;
  for (char16_t c : s) rg_append_be16(&b, c);
  if (terminate) b.insert(b.end(), {0, 0});
  return b;
}

// The form the wide readers return: 16-bit units in host order, with the terminating zero counted
// in the vector.
std::vector<uint16_t> units(const std::u16string& s) {
  std::vector<uint16_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

struct WideCase {
  const char* name;
  Bytes payload;
  // Picks the reader: the one that adds a terminator when set, otherwise the one that requires it
  // in the payload.
  bool add_nul;
  std::u16string expected;  // empty: fails
  uint32_t code;
  const char* text;
};
void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

class WideName : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideName, HostOrderWithDefaultDirectoryOrError) {
  const WideCase& c = GetParam();
  auto req = rg_req_build(1, 0, 0, c.payload);
  RgResponsePtr b = rg_rsp_make();
  platform::log::Capture log;
  auto name = c.add_nul ? rg_req_get_wide_filename_nul(req.get(), b.get())
                        : rg_req_get_wide_filename(req.get(), b.get());
  if (!c.expected.empty()) {
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, units(c.expected));
  } else {
    EXPECT_FALSE(name);
    EXPECT_EQ(rg_rsp_get_code(b.get()), c.code);
    EXPECT_STREQ(rg_rsp_get_error(b.get()), c.text);
  }
}

// Five bytes: 00 61, 00 00 and a lone 41 that cannot form a unit and must be ignored.
Bytes odd_tail() {
  Bytes b = ucs2be(u"a", true);
  b.push_back(0x41);
  return b;
}

// A single byte holds no whole unit, so no terminator is found and the code is 0x85. With the
// adding reader an empty payload does get its terminator, so it fails later as an empty name, with
// 0x87.
INSTANTIATE_TEST_SUITE_P(
    Names, WideName,
    ::testing::Values(
        WideCase{"Relative", ucs2be(u"a.txt", true), false, u"/data/local/k9t/a.txt", 0, nullptr},
        WideCase{"Absolute", ucs2be(u"/x\u00e9", true), false, u"/x\u00e9", 0, nullptr},
        WideCase{"OddLastByteUnused", odd_tail(), false, u"/data/local/k9t/a", 0, nullptr},
        WideCase{"NoTerminator", ucs2be(u"ab", false), false, u"", 0x85,
                 "NULL missing in filename"},
        WideCase{"NoTerminatorAdded", ucs2be(u"ab", false), true, u"/data/local/k9t/ab", 0,
                 nullptr},
        WideCase{"OneByteLeft", Bytes{0x61}, false, u"", 0x85, "NULL missing in filename"},
        WideCase{"EmptyAfterAdding", Bytes{}, true, u"", 0x87, "Check absolute path error!"},
        WideCase{"ZeroUnitOnly", Bytes{0, 0}, false, u"", 0x87, "Check absolute path error!"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Names, DefaultDirectoryHelpers) {
  // The constant counts the terminator: 16 characters and a zero make 17 units, and the comparison
  // below covers all of them.
  uint16_t dir[kRgDefaultDirUnits];
  EXPECT_EQ(rg_get_default_path_w(dir), 1);
  EXPECT_EQ(std::vector<uint16_t>(dir, dir + kRgDefaultDirUnits), units(u"/data/local/k9t/"));
  EXPECT_EQ(rg_get_default_path_w(nullptr), 0);
  EXPECT_EQ(rg_filename_kind(units(u"/a").data()), kRgNameAbsolute);
  EXPECT_EQ(rg_filename_kind(units(u"a").data()), kRgNameRelative);
  EXPECT_EQ(rg_filename_kind(units(u"").data()), kRgNameEmpty);
  RgResponsePtr b = rg_rsp_make();
  EXPECT_EQ(rg_default_path_file("cal.bin", b.get()), "/data/local/k9t/cal.bin");
}

TEST(Log, PrefixesAndHexDumpSixteenBytesALine) {
  platform::log::Capture log;
  Bytes data(17);
  // Sixteen counting bytes fill one line and 0xAB alone goes on the next, which also shows that
  // the digits are lower case.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i == 16 ? 0xAB : i);
  rg_hex_dump(data.data(), data.size());
  rg_hex_dump(data.data(), 16);
  // A dump of length 0 logs nothing, so the three dumps give 2 + 1 + 0 lines, and the two messages
  // make five.
  rg_hex_dump(data.data(), 0);
  rg_log("Starting RIGD Task!");
  rg_log_error("could not create thread!");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 5u);
  // The trailing space belongs to the text: each byte is followed by one, also the last.
  const std::string full = "RIGD: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ";
  EXPECT_EQ(lines[0].text, full);
  EXPECT_EQ(lines[1].text, "RIGD: ab ");
  EXPECT_EQ(lines[2].text, full);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].priority, ANDROID_LOG_DEBUG);
    EXPECT_EQ(lines[i].tag, "RIGD");
  }
  EXPECT_EQ(lines[3].text, "RIGD: Starting RIGD Task!");
  EXPECT_EQ(lines[4].text, "RIGD ERROR:could not create thread!");
  EXPECT_EQ(lines[4].priority, ANDROID_LOG_ERROR);
}

TEST(Connection, ReadExactAssemblesSmallWritesAndFailsAfterThreeEmptyReads) {
  Pair p;
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::thread writer([&] {
    for (uint8_t x : data) {
      // One byte at a time with a pause, so the reader is likely to get less than it asked for and
      // has to go on from where it stopped.
      ASSERT_EQ(write(p.s[1], &x, 1), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  Bytes got(data.size());
  EXPECT_EQ(rg_read_exact(p.s[0], got.data(), got.size()), 0);
  writer.join();
  EXPECT_EQ(got, data);

  uint8_t one = 9;
  ASSERT_EQ(write(p.s[1], &one, 1), 1);
  // Closes the writing direction after one byte: the reader gets that byte, then reads of length 0
  // instead of blocking, and gives up with -1 when its retries are used up.
  shutdown(p.s[1], SHUT_WR);
  platform::log::Capture log;
  uint8_t buf[4];
  EXPECT_EQ(rg_read_exact(p.s[0], buf, 4), -1);
  EXPECT_TRUE(log.contains("RIGD ERROR:Read Failed on fd " + std::to_string(p.s[0]) +
                           ", over number of retries."));
}

TEST(Connection, SecretBodiesAreNotDumped) {
  Pair p;
  RgHeader h;
  h.flags = 0x82;
  // The opcode decides whether the body is logged, so the sender must check it before dumping.
  h.opcode = kRgOpcodeKeyProvisioning;
  h.code = 6;
  h.length = 4;
  const Bytes key = {0xc0, 0xff, 0xee, 0x11};
  platform::log::Capture log;
  ASSERT_EQ(rg_send_to_fd(p.s[0], h, key), 0);
  // Searches for the bytes in the form the hex dump would give them, lower case with single
  // spaces.
  for (const auto& l : log.lines()) EXPECT_EQ(l.text.find("c0 ff ee"), std::string::npos);
  // The header is still logged in full, with the opcode as 00 6a and the length as 4.
  EXPECT_TRUE(log.contains("RIGD: 82 00 00 6a 00 06 00 00 00 00 00 04 "));
  // Leaving the body out of the log must not change what is sent: the client still gets 12 + 4
  // bytes.
  EXPECT_EQ(p.drain().size(), kRgHeaderSize + 4);
}

}  // namespace
