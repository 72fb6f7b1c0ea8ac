/*
 * Turns a GPS sub-command into a driver call and its results into wire bytes. rg_gps_command reads
 * the sub-command byte and hands over to a handler, which checks lengths and ranges before it
 * calls the driver. Two results come back: a nonzero err becomes an error response with text,
 * while a nonzero GPS status usually keeps the success code and travels as a byte with the failure
 * flag. Expected lengths count the whole payload, sub-command byte included. Multi-byte values are
 * big-endian on the wire and little-endian in the driver's records.
 */
#include "server/gps/gps_handlers.h"

#include <cstdarg>
#include <cstring>
#include <iterator>

#include "common/rg_bytes.h"
#include "common/rg_log.h"
#include "drivers/common/error_text.h"
#include "drivers/gps/gps.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

// The status byte; a failing status also marks the response failed.
void answer_status(RgResponseBuilder* b, uint32_t status) {
  // When the allocation fails nothing more is written here, so the byte and the flag are set
  // together or not at all.
  if (!rg_rsp_alloc_data(b, 1)) return;
  rg_rsp_put_u8(b, static_cast<uint8_t>(status));
  // The flag is decided on the full 32-bit status, before the narrowing to one byte matters.
  if (status != 0) rg_rsp_set_flags(b, kRgRspFailure);
}

// A driver error: 0x87 with the sub-command's text (err in it).
__attribute__((format(printf, 3, 4))) bool driver_failed(RgResponseBuilder* b, int err,
                                                         const char* fmt, ...) {
  // False means the driver call itself worked, and the caller must still report the status. True
  // means the response already holds the error, so the caller has to stop.
  if (err == 0) return false;
  va_list ap;
  va_start(ap, fmt);
  rg_rsp_vset_error(b, kRgCodeDriverFailure, fmt, ap);
  va_end(ap);
  return true;
}

// A parameter out of range: 0x85 with the offending value in the text.
__attribute__((format(printf, 3, 4))) bool invalid(RgResponseBuilder* b, bool bad,
                                                   const char* fmt, ...) {
  if (!bad) return false;
  va_list ap;
  va_start(ap, fmt);
  rg_rsp_vset_error(b, kRgCodeInvalidParameter, fmt, ap);
  va_end(ap);
  return true;
}

// A sub-command with one u8 argument of 0 to 2 and a status-byte answer.
struct ByteArgument {
  // Returns the driver's err, and leaves the GPS status in *status; the caller looks at the status
  // when err is 0.
  int (*operation)(uint8_t value, uint32_t* status);
  const char* invalid_text;  // then ", " and the value
  const char* failed_text;   // then ". Errcode: " and the driver's error
};

constexpr ByteArgument kPowerControl = {
    RG_CMN_DRV_GPS_power_control, "GPS: Invalid power control mode", "GPS: Failed power control"};
constexpr ByteArgument kColdStart = {RG_CMN_DRV_GPS_cold_start, "GPS: Invalid cold start method",
                                     "GPS: Failed cold start"};

// Shared by power control and cold start, which differ in the driver operation and the two texts
// held in sub.
void byte_argument(RgRequest* req, RgResponseBuilder* b, const ByteArgument& sub) {
  if (!rg_req_check_length_equal(req, 2, b)) return;
  uint8_t value = rg_req_get_u8(req);
  // %2x pads with a space, not a zero: the value 3 ends the text as ",  3" with two spaces.
  // Clients see this exact text and the tests compare it.
  if (invalid(b, value > 2, "%s, %2x", sub.invalid_text, value)) return;
  // Starts as a failure, so an operation that returns 0 without setting the status is not reported
  // as a success. The other handlers start their status the same way.
  uint32_t status = 1;
  int err = sub.operation(value, &status);
  if (!driver_failed(b, err, "%s. Errcode: %d", sub.failed_text, err)) answer_status(b, status);
}

