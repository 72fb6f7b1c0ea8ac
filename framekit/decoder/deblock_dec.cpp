// In-loop deblocking of a decoded picture through the shared slice filter.
// The picture is walked in raster order and each run of macroblocks coded
// by one slice is filtered with that slice's settings, so edges are filtered
// in the standard's macroblock order even when slices arrive out of order,
// overlap or are missing. disable_deblocking_filter_idc values above 2 keep
// to their slice like 2; with 3 the top edges of the slice's first row are
// filtered afterwards, once every slice has been filtered inside.
#include "deblock/deblock.h"
#include "decoder/decoder.h"

static_assert(int{LUMO_MB_IPCM} == int{LUMO_DEBLOCK_INTRA_LAST} &&
                  int{LUMO_MB_P16x16} == int{LUMO_DEBLOCK_INTRA_LAST} + 1,
              "the maps' intra range is the decoder's");
static_assert(int{LUMO_MB_PSKIP} == int{LUMO_DEBLOCK_PSKIP}, "P_Skip code shared with the maps");

namespace {

// disable_deblocking_filter_idc 3: inside the slice, then its top edge.
constexpr int kSliceEdgesAfter = 3;

lumo_deblock_slice slice_record(const lumo_slice* s, int tag, int first, int end) {
  lumo_deblock_slice d{};
  d.tag = tag;
  d.first_mb = first;
  d.end_mb = end;
  d.idc = s->deblock_mode == LUMO_DEBLOCK_ALL_EDGES || s->deblock_mode == LUMO_DEBLOCK_OFF
              ? s->deblock_mode
              : LUMO_DEBLOCK_INSIDE_SLICE;
  d.alpha_offset = s->alpha_offset;
  d.beta_offset = s->beta_offset;
  d.chroma_qp_offset[0] = s->pps->chroma_qp_index_offset;
  d.chroma_qp_offset[1] = s->pps->second_chroma_qp_index_offset;
  return d;
}

}  // namespace

extern "C" void lumo_deblock_picture(lumo_dec_context* ctx) {
  lumo_deblock_maps maps{};
  maps.mb_width = ctx->mb_w;
  maps.mb_height = ctx->mb_h;
  maps.mb_type = ctx->mb_type;
  maps.mb_slice = ctx->mb_slice;
  maps.mb_qp = ctx->mb_qp;
  maps.nz = ctx->nz;
  maps.mv = ctx->mv;
  // Each run of one slice's macroblocks; the record of the run before it.
  struct Run {
    lumo_deblock_slice d;
    bool coded;
  };
  Run prev{{}, false};
  bool edges_after = false;
  for (int pass = 0; pass < 2; pass++) {
    int m = 0;
    prev.coded = false;
    while (m < ctx->mb_count) {
      const int tag = ctx->mb_slice[m];
      int end = m + 1;
      while (end < ctx->mb_count && ctx->mb_slice[end] == tag) end++;
      const bool coded = tag >= 0 && tag < ctx->slice_count;
      if (coded) {
        const lumo_deblock_slice d = slice_record(&ctx->slices[tag], tag, m, end);
        const bool edge_pass = ctx->slices[tag].deblock_mode == kSliceEdgesAfter;
        if (pass == 0) {
          lumo_deblocking_filter_slice(&d, &maps, &ctx->rec);
          edges_after |= edge_pass;
        } else if (edge_pass && prev.coded) {
          lumo_deblocking_filter_slice_edge(&prev.d, &d, &maps, &ctx->rec);
        }
        prev = Run{d, true};
      } else {
        prev.coded = false;
      }
      m = end;
    }
    if (!edges_after) break;
  }
}
