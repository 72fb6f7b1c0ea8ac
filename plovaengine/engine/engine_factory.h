// The codecs the shipped library runs its calls with.
#pragma once

#include "codec_iface.h"

namespace plova {

// JV10 encoder and decoder; empty makers when the library was built without the codec.
PlovaCodecFactory ShippedCodecFactory();
// The VP8 encoder and decoder over libvpx, for calls that negotiate VP8.
PlovaCodecFactory ShippedVp8Factory();

}  // namespace plova