void geolocation(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 4, b)) return;
  uint8_t type = rg_req_get_u8(req);
  uint8_t p1 = rg_req_get_u8(req);
  uint8_t p2 = rg_req_get_u8(req);
  // The last argument is optional and is taken when exactly two bytes are left. With 12 34 left it
  // is 0x1234; with a single 12 left it stays 0 and the request is still accepted.
  uint16_t p3 = rg_req_get_remaining(req) == 2 ? rg_req_get_u16(req) : 0;
  if (invalid(b, type != 1, "GPS: Unsupported geolocation type, %2x", type)) return;
  // p1 must fit in seven bits (0 to 0x7f) and p2 must not be zero. One message carries both
  // values, so the text does not say which of them was refused.
  if ((p1 & 0x80) != 0 || p2 == 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "GPS: Invalid geolocation parameter, %2x %2x",
                     p1, p2);
    return;
  }
  uint8_t fix[kGpsFixRecordSize] = {};
  uint32_t status = 1;
  int err = RG_CMN_DRV_GPS_geolocation(type, p1, p2, p3, fix, &status);
  if (driver_failed(b, err, "GPS: Failed geolocation. Errcode: %d", err)) return;
  // A failing status is answered as a single byte, without a fix record. A client can therefore
  // not expect 26 bytes before it has looked at the status.
  if (status != 0) {
    answer_status(b, status);
    return;
  }
  // One status byte and the 25 wire bytes of the fix make 26.
  if (!rg_rsp_alloc_data(b, 1 + kGpsFixWireSize)) return;
  rg_rsp_put_u8(b, 0);
  rg_gps_put_fix_record(b, fix);
}

void logging(RgRequest* req, RgResponseBuilder* b) {
  // Six bytes: the sub-command, the mode and a four-byte value.
  if (!rg_req_check_length_equal(req, 6, b)) return;
  uint8_t mode = rg_req_get_u8(req);
  uint32_t value = rg_req_get_u32(req);
  if (invalid(b, mode > 1, "GPS: Invalid logging mode, %2x", mode)) return;
  uint32_t status = 1;
  int err = RG_CMN_DRV_GPS_set_logging(mode, value, &status);
  if (!driver_failed(b, err, "GPS: Failed logging mode. Errcode: %d", err)) answer_status(b, status);
}

// A sub-command without arguments: the driver operation's status byte, or
// 0x87 with "GPS: Failed <what>. Errcode: <err>".
void no_argument(RgRequest* req, RgResponseBuilder* b, int (*op)(uint32_t*), const char* what) {
  // The sub-command byte must be the whole payload, so even one extra byte is refused before op is
  // called.
  if (!rg_req_check_length_equal(req, 1, b)) return;
  uint32_t status = 1;
  int err = op(&status);
  if (!driver_failed(b, err, "GPS: Failed %s. Errcode: %d", what, err)) answer_status(b, status);
}

void cno_start(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 4, b)) return;
  uint8_t mode = rg_req_get_u8(req);
  uint8_t frequency = rg_req_get_u8(req);
  uint8_t svid = rg_req_get_u8(req);
  if (invalid(b, mode > 1, "GPS: Invalid mode, %2x", mode)) return;
  // The checks run in wire order and the first bad argument decides the text. Frequencies 1 to 30
  // and svids 1 to 32 pass, both ends included.
  if (invalid(b, frequency == 0 || frequency > 30, "GPS: Invalid frequency, %2x", frequency)) return;
  if (invalid(b, svid == 0 || svid > 32, "GPS: Invalid svid, %2x", svid)) return;
  uint32_t status = 1;
  int err = RG_CMN_DRV_GPS_track_cno_start(mode, frequency, svid, &status);
  if (!driver_failed(b, err, "GPS: Failed start C/No tracking. Errcode: %d", err)) answer_status(b, status);
}

