// Slice decoding: the macroblock walk, reconstruction and deblocking.
#include <cstring>

#include "jv10_dec_internal.h"
#include "jv10_tables.h"
#include "jv10_transform.h"

namespace jv10dec {
namespace {

// Decodes one slice, which covers the whole picture: the header is read, a ring slot and a
// reference are picked, the macroblocks are walked in raster order and the luma plane is
// deblocked. For each macroblock the walk loads the neighbour context, reads the syntax or copies
// a skipped block, reconstructs, then saves what later macroblocks will predict from, so these
// steps cannot be reordered. MbWork and the count cache carry data between the stages: the syntax
// reader fills them and reconstruction uses the counts to pass over empty blocks. A failure during
// the walk leaves the picture without a frame number.
constexpr int kModulus = jv10::kFrameNumModulus;

// The comparison is modulo kModulus, so a reference numbered just before the wrap still matches a
// slice numbered just after it. With distance 2, a picture numbered 5 matches a slice numbered 7.
// The distance is 64 bits wide because it is a 32-bit stream value plus one.
bool FrameMatches(const _FrameStruct& f, int64_t distance, uint32_t frameNum) {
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

// Addresses the current macroblock in picture f; given the reference instead of the current
// picture, it yields the co-located block. Macroblock (2, 1) starts at luma row 16, column 32 and
// at chroma row 8, column 16.
Planes MbPlanes(const _VDecStruct* d, const _FrameStruct* f) {
  const int ly = d->mbY * 16, lx = d->mbX * 16;
  const int cy = d->mbY * 8, cx = d->mbX * 8;
  return {f->luma + ly * d->lumaStride + lx, f->cb + cy * d->chromaStride + cx,
          f->cr + cy * d->chromaStride + cx};
}

// Availability depends on the picture edges alone, because a slice starts at the first macroblock
// and runs through the whole picture.
unsigned MbAvail(const _VDecStruct* d) {
  return (d->mbX > 0 ? jv10::kAvailLeft : 0u) | (d->mbY > 0 ? jv10::kAvailTop : 0u);
}

void ReconstructChroma(_VDecStruct* d) {
  MbWork& w = d->work;
  // The upper part of cbp selects the chroma residual: 0 has none, 1 has DC levels only, 2 has DC
  // and AC levels.
  if ((w.cbp >> 4) == 0) return;
  const int cs = d->chromaStride;
  for (int comp = 0; comp < 2; ++comp) {
    uint8_t* base = comp == 0 ? d->mbCb : d->mbCr;
    int32_t dc[4];
    std::memcpy(dc, w.coef.chromaDc[comp], sizeof dc);
    // The transform works in place on a copy and leaves scaled DC values, which is why the AC
    // dequantisation below starts at coefficient 1 and c[0] is filled in afterwards.
    jv10::InverseChromaDc(dc, d->qpc);
    for (int k = 0; k < 4; ++k) {
      uint8_t* blk = base + (k >> 1) * 4 * cs + (k & 1) * 4;
      // The cached count covers AC levels only. A block without any takes the cheaper DC path,
      // even when cbp announces AC for the macroblock.
      if ((w.cbp >> 4) == 2 && d->countCache[CountChroma(comp, k & 1, k >> 1)] > 0) {
        int32_t* c = w.coef.chromaAc[comp * 4 + k];
        jv10::Dequant4x4(c, d->qpc, 1);
        c[0] = dc[k];
        jv10::AddInverse4x4(blk, cs, c);
      } else {
        jv10::AddDc4x4(blk, cs, dc[k]);
      }
    }
  }
}

// Adds the residual on top of samples already in the picture, so prediction or compensation of
// block b must have run first. Blocks with a zero count are left as predicted.
void AddLumaResidual(_VDecStruct* d, int b) {
  const int bx = jv10::kBlk4x4X[b], by = jv10::kBlk4x4Y[b];
  if (d->countCache[CountLuma(bx, by)] == 0) return;
  int32_t* c = d->work.coef.luma[b];
  jv10::Dequant4x4(c, d->qp, 0);
  jv10::AddInverse4x4(d->mbLuma + by * 4 * d->lumaStride + bx * 4, d->lumaStride, c);
}

// Reconstructs a coded macroblock from MbWork over the pointers set by LoadMBDecContextV2. Inter
// types compensate first and then add all residuals. Intra types predict in place from
// neighbouring samples of the same picture, so source and destination are the same pointer.
int DecodeMBV2(_VDecStruct* d, const jv10::IntraPredFn pred16[4], const jv10::IntraPredFn pred4[9],
               const jv10::IntraPredFn predChroma[4], const jv10::IntraPredFn predChromaDc[4]) {
  MbWork& w = d->work;
  const int ls = d->lumaStride, cs = d->chromaStride;
  uint8_t* const y = d->mbLuma;
  const unsigned avail = MbAvail(d);
  if (w.type == kMbInter || w.type == kMbInter8x8) {
    CompensateMBV2(d);
    for (int b = 0; b < 16; ++b) AddLumaResidual(d, b);
    ReconstructChroma(d);
    return 1;
  }
  if (w.type == kMbI16x16) {
    if (!jv10::ValidLuma16x16PredMode(w.i16Mode, avail)) {
      AppendErrorMsg(d, "DecodeMBLumaIntra16x16 error!\n");
      return 0;
    }
    pred16[w.i16Mode](y, ls, y, ls, avail);
    int32_t dc[16];
    // The 16 DC levels are transformed together, giving one value per 4x4 block in raster order,
    // while the AC blocks are stored in coding order. Hence the lookup by by * 4 + bx rather than
    // by b.
    jv10::InverseLumaDc(w.coef.lumaDc, d->qp, dc);
    for (int b = 0; b < 16; ++b) {
      const int bx = jv10::kBlk4x4X[b], by = jv10::kBlk4x4Y[b];
      int32_t* c = w.coef.luma[b];
      jv10::Dequant4x4(c, d->qp, 1);
      c[0] = dc[by * 4 + bx];
      // The count excludes the separately coded DC level, so the DC value must be tested too;
      // otherwise a block holding nothing but DC would lose its residual.
      if (c[0] != 0 || d->countCache[CountLuma(bx, by)] > 0) jv10::AddInverse4x4(y + by * 4 * ls + bx * 4, ls, c);
    }
  } else {
    const bool lastColumn = d->mbX == d->mbWidth - 1;
    // Each block is predicted and completed before the next one, because later blocks predict from
    // the reconstructed samples of earlier ones. Splitting this into a prediction loop and a
    // residual loop would change the picture.
    for (int b = 0; b < 16; ++b) {
      const int bx = jv10::kBlk4x4X[b], by = jv10::kBlk4x4Y[b];
      unsigned a = 0;
      if (bx > 0 || d->mbX > 0) a |= jv10::kAvailLeft;
      if (by > 0 || d->mbY > 0) a |= jv10::kAvailTop;
      // Samples above and to the right depend on the block's place in coding order and, at the
      // right picture edge, on there being no further macroblock.
      if ((a & jv10::kAvailTop) && jv10::Luma4x4TopRightFromPicture(b, lastColumn)) a |= jv10::kAvailTopRight;
      const int mode = w.modes[by * 4 + bx];
      if (!jv10::ValidLuma4x4PredMode(mode, a)) {
        AppendErrorMsg(d, "ValidLuma4x4PredMode() proof the mode is wrong!\n");
        AppendErrorMsg(d, "DecodeMBLumaIntra4x4 error!\n");
        return 0;
      }
      uint8_t* blk = y + by * 4 * ls + bx * 4;
      pred4[mode](blk, ls, blk, ls, a);
      AddLumaResidual(d, b);
    }
  }
  if (jv10::ValidChroma8x8PredMode(w.chromaMode, avail)) {
    if (w.chromaMode == 2) {
      // Bit 0 stands for the left neighbour and bit 1 for the top one. In the first row, away from
      // the left edge, the variant is 1; with both neighbours it is 3.
      const int variant = (avail & jv10::kAvailLeft ? 1 : 0) | (avail & jv10::kAvailTop ? 2 : 0);
      predChromaDc[variant](d->mbCb, cs, d->mbCb, cs, avail);
      predChromaDc[variant](d->mbCr, cs, d->mbCr, cs, avail);
    } else {
      predChroma[w.chromaMode](d->mbCb, cs, d->mbCb, cs, avail);
      predChroma[w.chromaMode](d->mbCr, cs, d->mbCr, cs, avail);
    }
  } else {
    AppendErrorMsg(d, "ValidChroma8x8PredMode() check error!\n");
  }
  ReconstructChroma(d);
  return 1;
}

void DecodeSkipMBV2(_VDecStruct* d) {
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) d->countCache[CountLuma(bx, by)] = 0;
  for (int comp = 0; comp < 2; ++comp)
    for (int k = 0; k < 4; ++k) d->countCache[CountChroma(comp, k & 1, k >> 1)] = 0;
  // A skipped macroblock is the co-located reference block with a zero vector and no residual, so
  // plain row copies replace the interpolation kernels.
  const Planes r = MbPlanes(d, d->reference);
  for (int y = 0; y < 16; ++y) std::memcpy(d->mbLuma + y * d->lumaStride, r.y + y * d->lumaStride, 16);
  for (int y = 0; y < 8; ++y) {
    std::memcpy(d->mbCb + y * d->chromaStride, r.cb + y * d->chromaStride, 8);
    std::memcpy(d->mbCr + y * d->chromaStride, r.cr + y * d->chromaStride, 8);
  }
}

}  // namespace

// Predicts each partition from the reference, using the vectors stored by SetMBPartMV. That
// method's range check and the expanded borders keep blocks that reach outside the picture within
// allocated samples.
void CompensateMBV2(_VDecStruct* d) {
  const MbWork& w = d->work;
  const jv10::CompensateLumaFn luma = d->kernels->compensateLuma;
  const int ls = d->lumaStride, cs = d->chromaStride;
  const Planes r = MbPlanes(d, d->reference);
  const int parts = jv10::PartitionCountTAB[w.partCode];
  for (int i = 0; i < parts; ++i) {
    const jv10::PartRect& pr = jv10::MBPartSizeTAB[w.partCode][i];
    // One vector serves the whole partition: SetMBPartMV wrote it to each 4x4 block covered, so
    // the top-left entry is enough.
    const Mv mv = w.mv[pr.y4 * 4 + pr.x4];
    const int ox = pr.x4 * 4, oy = pr.y4 * 4, pw = pr.w4 * 4, ph = pr.h4 * 4;
    luma(d->mbLuma + oy * ls + ox, ls, r.y + oy * ls + ox, ls, mv.x, mv.y, pw, ph);
    // Chroma has half the resolution in both directions. A partition at luma offset (8, 8) starts
    // at chroma row 4, column 4, while the vector is passed on unscaled.
    const int co = (oy / 2) * cs + ox / 2;
    jv10::CompensateChromaBlock(d->mbCb + co, cs, r.cb + co, cs, mv.x, mv.y, pw / 2, ph / 2);
    jv10::CompensateChromaBlock(d->mbCr + co, cs, r.cr + co, cs, mv.x, mv.y, pw / 2, ph / 2);
  }
}

void ResetRefNumAndMV(_VDecStruct* d, int ref) {
  MbWork& w = d->work;
  for (Mv& v : w.mv) v = Mv{0, 0};
  for (int8_t& r : w.ref) r = static_cast<int8_t>(ref);
}

int CountContext(const _VDecStruct* d, int i) {
  // Cache rows are 8 entries wide, so i - 1 is the block to the left and i - 8 the block above.
  // Counts 3 and 4 give (3 + 4 + 1) >> 1 = 4; a single available neighbour is used as it is, and
  // none gives 0.
  const int a = d->countCache[i - 1], b = d->countCache[i - 8];
  const bool hasA = a != kCountUnavailable, hasB = b != kCountUnavailable;
  if (hasA && hasB) return (a + b + 1) >> 1;
  return hasA ? a : hasB ? b : 0;
}

// Expects mbX, mbY and skipRun to be set for this macroblock. The cache is first marked
// unavailable throughout, then the block's own entries and the existing neighbours are written
// over that.
void LoadMBDecContextV2(_VDecStruct* d) {
  const Planes p = MbPlanes(d, d->current);
  d->mbLuma = p.y;
  d->mbCb = p.cb;
  d->mbCr = p.cr;
  uint8_t* c = d->countCache;
  std::memset(c, kCountUnavailable, kCountCacheSize);
  // The macroblock's own blocks count 0 until their residual is read.
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) c[CountLuma(bx, by)] = 0;
  for (int comp = 0; comp < 2; ++comp)
    for (int k = 0; k < 4; ++k) c[CountChroma(comp, k & 1, k >> 1)] = 0;
  if (d->mbY > 0) {
    // At this point topCounts[mbX] still describes the row above; SaveMBDecContextV2 replaces it
    // once this macroblock is finished. Entries 12 to 15 are the bottom luma row.
    const MbCounts& t = d->topCounts[static_cast<size_t>(d->mbX)];
    for (int bx = 0; bx < 4; ++bx) c[CountLuma(bx, -1)] = t[12 + bx];
    for (int comp = 0; comp < 2; ++comp)
      for (int cx = 0; cx < 2; ++cx) c[CountChroma(comp, cx, -1)] = t[16 + comp * 4 + 2 + cx];
  }
  // At the start of a row leftCounts still belongs to the last macroblock of the previous row, so
  // it must not be read there.
  if (d->mbX > 0) {
    const MbCounts& l = d->leftCounts;
    for (int by = 0; by < 4; ++by) c[CountLuma(-1, by)] = l[by * 4 + 3];
    for (int comp = 0; comp < 2; ++comp)
      for (int cy = 0; cy < 2; ++cy) c[CountChroma(comp, -1, cy)] = l[16 + comp * 4 + cy * 2 + 1];
  }
  MbWork& w = d->work;
  w.type = 0;
  w.partCode = w.i16Mode = w.chromaMode = w.cbp = 0;
  for (Mv& v : w.mv) v = Mv{0, 0};
  // Skipped macroblocks read no coefficients.
  if (d->skipRun <= 0) std::memset(&w.coef, 0, sizeof w.coef);
}

