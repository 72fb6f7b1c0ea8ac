// JV10 luma deblocking: inner vertical edges, inner horizontal edges, then
// the left and the top macroblock edge, macroblock by macroblock.
#pragma once

#include <cstdint>

namespace jv10 {

// Motion vector in quarter luma samples.
struct Mv {
  int16_t x = 0;
  int16_t y = 0;
  bool operator==(const Mv&) const = default;
};

// Boundary strengths of one macroblock, [row * 4 + col] of its 4x4 blocks:
// top[] the edge above each block, left[] the edge left of each block.
struct MbStrength {
  uint8_t top[16];
  uint8_t left[16];
};

// What the strength computation needs of a macroblock. Per 4x4 block in
// raster order (row * 4 + col): coefficient count and vector.
struct MbEdgeInfo {
  bool intra;
  uint8_t nnz[16];
  Mv mv[16];
};

// Strengths of a macroblock of a P picture; top/left are null outside the
// picture.
void CalculateBSV2(const MbEdgeInfo& cur, const MbEdgeInfo* top, const MbEdgeInfo* left,
                   MbStrength* bs);

// Per-macroblock filters. luma is the macroblock's top-left sample;
// qpLeft/qpTop are the neighbours' QPs, or -1 when that edge is not filtered.
using DeblockIntraFn = void (*)(uint8_t* luma, int stride, int qp, int qpLeft, int qpTop);
using DeblockInterFn = void (*)(uint8_t* luma, int stride, int qp, int qpLeft, int qpTop,
                                const MbStrength& bs);

void deblockMB_Intra(uint8_t* luma, int stride, int qp, int qpLeft, int qpTop);
void deblockMB_Inter(uint8_t* luma, int stride, int qp, int qpLeft, int qpTop, const MbStrength& bs);

// The same filters edge by edge in the edge's own direction: q0 is the
// first sample past the edge; a vertical edge runs down `lines` rows, a
// horizontal edge (lines 4 or 16) along `lines` columns. strong selects the
// macroblock-edge filter (t0 unused), else the normal one with t0.
void FilterVEdge(uint8_t* q0, int stride, int lines, int qp, int t0, bool strong);
void FilterHEdge(uint8_t* q0, int stride, int lines, int qp, int t0, bool strong);
void deblockMB_Intra_new(uint8_t* luma, int stride, int qp, int qpLeft, int qpTop);
void deblockMB_Inter_new(uint8_t* luma, int stride, int qp, int qpLeft, int qpTop,
                         const MbStrength& bs);

// Whole-picture walks. qp: one entry per macroblock (raster); intra: per
// macroblock, non-zero = intra routine; bs: per macroblock.
void DeblockFrameIntraV2(DeblockIntraFn intraFn, uint8_t* luma, int stride, int mbWidth,
                         int mbHeight, const uint8_t* qp);
void DeblockFrameInterV2(DeblockIntraFn intraFn, DeblockInterFn interFn, uint8_t* luma,
                         int stride, int mbWidth, int mbHeight, const uint8_t* qp,
                         const uint8_t* intra, const MbStrength* bs);

}  // namespace jv10