void cno_retrieve(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 1, b)) return;
  uint8_t block[kGpsCnoBlockSize] = {};
  uint32_t status = 1;
  int err = RG_CMN_DRV_GPS_cno_retrieve(block, &status);
  if (driver_failed(b, err, "GPS: Failed retrieve C/No tracking. Errcode: %d", err)) return;
  if (status != 0) {
    answer_status(b, status);
    return;
  }
  // The block carries its own count of channels in use. It is compared with the channels whose
  // first byte is nonzero, and a disagreement is answered as a driver failure instead of a report.
  uint16_t reported = rg_get_le16(block + 6);
  int found = 0;
  for (size_t i = 0; i < kGpsCnoChannels; ++i) {
    if (block[kGpsCnoChannelsOffset + i * kGpsCnoChannelSize] != 0) ++found;
  }
  if (found != reported) {
    rg_rsp_set_error(b, kRgCodeDriverFailure,
                     "Mismatch on number of valid channels, reported = %d, found = %d", reported,
                     found);
    return;
  }
  // The report has a fixed size whatever the number of channels in use: 6 bytes of head (1 + 1 + 2
  // + 2), then 72 bytes, which hold 12 entries of three u16 values.
  if (!rg_rsp_alloc_data(b, kGpsCnoReportSize)) return;
  rg_rsp_put_u8(b, 0);
  rg_rsp_put_u8(b, block[0]);
  rg_rsp_put_u16(b, rg_get_le16(block + 4));
  rg_rsp_put_u16(b, reported);
  size_t written = 0;
  for (size_t i = 0; i < kGpsCnoChannels; ++i) {
    const uint8_t* ch = block + kGpsCnoChannelsOffset + i * kGpsCnoChannelSize;
    // Skipping unused channels packs the used ones at the front, so an entry's place in the report
    // is not its channel index. With channels 3 and 9 in use, they become entries 0 and 1.
    if (ch[0] == 0) continue;
    rg_rsp_put_u16(b, ch[0]);
    rg_rsp_put_u16(b, rg_get_le16(ch + 4));
    rg_rsp_put_u16(b, rg_get_le16(ch + 8));
    ++written;
  }
  // Zero entries fill the rest, so the bytes written match the fixed size allocated above.
  for (; written < kGpsCnoChannels; ++written) {
    rg_rsp_put_u16(b, 0);
    rg_rsp_put_u16(b, 0);
    rg_rsp_put_u16(b, 0);
  }
}

// The reset takes a while: the request is answered at once, and the
// outcome follows as an unsolicited response.
void reset(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 1, b)) return;
  if (!rg_rsp_alloc_data(b, 1)) return;
  rg_rsp_put_u8(b, 0);
  // The first answer must leave before the driver call below, or the client would wait for the
  // whole reset. The data is then cleared so that b can carry the outcome.
  rg_rsp_send(b, req);
  rg_rsp_reset_data(b);
  uint32_t status = 1;
  int err = RG_CMN_DRV_GPS_reset(&status);
  // Set before the error check, so that a driver error also goes out as unsolicited. This second
  // response is not sent here; it stays on b for the caller.
  rg_rsp_set_flags(b, kRgRspUnsolicited);
  if (driver_failed(b, err, "GPS: Failed reset. Errcode: %d", err)) return;
  // Written without another rg_rsp_alloc_data, so it relies on the one-byte allocation made for
  // the first answer.
  rg_rsp_put_u8(b, static_cast<uint8_t>(status));
  if (status != 0) rg_rsp_set_flags(b, kRgRspFailure);
}

// One field of an assist structure: its offset and width in bytes.
struct AssistField {
  uint8_t offset;
  uint8_t width;
};

// How one assist type is read. The fields stand in wire order, and the wire has no gaps, so the
// widths plus 2 (sub-command and type) must equal payload_length. For type 0 that is 2 + 2 + 4 + 2
// + 1 + 2 = 13. Change a table and its length together.
struct AssistLayout {
  uint32_t payload_length;
  int count_field;  // index of the satellite count, or -1
  const AssistField* fields;
  size_t n;
};

constexpr AssistField kAssist0[] = {{0, 2}, {2, 2}, {4, 4}, {8, 2}, {10, 1}};
// Offsets may jump over a byte to keep wider fields aligned: the field at 12 is one byte wide and
// the next starts at 14. Byte 13 is not on the wire.
constexpr AssistField kAssist1[] = {{0, 2},  {2, 1},  {4, 4},  {8, 4},  {12, 1}, {14, 2},
                                    {16, 1}, {17, 1}, {18, 1}, {19, 1}, {20, 1}};
constexpr AssistField kAssist2[] = {
    {0, 1},  {1, 1},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 2},  {8, 1},  {9, 1},  {10, 2},
    {12, 1}, {14, 2}, {16, 4}, {20, 2}, {22, 2}, {24, 4}, {28, 2}, {32, 4}, {36, 2}, {40, 4},
    {44, 2}, {46, 1}, {47, 1}, {48, 2}, {52, 4}, {56, 2}, {60, 4}, {64, 2}, {68, 4}, {72, 4},
    {76, 2}};