// Publishes the finished macroblock to the table and to the neighbour counts. The references in
// MbWork must be settled before the call, because they are copied here.
void SaveMBDecContextV2(_VDecStruct* d) {
  const MbWork& w = d->work;
  MbData& m = d->mbs[static_cast<size_t>(d->mbY * d->mbWidth + d->mbX)];
  m.type = w.type;
  const bool intra = w.type == kMbI4x4 || w.type == kMbI16x16;
  // Other types store mode 0, which is what a neighbouring Intra 4x4 macroblock then uses as
  // prediction context.
  for (int i = 0; i < 16; ++i) m.modes[i] = w.type == kMbI4x4 ? w.modes[i] : 0;
  std::memcpy(m.ref, w.ref, sizeof m.ref);
  m.edge.intra = intra;
  std::memcpy(m.edge.mv, w.mv, sizeof m.edge.mv);
  MbCounts counts;
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) counts[static_cast<size_t>(by * 4 + bx)] = d->countCache[CountLuma(bx, by)];
  for (int comp = 0; comp < 2; ++comp)
    for (int k = 0; k < 4; ++k)
      counts[static_cast<size_t>(16 + comp * 4 + k)] = d->countCache[CountChroma(comp, k & 1, k >> 1)];
  std::memcpy(m.edge.nnz, counts.data(), sizeof m.edge.nnz);
  d->topCounts[static_cast<size_t>(d->mbX)] = counts;
  d->leftCounts = counts;
}

