/*
 * Drives the chip's test functions by turning each operation into a numbered driver command or a
 * named variable. The wlm operations go through the wlu_ get and set layers down to
 * wlu_local_ioctl, which sends a single command record over a socket opened for that call.
 * wlmOpenInterface must run first, since it puts the interface name into the handle the operations
 * use. Operations that set a rate depend on wlm_band, which is filled in by an earlier band or
 * channel call. When a command fails, the operation normally asks the chip for its error text,
 * prints it and returns 0.
 */
#include "drivers/wlan/wlm.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/rg_bytes.h"
#include "drivers/wlan/wlan_netif.h"

// The request passed to the driver. Its ifr_data points at a command record only while
// wlu_local_ioctl is running.
struct ifreq wlm_handle;
// The band last selected here, not read back from the chip; wlmChannelSet uses it to skip needless
// band commands and wlmRateSet to choose a variable.
uint32_t wlm_band = kWlmBandNone;

namespace {

// Holds both the request and the answer of the _shared calls. Each such call clears it, so a
// result pointer is good only until the next one.
uint8_t g_shared[kWlmSharedBufferSize];
char g_error_text[128];

void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  // Flushed after every message, so the text appears at once even when standard output is a pipe
  // or a file.
  std::fflush(stdout);
}

void line(const char* text) {
  std::puts(text);
  std::fflush(stdout);
}

// Indexed by the negated error code: -14 selects "Buffer too short". The order is therefore fixed,
// and kLastError must stay the negative of the last index, 41.
const char* const kErrorTable[] = {
    "OK", "Undefined error", "Bad Argument", "Bad Option", "Not up", "Not down", "Not AP",
    "Not STA", "Bad Key Index", "Radio Off", "Not band locked", "No clock", "Bad Rate valueset",
    "Bad Band", "Buffer too short", "Buffer too long", "Busy", "Not Associated", "Bad SSID len",
    "Out of Range Channel", "Bad Channel", "Bad Address", "Not Enough Resources", "Unsupported",
    "Bad length", "Not Ready", "Not Permitted", "No Memory", "Associated", "Not In Range",
    "Not Found", "WME Not Enabled", "TSPEC Not Found", "ACM Not Supported", "Not WME Association",
    "SDIO Bus Error", "Dongle Not Accessible", "Incorrect version", "TX Failure", "RX Failure",
    "Device Not Present", "Command not finished",
};
constexpr int kLastError = -41;

// A u32 value command in the set direction.
int set_u32(uint32_t cmd, uint32_t value) {
  uint32_t v = value;
  return wlmDriverSet(&wlm_handle, cmd, &v, sizeof v);
}

// Getting the text is itself a driver query, so printing a failure sends one more command to the
// chip. That query uses a stack buffer and leaves g_shared alone.
void fail_line(const char* op) { out("%s: %s\n", op, wlmErrorString(0)); }

// Sends a prepared packet engine record. The start and stop operations differ only in the record
// they build, and op names the caller in the failure line.
int pkteng(const uint8_t rec[kWlmPacketEngineSize], const char* op) {
  if (wlu_set_var(&wlm_handle, "pkteng", rec, kWlmPacketEngineSize) != 0) {
    fail_line(op);
    return 0;
  }
  return 1;
}

}  // namespace

int wlmOpenInterface() {
  std::memset(&wlm_handle, 0, sizeof wlm_handle);
  std::strncpy(wlm_handle.ifr_name, kWlmInterface, IFNAMSIZ);
  return 1;
}

// The record lives on this stack frame and the handle points at it just for the ioctl. The handle
// must be a struct ifreq with its name already filled in. For any command but 0, a negative result
// is turned into -2, so callers cannot tell driver errors apart by this value.
int wlu_local_ioctl(void* handle, uint32_t cmd, void* buf, uint32_t len, uint8_t set) {
  auto* ifr = static_cast<struct ifreq*>(handle);
  int sock = rg_wlan_net_socket();
  if (sock < 0) {
    // A daemon that cannot get a socket right now keeps running: the call
    // fails like any other driver error.
    std::perror("socket");
    return -2;
  }
  WlmCommandRecord rec{};
  rec.cmd = cmd;
  rec.buf = buf;
  rec.len = len;
  rec.set = set;
  ifr->ifr_data = static_cast<char*>(static_cast<void*>(&rec));
  int r = rg_wlan_net_ioctl(sock, kWlanSiocDevPrivate, ifr);
  // Cleared so the handle does not keep a pointer to rec after this function returns.
  ifr->ifr_data = nullptr;
  ::close(sock);
  if (r < 0 && cmd != 0) r = -2;
  return r;
}

