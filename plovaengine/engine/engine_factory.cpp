/*
 * Picks the codec factories at build time; without PLOVA_HAVE_JV10 the first has null makers,
 * which callers must test.
 */
#include "engine_factory.h"

#include "vp8_codec.h"
#if PLOVA_HAVE_JV10
#include "jv10_codec.h"
#endif

namespace plova {

PlovaCodecFactory ShippedCodecFactory() {
#if PLOVA_HAVE_JV10
  return Jv10CodecFactory();
#else
  return PlovaCodecFactory{};
#endif
}

PlovaCodecFactory ShippedVp8Factory() { return Vp8CodecFactory(); }

}  // namespace plova
