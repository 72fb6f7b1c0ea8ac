// Packets from the peer into an engine's receive call. The input is a run of
// records: u16 big-endian length, then that many packet bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "plova_engine.h"
#include "stand_in_codec.h"
#if PLOVA_FUZZ_JV10
#include "jv10_dec.h"
#endif

namespace {

bool Drop(void*, const uint8_t*, int) { return true; }

// The shipped decoder when it is built, so its parser sees the joined frames.
plova::PlovaCodecFactory Factory() {
  plova::PlovaCodecFactory f = plova::testing::StandInFactory();
#if PLOVA_FUZZ_JV10
  f.makeDecoder = [](int outFormat) -> std::unique_ptr<plova::IPlovaDecoder> {
    return std::make_unique<plova::CJV10Dec>(outFormat);
  };
#endif
  return f;
}

plova::PlovaEngineInfo Settings(int16_t mtu) {
  plova::PlovaEngineInfo i;
  i.nWidth = 160;
  i.nHeight = 120;
  i.nInFmt = 1;
  i.nInFPS = 15;
  i.nOutFmt = 4;
  i.nNetType = 3;
  i.nNetKbps = 128;
  i.nMTUSize = mtu;
  return i;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  plova::testing::StandInDecoded().clear();
  uint64_t now = 1000;
  // The first byte picks a small or a large MTU (48 or 24 slots).
  plova::CPlovaEngine engine(Factory(), [&now] { return now += 7; });
  const plova::PlovaEngineInfo s = Settings((data[0] & 1) ? 1400 : 200);
  if (engine.Init(&s, sizeof(s)) != 1) return 0;
  plova::PlovaInfoBytes rec{};
  int len = 0;
  engine.GetInviteInfo(&rec, &len);
  plova::PlovaEngineInfo out;
  engine.ExchangeCabInfo(rec.data(), len, &out, sizeof(out));
  if (engine.InitVRD() != 1) return 0;
  const plova::INetNotifier notifier(nullptr, Drop);
  size_t at = 1;
  while (at + 2 <= size) {
    const size_t n = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
    at += 2;
    const size_t take = n < size - at ? n : size - at;
    // An exact-size copy so any overread is caught.
    std::vector<uint8_t> packet(data + at, data + at + take);
    uint8_t* picture = nullptr;
    int pictureLength = 0;
    engine.VRecv2Dec(packet.empty() ? nullptr : packet.data(), static_cast<int>(packet.size()), &picture,
                     &pictureLength, notifier);
    at += take;
  }
  return 0;
}