int wlmDriverSet(void* handle, uint32_t cmd, void* buf, uint32_t len) {
  int r = wlu_local_ioctl(handle, cmd, buf, len, 1);
  if (r == 0 || r == -3) return r;
  // Anything else, including a positive result, is reported as -2, so callers can simply test for
  // nonzero.
  return -2;
}

int wlmDriverGet(void* handle, uint32_t cmd, void* buf, uint32_t len) {
  int r = wlu_local_ioctl(handle, cmd, buf, len, 0);
  if (r == 0 || r == -3) return r;
  return -2;
}

int wlu_set(void* handle, uint32_t cmd, void* buf, uint32_t len) {
  return wlmDriverSet(handle, cmd, buf, len);
}

int wlu_query(void* handle, uint32_t cmd, void* buf, uint32_t len) {
  return wlmDriverGet(handle, cmd, buf, wlmGetLengthLimit(cmd, buf, len));
}

// Cuts the full shared size, 8192, to 1536 for ordinary queries and leaves every other length
// alone: 256 stays 256. Scan results and the "dump" variable keep all 8192 bytes.
uint32_t wlmGetLengthLimit(uint32_t cmd, const void* buf, uint32_t len) {
  if (len != kWlmSharedBufferSize) return len;
  if (cmd == kWlcScanResults) return len;
  // Comparing 5 characters takes in the terminator, so "dump" matches but a longer name starting
  // with it does not. The buffer must already hold the variable name.
  if (buf != nullptr && std::strncmp(static_cast<const char*>(buf), "dump", 5) == 0) return len;
  return kWlmSmallLength;
}

// Lays out the name in lower case, its terminator and then the value bytes, and returns the total.
// "mpc" with a 4-byte value takes 3 + 1 + 4 = 8 bytes, the value starting at offset 4. If that
// does not fit, buf is untouched, *error is set and 0 is returned.
uint32_t wlmPackVariable(const char* name, const void* value, uint32_t value_len, void* buf,
                         uint32_t buf_len, int* error) {
  size_t name_len = std::strlen(name);
  size_t need = name_len + 1 + value_len;
  if (buf_len < need) {
    *error = kWlmErrBufferShort;
    return 0;
  }
  auto* b = static_cast<char*>(buf);
  // The value may already sit in buf (the large-get form).
  if (value_len > 0) std::memmove(b + name_len + 1, value, value_len);
  std::memcpy(b, name, name_len + 1);
  for (size_t i = 0; i < name_len; ++i) {
    b[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(b[i])));
  }
  *error = 0;
  return static_cast<uint32_t>(need);
}

// The same buffer carries the name out and the answer back, so on success the answer starts at
// offset 0, over the name. The whole buf_len is offered rather than the packed size, to leave room
// for the answer.
int wlu_query_var_buf(void* handle, const char* name, const void* value, uint32_t value_len,
                      void* buf, uint32_t buf_len) {
  int error = 0;
  wlmPackVariable(name, value, value_len, buf, buf_len, &error);
  if (error != 0) return error;
  return wlu_query(handle, kWlcGetVar, buf, buf_len);
}

int wlu_query_var(void* handle, const char* name, void* out_buf, uint32_t len) {
  // Small results go through a 256-byte local buffer, since the caller's may be too short for the
  // name: a 4-byte integer could not hold "bcmerror". On failure out_buf is left alone. Larger
  // requests use the caller's buffer directly, which is then overwritten with the name even if the
  // query fails.
  if (len <= kWlmVarBufferSize) {
    uint8_t local[kWlmVarBufferSize] = {};
    int r = wlu_query_var_buf(handle, name, nullptr, 0, local, sizeof local);
    if (r == 0) std::memcpy(out_buf, local, len);
    return r;
  }
  return wlu_query_var_buf(handle, name, nullptr, 0, out_buf, len);
}

int wlu_query_var_int(void* handle, const char* name, int32_t* out_value) {
  uint8_t v[4] = {};
  int r = wlu_query_var(handle, name, v, sizeof v);
  // Decoded as little-endian bytes, whatever the byte order of the host; *out_value changes only
  // on success.
  if (r == 0) *out_value = static_cast<int32_t>(rg_get_le32(v));
  return r;
}

