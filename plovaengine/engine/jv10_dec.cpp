/*
 * Decodes JV10 data into RGB pictures of the target size. Open checks that size and the output
 * format and builds the colour tables, DecodeFrame decodes into bordered planes and converts them,
 * and Close releases everything so that Open can run again. SetWidthAndHeight must come before
 * Open, which refuses a zero size.
 */
#include "jv10_dec.h"

namespace plova {

int CJV10Dec::Open() {
  if (open_) return 1;
  if (targetWidth_ <= 0 || targetHeight_ <= 0 || (outFmt_ != kFmtRgb565 && outFmt_ != kFmtRgb32)) return 0;
  params_.width = static_cast<uint16_t>(targetWidth_);
  params_.height = static_cast<uint16_t>(CodedHeight(targetHeight_));
  params_.cpuType = 1;
  frames_ = 0;
  if (!tables_.Build()) return 0;
  open_ = true;
  return 1;
}

int CJV10Dec::DecodeFrame(int length, const uint8_t* data, uint8_t* out) {
  if (!open_ || data == nullptr || out == nullptr || length <= 0) return 0;
  // One decoder for the life of the class; until a frame with a parameter
  // set arrives there is none.
  if (handle_ == nullptr) {
    int initLength = length;
    if (DecInitV3(&params_, &handle_, data, &initLength) != 1 || handle_ == nullptr) {
      // Leaves the handle null so that the next frame tries the init again.
      handle_ = nullptr;
      return 0;
    }
  }
  unsigned char* planes = nullptr;
  int consumed = length;
  if (DecodeV3(handle_, &planes, &decodedWidth_, &decodedHeight_, data, &consumed, nullptr, &fieldWord_) <= 0 ||
      planes == nullptr) {
    return 0;
  }
  ++frames_;
  const size_t w = decodedWidth_;
  const size_t h = decodedHeight_;
  // The planes carry a border of 32 luma and 16 chroma pixels on each side. At w = 160 the strides
  // are 224 and 112, and the first visible luma pixel lies at 32 * 224 + 32 = 7200.
  const size_t stride = w + 64;
  const size_t cstride = w / 2 + 32;
  const uint8_t* y = planes + 32 * stride + 32;
  const uint8_t* cbPlane = planes + stride * (h + 64);
  const uint8_t* crPlane = cbPlane + cstride * (h / 2 + 32);
  const uint8_t* cb = cbPlane + 16 * cstride + 16;
  const uint8_t* cr = crPlane + 16 * cstride + 16;
  const auto convert = outFmt_ == kFmtRgb32 ? ycc_rgb_convert32 : ycc_rgb_convert;
  return convert(tables_.get(), y, cb, cr, out, static_cast<int>(stride), static_cast<int>(h), 0, targetWidth_,
                 targetHeight_, 0) >= 0
             ? 1
             : 0;
}

void CJV10Dec::Close() {
  if (handle_ != nullptr) DecUnInitV3(handle_);
  handle_ = nullptr;
  frames_ = 0;
  tables_.Free();
  open_ = false;
}

}  // namespace plova
