// Picture and slice loop, NAL records, field mode and the entry points.
#include <cstdlib>
#include <cstring>
#include <new>

#include "enc_internal.h"
#include "jv10_bitreader.h"
#include "jv10_deblock.h"
#include "jv10_mc.h"

namespace nameJV07Enc {
namespace {

constexpr int kMaxDimension = 4096;
constexpr int QP2QUANT[40] = {1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  4,  4,  4,
                              5,  6,  6,  7,  8,  9,  10, 11, 13, 14, 16, 18, 20, 23,
                              25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};

int ValidQp(int qp) { return qp < 9 || qp > 42 ? 28 : qp; }

bool ValidSize(int w, int h) {
  return w > 0 && h > 0 && w % 16 == 0 && h % 16 == 0 && w <= kMaxDimension && h <= kMaxDimension;
}

void StartNAL(Encoder* e, int type, int refIdc) {
  _NALStruct& n = e->nals[e->nalCount];
  n.type = type;
  n.refIdc = refIdc;
  n.flag = 0;
  n.start = e->bs.BytePos();
  // Keep whole bytes: a fresh record starts on a byte boundary.
  e->bs.PutBits(0, static_cast<int>(n.start * 8 - e->bs.BitPos()));
}

void EndNAL(Encoder* e) {
  _NALStruct& n = e->nals[e->nalCount];
  n.length = e->bs.BytePos() - n.start;
  ++e->nalCount;
}

// Sizes derived from the record (buffers stay as allocated at init).
void UpdateEncParameters(Encoder* e) {
  const _VEncParamV3Struct& p = *e->params;
  e->frameWidth = p.sWidth;
  e->frameHeight = p.sHeight;
  e->width = p.sWidth;
  e->height = p.sHeight;
  e->mbW = e->width / 16;
  e->mbH = e->height / 16;
  e->iQp = ValidQp(p.cIQP);
  e->pQp = ValidQp(p.cPQP);
  e->rc.frameCounter = 0;
  e->rcRestartPending = true;
  // Pictures of another size are no reference for the decoder either.
  for (Picture& pic : e->ring) pic.frameNum = -1;
  e->haveLongTerm = false;
}

// Per-picture context arrays for the current coded size.
void SizeContext(Encoder* e) {
  const size_t n4 = static_cast<size_t>(e->mbW) * 4 * e->mbH * 4;
  const size_t nmb = static_cast<size_t>(e->mbW) * e->mbH;
  e->nzCount.assign(n4, 0);
  e->nzChroma[0].assign(n4 / 4, 0);
  e->nzChroma[1].assign(n4 / 4, 0);
  e->mvs.assign(n4, Mv{});
  e->refIdx.assign(n4, -1);
  e->i4Mode.assign(n4, 0);
  e->mbType.assign(nmb, 0);
  e->mbQp.assign(nmb, 0);
  e->mbIntra.assign(nmb, 0);
  e->edge.assign(nmb, jv10::MbEdgeInfo{});
  e->strength.assign(nmb, jv10::MbStrength{});
}

void CopyPicture(Picture& dst, const Picture& src) {
  dst.y.buf = src.y.buf;
  dst.u.buf = src.u.buf;
  dst.v.buf = src.v.buf;
  dst.frameNum = src.frameNum;
  dst.stamp = src.stamp;
}

void LoadMBEncContext(Encoder* e, int mbX, int mbY) {
  MbState& mb = e->mb;
  const int qp = mb.qp;
  mb = MbState{};
  std::memset(&mb.c, 0, sizeof mb.c);
  std::memset(mb.i4Modes, 0, sizeof mb.i4Modes);
  mb.mbX = mbX;
  mb.mbY = mbY;
  mb.qp = qp;
  mb.lambda = QP2QUANT[qp - 12 > 0 ? qp - 12 : 0];
  mb.lambda2 = mb.lambda + (qp - 10) / -5;
  const uint8_t* sy = e->srcY + static_cast<size_t>(mbY) * 16 * e->srcStrideY + mbX * 16;
  g_stEncFunPtr.pfunLoadOriginalBlock(sy, e->srcStrideY, e->srcMbY);
  const size_t offC = static_cast<size_t>(mbY) * 8 * e->srcStrideC + mbX * 8;
  for (int y = 0; y < 8; ++y) {
    std::memcpy(e->srcMbU + y * 8, e->srcU + offC + y * e->srcStrideC, 8);
    std::memcpy(e->srcMbV + y * 8, e->srcV + offC + y * e->srcStrideC, 8);
  }
  LoadIntraWorkArea(e);
}

int PictureQp(const Encoder* e, int qp) {
  qp = Clip3(kMinPictureQp, kMaxQp, qp);
  return Clip3(e->ppsQp - kMaxSliceQpDelta, e->ppsQp + kMaxSliceQpDelta, qp);
}

void InitFrameEncContext(Encoder* e, bool withRc) {
  const bool rcOn = withRc && e->params->iRateControl != 0;
  if (rcOn) {
    if (e->rc.frameCounter % e->rc.groupLength == 0) rc_init_GOP(e);
    rc_init_pict(e);
    const int qp = updateQuantizationParameter(e, 0);
    e->iQp = e->pQp = qp;
    ++e->rc.frameCounter;
  }
  if (e->isP) {
    UpdateIntraThreshold(e);
    e->picQp = PictureQp(e, e->pQp);
    e->intraCount = 0;
  } else {
    e->picQp = PictureQp(e, e->iQp);
    e->intraCount = e->mbW * e->mbH;
  }
  if (rcOn) e->rc.picQp = e->rc.lastBuQp = e->picQp;
  SizeContext(e);
  // Reconstruction slot and reference: slot k % 3; previous picture in
  // (k + 2) % 3, two back in (k + 1) % 3 when it holds that picture.
  const int k = e->pictureIndex;
  e->recon = &e->ring[k % 3];
  e->recon->stamp = ++e->stampCounter;
  e->refDistance = 1;
  if (e->isP) {
    if (e->longTerm) {
      e->ref = &e->longTermPic;
    } else {
      Picture* prev = &e->ring[(k + 2) % 3];
      Picture* two = &e->ring[(k + 1) % 3];
      e->ref = prev;
      if (e->twoBack && two->frameNum >= 0 &&
          (two->frameNum + 2) % 252 == e->frameNum) {
        e->ref = two;
        e->refDistance = 2;
      }
    }
    InterpolateReference(e);
    InitialQuarterPixelPointerV2(e);
  }
  SetSliceHeader(e);
}

// Offset of the first start code 00 01 00 01 in p[0..n) at or after `from`,
// or n. One closing the unit counts too: the next unit's bytes follow it in
// the stream, so a reader would take it for a start code.
constexpr uint8_t kStartCode[4] = {0x00, 0x01, 0x00, 0x01};
size_t StartCodeOffset(const uint8_t* p, size_t n, size_t from) {
  const long header = jv10::FindStartCode(p, n, from);
  if (header >= 0) return static_cast<size_t>(header) - 4;
  if (n >= from + 4 && std::memcmp(p + n - 4, kStartCode, 4) == 0) return n - 4;
  return n;
}

bool PayloadHasStartCode(const Encoder* e) {
  for (int i = 0; i < e->nalCount; ++i) {
    const size_t n = e->nals[i].length;
    if (StartCodeOffset(e->streamBuf.data() + e->nals[i].start, n, 0) != n) return true;
  }
  return false;
}

// The macroblock bits are the same whatever their alignment in the bytes,
// and the slice header's reserved code may take any value: a longer code
// moves every start-code look-alike of the slice data off the byte grid
// (codes 1, 3 and 7 shift the data by 2, 4 and 6 bits). Rewrites the
// progressive slice, the last unit, with the first code that leaves it
// clean; false when none does.
bool RealignSlice(Encoder* e) {
  _NALStruct& n = e->nals[e->nalCount - 1];
  const std::vector<uint8_t> old(e->streamBuf.begin() + static_cast<ptrdiff_t>(n.start),
                                 e->streamBuf.begin() + static_cast<ptrdiff_t>(n.start + n.length));
  const size_t base = n.start * 8;
  const size_t from = e->sliceDataBit - base, to = e->sliceDataEndBit - base;
  std::vector<uint8_t> tmp(old.size() + 2);
  const _BitStreamStruct saved = e->bs;
  bool done = false;
  for (const uint32_t code : {1u, 3u, 7u}) {
    bs_init(&e->bs, tmp.data(), tmp.size());
    e->sliceReserved = code;
    e->sh.iSliceReservedCode = code;  // the header as first written otherwise
    WriteSliceHeader(e);
    for (size_t b = from; b < to;) {
      const int take = static_cast<int>(to - b < 24 ? to - b : 24);
      uint32_t v = 0;
      for (int k = 0; k < take; ++k, ++b) v = (v << 1) | ((old[b >> 3] >> (7 - (b & 7))) & 1u);
      e->bs.PutBits(v, take);
    }
    e->bs.Trailing();
    const size_t len = e->bs.BytePos();
    if (!e->bs.overflow() && StartCodeOffset(tmp.data(), len, 0) == len &&
        n.start + len <= e->streamBuf.size()) {
      std::memcpy(e->streamBuf.data() + n.start, tmp.data(), len);
      n.length = len;
      done = true;
      break;
    }
  }
  e->bs = saved;
  if (!done) e->sliceReserved = e->sh.iSliceReservedCode = 0;
  return done;
}

// Marks for safe coding every macroblock whose bits overlap a start code of
// the progressive slice; false when none was left to mark.
bool MarkStartCodeMbs(Encoder* e) {
  const _NALStruct& n = e->nals[e->nalCount - 1];
  const uint8_t* p = e->streamBuf.data() + n.start;
  const size_t nmb = e->safeMb.size();
  bool marked = false;
  for (size_t k = StartCodeOffset(p, n.length, 0); k < n.length; k = StartCodeOffset(p, n.length, k + 1)) {
    const size_t lo = (n.start + k) * 8, hi = lo + 32;
    for (size_t i = 0; i < nmb; ++i) {
      if (e->mbBitStart[i] < hi && e->mbBitStart[i + 1] > lo && !e->safeMb[i]) {
        e->safeMb[i] = 1;
        marked = true;
      }
    }
  }
  return marked;
}

// MAD of the residual the macroblock was coded with (Intra 4x4 predicts
// from its own reconstruction, so its residual is taken against that).
double MbMad(const Encoder* e) {
  if (e->mb.type == kMbI4x4) {
    const Plane& y = e->recon->y;
    const uint8_t* r = y.Origin() + static_cast<size_t>(e->mb.mbY) * 16 * y.stride + e->mb.mbX * 16;
    return calc_MAD(e->srcMbY, 16, r, y.stride);
  }
  return calc_MAD(e->srcMbY, 16, e->predY, 16);
}

void EncodeFrameV2(Encoder* e) {
  const bool rcOn = e->params->iRateControl != 0 && e->fieldMode == 0;
  StartNAL(e, e->isP ? 3 : 2, e->isP ? 2 : 3);
  WriteSliceHeader(e);
  e->sliceDataBit = e->bs.BitPos();
  e->mbBitStart.assign(static_cast<size_t>(e->mbW) * e->mbH + 1, e->sliceDataBit);
  e->recon->frameNum = e->frameNum;
  e->frameNum = (e->frameNum + 1) % 252;
  e->mb.qp = e->picQp;
  UpdateMBUnitQP(e, e->picQp);
  e->prevQp = e->picQp;
  e->skipRun = 0;
  e->texBits = 0;
  double rowTexStart = 0;
  for (int mbY = 0; mbY < e->mbH; ++mbY) {
    if (rcOn && e->isP && mbY > 0) {
      UpdateMBUnitQP(e, updateQuantizationParameter(e, mbY));
    }
    for (int mbX = 0; mbX < e->mbW; ++mbX) {
      LoadMBEncContext(e, mbX, mbY);
      const int mbIndex = mbY * e->mbW + mbX;
      e->mb.safe = e->safeAll || e->safeMb[static_cast<size_t>(mbIndex)];
      RDOAnalyseMB(e);
      EncodeMBV2(e);
      const bool last = mbX == e->mbW - 1 && mbY == e->mbH - 1;
      if (rcOn) StoreMbMad(e, mbIndex, MbMad(e));
      const bool intra = IsIntra(e->mb.type) && !e->mb.skip;
      e->mbBitStart[static_cast<size_t>(mbIndex)] = e->bs.BitPos();
      OutputMB(e, last);
      e->mbIntra[static_cast<size_t>(mbIndex)] = intra ? 1 : 0;
      if (e->isP) {
        g_stEncFunPtr.pfunCalculateBS(e, mbIndex);
        if (intra) {
          ++e->intraCount;
          ++e->intraMbCount;
        }
      }
    }
    if (rcOn) {
      RcEndBasicUnit(e, mbY, e->texBits - rowTexStart);
      rowTexStart = e->texBits;
    }
  }
  e->lastMbQp = e->mb.qp;
  e->sliceDataEndBit = e->bs.BitPos();
  e->mbBitStart.back() = e->sliceDataEndBit;
  e->bs.Trailing();
  EndNAL(e);
  const EncFunctionTable& k = g_stEncFunPtr;
  if (e->isP)
    jv10::DeblockFrameInterV2(k.pfunDeblockMBIntra, k.pfunDeblockMBInter, e->recon->y.Origin(),
                              e->recon->y.stride, e->mbW, e->mbH, e->mbQp.data(),
                              e->mbIntra.data(), e->strength.data());
  else
    jv10::DeblockFrameIntraV2(k.pfunDeblockMBIntra, e->recon->y.Origin(), e->recon->y.stride,
                              e->mbW, e->mbH, e->mbQp.data());
}

// Field mode: the picture as two fields of half height, each coded as an
// I picture preceded by a parameter set. A field of 120 rows is coded as
// 128, the rows below it repeating its last.
int FieldCodedRows(const Encoder* e) { return ((e->frameHeight / 2 + 15) / 16) * 16; }

// Even rows of the picture into the first field's planes, odd rows into
// the second's (chroma by chroma rows).
void ProgressiveToInterlace(Encoder* e) {
  const int w = e->frameWidth, fieldRows = e->frameHeight / 2, codedRows = FieldCodedRows(e);
  for (int f = 0; f < 2; ++f) {
    std::vector<uint8_t>& buf = e->fieldSrc[f];
    buf.assign(static_cast<size_t>(w) * codedRows * 3 / 2, 0);
    uint8_t* fy = buf.data();
    uint8_t* fu = fy + static_cast<size_t>(w) * codedRows;
    uint8_t* fv = fu + static_cast<size_t>(w / 2) * (codedRows / 2);
    for (int y = 0; y < codedRows; ++y) {
      const int sy = (y < fieldRows ? y : fieldRows - 1) * 2 + f;
      std::memcpy(fy + static_cast<size_t>(y) * w, e->srcY + static_cast<size_t>(sy) * e->srcStrideY,
                  static_cast<size_t>(w));
    }
    const int cr = fieldRows / 2;
    for (int y = 0; y < codedRows / 2; ++y) {
      const int sy = (y < cr ? y : cr - 1) * 2 + f;
      std::memcpy(fu + static_cast<size_t>(y) * (w / 2), e->srcU + static_cast<size_t>(sy) * e->srcStrideC,
                  static_cast<size_t>(w / 2));
      std::memcpy(fv + static_cast<size_t>(y) * (w / 2), e->srcV + static_cast<size_t>(sy) * e->srcStrideC,
                  static_cast<size_t>(w / 2));
    }
  }
}

// Points the source planes at field f and takes the field's coded size.
void ChangeToHalfFrame(Encoder* e, int f) {
  const int w = e->frameWidth, codedRows = FieldCodedRows(e);
  uint8_t* fy = e->fieldSrc[f].data();
  e->srcY = fy;
  e->srcU = fy + static_cast<size_t>(w) * codedRows;
  e->srcV = e->srcU + static_cast<size_t>(w / 2) * (codedRows / 2);
  e->srcStrideY = w;
  e->srcStrideC = w / 2;
  e->width = w;
  e->height = codedRows;
  e->mbW = w / 16;
  e->mbH = codedRows / 16;
  e->fieldIndex = f;
}

// As InitFrameEncContext, without rate control; fields are intra.
void InitHalfFrameEncContext(Encoder* e) { InitFrameEncContext(e, false); }

// Keeps the field's reconstruction for the interleaving.
void StoreHalfReconFrame(Encoder* e, int f) {
  const Picture& src = *e->recon;
  Picture& dst = e->fieldRecon[f];
  const int rows = e->height;
  for (int y = 0; y < rows; ++y)
    std::memcpy(dst.y.Origin() + static_cast<size_t>(y) * dst.y.stride,
                src.y.Origin() + static_cast<size_t>(y) * src.y.stride, static_cast<size_t>(e->width));
  for (int y = 0; y < rows / 2; ++y) {
    std::memcpy(dst.u.Origin() + static_cast<size_t>(y) * dst.u.stride,
                src.u.Origin() + static_cast<size_t>(y) * src.u.stride, static_cast<size_t>(e->width / 2));
    std::memcpy(dst.v.Origin() + static_cast<size_t>(y) * dst.v.stride,
                src.v.Origin() + static_cast<size_t>(y) * src.v.stride, static_cast<size_t>(e->width / 2));
  }
  dst.frameNum = src.frameNum;
}

// Interleaves the two reconstructed fields into the picture's
// reconstruction and restores the picture's size and source planes.
void ChangeToTotalFrame(Encoder* e, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                        int strideY, int strideC) {
  const int w = e->frameWidth, fullH = e->frameHeight;
  Picture* full = &e->ring[e->pictureIndex % 3];
  for (int y = 0; y < fullH; ++y) {
    const Picture& fp = e->fieldRecon[y & 1];
    std::memcpy(full->y.Origin() + static_cast<size_t>(y) * full->y.stride,
                fp.y.Origin() + static_cast<size_t>(y / 2) * fp.y.stride, static_cast<size_t>(w));
  }
  for (int y = 0; y < fullH / 2; ++y) {
    const Picture& fp = e->fieldRecon[y & 1];
    std::memcpy(full->u.Origin() + static_cast<size_t>(y) * full->u.stride,
                fp.u.Origin() + static_cast<size_t>(y / 2) * fp.u.stride, static_cast<size_t>(w / 2));
    std::memcpy(full->v.Origin() + static_cast<size_t>(y) * full->v.stride,
                fp.v.Origin() + static_cast<size_t>(y / 2) * fp.v.stride, static_cast<size_t>(w / 2));
  }
  full->frameNum = e->fieldRecon[1].frameNum;
  full->stamp = ++e->stampCounter;
  e->recon = full;
  e->width = w;
  e->height = fullH;
  e->mbW = w / 16;
  e->mbH = fullH / 16;
  e->srcY = srcY;
  e->srcU = srcU;
  e->srcV = srcV;
  e->srcStrideY = strideY;
  e->srcStrideC = strideC;
}

void EncodeFields(Encoder* e) {
  const uint8_t* srcY = e->srcY;
  const uint8_t* srcU = e->srcU;
  const uint8_t* srcV = e->srcV;
  const int sY = e->srcStrideY, sC = e->srcStrideC;
  ProgressiveToInterlace(e);
  for (int f = 0; f < 2; ++f) {
    ChangeToHalfFrame(e, f);
    // The parameter set carries the frame size.
    const int mbHField = e->mbH;
    e->mbH = e->frameHeight / 16;
    StartNAL(e, 1, 3);
    SetPPSInfo(e, 0);
    WritePPSInfo(e);
    EndNAL(e);
    e->mbH = mbHField;
    InitHalfFrameEncContext(e);
    EncodeFrameV2(e);
    StoreHalfReconFrame(e, f);
  }
  ChangeToTotalFrame(e, srcY, srcU, srcV, sY, sC);
}

}  // namespace

void ExpandPicture(Picture& p, int w, int h) {
  jv10::ExpandPlaneBorder(p.y.Origin(), p.y.stride, w, h, kLumaPad);
  jv10::ExpandPlaneBorder(p.u.Origin(), p.u.stride, w / 2, h / 2, kChromaPad);
  jv10::ExpandPlaneBorder(p.v.Origin(), p.v.stride, w / 2, h / 2, kChromaPad);
}

}  // namespace nameJV07Enc