constexpr AssistField kAssist3[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}};
constexpr AssistField kAssist4[] = {{0, 2},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 2},
                                    {8, 1},  {10, 2}, {12, 2}, {14, 1}, {16, 4}, {20, 4},
                                    {24, 4}, {28, 4}, {32, 2}, {34, 2}};
constexpr AssistField kAssist5[] = {{0, 4},  {4, 1},  {6, 2},  {8, 1},  {10, 2}, {12, 1},
                                    {13, 1}, {14, 2}, {16, 1}, {17, 1}, {18, 1}, {19, 1},
                                    {20, 1}};

// Indexed by the assist type from the request, so the order of the rows matters. The count index
// refers to the field table, not to a byte: for type 4, index 2 is the field at offset 3.
constexpr AssistLayout kAssistLayouts[kGpsAssistTypes] = {
    {13, -1, kAssist0, std::size(kAssist0)}, {21, -1, kAssist1, std::size(kAssist1)},
    {69, 0, kAssist2, std::size(kAssist2)},  {10, -1, kAssist3, std::size(kAssist3)},
    {36, 2, kAssist4, std::size(kAssist4)},  {21, 1, kAssist5, std::size(kAssist5)},
};

// A field of the request, big-endian as the wire carries it.
uint32_t read_field(RgRequest* req, uint8_t width) {
  // The tables use widths 1, 2 and 4; whatever is not 1 or 2 is read as four bytes. store_field
  // makes the same choice, and the two must stay in step.
  if (width == 1) return rg_req_get_u8(req);
  if (width == 2) return rg_req_get_u16(req);
  return rg_req_get_u32(req);
}

// The same field in the structure, little-endian as the service takes it.
void store_field(uint8_t* p, uint8_t width, uint32_t v) {
  if (width == 1) {
    p[0] = static_cast<uint8_t>(v);
    return;
  }
  if (width == 2) {
    rg_put_le16(p, static_cast<uint16_t>(v));
    return;
  }
  rg_put_le32(p, v);
}

// What the satellite count counts, by assist type (2, 4 or 5).
const char* count_name(uint8_t type) {
  if (type == 2) return "navigation model";
  if (type == 4) return "almanac";
  return "acquisition";
}

void assist_data(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 2, b)) return;
  uint8_t type = rg_req_get_u8(req);
  // This check has to come before the table lookup, since the type is used as an array index.
  if (invalid(b, type >= kGpsAssistTypes, "GPS: Invalid assist type, %2x", type)) return;
  const AssistLayout& layout = kAssistLayouts[type];
  uint32_t length = rg_req_get_length(req);
  // A wrong length is answered with a status byte, not an error text: 2 for too short, 3 for too
  // long. The code stays success and the failure flag is set. For type 3, which needs 10 bytes, 9
  // gives 2 and 11 gives 3.
  if (length != layout.payload_length) {
    if (!rg_rsp_alloc_data(b, 1)) return;
    rg_rsp_put_u8(b, length < layout.payload_length ? 2 : 3);
    rg_rsp_set_flags(b, kRgRspFailure);
    return;
  }
  // Zeroed first, because the field tables leave gaps and unused space that nothing below writes.
  RgGpsAssistData assist{};
  for (size_t i = 0; i < layout.n; ++i) {
    const AssistField& f = layout.fields[i];
    uint32_t v = read_field(req, f.width);
    // Exactly one satellite is accepted per request. A layout without a count has -1 here, which
    // no index matches.
    if (static_cast<int>(i) == layout.count_field && v != 1) {
      rg_rsp_set_error(b, kRgCodeInvalidParameter,
                       "GPS: Invalid assist %s number of satellites, %2x", count_name(type), v);
      return;
    }
    store_field(assist.bytes + f.offset, f.width, v);
  }
  uint32_t status = 1;
  int err = RG_CMN_DRV_GPS_set_assist_data(type, assist, &status);
  if (driver_failed(b, err, "GPS: Failed assist data. Errcode: %d", err)) return;
  // Any failing status is reduced to 1, so a 4 from the service reaches the client as 1. The
  // values 2 and 3 stay reserved for the length answers above.
  answer_status(b, status == 0 ? 0 : 1);
}

