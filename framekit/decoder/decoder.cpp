// Decoder state and frame driver: the NAL walk of one access unit, the
// slice and macroblock loops, deblocking, borders and the hand-over of the
// picture.
#include <algorithm>
#include <cstring>

#include "common/xx_mem.h"
#include "csp/csp.h"
#include "decoder/bitreader.h"
#include "decoder/decoder.h"
#include "kernels/global.h"
#include "kernels/kernels.h"

namespace {

// Border in luma samples around both pictures. The allocations in lumo_dec_open and expand_borders
// have to use the same value, and it stays even because the chroma planes get half of it.
constexpr int kPad = 32;
// Largest picture side accepted at open (in pixels).
constexpr int kMaxSide = 4096;

template <typename T>
T* alloc_array(size_t count) {
  return static_cast<T*>(xx_malloc_aligned(count * sizeof(T), 64));
}

// Also reached from a failed lumo_dec_open through lumo_dec_close, so any array added to the
// context needs its line here as well as in open.
void free_arrays(lumo_dec_context* c) {
  xx_picture_free(&c->rec);
  xx_picture_free(&c->ref);
  xx_free_aligned(c->unescape);
  xx_free_aligned(c->mb_type);
  xx_free_aligned(c->mb_slice);
  xx_free_aligned(c->mb_qp);
  xx_free_aligned(c->mb_cbp);
  xx_free_aligned(c->mb_chroma_mode);
  xx_free_aligned(c->nz);
  xx_free_aligned(c->intra4x4);
  xx_free_aligned(c->mv);
  xx_free_aligned(c->mvd);
  xx_free_aligned(c->nz_chroma);
}

bool picture_ok(const xx_picture& p) { return p.plane[0] && p.plane[1] && p.plane[2]; }

// Payloads lie one after another in the unescape buffer, each followed by 8
// zero bytes; the whole input therefore always fits when the buffer holds
// len + 8 bytes per NAL record.
bool reserve_unescape(lumo_dec_context* c, int len) {
  // Computed in 64 bits so that a large len cannot overflow; 1000 input bytes need 1000 + 8 * 17 =
  // 1136.
  const int64_t need = static_cast<int64_t>(len) + 8 * (LUMO_MAX_NALS + 1);
  if (need <= c->unescape_size) return true;
  // This cap also keeps the narrowing to int32_t below lossless.
  if (need > (1 << 30)) return false;
  auto* grown = static_cast<uint8_t*>(xx_malloc_aligned(static_cast<size_t>(need), 64));
  if (!grown) return false;
  // The old buffer goes only once the new one exists, so a failed call leaves the context usable.
  // Its contents are not carried over, so this must run before any payload pointer into the buffer
  // is handed out.
  xx_free_aligned(c->unescape);
  c->unescape = grown;
  c->unescape_size = static_cast<int32_t>(need);
  return true;
}

// First slice of a new picture against the picture's first slice
// (H.264 7.4.1.2.4, the parts that apply to frames).
bool new_picture(const lumo_slice& a, const lumo_slice& b) {
  // nal_ref_idc counts only as zero or non-zero: slices with 1 and 3 belong to one picture, slices
  // with 0 and 1 do not.
  return a.frame_num != b.frame_num || a.pic_parameter_set_id != b.pic_parameter_set_id ||
         (a.nal_ref_idc == 0) != (b.nal_ref_idc == 0) || a.idr != b.idr ||
         a.idr_pic_id != b.idr_pic_id || a.pic_order_cnt_lsb != b.pic_order_cnt_lsb;
}

void expand_borders(xx_picture* p, int w16, int h16) {
  lumo_plane_expand_border(p->plane[0], p->stride[0], w16, h16, kPad, kPad);
  lumo_plane_expand_border(p->plane[1], p->stride[1], w16 / 2, h16 / 2, kPad / 2, kPad / 2);
  // A zero Cr stride means that Cr shares the Cb stride.
  lumo_plane_expand_border(p->plane[2], p->stride[2] ? p->stride[2] : p->stride[1], w16 / 2,
                           h16 / 2, kPad / 2, kPad / 2);
}

}  // namespace

