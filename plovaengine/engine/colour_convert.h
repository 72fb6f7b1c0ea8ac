// Planar YUV 4:2:0 <-> packed RGB for the codec classes.
#pragma once

#include <cstdint>

extern "C" {

// Four 256-entry tables of the YCbCr-to-RGB direction, each allocated on its own.
struct YccRgbTables {
  int32_t* crToR;
  int32_t* cbToB;
  int32_t* crToG;
  int32_t* cbToG;
};

// 1 when the tables were built; 0 (nothing held) when an allocation failed.
int build_ycc_rgb_table(YccRgbTables* tables);
void free_ycc_rgb_table(YccRgbTables* tables);

// 4:2:0 planes (luma rows of `stride` bytes, chroma rows of stride / 2) to
// min(stride, targetWidth) x min(height, targetHeight) pixels written row after
// row. `offset` and `transpose` are accepted only as 0; the result is the number
// of rows written, or -1 for a bad argument.
int ycc_rgb_convert(const YccRgbTables* tables, const uint8_t* y, const uint8_t* cb,
                    const uint8_t* cr, uint8_t* out, int stride, int height, int offset,
                    int targetWidth, int targetHeight, int transpose);
int ycc_rgb_convert32(const YccRgbTables* tables, const uint8_t* y, const uint8_t* cb,
                      const uint8_t* cr, uint8_t* out, int stride, int height, int offset,
                      int targetWidth, int targetHeight, int transpose);

// Packed B,G,R(,x) pixels to I420 of width x (height + padRows); the last rows
// are repeated into the padding. 1 done, 0 bad argument.
int rgb2yuv(int width, int height, const uint8_t* in, uint8_t* out, int bytesPerPixel, int padRows);

}  // extern "C"

namespace plova {

// Owns a built table set.
class YccTables {
 public:
  YccTables() = default;
  YccTables(const YccTables&) = delete;
  YccTables& operator=(const YccTables&) = delete;
  ~YccTables() { Free(); }

  bool Build() { return built_ || (built_ = build_ycc_rgb_table(&t_) == 1); }
  void Free() {
    if (built_) free_ycc_rgb_table(&t_);
    built_ = false;
  }
  bool Built() const { return built_; }
  const YccRgbTables* get() const { return &t_; }

 private:
  YccRgbTables t_{};
  bool built_ = false;
};

}  // namespace plova
