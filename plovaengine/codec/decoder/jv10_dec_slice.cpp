// Slice decoding: the macroblock walk, reconstruction and deblocking.
#include <cstring>

#include "jv10_dec_internal.h"
#include "jv10_tables.h"
#include "jv10_transform.h"

namespace jv10dec {
namespace {

constexpr int kModulus = jv10::kFrameNumModulus;

bool FrameMatches(const FrameStruct& f, int64_t distance, uint32_t frameNum) {
  // A picture that never decoded (or failed) has no number and matches
  // nothing.
  if (f.frameNum < 0) return false;
  return (distance + f.frameNum) % kModulus == frameNum;
}

struct Planes {
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
};

Planes MbPlanes(const _VDecStruct* d, const FrameStruct* f) {
  const int ly = d->mbY * 16, lx = d->mbX * 16;
  const int cy = d->mbY * 8, cx = d->mbX * 8;
  return {f->luma + ly * d->lumaStride + lx, f->cb + cy * d->chromaStride + cx,
          f->cr + cy * d->chromaStride + cx};
}

unsigned MbAvail(const _VDecStruct* d) {
  return (d->mbX > 0 ? jv10::kAvailLeft : 0u) | (d->mbY > 0 ? jv10::kAvailTop : 0u);
}

void ReconstructChroma(_VDecStruct* d, const Planes& p) {
  MbWork& w = d->work;
  if ((w.cbp >> 4) == 0) return;
  const int cs = d->chromaStride;
  for (int comp = 0; comp < 2; ++comp) {
    uint8_t* base = comp == 0 ? p.cb : p.cr;
    int32_t dc[4];
    std::memcpy(dc, w.chromaDc[comp], sizeof dc);
    jv10::InverseChromaDc(dc, d->qpc);
    for (int k = 0; k < 4; ++k) {
      uint8_t* blk = base + (k >> 1) * 4 * cs + (k & 1) * 4;
      if ((w.cbp >> 4) == 2 && w.nnzChroma[comp][k] > 0) {
        int32_t* c = w.chromaAc[comp * 4 + k];
        jv10::Dequant4x4(c, d->qpc, 1);
        c[0] = dc[k];
        jv10::AddInverse4x4(blk, cs, c);
      } else {
        jv10::AddDc4x4(blk, cs, dc[k]);
      }
    }
  }
}

void AddLumaResidual(_VDecStruct* d, uint8_t* y, int b) {
  MbWork& w = d->work;
  const int bx = jv10::kBlk4x4X[b], by = jv10::kBlk4x4Y[b];
  if (w.nnz[by * 4 + bx] == 0) return;
  jv10::Dequant4x4(w.luma[b], d->qp, 0);
  jv10::AddInverse4x4(y + by * 4 * d->lumaStride + bx * 4, d->lumaStride, w.luma[b]);
}

int DecodeMBV2(_VDecStruct* d, const Planes& p) {
  MbWork& w = d->work;
  const jv10::Jv10Kernels& k = *d->kernels;
  const int ls = d->lumaStride, cs = d->chromaStride;
  const unsigned avail = MbAvail(d);
  if (w.type == kMbInter || w.type == kMbInter8x8) {
    const Planes r = MbPlanes(d, d->reference);
    const int parts = jv10::PartitionCountTAB[w.partCode];
    for (int i = 0; i < parts; ++i) {
      const jv10::PartRect& pr = jv10::MBPartSizeTAB[w.partCode][i];
      const Mv mv = w.mv[pr.y4 * 4 + pr.x4];
      const int ox = pr.x4 * 4, oy = pr.y4 * 4, pw = pr.w4 * 4, ph = pr.h4 * 4;
      k.compensateLuma(p.y + oy * ls + ox, ls, r.y + oy * ls + ox, ls, mv.x, mv.y, pw, ph);
      const int cox = ox / 2, coy = oy / 2;
      k.compensateChroma(p.cb + coy * cs + cox, cs, r.cb + coy * cs + cox, cs, mv.x, mv.y, pw / 2, ph / 2);
      k.compensateChroma(p.cr + coy * cs + cox, cs, r.cr + coy * cs + cox, cs, mv.x, mv.y, pw / 2, ph / 2);
    }
    for (int b = 0; b < 16; ++b) AddLumaResidual(d, p.y, b);
    ReconstructChroma(d, p);
    return 1;
  }
  if (w.type == kMbI16x16) {
    if (!jv10::ValidLuma16x16PredMode(w.i16Mode, avail)) {
      AppendErrorMsg(d, "DecodeMBLumaIntra16x16 error!\n");
      return 0;
    }
    k.predict16x16[w.i16Mode](p.y, ls, p.y, ls, avail);
    int32_t dc[16];
    jv10::InverseLumaDc(w.lumaDc, d->qp, dc);
    for (int b = 0; b < 16; ++b) {
      const int bx = jv10::kBlk4x4X[b], by = jv10::kBlk4x4Y[b];
      int32_t* c = w.luma[b];
      jv10::Dequant4x4(c, d->qp, 1);
      c[0] = dc[by * 4 + bx];
      if (c[0] != 0 || w.nnz[by * 4 + bx] > 0) jv10::AddInverse4x4(p.y + by * 4 * ls + bx * 4, ls, c);
    }
  } else {
    const bool lastColumn = d->mbX == d->mbWidth - 1;
    for (int b = 0; b < 16; ++b) {
      const int bx = jv10::kBlk4x4X[b], by = jv10::kBlk4x4Y[b];
      unsigned a = 0;
      if (bx > 0 || d->mbX > 0) a |= jv10::kAvailLeft;
      if (by > 0 || d->mbY > 0) a |= jv10::kAvailTop;
      if ((a & jv10::kAvailTop) && jv10::Luma4x4TopRightFromPicture(b, lastColumn)) a |= jv10::kAvailTopRight;
      const int mode = w.modes[by * 4 + bx];
      if (!jv10::ValidLuma4x4PredMode(mode, a)) {
        AppendErrorMsg(d, "ValidLuma4x4PredMode() proof the mode is wrong!\n");
        AppendErrorMsg(d, "DecodeMBLumaIntra4x4 error!\n");
        return 0;
      }
      uint8_t* blk = p.y + by * 4 * ls + bx * 4;
      k.predict4x4[mode](blk, ls, blk, ls, a);
      AddLumaResidual(d, p.y, b);
    }
  }
  if (jv10::ValidChroma8x8PredMode(w.chromaMode, avail)) {
    if (w.chromaMode == 2) {
      const int variant = (avail & jv10::kAvailLeft ? 1 : 0) | (avail & jv10::kAvailTop ? 2 : 0);
      k.predictChromaDc[variant](p.cb, cs, p.cb, cs, avail);
      k.predictChromaDc[variant](p.cr, cs, p.cr, cs, avail);
    } else {
      k.predictChroma[w.chromaMode](p.cb, cs, p.cb, cs, avail);
      k.predictChroma[w.chromaMode](p.cr, cs, p.cr, cs, avail);
    }
  } else {
    AppendErrorMsg(d, "ValidChroma8x8PredMode() check error!\n");
  }
  ReconstructChroma(d, p);
  return 1;
}

void DecodeSkipMBV2(_VDecStruct* d, const Planes& p) {
  const Planes r = MbPlanes(d, d->reference);
  for (int y = 0; y < 16; ++y) std::memcpy(p.y + y * d->lumaStride, r.y + y * d->lumaStride, 16);
  for (int y = 0; y < 8; ++y) {
    std::memcpy(p.cb + y * d->chromaStride, r.cb + y * d->chromaStride, 8);
    std::memcpy(p.cr + y * d->chromaStride, r.cr + y * d->chromaStride, 8);
  }
}

void SaveMBDecContextV2(_VDecStruct* d, int mbIndex) {
  MbWork& w = d->work;
  MbData& m = d->mbs[static_cast<size_t>(mbIndex)];
  m.type = w.type;
  m.qp = static_cast<uint8_t>(d->qp);
  const bool intra = w.type == kMbI4x4 || w.type == kMbI16x16;
  for (int i = 0; i < 16; ++i) m.modes[i] = w.type == kMbI4x4 ? w.modes[i] : 0;
  std::memcpy(m.nnzChroma, w.nnzChroma, sizeof m.nnzChroma);
  m.edge.intra = intra;
  std::memcpy(m.edge.nnz, w.nnz, sizeof m.edge.nnz);
  for (int i = 0; i < 16; ++i) m.edge.mv[i] = intra || w.type == kMbSkip ? Mv{0, 0} : w.mv[i];
}

}  // namespace

void ExpandFrameBorderV2(_VDecStruct* d, FrameStruct* f) {
  jv10::ExpandPlaneBorder(f->luma, d->lumaStride, d->width, d->height, 32);
  jv10::ExpandPlaneBorder(f->cb, d->chromaStride, d->chromaWidth, d->chromaHeight, 16);
  jv10::ExpandPlaneBorder(f->cr, d->chromaStride, d->chromaWidth, d->chromaHeight, 16);
}

int DecodeSlice(_VDecStruct* d, BitReader& br) {
  if (!ReadSliceHeader(d, br)) {
    AppendErrorMsg(d, "ReadSliceHeader() failed!\n");
    return 0;
  }
  const SliceHeader& sh = d->sh;
  const bool pSlice = sh.iSliceType == 0;
  if (d->waitingForI && pSlice) {
    AppendErrorMsg(d, "wait intra frame error!\n");
    return 0;
  }
  if (!pSlice && sh.iFieldMode == 1) {
    d->mbHeight = (d->mbHeight + 1) / 2;
    UpdateDecParameters(d);
  }
  d->ringIndex = (d->ringIndex + 1) % 3;
  d->current = &d->frames[d->ringIndex];
  if (pSlice) {
    if (sh.iRefType == 1) {
      d->reference = &d->frames[3];
    } else {
      const int64_t dist = int64_t{sh.iRefDistanceMinus1} + 1;
      FrameStruct* prev = &d->frames[(d->ringIndex + 2) % 3];
      FrameStruct* back2 = &d->frames[(d->ringIndex + 1) % 3];
      if (FrameMatches(*prev, dist, sh.iFrameNum)) d->reference = prev;
      else if (FrameMatches(*back2, dist, sh.iFrameNum)) d->reference = back2;
      else return 0;
    }
    ExpandFrameBorderV2(d, d->reference);
  }
  // Until the slice completes, this picture is no one's reference.
  d->current->frameNum = -1;
  SetSliceQp(d, d->sliceQp);
  d->skipRun = -1;
  const int total = d->mbWidth * d->mbHeight;
  for (int my = 0; my < d->mbHeight; ++my) {
    for (int mx = 0; mx < d->mbWidth; ++mx) {
      d->mbX = mx;
      d->mbY = my;
      const int mbIndex = my * d->mbWidth + mx;
      if (pSlice && d->skipRun < 0) {
        uint32_t run = 0;
        if (!br.ReadUe(&run) || br.overrun()) {
          AppendErrorMsg(d, "ReadMBV2: lack of bitstream!");
          AppendErrorMsg(d, "ReadMBV2() failed!\n");
          return 0;
        }
        d->skipRun = run > static_cast<uint32_t>(total) ? total : static_cast<long>(run);
      }
      d->work = MbWork{};
      const Planes p = MbPlanes(d, d->current);
      if (d->skipRun <= 0) {
        if (!ReadMBV2(d, br)) {
          AppendErrorMsg(d, "ReadMBV2() failed!\n");
          return 0;
        }
        DecodeMBV2(d, p);
        d->skipRun = -1;
      } else {
        d->work.type = kMbSkip;
        DecodeSkipMBV2(d, p);
        // Reaching 0 means the next macroblock is coded, read without a run.
        --d->skipRun;
      }
      d->qpMap[static_cast<size_t>(mbIndex)] = static_cast<uint8_t>(d->qp);
      SaveMBDecContextV2(d, mbIndex);
      if (pSlice) {
        const MbData& m = d->mbs[static_cast<size_t>(mbIndex)];
        d->intraMap[static_cast<size_t>(mbIndex)] = m.edge.intra ? 1 : 0;
        const MbData* top = my > 0 ? &d->mbs[static_cast<size_t>(mbIndex - d->mbWidth)] : nullptr;
        const MbData* left = mx > 0 ? &d->mbs[static_cast<size_t>(mbIndex - 1)] : nullptr;
        jv10::CalculateBSV2(m.edge, top ? &top->edge : nullptr, left ? &left->edge : nullptr,
                            &d->strengths[static_cast<size_t>(mbIndex)]);
      }
    }
  }
  d->pictureComplete = true;
  const jv10::Jv10Kernels& k = *d->kernels;
  if (pSlice)
    jv10::DeblockFrameInterV2(k.deblockIntra, k.deblockInter, d->current->luma, d->lumaStride, d->mbWidth,
                              d->mbHeight, d->qpMap.data(), d->intraMap.data(), d->strengths.data());
  else
    jv10::DeblockFrameIntraV2(k.deblockIntra, d->current->luma, d->lumaStride, d->mbWidth, d->mbHeight,
                              d->qpMap.data());
  d->current->frameNum = static_cast<int>(sh.iFrameNum);
  return 1;
}

}  // namespace jv10dec
