// Encode frames per second and luma PSNR of the JV10 encoder at 320x240
// and 640x480, key interval 6, one thread, two bit rates each, beside
// libvpx's VP8 encoder in real-time mode at the same rates on the same
// frames; then each decoder on its own encoder's stream of that content.
// Prints both and their ratios of speed and the PSNR difference.
//
//   jv10enc_bench [frames] [--clips pan,mandel,life] [--jv10-only] [--digest]
//
// --jv10-only runs the JV10 encoder alone (for profiling it); --digest
// adds a hash of each JV10 stream and of its decoded pictures, so a speed
// change can be shown to leave both untouched.
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "enc_internal.h"
#include "encoder_support.h"
#include "jv10_decoder.h"
#include "jv10_encoder.h"

namespace {

// Given to both encoders as their frame rate and used to turn frame counts into seconds for the
// bit rates.
constexpr int kFps = 15;
// Frames 0, 6, 12 and so on are requested as key frames from both encoders.
constexpr int kKeyInterval = 6;
constexpr int kDecodeRuns = 3;  // best of, for the decode timing

using Clock = std::chrono::steady_clock;
using Stream = std::vector<std::vector<uint8_t>>;  // one entry per coded unit

// What one encoder run yields. ok stays false if the encoder can't start or gives nothing to
// measure, and the other fields are then not meant for printing. stream keeps the coded units for
// the decode timing.
struct Result {
  double fps = 0, psnr = 0, kbps = 0;
  bool ok = false;
  Stream stream;
};

// Camera-like content: texture that moves and changes, and sensor noise,
// so the rates the table uses land below 50 dB.
jv10test::Clip MakeBenchClip(const std::string& kind, int w, int h, int n) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  std::string filter;
  if (kind == "mandel")
    filter = "mandelbrot=size=" + size + ":rate=15,noise=alls=10:allf=t";
  else if (kind == "life")
    filter = "life=size=" + std::to_string(w / 4) + "x" + std::to_string(h / 4) +
             ":rate=3:seed=7:mold=10:ratio=0.3:death_color=#203040:life_color=#e0c080,scale=" + std::to_string(w) +
             ":" + std::to_string(h) + ":flags=bicubic,gblur=sigma=1.5,fps=15,noise=alls=6:allf=t";
  else
    return jv10test::MakeClip(kind, w, h, n);
  // LavfiClip may come back with fewer frames than asked for; only a full clip is used, so callers
  // can index up to n - 1.
  jv10test::Clip c = jv10test::LavfiClip(filter, w, h, n);
  if (static_cast<int>(c.frames.size()) == n) return c;
  // No host tools: the synthetic clip with noise of the same strength.
  c = jv10test::SyntheticClip(w, h, n, static_cast<unsigned>(kind.size() * 131 + w));
  std::mt19937 rng(static_cast<unsigned>(w * 17 + h));
  for (auto& f : c.frames)
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
      // Noise from -10 to 10 on the luma samples only, which are the first w * h bytes. Without
      // the clamp, 250 + 10 would wrap round to 4 instead of stopping at 255.
      const int v = f[i] + static_cast<int>(rng() % 21) - 10;
      f[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  return c;
}

using jv10test::Fnv1a;
// The hash of no bytes, which is the value that chained calls start from. An empty stream
// therefore has exactly this digest.
const uint64_t kFnvStart = Fnv1a(nullptr, 0);

// Chains the hash through the units in order. The unit lengths are not hashed, so the same bytes
// split differently give the same digest.
uint64_t StreamDigest(const Stream& stream) {
  uint64_t h = kFnvStart;
  for (const auto& u : stream) h = Fnv1a(u.data(), u.size(), h);
  return h;
}

// Appends the coded units of one EncodeV3 call (res[0] units, their lengths
// in res[1..], back to back in `out`) to `stream`; returns their bytes.
size_t AppendUnits(const uint8_t* out, const int32_t* res, Stream* stream) {
  size_t off = 0;
  for (int u = 0; u < res[0]; ++u) {
    // With res = {2, 100, 40} the units start at 0 and 100 and the function returns 140.
    const size_t len = static_cast<size_t>(res[1 + u]);
    // The bytes are copied, so the caller can use out again for the next frame.
    stream->emplace_back(out + off, out + off + len);
    off += len;
  }
  return off;
}

// Decodes the stream; returns the best pictures per second over the runs
// and, in *digest, a hash of the visible samples of every picture.
double DecodeJv10(const jv10test::Clip& clip, const Stream& stream, uint64_t* digest) {
  double best = 0;
  for (int run = 0; run < kDecodeRuns; ++run) {
    // Each run starts a new decoder, so no run profits from pictures or state left by the one
    // before. The stream must hold at least one unit, because the first one initialises the
    // decoder.
    _VDecParamV3Struct p{static_cast<uint16_t>(clip.w), static_cast<uint16_t>(clip.h), 1};
    void* h = nullptr;
    int len = static_cast<int>(stream[0].size());
    if (DecInitV3(&p, &h, stream[0].data(), &len) != 1) return 0;
    int pictures = 0;
    const auto t0 = Clock::now();
    for (const auto& u : stream) {
      unsigned char* pic = nullptr;
      unsigned short dw = 0, dh = 0;
      int l = static_cast<int>(u.size()), field = 0;
      const int got = DecodeV3(h, &pic, &dw, &dh, u.data(), &l, nullptr, &field);
      pictures += got;
      // Hashing happens in the first run only, so the digest covers the stream once. It falls
      // inside that run's timed span, while the later runs time decoding alone.
      if (got && digest && run == 0) {
        // Bordered layout: luma (W + 64) wide with the picture at (32, 32),
        // then Cb and Cr (W/2 + 32) wide with theirs at (16, 16).
        const int ls = dw + 64, cs = ls / 2;
        const uint8_t* planes[3] = {pic + 32 * ls + 32, pic + static_cast<size_t>(ls) * (dh + 64) + 16 * cs + 16,
                                    nullptr};
        planes[2] = planes[1] + static_cast<size_t>(cs) * (dh / 2 + 32);
        // Goes row by row over the picture area, so the border samples have no influence on the
        // digest.
        for (int pl = 0; pl < 3; ++pl)
          for (int y = 0; y < (pl ? dh / 2 : dh); ++y)
            *digest = Fnv1a(planes[pl] + static_cast<size_t>(y) * (pl ? cs : ls), pl ? dw / 2u : dw, *digest);
      }
    }
    if (run == 0 && digest) digest = nullptr;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    DecUnInitV3(h);
    // The fastest run counts, which keeps a pause caused by other work on the machine out of the
    // result.
    best = std::max(best, pictures / s);
  }
  return best;
}

// The libvpx counterpart of DecodeJv10: a new decoder for each run, the best speed returned, and 0
// if the decoder can't be initialised.
double DecodeVp8(const Stream& stream) {
  double best = 0;
  for (int run = 0; run < kDecodeRuns; ++run) {
    vpx_codec_ctx_t codec;
    vpx_codec_dec_cfg_t cfg{};
    cfg.threads = 1;
    if (vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK) return 0;
    int pictures = 0;
    const auto t0 = Clock::now();
    for (const auto& f : stream) {
      // An error ends the run; the speed then rests on the pictures decoded up to that point.
      if (vpx_codec_decode(&codec, f.data(), static_cast<unsigned>(f.size()), nullptr, 0) != VPX_CODEC_OK) break;
      // The iterator must start at null for each unit; the loop then fetches frames until none is
      // left.
      vpx_codec_iter_t iter = nullptr;
      while (vpx_codec_get_frame(&codec, &iter) != nullptr) ++pictures;
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    vpx_codec_destroy(&codec);
    best = std::max(best, pictures / s);
  }
  return best;
}

// Encodes the clip once at the given bit rate and measures speed, luma PSNR and the rate reached.
// Only the EncodeV3 calls are timed; copying the input, PSNR and collecting the units stay
// outside.
Result RunJv10(const jv10test::Clip& clip, int bitRate) {
  Result r;
  _VEncParamV3Struct p = jv10test::DefaultParams(clip.w, clip.h);
  p.iBitRate = bitRate;
  p.iFrameRate = kFps;
  p.iIntraPeriod = kKeyInterval;
  p.iMinQP = 12;
  p.iMaxQP = 51;
  jv10test::EncoderHandle enc(&p);
  if (!enc.ok()) return r;
  // Three bytes a pixel and a reserve, 250400 bytes at 320x240. The same size goes to EncodeV3 as
  // its limit.
  std::vector<uint8_t> out(static_cast<size_t>(clip.w) * clip.h * 3 + 20000);
  double psnr = 0, bits = 0;
  int coded = 0, count = 0;
  Clock::duration spent{};
  for (const auto& f : clip.frames) {
    // EncodeV3 takes a writable picture, so it gets a copy; the clip itself is needed unchanged
    // for the PSNR below and for the next bit rate.
    std::vector<uint8_t> pic = f;
    int32_t res[kJV10EncResultSlots] = {};
    const auto t0 = Clock::now();
    const int ret = EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res,
                             count % kKeyInterval ? kJV10EncFlagP : 0, static_cast<int32_t>(out.size()));
    spent += Clock::now() - t0;
    ++count;
    // A frame that isn't coded still counts in the frame total and the time, and so in fps and
    // kbit/s, but it adds no bits and has no part in the mean PSNR.
    if (ret != kJV10EncCoded) continue;
    int stride = 0;
    // The reconstruction has to be read before the next EncodeV3 call, while it still belongs to
    // the frame f.
    const uint8_t* y = nameJV07Enc::LastReconPlane(enc.get(), 0, &stride);
    psnr += jv10test::Psnr(f.data(), clip.w, y, stride, clip.w, clip.h);
    bits += AppendUnits(out.data(), res, &r.stream) * 8.0;
    ++coded;
  }
  const double secs = std::chrono::duration<double>(spent).count();
  r.fps = count / secs;
  r.psnr = coded ? psnr / coded : 0;
  // Bits over the playing time of the clip, not over the encoding time: 60 frames last 4 s at 15
  // fps, so 800000 bits are 200 kbit/s.
  r.kbps = bits / (static_cast<double>(count) / kFps) / 1000;
  r.ok = coded > 0;
  return r;
}

// Runs libvpx on the same frames with settings matched to RunJv10: one thread, the same frame
// rate, key distance and target rate.
Result RunVp8(const jv10test::Clip& clip, int bitRate) {
  Result r;
  vpx_codec_enc_cfg_t cfg;
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return r;
  cfg.g_w = static_cast<unsigned>(clip.w);
  cfg.g_h = static_cast<unsigned>(clip.h);
  // One tick of the time base is one frame, so the frame index serves as the timestamp with a
  // duration of 1.
  cfg.g_timebase.num = 1;
  cfg.g_timebase.den = kFps;
  cfg.g_threads = 1;
  // Without look-ahead the encoder does not hold frames back, so the loop needs no flush at the
  // end.
  cfg.g_lag_in_frames = 0;
  cfg.rc_end_usage = VPX_CBR;
  // libvpx takes the rate in kilobits per second: 200000 becomes 200.
  cfg.rc_target_bitrate = static_cast<unsigned>(bitRate / 1000);
  cfg.kf_mode = VPX_KF_AUTO;
  cfg.kf_min_dist = cfg.kf_max_dist = kKeyInterval;
  vpx_codec_ctx_t codec;
  // The PSNR flag makes the encoder emit the PSNR packets read below. Without them psnrCount would
  // stay 0 and the result would not be ok.
  if (vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, VPX_CODEC_USE_PSNR) != VPX_CODEC_OK) return r;
  vpx_codec_control(&codec, VP8E_SET_CPUUSED, -6);  // real-time speed
  vpx_image_t img;
  vpx_img_alloc(&img, VPX_IMG_FMT_I420, cfg.g_w, cfg.g_h, 1);
  double psnr = 0, bits = 0;
  int frames = 0, psnrCount = 0;
  Clock::duration spent{};
  for (const auto& f : clip.frames) {
    // The clip holds packed planes, while the image has a stride of its own for each plane, hence
    // the copy by rows. At 320x240, src moves on by 76800 bytes after luma and 19200 after each
    // chroma plane.
    const uint8_t* src = f.data();
    for (int plane = 0; plane < 3; ++plane) {
      const int pw = plane ? clip.w / 2 : clip.w, ph = plane ? clip.h / 2 : clip.h;
      for (int y = 0; y < ph; ++y) std::memcpy(img.planes[plane] + y * img.stride[plane], src + y * pw, static_cast<size_t>(pw));
      src += static_cast<size_t>(pw) * ph;
    }
    const auto t0 = Clock::now();
    vpx_codec_encode(&codec, &img, frames, 1, frames % kKeyInterval ? 0 : VPX_EFLAG_FORCE_KF, VPX_DL_REALTIME);
    // One call can yield several packets of different kinds, so they are drained until null before
    // the next frame goes in. This is part of the timed span.
    vpx_codec_iter_t iter = nullptr;
    const vpx_codec_cx_pkt_t* pkt;
    while ((pkt = vpx_codec_get_cx_data(&codec, &iter)) != nullptr) {
      if (pkt->kind == VPX_CODEC_CX_FRAME_PKT) {
        const auto* b = static_cast<const uint8_t*>(pkt->data.frame.buf);
        r.stream.emplace_back(b, b + pkt->data.frame.sz);
        bits += pkt->data.frame.sz * 8.0;
      }
      if (pkt->kind == VPX_CODEC_PSNR_PKT) {
        psnr += pkt->data.psnr.psnr[1];  // luma
        ++psnrCount;
      }
    }
    spent += Clock::now() - t0;
    ++frames;
  }
  vpx_img_free(&img);
  vpx_codec_destroy(&codec);
  const double secs = std::chrono::duration<double>(spent).count();
  r.fps = frames / secs;
  r.psnr = psnrCount ? psnr / psnrCount : 0;
  r.kbps = bits / (static_cast<double>(frames) / kFps) / 1000;
  r.ok = psnrCount > 0;
  return r;
}