// For answers too large for the stack buffer. *result points into g_shared and must not be freed.
// Although the full buffer size is passed, wlu_query lowers it to 1536 for any name but "dump".
int wlu_query_var_shared(void* handle, const char* name, const void* params, uint32_t params_len,
                         void** result) {
  // The clearing also supplies the terminator after the name, which is copied without one. params
  // must therefore not point into g_shared.
  std::memset(g_shared, 0, sizeof g_shared);
  size_t name_len = std::strlen(name);
  if (name_len + 1 + params_len > sizeof g_shared) return kWlmErrBufferShort;
  std::memcpy(g_shared, name, name_len);
  if (params_len > 0) std::memcpy(g_shared + name_len + 1, params, params_len);
  *result = g_shared;
  return wlu_query(handle, kWlcGetVar, g_shared, static_cast<uint32_t>(sizeof g_shared));
}

int wlu_set_var_buf(void* handle, const char* name, const void* value, uint32_t len, void* buf,
                    uint32_t buf_len) {
  int error = 0;
  uint32_t n = wlmPackVariable(name, value, len, buf, buf_len, &error);
  if (error != 0) return error;
  // Only the n packed bytes are sent, unlike a query, which offers the whole buffer.
  return wlu_set(handle, kWlcSetVar, buf, n);
}

int wlu_set_var(void* handle, const char* name, const void* value, uint32_t len) {
  // Name, terminator and value must fit in 256 bytes together, otherwise the call returns
  // kWlmErrBufferShort without reaching the driver.
  uint8_t local[kWlmVarBufferSize] = {};
  return wlu_set_var_buf(handle, name, value, len, local, sizeof local);
}

int wlu_set_var_int(void* handle, const char* name, int32_t value) {
  uint8_t v[4];
  rg_put_le32(v, static_cast<uint32_t>(value));
  return wlu_set_var(handle, name, v, sizeof v);
}

// Takes values too large for wlu_set_var, up to 8192 bytes with the name and its terminator. The
// name is sent as given here, without the lower-casing done by wlmPackVariable.
int wlu_set_var_shared(void* handle, const char* name, const void* value, uint32_t len) {
  std::memset(g_shared, 0, sizeof g_shared);
  size_t name_len = std::strlen(name);
  if (name_len + 1 + len > sizeof g_shared) return kWlmErrBufferShort;
  std::memcpy(g_shared, name, name_len);
  if (len > 0) std::memcpy(g_shared + name_len + 1, value, len);
  return wlu_set(handle, kWlcSetVar, g_shared, static_cast<uint32_t>(name_len + 1 + len));
}

// Reads six hexadecimal numbers, each separated by one character of any kind, so "0:1:2:a:b:c" and
// "00-01-02-0a-0b-0c" give the same bytes. Returns 1 only if six were read; on failure mac may
// hold the first few. Twelve digits without separators count as one number and fail.
int wlmParseMacAddress(const char* text, uint8_t mac[6]) {
  std::memset(mac, 0, 6);
  const char* p = text;
  int n = 0;
  while (*p != '\0' && n < 6) {
    char* end = nullptr;
    unsigned long v = std::strtoul(p, &end, 16);
    // No digits were consumed, so stopping here leaves n below 6 and the address is rejected.
    if (end == p) break;
    mac[n++] = static_cast<uint8_t>(v);
    p = end;
    if (*p == '\0') break;
    ++p;  // one separator of any kind
  }
  return n == 6 ? 1 : 0;
}

// Ignores its argument and reads the chip's "bcmerror" variable instead. The text is in a static
// buffer that the next call overwrites.
const char* wlmErrorString(int code) {
  (void)code;
  int32_t e = 0;
  if (wlu_query_var_int(&wlm_handle, "bcmerror", &e) != 0) {
    std::snprintf(g_error_text, sizeof g_error_text, "%s", "Failed to retrieve error");
  } else if (e > 0 || e < kLastError) {
    std::snprintf(g_error_text, sizeof g_error_text, "%s", "Undefined error");
  } else {
    std::snprintf(g_error_text, sizeof g_error_text, "%s (%d)", kErrorTable[-e], e);
  }
  return g_error_text;
}

int wlmELPGet(uint32_t* out_value) {
  uint8_t v[4] = {};
  if (wlmDriverGet(&wlm_handle, kWlcGetElp, v, sizeof v) != 0) {
    fail_line("wlmELPGet");
    return 0;
  }
  *out_value = rg_get_le32(v);
  return 1;
}

