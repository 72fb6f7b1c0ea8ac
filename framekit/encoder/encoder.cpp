// Encoder context, frame and slice loops, output packing.
#include "encoder/encoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/xx_mem.h"
#include "csp/csp.h"
#include "deblock/deblock.h"
#include "encoder/cavlc_tables.h"
#include "encoder/enc_internal.h"
#include "kernels/interpolate.h"
#include "kernels/kernels.h"

namespace framekit::enc {

static_assert(int{LUMO_MB_I16x16} <= int{LUMO_DEBLOCK_INTRA_LAST} &&
                  int{LUMO_MB_P16x16} > int{LUMO_DEBLOCK_INTRA_LAST} &&
                  int{LUMO_MB_PSKIP} == int{LUMO_DEBLOCK_PSKIP},
              "the loop filter's type codes are the encoder's");
static_assert(sizeof(Mv) == 2 * sizeof(int16_t) && offsetof(Mv, y) == sizeof(int16_t),
              "vectors are read by the loop filter as (x, y) pairs");

namespace {

constexpr int kPad = 32;
// The most one macroblock can take in the slice data. CAVLC: every
// coefficient of 25 blocks as a 28-bit level escape with its token, zeros
// and runs, 32 vector differences of 35 bits and the header fields (about
// 17,500 bits). CABAC: every regular bin renormalises by at most 6 bits and
// a bypass bin by 1; 16 regular and 32 bypass bins per coefficient, the
// vector differences, modes, pattern and QP delta (about 56,000 bits).
constexpr int kMbMaxCavlc = 2400;
constexpr int kMbMaxCabac = 7168;
// SEI, SPS and PPS of an I frame, and per slice its header, the gap before
// it, its closing bits and the word the bit writer stores whole.
constexpr int kFrameHeaderMax = 256;
constexpr int kSliceOverhead = 96;
constexpr int kSliceTail = 16;
constexpr int kSliceGap = 4;

int mb_max(const Ctx* c) { return c->cabac ? kMbMaxCabac : kMbMaxCavlc; }

// The internal buffer that holds any frame: every macroblock at its most.
int64_t worst_frame_bytes(const Ctx* c) {
  return kFrameHeaderMax + int64_t{kSliceOverhead} * c->slices +
         int64_t{mb_max(c)} * c->mb_width * c->mb_height;
}

// The buffer a frame is coded into with `room` bytes on the caller's side.
// Slices lie one after another in it, so it only stops a slice once the
// frame's payload already exceeds `room`: the frame could not be delivered.
// Never more than the worst frame.
int64_t frame_bytes_for_room(const Ctx* c, int room) {
  const int64_t need = int64_t{room < 0 ? 0 : room} + kFrameHeaderMax +
                       int64_t{kSliceOverhead} * c->slices + mb_max(c);
  return need < worst_frame_bytes(c) ? need : worst_frame_bytes(c);
}

// Grows the internal buffer to `bytes` (never shrinks it); false when the
// heap is short (the old buffer is kept).
bool reserve_out(Ctx* c, int64_t bytes) {
  if (bytes <= c->out_size) return true;
  if (bytes > 0x7fffffff - 64) return false;
  auto* grown = static_cast<uint8_t*>(xx_malloc_aligned(static_cast<size_t>(bytes), 64));
  if (!grown) return false;
  xx_free_aligned(c->out);
  c->out = grown;
  c->out_size = static_cast<int>(bytes);
  return true;
}

// Bytes the slice can still write before the end of the internal buffer,
// counting what the CABAC coder holds back (outstanding bits and its low
// register).
int64_t slice_room_left(const Ctx* c, const Slice* s) {
  int64_t left = (c->out + c->out_size) - lumo_bs_byte_pos(&s->bs) - kSliceTail;
  if (c->cabac) left -= (int64_t{s->cabac.outstanding} + 17) / 8;
  return left;
}

int slice_cap(int mb_height) {
  if (mb_height < 3) return 1;
  if (mb_height > 26) return 8;
  return mb_height / 3;
}

void free_all(Ctx* c) {
  xx_picture_free(&c->fenc);
  xx_picture_free(&c->fref);
  c->fhpel.plane[0] = nullptr;  // borrowed from fref
  xx_picture_free(&c->fhpel);
  xx_free_aligned(c->out);
  xx_free_aligned(c->mb_type);
  xx_free_aligned(c->mb_slice);
  xx_free_aligned(c->mb_qp);
  xx_free_aligned(c->mv);
  xx_free_aligned(c->nz);
  xx_free_aligned(c->nzc);
  xx_free_aligned(c->i4_mode);
  xx_free_aligned(c->mb_cbp);
  xx_free_aligned(c->mb_cmode);
  xx_free_aligned(c->mb_dcf);
  xx_free_aligned(c->blk_mvd);
  xx_free_aligned(c->mb_cost);
  if (c->rc) xx_rc_close(c->rc);
  xx_free_aligned(c);
  lumo_global_release(LUMO_SIDE_ENCODER);
}

}  // namespace

void lumo_enc_mb_init(Ctx* c, Slice* s, int mbx, int mby) {
  MbState& m = s->mb;
  m.mbx = mbx;
  m.mby = mby;
  m.px = 16 * mbx;
  m.py = 16 * mby;
  m.addr = mby * c->mb_width + mbx;
  m.qp = s->sh.qp;
  m.cqp = lumo_chroma_qp_tab[clip3(m.qp + c->pps.chroma_qp_index_offset, 0, 51)];
  m.qstep = lumo_enc_qstep_tab[m.qp];
  m.lambda = lumo_enc_lambda_tab[m.qp];
  m.left = mbx > 0;
  m.top = mby > s->first_row;
  m.topright = m.top && m.px < c->width16 - 16;
  m.topleft = m.top && m.left;
  const int bw = 4 * c->mb_width;
  for (int y = 0; y < 4; y++)
    std::memset(c->nz + (4 * mby + y) * bw + 4 * mbx, 0, 4);
  for (int y = 0; y < 2; y++) std::memset(c->nzc + (2 * mby + y) * bw + 4 * mbx, 0, 4);
  m.cbp_luma = m.cbp_chroma = 0;
  m.bitmap = 0;
  m.i16_cost = m.i4_cost = m.p16_cost = m.p8_total = kUnset;
  for (int& k : m.p8_cost) k = kUnset;
  m.mv = m.pmv = m.skip_mv = Mv{0, 0};
  m.early_skip = false;
  m.mv_min_x = m.px > 16 ? -128 : -4 * (m.px + 16);
  m.mv_max_x = 4 * (c->width16 - m.px < 31 ? c->width16 - m.px : 31);
  m.mv_min_y = m.py > 16 ? -128 : -4 * (m.py + 16);
  m.mv_max_y = 4 * (c->height16 - m.py < 31 ? c->height16 - m.py : 31);
}

namespace {

void lumo_mb_save(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  c->mb_type[m.addr] = static_cast<int8_t>(m.type);
  c->mb_slice[m.addr] = static_cast<int16_t>(s->index);
  const int bw = 4 * c->mb_width;
  const bool intra = m.type <= LUMO_MB_I16x16;
  const Mv v = intra ? Mv{0, 0} : m.mv;
  const Mv d16{static_cast<int16_t>(m.mv.x - m.pmv.x), static_cast<int16_t>(m.mv.y - m.pmv.y)};
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      // 16x8, 8x16 and 8x8 keep a vector and a predictor per 4x4 block.
      const bool parts = m.type >= LUMO_MB_P16x8 && m.type <= LUMO_MB_P8x8;
      c->mv[(4 * m.mby + y) * bw + 4 * m.mbx + x] = parts ? m.blk_mv[4 * y + x] : v;
      Mv d{0, 0};
      if (m.type == LUMO_MB_P16x16) d = d16;
      if (parts)
        d = Mv{static_cast<int16_t>(m.blk_mv[4 * y + x].x - m.blk_pmv[4 * y + x].x),
               static_cast<int16_t>(m.blk_mv[4 * y + x].y - m.blk_pmv[4 * y + x].y)};
      c->blk_mvd[(4 * m.mby + y) * bw + 4 * m.mbx + x] = d;
      if (m.type != LUMO_MB_I4x4) c->i4_mode[(4 * m.mby + y) * bw + 4 * m.mbx + x] = 2;
    }
  c->mb_cbp[m.addr] = static_cast<uint8_t>(m.cbp_luma | (m.cbp_chroma << 4));
  c->mb_cmode[m.addr] = static_cast<int8_t>(intra ? (m.chroma_slot & 3) : 0);
  c->mb_dcf[m.addr] = static_cast<uint8_t>(((m.bitmap >> 24) & 7));
  if (m.type == LUMO_MB_I16x16 || m.cbp_luma || m.cbp_chroma) s->running_qp = m.qp;
  // Without mb_qp_delta the macroblock's QP is the running one.
  c->mb_qp[m.addr] = static_cast<uint8_t>(s->running_qp);
  s->cost_sum += m.cost;
  if (intra) s->intra_count++;
}

// The MB loop of an I (kIntra) or P slice whose window, rows and header
// fields are set: NAL header, slice header, every MB, the slice's end.
template <bool kIntra>
void encode_slice_mbs(Ctx* c, Slice* s) {
  s->running_qp = c->qp;
  s->skip_run = 0;
  s->cost_sum = 0;
  s->intra_count = 0;
  lumo_nal* nal = &c->nals[s->nal_index];
  if (!kIntra) {
    s->save1_cost_sum = 0;
    s->save1_bits_sum = 32;
  }
  lumo_write_nal_start(nal, &s->bs, kIntra ? LUMO_NAL_SLICE_IDR : LUMO_NAL_SLICE, 3);
  lumo_slice_header_write(&s->sh, &s->bs);
  if (c->cabac) {
    while (s->bs.bitpos % 8) lumo_write_bit(&s->bs, 1);  // cabac_alignment_one_bit
    lumo_cabac_context_init(&s->cabac, c->slice_type, s->sh.qp, s->sh.cabac_init_idc);
    lumo_cabac_encode_init(&s->cabac, &s->bs);
  }
  for (int y = s->first_row; y < s->end_row && !s->overflow; y++)
    for (int x = 0; x < c->mb_width; x++) {
      if (slice_room_left(c, s) < mb_max(c)) {
        s->overflow = true;
        break;
      }
      lumo_enc_mb_init(c, s, x, y);
      if (kIntra)
        lumo_mode_decision_i(c, s);
      else
        lumo_mode_decision_p(c, s);
      lumo_encode_mb(c, s);
      if (c->cabac)
        lumo_write_mb_cabac(c, s, y + 1 == s->end_row && x + 1 == c->mb_width);
      else
        lumo_write_mb(c, s);
      lumo_mb_save(c, s);
    }
  if (c->cabac) {
    // A slice cut short still ends cleanly; the frame is dropped anyway.
    if (s->overflow) lumo_cabac_encode_terminal(&s->cabac, 1);
    lumo_cabac_encode_flush(&s->cabac);
  } else {
    lumo_write_finish_skip(s);
    lumo_write_trailing_bits(&s->bs);
  }
  lumo_write_nal_end(nal, &s->bs);
}

void lumo_encode_islice(Ctx* c, Slice* s) { encode_slice_mbs<true>(c, s); }
void lumo_encode_pslice(Ctx* c, Slice* s) { encode_slice_mbs<false>(c, s); }

// Slice i starts a few bytes after what was written before it (the frame's
// parameter sets, or slice i - 1) and may use the rest of the buffer.
void lumo_encode_slice(Ctx* c, int i) {
  Slice* s = &c->slice[i];
  const int n = c->slices;
  uint8_t* start = (i == 0 ? lumo_bs_byte_pos(&c->fbs) : lumo_bs_byte_pos(&c->slice[i - 1].bs)) + kSliceGap;
  s->index = i;
  s->overflow = false;
  s->first_row = i * c->mb_height / n;
  s->end_row = (i + 1) * c->mb_height / n;
  lumo_bs_init_write(&s->bs, start);
  lumo_slice_header_init(&s->sh, &c->sps, &c->pps, c->slice_type, c->frame_index, c->idr_pic_id,
                         c->qp);
  s->sh.first_mb = s->first_row * c->mb_width;
  s->sh.end_mb = s->end_row * c->mb_width;
  s->nal_index = c->nal_count++;
  if (c->slice_type == LUMO_SLICE_I)
    lumo_encode_islice(c, s);
  else
    lumo_encode_pslice(c, s);
}

// The loop filter over the reconstruction in fenc, slice after slice. A
// slice's top edge reads the slice above it, already filtered, through the
// picture-wide maps (every slice of a frame has the same QP, so the filter
// is on in all of them or in none).
void deblock_frame(Ctx* c) {
  lumo_deblock_maps maps{};
  maps.mb_width = c->mb_width;
  maps.mb_height = c->mb_height;
  maps.mb_type = c->mb_type;
  maps.mb_slice = c->mb_slice;
  maps.mb_qp = c->mb_qp;
  maps.nz = c->nz;
  maps.mv = &c->mv[0].x;
  for (int i = 0; i < c->slices; i++) {
    const Slice* s = &c->slice[i];
    if (!s->sh.deblock) continue;
    lumo_deblock_slice d{};
    d.tag = s->index;
    d.first_mb = s->sh.first_mb;
    d.end_mb = s->sh.end_mb;
    d.idc = LUMO_DEBLOCK_ALL_EDGES;
    d.alpha_offset = 2 * s->sh.alpha_offset_div2;
    d.beta_offset = 2 * s->sh.beta_offset_div2;
    d.chroma_qp_offset[0] = d.chroma_qp_offset[1] = c->pps.chroma_qp_index_offset;
    lumo_deblocking_filter_slice(&d, &maps, &c->fenc);
  }
}

// Parameter sets (I frames) and every slice into the output buffer and the
// NAL table, then the loop filter; -1 when a slice outgrew its window (the
// frame is dropped, so the reconstruction is left unfiltered).
int lumo_encode_frame(Ctx* c) {
  const bool idr = c->slice_type == LUMO_SLICE_I;
  c->nal_count = 0;
  lumo_bs_init_write(&c->fbs, c->out);
  if (idr) {
    lumo_sps_init(&c->sps, c->cabac, c->keyint, c->width, c->height);
    lumo_pps_init(&c->pps, c->cabac, c->rc_on, c->qp);
    const int types[3] = {LUMO_NAL_SEI, LUMO_NAL_SPS, LUMO_NAL_PPS};
    for (int t : types) {
      lumo_nal* nal = &c->nals[c->nal_count++];
      lumo_write_nal_start(nal, &c->fbs, t, t == LUMO_NAL_SEI ? 0 : 3);
      if (t == LUMO_NAL_SEI) lumo_write_sei(&c->fbs);
      if (t == LUMO_NAL_SPS) lumo_write_sps(&c->fbs, &c->sps);
      if (t == LUMO_NAL_PPS) lumo_write_pps(&c->fbs, &c->pps);
      lumo_write_nal_end(nal, &c->fbs);
    }
  }
  std::fill_n(c->mb_slice, static_cast<size_t>(c->mb_width) * static_cast<size_t>(c->mb_height),
              static_cast<int16_t>(-1));
  bool overflow = false;
  for (int i = 0; i < c->slices; i++) {
    lumo_encode_slice(c, i);
    overflow |= c->slice[i].overflow;
  }
  if (!overflow) deblock_frame(c);
  c->frame_cost = 0;
  c->frame_intra = 0;
  for (int i = 0; i < c->slices; i++) {
    c->frame_cost += c->slice[i].cost_sum;
    c->frame_intra += c->slice[i].intra_count;
  }
  return overflow ? -1 : 0;
}

}  // namespace

}  // namespace framekit::enc

