/*
 * Builds repeatable H.264 test streams by computing I420 pictures from the frame index and running
 * them through OpenH264. encode_stream passes synth_picture as the source to encode_pictures,
 * which requests pictures in index order into one reused buffer and appends the encoded bytes to a
 * single vector. An empty vector reports failure.
 */
#include "dec_streamgen.h"

#include <wels/codec_api.h>

#include <cstring>

namespace framekit::test {

namespace {

// Keeps no state, so the same coordinates give the same noise on every run.
uint32_t hash32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

}  // namespace

void synth_picture(const StreamSpec& spec, int index, std::vector<uint8_t>* i420) {
  const int w = spec.width, h = spec.height;
  // Chroma sizes round up, so an odd width of 175 gives 88 samples; encode_pictures must use the
  // same rounding to find the planes.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  i420->assign(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch, 0);
  uint8_t* y = i420->data();
  uint8_t* u = y + static_cast<size_t>(w) * h;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  // A textured background panning diagonally, a disc moving the other way,
  // and a little noise, so that motion search, sub-sample vectors, intra
  // modes and residual all occur.
  const int pan_x = index * spec.motion * 3 / 2, pan_y = index * spec.motion;
  // With w 176 and motion 1, the centre starts at 156, moves left 5 per frame and wraps after 216
  // positions, by which time the disc has left the picture.
  const int disc_x = w - 20 - (index * spec.motion * 5) % (w + 40);
  const int disc_y = h / 2 + ((index * 7) % 21) - 10;
  for (int r = 0; r < h; r++) {
    for (int c = 0; c < w; c++) {
      const int sx = c + pan_x, sy = r + pan_y;
      int val = ((sx / 8 + sy / 8) & 1) ? 170 : 70;
      val += ((sx * 3 + sy * 5) & 31) - 16;
      // Hashed from panned coordinates, this noise travels with the background and stays
      // predictable by motion; the later noise also hashes index, so it changes from frame to
      // frame.
      val += static_cast<int>(hash32(static_cast<uint32_t>(sx * 7919 + sy * 104729)) % 9) - 4;
      const int dx = c - disc_x, dy = r - disc_y;
      // Brightness falls from 230 at the centre to 131 at the rim, where the squared distance is
      // 399.
      if (dx * dx + dy * dy < 400) val = 230 - (dx * dx + dy * dy) / 4;
      val += static_cast<int>(hash32(static_cast<uint32_t>(index * 1000003 + r * 1009 + c)) % 5) - 2;
      y[r * w + c] = static_cast<uint8_t>(val < 0 ? 0 : (val > 255 ? 255 : val));
    }
  }
  for (int r = 0; r < ch; r++) {
    for (int c = 0; c < cw; c++) {
      // Chroma has half the resolution, so it pans half as far to stay with the luma.
      const int sx = c + pan_x / 2, sy = r + pan_y / 2;
      u[r * cw + c] = static_cast<uint8_t>(128 + ((sx * 2) & 63) - 32);
      v[r * cw + c] = static_cast<uint8_t>(128 + ((sy * 3 + sx) & 47) - 24);
    }
  }
}

std::vector<uint8_t> encode_stream(const StreamSpec& spec) {
  return encode_pictures(spec, [&spec](int index, std::vector<uint8_t>* i420) {
    synth_picture(spec, index, i420);
  });
}

std::vector<uint8_t> encode_pictures(const StreamSpec& spec, const PictureSource& source) {
  std::vector<uint8_t> out;
  ISVCEncoder* enc = nullptr;
  if (WelsCreateSVCEncoder(&enc) != 0 || !enc) return out;
  SEncParamExt p;
  enc->GetDefaultParams(&p);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = spec.width;
  p.iPicHeight = spec.height;
  p.fMaxFrameRate = 30.0f;
  // A bitrate of 0 turns rate control off, leaving spec.qp to set the quantiser.
  p.iRCMode = spec.bitrate > 0 ? RC_BITRATE_MODE : RC_OFF_MODE;
  p.iTargetBitrate = spec.bitrate > 0 ? spec.bitrate : 1000000;
  p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  p.bEnableFrameSkip = false;
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  p.iNumRefFrame = 1;
  p.uiIntraPeriod = static_cast<unsigned>(spec.intra_period);
  p.iEntropyCodingModeFlag = spec.cabac ? 1 : 0;
  p.iMultipleThreadIdc = 1;
  p.bEnableDenoise = false;
  p.bEnableBackgroundDetection = false;
  p.bEnableAdaptiveQuant = false;
  p.bEnableSceneChangeDetect = false;
  p.bEnableLongTermReference = false;
  p.iLoopFilterDisableIdc = spec.loop_filter;
  p.iMinQp = 0;
  p.iMaxQp = 51;
  SSpatialLayerConfig& l = p.sSpatialLayers[0];
  l.iVideoWidth = spec.width;
  l.iVideoHeight = spec.height;
  l.fFrameRate = 30.0f;
  l.iSpatialBitrate = p.iTargetBitrate;
  l.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  l.iDLayerQp = spec.qp;
  l.uiProfileIdc = spec.cabac ? PRO_MAIN : PRO_BASELINE;
  if (spec.slices > 1) {
    l.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
    l.sSliceArgument.uiSliceNum = static_cast<unsigned>(spec.slices);
  } else {
    l.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  }
  if (enc->InitializeExt(&p) != 0) {
    WelsDestroySVCEncoder(enc);
    return out;
  }
  int video_format = videoFormatI420;
  enc->SetOption(ENCODER_OPTION_DATAFORMAT, &video_format);

  std::vector<uint8_t> pic;
  const int cw = (spec.width + 1) / 2, ch = (spec.height + 1) / 2;
  for (int i = 0; i < spec.frames; i++) {
    // Plane pointers are taken after this call because filling pic may reallocate it.
    source(i, &pic);
    SSourcePicture src;
    std::memset(&src, 0, sizeof(src));
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = spec.width;
    src.iPicHeight = spec.height;
    src.iStride[0] = spec.width;
    src.iStride[1] = src.iStride[2] = cw;
    src.pData[0] = pic.data();
    src.pData[1] = pic.data() + static_cast<size_t>(spec.width) * spec.height;
    src.pData[2] = src.pData[1] + static_cast<size_t>(cw) * ch;
    src.uiTimeStamp = static_cast<long long>(i) * 33;
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    // Clearing out discards earlier frames as well, so a partial stream is never returned; break
    // still reaches the encoder's cleanup.
    if (enc->EncodeFrame(&src, &info) != cmResultSuccess) {
      out.clear();
      break;
    }
    for (int li = 0; li < info.iLayerNum; li++) {
      const SLayerBSInfo& layer = info.sLayerInfo[li];
      int bytes = 0;
      // A layer's units lie back to back in pBsBuf, so lengths 15, 8 and 900 become one copy of
      // 923 bytes.
      for (int n = 0; n < layer.iNalCount; n++) bytes += layer.pNalLengthInByte[n];
      out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + bytes);
    }
  }
  enc->Uninitialize();
  WelsDestroySVCEncoder(enc);
  return out;
}

}  // namespace framekit::test