// Stream and decoded-picture hashes over a table of coding settings
// (entropy mode, search, intra modes, fixed QP or rate control, and the
// reference choices), so every path of the encoder is covered.
void DigestTable(const std::vector<std::string>& clips, int frames) {
  struct Case {
    const char* name;
    int entropy, search, intra, rate, qp, ref;  // ref: 0 previous, 1 long-term, 2 two back
  };
  static const Case kCases[] = {
      {"cavlc_qp28", 1, 1, 3, 0, 28, 0},        {"runlevel_qp28", 0, 1, 3, 0, 28, 0},
      {"cavlc_qp12", 1, 1, 3, 0, 12, 0},        {"runlevel_i4x4_qp20", 0, 1, 2, 0, 20, 0},
      {"cavlc_16x16only_qp40", 1, 0, 1, 0, 40, 0}, {"cavlc_nosearch_qp30", 1, 0, 3, 0, 30, 0},
      {"cavlc_rc300k", 1, 1, 3, 300000, 28, 0}, {"cavlc_longterm_qp26", 1, 1, 3, 0, 26, 1},
      {"runlevel_twoback_qp30", 0, 1, 3, 0, 30, 2},
  };
  for (const std::string& kind : clips) {
    const jv10test::Clip clip = MakeBenchClip(kind, 320, 240, frames);
    for (const Case& c : kCases) {
      _VEncParamV3Struct p = jv10test::DefaultParams(clip.w, clip.h);
      p.iEntropyMode = c.entropy;
      p.iSearchFlags = c.search;
      p.iIntraFlags = c.intra;
      p.cIQP = p.cPQP = static_cast<int8_t>(c.qp);
      p.iRateControl = c.rate ? 1 : 0;
      p.iBitRate = c.rate;
      p.iFrameRate = kFps;
      p.iMinQP = 12;
      p.iMaxQP = 51;
      jv10test::EncoderHandle enc(&p);
      if (!enc.ok()) {
        std::printf("%-6s %-24s encoder failed\n", kind.c_str(), c.name);
        continue;
      }
      if (c.ref == 2) {
        // This mode is switched on once, after the encoder exists and before its first frame.
        int32_t on = 1;
        EncCallMethodTypeV3(enc.get(), 5, &on, nullptr);
      }
      std::vector<uint8_t> out(static_cast<size_t>(clip.w) * clip.h * 4 + 20000);
      Stream stream;
      for (int i = 0; i < frames; ++i) {
        int flags = i % kKeyInterval ? kJV10EncFlagP : 0;
        // Key frames have flags 0 and are left out, so of twelve frames 2, 4, 8 and 10 get the
        // long-term flag.
        if (c.ref == 1 && i % 2 == 0 && flags) flags |= kJV10EncFlagLongTerm;
        std::vector<uint8_t> pic = clip.frames[static_cast<size_t>(i)];
        int32_t res[kJV10EncResultSlots] = {};
        if (EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, flags, static_cast<int32_t>(out.size())) !=
            kJV10EncCoded)
          continue;
        AppendUnits(out.data(), res, &stream);
      }
      uint64_t pictures = kFnvStart;
      // DecodeJv10 reads the first unit unconditionally, so an empty stream must not reach it;
      // both digests then print as kFnvStart.
      if (!stream.empty()) DecodeJv10(clip, stream, &pictures);
      std::printf("%-6s %-24s stream %016llx decoded %016llx\n", kind.c_str(), c.name,
                  static_cast<unsigned long long>(StreamDigest(stream)), static_cast<unsigned long long>(pictures));
    }
  }
}

