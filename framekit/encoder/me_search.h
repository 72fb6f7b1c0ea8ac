// Motion search internals shared by the partition searches, the mode
// decision, the inter prediction and the two writers; and the exported
// search entry points.
#pragma once

#include <cstdint>

#include "encoder/enc_internal.h"

namespace framekit::enc {

// A partition or sub-partition of the MB in 4x4 blocks: position (bx, by),
// width and height, and its size index (XX_SIZE_*).
struct Part {
  int bx, by, w4, h4, size;
};

// The MB's partitions in bitstream order (16x16: one; 16x8: upper, lower;
// 8x16: left, right; 8x8: the sub-blocks of each quadrant by its sub type).
// Returns the count (1..16).
int mb_parts(const MbState& m, Part out[16]);
// Sub-blocks of quadrant k (0..3) for a sub type; returns the count.
int sub_parts(int k, int sub_type, Part out[4]);
// Size index of a w4 x h4 block (4x4 units).
int size_of(int w4, int h4);

// Early-exit threshold of the integer search by size index.
extern const int kExitCost[7];

// The source block, the reference planes at the block and the cost terms
// of one partition's search.
struct Search {
  const uint8_t* src;
  int src_stride;
  uint8_t* planes[4];
  int stride;
  const uint16_t* cost;
  Mv pmv;
  const MbState* m;
  int size;

  bool inside(int x, int y) const {
    return x >= m->mv_min_x && x <= m->mv_max_x && y >= m->mv_min_y && y <= m->mv_max_y;
  }
  int eval(int x, int y) const;
};

// The search of the block at pixel offset (ox, oy) inside the MB.
Search make_search(Ctx* c, Slice* s, int ox, int oy, int size, Mv pmv);

// Integer search: candidates, then the small diamond. Returns the cost.
int integer_search(const Search& q, const Mv* cand, int n, int exit_cost, Mv* out);
// Half-pel then quarter-pel pattern from (*x, *y) whose cost is `best`.
int refine(const Search& q, int* x, int* y, int best);

// Vector predictor of the partition (bx, by, w4) with the median rule and,
// for 16x8 and 8x16 halves (size XX_SIZE_16x8 / XX_SIZE_8x16), the
// directional rules; blocks inside the MB come from MbState::blk_mv.
Mv predict_pmv(const Ctx* c, const Slice* s, int bx, int by, int w4, int size);
// Longest candidate list: zero, the predictor, two vectors of the last
// frame and the three neighbours.
constexpr int kMaxCandidates = 7;

// Searches one partition from its predictor and candidates; the vector and
// predictor are stored in the partition's blocks. Returns the search cost.
int search_part(Ctx* c, Slice* s, const Part& p);
// Refines one partition whose vector is in blk_mv, with its predictor
// recomputed from the blocks already refined. Returns the refined cost.
int refine_part(Ctx* c, Slice* s, const Part& p);

// Fills the partition's blocks with a vector and predictor.
void set_part(MbState& m, const Part& p, Mv v, Mv pmv);

}  // namespace framekit::enc