extern "C" {

int lumo_dec_open(lumo_dec_context** out, int width, int height) {
  if (!out) return -1;
  *out = nullptr;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return -1;
  // The shared tables stay until this decoder is closed; without the
  // global set-up there are none.
  if (lumo_global_hold(LUMO_SIDE_DECODER) != 0) return -1;
  auto* c = static_cast<lumo_dec_context*>(xx_malloc_aligned(sizeof(lumo_dec_context), 64));
  if (!c) {
    // There is no context for lumo_dec_close to work on yet, so the hold is given back directly.
    lumo_global_release(LUMO_SIDE_DECODER);
    return -1;
  }
  c->width = width;
  c->height = height;
  // Rounds up to whole macroblocks: a height of 1080 becomes 1088, which makes 68 macroblock rows.
  c->w16 = (width + 15) & ~15;
  c->h16 = (height + 15) & ~15;
  c->mb_w = c->w16 / 16;
  c->mb_h = c->h16 / 16;
  c->mb_count = c->mb_w * c->mb_h;
  c->b_stride = 4 * c->mb_w;
  lumo_init_idx_to_mb4idx(c->blk_offset, c->b_stride, framekit::kChromaCbOffset,
                          framekit::kChromaCrOffset);
  c->last_slice_type = 2;
  xx_picture_malloc(&c->rec, c->w16, c->h16, kPad, kPad, XX_CSP_I420);
  xx_picture_malloc(&c->ref, c->w16, c->h16, kPad, kPad, XX_CSP_I420);
  const size_t mbs = static_cast<size_t>(c->mb_count);
  const size_t blocks = 16 * mbs;
  c->mb_type = alloc_array<int8_t>(mbs);
  c->mb_slice = alloc_array<int16_t>(mbs);
  c->mb_qp = alloc_array<uint8_t>(mbs);
  c->mb_cbp = alloc_array<uint8_t>(mbs);
  c->mb_chroma_mode = alloc_array<int8_t>(mbs);
  c->nz = alloc_array<uint8_t>(blocks);
  c->intra4x4 = alloc_array<int8_t>(blocks);
  c->mv = alloc_array<int16_t>(2 * blocks);
  c->mvd = alloc_array<int16_t>(2 * blocks);
  c->nz_chroma = alloc_array<uint8_t>(8 * mbs);
  // The unescape buffer comes last in the chain and this is only its starting size;
  // lumo_dec_decode grows it for longer input.
  const bool ok = picture_ok(c->rec) && picture_ok(c->ref) && c->mb_type && c->mb_slice &&
                  c->mb_qp && c->mb_cbp && c->mb_chroma_mode && c->nz && c->intra4x4 && c->mv &&
                  c->mvd && c->nz_chroma &&
                  reserve_unescape(c, 2 * c->w16 * c->h16);
  if (!ok) {
    lumo_dec_close(c);
    return -1;
  }
  std::memset(c->mb_type, -1, mbs);
  std::fill(c->mb_slice, c->mb_slice + mbs, static_cast<int16_t>(-1));
  std::memset(c->intra4x4, 2, blocks);
  *out = c;
  return 0;
}

// The array pointers live in the context, so they are freed before it. The release at the end
// pairs with the one hold taken in lumo_dec_open.
void lumo_dec_close(lumo_dec_context* ctx) {
  if (!ctx) return;
  free_arrays(ctx);
  xx_free_aligned(ctx);
  lumo_global_release(LUMO_SIDE_DECODER);
}

// Has to run before the reader: it tags the macroblock with its slice and clears what an earlier
// picture left in the count arrays. The type stays -1 until lumo_dec_mb_save. With mb_w 120, index
// 250 gives mb_x 10 and mb_y 2.
void lumo_dec_mb_setup(lumo_dec_context* ctx, lumo_slice* s, int mb_index) {
  s->mb_index = mb_index;
  s->mb_x = mb_index % ctx->mb_w;
  s->mb_y = mb_index / ctx->mb_w;
  ctx->mb_slice[mb_index] = static_cast<int16_t>(s->index);
  ctx->mb_type[mb_index] = -1;
  const int bw = ctx->b_stride;
  uint8_t* nz = ctx->nz + 4 * s->mb_y * bw + 4 * s->mb_x;
  for (int y = 0; y < 4; y++) std::memset(nz + y * bw, 0, 4);
  // Four bytes in each of two rows cover both planes, since Cb takes the first two columns and Cr
  // the next two.
  uint8_t* cnz = ctx->nz_chroma + 2 * s->mb_y * bw + 4 * s->mb_x;
  std::memset(cnz, 0, 4);
  std::memset(cnz + bw, 0, 4);
  lumo_mb& mb = s->mb;
  mb.type = -1;
  mb.i16_mode = 0;
  mb.chroma_mode = 0;
  mb.cbp_luma = 0;
  mb.cbp_chroma = 0;
}

// Publishes the finished macroblock to the picture-wide arrays, where later macroblocks and the
// deblocking find it.
void lumo_dec_mb_save(lumo_dec_context* ctx, lumo_slice* s) {
  const lumo_mb& mb = s->mb;
  const int m = s->mb_index;
  ctx->mb_type[m] = static_cast<int8_t>(mb.type);
  // I_PCM filters with QP 0 (8.7.2.2); the running QP goes on unchanged.
  ctx->mb_qp[m] = static_cast<uint8_t>(mb.type == LUMO_MB_IPCM ? 0 : s->qp);
  // Luma pattern 15 with chroma 2 is stored as 15 + 32 = 47.
  ctx->mb_cbp[m] = static_cast<uint8_t>(mb.cbp_luma | mb.cbp_chroma << 4);
  ctx->mb_chroma_mode[m] =
      static_cast<int8_t>(lumo_mb_is_intra(mb.type) ? mb.chroma_mode : 0);
  const int bw = ctx->b_stride;
  // The vectors outlive the picture, so without this an intra macroblock would show its neighbours
  // and the deblocking the motion of an earlier one.
  if (lumo_mb_is_intra(mb.type)) {
    int16_t* mv = ctx->mv + 2 * (4 * s->mb_y * bw + 4 * s->mb_x);
    for (int y = 0; y < 4; y++) std::memset(mv + 2 * y * bw, 0, 8 * sizeof(int16_t));
  }
  if (mb.type != LUMO_MB_I4x4) {
    int8_t* modes = ctx->intra4x4 + 4 * s->mb_y * bw + 4 * s->mb_x;
    for (int y = 0; y < 4; y++) std::memset(modes + y * bw, 2, 4);
  }
  s->prev_qp = s->qp;
}

}  // extern "C"