// Repeats the edge samples into the margins, which motion vectors may address. DecodeSlice runs
// this on the reference, by then deblocked, before the first macroblock is compensated.
void ExpandFrameBorderV2(_VDecStruct* d, _FrameStruct* f) {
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
    // A field holds half the rows, rounded up: 9 macroblock rows become 5. The sizes and plane
    // pointers must be derived again before a picture is chosen.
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
      // With three slots, the previous picture is at +2 and the one before it at +1. For ringIndex
      // 0 these are slots 2 and 1. The nearer picture is tried first.
      _FrameStruct* prev = &d->frames[(d->ringIndex + 2) % 3];
      _FrameStruct* back2 = &d->frames[(d->ringIndex + 1) % 3];
      if (FrameMatches(*prev, dist, sh.iFrameNum)) d->reference = prev;
      else if (FrameMatches(*back2, dist, sh.iFrameNum)) d->reference = back2;
      else return 0;
    }
    ExpandFrameBorderV2(d, d->reference);
  }
  // Until the slice completes, this picture is no one's reference.
  d->current->frameNum = -1;
  d->qp = d->sliceQp;
  UpdateMBQPParamV2(d);
  d->skipRun = -1;
  const int total = d->mbWidth * d->mbHeight;
  const jv10::Jv10Kernels& k = *d->kernels;
  for (int my = 0; my < d->mbHeight; ++my) {
    for (int mx = 0; mx < d->mbWidth; ++mx) {
      d->mbX = mx;
      d->mbY = my;
      const int mbIndex = my * d->mbWidth + mx;
      // A negative skipRun means a run must be read, a positive one counts the macroblocks still
      // to skip, and 0 means the next one is coded. A run of 2 gives two skips, then a coded
      // macroblock, then a new run.
      if (pSlice && d->skipRun < 0) {
        uint32_t run = 0;
        if (!br.ReadUe(&run) || br.overrun()) {
          AppendErrorMsg(d, "ReadMBV2: lack of bitstream!");
          AppendErrorMsg(d, "ReadMBV2() failed!\n");
          return 0;
        }
        // Clamping to the picture size keeps the value within a long of any width and changes
        // nothing, since no more than total macroblocks can be skipped.
        d->skipRun = run > static_cast<uint32_t>(total) ? total : static_cast<long>(run);
      }
      LoadMBDecContextV2(d);
      if (d->skipRun <= 0) {
        if (!ReadMBV2(d, br)) {
          AppendErrorMsg(d, "ReadMBV2() failed!\n");
          return 0;
        }
        DecodeMBV2(d, k.predict16x16, k.predict4x4, k.predictChroma, k.predictChromaDc);
        d->skipRun = -1;
      } else {
        d->work.type = kMbSkip;
        DecodeSkipMBV2(d);
        // Reaching 0 means the next macroblock is coded, read without a run.
        --d->skipRun;
      }
      // Recorded after parsing, which may have changed the QP. Skipped macroblocks inherit the
      // running value, and deblocking reads it for each macroblock.
      d->qpMap[static_cast<size_t>(mbIndex)] = static_cast<uint8_t>(d->qp);
      const uint8_t type = d->work.type;
      if (pSlice) {
        if (type == kMbI4x4 || type == kMbI16x16) ResetRefNumAndMV(d, -1);
        else if (type == kMbSkip) ResetRefNumAndMV(d, 0);
        else for (int8_t& r : d->work.ref) r = 0;
        d->intraMap[static_cast<size_t>(mbIndex)] = type == kMbI4x4 || type == kMbI16x16 ? 1 : 0;
      }
      SaveMBDecContextV2(d);
      if (pSlice) {
        const MbData& m = d->mbs[static_cast<size_t>(mbIndex)];
        const MbData* top = my > 0 ? &d->mbs[static_cast<size_t>(mbIndex - d->mbWidth)] : nullptr;
        const MbData* left = mx > 0 ? &d->mbs[static_cast<size_t>(mbIndex - 1)] : nullptr;
        // Strengths compare this macroblock with its top and left neighbours, so its own entry
        // must already be saved. Null marks a picture edge.
        jv10::CalculateBSV2(m.edge, top ? &top->edge : nullptr, left ? &left->edge : nullptr,
                            &d->strengths[static_cast<size_t>(mbIndex)]);
      }
    }
  }
  d->pictureComplete = true;
  // Deblocking waits for the whole picture, because intra prediction of later macroblocks reads
  // unfiltered samples.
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
