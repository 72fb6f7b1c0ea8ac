// Entry points, the instance, picture buffers and field assembly.
#include <cstdarg>
#include <cstring>
#include <new>

#include "jv10_dec_internal.h"
#include "jv10_decoder.h"

namespace jv10dec {
namespace {

// Offsets in bytes from a frame's aligned buffer to the first visible sample of each plane, past
// its margins.
struct Layout {
  size_t luma, cb, cr;
  int stride, chromaStride;
};

// Luma has 32 margin samples on each side and chroma 16, with the three planes stored back to
// back. For 176x144: s = 240 and rows = 208, so luma starts at 7712, cb at 49920 + 1920 + 16 =
// 51856 and cr 12480 bytes later.
Layout MakeLayout(int width, int height) {
  const size_t s = static_cast<size_t>(width) + 64;
  const size_t rows = static_cast<size_t>(height) + 64;
  const size_t cb = s * rows + 8 * s + 16;
  return {32 * s + 32, cb, cb + s * rows / 4, static_cast<int>(s), static_cast<int>(s / 2)};
}

// Skips up to 15 bytes, so the vector needs that much slack, and the pointer dies if the vector
// reallocates.
uint8_t* Align16(std::vector<uint8_t>& v) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(v.data());
  return v.data() + ((16 - (p & 15)) & 15);
}

// One plane of a frame from two fields, or from one field with the missing
// rows interpolated. Rows are `width` samples; fields hold fieldRows + 1
// rows (the extra one for the repeated last row).
void AssemblePlane(uint8_t* out, const uint8_t* f1, const uint8_t* f2, int stride, int width, int rows) {
  // Even output rows come from f1 and odd rows from f2; out must not overlap either field.
  for (int r = 0; r < rows; ++r)
    std::memcpy(out + r * stride, ((r & 1) ? f2 : f1) + (r >> 1) * stride, static_cast<size_t>(width));
}

// Also writes into f, below its last row. A first field supplies the even output rows and averages
// rows k and k + 1 for the odd ones; a second field supplies the odd rows and averages k - 1 and k
// for the even ones, with row 0 copied because nothing lies above it.
void InterpolatePlane(uint8_t* out, uint8_t* f, int stride, int width, int rows, int fieldRows,
                      int repeatRow, bool firstField) {
  // The field's last real row is repeated once below it.
  std::memcpy(f + fieldRows * stride, f + (fieldRows - 1) * stride, static_cast<size_t>(width));
  // When repeatRow is smaller than fieldRows, this keeps padding rows out of the average: with 60,
  // output row 119 blends row 59 with its own copy.
  std::memcpy(f + repeatRow * stride, f + (repeatRow - 1) * stride, static_cast<size_t>(width));
  auto avgRow = [&](uint8_t* dst, const uint8_t* a, const uint8_t* b) {
    for (int x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>((a[x] + b[x]) >> 1);
  };
  for (int r = 0; r < rows; ++r) {
    uint8_t* dst = out + r * stride;
    const int k = r >> 1;
    if (firstField) {
      if ((r & 1) == 0) std::memcpy(dst, f + k * stride, static_cast<size_t>(width));
      else avgRow(dst, f + k * stride, f + (k + 1) * stride);
    } else {
      if (r == 0) std::memcpy(dst, f, static_cast<size_t>(width));
      else if (r & 1) std::memcpy(dst, f + k * stride, static_cast<size_t>(width));
      else avgRow(dst, f + (k - 1) * stride, f + k * stride);
    }
  }
}

}  // namespace

// Text that would overflow the buffer replaces what was collected so far, and a message too long
// for the whole buffer is dropped. One byte is kept for the terminator.
void AppendErrorMsg(_VDecStruct* d, const char* text) {
  const size_t n = std::strlen(text);
  if (n >= kErrorBufSize) return;
  if (d->errorLen + n > kErrorBufSize - 1) d->errorLen = 0;
  std::memcpy(d->errorText + d->errorLen, text, n);
  d->errorLen += n;
  d->errorText[d->errorLen] = '\0';
}

// Reading clears the log. The destination needs room for kErrorBufSize bytes, since no length is
// passed.
void GetLastErrorMsg(_VDecStruct* d, char* destination) {
  d->errorText[d->errorLen] = '\0';
  std::memcpy(destination, d->errorText, d->errorLen + 1);
  d->errorLen = 0;
  d->errorText[0] = '\0';
}

bool DecInitCPUFun(_VDecStruct* d, int cpuType) {
  d->kernels = jv10::GetJv10Kernels(cpuType);
  return d->kernels != nullptr;
}

// Derives sizes, strides and plane pointers from mbWidth and mbHeight without reallocating, so
// both must fit the allocated size. Samples already in the buffers stay where they are, although
// the plane offsets move.
void UpdateDecParameters(_VDecStruct* d) {
  d->width = d->mbWidth * 16;
  d->height = d->mbHeight * 16;
  d->chromaWidth = d->width / 2;
  d->chromaHeight = d->height / 2;
  const Layout l = MakeLayout(d->width, d->height);
  d->lumaStride = l.stride;
  d->chromaStride = l.chromaStride;
  for (_FrameStruct& f : d->frames) {
    f.luma = f.buffer + l.luma;
    f.cb = f.buffer + l.cb;
    f.cr = f.buffer + l.cr;
  }
  std::fill(d->mbs.begin(), d->mbs.end(), MbData{});
}

// Sizes everything once for the largest picture; later size changes only recompute the layout.
// Each frame takes one luma plane plus two quarter-size chroma planes, margins included: 240 * 208
// * 3 / 2 = 74880 bytes for 176x144.
void AllocateDecoder(_VDecStruct* d) {
  const size_t s = static_cast<size_t>(d->allocWidth) + 64;
  const size_t t = static_cast<size_t>(d->allocHeight) + 64;
  d->frameBytes = s * t * 3 / 2;
  for (_FrameStruct& f : d->frames) {
    // The 16 extra bytes are the slack Align16 uses.
    f.storage.assign(d->frameBytes + 16, 0);
    f.buffer = Align16(f.storage);
    f.frameNum = -1;
  }
  const size_t mbs = static_cast<size_t>((d->allocWidth + 15) / 16) * static_cast<size_t>((d->allocHeight + 15) / 16);
  d->mbs.assign(mbs, MbData{});
  d->strengths.assign(mbs, jv10::MbStrength{});
  d->qpMap.assign(mbs, 0);
  d->intraMap.assign(mbs, 0);
  d->topCounts.assign(static_cast<size_t>((d->allocWidth + 15) / 16), MbCounts{});
  d->storedField.assign(d->frameBytes, 0);
  d->currentField.assign(d->frameBytes, 0);
}

// Returns 1 when two fields were woven together and 0 when one field was interpolated. Either way
// the full frame replaces the field in the current buffer.
int AssembleFieldFrame(_VDecStruct* d) {
  // Called with the frame size restored; the field was decoded with
  // fieldRows rows in the field layout of the current picture.
  const int fieldRows = d->fieldRows;
  // Both layouts have the same width and so the same strides, which lets one stride serve source
  // and destination; only the plane offsets differ.
  const Layout fl = MakeLayout(d->width, fieldRows);
  const Layout out = MakeLayout(d->width, d->height);
  uint8_t* buf = d->current->buffer;
  // Reaches through the bottom margin of cr. The field must be copied out first because the output
  // overwrites buf.
  const size_t fieldBytes = fl.cr + static_cast<size_t>(fl.chromaStride) * (fieldRows / 2 + 16);
  std::memcpy(d->currentField.data(), buf, std::min(fieldBytes, d->frameBytes));
  // A stored field of another size (a parameter set came between) cannot
  // pair with this one.
  const bool pairWithStored = d->sh.iFieldIndex == 1 && d->fieldStoreState == 5 &&
                              d->storedFieldWidth == d->width && d->storedFieldRows == fieldRows;
  int flag = 0;
  const int rows = d->height, crows = d->height / 2;
  const int w = d->width, cw = d->width / 2;
  // The engine codes 120-row pictures as 128; its fields carry 60 rows.
  const int repeat = d->height == 128 ? 60 : fieldRows;
  const int crepeat = d->height == 128 ? 30 : fieldRows / 2;
  if (pairWithStored) {
    const uint8_t* a = d->storedField.data();
    const uint8_t* b = d->currentField.data();
    AssemblePlane(buf + out.luma, a + fl.luma, b + fl.luma, out.stride, w, rows);
    AssemblePlane(buf + out.cb, a + fl.cb, b + fl.cb, out.chromaStride, cw, crows);
    AssemblePlane(buf + out.cr, a + fl.cr, b + fl.cr, out.chromaStride, cw, crows);
    flag = 1;
    d->fieldStoreState = 0;
  } else {
    const bool first = d->sh.iFieldIndex == 0;
    // Saved before interpolation, which overwrites rows of currentField; a later second field must
    // be woven with the rows as decoded.
    std::memcpy(d->storedField.data(), d->currentField.data(), d->frameBytes);
    d->storedFieldWidth = d->width;
    d->storedFieldRows = fieldRows;
    uint8_t* f = d->currentField.data();
    InterpolatePlane(buf + out.luma, f + fl.luma, out.stride, w, rows, fieldRows, repeat, first);
    InterpolatePlane(buf + out.cb, f + fl.cb, out.chromaStride, cw, crows, fieldRows / 2, crepeat, first);
    InterpolatePlane(buf + out.cr, f + fl.cr, out.chromaStride, cw, crows, fieldRows / 2, crepeat, first);
    // State 5 means a first field is waiting for its partner; a second field without one leaves
    // nothing to pair.
    d->fieldStoreState = first ? 5 : 0;
    if (first) d->storedFieldFrameNum = d->current->frameNum;
  }
  return flag;
}

}  // namespace jv10dec

