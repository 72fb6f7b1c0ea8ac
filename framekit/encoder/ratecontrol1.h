// Second rate controller of the encoder (exported; the encoder itself runs
// xx_rc). A linear rate model per frame type, bits / complexity =
// x1 / qstep + x2, fitted by least squares over the last few frames, with
// per-frame bit targets steered by the running over- or under-shoot.
#pragma once

#include <cstdint>

extern "C" {

enum {
  XX_RC1_QP_MIN = 10,
  XX_RC1_QP_MAX = 51,
  XX_RC1_MAX_STEP = 2,   // largest QP change from one P frame to the next
  XX_RC1_QP_START = 32,  // last QP before any frame was reported
  XX_RC1_I_WINDOW = 4,   // frames the I model is fitted over
  XX_RC1_P_WINDOW = 8,   // frames the P model is fitted over
};

// One frame type's rate model and the frames it was fitted on.
struct xx_rc1_model {
  double x1, x2;  // bits per unit of complexity = x1 / qstep + x2
  int valid;      // 0 until a frame of this type was reported
  int n;          // samples held (at most the window)
  int next;       // ring position of the next sample
  double qstep[XX_RC1_P_WINDOW];
  double ratio[XX_RC1_P_WINDOW];  // bits / complexity of the sample
};

struct xx_rc1 {
  int width16, height16;
  int rc_on;
  int fps;
  int bitrate;
  double frame_bits;  // bitrate / fps
  int fixed_qp;
  int qp_min, qp_max;
  int max_step;
  int last_qp;         // QP of the last frame reported to xx_rc1_set
  double excess;       // bits spent beyond the per-frame budget so far
  double p_target;     // 0.3 .. 1.2 x frame_bits
  double i_target;     // 1.25 .. 2 x frame_bits
  xx_rc1_model i_model, p_model;
};

// Null on bad parameters (sizes below 16, qp outside 0..51, and with rate
// control on a bit rate or fps below 1) or when the allocation fails.
xx_rc1* xx_rc1_open(int width16, int height16, int rc_on, int fps, int bitrate, int qp);
// 0, or -1 (bad parameters as for open; nothing changes). A changed rc_on,
// fps or bit rate restarts the over/undershoot account and the targets; the
// models are kept (they describe the content, not the rate).
int xx_rc1_reconfig(xx_rc1* rc, int rc_on, int fps, int bitrate, int qp);
// After a frame: frame_type 2 is I, anything else P; qp the QP it was coded
// at; complexity its summed macroblock cost; bits its size; header_bits the
// part of it that is headers (not counted in the P model). Updates the
// targets and the model of the frame's type. 0, or -1 on a null state.
int xx_rc1_set(xx_rc1* rc, int frame_type, int qp, int complexity, int bits, int header_bits);
// QP for the next frame of the given type, its expected complexity and the
// header bits it will carry. Does not change the state.
int xx_rc1_process(const xx_rc1* rc, int frame_type, int complexity, int header_bits);
void xx_rc1_close(xx_rc1* rc);

// Quantiser step of a real QP (0..51): the H.264 steps, 1.0118 per tenth.
double xx_rc1_qstep(double qp);
// QP of a quantiser step, rounded by the 6 % rule, clamped to 0..51.
int xx_rc1_qp_of_step(double qstep);

// Solves a*x + b*y + v = 0, u*x + w*y + s = 0; stores x and y and returns
// x. When |a|, |u|, |b|, |w| or |a*w - u*b| is below 0.00001 it returns 1
// and leaves *x and *y as they were.
double cal_dualistic_formula(double a, double b, double v, double u, double w, double s,
                             double* x, double* y);

}  // extern "C"
