// Decoder instance and the stages between the entry points and the shared
// kernels. Not part of the public interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "jv10_bitreader.h"
#include "jv10_deblock.h"
#include "jv10_decoder.h"
#include "jv10_dsp.h"
#include "jv10_headers.h"

namespace jv10dec {

using jv10::BitReader;
using jv10::Mv;

inline constexpr int kMaxMbDim = 128;  // 2048 samples each way
inline constexpr int kErrorBufSize = 256;

using PpsRecord = jv10::PpsRecord;
using SliceHeader = jv10::SliceHeader;

// One decoded picture with margins (32 luma, 16 chroma samples).
struct _FrameStruct {
  int frameNum = -1;
  std::vector<uint8_t> storage;
  uint8_t* buffer = nullptr;  // 16-byte aligned start
  uint8_t* luma = nullptr;
  uint8_t* cb = nullptr;
  uint8_t* cr = nullptr;
};

// Internal macroblock types.
enum MbType : uint8_t {
  kMbI4x4 = 0,
  kMbI16x16 = 2,
  kMbInter = 4,     // 16x16, 16x8, 8x16
  kMbInter8x8 = 5,  // both 8x8 codes
  kMbSkip = 6,
};

// What later macroblocks and the deblocking read of a decoded macroblock.
struct MbData {
  uint8_t type = kMbSkip;
  int8_t modes[16] = {};  // Intra 4x4 modes (raster), 0 for other types
  int8_t ref[16] = {};    // reference index per 4x4 block: -1 intra, 0 the reference
  jv10::MbEdgeInfo edge{};  // intra flag, luma counts and vectors (raster)
};

// Coefficient blocks of the macroblock being reconstructed.
struct MbCoefficients {
  int32_t lumaDc[16];       // levels, raster positions of the 4x4 blocks
  int32_t luma[16][16];     // per luma4x4BlkIdx, raster coefficients
  int32_t chromaDc[2][4];
  int32_t chromaAc[8][16];  // Cb 0-3, Cr 0-3
};

// Working state of the macroblock being read and reconstructed.
struct MbWork {
  uint8_t type = 0;
  int partCode = 0;     // inter: mb_type 0..4
  int i16Mode = 0;
  int chromaMode = 0;
  int cbp = 0;
  int8_t modes[16] = {};
  Mv mv[16] = {};
  int8_t ref[16] = {};
  MbCoefficients coef{};
};

// Coefficient-count cache: 8 columns by 6 rows. Luma block (bx, by) at row
// 1 + by, column 1 + bx; Cb (cx, cy) at row 1 + cy, column 6 + cx; Cr at
// row 4 + cy, column 6 + cx. The row above and the column left of each
// hold the neighbours' counts, kCountUnavailable outside the picture.
inline constexpr int kCountCacheSize = 48;
inline constexpr uint8_t kCountUnavailable = 128;
inline constexpr int CountLuma(int bx, int by) { return (1 + by) * 8 + 1 + bx; }
inline constexpr int CountChroma(int comp, int cx, int cy) { return (1 + 3 * comp + cy) * 8 + 6 + cx; }
// A macroblock's 24 counts as saved for its neighbours: luma raster, then
// Cb and Cr in raster order of their 2x2 blocks.
using MbCounts = std::array<uint8_t, 24>;

struct _VDecStruct {
  // Current unit.
  int nalType = 0;
  int nalPriority = 0;

  PpsRecord pps[32];
  PpsRecord* currentPps = nullptr;

  // Sizes.
  int mbWidth = 0, mbHeight = 0;
  int width = 0, height = 0;
  int chromaWidth = 0, chromaHeight = 0;
  int lumaStride = 0, chromaStride = 0;
  int allocWidth = 0, allocHeight = 0;  // samples
  size_t frameBytes = 0;

  // Slice state.
  SliceHeader sh;
  int sliceQp = 0;
  int qp = 0, qpDiv6 = 0, qpMod6 = 0, qpc = 0, qpcDiv6 = 0, qpcMod6 = 0;
  long skipRun = -1;
  int mbX = 0, mbY = 0;

  // Pictures.
  _FrameStruct frames[4];  // ring of three, then the last I picture
  int ringIndex = 0;
  _FrameStruct* current = nullptr;
  _FrameStruct* reference = nullptr;

  // Flags.
  bool waitingForI = true;
  bool pictureComplete = false;
  int fieldStoreState = 0;  // 5 = a first field is stored
  int storedFieldFrameNum = -1;
  uint8_t controlByte = 0;

  // Per-macroblock tables for the allocated size.
  std::vector<MbData> mbs;
  std::vector<jv10::MbStrength> strengths;
  std::vector<uint8_t> qpMap;
  std::vector<uint8_t> intraMap;

  // Field planes: the stored first field, a copy of the field just decoded.
  std::vector<uint8_t> storedField;
  std::vector<uint8_t> currentField;
  int fieldRows = 0;
  int storedFieldWidth = 0, storedFieldRows = 0;  // size of the stored field

  const jv10::Jv10Kernels* kernels = nullptr;

  MbWork work;
  // Context of the current macroblock (LoadMBDecContextV2).
  uint8_t* mbLuma = nullptr;
  uint8_t* mbCb = nullptr;
  uint8_t* mbCr = nullptr;
  uint8_t countCache[kCountCacheSize] = {};
  std::vector<MbCounts> topCounts;  // per macroblock column: the row above
  MbCounts leftCounts{};

  char errorText[kErrorBufSize] = {};
  size_t errorLen = 0;
};

// Error text.
void AppendErrorMsg(_VDecStruct* dec, const char* text);
void GetLastErrorMsg(_VDecStruct* dec, char* destination);

// Sizes and plane pointers from the width and height in macroblocks;
// clears the macroblock tables.
void UpdateDecParameters(_VDecStruct* dec);
// Allocates pictures and tables for allocWidth x allocHeight; throws
// std::bad_alloc when memory runs out.
void AllocateDecoder(_VDecStruct* dec);

// Syntax (bit reader errors are reported through the error text).
bool ReadPPS(_VDecStruct* dec, BitReader& br, PpsRecord* out);
int ReadSliceHeader(_VDecStruct* dec, BitReader& br);
int ReadMBV2(_VDecStruct* dec, BitReader& br);
// Recomputes the values derived from the running QP after it changed.
void UpdateMBQPParamV2(_VDecStruct* dec);

// Kernel table for a CPU type; false for a type above 2.
bool DecInitCPUFun(_VDecStruct* dec, int cpuType);

// Slice decoding and reconstruction.
int DecodeSlice(_VDecStruct* dec, BitReader& br);
// Per-macroblock context: sample pointers, counts of the neighbours,
// cleared coefficients (before a coded macroblock); and what the next
// macroblocks read of this one.
void LoadMBDecContextV2(_VDecStruct* dec);
void SaveMBDecContextV2(_VDecStruct* dec);
// nC of the block at a count-cache index, from its left and top entries.
int CountContext(const _VDecStruct* dec, int cacheIndex);
// The current macroblock's 16 vectors to 0, its references to ref.
void ResetRefNumAndMV(_VDecStruct* dec, int ref);
// Motion compensation of every partition of the current inter macroblock.
void CompensateMBV2(_VDecStruct* dec);
void ExpandFrameBorderV2(_VDecStruct* dec, _FrameStruct* frame);

// Field assembly after an I field slice; returns the field flag.
int AssembleFieldFrame(_VDecStruct* dec);

}  // namespace jv10dec