using jv10dec::_VDecStruct;
using jv10dec::AppendErrorMsg;

namespace {

constexpr int kMaxDim = jv10dec::kMaxMbDim * 16;

bool PpsSizeOk(const jv10dec::PpsRecord& p) {
  // Widening before adding 1 keeps a huge coded size from wrapping round to a small one.
  return uint64_t{p.iPicWidthInMBsMinus1} + 1 <= jv10dec::kMaxMbDim &&
         uint64_t{p.iPicHeightInMBsMinus1} + 1 <= jv10dec::kMaxMbDim;
}

// Walks the units until one completes a picture, returning 1 at once so that later units wait for
// the next call. A return of 0 means an error or that the input ran out. consumed is also advanced
// on errors, so the caller can resume beyond the failing unit.
int DecodeUnits(_VDecStruct* d, unsigned char** picture, unsigned short* width, unsigned short* height,
                const unsigned char* data, int* length, int* fieldFlag, size_t* consumed) {
  const size_t size = static_cast<size_t>(*length);
  size_t pos = 0;
  // A tail shorter than 5 bytes is left unconsumed.
  while (size - pos >= 5) {
    d->pictureComplete = false;
    const long hdr = jv10::FindStartCode(data, size, pos);
    if (hdr < 0) {
      *consumed = size;
      AppendErrorMsg(d, "extract nal header failed!\n");
      return 0;
    }
    const uint8_t header = data[hdr];
    // The type sits in bits 1 to 5 and the priority in the top two: 0x44 gives type 2, priority 1.
    d->nalType = (header >> 1) & 31;
    d->nalPriority = header >> 6;
    jv10::BitReader br(data + hdr + 1, size - static_cast<size_t>(hdr) - 1);
    // Reads the bit reader's position when called, so it has to run after parsing.
    auto done = [&] { *consumed = static_cast<size_t>(hdr) + 1 + br.bytes_used(); };
    if (d->nalType == 1) {
      jv10dec::PpsRecord p;
      const bool ok = jv10dec::ReadPPS(d, br, &p);
      done();
      if (!ok) {
        AppendErrorMsg(d, "Read pps error!\n");
        return 0;
      }
      const int mbw = static_cast<int>(p.iPicWidthInMBsMinus1 + 1);
      const int mbh = static_cast<int>(p.iPicHeightInMBsMinus1 + 1);
      if (!PpsSizeOk(p) || mbw * 16 > d->allocWidth || mbh * 16 > d->allocHeight) {
        AppendErrorMsg(d, "pps new param error!\n");
        return 0;
      }
      // Stored only after the size check, so a set larger than the allocation is not activated
      // here.
      d->pps[p.ppsId] = p;
      d->currentPps = &d->pps[p.ppsId];
      if (mbw != d->mbWidth || mbh != d->mbHeight) {
        d->mbWidth = mbw;
        d->mbHeight = mbh;
        jv10dec::UpdateDecParameters(d);
      }
    } else if (d->nalType == 2 || d->nalType == 3) {
      // Kept because the slice may change mbHeight for a field; it is restored below even when
      // decoding fails.
      const int frameMbHeight = d->mbHeight;
      const int ok = jv10dec::DecodeSlice(d, br);
      done();
      // The control byte lasts for one slice at most.
      d->controlByte = 0;
      const bool field = d->sh.iSliceType == 1 && d->sh.iFieldMode == 1;
      // Must be read before UpdateDecParameters puts height back to the full frame.
      if (field) d->fieldRows = d->height;
      if (d->mbHeight != frameMbHeight) {
        d->mbHeight = frameMbHeight;
        jv10dec::UpdateDecParameters(d);
      }
      if (!ok) {
        AppendErrorMsg(d, "Decode Slice Corrupt!\n");
        return 0;
      }
      // A decoded frame picture cancels any first field still waiting for its partner.
      if (field) *fieldFlag = jv10dec::AssembleFieldFrame(d);
      else d->fieldStoreState = 0;
    } else {
      // For an unknown type the next call resumes right after the header byte.
      done();
      *consumed = static_cast<size_t>(hdr) + 1;
      AppendErrorMsg(d, "unsupport nal type! \n");
      return 0;
    }
    pos = *consumed;
    if (d->pictureComplete) {
      // frames[3] keeps a full copy, margins included, of the latest completed picture with slice
      // type 1; other types leave it and its frameNum alone.
      if (d->sh.iSliceType == 1) std::memcpy(d->frames[3].buffer, d->current->buffer, d->frameBytes);
      d->frames[3].frameNum = d->sh.iSliceType == 1 ? d->current->frameNum : d->frames[3].frameNum;
      *picture = d->current->buffer;
      *width = static_cast<unsigned short>(d->width);
      *height = static_cast<unsigned short>(d->height);
      d->waitingForI = false;
      return 1;
    }
  }
  *consumed = pos;
  return 0;
}

}  // namespace

