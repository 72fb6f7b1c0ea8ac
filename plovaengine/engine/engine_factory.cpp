#include "engine_factory.h"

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

}  // namespace plova