// Splits at commas and drops empty parts: "pan,,life" gives two names, and an empty string gives
// none.
std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  // Since start moves one past the comma, it can equal the size after a trailing comma; that last
  // part is empty and dropped, and the next step ends the loop.
  while (start <= s.size()) {
    const size_t comma = s.find(',', start);
    const size_t end = comma == std::string::npos ? s.size() : comma;
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// Reads the options, prints the digest table if asked, then measures each clip at each size and
// rate. Exits with 2 for a bad argument and 1 as soon as an encoder fails.
int main(int argc, char** argv) {
  int frames = 60;
  bool jv10Only = false, digest = false;
  std::vector<std::string> clips = {"pan", "mandel", "life"};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--jv10-only") == 0) {
      jv10Only = true;
    } else if (std::strcmp(argv[i], "--digest") == 0) {
      digest = true;
    } else if (std::strcmp(argv[i], "--clips") == 0 && i + 1 < argc) {
      // Takes the next argument as its value. If --clips comes last, the test above fails and it
      // ends at the usage message, as do 0 and negative frame counts.
      clips = SplitList(argv[++i]);
    } else if (std::atoi(argv[i]) > 0) {
      frames = std::atoi(argv[i]);
    } else {
      std::fprintf(stderr, "usage: %s [frames] [--clips pan,mandel,life] [--jv10-only] [--digest]\n", argv[0]);
      return 2;
    }
  }
  // At most twelve frames, which is two key intervals, for each of the table's settings.
  if (digest) DigestTable(clips, std::min(frames, 12));
  struct Setting {
    int w, h, rates[2];
  };
  const Setting settings[] = {{320, 240, {200000, 500000}}, {640, 480, {600000, 1500000}}};
  std::printf("%-6s %-9s %6s | %-23s | %-23s | %-15s | %-22s\n", "clip", "size", "kbit/s", "JV10 fps  PSNR  kbit/s",
              "VP8 rt fps  PSNR kbit/s", "enc x  PSNR dB", "decode fps JV10 VP8 x");
  for (const std::string& kind : clips) {
    for (const Setting& s : settings) {
      const jv10test::Clip clip = MakeBenchClip(kind, s.w, s.h, frames);
      for (int rate : s.rates) {
        const Result j = RunJv10(clip, rate);
        if (!j.ok) {
          std::printf("%s %dx%d %d: JV10 encoder failed\n", kind.c_str(), s.w, s.h, rate);
          return 1;
        }
        if (digest) {
          uint64_t pictures = kFnvStart;
          // A decoding pass for the digest alone; its speed is dropped. The timing further down
          // passes no digest, so no hashing slows it.
          DecodeJv10(clip, j.stream, &pictures);
          std::printf("%-6s %4dx%-4d %6d | stream %016llx decoded %016llx\n", kind.c_str(), s.w, s.h, rate / 1000,
                      static_cast<unsigned long long>(StreamDigest(j.stream)),
                      static_cast<unsigned long long>(pictures));
        }
        if (jv10Only) {
          std::printf("%-6s %4dx%-4d %6d | %7.1f %6.2f %8.1f |\n", kind.c_str(), s.w, s.h, rate / 1000, j.fps,
                      j.psnr, j.kbps);
          continue;
        }
        const Result v = RunVp8(clip, rate);
        if (!v.ok) {
          std::printf("%s %dx%d %d: VP8 encoder failed\n", kind.c_str(), s.w, s.h, rate);
          return 1;
        }
        // Both decoders get the stream their own encoder has just made for this row. DecodeVp8 can
        // return 0, so the ratio is printed as 0 in that case instead of dividing by it.
        const double jd = DecodeJv10(clip, j.stream, nullptr), vd = DecodeVp8(v.stream);
        std::printf("%-6s %4dx%-4d %6d | %7.1f %6.2f %8.1f | %7.1f %6.2f %7.1f | %5.2f %+7.2f | %7.1f %7.1f %5.2f\n",
                    kind.c_str(), s.w, s.h, rate / 1000, j.fps, j.psnr, j.kbps, v.fps, v.psnr, v.kbps, j.fps / v.fps,
                    j.psnr - v.psnr, jd, vd, vd > 0 ? jd / vd : 0);
      }
    }
  }
  std::printf("(%d frames per clip%s; enc x = JV10 fps / VP8 fps; PSNR dB = JV10 - VP8 (luma); decode: each\n"
              " decoder on its own encoder's stream of the row, best of %d)\n",
              frames, HANDSET_HOST_TESTS ? "" : ", synthetic stand-ins", kDecodeRuns);
  return 0;
}