// Reads the first unit as a parameter set to size the decoder. length is not changed, so the same
// bytes can be passed to DecodeV3 afterwards.
extern "C" int DecInitV3(_VDecParamV3Struct* param, void** handle, const unsigned char* data, int* length) {
  if (!handle) return 0;
  *handle = nullptr;
  if (!param || !data || !length || *length <= 0) return 0;
  try {
    auto* d = new (std::nothrow) _VDecStruct();
    if (!d) return 0;
    // A missing kernel set is folded into hdr = -1, so that it shares the cleanup below.
    const long hdr = jv10dec::DecInitCPUFun(d, param->cpuType) ? jv10::FindStartCode(data, static_cast<size_t>(*length), 0) : -1;
    jv10dec::PpsRecord p;
    bool ok = hdr >= 0;
    if (ok) {
      jv10::BitReader br(data + hdr + 1, static_cast<size_t>(*length) - static_cast<size_t>(hdr) - 1);
      ok = jv10dec::ReadPPS(d, br, &p) && PpsSizeOk(p);
    }
    if (ok) {
      d->mbWidth = static_cast<int>(p.iPicWidthInMBsMinus1 + 1);
      d->mbHeight = static_cast<int>(p.iPicHeightInMBsMinus1 + 1);
      // The caller's size acts as a minimum capacity: a 176-wide stream with a request of 352
      // allocates 352. The result is written back to param.
      d->allocWidth = std::max<int>(d->mbWidth * 16, param->width);
      d->allocHeight = std::max<int>(d->mbHeight * 16, param->height);
      ok = d->allocWidth <= kMaxDim && d->allocHeight <= kMaxDim;
    }
    if (!ok) {
      delete d;
      return 0;
    }
    param->width = static_cast<uint16_t>(d->allocWidth);
    param->height = static_cast<uint16_t>(d->allocHeight);
    d->pps[p.ppsId] = p;
    d->currentPps = &d->pps[p.ppsId];
    try {
      jv10dec::AllocateDecoder(d);
    } catch (const std::bad_alloc&) {
      delete d;
      return 0;
    }
    d->ringIndex = 0;
    d->current = &d->frames[0];
    d->reference = &d->frames[1];
    // Has to follow AllocateDecoder, because the plane pointers are offsets into its buffers.
    jv10dec::UpdateDecParameters(d);
    d->waitingForI = true;
    *handle = d;
    return 1;
  } catch (...) {
    return 0;
  }
}

