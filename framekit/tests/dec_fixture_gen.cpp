// Writes one test stream: dec_fixture_gen OUT.264 WIDTH HEIGHT FRAMES SLICES
// INTRA_PERIOD BITRATE QP LOOP_FILTER [CABAC]
#include <cstdio>
#include <cstdlib>

#include "dec_streamgen.h"

// Turns the command line into a StreamSpec and has the whole stream encoded in memory. The output
// is opened only once that succeeds, so a failed encode leaves an existing file untouched.
int main(int argc, char** argv) {
  if (argc != 10 && argc != 11) {
    std::fprintf(stderr,
                 "usage: %s out.264 width height frames slices intra_period bitrate qp "
                 "loop_filter [cabac]\n",
                 argv[0]);
    return 2;
  }
  framekit::test::StreamSpec s;
  s.width = std::atoi(argv[2]);
  s.height = std::atoi(argv[3]);
  s.frames = std::atoi(argv[4]);
  s.slices = std::atoi(argv[5]);
  s.intra_period = std::atoi(argv[6]);
  s.bitrate = std::atoi(argv[7]);
  s.qp = std::atoi(argv[8]);
  s.loop_filter = std::atoi(argv[9]);
  // Without the tenth argument, cabac keeps its StreamSpec default.
  if (argc == 11) s.cabac = std::atoi(argv[10]);
  const auto bytes = framekit::test::encode_stream(s);
  // Emptiness is the failure signal; a frame count of 0 ends here too.
  if (bytes.empty()) {
    std::fprintf(stderr, "encoding failed\n");
    return 1;
  }
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
  std::fclose(f);
  return 0;
}
