// TEST ONLY: a stand-in codec behind IPlovaEncoder/IPlovaDecoder so the
// packet, control and state machine paths can be tested without a real codec.
// The shipped library never uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec_iface.h"

namespace plova::testing {

struct StandInSettings {
  int frameBytes = 2500;   // size of every coded frame
  int keyPeriod = 6;       // every keyPeriod-th coded frame is a key frame
  bool openFails = false;  // Open() returns 0
  bool emitNothing = false;
};

// Shared by every stand-in created afterwards; tests reset it in SetUp.
StandInSettings& StandIn();
// Frame indices the stand-in decoders accepted, in order.
std::vector<int>& StandInDecoded();

// Byte k of coded frame `index`.
uint8_t StandInByte(int index, int k);

PlovaCodecFactory StandInFactory();

}  // namespace plova::testing
