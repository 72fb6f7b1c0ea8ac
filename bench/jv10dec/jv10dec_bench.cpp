// Decode speed of the JV10 decoder on generated streams: frames per second
// on one thread at 320x240 and 640x480, and, with --callgrind, instructions
// per frame counted by callgrind (the stable figure).
//
//   jv10dec_bench                 timing
//   jv10dec_bench --callgrind     instructions per frame (needs valgrind)
//   jv10dec_bench --decode W H N  decode N frames once (used by --callgrind)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoder_test_writer.h"
#include "jv10_decoder.h"

namespace {

using jv10test::BitWriter;

// Coefficient counts of the 4x4 luma blocks of one picture, row by row, with w and h in blocks.
// LumaBlocks stores a count for each block as it goes and Nc reads the stored ones back, so the
// counts must be filled in the order the blocks are written.
struct Grid {
  int w, h;
  std::vector<int> n;
  Grid(int bw, int bh) : w(bw), h(bh), n(static_cast<size_t>(bw) * bh, 0) {}
  int& at(int x, int y) { return n[static_cast<size_t>(y) * w + x]; }
  // Context for the next block from its left and upper neighbours: their mean rounded up when both
  // exist (3 and 4 give (3 + 4 + 1) >> 1 = 4), the one that exists at a picture edge, and 0 in the
  // top left corner.
  int Nc(int x, int y) {
    const bool a = x > 0, b = y > 0;
    if (a && b) return (at(x - 1, y) + at(x, y - 1) + 1) >> 1;
    return a ? at(x - 1, y) : b ? at(x, y - 1) : 0;
  }
};

void Pps(std::vector<uint8_t>* s, int mbw, int mbh) {
  jv10test::PpsFields pf;
  pf.widthMbs = static_cast<uint32_t>(mbw);
  pf.heightMbs = static_cast<uint32_t>(mbh);
  pf.initQpMinus26 = 2;  // QP 28: the deblocking works
  jv10test::AppendNal(s, 0xC2, jv10test::WritePps(pf));
}

// Writes the luma blocks of one macroblock in the order of the kBlk4x4X and kBlk4x4Y tables. Four
// blocks in a row share one bit of cbp: with cbp 5, blocks 0-3 and 8-11 are written and the other
// eight are only marked empty. density is the percentage of coefficients that get a random value.
void LumaBlocks(BitWriter* w, Grid* g, int mx, int my, int cbp, bool ac, std::mt19937* rng, int density) {
  for (int b = 0; b < 16; ++b) {
    const int gx = mx * 4 + jv10::kBlk4x4X[b], gy = my * 4 + jv10::kBlk4x4Y[b];
    if (!(cbp & (1 << (b >> 2)))) {
      // A skipped block still needs its count set, since later neighbours read it through Nc.
      g->at(gx, gy) = 0;
      continue;
    }
    int c[16] = {};
    // With ac set the first coefficient has gone out in a separate block, so 15 remain.
    const int n = ac ? 15 : 16;
    for (int k = 0; k < n; ++k)
      if (static_cast<int>((*rng)() % 100) < density) c[k] = static_cast<int>((*rng)() % 9) - 4;
    // The returned count becomes the context of the blocks to the right and below; a wrong value
    // here would make the rest of the picture unreadable.
    g->at(gx, gy) = jv10test::WriteCavlcBlock(w, c, n, g->Nc(gx, gy));
  }
}

// One I picture and then P pictures panning over it with residuals.
std::vector<std::vector<uint8_t>> MakeStream(int width, int height, int frames) {
  const int mbw = width / 16, mbh = height / 16;
  // The fixed seed gives the same stream for the same arguments, so separate runs and child
  // processes decode equal data.
  std::mt19937 rng(1234);
  std::vector<std::vector<uint8_t>> out;
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> s;
    BitWriter w;
    jv10test::SliceFields sf;
    sf.frameNum = static_cast<uint32_t>(f % 252);
    // A new grid for each picture, so no context carries over from the one before.
    Grid g(mbw * 4, mbh * 4);
    // Pictures 0, 30, 60 and so on are intra. The parameter set goes into the same buffer ahead of
    // the slice, so frames[0] is enough to start a decoder with.
    const bool intra = f % 30 == 0;
    if (intra) {
      Pps(&s, mbw, mbh);
      jv10test::WriteSliceHeader(&w, sf);
      for (int my = 0; my < mbh; ++my)
        for (int mx = 0; mx < mbw; ++mx) {
          w.Ue(3);
          w.Ue(2);
          w.Ue(static_cast<uint32_t>(jv10test::CodeOf(jv10::kCbpIntraFromCode, 15)));
          w.Se(0);
          // Only the first of the 16 values is random, from -4 to 4. The block takes its context
          // from the macroblock's first luma block, and its own count is not stored in the grid.
          int dc[16] = {static_cast<int>(rng() % 9) - 4};
          jv10test::WriteCavlcBlock(&w, dc, 16, g.Nc(mx * 4, my * 4));
          LumaBlocks(&w, &g, mx, my, 15, true, &rng, 30);
        }
    } else {
      sf.sliceType = 0;
      jv10test::WriteSliceHeader(&w, sf);
      // One vector for the whole picture: every macroblock but the first
      // predicts it exactly.
      const int mvx = static_cast<int>(rng() % 15) - 7, mvy = static_cast<int>(rng() % 11) - 5;
      for (int my = 0; my < mbh; ++my)
        for (int mx = 0; mx < mbw; ++mx) {
          w.Ue(0);
          w.Ue(0);
          const bool first = mx == 0 && my == 0;
          w.Se(first ? mvx : 0);
          w.Se(first ? mvy : 0);
          const int cbp = static_cast<int>(rng() % 16);
          w.Ue(static_cast<uint32_t>(jv10test::CodeOf(jv10::kCbpInterFromCode, cbp)));
          if (cbp) {
            w.Se(0);
            LumaBlocks(&w, &g, mx, my, cbp, false, &rng, 15);
          } else {
            // With cbp 0 neither the Se(0) nor a block is written, but the sixteen counts are
            // still set for the neighbours.
            for (int b = 0; b < 16; ++b) g.at(mx * 4 + jv10::kBlk4x4X[b], my * 4 + jv10::kBlk4x4Y[b]) = 0;
          }
        }
    }
    w.Trailing();
    jv10test::AppendNal(&s, intra ? 0xC4 : 0x86, w);
    out.push_back(std::move(s));
  }
  return out;
}

