// Records shared by the engine, its pipelines and its codec classes.
#pragma once

#include <array>
#include <cstdint>

namespace plova {

// Engine call results.
inline constexpr int kOk = 1;
inline constexpr int kRefused = 0;
inline constexpr int kNoPicture = -1;
inline constexpr int kBadFormat = -2;
inline constexpr int kNoMemory = -10;
inline constexpr int kNullRecord = -11;
inline constexpr int kShortRecord = -13;
inline constexpr int kSizeMismatch = -14;

// Input formats of camera frames and output formats of decoded pictures.
inline constexpr int kFmtI420 = 1;
inline constexpr int kFmtRgb24 = 3;
inline constexpr int kFmtRgb32 = 4;  // packed 32-bit in, 32-bit RGB out
inline constexpr int kFmtRgb565 = 3;  // output only; 3 means packed 24-bit on input

// The application's settings; the in-process memory image is 24 bytes.
struct PlovaEngineInfo {
  int16_t nWidth = 0;
  int16_t nHeight = 0;
  int16_t nInFmt = 0;
  int16_t nInFPS = 0;
  int16_t nOutFmt = 0;
  int16_t nOSType = 0;
  int16_t nCPUType = 0;
  int16_t nCPUSpeed = 0;
  int16_t nNetType = 0;
  int16_t nNetKbps = 0;
  int16_t nMTUSize = 0;
  int16_t nFlag = 0;
};
static_assert(sizeof(PlovaEngineInfo) == 24);

// Video codecs named by nVCodec of the capability record.
inline constexpr int16_t kVCodecJv10 = 1;
inline constexpr int16_t kVCodecVp8 = 2;
// Bit of PlovaEngineInfo::nFlag by which the application offers VP8: the
// local record then names VP8, and the call runs VP8 when the peer's names
// it too (JV10 otherwise).
inline constexpr int16_t kFlagOfferVp8 = 0x0100;

// Capability record exchanged with the peer (24 bytes little-endian on the wire).
struct PlovaInfo {
  int32_t nVersion = 0;
  int16_t nVCodec = 0;
  int16_t nSizeFormat = 0;
  int32_t nVFlags = 0;
  int16_t nACodec = 0;
  int16_t nAudioFormat = 0;
  int32_t nAFlags = 0;
  int16_t nNetLevel = 0;
  int16_t nCPULevel = 0;
};
inline constexpr int kPlovaInfoBytes = 24;
using PlovaInfoBytes = std::array<uint8_t, kPlovaInfoBytes>;

PlovaInfoBytes EncodePlovaInfo(const PlovaInfo& info);
PlovaInfo DecodePlovaInfo(const uint8_t* bytes);  // reads 24 bytes

// What the sender, receiver and codec classes are built from.
struct PlovaCodecInfo {
  int16_t nWidth = 0;
  int16_t nHeight = 0;
  int16_t nInFmt = 0;
  int16_t nOutFmt = 0;
  int16_t nNetKbps = 0;
  int16_t nInFPS = 0;
  int16_t nConst = 0;  // always 5, carried along
  int16_t nLevel = 0;
  int16_t nMTUSize = 0;
  int16_t nFlag = 0;
};

// Frames skipped by network level 0..4: a frame is sent when (counter & mask) == 0.
inline constexpr std::array<uint32_t, 5> FpsMASK = {15, 7, 3, 1, 0};

struct PlovaSize {
  int16_t width;
  int16_t height;
};
inline constexpr std::array<PlovaSize, 5> SizeFormat2WH = {
    PlovaSize{128, 96}, PlovaSize{160, 120}, PlovaSize{320, 240}, PlovaSize{480, 320},
    PlovaSize{640, 480}};

// A 120-row picture is coded 128 rows high; every other height unchanged.
constexpr int CodedHeight(int height) { return height == 120 ? 128 : height; }

// Bytes a camera frame of the given format must hold; 0 for an unknown format.
constexpr int64_t FrameBytes(int format, int width, int height) {
  const int64_t pixels = int64_t{width} * height;
  switch (format) {
    case kFmtI420: return pixels * 3 / 2;
    case kFmtRgb24: return pixels * 3;
    case kFmtRgb32: return pixels * 4;
    default: return 0;
  }
}

}  // namespace plova