// length holds the bytes available on entry and the bytes consumed on return. The picture points
// into decoder-owned memory, and fieldFlag is written only when a field is assembled, so the
// caller should preset it.
extern "C" int DecodeV3(void* handle, unsigned char** picture, unsigned short* width, unsigned short* height,
                        const unsigned char* data, int* length, char* errorText, int* fieldFlag) {
  if (!handle || !picture || !width || !height || !length) return 0;
  auto* d = static_cast<_VDecStruct*>(handle);
  *picture = nullptr;
  if (*length < 0 || (!data && *length > 0)) {
    *length = 0;
    return 0;
  }
  int unusedFlag = 0;
  size_t consumed = 0;
  int r = 0;
  // Exceptions must not cross the C interface, so a throw becomes a failed call.
  try {
    r = DecodeUnits(d, picture, width, height, data, length, fieldFlag ? fieldFlag : &unusedFlag, &consumed);
  } catch (...) {
    r = 0;
  }
  *length = static_cast<int>(std::min<size_t>(consumed, static_cast<size_t>(*length)));
  // Success skips the error text, leaving collected messages for the next failing call that
  // supplies a buffer.
  if (r == 1) return 1;
  *picture = nullptr;
  d->controlByte = 0;
  if (errorText) jv10dec::GetLastErrorMsg(d, errorText);
  return 0;
}

extern "C" int DecUnInitV3(void* handle) {
  if (!handle) return 0;
  delete static_cast<_VDecStruct*>(handle);
  return 1;
}

// Method 0 stores one byte that stays until the next slice or failed decode; other methods and
// null arguments are ignored, yet still return 1.
extern "C" int DecCallMethodTypeV3(void* handle, int method, void* value, ...) {
  if (handle && method == 0 && value) static_cast<_VDecStruct*>(handle)->controlByte = *static_cast<const uint8_t*>(value);
  return 1;
}