using namespace nameJV07Enc;

extern "C" int EncInitV3(_VEncParamV3Struct* params, void** handle) {
  if (!handle) return 0;
  *handle = nullptr;
  if (!params) return 0;
  const int w = params->sWidth, h = params->sHeight;
  if (!ValidSize(w, h)) return 0;
  if (params->iEntropyMode != 0 && params->iEntropyMode != 1) return 0;
  Encoder* e = new (std::nothrow) Encoder;
  if (!e) return 0;
  e->params = params;
  int aw = params->sAllocWidth > w ? params->sAllocWidth : w;
  int ah = params->sAllocHeight > h ? params->sAllocHeight : h;
  aw = ((aw + 15) / 16) * 16;
  ah = ((ah + 15) / 16) * 16;
  if (aw > kMaxDimension || ah > kMaxDimension) {
    delete e;
    return 0;
  }
  e->allocWidth = aw;
  e->allocHeight = ah;
  e->lumaStride = aw + 64;
  e->lumaRows = ah + 64;
  try {
    for (Picture& p : e->ring) p.Alloc(e->lumaStride, e->lumaRows);
    e->longTermPic.Alloc(e->lumaStride, e->lumaRows);
    for (Picture& p : e->fieldRecon) p.Alloc(e->lumaStride, e->lumaRows);
    e->subPixel.Alloc(e->lumaStride, e->lumaRows);
    e->streamBuf.assign(static_cast<size_t>(e->lumaStride) * e->lumaRows * 2, 0);
    rc_alloc(e);
  } catch (const std::bad_alloc&) {
    delete e;
    return 0;
  }
  BuildQuantTables(e);
  EncInitCPUFun(params->iProcessorType);
  UpdateEncParameters(e);
  e->intraThreshold = 500;
  *handle = e;
  return 1;
}

