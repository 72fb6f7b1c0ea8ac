/*
 * Switches LEDs, backlights and the camera light on and off through brightness files, a GPIO file
 * and register writes of the pwric driver. LED types 0x0a-0x0c and 0x20-0x29 are looked up in a
 * map file, loaded on first use, that lists one control method for a single LED or three for a
 * tri-color one. The camera and the two plain backlights use paths fixed in the code. The exported
 * enable and disable calls hold g_leds_mu for the whole operation, and the steps below them do not
 * lock. Results go to *status, and most failures also leave a text for the LED module.
 */
#include "drivers/leds/leds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/common/error_text.h"
#include "drivers/common/line_reader.h"
#include "drivers/common/unique_fd.h"
#include "drivers/pwric/pwric.h"

namespace {

// The LED command and the display driver's backlight calls may come from
// different threads; the map and the lights are one state.
std::mutex g_leds_mu;
// Filled with 0xFF before a load, so an unused slot has LED id 0xFF, which accept_entry never lets
// in.
RgLedMapEntry g_table[kLedsMaxMapEntries];
RgLedMapEntry* g_map = nullptr;  // set once a load succeeds

constexpr size_t kMaxLineChars = 255;

// A register, the bits of it to change, and the data that means on and off.
struct PwricWrite {
  uint16_t reg;
  uint16_t mask;
  uint16_t on;
  uint16_t off;
};
constexpr PwricWrite kChargerLedEnable = {0x408, 0x3FF, 0xF9, 0xFC};
constexpr PwricWrite kNotificationLed = {0x402, 0x7FFF, 0xF5, 0xF4};
constexpr PwricWrite kNotificationLedSecond = {0x18A, 0x22, 0x22, 0x22};

// Brightness files of methods 2-8.
const char* method_file(uint32_t method) {
  // Null means that the method has no brightness file; rg_cmn_drv_leds_set_method then reports it
  // as invalid.
  switch (method) {
    case kLedMethodRed: return "/sys/class/leds/red/brightness";
    case kLedMethodGreen: return "/sys/class/leds/green/brightness";
    case kLedMethodBlue: return "/sys/class/leds/blue/brightness";
    case kLedMethodButtonBacklight: return "/sys/class/leds/button-backlight/brightness";
    case kLedMethodKeyboardBacklight: return kLedsKeyboardBacklight;
    case kLedMethodKeyboard1Backlight: return "/sys/class/leds/keyboard1-backlight/brightness";
    case kLedMethodKeyboard2Backlight: return "/sys/class/leds/keyboard2-backlight/brightness";
    default: return nullptr;
  }
}

// Declared apart from its definition because GCC does not take the attribute on the definition. It
// lets the compiler check the arguments against the format.
void set_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_text(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rg_cmn_drv_vset_error_string(RgDrvModule::kLeds, fmt, ap);
  va_end(ap);
}

// The write counts as done only when both the return value and the driver's status are 0.
int pwric_masked_write(uint16_t reg, uint16_t mask, uint16_t data) {
  RgPwricRegAccess a{reg, mask, data};
  uint32_t status = kPwricWriteFailed;
  int err = RG_CMN_DRV_PWRIC_write_reg(0, &a, &status);
  if (err != 0 || status != 0) {
    set_text("Failed SPI write to register %d, mask = 0x%x, data = 0x%x, err = %d, spi_status = %d",
             reg, mask, data, err, static_cast<int>(status));
    return 1;
  }
  return 0;
}

// Any value other than kLedOn selects the off data.
int pwric_led(const PwricWrite& w, int value) {
  return pwric_masked_write(w.reg, w.mask, value == kLedOn ? w.on : w.off);
}

bool is_tri_color_id(uint32_t id) { return id >= 0x27 && id <= 0x29; }

// Up to four hexadecimal numbers as "%x%x%x%x" reads them; the count read.
int scan_hex4(const char* line, uint32_t v[4]) {
  const char* p = line;
  int n = 0;
  for (; n < 4; ++n) {
    char* end = nullptr;
    // strtoull does not clear errno on success, so an old ERANGE would turn a good number into all
    // ones.
    errno = 0;
    unsigned long long x = std::strtoull(p, &end, 16);
    if (end == p) break;
    // A number too large for the field reads as all ones, never as a
    // smaller valid method.
    v[n] = (errno == ERANGE || x > 0xFFFFFFFFULL) ? 0xFFFFFFFFu : static_cast<uint32_t>(x);
    p = end;
  }
  return n;
}

// Checks one line's numbers; on success fills the entry, else leaves the
// load's error text and returns false.
bool accept_entry(const uint32_t v[4], int count, int used, const std::string& path,
                  RgLedMapEntry* e) {
  uint32_t id = v[0];
  // Together with is_tri_color_id these ranges must match rg_cmn_drv_leds_is_mapped_type; an id
  // accepted here but not there could not be reached by the enable and disable calls.
  bool single_id = (id >= 0x0a && id <= 0x0c) || (id >= 0x20 && id <= 0x26);
  if (!single_id && !is_tri_color_id(id)) {
    set_text("Mapping file has invalid LED ID 0x%02x.", id);
    return false;
  }
  // used is the next free index in g_table, so this check keeps the store in load_map within the
  // table.
  if (used >= kLedsMaxMapEntries) {
    set_text("Mapping file <%s> has more LED IDs than Max %d allowed.", path.c_str(),
             kLedsMaxMapEntries);
    return false;
  }
  if (count != 1 && count != 3) {
    set_text("LED 0x%02x has wrong number of control methods %d (1 for single, 3 for tri-color)",
             id, count);
    return false;
  }
  // Both counts are legal by this point, but not for this kind of LED: "27 2" gives a tri-color id
  // one method and "20 2 3 4" gives a single id three.
  if ((single_id && count != 1) || (!single_id && count != 3)) {
    set_text("LED 0x%02x has wrong control item: %d (1 for single, 3 for tri-color)", id, count);
    return false;
  }
  if (single_id) {
    // The one method of a single LED must be a real one, so 0 is refused.
    if (v[1] < 1 || v[1] >= kLedMethodCount) {
      set_text("Single colore LED 0x%02x has no valid control method 0x%02x", id, v[1]);
      return false;
    }
  } else {
    // A tri-color LED may leave out one or two colors by giving method 0, but not all three.
    if (v[1] == 0 && v[2] == 0 && v[3] == 0) {
      set_text("Tri-color LED 0x%02x has no supported control methods: 0x%02x, 0x%02x, 0x%02x", id,
               v[1], v[2], v[3]);
      return false;
    }
    if (v[1] >= kLedMethodCount || v[2] >= kLedMethodCount || v[3] >= kLedMethodCount) {
      set_text("Tri-color LED 0x%02x has wrong control methods: 0x%02x, 0x%02x, 0x%02x", id, v[1],
               v[2], v[3]);
      return false;
    }
  }
  e->led_id = static_cast<uint8_t>(id);
  e->method_count = static_cast<uint8_t>(count);
  // Slots past the count are set to 0: "20 5" is stored as method {5, 0, 0} with count 1.
  for (int i = 0; i < 3; ++i) e->method[i] = i < count ? v[i + 1] : 0;
  return true;
}

// unique_ptr does not call its deleter for a null pointer, so fclose is never given one.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Fills g_table and publishes it through g_map only when the whole file was accepted and holds at
// least one LED. After a failure g_map stays null and the next lookup loads again from the start.
// The caller holds g_leds_mu.
void load_map() {
  std::memset(g_table, 0xFF, sizeof g_table);
  std::string phone = kLedsMapFile;
  std::unique_ptr<FILE, FileCloser> f(std::fopen(platform::device_path(phone).c_str(), "re"));
  if (!f) {
    // phone follows the file in use, so later messages name the file that was really read.
    phone = kLedsMapFileSystem;
    f.reset(std::fopen(platform::device_path(phone).c_str(), "re"));
  }
  if (!f) {
    // Saved at once, because logging may change errno.
    int e = errno;
    rg_log_error("open LEDS map file failed, errno = %d (%s)", e, strerror(e));
    return;
  }
  rg_log("use LEDS map file: %s", phone.c_str());

  int used = 0;
  bool failed = false;
  // Lines are at most 255 characters; the rest of a longer one is not a
  // line of its own.
  char buf[kMaxLineChars + 1];
  while (!failed && rg_read_line(f.get(), buf, sizeof buf)) {
    std::string line(buf);
    if (line.empty() || line[0] == '#' || line[0] == '\n' || line[0] == '\r') continue;
    uint32_t v[4] = {0, 0, 0, 0};
    int n = scan_hex4(line.c_str(), v);
    // Lines with fewer than two numbers are passed over, but a line with two or more that breaks a
    // rule ends the load and the entries before it are not used.
    if (n < 2) continue;
    int count = n - 1;
    rg_log("Read led_id=0x%02x, control=%d, method1=0x%02x, method2=0x%02x, method3=0x%02x", v[0],
           count, v[1], v[2], v[3]);
    RgLedMapEntry e{};
    if (!accept_entry(v, count, used, phone, &e)) {
      failed = true;
      break;
    }
    g_table[used++] = e;
    rg_log("Led ID = 0x%02x, Control methods = %d", e.led_id, e.method_count);
    rg_log("Method_1 = 0x%02x", e.method[0]);
    rg_log("Method_2 = 0x%02x", e.method[1]);
    rg_log("Method_3 = 0x%02x", e.method[2]);
  }
  f.reset();
  if (failed) return;
  if (used == 0) {
    set_text("No LED ID configured in mapping file <%s>", phone.c_str());
    return;
  }
  // Set last, so a lookup cannot meet a half-filled table.
  g_map = g_table;
  rg_log("Retrieved control methods for %d LEDS from mapping file", used);
}

// The caller holds g_leds_mu.
int get_map_entry_locked(uint32_t led_id, RgLedMapEntry* out) {
  // A load that failed before is tried again here, so a map file added later is picked up without
  // a restart.
  if (g_map == nullptr) load_map();
  if (g_map == nullptr) return 0;
  for (int i = 0; i < kLedsMaxMapEntries; ++i) {
    // The first match wins. The loader does not refuse repeated ids, so for two lines with the
    // same id the earlier one counts.
    if (g_map[i].led_id != led_id) continue;
    if (out != nullptr) *out = g_map[i];
    rg_log("Found %d mapped methods for LED 0x%02x", g_map[i].method_count, led_id);
    return 1;
  }
  set_text("No control methods mapped for LED 0x%02x", led_id);
  return 0;
}

// Returns the status for the caller: 0, or 1 for any failure. It stops at the first method that
// fails, and colors switched on before that stay on.
uint32_t enable_mapped(uint32_t type, int kind, uint32_t config) {
  RgLedMapEntry e{};
  if (!get_map_entry_locked(type, &e)) return 1;
  // A single LED has just method[0], so a choice of colors makes no sense for it and is refused.
  if (e.method_count == 1) {
    if (kind == kLedEnableColorComb) {
      set_text("Single color or Keypad region LED 0x%02x not support Enable Color Comb", type);
      return 1;
    }
    return rg_cmn_drv_leds_set_method(e.method[0], kLedOn) != 0 ? 1 : 0;
  }
  if (kind == kLedEnableColorComb) {
    rg_log("Tri-color LED 0x%02x has color comb enable with config: 0x%02x", type, config);
    if (config == 0 || config > 7) {
      set_text("Tri-color LED 0x%02x has invalid color comb config 0x%02x", type, config);
      return 1;
    }
    for (int i = 0; i < 3; ++i) {
      // Bit i of config selects method[i]: config 5 switches on the first and third and leaves the
      // second as it was. Selecting a color whose method is kLedMethodNone fails in
      // rg_cmn_drv_leds_set_method.
      if ((config & (1u << i)) == 0) continue;
      if (rg_cmn_drv_leds_set_method(e.method[i], kLedOn) != 0) return 1;
    }
    return 0;
  }
  // Without a color choice the unused colors are skipped, not treated as errors, so an LED with
  // only two working colors can still be enabled.
  for (int i = 0; i < 3; ++i) {
    if (e.method[i] == kLedMethodNone) {
      rg_log("Skip Control Method 0x%02x for enable. It is not used for LED 0x%02x.", e.method[i],
             type);
      continue;
    }
    rg_log("Tri-color LED 0x%02x: enable with Control Method 0x%02x", type, e.method[i]);
    if (rg_cmn_drv_leds_set_method(e.method[i], kLedOn) != 0) return 1;
  }
  return 0;
}

// Unlike enabling, this goes on after a failure, so one method that fails does not keep the other
// colors lit. The status is 1 if any of them failed.
uint32_t disable_mapped(uint32_t type) {
  RgLedMapEntry e{};
  if (!get_map_entry_locked(type, &e)) return 1;
  uint32_t status = 0;
  for (int i = 0; i < e.method_count && i < 3; ++i) {
    if (e.method[i] == kLedMethodNone) {
      rg_log("Skip Control Method 0x%02x for disable. It is not used for LED 0x%02x.", e.method[i],
             type);
      continue;
    }
    rg_log("Disable LED 0x%02x with Control Method 0x%02x", type, e.method[i]);
    if (rg_cmn_drv_leds_set_method(e.method[i], kLedOff) != 0) status = 1;
  }
  return status;
}

}  // namespace

