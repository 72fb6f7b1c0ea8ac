// Test streams from openh264's encoder (C API): synthetic moving pictures
// encoded as Annex B byte streams, baseline CAVLC or Main-profile CABAC.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace framekit::test {

struct StreamSpec {
  int width = 176;
  int height = 144;
  int frames = 10;
  int slices = 1;          // fixed number of slices per picture
  int intra_period = 0;    // 0: only the first picture is IDR
  int bitrate = 0;         // bits per second; 0 means constant QP
  int qp = 26;             // with bitrate 0
  int loop_filter = 0;     // disable_deblocking_filter_idc the encoder uses
  int motion = 1;          // speed of the synthetic pan
  int cabac = 0;           // 1: Main profile with CABAC
};

// The encoded stream, or an empty vector when the encoder fails.
std::vector<uint8_t> encode_stream(const StreamSpec& spec);

// Fills *i420 with picture number `index` (spec.width x spec.height, I420).
using PictureSource = std::function<void(int index, std::vector<uint8_t>* i420)>;

// As encode_stream, with the pictures taken from `source`.
std::vector<uint8_t> encode_pictures(const StreamSpec& spec, const PictureSource& source);

// The I420 picture number `index` that encode_stream feeds the encoder.
void synth_picture(const StreamSpec& spec, int index, std::vector<uint8_t>* i420);

}  // namespace framekit::test