int wlmEnableAdapterUp(int up) {
  if (wlmDriverSet(&wlm_handle, up != 0 ? kWlcUp : kWlcDown, nullptr, 0) != 0) {
    fail_line("wlmEnableAdapterUp");
    return 0;
  }
  return 1;
}

int wlmMinPowerConsumption(int on) {
  if (wlu_set_var_int(&wlm_handle, "mpc", on) != 0) {
    fail_line("wlmMinPowerConsumption");
    return 0;
  }
  return 1;
}

int wlmBandSet(uint32_t band) {
  if (set_u32(kWlcSetBand, band) != 0) {
    fail_line("wlmBandSet");
    return 0;
  }
  // Recorded after the driver has accepted the band, so a refused wlmBandSet leaves the earlier
  // value.
  wlm_band = band;
  return 1;
}

int wlmChannelSet(uint32_t channel) {
  // Channels 1 to 14 belong to band B and higher ones to band A: channel 6 gives B, channel 36
  // gives A. The band is sent before the channel, and only if it differs from wlm_band.
  uint32_t band = channel > 14 ? kWlmBandA : kWlmBandB;
  if (wlm_band != band) {
    wlm_band = band;
    if (wlmBandSet(band) == 0) return 0;
  }
  if (set_u32(kWlcSetChannel, channel) != 0) {
    fail_line("wlmChannelSet");
    return 0;
  }
  return 1;
}

int wlmPreambleSet(int32_t value) {
  if (set_u32(kWlcSetPreamble, static_cast<uint32_t>(value)) != 0) {
    fail_line("wlmPreambleSet");
    return 0;
  }
  return 1;
}

// The variable name depends on the band, so a band or channel has to be set first; with none set,
// nothing is sent to the chip.
int wlmRateSet(uint32_t rate) {
  const char* var = nullptr;
  if (wlm_band == kWlmBandA) {
    var = "a_rate";
  } else if (wlm_band == kWlmBandB) {
    var = "bg_rate";
  } else if (wlm_band == kWlmBandNone) {
    out("wlmRateSet: must set channel or band lock first ");
    return 0;
  } else if (wlm_band == 3) {
    out("wlmRateSet: must set channel or band lock first");
    return 0;
  } else {
    return 0;
  }
  if (wlu_set_var_int(&wlm_handle, var, static_cast<int32_t>(rate)) != 0) {
    fail_line("wlmRateSet");
    return 0;
  }
  return 1;
}

// A nonzero stf is used as given, cut to 8 bits. With 0, mcs 0 to 7 and 32 get mode 0 and the
// others mode 3.
int wlmMcsRateSet(uint32_t mcs, uint32_t stf) {
  uint32_t s = 0;
  if (stf != 0) {
    s = stf & 0xff;
  } else if (mcs <= 7 || mcs == 32) {
    s = 0;
  } else {
    s = 3;
  }
  // Bit 7 is always set, the low 7 bits hold mcs and the mode starts at bit 8. With mcs 15 and stf
  // 0 this is 0x80 | 0x0f | 0x300 = 0x38f.
  uint32_t nrate = 0x80 | (mcs & 0x7f) | (s << 8);
  if (wlu_set_var_int(&wlm_handle, "nrate", static_cast<int32_t>(nrate)) != 0) {
    fail_line("wlmMcsRateSet");
    return 0;
  }
  return 1;
}

int wlmMimoPreambleSet(int32_t value) {
  // The variable is written while the adapter is down, and the result of bringing it back up
  // becomes the result of the whole call.
  if (wlmEnableAdapterUp(0) == 0) return 0;
  if (wlu_set_var_int(&wlm_handle, "mimo_preamble", value) != 0) {
    out("wlmMimoPreambleSet(): %s\n", wlmErrorString(0));
    return 0;
  }
  return wlmEnableAdapterUp(1);
}

int wlmShortGuard(int32_t value) {
  if (wlu_set_var_int(&wlm_handle, "sgi_tx", value) != 0) {
    fail_line("wlmShortGuard");
    return 0;
  }
  return 1;
}

int wlmTxPowerSet(int32_t power) {
  // -1 is a special value sent as 127; otherwise the power is divided by 250, dropping the
  // remainder: 15000 becomes 60 and 15100 also becomes 60.
  int32_t q = power == -1 ? 127 : power / 250;
  if (wlu_set_var_int(&wlm_handle, "qtxpower", q) != 0) {
    fail_line("wlmTxPowerSet");
    return 0;
  }
  return 1;
}

