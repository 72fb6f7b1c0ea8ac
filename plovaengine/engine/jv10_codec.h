// Both JV10 codec classes, as the shipped library builds its calls.
#pragma once

#include "codec_iface.h"
#include "jv10_dec.h"
#include "jv10_enc.h"

namespace plova {

PlovaCodecFactory Jv10CodecFactory();

}  // namespace plova
