// The picture parameter set and slice header records, fields in stream
// order: what the encoder writes is what the decoder reads.
#pragma once

#include <cstdint>

namespace jv10 {

struct PpsRecord {
  uint32_t ppsId = 0;
  uint32_t iProfileID = 0;
  uint32_t iLog2MaxFrameNumMinus4 = 0;
  uint32_t iPocType = 0;
  uint32_t bReservedBit1 = 0;
  uint32_t iPicWidthInMBsMinus1 = 0;
  uint32_t iPicHeightInMBsMinus1 = 0;
  uint32_t iInterpolationType = 0;
  uint32_t iEntropyMode = 0;
  uint32_t bGlobalMotionFlag = 0;
  uint32_t bFrameCropFlag = 0;
  uint32_t iSliceGroupDest = 0;
  uint32_t bWeightedPredP = 0;
  uint32_t iWieghtedPredB = 0;
  int32_t iPicInitQPMinus26 = 0;
  int32_t iChromaQPIndexOffset = 0;
  uint32_t bEnableDeblock = 0;
  uint32_t iDeblockType = 0;
  int32_t iDeblockAlphaOffsetDiv2 = 0;
  int32_t iDeblockBetaOffsetDiv2 = 0;
  uint32_t bTransform8x8ModeFlag = 0;
  uint32_t iScalingMatrixIndex = 0;
  uint32_t bSVCPresentFlag = 0;
  uint32_t bMDCPresentFlag = 0;
  uint32_t bVUIPresentFlag = 0;
  uint32_t bReservedFlag = 0;
};

struct SliceHeader {
  uint32_t ppsId = 0;
  uint32_t iSliceType = 0;  // 0 P, 1 I
  uint32_t iFrameNum = 0;
  uint32_t iSliceReservedCode = 0;
  uint32_t iFieldMode = 0;
  uint32_t iFieldIndex = 0;
  uint32_t iRefType = 0;
  uint32_t iRefDistanceMinus1 = 0;
  int32_t iSliceQPDelta = 0;
  uint32_t iReservedFlag = 0;
};
}  // namespace jv10