// Decodes every frame; returns the number of pictures.
int DecodeAll(const std::vector<std::vector<uint8_t>>& frames, int cpuType) {
  // The first frame is used twice: to initialise the decoder here, then as ordinary input in the
  // loop. frames must not be empty. A failed start returns -1, which no picture count can equal.
  _VDecParamV3Struct p{};
  p.cpuType = cpuType;
  void* h = nullptr;
  int len = static_cast<int>(frames[0].size());
  if (!DecInitV3(&p, &h, frames[0].data(), &len)) return -1;
  int pictures = 0;
  for (const auto& f : frames) {
    unsigned char* pic = nullptr;
    unsigned short w = 0, ht = 0;
    // The length is passed by address, so each call gets its own copy.
    int n = static_cast<int>(f.size());
    int field = 0;
    pictures += DecodeV3(h, &pic, &w, &ht, f.data(), &n, nullptr, &field);
  }
  DecUnInitV3(h);
  return pictures;
}

// Runs this program again under callgrind in its --decode mode and reads the total from the output
// file. Returns -1 when the command exits with an error, the file can't be opened or it holds no
// total.
long long CallgrindInstructions(const char* self, int w, int h, int n) {
  const std::string out = "/tmp/jv10dec_bench.callgrind." + std::to_string(n);
  const std::string cmd = "valgrind --tool=callgrind --callgrind-out-file=" + out + " " + self +
                          " --decode " + std::to_string(w) + " " + std::to_string(h) + " " +
                          std::to_string(n) + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return -1;
  FILE* f = std::fopen(out.c_str(), "r");
  if (!f) return -1;
  char line[512];
  // The last matching line wins; the number is parsed from just behind the 8 or 7 characters of
  // its label.
  long long total = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "summary:", 8) == 0 || std::strncmp(line, "totals:", 7) == 0) total = std::atoll(line + (line[0] == 's' ? 8 : 7));
  std::fclose(f);
  std::remove(out.c_str());
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--decode") == 0) {
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), n = std::atoi(argv[4]);
    const auto frames = MakeStream(w, h, n > 0 ? n : 1);
    // The exit status tells the parent whether each frame gave a picture; CallgrindInstructions
    // takes any other status as a failure.
    if (n > 0) return DecodeAll(frames, 1) == n ? 0 : 1;
    return 0;
  }
  const bool cg = argc == 2 && std::strcmp(argv[1], "--callgrind") == 0;
  const int sizes[2][2] = {{320, 240}, {640, 480}};
  for (const auto& sz : sizes) {
    if (cg) {
      // Generation is counted in both runs; the difference is decoding.
      const int n = 10;
      const long long base = CallgrindInstructions(argv[0], sz[0], sz[1], 0);
      const long long full = CallgrindInstructions(argv[0], sz[0], sz[1], n);
      if (base < 0 || full < 0) {
        std::printf("jv10dec %dx%d: callgrind not available\n", sz[0], sz[1]);
        continue;
      }
      std::printf("jv10dec %dx%d: %lld instructions per frame (callgrind, %d frames)\n", sz[0], sz[1],
                  (full - base) / n, n);
      continue;
    }
    const int n = 60;
    const auto frames = MakeStream(sz[0], sz[1], n);
    size_t bytes = 0;
    for (const auto& f : frames) bytes += f.size();
    for (int cpu : {0, 1}) {
      DecodeAll(frames, cpu);  // warm-up
      const auto t0 = std::chrono::steady_clock::now();
      int pictures = 0;
      const int reps = 3;
      // The timed span includes starting and closing the decoder in each repeat. With 3 repeats of
      // 60 frames the line shows 180/180 when nothing is lost.
      for (int r = 0; r < reps; ++r) pictures += DecodeAll(frames, cpu);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("jv10dec %dx%d cpu type %d: %d/%d pictures, %.1f frames/s (%zu bytes per %d frames)\n", sz[0],
                  sz[1], cpu, pictures, reps * n, pictures / s, bytes, n);
    }
  }
  return 0;
}