// Decides whether a type goes through the map file or through the fixed paths. It covers the
// single ids and the tri-color ids 0x27-0x29 alike.
bool rg_cmn_drv_leds_is_mapped_type(uint32_t t) {
  return (t >= 0x0a && t <= 0x0c) || (t >= 0x20 && t <= 0x29);
}

// Writes the value as decimal text without a newline and returns 0, or 1 with an error text. The
// longest int takes 11 characters, so the 16-byte buffer is enough.
int rg_cmn_drv_set_leds_state(const char* path, int value) {
  rg_log("Opening file path = %s ", path);
  RgUniqueFd fd(open(platform::device_path(path).c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) {
    // errno is copied before set_text, whose own calls could change it.
    int e = errno;
    set_text("rg_cmn_drv_set_leds_state ERROR: open file <%s>  error. errno = %d (%s)", path, e,
             strerror(e));
    return 1;
  }
  char text[16];
  int n = std::snprintf(text, sizeof text, "%d", value);
  rg_log("Writing file...");
  if (write(fd.get(), text, static_cast<size_t>(n)) < 0) {
    int e = errno;
    set_text("rg_cmn_drv_set_leds_state ERROR: failed to write file <%s>. errno = %d (%s)", path, e,
             strerror(e));
    return 1;
  }
  rg_log("Successfully wrote file <%s>", path);
  return 0;
}

// Returns 2 for an unsupported type. The enable call filters types first, so it is through the
// disable call that a client can see this 2 as its status.
int rg_cmn_drv_set_leds_others(uint32_t led_type, int value) {
  if (led_type == kLedKeyboardBacklight) return rg_cmn_drv_set_leds_state(kLedsKeyboardBacklight, value);
  if (led_type == kLedLcdBacklight) return rg_cmn_drv_set_leds_state(kLedsLcdBacklight, value);
  set_text("rg_cmn_drv_set_leds_others ERROR: led type not supported. led_type = %d",
           static_cast<int>(led_type));
  return 2;
}

// Values other than kLedOn are turned into kLedOff before they reach the file.
int rg_cmn_drv_set_torch(int value) {
  int r = rg_cmn_drv_set_leds_state(kLedsTorch, value == kLedOn ? kLedOn : kLedOff);
  rg_log("Set camera torch (%d) return %d.", value, r);
  return r;
}

// The GPIO is raised after the flash level is set and lowered before the level is cleared, so it
// is active only while the level is on. The result returned is that of the second write.
int rg_cmn_drv_set_flash(int value) {
  int r;
  if (value == kLedOn) {
    rg_cmn_drv_set_leds_state(kLedsFlash, kLedOn);
    r = rg_cmn_drv_set_leds_state(kLedsFlashGpio, 1);
  } else {
    rg_cmn_drv_set_leds_state(kLedsFlashGpio, 0);
    r = rg_cmn_drv_set_leds_state(kLedsFlash, kLedOff);
  }
  rg_log("Set camera flash (%d) return %d.", value, r);
  return r;
}

// Sends a single character, so exactly one byte must be accepted; any other result is a failure.
int rg_cmn_drv_set_charger_led(int value) {
  RgUniqueFd fd(open(platform::device_path(kLedsChargerGpio).c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) {
    set_text("unable to open file for chager led fd= %d", fd.get());
    return 1;
  }
  // The line is active low: "0" lights the LED.
  const char c = value != 0 ? '0' : '1';
  ssize_t n = write(fd.get(), &c, 1);
  if (n != 1) {
    int e = errno;
    set_text("write led file failed = %d, errno = %d %s", static_cast<int>(n), e, strerror(e));
    return 1;
  }
  return 0;
}

int rg_cmn_drv_leds_write_pwric(int value) { return pwric_led(kChargerLedEnable, value); }

// Carries out one control method. It takes no lock, because the enable and disable calls reach it
// with g_leds_mu held and std::mutex cannot be locked twice by one thread.
int rg_cmn_drv_leds_set_method(uint32_t method, int value) {
  rg_log("Set control method 0x%02x with value %d", method, value);
  switch (method) {
    case kLedMethodNone:
      set_text("Not supported method: 0x%02x", method);
      return 1;
    case kLedMethodPwricChargerLed:
      return rg_cmn_drv_leds_write_pwric(value);
    case kLedMethodChargerGpio:
      return rg_cmn_drv_set_charger_led(value);
    case kLedMethodPwricNotification:
      // This LED needs two registers written in turn; when the first write fails the second is not
      // tried.
      if (pwric_led(kNotificationLed, value) != 0) return 1;
      return pwric_led(kNotificationLedSecond, value);
    default:
      break;
  }
  if (const char* file = method_file(method)) return rg_cmn_drv_set_leds_state(file, value);
  set_text("Invalid control method: 0x%02x", method);
  return 1;
}

// Takes g_leds_mu itself, so code in this module that already holds the mutex must use
// get_map_entry_locked.
int rg_cmn_drv_leds_get_map_entry(uint32_t led_id, RgLedMapEntry* out) {
  std::lock_guard lock(g_leds_mu);
  return get_map_entry_locked(led_id, out);
}

// Always returns 0, and the outcome is in *status; with a null status nothing is done. Mapped
// types are handled first, whatever the kind, so the camera and plain kinds matter only for other
// types.
int RG_CMN_DRV_LEDS_enable_led(uint32_t led_type, int kind, uint32_t config, uint32_t* status) {
  if (status == nullptr) return 0;
  std::lock_guard lock(g_leds_mu);
  if (rg_cmn_drv_leds_is_mapped_type(led_type)) {
    *status = enable_mapped(led_type, kind, config);
    return 0;
  }
  if (kind == kLedEnableCamera) {
    // For the camera, config picks the light: 0 is the torch and 1 the flash. Other values give
    // status 3 and touch no device.
    if (led_type != kLedCamera) {
      set_text("RG_CMN_DRV_LEDS_enable_led ERROR: Led type %d not supported by driver",
               static_cast<int>(led_type));
      *status = 1;
    } else if (config == 0) {
      *status = static_cast<uint32_t>(rg_cmn_drv_set_torch(kLedOn));
    } else if (config == 1) {
      *status = static_cast<uint32_t>(rg_cmn_drv_set_flash(kLedOn));
    } else {
      set_text("RG_CMN_DRV_LEDS_enable_led ERROR: Invalid camera flash mode");
      *status = 3;
    }
    return 0;
  }
  if (kind == kLedEnablePlain) {
    // kLedNoEffect gives status 1 without an error text, while an unknown type gives the same
    // status with one.
    if (led_type == kLedKeyboardBacklight || led_type == kLedLcdBacklight) {
      *status = static_cast<uint32_t>(rg_cmn_drv_set_leds_others(led_type, kLedOn));
    } else if (led_type == kLedNoEffect) {
      *status = 1;
    } else {
      set_text("RG_CMN_DRV_LEDS_enable_led ERROR: Led type %d not supported by driver",
               static_cast<int>(led_type));
      *status = 1;
    }
    return 0;
  }
  set_text("RG_CMN_DRV_LEDS_enable_led ERROR: Invalid enable action");
  *status = 1;
  return 0;
}

// Takes no kind: a mapped LED has its methods switched off, and the camera has first its torch and
// then its flash switched off.
int RG_CMN_DRV_LEDS_disable_led(uint32_t led_type, uint32_t* status) {
  if (status == nullptr) return 0;
  std::lock_guard lock(g_leds_mu);
  if (rg_cmn_drv_leds_is_mapped_type(led_type)) {
    *status = disable_mapped(led_type);
  } else if (led_type == kLedCamera) {
    // The flash is left alone when the torch could not be switched off.
    if (rg_cmn_drv_set_torch(kLedOff) == 1) {
      *status = 1;
    } else {
      *status = static_cast<uint32_t>(rg_cmn_drv_set_flash(kLedOff));
    }
  } else if (led_type == kLedNoEffect) {
    *status = 1;
  } else {
    *status = static_cast<uint32_t>(rg_cmn_drv_set_leds_others(led_type, kLedOff));
  }
  return 0;
}

// Dropping the pointer is enough, since the next load overwrites the whole table before reading
// the file.
void rg_cmn_drv_leds_reset_map_for_test() {
  std::lock_guard lock(g_leds_mu);
  g_map = nullptr;
}
