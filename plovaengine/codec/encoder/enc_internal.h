// Internal state of the JV10 encoder, shared by its modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "enc_bitwriter.h"
#include "enc_kernels.h"
#include "jv10_clip.h"
#include "jv10_dsp.h"
#include "jv10_encoder.h"
#include "jv10_headers.h"
#include "jv10_mvpred.h"
#include "jv10_tables.h"

namespace nameJV07Enc {

inline constexpr int kLumaPad = 32;
inline constexpr int kChromaPad = 16;
inline constexpr int kMinQp = 12;  // the decoder's range for a QP changed inside a slice
inline constexpr int kMinPictureQp = 9;  // a slice QP that no macroblock changes may go lower
inline constexpr int kMaxQp = 51;
inline constexpr int kMaxSliceQpDelta = 19;
inline constexpr int kMaxUnits = 4;  // NAL units of one call (field mode)

// Macroblock types as written (P-slice numbering).
enum MbType : int {
  kMb16x16 = 0,
  kMb16x8 = 1,
  kMb8x16 = 2,
  kMb8x8 = 3,
  kMbI4x4 = 5,
  kMbI16x16 = 6,
};

inline bool IsIntra(int type) { return type >= kMbI4x4; }
using jv10::Clip255;
using jv10::Clip3;

// 8x8 quadrants a partition of jv10::MBPartSizeTAB covers (bit k =
// quadrant k, raster order).
inline int PartQuadMask(const jv10::PartRect& p) {
  int mask = 0;
  for (int q = 0; q < 4; ++q) {
    const int x = (q & 1) * 2, y = (q >> 1) * 2;
    if (x >= p.x4 && x < p.x4 + p.w4 && y >= p.y4 && y < p.y4 + p.h4) mask |= 1 << q;
  }
  return mask;
}

// One bordered plane.
struct Plane {
  std::vector<uint8_t> buf;
  int stride = 0;
  int rows = 0;
  int pad = 0;
  void Alloc(int s, int r, int p) {
    stride = s;
    rows = r;
    pad = p;
    buf.assign(static_cast<size_t>(s) * static_cast<size_t>(r), 0);
  }
  uint8_t* Origin() { return buf.data() + static_cast<size_t>(pad) * static_cast<size_t>(stride) + pad; }
  const uint8_t* Origin() const {
    return buf.data() + static_cast<size_t>(pad) * static_cast<size_t>(stride) + pad;
  }
};

struct Picture {
  Plane y, u, v;
  int frameNum = -1;
  uint32_t stamp = 0;  // changes whenever the picture is rewritten
  void Alloc(int lumaStride, int lumaRows) {
    y.Alloc(lumaStride, lumaRows, kLumaPad);
    u.Alloc(lumaStride / 2, lumaRows / 2, kChromaPad);
    v.Alloc(lumaStride / 2, lumaRows / 2, kChromaPad);
  }
};

using jv10::Mv;

// Half-sample planes of one reference picture, laid out like its luma
// plane, and the horizontal sums the centre plane is filtered from. Built
// once per reference picture (source and stamp say which).
struct SubPixelPlanes {
  Plane h, v, hv;
  std::vector<int16_t> horSums;
  const Picture* source = nullptr;
  uint32_t sourceStamp = 0;
  int width = 0, height = 0;
  void Alloc(int stride, int rows) {
    h.Alloc(stride, rows, kLumaPad);
    v.Alloc(stride, rows, kLumaPad);
    hv.Alloc(stride, rows, kLumaPad);
    horSums.assign(static_cast<size_t>(stride) * static_cast<size_t>(rows), 0);
    source = nullptr;
  }
  int16_t* HorSumsOrigin() {
    return horSums.data() + static_cast<size_t>(kLumaPad) * static_cast<size_t>(h.stride) + kLumaPad;
  }
};

// Neighbour pixels of the current macroblock, rows of 32: row 0 holds the
// corner, the 16 samples above and the 4 above-right; each row below holds
// the left neighbour and then the macroblock as Intra 4x4 reconstructs it.
// Luma, then the two 8x8 chroma blocks alike.
struct IntraWorkArea {
  static constexpr int kStride = 32;
  uint8_t luma[17 * kStride];
  uint8_t chroma[2][9 * kStride];
  uint8_t* Luma() { return luma + kStride + 1; }
  uint8_t* Chroma(int p) { return chroma[p] + kStride + 1; }
};

// Intra analysis of one macroblock (mode decision).
struct _RDOAnalysisStruct {
  int bestIntraCost = 0;
  int i16Cost = 0, i16Mode = 2;
  uint8_t i16Pred[256];
  int i4Cost = 0;  // running cost, INT_MAX when abandoned
  uint8_t predU[64], predV[64];
};

// Search window and reference of the macroblock being searched.
struct MeContext {
  int px0 = 0, py0 = 0;  // macroblock position in samples
  int minX = 0, maxX = 0, minY = 0, maxY = 0;
  const uint8_t* refOrigin = nullptr;
  int refStride = 0;
  int lambda2 = 0;
  int stepX = 0, stepY = 0;  // best point of the last diamond step
};

// Quantisation constants of the current macroblock QP.
struct QuantCtx {
  int qp = 0, qpc = 0;
  int qbits = 0, qbitsC = 0;
  int f = 0, fC = 0;   // rounding offsets
  int fDc = 0;         // Intra 16x16 luma DC offset
  const int32_t* mf = nullptr;   // multipliers by raster position, qp % 6
  const int32_t* mfC = nullptr;  // the same for chroma
  // Largest magnitude sum of a 4x4 luma residual whose levels are all
  // surely zero (the skip test passes over such blocks).
  int zeroBound = 0;
  // The same for a chroma block's AC levels at the chroma quantiser.
  int zeroBoundC = 0;
};

// Levels of one macroblock. Scan-order arrays; for double-scan blocks the
// two halves are positions 0..7 and 8..15 of the double scan.
struct MbCoeffs {
  int16_t luma[16][16];      // by luma4x4BlkIdx
  uint8_t lumaCount[16];     // non-zero levels (both halves)
  int16_t lumaDc[16];        // Intra 16x16
  int lumaDcCount;
  int16_t chromaDc[2][4];
  int chromaDcCount[2];
  int16_t chromaAc[2][4][16];  // position 0 unused
  uint8_t chromaAcCount[2][4];
  bool doubleScan;
};

// One macroblock being coded.
struct MbState {
  int mbX = 0, mbY = 0;
  int type = kMb16x16;
  bool skip = false;
  int qp = 0;
  int i16Mode = 2;
  int chromaMode = 2;
  int8_t i4Modes[16];  // by luma4x4BlkIdx
  Mv mv[16];           // by raster 4x4 position (y * 4 + x)
  int cbp = 0;
  int cbpCode = 0;  // code number of cbp
  MbCoeffs c;
  int lambda = 0, lambda2 = 0;
  // Coded so that its bits hold no long run of zeros: skipped, or Intra
  // 16x16 DC with no residual (see the start-code avoidance in EncodeV3).
  bool safe = false;
};

// Rate-control state (quadratic model over basic units of one row).
struct _RCParamStruct {
  double bitRate = 0, frameRate = 0;
  double bufferSize = 0, bufferFullness = 0, targetLevel = 0;
  double initialDelayOffset = 0;  // most the buffer may hold after a picture
  double remainingBits = 0;  // of the group
  double deltaP = 0;         // per-P step of the target level
  int pLeft = 0, pTotal = 0;  // P pictures left / in the group
  int groupLength = 0;
  double x1 = 0, x2 = 0, c1 = 1, c2 = 0;
  double pX1 = 0, pX2 = 0, pC1 = 1, pC2 = 0;  // saved after each whole P picture
  double prevFrameMad = 0;
  // Model windows.
  double qWin[20] = {}, rWin[20] = {}, madWin[20] = {}, pmadWin[20] = {};
  int winCount = 0;
  std::vector<double> madCur, madPrev;  // per macroblock
  int picQp = 28, lastBuQp = 28, groupQp = 28, lastPQp = 28;
  int sumPQp = 0, countPQp = 0;
  double avgPQpPrevGroup = 28;
  bool haveAvgPQp = false;
  int ddQuant = 1;
  int minQp = 22, maxQp = 32;
  int dropLeft = 0, maxDrop = 1;
  bool skipOn = true;
  int frameCounter = 0;  // pictures seen, dropped ones included
  // Basic-unit bookkeeping of the current picture.
  double picTargetBits = 0;
  int buTotal = 0, buLeft = 0;
  double buBitsUsed = 0;
  int buQpSum = 0;
  bool firstGroup = true, firstPInGroup = true;
  int buCount = 0;
  size_t picBitsStart = 0;
  double texBitsRow = 0;
  bool havePrevMad = false;
  double headerBitsPrev = 0;
};

// Picture parameter set and slice header as written.
using PpsInfo = jv10::PpsRecord;
using SliceHeaderInfo = jv10::SliceHeader;

struct _NALStruct {
  int refIdc = 0, type = 0, flag = 0;
  size_t start = 0, length = 0;
};

struct _VEncStruct {
  _VEncParamV3Struct* params = nullptr;
  // Sizes.
  int width = 0, height = 0;          // picture being coded (field: field size)
  int frameWidth = 0, frameHeight = 0;  // record size
  int allocWidth = 0, allocHeight = 0;
  int mbW = 0, mbH = 0;
  int lumaStride = 0, lumaRows = 0;
  // Current QPs and picture.
  int iQp = 28, pQp = 27, ppsQp = 28;
  bool isP = false, longTerm = false, twoBack = false;
  int fieldMode = 0, fieldIndex = 0;
  int picQp = 28;
  int lastMbQp = 28;
  int lastPicType = 0;
  int intraCount = 0;
  int frameNum = 0;     // next frame number to write
  int pictureIndex = 0; // picture k of the ring rule
  bool haveReference = false;
  int entropyMode = 1;
  bool pictureIsI = true;
  // Pictures.
  Picture ring[3];
  Picture longTermPic;
  Picture* recon = nullptr;
  Picture* ref = nullptr;
  uint32_t stampCounter = 0;
  SubPixelPlanes subPixel;
  QuarterPixelPointers qpel{};
  int refDistance = 1;
  bool forceI = false;
  bool haveLongTerm = false;
  // Source planes of the picture being coded (no border).
  const uint8_t* srcY = nullptr;
  const uint8_t* srcU = nullptr;
  const uint8_t* srcV = nullptr;
  int srcStrideY = 0, srcStrideC = 0;
  // Field mode buffers: source fields and reconstruction fields.
  std::vector<uint8_t> fieldSrc[2];
  Picture fieldRecon[2];
  Picture fieldRef;  // unused reference for field P (fields are intra)
  // Per 4x4 block over the picture (stride mbW * 4).
  std::vector<uint8_t> nzCount;
  std::vector<uint8_t> nzChroma[2];  // chroma AC counts, stride mbW * 2
  std::vector<Mv> mvs;
  std::vector<int8_t> refIdx;
  std::vector<int8_t> i4Mode;  // -1 not set
  // Per macroblock: type, QP (deblocking), and bS arrays.
  std::vector<int8_t> mbType;
  std::vector<uint8_t> mbQp;
  std::vector<uint8_t> mbIntra;
  std::vector<jv10::MbEdgeInfo> edge;
  std::vector<jv10::MbStrength> strength;
  double texBits = 0;  // residual bits of the picture so far
  // Quantisation tables: [qp % 6][raster position].
  int32_t quantCoef[6][16];
  PpsInfo pps;
  SliceHeaderInfo sh;
  QuantCtx q;
  // Bit writer over the internal buffer.
  std::vector<uint8_t> streamBuf;
  _BitStreamStruct bs;
  CodeNumberQueue codeQueue;
  _NALStruct nals[kMaxUnits];
  int nalCount = 0;
  // Start-code avoidance: the slice header's reserved code, where the slice
  // data begins and ends (bit positions), where each macroblock's bits begin,
  // and the macroblocks to code safely on a repeated attempt.
  uint32_t sliceReserved = 0;
  size_t sliceDataBit = 0, sliceDataEndBit = 0;
  std::vector<size_t> mbBitStart;
  std::vector<uint8_t> safeMb;
  bool safeAll = false;
  // Skip run and QP of the slice.
  int skipRun = 0;
  int prevQp = 0;
  // Mode decision.
  int intraThreshold = 500;
  int hist[6] = {};
  int intraMbCount = 0;
  // Rate control.
  _RCParamStruct rc;
  bool rcRestartPending = true;
  int rcBitRate = 0, rcFrameRate = 0;
  // Per-MB statistics for rate control: MAD of the chosen residual.
  double mbMad = 0;
  size_t mbStartBits = 0;
  // Source and work blocks of the current macroblock.
  uint8_t srcMbY[16 * 16];
  uint8_t srcMbU[8 * 8], srcMbV[8 * 8];
  uint8_t predY[16 * 16];
  uint8_t predU[8 * 8], predV[8 * 8];
  MbState mb;
  IntraWorkArea work;
  _RDOAnalysisStruct rdo;
  MeContext me;
  // Motion search.
  struct CacheEntry {
    int16_t x, y;
    int sad[4];
  };
  CacheEntry cache[600];
  int cacheCount = 0;
};

using Encoder = _VEncStruct;

// enc_kernels.cpp
void InitEncFunctionTable(EncFunctionTable* t);

// enc_frame.cpp
void ExpandPicture(Picture& p, int w, int h);

// enc_interp.cpp
void C_interpolateFrameV2(const uint8_t* ref, int stride, int width, int height, uint8_t* hPlane,
                          uint8_t* vPlane, uint8_t* hvPlane, int16_t* horSums);
void SetQuarterPixelPointers(const uint8_t* g, const uint8_t* h, const uint8_t* v,
                             const uint8_t* hv, int stride, QuarterPixelPointers* p);
// Before a P picture: its reference's margins and sub-sample planes (once
// per reference picture), then the pointer table into them.
void InterpolateReference(Encoder* e);
void InitialQuarterPixelPointerV2(Encoder* e);
void C_GetQuarterPixelBlock16V2(const QuarterPixelPointers& p, int x, int y, int mvx, int mvy,
                                int h, uint8_t* dst, int dstStride);
void C_GetQuarterPixelBlock8V2(const QuarterPixelPointers& p, int x, int y, int mvx, int mvy,
                               int h, uint8_t* dst, int dstStride);
void GetPartitionBlock(const Encoder* e, const jv10::PartRect& g, Mv v, uint8_t* dst, int dstStride);
void CompensateLumaV2(Encoder* e);
void C_CompensateChromaBlockV2(uint8_t* dst, int dstStride, const uint8_t* ref, int refStride,
                               int mvx, int mvy, int w, int h);
void C_CalculateBoundaryStrengthV2(Encoder* e, int mbIndex);
void C_deblockIntra_MBV2(uint8_t* luma, int stride, int qp, int qpLeft, int qpTop);
void C_deblockInter_MBV2(uint8_t* luma, int stride, int qp, int qpLeft, int qpTop,
                         const jv10::MbStrength& bs);
// Deblocking thresholds by QP: the decoder's tables, so both sides filter
// alike (CLIP_TBL_INTER index 52 * bS + QP).
inline constexpr const auto& ALPHA_TABLE = jv10::DEC_ALPHA_TABLE;
inline constexpr const auto& BETA_TABLE = jv10::DEC_BETA_TABLE;
inline constexpr const auto& CLIP_TBL_INTRA = jv10::DEC_CLIP_TBL_INTRA;
inline constexpr const auto& CLIP_TBL_INTER = jv10::DEC_CLIP_TBL_INTER;

// enc_transform.cpp
void BuildQuantTables(Encoder* e);
void UpdateMBUnitQP(Encoder* e, int qp);
void C_CalculateResidualInterLumaV2(const uint8_t* src, const uint8_t* pred, int predStride,
                                    int16_t out[256]);
void C_CalculateResidualIntraBlockV2(const uint8_t* src, int srcStride, const uint8_t* pred,
                                     int predStride, int16_t out[16]);
void C_LoadOriginalBlockV2(const uint8_t* src, int srcStride, uint8_t dst[256]);
void ForwardTransform4x4(const int16_t* in, int inStride, int32_t out[16]);
int CoeffCost(const int16_t* levels, int count);
int Transform4x4LumaV2(Encoder* e, const int16_t* res, int resStride, bool skipDc, bool doubleScan,
                       int16_t* levels, uint8_t* count, int32_t* dcCoef, int levelCap);
// The kernel table's Transform4x4Luma (no DC split, no DC out), or at once
// the empty block it would give when the residual is under the zero bound.
int Transform4x4LumaUnlessZero(Encoder* e, const int16_t* res, int rs, bool doubleScan,
                               int16_t* levels, uint8_t* count, int cap);
void ReconLuma4x4(const int16_t* levels, bool doubleScan, int qp, int32_t dc, bool hasDc,
                  uint8_t* dst, int dstStride);
void TransformMBLumaI16(Encoder* e, uint8_t* recon, int reconStride);
void TransformMBLumaInter(Encoder* e, uint8_t* recon, int reconStride);
void TransformMBChromaV2(Encoder* e, int plane, const uint8_t* src, const uint8_t* pred,
                         uint8_t* recon, int reconStride);
bool DetectSkip(Encoder* e, const uint8_t* refY, const uint8_t* refU, const uint8_t* refV,
                int refStrideY, int refStrideC);
void C_CalculateCBPAndCodeNumberV2(Encoder* e);
int LevelCap(const Encoder* e, int kind);  // 0 single, 1 double, 2 chroma DC

// enc_output.cpp
void SetPPSInfo(Encoder* e, int id);
void WritePPSInfo(Encoder* e);
void SetSliceHeader(Encoder* e);
void WriteSliceHeader(Encoder* e);
void OutputMB(Encoder* e, bool lastMb);
int CbpCodeNumber(int cbp, bool intra);
uint32_t RunLevelCode(int level, int run, int kind);
int Intra4x4Order(int up, int left, int mode);
// Intra4x4Order of modes 0..8 in one context, for a search over them all.
const int8_t* Intra4x4Orders(int up, int left);
void C_CalculateProbOrderAndCodeNumbersV2(Encoder* e, uint32_t codes[8]);
int C_CalculateMVDV2(Encoder* e, int32_t mvd[8]);

// enc_me.cpp
int C_MVBitsCost(int d);
jv10::MvPrediction GeneralPredictMotionVectorV2(const Encoder* e, int type, int part);
int C_SimpleSAD16x16V2(Encoder* e, int x, int y, bool lookBack);
int C_SearchCircle16x16V2(Encoder* e, int radius, int x, int y, int pmvX, int pmvY);
int C_Search16x16V2(Encoder* e, int steps);
int C_Search16x8V2(Encoder* e, int costs[4]);
int C_Search8x16V2(Encoder* e, int costs[4]);
int C_Search8x8V2(Encoder* e, int costs[4]);
int C_SimpleSAD16x8V2(const uint8_t* src, const uint8_t* ref, int refStride);
int C_SimpleSAD8x16V2(const uint8_t* src, const uint8_t* ref, int refStride);
int C_SimpleSAD8x8V2(const uint8_t* src, const uint8_t* ref, int refStride);
int C_Get16X16IntQuarterSADV2(Encoder* e, Mv v);
int C_Get16X8QuarterPixelSADV2(Encoder* e, int part, Mv v);
int C_Get8X16QuarterPixelSADV2(Encoder* e, int part, Mv v);
int C_SubpixelSearch16x16V2(Encoder* e, int cost);
int C_QuarterPixel16x16SearchV2(Encoder* e, int cost);
int C_SubpixelSearchV2(Encoder* e, int type, int part, int cost);
int C_QuarterPixelSearchV2(Encoder* e, int type, int part, int cost);
int C_MotionEstimationV2(Encoder* e);

// enc_mode.cpp
int C_Predict4x4Case0(Encoder* e, int blk, uint8_t pred[16], int* mode);
int C_Predict4x4Case1(Encoder* e, int blk, uint8_t pred[16], int* mode);
int C_Predict4x4Case2(Encoder* e, int blk, uint8_t pred[16], int* mode);
int C_Predict4x4Case3(Encoder* e, int blk, uint8_t pred[16], int* mode);
void LoadIntraWorkArea(Encoder* e);
int RDOAnalyseLuma16x16(Encoder* e);
int RDOAnalyseLuma4x4(Encoder* e, int bestSoFar);
int RDOAnalyseIntraLuma(Encoder* e);
void RDOAnalyseIntraChroma(Encoder* e);
void RDOAnalyseMB(Encoder* e);
void EncodeMBV2(Encoder* e);
void EncodeMBIntra16x16LumaV2(Encoder* e, uint8_t* recon, int reconStride);
void EncodeMBInterLumaV2(Encoder* e, uint8_t* recon, int reconStride);
void EncodeMBInterChromaV2(Encoder* e, int plane, uint8_t* recon, int reconStride);
void UpdateIntraThreshold(Encoder* e);

// enc_rc.cpp
void rc_alloc(Encoder* e);
void rc_free(Encoder* e);
void rc_init_seq(Encoder* e);
void rc_init_GOP(Encoder* e);
void rc_init_pict(Encoder* e);
// Row 0: the picture's QP; a later row: the QP of that basic unit (P only).
int updateQuantizationParameter(Encoder* e, int row);
double calc_MAD(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride);
void StoreMbMad(Encoder* e, int mbIndex, double mad);
double ComputeFrameMAD(const Encoder* e);
void RCModelEstimator(_RCParamStruct& rc);
void MADModelEstimator(_RCParamStruct& rc);
void updateRCModel(Encoder* e);
void updateMADModel(Encoder* e);
void RcEndBasicUnit(Encoder* e, int row, double texBits);
void rc_update_pict_frame(Encoder* e, double bits, double texBits);
void rc_update_pict(Encoder* e, double bits);
// After a coded picture: both updates above and the picture-level refit.
void RcEndPicture(Encoder* e, double bits, double texBits);
int skipTheseFrames(Encoder* e);
double QP2Qstep(int qp);
int Qstep2QP(double qstep);

}  // namespace nameJV07Enc

namespace nameJV07Enc {
// Reconstruction of the last coded picture (plane 0 Y, 1 Cb, 2 Cr): the
// picture origin and its row stride. For tests and tools.
const uint8_t* LastReconPlane(const void* handle, int plane, int* stride);
}  // namespace nameJV07Enc