// The record holds the channel at offset 0 and the rate at offset 4, with the last 4 bytes zero.
// Starting brings the adapter up and sends the prepare command before the test itself. Stopping
// skips both and sends channel 0 with 2 in the rate field, ignoring the rate and channel
// arguments.
int wlmEnableEVMTest(int enable, uint32_t rate, uint32_t channel) {
  uint8_t rec[12] = {};
  if (enable != 0) {
    rg_put_le32(rec, channel);
    rg_put_le32(rec + 4, rate);
    if (wlmEnableAdapterUp(1) == 0) return 0;
    if (wlmDriverSet(&wlm_handle, kWlcPrepareTest, nullptr, 0) != 0) {
      fail_line("wlmEnableEVMTest");
      return 0;
    }
  } else {
    rg_put_le32(rec + 4, 2);
  }
  if (wlmDriverSet(&wlm_handle, kWlcEvmTest, rec, sizeof rec) != 0) {
    fail_line("wlmEnableEVMTest");
    return 0;
  }
  return 1;
}

int wlmEnableCarrierTone(int enable, uint32_t ignored, uint32_t channel) {
  (void)ignored;
  if (enable != 0) {
    if (wlmEnableAdapterUp(1) == 0) return 0;
    if (wlmDriverSet(&wlm_handle, kWlcPrepareTest, nullptr, 0) != 0) {
      fail_line("wlmEnableCarrierTone");
      return 0;
    }
  }
  // Channel 0 is what turns the tone off, so the channel argument matters only when enabling.
  if (set_u32(kWlcCarrierTone, enable != 0 ? channel : 0) != 0) {
    fail_line("wlmEnableCarrierTone");
    return 0;
  }
  return 1;
}

int wlmTxPacketStart(uint32_t gap, uint32_t frames, uint32_t length, const char* destination,
                     int option1, int option2) {
  uint8_t rec[kWlmPacketEngineSize] = {};
  // The address fills bytes 17 to 22 of the record; byte 16 stays zero. Parsing it first means a
  // bad address is refused before anything reaches the chip.
  if (wlmParseMacAddress(destination, rec + 17) == 0) {
    line("wlmTxPacketStart: destMac invalid");
    return 0;
  }
  // The low bits choose the mode and option2 adds 0x100: option1 = 0 with option2 = 1 gives 0x101.
  uint32_t mode = option1 != 0 ? 6 : 1;
  if (option2 != 0) mode |= 0x100;
  rg_put_le32(rec, mode);
  rg_put_le32(rec + 4, gap);
  rg_put_le32(rec + 8, frames);
  rg_put_le32(rec + 12, length);
  return pkteng(rec, "wlmTxPacketStart");
}

int wlmTxPacketStop() {
  uint8_t rec[kWlmPacketEngineSize] = {};
  rg_put_le32(rec, 2);
  return pkteng(rec, "wlmTxPacketStop");
}

int wlmRxPacketStart(const char* source, int option1, int option2, uint32_t fourth, uint32_t fifth) {
  uint8_t rec[kWlmPacketEngineSize] = {};
  if (wlmParseMacAddress(source, rec + 17) == 0) {
    line("wlmRxPacketStart: srcMac invalid");
    return 0;
  }
  // Mode 5 or 4 by option1. The last two arguments are sent only with option2, and in swapped
  // order: fifth at offset 4, fourth at offset 8.
  uint32_t mode = option1 != 0 ? 5 : 4;
  if (option2 != 0) {
    mode |= 0x100;
    rg_put_le32(rec + 4, fifth);
    rg_put_le32(rec + 8, fourth);
  }
  rg_put_le32(rec, mode);
  return pkteng(rec, "wlmRxPacketStart");
}

int wlmRxPacketStop() {
  uint8_t rec[kWlmPacketEngineSize] = {};
  rg_put_le32(rec, 8);
  return pkteng(rec, "wlmRxPacketStop");
}

int wlmGetPacketEngineCounter(uint32_t counters[3]) {
  void* result = nullptr;
  if (wlu_query_var_shared(&wlm_handle, "counters", nullptr, 0, &result) != 0) {
    fail_line("wlmGetPacketEngineCounter");
    return 0;
  }
  const auto* c = static_cast<const uint8_t*>(result);
  uint16_t version = rg_get_le16(c);
  // The fixed offsets below hold for this layout version alone, so another version is refused
  // before any counter is read.
  if (version != kWlmCountersVersion) {
    out("\tIncorrect version of counters struct: expected %d; got %d\n", kWlmCountersVersion,
        version);
    return 0;
  }
  // The first value is the sum of two adjacent counters and wraps at 32 bits. The furthest byte
  // read is 659, well inside the 1536 bytes the query asks for.
  counters[0] = rg_get_le32(c + 652) + rg_get_le32(c + 656);
  counters[1] = rg_get_le32(c + 312);
  counters[2] = rg_get_le32(c + 468);
  return 1;
}