extern "C" int EncodeV3(void* handle, unsigned char* picture, unsigned char* /*spare*/,
                        unsigned char* out, int32_t* results, int flags, int32_t outCapacity) {
  if (results) results[0] = 0;
  if (!handle || !picture || !out || !results || outCapacity <= 0) return kJV10EncErrArgument;
  Encoder* e = static_cast<Encoder*>(handle);
  const _VEncParamV3Struct& p = *e->params;
  const int fieldMode = (flags & kJV10EncFieldMask) >> kJV10EncFieldShift;
  if (fieldMode > 1) return kJV10EncErrArgument;
  if (p.iEntropyMode != 0 && p.iEntropyMode != 1) return kJV10EncErrArgument;
  if (!ValidSize(p.sWidth, p.sHeight)) return kJV10EncErrArgument;
  if (p.sWidth > e->allocWidth || p.sHeight > e->allocHeight) return kJV10EncErrSize;
  const bool rcOn = p.iRateControl != 0;
  if (rcOn && (p.iBitRate <= 0 || p.iFrameRate <= 0)) return kJV10EncErrArgument;

  if (rcOn && e->rc.dropLeft > 0) {
    ++e->rc.frameCounter;
    --e->rc.dropLeft;
    return kJV10EncDropped;
  }
  bool isP = (flags & kJV10EncFlagP) != 0;
  bool longTerm = isP && (flags & kJV10EncFlagLongTerm) != 0;
  if (p.sWidth != e->frameWidth || p.sHeight != e->frameHeight) {
    UpdateEncParameters(e);
    isP = false;
  }
  e->iQp = ValidQp(p.cIQP);
  e->pQp = ValidQp(p.cPQP);
  // A P picture needs a reference the decoder also holds.
  if (isP && (!e->haveReference || e->forceI)) isP = false;
  if (longTerm && !e->haveLongTerm) isP = false;
  if (rcOn && (e->rcRestartPending || p.iBitRate != e->rcBitRate || p.iFrameRate != e->rcFrameRate)) {
    if (!e->rcRestartPending) isP = false;
    rc_init_seq(e);
    e->rcRestartPending = false;
    isP = false;
  }
  // Field coding applies to I pictures; P slices carry no field mode.
  if (isP) e->fieldMode = 0;
  else e->fieldMode = fieldMode;
  e->isP = isP;
  e->longTerm = longTerm && isP;
  e->pictureIsI = !isP;
  e->entropyMode = p.iEntropyMode;
  const size_t lumaSize = static_cast<size_t>(e->frameWidth) * e->frameHeight;
  e->srcY = picture;
  e->srcU = picture + lumaSize;
  e->srcV = e->srcU + lumaSize / 4;
  e->srcStrideY = e->frameWidth;
  e->srcStrideC = e->frameWidth / 2;

  // A payload must not contain the start code. When one does, the slice is
  // first realigned (lossless); failing that the picture is coded again from
  // the state before the first try, with the macroblocks under each start
  // code coded safely, and at last with every macroblock safe, whose bits
  // never hold more than a few zeros in a row: every picture is coded.
  struct Snapshot {
    _RCParamStruct rc;
    int frameNum, intraThreshold, intraMbCount, iQp, pQp;
    int hist[6];
  };
  Snapshot snap{e->rc, e->frameNum, e->intraThreshold, e->intraMbCount, e->iQp, e->pQp, {}};
  std::memcpy(snap.hist, e->hist, sizeof snap.hist);
  constexpr int kTargetedAttempts = 8;
  e->safeMb.assign(static_cast<size_t>(e->mbW) * e->mbH, 0);
  e->safeAll = false;
  bool clean = false;
  for (int attempt = 0;; ++attempt) {
    if (attempt) {
      e->rc = snap.rc;
      e->frameNum = snap.frameNum;
      e->intraThreshold = snap.intraThreshold;
      e->intraMbCount = snap.intraMbCount;
      e->iQp = snap.iQp;
      e->pQp = snap.pQp;
      std::memcpy(e->hist, snap.hist, sizeof snap.hist);
    }
    e->sliceReserved = 0;
    bs_init(&e->bs, e->streamBuf.data(), e->streamBuf.size());
    e->nalCount = 0;
    if (e->fieldMode) {
      EncodeFields(e);
      if (rcOn) ++e->rc.frameCounter;  // fields bypass the rate controller
    } else {
      if (!e->isP) {
        StartNAL(e, 1, 3);
        SetPPSInfo(e, 0);
        WritePPSInfo(e);
        EndNAL(e);
      }
      InitFrameEncContext(e, true);
      EncodeFrameV2(e);
    }
    clean = e->bs.overflow() || !PayloadHasStartCode(e) || (!e->fieldMode && RealignSlice(e));
    if (clean || e->safeAll) break;
    // Field pictures go straight to the all-safe coding.
    if (e->fieldMode || attempt + 1 >= kTargetedAttempts || !MarkStartCodeMbs(e)) e->safeAll = true;
  }
  e->safeAll = false;
  if (!clean) {
    // Not reached: safe macroblocks hold no start code. Kept so that a
    // payload the decoder would misread is never handed out.
    e->recon->frameNum = -1;
    ++e->pictureIndex;
    e->forceI = true;
    return kJV10EncErrStartCode;
  }
  ++e->pictureIndex;
  e->lastPicType = !e->isP ? 0 : e->longTerm ? 17 : 1;

  // Copy the units out behind their start codes.
  size_t need = 0;
  for (int i = 0; i < e->nalCount; ++i) need += 5 + e->nals[i].length;
  if (e->bs.overflow() || need > static_cast<size_t>(outCapacity)) {
    // As above: the decoder never sees this picture.
    e->recon->frameNum = -1;
    e->forceI = true;
    return kJV10EncErrOutputTooSmall;
  }
  size_t pos = 0;
  size_t unitBytes[kMaxUnits] = {};
  for (int i = 0; i < e->nalCount; ++i) {
    const _NALStruct& n = e->nals[i];
    std::memcpy(out + pos, kStartCode, 4);
    out[pos + 4] = static_cast<uint8_t>(n.refIdc << 6 | n.type << 1 | n.flag);
    std::memcpy(out + pos + 5, e->streamBuf.data() + n.start, n.length);
    pos += 5 + n.length;
    unitBytes[i] = 5 + n.length;
  }
  if (e->fieldMode) {
    results[0] = 2;
    results[1] = static_cast<int32_t>(unitBytes[0] + unitBytes[1]);
    results[2] = static_cast<int32_t>(unitBytes[2] + unitBytes[3]);
  } else {
    results[0] = 1;
    results[1] = static_cast<int32_t>(pos);
  }
  e->haveReference = true;
  e->forceI = false;
  if (!e->isP) {
    CopyPicture(e->longTermPic, *e->recon);
    e->haveLongTerm = true;
  }
  if (rcOn) {
    RcEndPicture(e, static_cast<double>(pos) * 8, e->texBits);
    e->rc.dropLeft = skipTheseFrames(e);
  }
  return kJV10EncCoded;
}

