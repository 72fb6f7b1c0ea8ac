/*
 * Keeps the bits spent near a target by moving the QP after each coded P frame. xx_rc_process
 * takes the finished frame's type, complexity and size and combines two views: decayed sums that
 * predict a quantiser scale from complexity, and a frame window that measures over- or
 * underspending. The resulting QP is stored, and xx_rc_get returns it until the next call. With
 * control off the window is still kept, but the fixed QP is returned.
 */
#include "encoder/ratecontrol.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "common/xx_mem.h"

namespace {

constexpr double kStep = 1.122462048309373;  // one QP: 2^(1/6)

int target_of(int bitrate) {
  // 64-bit: bit rates near 2^31 would overflow the product.
  return static_cast<int>(static_cast<int64_t>(bitrate) * 98 / 100);
}

}  // namespace

extern "C" {

// The scale is 0.85 at QP 12 and doubles every 6 QP, so QP 24 gives 3.4; xx_rc_qp_of is the
// inverse.
double xx_rc_qscale(double qp) { return 0.85 * std::pow(2.0, (qp - 12.0) / 6.0); }
double xx_rc_qp_of(double qscale) { return 12.0 + 6.0 * std::log2(qscale / 0.85); }

xx_rc* xx_rc_open(int width16, int height16, int rc_on, int fps, int bitrate, int qp) {
  auto* rc = static_cast<xx_rc*>(xx_malloc_aligned(sizeof(xx_rc), 64));
  if (!rc) return nullptr;
  rc->width16 = width16;
  rc->height16 = height16;
  rc->rc_on = rc_on;
  rc->fps = fps;
  rc->target = target_of(bitrate);
  rc->fixed_qp = qp;
  rc->qp = qp;
  rc->qp_min = 24;
  rc->qp_max = 45;
  rc->count = rc->win_frames = rc->win_bits_i = rc->win_bits_p = 0;
  rc->blur_sum = rc->blur_count = 0.0;
  rc->qcompress = 0.5;
  rc->decay = 0.95;
  const int mbs = (height16 * (width16 / 16)) / 16;
  rc->cplxr_sum = 8.366600265340756 * std::sqrt(static_cast<double>(mbs));
  rc->wanted_bits = fps > 0 ? static_cast<double>(rc->target) / fps : 0.0;
  rc->last_qscale = xx_rc_qscale(qp);
  return rc;
}

void xx_rc_reconfig(xx_rc* rc, int rc_on, int fps, int bitrate, int qp) {
  rc->fixed_qp = qp;
  rc->qp_min = 24;
  rc->qp_max = 45;
  const int t = target_of(bitrate);
  if (rc->rc_on == rc_on && rc->fps == fps && rc->target == t) return;
  rc->rc_on = rc_on;
  rc->fps = fps;
  rc->target = t;
  // Only the window restarts; qp and the decayed sums carry on, so control resumes from the QP in
  // use.
  rc->win_frames = rc->win_bits_i = rc->win_bits_p = 0;
}

int xx_rc_process(xx_rc* rc, int frame_type, int complexity, int bits) {
  rc->count += 1;
  rc->win_frames += 1;
  const int per = rc->fps > 0 ? rc->target / rc->fps : 0;
  const int64_t win_sum = static_cast<int64_t>(rc->win_bits_i) + rc->win_bits_p;
  const int64_t win_budget = static_cast<int64_t>(rc->win_frames) * per;
  const int64_t limit = int64_t{1} << 30;
  bool halve;
  if (static_cast<int64_t>(rc->win_frames) > int64_t{1800} * rc->fps || win_budget > limit)
    halve = true;
  else
    halve = win_sum > 100000000 || std::llabs(win_sum - win_budget) > limit;
  // Halving frames and bits together roughly keeps their ratio while the int counters stay small.
  if (halve) {
    rc->win_frames /= 2;
    rc->win_bits_i /= 2;
    rc->win_bits_p /= 2;
  }
  if (frame_type == 2)
    rc->win_bits_i += bits;
  else
    rc->win_bits_p += bits;

  if (!rc->rc_on) return rc->fixed_qp;
  if (frame_type == 2) return rc->qp;

  // Older frames lose half their weight each time: complexities 100 then 200 give 250 / 1.5, about
  // 167.
  rc->blur_sum = rc->blur_sum * 0.5 + complexity;
  rc->blur_count = rc->blur_count * 0.5 + 1.0;
  double mean = rc->blur_sum / rc->blur_count;
  if (mean < 1.0) mean = 1.0;  // a zero complexity must not divide by zero
  const double rceq = std::pow(mean, 1.0 - rc->qcompress);
  const double rate = rc->wanted_bits / rc->cplxr_sum;
  rc->cplxr_sum += bits * xx_rc_qscale(rc->qp) / rceq;
  rc->wanted_bits += per;
  rc->cplxr_sum *= rc->decay;
  rc->wanted_bits *= rc->decay;
  double q = rceq / rate;

  // Whole seconds, as the division is on ints, and at least 1. At one second, overspending by one
  // second's target gives an overflow of 1 + 1 / 10 = 1.1.
  const double secs = std::fmax(1.0, std::sqrt(static_cast<double>(rc->win_frames / rc->fps)));
  const double overflow =
      1.0 + static_cast<double>(static_cast<int64_t>(rc->win_bits_i) + rc->win_bits_p -
                                static_cast<int64_t>(per) * rc->win_frames) /
                (static_cast<double>(rc->target) * 10.0 * secs);
  double lmin = rc->last_qscale / kStep;
  double lmax = rc->last_qscale * kStep;
  if (overflow < 0.5) {
    q *= 0.5;
    lmin /= kStep;
  } else if (overflow > 2.0) {
    q *= 2.0;
    if (rc->count > 3) lmax *= kStep;
  } else {
    q *= overflow;
    if (overflow > 1.1 && rc->count > 3) lmax *= kStep;
    if (overflow < 0.9) lmin /= kStep;
  }
  if (lmin > q)
    q = lmin;
  else if (q > lmax)
    q = lmax;
  double nq = xx_rc_qp_of(q);
  if (nq < rc->qp - 1) nq = rc->qp - 1;
  if (nq > rc->qp + 1) nq = rc->qp + 1;
  // The range is applied after the one-step limit and so wins over it: a start QP of 20 goes
  // straight to 24.
  if (nq < rc->qp_min) nq = rc->qp_min;
  if (nq > rc->qp_max) nq = rc->qp_max;
  rc->qp = static_cast<int>(nq + 0.5);
  // Taken from the rounded QP so that the next limits centre on the QP really returned.
  rc->last_qscale = xx_rc_qscale(rc->qp);
  return rc->qp;
}

int xx_rc_get(const xx_rc* rc) { return rc->rc_on ? rc->qp : rc->fixed_qp; }

void xx_rc_close(xx_rc* rc) { xx_free_aligned(rc); }

}  // extern "C"