using namespace framekit::enc;

extern "C" {

int lumo_enc_check_params(const lumo_enc_params* p) {
  if (!p) return -1;
  // Sizes below a macroblock are coded with cropping.
  if (p->width < 1 || p->height < 1 || p->width > 4096 || p->height > 4096) return -1;
  if (p->keyint < 1 || p->qp < 0 || p->qp > 51) return -1;
  // Only the rate controller divides by the frame rate and needs a target
  // (98 % of the bit rate) of at least one bit.
  if (p->rc_on && (p->fps < 1 || p->bitrate < 2)) return -1;
  return 0;
}

int lumo_enc_open(lumo_enc_params* p) {
  if (!p) return -1;
  p->context = nullptr;
  if (lumo_enc_check_params(p) != 0) return -1;
  // The shared tables stay until this encoder is closed; without the
  // global set-up there are none.
  if (lumo_global_hold(LUMO_SIDE_ENCODER) != 0) return -1;
  auto* c = static_cast<Ctx*>(xx_malloc_aligned(sizeof(Ctx), 64));
  if (!c) {
    lumo_global_release(LUMO_SIDE_ENCODER);
    return -1;
  }
  c->width = p->width;
  c->height = p->height;
  c->width16 = (p->width + 15) & ~15;
  c->height16 = (p->height + 15) & ~15;
  c->mb_width = c->width16 / 16;
  c->mb_height = c->height16 / 16;
  c->rc_on = p->rc_on != 0;
  c->bitrate = p->bitrate;
  c->fps = p->fps;
  c->qp = p->qp;
  c->force_idr = p->force_idr != 0;
  c->keyint = p->keyint;
  c->cabac = p->cabac != 0;
  c->threads = p->threads;
  c->opaque = p->opaque;
  const int requested = p->threads > 0 ? p->threads : lumo_cpu_num_processors();
  const int cap = slice_cap(c->mb_height);
  c->slices = requested < cap ? requested : cap;
  if (c->slices < 1) c->slices = 1;
  for (framekit::enc::Slice& sl : c->slice) sl.ctx = c;
  lumo_init_idx_to_mb4idx(c->blk_offset, 4 * c->mb_width, framekit::kChromaCbOffset,
                          framekit::kChromaCrOffset);

  // Two bytes a pixel to start with; each frame grows it to what the
  // caller's room could take (frame_bytes_for_room).
  const int64_t first = int64_t{2} * c->width16 * c->height16 + kFrameHeaderMax +
                        int64_t{kSliceOverhead} * c->slices;
  reserve_out(c, first < worst_frame_bytes(c) ? first : worst_frame_bytes(c));
  xx_picture_malloc(&c->fenc, c->width16, c->height16, kPad, kPad, XX_CSP_I420);
  xx_picture_malloc(&c->fref, c->width16, c->height16, kPad, kPad, XX_CSP_I420);
  xx_picture_malloc(&c->fhpel, c->width16, c->height16, kPad, kPad, XX_CSP_PLANES);
  const size_t mbs = static_cast<size_t>(c->mb_width) * static_cast<size_t>(c->mb_height);
  c->mb_type = static_cast<int8_t*>(xx_malloc_aligned(mbs, 64));
  c->mb_slice = static_cast<int16_t*>(xx_malloc_aligned(mbs * sizeof(int16_t), 64));
  c->mb_qp = static_cast<uint8_t*>(xx_malloc_aligned(mbs, 64));
  c->mv = static_cast<Mv*>(xx_malloc_aligned(16 * mbs * sizeof(Mv), 64));
  c->nz = static_cast<uint8_t*>(xx_malloc_aligned(16 * mbs, 64));
  c->nzc = static_cast<uint8_t*>(xx_malloc_aligned(8 * mbs, 64));
  c->i4_mode = static_cast<int8_t*>(xx_malloc_aligned(16 * mbs, 64));
  c->mb_cbp = static_cast<uint8_t*>(xx_malloc_aligned(mbs, 64));
  c->mb_cmode = static_cast<int8_t*>(xx_malloc_aligned(mbs, 64));
  c->mb_dcf = static_cast<uint8_t*>(xx_malloc_aligned(mbs, 64));
  c->blk_mvd = static_cast<Mv*>(xx_malloc_aligned(16 * mbs * sizeof(Mv), 64));
  c->mb_cost = static_cast<uint16_t*>(xx_malloc_aligned(mbs * sizeof(uint16_t), 64));
  c->rc = xx_rc_open(c->width16, c->height16, c->rc_on, c->fps, c->bitrate, c->qp);
  const bool ok = c->out && c->fenc.plane[0] && c->fref.plane[0] && c->fhpel.plane[1] &&
                  c->fhpel.plane[2] && c->fhpel.plane[3] && c->mb_type && c->mb_slice && c->mb_qp && c->mv &&
                  c->nz && c->nzc && c->i4_mode && c->mb_cbp && c->mb_cmode &&
                  c->mb_dcf && c->blk_mvd && c->rc && c->mb_cost;
  if (!ok) {
    free_all(c);
    return -1;
  }
  std::memset(c->mb_type, -1, mbs);
  std::memset(c->i4_mode, -1, 16 * mbs);
  std::memset(c->mb_qp, 0, mbs);
  // The first frame is always I; its reference planes are only kept defined.
  lumo_interpolate_hpel(&c->fhpel, &c->fref, 1);
  p->context = c;
  p->last_type = 0;
  return 0;
}

void lumo_enc_close(lumo_enc_params* p) {
  if (!p || !p->context) return;
  free_all(static_cast<Ctx*>(p->context));
  p->context = nullptr;
}

int lumo_enc_encode(lumo_enc_params* p, uint8_t* out, int room, const xx_picture* in) {
  if (!p || !p->context || !out || room < 0 || !in) return -1;
  Ctx* c = static_cast<Ctx*>(p->context);
  if (lumo_enc_check_params(p) != 0 || p->width != c->width || p->height != c->height) return -1;
  if (!reserve_out(c, frame_bytes_for_room(c, room))) return -1;
  c->force_idr = p->force_idr != 0;
  c->keyint = p->keyint;
  c->rc_on = p->rc_on != 0;
  c->fps = p->fps;
  c->bitrate = p->bitrate;
  if (!c->rc_on) c->qp = p->qp;
  xx_rc_reconfig(c->rc, c->rc_on, p->fps, p->bitrate, p->qp);

  lumo_picture pic{};
  pic.csp = in->csp;
  pic.owned = in->owned;
  pic.width = in->width;
  pic.height = in->height;
  for (int k = 0; k < 4; k++) {
    pic.plane[k] = in->plane[k];
    pic.stride[k] = in->stride[k];
  }
  const int conv = lumo_picture_input(&c->fenc, &pic);
  if (conv != 0) return conv;

  const bool idr = c->frame_index % c->keyint == 0 || c->force_idr;
  if (idr) c->frame_index = 0;
  c->slice_type = idr ? LUMO_SLICE_I : LUMO_SLICE_P;

  bool overflow = lumo_encode_frame(c) != 0;

  // Pack into the caller's buffer; nothing past `room` is written.
  int written = 0;
  for (int k = 0; k < c->nal_count && !overflow; k++) {
    if (c->nals[k].size + 7 >= room - written) {
      overflow = true;
      break;
    }
    const int n = lumo_nal_encode(out + written, room - written, 1, &c->nals[k]);
    if (n < 0) {
      overflow = true;
      break;
    }
    written += n;
  }
  if (overflow) {
    // The decoder never sees this frame: the reference, its planes and the
    // stream counters stay those of the last frame delivered.
    return -1;
  }
  if (idr) c->idr_pic_id = (c->idr_pic_id + 1) % 65536;
  const int cost = c->frame_cost > 0x7fffffff ? 0x7fffffff : static_cast<int>(c->frame_cost);
  const int64_t bits = int64_t{8} * written;
  c->qp = xx_rc_process(c->rc, c->slice_type, cost, bits > 0x7fffffff ? 0x7fffffff : static_cast<int>(bits));
  lumo_interpolate_hpel(&c->fhpel, &c->fenc, 1);
  xx_picture_swap(&c->fenc, &c->fref);
  c->frames++;
  c->frame_index++;
  p->last_type = c->slice_type;
  return written;
}

const xx_picture* lumo_enc_reconstruction(const void* context) {
  return context ? &static_cast<const Ctx*>(context)->fref : nullptr;
}

int lumo_enc_slice_count(const void* context) {
  return context ? static_cast<const Ctx*>(context)->slices : 0;
}

int lumo_enc_block_mv(const void* context, int x4, int y4, int* mvx, int* mvy) {
  const Ctx* c = static_cast<const Ctx*>(context);
  if (!c || x4 < 0 || y4 < 0 || x4 >= 4 * c->mb_width || y4 >= 4 * c->mb_height) return -1;
  const Mv v = c->mv[y4 * 4 * c->mb_width + x4];
  *mvx = v.x;
  *mvy = v.y;
  return 0;
}

int lumo_enc_next_qp(const void* context) {
  return context ? static_cast<const Ctx*>(context)->qp : -1;
}

}  // extern "C"