void start_tracking(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 2, b)) return;
  uint8_t mode = rg_req_get_u8(req);
  // The mode is judged before the exact length, so the short request 0c 01 is refused for its mode
  // and not for its size. Once the mode is 0, eight bytes are required.
  if (invalid(b, mode != 0, "GPS: Invalid mode, %2x", mode)) return;
  if (!rg_req_check_length_equal(req, 8, b)) return;
  uint8_t accuracy = rg_req_get_u8(req);
  uint32_t parameter = rg_req_get_u32(req);
  uint8_t priority = rg_req_get_u8(req);
  if (invalid(b, (accuracy & 0x80) != 0, "GPS: Invalid horizontal accuracy, %2x", accuracy)) return;
  if (invalid(b, priority > 1, "GPS: Invalid fix priority, %2x", priority)) return;
  uint32_t status = 1;
  int err = RG_CMN_DRV_GPS_start_tracking(mode, accuracy, parameter, priority, &status);
  if (!driver_failed(b, err, "GPS: Failed start geolocation tracking. Errcode: %d", err)) answer_status(b, status);
}

void tcxo_read(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 1, b)) return;
  uint16_t value = 0;
  uint32_t status = 1;
  int err = RG_CMN_DRV_GPS_tcxo_read(&value, &status);
  if (driver_failed(b, err, "GPS: Failed read tcxo. Errcode: %d", err)) return;
  if (status != 0) {
    answer_status(b, status);
    return;
  }
  // One status byte and the u16 value; a failing status has already been answered with the byte
  // alone.
  if (!rg_rsp_alloc_data(b, 3)) return;
  rg_rsp_put_u8(b, 0);
  rg_rsp_put_u16(b, value);
}

void tcxo_store(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 3, b)) return;
  uint16_t value = rg_req_get_u16(req);
  uint32_t status = 1;
  int err = RG_CMN_DRV_GPS_tcxo_store(value, &status);
  if (!driver_failed(b, err, "GPS: Failed store tcxo. Errcode: %d", err)) answer_status(b, status);
}

// The service's bytes as they came, when there are any.
void answer_bytes(RgResponseBuilder* b, const uint8_t* bytes, uint32_t length) {
  // With no bytes, nothing is allocated and the response goes out without a payload.
  if (length == 0) return;
  if (!rg_rsp_alloc_data(b, length)) return;
  rg_rsp_put_bytes(b, bytes, length);
}

void data_pipe(RgRequest* req, RgResponseBuilder* b) {
  // There is no length check: whatever follows the sub-command is passed on, and an empty pipe
  // request is valid too.
  uint32_t n = rg_req_get_remaining(req);
  // Stays in place when the security policy forbids the pipe. The driver is then not called, and
  // the client gets the ordinary driver failure with this error number.
  int err = kGpsErrNotSupported;
  uint32_t length = 0;
  uint8_t* response = nullptr;
  uint8_t status = 1;
  if (rg_pal_security_is_data_pipe_allowed()) {
    err = RG_CMN_DRV_GPS_data_pipe(n, rg_req_get_cursor_ptr(req), &length, &response, &status);
  }
  if (driver_failed(b, err, "GPS: Failed data pipe. Errcode: %d", err)) {
    rg_free_buffer(response);
    return;
  }
  answer_bytes(b, response, length);
  if (status != 0) rg_rsp_set_flags(b, kRgRspFailure);
  // The buffer set by the driver is released here, after its bytes have been put into the
  // response, and on the error path above. A new early return would have to release it as well.
  rg_free_buffer(response);
}

