#include "jv10_enc.h"

#include <cstring>

namespace plova {
namespace {

// Slot 0 takes the number of units and the other nine their sizes in bytes.
constexpr int kResultSlots = 10;

// Copies a 4:2:0 picture of `rows` rows into one of `codedRows`, repeating
// the last luma and chroma rows into the extra rows.
void PadI420(const uint8_t* in, uint8_t* out, int width, int rows, int codedRows) {
  const size_t w = static_cast<size_t>(width);
  const size_t cw = w / 2;
  const uint8_t* cbIn = in + w * static_cast<size_t>(rows);
  const uint8_t* crIn = cbIn + cw * static_cast<size_t>(rows / 2);
  uint8_t* cbOut = out + w * static_cast<size_t>(codedRows);
  uint8_t* crOut = cbOut + cw * static_cast<size_t>(codedRows / 2);
  for (int r = 0; r < codedRows; ++r) {
    // With 120 rows coded as 128, rows 120 to 127 repeat row 119; each chroma plane grows from 60
    // to 64 rows and repeats row 59.
    const int from = r < rows ? r : rows - 1;
    std::memcpy(out + w * static_cast<size_t>(r), in + w * static_cast<size_t>(from), w);
  }
  for (int r = 0; r < codedRows / 2; ++r) {
    const int from = r < rows / 2 ? r : rows / 2 - 1;
    std::memcpy(cbOut + cw * static_cast<size_t>(r), cbIn + cw * static_cast<size_t>(from), cw);
    std::memcpy(crOut + cw * static_cast<size_t>(r), crIn + cw * static_cast<size_t>(from), cw);
  }
}

}  // namespace

CJV10Enc::CJV10Enc(const PlovaCodecInfo* info) {
  // Defaults go in first, so a null info leaves 128x96 in params_; realHeight_ is then still 0 and
  // Open refuses.
  SetDefaultParam(reinterpret_cast<uint8_t*>(&params_));
  if (info == nullptr) return;
  realHeight_ = info->nHeight;
  const int16_t coded = static_cast<int16_t>(CodedHeight(info->nHeight));
  params_.sAllocWidth = params_.sWidth = info->nWidth;
  params_.sAllocHeight = params_.sHeight = coded;
  params_.iBitRate = int32_t{info->nNetKbps} * 1000;
  params_.iFrameRate = info->nInFPS;
  inFmt_ = info->nInFmt;
}

// Builds the record locally and copies it as bytes, so raw needs no alignment but must have room
// for the whole struct.
void CJV10Enc::SetDefaultParam(uint8_t* raw) {
  if (raw == nullptr) return;
  _VEncParamV3Struct p{};
  p.sAllocWidth = 128;
  p.sAllocHeight = 96;
  p.sWidth = 128;
  p.sHeight = 96;
  p.cIQP = 28;
  p.cPQP = 27;
  p.iIntraPeriod = 6;
  p.iProcessorType = 0;
  p.iRateControl = 1;
  p.iBitRate = 12000;
  p.iFrameRate = 2;
  p.iSearchFlags = 1;
  p.iIntraFlags = 3;
  p.iEntropyMode = 1;
  p.iReserved[0] = 0;
  p.iReserved[1] = 15;
  p.iReserved[2] = 0;
  p.iReserved[3] = 10;
  p.iReserved[4] = 5;
  p.iMaxQP = 32;
  p.iMinQP = 22;
  p.iMaxSkipFrames = 1;
  std::memcpy(raw, &p, sizeof(p));
}

int CJV10Enc::Open() {
  if (open_) return 1;
  if (params_.sWidth <= 0 || params_.sHeight <= 0 || realHeight_ <= 0) return 0;
  if (EncInitV3(&params_, &handle_) != 1 || handle_ == nullptr) {
    handle_ = nullptr;
    return 0;
  }
  const size_t picture = static_cast<size_t>(FrameBytes(kFmtI420, params_.sWidth, params_.sHeight));
  // At 160x128 a picture is 30720 bytes, so output_ gets 50720, which is also the limit passed to
  // EncodeV3.
  output_.assign(picture + kOutputSlack, 0);
  picture_.assign(picture, 0);
  frames_ = 0;
  open_ = true;
  return 1;
}

// Returns the caller's own buffer when it can be coded directly, picture_ when rows or colours had
// to be converted, and null when the input is too short or its format unknown.
const uint8_t* CJV10Enc::PrepareInput(const uint8_t* in, int length) {
  const int w = params_.sWidth;
  const int coded = params_.sHeight;
  const int pad = coded - realHeight_;
  if (inFmt_ == kFmtI420) {
    // A picture of the coded size goes in as it is; a 120-row one (told
    // apart by its length) is padded to the coded 128 rows.
    if (length >= FrameBytes(kFmtI420, w, coded)) return in;
    // At 160x120 the check above wants 30720 bytes and this one 28800, so a length in between is
    // padded. With pad 0 both sizes are equal and the input has already failed.
    if (pad == 0 || length < FrameBytes(kFmtI420, w, realHeight_)) return nullptr;
    PadI420(in, picture_.data(), w, realHeight_, coded);
    return picture_.data();
  }
  if (inFmt_ == kFmtRgb24 || inFmt_ == kFmtRgb32) {
    if (length < FrameBytes(inFmt_, w, realHeight_)) return nullptr;
    // RGB input is measured by its real height; pad is 8 for 120 rows and 0 for other heights.
    if (rgb2yuv(w, realHeight_, in, picture_.data(), inFmt_, pad) != 1) return nullptr;
    return picture_.data();
  }
  return nullptr;
}

int CJV10Enc::EncodeFrame(const uint8_t* in, int length, uint8_t** out, int* outLength) {
  if (!open_ || in == nullptr || out == nullptr || outLength == nullptr) return 0;
  *outLength = 0;
  int period = params_.iIntraPeriod > 0 ? params_.iIntraPeriod : params_.iFrameRate;
  if (period <= 0) period = 1;
  const bool isP = (frames_ % period) != 0;
  const uint8_t* picture = PrepareInput(in, length);
  if (picture == nullptr) return 0;

  int32_t results[kResultSlots] = {};
  const int r = EncodeV3(handle_, const_cast<unsigned char*>(picture), nullptr, output_.data(), results,
                         isP ? kJV10EncFlagP : 0, static_cast<int32_t>(output_.size()));
  if (r < 0) return 0;
  int64_t coded = 0;
  // Clamped to 0..9 to keep the loop inside results.
  const int units = results[0] < 0 ? 0 : (results[0] > kResultSlots - 1 ? kResultSlots - 1 : results[0]);
  for (int i = 1; i <= units; ++i) coded += results[i] > 0 ? results[i] : 0;
  // No coded picture, or a sum beyond the buffer, becomes length 0 while the call still returns 1,
  // so callers must look at *outLength.
  if (r != kJV10EncCoded || coded > static_cast<int64_t>(output_.size())) coded = 0;
  *out = output_.data();
  *outLength = static_cast<int>(coded);
  total_ += coded;
  if (coded > 0) {
    // The encoder may code an I picture where a P was asked (a restart of
    // its rate control, a lost reference): the key flag follows what it coded.
    uint8_t type = isP ? 1 : 0;
    // type starts as the kind asked for, which stands if the call writes nothing.
    EncCallMethodTypeV3(handle_, kJV10EncMethodPictureType, &type, nullptr);
    lastWasP_ = type != 0;
    ++frames_;
  }
  return 1;
}

// total_ is kept, so it adds up over repeated Open and Close, while frames_ restarts in Open.
void CJV10Enc::Close() {
  if (handle_ != nullptr) EncUnInitV3(handle_);
  handle_ = nullptr;
  output_.clear();
  picture_.clear();
  open_ = false;
}

}  // namespace plova