namespace {

const lumo_mb_reader& reader_of(const lumo_slice* s) {
  return lumo_mb_readers[s->pps->entropy_coding_mode_flag ? 1 : 0];
}

// Entropy set-up, the slice QPs, then read, reconstruct and save each
// macroblock until the reader marks the slice's end.
void slice_mbs(lumo_dec_context* ctx, lumo_slice* s) {
  const lumo_mb_reader& reader = reader_of(s);
  // The QP must be set before lumo_set_chroma_qp, which derives the chroma QPs from it.
  s->qp = s->prev_qp = s->slice_qp;
  lumo_set_chroma_qp(s);
  // Slice records are reused from picture to picture, so a flag left set would stop the loop after
  // one macroblock.
  s->end = 0;
  if (reader.slice_start) reader.slice_start(ctx, s);
  // The picture's macroblock count bounds the loop even if the reader never sets the end.
  for (int m = s->first_mb; m < ctx->mb_count; m++) {
    lumo_dec_mb_setup(ctx, s, m);
    reader.read_mb(ctx, s);
    lumo_decode_mb(ctx, s);
    lumo_dec_mb_save(ctx, s);
    if (s->end) break;
  }
}

}  // namespace

extern "C" {

void lumo_decode_islice(lumo_dec_context* ctx, lumo_slice* s) { slice_mbs(ctx, s); }

void lumo_decode_pslice(lumo_dec_context* ctx, lumo_slice* s) {
  s->skip_run = -1;
  slice_mbs(ctx, s);
}

void lumo_decode_slice(lumo_dec_context* ctx, lumo_slice* s) {
  // Returning here or on the next line leaves the slice's macroblocks tagged -1, and the
  // deblocking passes over those.
  if (!reader_of(s).read_mb) return;
  if (s->first_mb >= ctx->mb_count) return;
  // The neighbour and prediction functions get only the slice and reach the arrays through this
  // pointer.
  s->ctx = ctx;
  if (s->slice_type == 2)
    lumo_decode_islice(ctx, s);
  else
    lumo_decode_pslice(ctx, s);
}

// The order matters: tags are reset first so that uncovered macroblocks stay at -1, deblocking
// waits until every slice is reconstructed, and the borders come last so that they repeat filtered
// samples.
void lumo_decode_frame(lumo_dec_context* ctx) {
  const size_t mbs = static_cast<size_t>(ctx->mb_count);
  std::fill(ctx->mb_slice, ctx->mb_slice + mbs, static_cast<int16_t>(-1));
  std::memset(ctx->mb_type, -1, mbs);
  int qp_sum = 0;
  for (int i = 0; i < ctx->slice_count; i++) {
    lumo_slice* s = &ctx->slices[i];
    s->index = i;
    lumo_decode_slice(ctx, s);
    qp_sum += s->slice_qp;
  }
  lumo_deblock_picture(ctx);
  expand_borders(&ctx->rec, ctx->w16, ctx->h16);
  const int n = ctx->slice_count;
  // Rounded mean of the slice QPs: 26 and 27 give (53 + 1) / 2 = 27. Slices that were not decoded
  // count too.
  ctx->mean_qp = n ? (qp_sum + n / 2) / n : 0;
}

// Collects the NAL units of one picture, decodes them together and reports in consumed where the
// next call should start. A unit that ends the picture is not consumed, so the next call reads it
// again.
int lumo_dec_decode(lumo_dec_context* ctx, xx_picture* out, int* consumed, const uint8_t* bytes,
                    int len) {
  ctx->nal_count = 0;
  ctx->slice_count = 0;
  ctx->picture_out = 0;
  int pos = 0;
  if (bytes && len >= 6 && reserve_unescape(ctx, len)) {
    int used = 0;
    bool in_picture = false;
    while (true) {
      if (ctx->nal_count == LUMO_MAX_NALS) break;
      lumo_nal* nal = &ctx->nals[ctx->nal_count];
      nal->payload = ctx->unescape + used;
      nal->size = 0;
      nal->type = -1;
      const int next = pos + lumo_nal_decode(bytes + pos, len - pos, nal);
      if (nal->type <= 0) {
        pos = next;
        break;
      }
      std::memset(nal->payload + nal->size, 0, 8);
      bool take = false;
      bool ends = false;
      lumo_bitstream bs;
      lumo_bs_init_read(&bs, nal->payload, nal->size);
      if (nal->type == LUMO_NAL_SLICE || nal->type == LUMO_NAL_SLICE_IDR) {
        // A slice that arrives before both parameter sets is skipped, but its bytes still count as
        // consumed.
        if (ctx->have_sps && ctx->have_pps) {
          if (ctx->slice_count == LUMO_MAX_SLICES) {
            ends = true;
          } else {
            // The header is read into the next free record, which joins the picture only when
            // slice_count goes up; otherwise a later call overwrites it.
            lumo_slice* s = &ctx->slices[ctx->slice_count];
            s->sps = &ctx->sps;
            s->pps = &ctx->pps;
            s->nal_ref_idc = nal->ref_idc;
            lumo_slice_header_read(s, &bs, nal->type, nal->ref_idc);
            if (in_picture && new_picture(ctx->slices[0], *s)) {
              ends = true;
            } else {
              // Copied after the header was parsed, so the slice's reader starts at the slice
              // data.
              s->bs = bs;
              s->stop_bit = lumo_bs_stop_bit(nal->payload, nal->size);
              ctx->slice_count++;
              in_picture = true;
              take = true;
            }
          }
        }
      } else if (in_picture) {
        // Any other unit after the first slice closes the picture. The slices point at the single
        // sps and pps in the context and are decoded only after this walk, so a new set read here
        // would change them.
        ends = true;
      } else if (nal->type == LUMO_NAL_SPS) {
        lumo_read_sps(&ctx->sps, &bs);
        ctx->have_sps = 1;
        take = true;
      } else if (nal->type == LUMO_NAL_PPS) {
        lumo_read_pps(&ctx->pps, &bs, lumo_bs_stop_bit(nal->payload, nal->size));
        ctx->have_pps = 1;
        take = true;
      }
      if (ends) break;
      if (take) {
        // Units that are not taken leave used and nal_count alone, so the next one reuses their
        // space and record.
        used += nal->size + 8;
        ctx->nal_count++;
      }
      pos = next;
      // Stops when fewer than 6 bytes remain: with len 100, position 94 goes on and 95 does not.
      if (pos >= len - 5) break;
    }
  }
  if (consumed) *consumed = pos;
  // Parameter sets read in this call stay in the context for later ones, so headers and slices may
  // come in separate buffers.
  if (ctx->slice_count == 0) {
    ctx->mean_qp = 0;
    return 0;
  }
  lumo_decode_frame(ctx);

  // The caller's picture starts at the cropping window's top-left corner.
  xx_picture view = ctx->rec;
  // Limits the offset to the padding added by rounding up and makes it even, so that it halves
  // exactly for chroma. For height 1080 the limit is 8, and a crop_top of 3 becomes 2.
  const int cx = std::clamp(ctx->sps.crop_left, 0, ctx->w16 - ctx->width) & ~1;
  const int cy = std::clamp(ctx->sps.crop_top, 0, ctx->h16 - ctx->height) & ~1;
  view.plane[0] += cy * view.stride[0] + cx;
  view.plane[1] += (cy / 2) * view.stride[1] + cx / 2;
  view.plane[2] += (cy / 2) * view.stride[1] + cx / 2;
  view.width = ctx->width;
  view.height = ctx->height;
  if (out) lumo_picture_output(out, &view);

  bool reference = false;
  for (int i = 0; i < ctx->slice_count; i++) reference |= ctx->slices[i].nal_ref_idc != 0;
  ctx->last_slice_type = ctx->slices[ctx->slice_count - 1].slice_type;
  ctx->frames++;
  // Swaps the picture records instead of copying samples: the new picture becomes the reference
  // and the old reference's planes take the next picture. A non-reference picture stays in rec and
  // is overwritten by the next one.
  if (reference) {
    xx_picture t = ctx->rec;
    ctx->rec = ctx->ref;
    ctx->ref = t;
    ctx->has_ref = 1;
  }
  ctx->picture_out = 1;
  return 1;
}

}  // extern "C"