void poll(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 2, b)) return;
  uint8_t wanted = rg_req_get_u8(req);
  if (wanted == 0 || wanted > kGpsPollMax) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid number responses to read, value = %d",
                     wanted);
    return;
  }
  rg_log("Polling geolocation buffered responses, trying to read %d responses", wanted);
  RgGpsPollRecord records[kGpsPollMax] = {};
  uint8_t count = 0;
  uint8_t remaining = 0;
  uint32_t status = 1;
  int err = RG_CMN_DRV_GPS_geolocation_poll(wanted, &count, &remaining, records, &status);
  // Unlike the other handlers, a nonzero status is reported as a driver failure too, with the
  // driver's own error text added to the message.
  if (err != 0 || status != 0) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_GPS_get_error_string, "Driver failed, err = %d, status = %d",
                         err, status);
    return;
  }
  // Keeps the loop inside records, which has room for kGpsPollMax entries.
  if (count > kGpsPollMax) count = kGpsPollMax;
  // An upper bound: 3 bytes of head and up to 28 per record (u16 length, result, 25 bytes of fix).
  // A record without a fix takes 3 bytes, so the answer can be shorter than what is allocated.
  if (!rg_rsp_alloc_data(b, 3 + count * (3 + kGpsFixWireSize))) return;
  rg_rsp_put_u8(b, 0);
  rg_rsp_put_u8(b, count);
  rg_rsp_put_u8(b, remaining);
  for (uint8_t i = 0; i < count; ++i) {
    // A record begins with a 32-bit result, and the fix follows at byte 4. The u16 written first
    // counts the bytes after it: 1 for a bare result, 26 with a fix.
    uint32_t result = rg_get_le32(records[i].bytes);
    if (result != 0) {
      rg_rsp_put_u16(b, 1);
      // The low byte alone is sent, so the result 0x0103 arrives as 3.
      rg_rsp_put_u8(b, static_cast<uint8_t>(result));
    } else {
      rg_rsp_put_u16(b, 1 + kGpsFixWireSize);
      rg_rsp_put_u8(b, 0);
      rg_gps_put_fix_record(b, records[i].bytes + 4);
    }
  }
}

}  // namespace

// The wire packs the fields without the record's gaps: bytes 1 to 3, 13, 21, 26 and 27 are left
// out. The five bytes at 16 are copied in order, while the wider fields change byte order, so 04
// 03 02 01 at offset 4 is sent as 01 02 03 04. The sum 1 + 4 + 4 + 1 + 2 + 5 + 2 + 2 + 4 gives the
// 25 bytes that callers allocate.
void rg_gps_put_fix_record(RgResponseBuilder* b, const uint8_t* r) {
  rg_rsp_put_u8(b, r[0]);
  rg_rsp_put_u32(b, rg_get_le32(r + 4));
  rg_rsp_put_u32(b, rg_get_le32(r + 8));
  rg_rsp_put_u8(b, r[12]);
  rg_rsp_put_u16(b, rg_get_le16(r + 14));
  rg_rsp_put_bytes(b, r + 16, 5);
  rg_rsp_put_u16(b, rg_get_le16(r + 22));
  rg_rsp_put_u16(b, rg_get_le16(r + 24));
  rg_rsp_put_u32(b, rg_get_le32(r + 28));
}

void rg_gps_command(RgRequest* req, RgResponseBuilder* b) {
  // Success is the starting code; a handler that refuses or fails replaces it through the error
  // setters. A failing GPS status leaves it as it is.
  rg_rsp_set_code(b, kRgCodeSuccess);
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t sub = rg_req_get_u8(req);
  rg_log("sub_type = %2x.", sub);
  switch (sub) {
    case kGpsSubPowerControl: return byte_argument(req, b, kPowerControl);
    case kGpsSubGeolocation: return geolocation(req, b);
    case kGpsSubLogging: return logging(req, b);
    case kGpsSubEnterTestMode:
      return no_argument(req, b, RG_CMN_DRV_GPS_enter_test_mode, "test mode");
    case kGpsSubExitTestMode:
      return no_argument(req, b, RG_CMN_DRV_GPS_exit_test_mode, "test mode");
    case kGpsSubCnoStart: return cno_start(req, b);
    case kGpsSubCnoRetrieve: return cno_retrieve(req, b);
    case kGpsSubCnoStop:
      return no_argument(req, b, RG_CMN_DRV_GPS_track_cno_stop, "stop C/No tracking");
    case kGpsSubReset: return reset(req, b);
    case kGpsSubAssistData: return assist_data(req, b);
    case kGpsSubStartTracking: return start_tracking(req, b);
    case kGpsSubStopTracking:
      return no_argument(req, b, RG_CMN_DRV_GPS_stop_tracking, "stop geolocation tracking");
    case kGpsSubTcxoRead: return tcxo_read(req, b);
    case kGpsSubTcxoStore: return tcxo_store(req, b);
    case kGpsSubColdStart: return byte_argument(req, b, kColdStart);
    case kGpsSubDataPipe: return data_pipe(req, b);
    case kGpsSubPoll: return poll(req, b);
    // Reached by values above 18 and also by 3 and 4, which the numbering skips.
    default:
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "GPS: Invalid GPS sub_type, %2x", sub);
      return;
  }
}

extern "C" void RG_GPS_handler_main(RgRequest* req) { rg_rsp_run(req, rg_gps_command); }
