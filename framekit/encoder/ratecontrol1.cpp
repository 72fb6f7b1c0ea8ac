#include "encoder/ratecontrol1.h"

#include <cmath>
#include <cstring>

#include "common/xx_mem.h"

namespace {

// H.264 quantiser steps of QP 0..5 and the first step of the next octave.
constexpr double kSteps[7] = {0.625, 0.6875, 0.8125, 0.875, 1.0, 1.125, 1.25};
constexpr double kTenth = 1.0118;  // one tenth of a QP step
constexpr double kEps = 0.00001;

bool params_ok(int width16, int height16, int rc_on, int fps, int bitrate, int qp) {
  if (width16 < 16 || height16 < 16 || qp < 0 || qp > 51) return false;
  return !rc_on || (fps >= 1 && bitrate >= 1);
}

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
double clamp_dbl(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool solve2(double a, double b, double v, double u, double w, double s, double* x, double* y) {
  const double det = a * w - u * b;
  if (std::fabs(a) < kEps || std::fabs(u) < kEps || std::fabs(b) < kEps || std::fabs(w) < kEps ||
      std::fabs(det) < kEps)
    return false;
  *x = (b * s - w * v) / det;
  *y = (u * v - a * s) / det;
  return true;
}

// Least squares of ratio = x1 / q + x2 over the held samples; with fewer
// than two distinct steps (a singular system) or a fit whose bits do not
// fall with the step, the first-order model x1 = mean(ratio * q), x2 = 0.
void refit(xx_rc1_model* m) {
  double a = 0, b = 0, v = 0, s = 0, mean = 0;
  for (int i = 0; i < m->n; i++) {
    const double iq = 1.0 / m->qstep[i];
    a += iq * iq;
    b += iq;
    v -= m->ratio[i] * iq;
    s -= m->ratio[i];
    mean += m->ratio[i] * m->qstep[i];
  }
  double x1 = 0, x2 = 0;
  if (m->n >= 2 && solve2(a, b, v, b, m->n, s, &x1, &x2) && x1 > 0) {
    m->x1 = x1;
    m->x2 = x2;
  } else {
    m->x1 = mean / m->n;
    m->x2 = 0;
  }
  m->valid = 1;
}

void add_sample(xx_rc1_model* m, int window, double qstep, double ratio) {
  m->qstep[m->next] = qstep;
  m->ratio[m->next] = ratio;
  m->next = (m->next + 1) % window;
  if (m->n < window) m->n++;
  refit(m);
}

// Step at which the model spends `ratio` bits per unit of complexity; the
// largest step when even an infinite one would spend more.
double step_for(const xx_rc1_model* m, double ratio) {
  if (ratio <= m->x2) return xx_rc1_qstep(51) * 2;
  return m->x1 / (ratio - m->x2);
}

void reset_targets(xx_rc1* rc) {
  rc->excess = 0;
  rc->p_target = rc->frame_bits;
  rc->i_target = 2 * rc->frame_bits;
}

}  // namespace

extern "C" {

double cal_dualistic_formula(double a, double b, double v, double u, double w, double s,
                             double* x, double* y) {
  double rx = 0, ry = 0;
  if (!solve2(a, b, v, u, w, s, &rx, &ry)) return 1;
  if (x) *x = rx;
  if (y) *y = ry;
  return rx;
}

double xx_rc1_qstep(double qp) {
  qp = clamp_dbl(qp, 0, 51);
  const int q = static_cast<int>(qp);
  // The epsilon keeps 26.3 at three tenths despite 0.3 * 10 = 2.999...
  const int tenths = clamp_int(static_cast<int>((qp - q) * 10 + 1e-9), 0, 9);
  return kSteps[q % 6] * std::ldexp(1.0, q / 6) * std::pow(kTenth, tenths);
}

int xx_rc1_qp_of_step(double qstep) {
  // Below the first step (and NaN) every QP would round to 0 or less.
  if (!(qstep >= kSteps[0])) return 0;
  if (qstep >= xx_rc1_qstep(51) * 2) return 51;
  int octave = 0;
  double norm = qstep;
  while (norm >= kSteps[6]) {
    norm /= 2;
    octave++;
  }
  int i = 5;
  while (i > 0 && kSteps[i] > norm) i--;
  const int qp = 6 * octave + i + (norm > kSteps[i] * 1.06 ? 1 : 0);
  return clamp_int(qp, 0, 51);
}

xx_rc1* xx_rc1_open(int width16, int height16, int rc_on, int fps, int bitrate, int qp) {
  if (!params_ok(width16, height16, rc_on, fps, bitrate, qp)) return nullptr;
  auto* rc = static_cast<xx_rc1*>(xx_malloc_aligned(sizeof(xx_rc1), 64));
  if (!rc) return nullptr;
  std::memset(rc, 0, sizeof *rc);
  rc->width16 = width16;
  rc->height16 = height16;
  rc->rc_on = rc_on;
  rc->fps = fps;
  rc->bitrate = bitrate;
  rc->frame_bits = fps >= 1 ? static_cast<double>(bitrate) / fps : 0;
  rc->fixed_qp = qp;
  rc->qp_min = XX_RC1_QP_MIN;
  rc->qp_max = XX_RC1_QP_MAX;
  rc->max_step = XX_RC1_MAX_STEP;
  rc->last_qp = XX_RC1_QP_START;
  reset_targets(rc);
  return rc;
}

int xx_rc1_reconfig(xx_rc1* rc, int rc_on, int fps, int bitrate, int qp) {
  if (!rc || !params_ok(rc->width16, rc->height16, rc_on, fps, bitrate, qp)) return -1;
  rc->fixed_qp = qp;
  if (rc->rc_on == rc_on && rc->fps == fps && rc->bitrate == bitrate) return 0;
  rc->rc_on = rc_on;
  rc->fps = fps;
  rc->bitrate = bitrate;
  rc->frame_bits = fps >= 1 ? static_cast<double>(bitrate) / fps : 0;
  reset_targets(rc);
  return 0;
}

int xx_rc1_set(xx_rc1* rc, int frame_type, int qp, int complexity, int bits, int header_bits) {
  if (!rc) return -1;
  qp = clamp_int(qp, 0, 51);
  const double cplx = complexity > 1 ? complexity : 1;
  const double qstep = xx_rc1_qstep(qp);
  if (bits < 0) bits = 0;
  if (frame_type == 2) {
    add_sample(&rc->i_model, XX_RC1_I_WINDOW, qstep, bits / cplx);
  } else {
    const int texture = bits - (header_bits > 0 ? header_bits : 0);
    add_sample(&rc->p_model, XX_RC1_P_WINDOW, qstep, (texture > 0 ? texture : 0) / cplx);
  }
  rc->last_qp = qp;
  if (rc->fps >= 1) {
    // Over- or undershoot is paid back over one second; more than one
    // second's bits of either is forgotten so a long static or busy scene
    // does not pin the targets afterwards.
    const double fb = rc->frame_bits;
    rc->excess = clamp_dbl(rc->excess + bits - fb, -fb * rc->fps, fb * rc->fps);
    const double repay = rc->excess / rc->fps;
    rc->p_target = clamp_dbl(fb - repay, 0.3 * fb, 1.2 * fb);
    rc->i_target = clamp_dbl(2 * fb - repay, 1.25 * fb, 2 * fb);
  }
  return 0;
}

int xx_rc1_process(const xx_rc1* rc, int frame_type, int complexity, int header_bits) {
  if (!rc) return -1;
  if (!rc->rc_on) return rc->fixed_qp;
  const double cplx = complexity > 1 ? complexity : 1;
  if (frame_type == 2) {
    if (!rc->i_model.valid) return clamp_int(rc->last_qp, rc->qp_min, rc->qp_max);
    const int qp = xx_rc1_qp_of_step(step_for(&rc->i_model, rc->i_target / cplx));
    return clamp_int(qp, rc->qp_min, rc->qp_max);
  }
  const double left = rc->p_target - (header_bits > 0 ? header_bits : 0);
  if (left <= 0) return clamp_int(rc->last_qp + rc->max_step, rc->qp_min, rc->qp_max);
  int qp = rc->last_qp;
  if (rc->p_model.valid) {
    qp = xx_rc1_qp_of_step(step_for(&rc->p_model, left / cplx));
    qp = clamp_int(qp, rc->last_qp - rc->max_step, rc->last_qp + rc->max_step);
  }
  return clamp_int(qp, rc->qp_min, rc->qp_max);
}

void xx_rc1_close(xx_rc1* rc) { xx_free_aligned(rc); }

}  // extern "C"
