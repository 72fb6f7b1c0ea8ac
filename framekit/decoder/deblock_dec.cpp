// In-loop deblocking of a decoded picture through the shared slice filter.
// The picture is walked in raster order and each run of macroblocks coded
// by one slice is filtered with that slice's settings, so edges are filtered
// in the standard's macroblock order even when slices arrive out of order,
// overlap or are missing. disable_deblocking_filter_idc values above 2 are
// filtered like 0, as they always were.
#include "deblock/deblock.h"
#include "decoder/decoder.h"

static_assert(int{LUMO_MB_IPCM} == int{LUMO_DEBLOCK_INTRA_LAST} &&
                  int{LUMO_MB_P16x16} == int{LUMO_DEBLOCK_INTRA_LAST} + 1,
              "the maps' intra range is the decoder's");
static_assert(int{LUMO_MB_PSKIP} == int{LUMO_DEBLOCK_PSKIP}, "P_Skip code shared with the maps");

namespace {

lumo_deblock_slice slice_record(const lumo_slice* s, int tag, int first, int end) {
  lumo_deblock_slice d{};
  d.tag = tag;
  d.first_mb = first;
  d.end_mb = end;
  d.idc = s->deblock_mode == LUMO_DEBLOCK_OFF || s->deblock_mode == LUMO_DEBLOCK_INSIDE_SLICE
              ? s->deblock_mode
              : LUMO_DEBLOCK_ALL_EDGES;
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
  int m = 0;
  while (m < ctx->mb_count) {
    const int tag = ctx->mb_slice[m];
    int end = m + 1;
    while (end < ctx->mb_count && ctx->mb_slice[end] == tag) end++;
    if (tag >= 0 && tag < ctx->slice_count) {
      const lumo_deblock_slice d = slice_record(&ctx->slices[tag], tag, m, end);
      lumo_deblocking_filter_slice(&d, &maps, &ctx->rec);
    }
    m = end;
  }
}