extern "C" int EncCallMethodTypeV3(void* handle, unsigned long method, void* data,
                                   unsigned long* /*spare*/) {
  if (!handle) return 0;
  Encoder* e = static_cast<Encoder*>(handle);
  if (method <= 5 && !data) return 0;
  switch (method) {
    case 0: {
      const uint32_t v = 0x40000000u;
      std::memcpy(data, &v, 4);
      break;
    }
    case 1: {
      const uint32_t z[3] = {0, 0, 0};
      std::memcpy(data, z, sizeof z);
      break;
    }
    case 2:
      *static_cast<uint8_t*>(data) = static_cast<uint8_t>(e->lastMbQp);
      break;
    case 3:
      *static_cast<uint8_t*>(data) = static_cast<uint8_t>(e->lastPicType);
      break;
    case 4: {
      const int32_t v = e->intraCount;
      std::memcpy(data, &v, 4);
      break;
    }
    case 5: {
      int32_t v;
      std::memcpy(&v, data, 4);
      e->twoBack = v != 0;
      break;
    }
    default:
      break;
  }
  return 1;
}

extern "C" int EncUnInitV3(void* handle) {
  if (!handle) return 0;
  Encoder* e = static_cast<Encoder*>(handle);
  rc_free(e);
  delete e;
  return 1;
}

const uint8_t* nameJV07Enc::LastReconPlane(const void* handle, int plane, int* stride) {
  const Encoder* e = static_cast<const Encoder*>(handle);
  if (!e || !e->recon) return nullptr;
  const Plane& p = plane == 0 ? e->recon->y : plane == 1 ? e->recon->u : e->recon->v;
  *stride = p.stride;
  return p.Origin();
}
