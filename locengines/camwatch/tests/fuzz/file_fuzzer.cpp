// libFuzzer target for the two files the engine reads: the first byte picks
// safedata.pat or dspoi.pat, the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "locengines/camwatch/dspoi.h"
#include "locengines/camwatch/safedata.h"
#include "locengines/camwatch/search.h"

namespace {

const std::string& Dir() {
  static const std::string dir = [] {
    // Relative to the working directory, which the runner cleans.
    char tmpl[] = "camwatch_fuzz_XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (d == nullptr) std::abort();
    return std::string(d) + "/";
  }();
  return dir;
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t which = data[0];
  ++data;
  --size;
  if (which & 1) {
    Write(Dir() + "dspoi.pat", data, size);
    camwatch::DSP_Init(Dir().c_str());
    int32_t n = 0;
    const camwatch::DSPPOI* r = nullptr;
    camwatch::DSP_GetData(&n, &r, 1);
    char text[camwatch::kDspTextSize];
    for (int32_t i = 0; i < n; ++i) {
      camwatch::DSP_GetSoundPOI(camwatch::DSPSearch{static_cast<uint16_t>(i * 37), 70, r[i].lLon, r[i].lLat - 900},
                                nullptr, nullptr, text);
    }
    camwatch::DSP_Release();
    return 0;
  }
  Write(Dir() + "safedata.pat", data, size);
  camwatch::SEK_Initialize(Dir().c_str());
  for (int32_t k = 0; k < 16; ++k) {
    // A copy: the searches below reuse the sheet cache.
    const std::vector<camwatch::SafeData> records = camwatch::LoadSheet(k);
    for (const auto& rec : records) {
      // Drive past every record found, so the search runs over fuzzed data.
      camwatch::SearchOutput out;
      for (int32_t step = -2; step <= 2; ++step) {
        camwatch::SEK_SearchInDataWithString(rec.lon, rec.lat + step * 500, 90, 0.0, step & 1, out);
      }
    }
  }
  camwatch::SEK_Final();
  return 0;
}