int wlmRssiGet(int32_t* rssi) {
  void* result = nullptr;
  if (wlu_query_var_shared(&wlm_handle, "pkteng_stats", nullptr, 0, &result) != 0) {
    fail_line("wlmRssiGet");
    return 0;
  }
  *rssi = static_cast<int32_t>(rg_get_le32(static_cast<const uint8_t*>(result) + 4));
  return 1;
}

int wlmScan(const uint8_t address[6], int32_t bss_type, int32_t scan_type,
            const uint8_t* channel_list, uint32_t channel_count, int32_t active_time,
            int32_t passive_time) {
  std::unique_ptr<uint8_t[]> params(new (std::nothrow) uint8_t[kWlmScanParamsSize]);
  if (!params) {
    out("wlmScan: Error allocating %d bytes for scan params\n", static_cast<int>(kWlmScanParamsSize));
    return 0;
  }
  // At most 14 channels. The last pair then ends at byte 91 of the 128-byte record.
  if (channel_count >= 15) {
    out("wlmScan: Invalid parameter channel_list_count = %d\n", static_cast<int>(channel_count));
    return 0;
  }
  if (channel_count != 0 && channel_list == nullptr) {
    line("wlmScan: Invalid parameter channel_list == NULL");
    return 0;
  }
  uint8_t* p = params.get();
  std::memset(p, 0, kWlmScanParamsSize);
  // A first byte of 0 or 0xFF puts the address at offset 36 and leaves the length at offset 0
  // zero. Any other address is written as a 6-byte string at offset 4 with its length in front,
  // and offset 36 is filled with 0xFF.
  if (address[0] != 0 && address[0] != 0xFF) {
    rg_put_le32(p, 6);
    std::memcpy(p + 4, address, 6);
    std::memset(p + 36, 0xFF, 6);
  } else {
    std::memcpy(p + 36, address, 6);
  }
  if (scan_type == 0) {
    line("wlmScan: Scan type = DOT11_SCANTYPE_ACTIVE");
  } else if (scan_type == 1) {
    line("wlmScan: Scan type = DOT11_SCANTYPE_PASSIVE");
  } else {
    out("wlmScan: invalid scan_type = %d\n", scan_type);
    return 0;
  }
  if (bss_type == 0) {
    line("wlmScan: BSS type = DOT11_BSSTYPE_INFRASTRUCTURE");
  } else if (bss_type == 1) {
    line("wlmScan: BSS type = DOT11_BSSTYPE_INDEPENDENT");
  } else if (bss_type == 2) {
    line("wlmScan: BSS type = DOT11_BSSTYPE_ANY");
  } else {
    out("wlmScan: Invalid BSS type = %d\n", bss_type);
    return 0;
  }
  p[42] = static_cast<uint8_t>(bss_type);
  p[43] = static_cast<uint8_t>(scan_type);
  rg_put_le32(p + 44, static_cast<uint32_t>(-1));
  // A time of 0 from the caller is sent as -1, the same value used for the two neighbouring fields
  // that callers cannot set.
  rg_put_le32(p + 48, static_cast<uint32_t>(active_time == 0 ? -1 : active_time));
  rg_put_le32(p + 52, static_cast<uint32_t>(passive_time == 0 ? -1 : passive_time));
  rg_put_le32(p + 56, static_cast<uint32_t>(-1));
  rg_put_le32(p + 60, channel_count);
  for (uint32_t i = 0; i < channel_count; ++i) {
    // Each channel takes two bytes, low byte first, with the high byte zero.
    p[64 + 2 * i] = channel_list[i];
    p[65 + 2 * i] = 0;
    out("wlmScan: Channel to scan %d\n", channel_list[i]);
  }
  if (wlu_set(&wlm_handle, kWlcScan, p, kWlmScanParamsSize) != 0) {
    line("wlmScan: wlu_set(WLC_SCAN) failed");
    return 0;
  }
  line("wlmScan: wlu_set(WLC_SCAN) succeeded");
  return 1;
}
