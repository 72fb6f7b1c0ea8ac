// The camera settings file: per test pattern and camera module, a list of
// sensor settings applied to the open camera before the pattern is loaded
// or cleared.
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/camera/camera.h"
#include "drivers/common/driver_status.h"
#include "drivers/common/line_reader.h"
#include "server/camera/camera_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

// A line is read into a buffer of this size: at most 499 characters; the
// rest of a longer line is dropped.
constexpr size_t kLineSize = 500;

// Module strings of this imager take no settings from the file.
constexpr const char* kSkippedImager = "hlv_camera";

// Out of range: the row's text into b and false.
bool reject(RgResponseBuilder* b, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool reject(RgResponseBuilder* b, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rg_rsp_vset_error(b, kRgCodeDriverFailure, fmt, ap);
  va_end(ap);
  return false;
}

bool accept(int v, int* out) {
  *out = v;
  return true;
}

// Unsigned ranges are compared unsigned: a negative value is out of range.
bool unsigned_in(int v, uint32_t lo, uint32_t hi) {
  uint32_t u = static_cast<uint32_t>(v);
  return u >= lo && u <= hi;
}

using Checker = bool (*)(int value, int* accepted, RgResponseBuilder* b);

struct RgCameraSettingKey {
  const char* key;  // followed by '=' and the value
  Checker check;
  uint32_t attribute;
};

const RgCameraSettingKey kSettingKeys[] = {
    {"exposure_control",
     [](int v, int* out, RgResponseBuilder* b) {
       return unsigned_in(v, 1, 5000) ? accept(v, out)
                                      : reject(b, "Exposure control value out of range in config file, value used = %d", v);
     },
     kCamSetExposure},
    {"gain_control",
     [](int v, int* out, RgResponseBuilder* b) {
       return unsigned_in(v, 1, 200) ? accept(v, out)
                                     : reject(b, "Gain control value out of range in config file, value used = %d", v);
     },
     kCamSetGain},
    {"gamma_control",
     [](int v, int* out, RgResponseBuilder* b) {
       return unsigned_in(v, 0, 1) ? accept(v, out)
                                   : reject(b, "Gamma control value out of range in config file, value used = %d", v);
     },
     kCamSetGamma},
    {"sharpening",
     [](int v, int* out, RgResponseBuilder* b) {
       return unsigned_in(v, 0, 1) ? accept(v, out)
                                   : reject(b, "Sharpening value out of range in config file, value used = %d", v);
     },
     kCamSetSharpening},
    {"lens_correction",
     [](int v, int* out, RgResponseBuilder* b) {
       return unsigned_in(v, 0, 1) ? accept(v, out)
                                   : reject(b, "Lens correction value out of range in config file, value used = %d", v);
     },
     kCamSetLensCorrection},
    {"exposure_compensation",
     [](int v, int* out, RgResponseBuilder* b) {
       return (v >= -12 && v <= 12)
                  ? accept(v, out)
                  : reject(b, "Exposure compensation value out of range in config file, value used = %d", v);
     },
     kCamSetExposureCompensation},
    {"exposure_compensation_mode",
     [](int v, int* out, RgResponseBuilder* b) {
       return unsigned_in(v, 0, 2)
                  ? accept(v, out)
                  : reject(b, "Exposure compensation mode value out of range in config file, value used = %d", v);
     },
     kCamSetExposureCompensationMode},
    {"target_exposure",
     [](int v, int* out, RgResponseBuilder* b) {
       return unsigned_in(v, 0, 255) ? accept(v, out)
                                     : reject(b, "Target exposure value out of range in config file, value used = %d", v);
     },
     kCamSetTargetExposure},
    {"iso_value",
     [](int v, int* out, RgResponseBuilder* b) {
       return v >= 0 ? accept(v, out) : reject(b, "ISO value out of range in config file, value used = %d", v);
     },
     kCamSetIso},
    {"optical_black",
     [](int v, int* out, RgResponseBuilder* b) {
       return unsigned_in(v, 0, 1) ? accept(v, out)
                                   : reject(b, "optical black value out of range in config file, value used = %d", v);
     },
     kCamSetOpticalBlack},
};

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// "<key>=<signed decimal>": the value, as a scan of "<key>=%d" reads it
// (characters after the number are not looked at). A value that does not
// fit an int matches no key.
bool scan_key(const char* line, const char* key, int* value) {
  size_t n = std::strlen(key);
  if (std::strncmp(line, key, n) != 0 || line[n] != '=') return false;
  const char* p = line + n + 1;
  const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(p, &end, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

void strip_whitespace(char* line) {
  char* out = line;
  for (char* in = line; *in != '\0'; ++in) {
    if (!std::isspace(static_cast<unsigned char>(*in))) *out++ = *in;
  }
  *out = '\0';
}

// The open camera's module string into buf; false after reporting.
bool module_string(char* buf, RgResponseBuilder* b) {
  std::memset(buf, 0, kCamModuleInfoSize);
  uint8_t status = 1;
  int err = RG_CMN_DRV_CAMERA_get_module_info(buf, &status);
  if (err != 0 || status != 0) {
    rg_camera_report_driver_failure(b, err, status, 0, "Detect camera failed");
    return false;
  }
  buf[kCamModuleInfoSize - 1] = '\0';
  return true;
}

// Applies the section's lines from the line after its header: 1 at its
// end, 0 after writing the failure into b.
int apply_section(FILE* f, RgResponseBuilder* b) {
  char line[kLineSize];
  while (rg_read_line(f, line, sizeof line)) {
    strip_whitespace(line);
    if (line[0] == '\0' || line[0] == '#') continue;
    const RgCameraSettingKey* row = nullptr;
    int value = 0;
    for (const RgCameraSettingKey& k : kSettingKeys) {
      if (scan_key(line, k.key, &value)) {
        row = &k;
        break;
      }
    }
    if (row == nullptr) {
      if (line[0] == '[') {
        rg_log("At end of section");
        return 1;
      }
      rg_rsp_set_error(b, kRgCodeDriverFailure, "Unknown parameter value found, line = %s", line);
      return 0;
    }
    rg_log("Found '%s'", line);
    int accepted = 0;
    if (!row->check(value, &accepted, b)) return 0;
    uint8_t status = 1;
    int err = RG_CMN_DRV_CAMERA_set_attribute(row->attribute, accepted, &status);
    if (err != 0 || status != 0) {
      rg_camera_report_driver_failure(b, err, status, 0, "Failed to set attribute %d",
                                      static_cast<int>(row->attribute));
      return 0;
    }
  }
  rg_log("Reached end of config file");
  return 1;
}

}  // namespace

int rg_camera_load_config(const char* section_id, RgResponseBuilder* b) {
  auto module = rg_rsp_alloc_buffer(kCamModuleInfoSize, b);
  if (!module) return 0;
  char* id = reinterpret_cast<char*>(module.get());
  if (!module_string(id, b)) return 0;
  if (std::strstr(id, kSkippedImager) != nullptr) {
    rg_log("detect camera, id =  '%s', skipped config file", id);
    return 1;
  }
  rg_log("detect camera, not QVE imager, id =  '%s'", id);
  auto path = rg_default_path_file(kCameraConfigFile, b);
  if (!path) return 0;
  std::unique_ptr<FILE, FileCloser> f(std::fopen(platform::device_path(*path).c_str(), "re"));
  if (!f) {
    int e = errno;
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to open %s, errno = %d (%s)", path->c_str(),
                     e, std::strerror(e));
    return 0;
  }
  rg_log("Successfully opened %s", path->c_str());
  rg_log("Looking for section id '%s'", section_id);
  if (!module_string(id, b)) return 0;
  std::string header = std::string("[") + section_id + " \"" + id + "\"]";
  rg_log("Section Name = %s", header.c_str());
  rg_log("Looking for section name %s", header.c_str());

  char line[kLineSize];
  bool found = false;
  while (rg_read_line(f.get(), line, sizeof line)) {
    if (std::strncmp(line, header.c_str(), header.size()) == 0) {
      found = true;
      break;
    }
  }
  if (!found) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Unable to find section '%s'", header.c_str());
    return 0;
  }
  return apply_section(f.get(), b);
}
