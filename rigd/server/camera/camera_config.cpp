// The camera settings file: per test pattern and camera module, a list of
// sensor settings applied to the open camera before the pattern is loaded
// or cleared.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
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

// One key of the settings file: its range and the camera attribute it sets.
// Unsigned ranges are compared unsigned, so a negative value is out of
// them.
struct RgCameraSettingKey {
  const char* key;  // followed by '=' and the value
  bool is_signed;
  int64_t lo;
  int64_t hi;
  uint32_t attribute;
  const char* name;  // begins the out-of-range text
};

const RgCameraSettingKey kSettingKeys[] = {
    {"exposure_control", false, 1, 5000, kCamSetExposure, "Exposure control"},
    {"gain_control", false, 1, 200, kCamSetGain, "Gain control"},
    {"gamma_control", false, 0, 1, kCamSetGamma, "Gamma control"},
    {"sharpening", false, 0, 1, kCamSetSharpening, "Sharpening"},
    {"lens_correction", false, 0, 1, kCamSetLensCorrection, "Lens correction"},
    {"exposure_compensation", true, -12, 12, kCamSetExposureCompensation, "Exposure compensation"},
    {"exposure_compensation_mode", false, 0, 2, kCamSetExposureCompensationMode,
     "Exposure compensation mode"},
    {"target_exposure", false, 0, 255, kCamSetTargetExposure, "Target exposure"},
    {"iso_value", false, 0, INT_MAX, kCamSetIso, "ISO"},
    {"optical_black", false, 0, 1, kCamSetOpticalBlack, "optical black"},
};

bool in_range(const RgCameraSettingKey& k, int v) {
  if (k.is_signed) return v >= k.lo && v <= k.hi;
  uint32_t u = static_cast<uint32_t>(v);
  return u >= k.lo && u <= k.hi;
}

// The row's checker: the accepted value, or false with the row's text.
bool check_setting(const RgCameraSettingKey& k, int v, int* accepted, RgResponseBuilder* b) {
  if (!in_range(k, v)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure,
                     "%s value out of range in config file, value used = %d", k.name, v);
    return false;
  }
  *accepted = v;
  return true;
}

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
    if (!check_setting(*row, value, &accepted, b)) return 0;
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