extern "C" {

// Vector prediction (H.264 8.4.1.3, 8.4.1.1) of the current MB of slice s
// (its vectors so far in MbState::blk_mv) and the candidate lists of the
// motion search: zero, the predictor when not zero, the previous frame's
// vectors at the partition's first block and one MB down and right of it
// (16x16 always, the others not in the slice's last MB row), then the
// non-zero vectors of A, B and C; repeats dropped. Each builder returns
// the list's length (at most framekit::enc::kMaxCandidates).
void lumo_predict_mv_p16x16_and_skip(const framekit::enc::Slice* s, framekit::enc::Mv* pmv,
                                     framekit::enc::Mv* skip);
int lumo_predict_mvs_p16x16(const framekit::enc::Slice* s, framekit::enc::Mv* pmv,
                            framekit::enc::Mv* skip, framekit::enc::Mv* list);
int lumo_predict_mvs_p16x8(const framekit::enc::Slice* s, framekit::enc::Mv* pmv, int part,
                           framekit::enc::Mv* list);
int lumo_predict_mvs_p8x16(const framekit::enc::Slice* s, framekit::enc::Mv* pmv, int part,
                           framekit::enc::Mv* list);
int lumo_predict_mvs_p8x8(const framekit::enc::Slice* s, framekit::enc::Mv* pmv, int quadrant,
                          framekit::enc::Mv* list);
// Any partition or sub-partition: width in 4x4 blocks (1, 2 or 4), shape
// (1 16x8, 2 8x16, 3 8x8, 4 8x4, 5 4x8, 6 4x4, as the size index; 0 16x16)
// and first block (luma4x4BlkIdx). -1 for a shape or block out of range.
int lumo_predict_pmvs(const framekit::enc::Slice* s, framekit::enc::Mv* pmv, int w4, int shape,
                      int block, framekit::enc::Mv* list);
// Drops every vector equal to an earlier one; returns the new count.
int lumo_mv_list_unique(framekit::enc::Mv* list, int count);

// Test hook value of lumo_enc_force_partition: shapes rotated per MB.
enum { LUMO_ENC_FORCE_MIXED = 1 };

// The integer search of one partition (size index, first block index in
// decoding order) against candidates; the cost, the vector in *out.
int lumo_me_search(lumo_enc_context* c, framekit::enc::Slice* s, framekit::enc::Mv* out,
                   const framekit::enc::Mv* pmv, const framekit::enc::Mv* cand, int count,
                   int size, int block);
// 16x16: MB type P16x16 and its cost (search + lambda); returns 0. With
// the MB's early-skip switch on, a P_Skip MB nearby and the early P_Skip
// test passed, the MB becomes P_Skip at its P_Skip vector instead: 1.
int lumo_me_p16x16(lumo_enc_context* c, framekit::enc::Slice* s);
// Four 8x8 partitions, sub types 8x8, total = sum + 5 lambda; returns 0.
int lumo_me_p8x8(lumo_enc_context* c, framekit::enc::Slice* s);
// The halves of 16x8 / 8x16; both return sum + 3 lambda.
int lumo_me_p16x8(lumo_enc_context* c, framekit::enc::Slice* s);
int lumo_me_p8x16(lumo_enc_context* c, framekit::enc::Slice* s);
// Quadrant `part` (0..3) as one 8x8 (result + lambda), two 8x4 or two 4x8
// (sum + 3 lambda), four 4x4 (sum + 5 lambda); -1 for a bad quadrant.
int lumo_me_l1_p8x8(lumo_enc_context* c, framekit::enc::Slice* s, int part);
int lumo_me_l1_p8x4(lumo_enc_context* c, framekit::enc::Slice* s, int part);
int lumo_me_l1_p4x8(lumo_enc_context* c, framekit::enc::Slice* s, int part);
int lumo_me_l1_p4x4(lumo_enc_context* c, framekit::enc::Slice* s, int part);
// Each quadrant's cheapest sub type; sum of the four + 5 lambda.
int lumo_me_psub8x8(lumo_enc_context* c, framekit::enc::Slice* s);
// Quarter-pel refinement of a partition type (4, 5, 6, 7); other values
// return the P8x8 total unchanged.
int lumo_subrefine(lumo_enc_context* c, framekit::enc::Slice* s, int type);
// The refinement pattern on one partition; the vector is updated in place.
int lumo_subrefine_block(lumo_enc_context* c, framekit::enc::Slice* s, framekit::enc::Mv* mv,
                         const framekit::enc::Mv* pmv, int size, int block);
// Test hook: force a partition shape on every P MB (LUMO_MB_P16x8,
// LUMO_MB_P8x16, LUMO_MB_P8x8 with sub types by cost), rotate the shapes
// per MB (LUMO_ENC_FORCE_MIXED), or 0 for the normal decision. 0 or -1.
int lumo_enc_force_partition(void* context, int shape);
// Test hook: run the early P_Skip test of the 16x16 search (on != 0) on
// every P MB, counting the MBs it takes from then on; 0 or -1.
int lumo_enc_early_skip(void* context, int on);
int lumo_enc_early_skip_count(const void* context);
// Test hook: the type last stored for MB (mbx, mby), -1 outside.
int lumo_enc_mb_type(const void* context, int mbx, int mby);

}  // extern "C"
