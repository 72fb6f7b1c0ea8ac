// Average-bit-rate controller of the encoder: one QP step at most per P
// frame, QP kept in 24..45 under control; I frames keep the QP.
#pragma once

extern "C" {

struct xx_rc {
  int width16, height16;
  int rc_on;
  int fps;
  int target;  // bits per second actually aimed at (98 % of the bit rate)
  int fixed_qp;
  int qp_min, qp_max;
  int qp;
  int count;
  int win_frames;
  int win_bits_i, win_bits_p;
  double last_qscale;
  double wanted_bits;
  double cplxr_sum;
  double blur_sum, blur_count;
  double qcompress;
  double decay;
};

xx_rc* xx_rc_open(int width16, int height16, int rc_on, int fps, int bitrate, int qp);
void xx_rc_reconfig(xx_rc* rc, int rc_on, int fps, int bitrate, int qp);
// frame_type 2 is I, anything else P; bits is the frame's size in bits.
int xx_rc_process(xx_rc* rc, int frame_type, int complexity, int bits);
int xx_rc_get(const xx_rc* rc);
void xx_rc_close(xx_rc* rc);

double xx_rc_qscale(double qp);
double xx_rc_qp_of(double qscale);

}  // extern "C"
