/*
 * Turns the name bytes of a request into a path, decides by its text whether a path lies in the
 * allowed folders, and converts names between UCS-2 and UTF-8. A name goes through
 * rg_fsac_name_path into rg_fsac_make_path, which yields a path without judging it; rg_fsac_open
 * then asks rg_fsac_is_path_allowed. The folder table feeds that check and both callbacks of the
 * walk rule, so they follow one list.
 */
#include "server/fsac/fsac_paths.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "common/rg_bytes.h"
#include "server/fsac/fsac_handler.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

// The closing slash keeps "/sdcard2/x" from passing as "/sdcard/". Order matters too: a search of
// everything walks the first 18, so the last two, "/pds/bp_nvm/" and "/pds/public/", can be
// reached by name but are left out of it.
const char* const kRgFsacAllowed[20] = {
    "/data/anr/",     "/data/dontpanic/",      "/data/download/", "/data/local/",
    "/data/logger/",  "/data/panic/",          "/data/tombstones/", "/pds/rdc/",
    "/sdcard/",       "/system/etc/",          "/pds/comm_drv/",  "/sys/class/switch/h2w/",
    "/sys/devices/",  "/sys/module/",          "/pds/camera/",    "/pds/bt/",
    "/pds/wifi/",     "/pds/gps/",             "/pds/bp_nvm/",    "/pds/public/",
};

namespace {

constexpr uint16_t kInvalidUnit = 0x220E;
constexpr uint16_t kDroppedUnit = 0xFFFE;

// The allowed folder a path lies in, without its slash: links in it (such
// as the folder itself being a link) are the system's layout; links below
// it must lead into an allowed folder.
size_t allowed_prefix(std::string_view path) {
  for (const char* dir : kRgFsacAllowed) {
    const std::string_view d(dir);
    // "/sdcard/a.txt" gives 7, the length of "/sdcard".
    if (path.substr(0, d.size()) == d) return d.size() - 1;
  }
  return 0;
}
bool allowed_path(std::string_view path) { return rg_fsac_is_path_allowed(std::string(path)) == 1; }

// One unit as UTF-8 in one, two or three bytes; the byte count.
size_t utf8_encode(uint16_t u, uint8_t enc[3]) {
  // 0xE9 becomes C3 A9 and 0x220E becomes E2 88 8E. Each unit is taken by itself, so a surrogate
  // half is encoded alone in three bytes.
  if (u < 0x80) {
    enc[0] = static_cast<uint8_t>(u);
    return 1;
  }
  if (u < 0x800) {
    enc[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
    enc[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    return 2;
  }
  enc[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
  enc[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
  enc[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
  return 3;
}

bool continuation(const std::string& s, size_t i) {
  // The bound is tested first, so a sequence cut off by the end of the string is refused without
  // reading past it; low6 relies on this.
  return i < s.size() && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80;
}
uint16_t low6(const std::string& s, size_t i) { return static_cast<uint8_t>(s[i]) & 0x3F; }

// The complete sequence at s[i]: its unit and length (0 for none).
size_t utf8_decode(const std::string& s, size_t i, uint16_t* u) {
  const auto c = static_cast<uint8_t>(s[i]);
  if (c < 0x80) {
    *u = c;
    return 1;
  }
  if ((c & 0xE0) == 0xC0 && continuation(s, i + 1)) {
    *u = static_cast<uint16_t>(((c & 0x1F) << 6) | low6(s, i + 1));
    return 2;
  }
  if ((c & 0xF0) == 0xE0 && continuation(s, i + 1) && continuation(s, i + 2)) {
    *u = static_cast<uint16_t>(((c & 0x0F) << 12) | (low6(s, i + 1) << 6) | low6(s, i + 2));
    return 3;
  }
  // Four-byte sequences end here too, as their code points do not fit one 16-bit unit.
  return 0;
}

}  // namespace

const RgPathRule kRgFsacPathRule = {allowed_prefix, allowed_path};

bool rg_fsac_refused(int e) { return e == kRgPathRefused || e == kRgPathSpecial; }

bool rg_fsac_ucs2_terminated(const uint8_t* bytes, size_t n) {
  return n >= 2 && bytes[n - 2] == 0 && bytes[n - 1] == 0;
}

std::optional<std::string> rg_fsac_name_path(RgRequest* req, RgResponseBuilder* b, bool ucs2) {
  const uint8_t* bytes = rg_req_get_cursor_ptr(req);
  const size_t n = rg_req_get_remaining(req);
  if (ucs2 && !rg_fsac_ucs2_terminated(bytes, n)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "file name not null terminated");
    return std::nullopt;
  }
  return rg_fsac_make_path(b, bytes, n, ucs2);
}

size_t rg_fsac_ucs2be_to_utf8(const uint8_t* bytes, size_t length, char* out, size_t out_size) {
  size_t w = 0;
  for (size_t i = 0; i + 1 < length; i += 2) {
    const uint16_t u = rg_get_be16(bytes + i);
    if (u == 0) break;
    if (u == kDroppedUnit) continue;
    uint8_t enc[3];
    const size_t n = utf8_encode(u, enc);
    if (out != nullptr) {
      // Room for the closing zero is kept, and a sequence that does not fit is dropped whole
      // rather than split.
      if (w + n + 1 > out_size) break;
      std::memcpy(out + w, enc, n);
    }
    w += n;
  }
  if (out != nullptr && out_size > 0) out[std::min(w, out_size - 1)] = '\0';
  return w;
}

std::optional<std::string> rg_fsac_make_path(RgResponseBuilder* b, const uint8_t* bytes,
                                             size_t length, bool ucs2) {
  std::string name;
  if (ucs2) {
    // Two input bytes give at most three of UTF-8, so nothing is cut: 4 bytes need at most 7 with
    // the zero, and 14 are reserved.
    const size_t cap = 3 * length + 2;
    std::unique_ptr<char[]> out(new (std::nothrow) char[cap]);
    if (!out) {
      rg_rsp_buffer_failed(b, cap);
      return std::nullopt;
    }
    const size_t n = rg_fsac_ucs2be_to_utf8(bytes, length, out.get(), cap);
    name.assign(out.get(), n);
  } else {
    name.assign(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), length));
  }
  if (!name.empty() && name.front() == '/') return name;
  return std::string(kRgDefaultDir) + name;
}

int rg_fsac_is_path_allowed(const std::string& path) {
  // Two dots in a row refuse the path even inside a name such as "a..b", because the prefix test
  // below looks only at the text.
  if (path.find("..") != std::string::npos) return 0;
  for (const char* dir : kRgFsacAllowed) {
    if (path.rfind(dir, 0) == 0) return 1;
  }
  return 0;
}

std::vector<uint16_t> rg_fsac_utf8_to_ucs2(const std::string& s, size_t max_units) {
  std::vector<uint16_t> out;
  size_t i = 0;
  bool in_bad = false;
  while (i < s.size() && out.size() < max_units) {
    uint16_t u = 0;
    const size_t len = utf8_decode(s, i, &u);
    if (len == 0) {
      // Bytes 61 FF FE 62 give 0061, 220E, 0062: only the first bad byte of a run adds a unit.
      if (!in_bad) out.push_back(kInvalidUnit);
      in_bad = true;
      ++i;
      continue;
    }
    in_bad = false;
    out.push_back(u);
    i += len;
  }
  return out;
}
