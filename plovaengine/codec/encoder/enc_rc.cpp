// Buffer-based rate control: a virtual buffer with a target level per
// picture, a quadratic rate model over basic units of one macroblock row,
// a linear prediction of each row's MAD, and frame dropping.
#include <cmath>

#include "enc_internal.h"

namespace nameJV07Enc {
namespace {

// Turns a bit budget into quantisers at four nested levels: sequence, group, picture and
// macroblock row, with all state in e->rc. rc_init_seq seeds it, rc_init_GOP adds the group's
// bits, rc_init_pict derives a P picture's target, and updateQuantizationParameter picks each
// row's QP before the row is coded. RcEndBasicUnit then feeds the row's result back into the
// models, so it must follow that call and the row's StoreMbMad calls. RcEndPicture settles the
// buffer and saves the models for the next picture.
constexpr double kGamma = 0.75;
constexpr double kBeta = 0.5;
constexpr double kMinModel = 4.0;
constexpr int kWindow = 20;
constexpr double kInitialDelayShare = 0.8;  // of the buffer size
constexpr double kOmega = 0.9;              // share of the upper bound a target may use
constexpr double kSkipLevel = 0.6;          // of the buffer size

// Accepts 9 to 42; a value such as 8 or 43 yields the fallback.
int ValidQp(int qp, int fallback) { return qp < 9 || qp > 42 ? fallback : qp; }

// Qstep that the quadratic model gives for `bits` texture bits at `mad`.
double ModelQstep(const _RCParamStruct& rc, double bits, double mad) {
  if (mad < 1e-3) mad = 1e-3;
  if (bits < 1) bits = 1;
  // With x2 near zero the model is linear, and the root below would divide by almost nothing.
  if (std::fabs(rc.x2) < 1e-9) return rc.x1 * mad / bits;
  const double disc = rc.x1 * rc.x1 * mad * mad + 4 * rc.x2 * mad * bits;
  if (disc < 0) return rc.x1 * mad / bits;
  // Positive root of bits * Qs^2 - x1 * mad * Qs - x2 * mad = 0, in the form that divides by the
  // difference. With x1 = 10, x2 = 12, mad = 1, bits = 8: disc = 484, den = 22 - 10 = 12, and Qs =
  // 24 / 12 = 2, which gives back 10 / 2 + 12 / 4 = 8 bits.
  const double den = std::sqrt(disc) - rc.x1 * mad;
  if (den <= 0) return rc.x1 * mad / bits;
  return 2 * rc.x2 * mad / den;
}

}  // namespace

// Least-squares fit of bits / MAD = X1 / Qs + X2 / Qs^2, leaving out
// entries that deviate by more than one standard deviation.
void RCModelEstimator(_RCParamStruct& rc) {
  const int n = rc.winCount < kWindow ? rc.winCount : kWindow;
  // An empty window leaves x1 and x2 as they were, so the seed from rc_init_seq survives.
  if (n == 0) return;
  bool use[kWindow];
  // The fit divides by the MAD, so rows with almost none are left out.
  for (int i = 0; i < n; ++i) use[i] = rc.madWin[i] > 1e-3;
  // The first pass fits all usable entries and drops the outliers; the second refits what remains.
  for (int pass = 0; pass < 2; ++pass) {
    double a00 = 0, a01 = 0, a11 = 0, b0 = 0, b1 = 0;
    int m = 0;
    bool allSame = true;
    double q0 = -1;
    for (int i = 0; i < n; ++i) {
      if (!use[i]) continue;
      const double qs = rc.qWin[i], rp = rc.rWin[i] / rc.madWin[i];
      if (q0 < 0) q0 = qs;
      if (std::fabs(qs - q0) > 1e-9) allSame = false;
      // Multiplying the model by Qs makes it a straight line, Qs * bits / MAD = X1 + X2 / Qs;
      // these are the sums of its normal equations.
      a00 += 1;
      a01 += 1 / qs;
      a11 += 1 / (qs * qs);
      b0 += qs * rp;
      b1 += rp;
      ++m;
    }
    if (m == 0) return;
    const double det = a00 * a11 - a01 * a01;
    // A single Qs cannot separate X1 from X2, so X1 takes the mean of Qs * bits / MAD alone.
    if (allSame || std::fabs(det) < 1e-12) {
      rc.x1 = b0 / m;
      rc.x2 = 0;
    } else {
      rc.x1 = (b0 * a11 - b1 * a01) / det;
      rc.x2 = (b1 * a00 - b0 * a01) / det;
    }
    if (rc.x1 < kMinModel && rc.x2 <= 0) {
      rc.x1 = kMinModel;
      rc.x2 = 0;
    }
    if (pass == 1) break;
    double err[kWindow], sum = 0;
    for (int i = 0; i < n; ++i) {
      if (!use[i]) continue;
      const double qs = rc.qWin[i];
      err[i] = std::fabs((rc.x1 / qs + rc.x2 / (qs * qs)) * rc.madWin[i] - rc.rWin[i]);
      sum += err[i] * err[i];
    }
    const double sd = std::sqrt(sum / m);
    // m is still the count of this pass, so one or two entries are never thinned out. The errors
    // cannot all exceed their own root mean square, so the next pass has data.
    for (int i = 0; i < n; ++i)
      if (use[i] && err[i] > sd && m > 2) use[i] = false;
  }
}

// Least-squares fit of MAD = C1 * previous MAD + C2.
void MADModelEstimator(_RCParamStruct& rc) {
  const int n = rc.winCount < kWindow ? rc.winCount : kWindow;
  if (n == 0) return;
  double a00 = 0, a01 = 0, a11 = 0, b0 = 0, b1 = 0;
  bool allSame = true;
  for (int i = 0; i < n; ++i) {
    const double p = rc.pmadWin[i], c = rc.madWin[i];
    if (std::fabs(p - rc.pmadWin[0]) > 1e-9) allSame = false;
    a00 += 1;
    a01 += p;
    a11 += p * p;
    b0 += c;
    b1 += c * p;
  }
  const double det = a00 * a11 - a01 * a01;
  // Equal previous MADs define no line, so only a ratio is fitted: with previous 4 and 4, current
  // 5 and 7, C1 = 12 / 8 = 1.5, which predicts 6.
  if (allSame || std::fabs(det) < 1e-12) {
    rc.c1 = a01 > 1e-9 ? b0 / a01 : 1;
    rc.c2 = 0;
  } else {
    rc.c2 = (b0 * a11 - b1 * a01) / det;
    rc.c1 = (b1 * a00 - b0 * a01) / det;
  }
}

namespace {

// Index 0 is the newest entry, and the oldest falls out once the window is full. The estimators
// read the first winCount entries, so the four arrays must shift together.
void AddObservation(_RCParamStruct& rc, double qstep, double bits, double mad, double pmad) {
  for (int i = kWindow - 1; i > 0; --i) {
    rc.qWin[i] = rc.qWin[i - 1];
    rc.rWin[i] = rc.rWin[i - 1];
    rc.madWin[i] = rc.madWin[i - 1];
    rc.pmadWin[i] = rc.pmadWin[i - 1];
  }
  rc.qWin[0] = qstep;
  rc.rWin[0] = bits;
  rc.madWin[0] = mad;
  rc.pmadWin[0] = pmad;
  if (rc.winCount < kWindow) ++rc.winCount;
}

double RowMad(const std::vector<double>& mads, int row, int mbW) {
  double s = 0;
  for (int x = 0; x < mbW; ++x) s += mads[static_cast<size_t>(row) * mbW + x];
  return s / mbW;
}

// The configured range is applied last; rc_init_GOP must have set minQp and maxQp before.
int ClampQp(const _RCParamStruct& rc, int qp) { return Clip3(rc.minQp, rc.maxQp, Clip3(kMinQp, kMaxQp, qp)); }

}  // namespace

// The step doubles every 6 QP: 28 gives kQ[4] * 2^4 = 16. qp must not be negative.
double QP2Qstep(int qp) {
  static const double kQ[6] = {0.625, 0.6875, 0.8125, 0.875, 1.0, 1.125};
  return kQ[qp % 6] * static_cast<double>(1 << (qp / 6));
}

int Qstep2QP(double qstep) {
  if (qstep <= QP2Qstep(0)) return 0;
  if (qstep >= QP2Qstep(51)) return 51;
  int best = 0;
  double bestErr = 1e300;
  for (int qp = 0; qp <= 51; ++qp) {
    // The strict comparison below gives ties to the lower QP: 17 lies midway between 16 (QP 28)
    // and 18 (QP 29) and returns 28.
    const double err = std::fabs(QP2Qstep(qp) - qstep);
    if (err < bestErr) {
      bestErr = err;
      best = qp;
    }
  }
  return best;
}

void rc_alloc(Encoder* e) {
  e->rc = _RCParamStruct{};
  const size_t mbs = static_cast<size_t>(e->allocWidth / 16) * static_cast<size_t>(e->allocHeight / 16);
  e->rc.madCur.assign(mbs, 0.0);
  e->rc.madPrev.assign(mbs, 0.0);
}

void rc_free(Encoder* e) {
  // Swapping with an empty temporary releases the memory, which clear() would not do.
  std::vector<double>().swap(e->rc.madCur);
  std::vector<double>().swap(e->rc.madPrev);
}

void rc_init_seq(Encoder* e) {
  _RCParamStruct& rc = e->rc;
  const _VEncParamV3Struct& p = *e->params;
  // The maps are moved out before the structure is reset, which would otherwise discard their
  // storage.
  std::vector<double> madCur = std::move(rc.madCur), madPrev = std::move(rc.madPrev);
  rc = _RCParamStruct{};
  rc.bitRate = p.iBitRate;
  rc.frameRate = p.iFrameRate;
  e->rcBitRate = p.iBitRate;
  e->rcFrameRate = p.iFrameRate;
  // At 1,000,000 bits per second the size is 2,560,000, and both fullness and target level start
  // at 320,000.
  rc.bufferSize = 2.56 * rc.bitRate;
  rc.bufferFullness = rc.bufferSize / 8;
  rc.targetLevel = rc.bufferSize / 8;
  rc.initialDelayOffset = kInitialDelayShare * rc.bufferSize;
  // The saved copies need the same seeds, because rc_init_pict loads the working model from them.
  rc.x1 = rc.pX1 = rc.bitRate;
  rc.x2 = rc.pX2 = 0;
  rc.c1 = rc.pC1 = 1;
  rc.c2 = rc.pC2 = 0;
  // Without an intra period a group spans as many pictures as the frame rate.
  rc.groupLength = p.iIntraPeriod > 0 ? p.iIntraPeriod : p.iFrameRate;
  if (rc.groupLength < 1) rc.groupLength = 1;
  rc.groupQp = ValidQp(e->params->cIQP, 28);
  rc.lastPQp = rc.lastBuQp = rc.picQp = rc.groupQp;
  rc.avgPQpPrevGroup = rc.groupQp;
  rc.haveAvgPQp = false;
  rc.buTotal = e->mbH;
  // Pictures with more rows get a smaller QP change per row.
  rc.ddQuant = rc.buTotal > 8 ? 1 : 2;
  // The arrays keep their allocation; the windows start empty.
  const size_t mbs = static_cast<size_t>(e->mbW) * static_cast<size_t>(e->mbH);
  madCur.assign(mbs, 0.0);
  madPrev.assign(mbs, 0.0);
  rc.madCur = std::move(madCur);
  rc.madPrev = std::move(madPrev);
  rc.frameCounter = 0;
  rc.skipOn = true;
  rc.firstGroup = true;
}

void rc_init_GOP(Encoder* e) {
  _RCParamStruct& rc = e->rc;
  const _VEncParamV3Struct& p = *e->params;
  rc.minQp = Clip3(kMinQp, kMaxQp, p.iMinQP);
  rc.maxQp = Clip3(kMinQp, kMaxQp, p.iMaxQP);
  if (rc.minQp > rc.maxQp) rc.minQp = rc.maxQp;
  rc.maxDrop = p.iMaxSkipFrames < 0 ? 0 : p.iMaxSkipFrames;
  const double groupBits = std::floor(rc.groupLength * rc.bitRate / rc.frameRate + 0.5);
  // A debt above one second of bits is written off and the fullness reset; a smaller debt or a
  // surplus carries over into this group.
  if (rc.remainingBits < -rc.bitRate) {
    rc.remainingBits = groupBits;
    rc.bufferFullness = rc.bufferSize / 8;
  } else {
    rc.remainingBits += groupBits;
  }
  rc.pTotal = rc.pLeft = rc.groupLength - 1;
  if (!rc.firstGroup) {
    int qp = rc.haveAvgPQp ? static_cast<int>(std::floor(rc.avgPQpPrevGroup + 0.5)) : rc.groupQp;
    // Longer groups start at a lower QP, by at most 2: 15 pictures give 1, 30 give 2.
    const int down = static_cast<int>(std::floor((rc.pTotal + 1) / 15.0 + 0.5));
    qp -= down > 2 ? 2 : down;
    // The new QP stays within 2 of the last P picture's average, then within the configured range,
    // which wins.
    qp = Clip3(rc.lastPQp - 2, rc.lastPQp + 2, qp);
    rc.groupQp = Clip3(rc.minQp, rc.maxQp, qp);
  } else {
    rc.groupQp = Clip3(kMinQp, kMaxQp, rc.groupQp);
  }
  rc.firstGroup = false;
  rc.sumPQp = rc.countPQp = 0;
  rc.firstPInGroup = true;
}

void rc_init_pict(Encoder* e) {
  _RCParamStruct& rc = e->rc;
  rc.buLeft = rc.buTotal;
  rc.buBitsUsed = 0;
  rc.buQpSum = 0;
  rc.buCount = 0;
  rc.picBitsStart = e->bs.BitPos();
  rc.texBitsRow = 0;
  rc.picTargetBits = 0;
  if (!e->isP) return;
  // Each picture starts from the model fitted over the last whole picture;
  // the refits after its basic units serve that picture only.
  rc.x1 = rc.pX1;
  rc.x2 = rc.pX2;
  rc.c1 = rc.pC1;
  rc.c2 = rc.pC2;
  if (rc.firstPInGroup) {
    // The target level starts at the fullness found at the first P picture and falls in equal
    // steps to an eighth of the buffer at the last. From 500,000 towards 320,000 with 29 P
    // pictures, each of the 28 steps is about 6,429.
    rc.targetLevel = rc.bufferFullness;
    rc.deltaP = rc.pTotal > 1 ? (rc.targetLevel - rc.bufferSize / 8) / (rc.pTotal - 1) : 0;
    rc.firstPInGroup = false;
  } else {
    rc.targetLevel -= rc.deltaP;
  }
  const double perPic = rc.bitRate / rc.frameRate;
  const double tr = rc.pLeft > 0 ? rc.remainingBits / rc.pLeft : perPic;
  const double tb = perPic + kGamma * (rc.targetLevel - rc.bufferFullness);
  // Averages the share of the group's remaining bits with the buffer's demand. With perPic 40,000,
  // tr 50,000 and a fullness 8,000 above target, tb is 34,000 and t is 42,000.
  double t = kBeta * tr + (1 - kBeta) * tb;
  // Bounds of the virtual buffer: the picture neither empties it nor fills
  // it beyond the initial delay offset (of which it may use the share omega).
  const double lower = perPic - rc.bufferFullness;
  const double upper = kOmega * (rc.initialDelayOffset - rc.bufferFullness + perPic);
  if (t > upper) t = upper;
  if (t < lower) t = lower;
  // Applied last, so it overrides the upper bound and the target stays positive even when the
  // buffer is overfull.
  if (t < perPic / 8) t = perPic / 8;
  rc.picTargetBits = t;
}

int updateQuantizationParameter(Encoder* e, int row) {
  _RCParamStruct& rc = e->rc;
  if (row == 0) {
    if (!e->isP) {
      rc.picQp = ClampQp(rc, rc.groupQp);
    } else {
      int qp = rc.lastPQp;
      if (rc.winCount > 0 && rc.havePrevMad) {
        const double mad = rc.c1 * rc.prevFrameMad + rc.c2;
        const double t = rc.picTargetBits;
        // The previous P picture's header bits stand in for this one's; texture keeps at least a
        // quarter of the target.
        const double tex = t - rc.headerBitsPrev;
        const double qs = ModelQstep(rc, tex > t / 4 ? tex : t / 4, mad);
        qp = Clip3(rc.lastPQp - 2, rc.lastPQp + 2, Qstep2QP(qs));
      }
      rc.picQp = ClampQp(rc, qp);
    }
    rc.lastBuQp = rc.picQp;
    return rc.picQp;
  }
  // A basic unit after the first of a P picture.
  const double used = static_cast<double>(e->bs.BitPos() - rc.picBitsStart);
  const double remaining = rc.picTargetBits - used;
  int qp;
  if (remaining <= 0) {
    qp = rc.lastBuQp + rc.ddQuant;
  } else if (!rc.havePrevMad || rc.winCount == 0) {
    qp = rc.lastBuQp;
  } else {
    // buLeft still includes this row, since RcEndBasicUnit lowers it only after coding, so the
    // divisor is at least 1.
    const double perRow = remaining / rc.buLeft;
    const double headerRow = rc.headerBitsPrev / rc.buTotal;
    double tex = perRow - headerRow;
    if (tex < perRow / 4) tex = perRow / 4;
    const double mad = rc.c1 * RowMad(rc.madPrev, row, e->mbW) + rc.c2;
    qp = Qstep2QP(ModelQstep(rc, tex, mad));
  }
  // The limits narrow in turn: with picQp 30, lastBuQp 36, ddQuant 2 and the budget spent, 38
  // passes the row limit but is cut to 36 by the picture limit.
  qp = Clip3(rc.lastBuQp - rc.ddQuant, rc.lastBuQp + rc.ddQuant, qp);
  qp = Clip3(rc.picQp - 6, rc.picQp + 6, qp);
  qp = ClampQp(rc, qp);
  rc.lastBuQp = qp;
  return qp;
}

double calc_MAD(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride) {
  // The SAD covers 256 pixels, so this is the mean absolute difference per pixel.
  return g_stEncFunPtr.pfunPixelSad[kSad16x16](src, srcStride, pred, predStride) / 256.0;
}

// After the swap in RcEndPicture madCur holds an older picture's values, so every macroblock must
// be stored again before its row's mean is taken.
void StoreMbMad(Encoder* e, int mbIndex, double mad) { e->rc.madCur[static_cast<size_t>(mbIndex)] = mad; }

double ComputeFrameMAD(const Encoder* e) {
  const size_t n = static_cast<size_t>(e->mbW) * static_cast<size_t>(e->mbH);
  if (n == 0) return 0;
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += e->rc.madCur[i];
  return s / static_cast<double>(n);
}

void updateRCModel(Encoder* e) {
  RCModelEstimator(e->rc);
}

void updateMADModel(Encoder* e) {
  if (e->rc.havePrevMad) MADModelEstimator(e->rc);
}

// After a row of a P picture: one model observation, then a refit.
void RcEndBasicUnit(Encoder* e, int row, double texBits) {
  _RCParamStruct& rc = e->rc;
  rc.buQpSum += rc.lastBuQp;
  ++rc.buCount;
  --rc.buLeft;
  if (!e->isP) return;
  const double mad = RowMad(rc.madCur, row, e->mbW);
  // Without a previous map the row is paired with itself, a neutral observation for the MAD fit.
  const double pmad = rc.havePrevMad ? RowMad(rc.madPrev, row, e->mbW) : mad;
  if (mad > 1e-3) {
    AddObservation(rc, QP2Qstep(rc.lastBuQp), texBits, mad, pmad);
    updateRCModel(e);
    updateMADModel(e);
  }
}

void rc_update_pict_frame(Encoder* e, double bits, double texBits) {
  _RCParamStruct& rc = e->rc;
  if (!e->isP) return;
  // Rounded mean of the row QPs: a sum of 89 over 3 rows gives (89 + 1) / 3 = 30.
  const int avg = rc.buCount ? (rc.buQpSum + rc.buCount / 2) / rc.buCount : rc.picQp;
  rc.lastPQp = avg;
  rc.sumPQp += avg;
  ++rc.countPQp;
  rc.avgPQpPrevGroup = static_cast<double>(rc.sumPQp) / rc.countPQp;
  rc.haveAvgPQp = true;
  rc.headerBitsPrev = bits - texBits;
  if (rc.headerBitsPrev < 0) rc.headerBitsPrev = 0;
  rc.prevFrameMad = ComputeFrameMAD(e);
}

void rc_update_pict(Encoder* e, double bits) {
  _RCParamStruct& rc = e->rc;
  rc.bufferFullness += bits - rc.bitRate / rc.frameRate;
  rc.remainingBits -= bits;
  if (e->isP && rc.pLeft > 0) --rc.pLeft;
}

void RcEndPicture(Encoder* e, double bits, double texBits) {
  _RCParamStruct& rc = e->rc;
  // Must run before the swap below, because the frame MAD is read from madCur.
  rc_update_pict_frame(e, bits, texBits);
  rc_update_pict(e, bits);
  if (!e->isP) return;
  // The picture-level refit over the window, saved for the next picture.
  updateRCModel(e);
  updateMADModel(e);
  rc.pX1 = rc.x1;
  rc.pX2 = rc.x2;
  rc.pC1 = rc.c1;
  rc.pC2 = rc.c2;
  rc.madPrev.swap(rc.madCur);
  rc.havePrevMad = true;
}

int skipTheseFrames(Encoder* e) {
  _RCParamStruct& rc = e->rc;
  if (!rc.skipOn || rc.maxDrop == 0) return 0;
  const double perPic = rc.bitRate / rc.frameRate;
  // One picture's bits off per dropped picture until the fullness is at
  // most the skip level, counted at once (a tiny budget would take long
  // one at a time); as many are dropped as the maximum allows.
  const double over = rc.bufferFullness - kSkipLevel * rc.bufferSize;
  if (over <= 0) return 0;
  // With 100,000 bits over the level and 40,000 per picture, n is 3 and the fullness falls by
  // 120,000.
  const double n = std::ceil(over / perPic);
  rc.bufferFullness -= n * perPic;
  return n < rc.maxDrop ? static_cast<int>(n) : rc.maxDrop;
}

}  // namespace nameJV07Enc
