/*
 * Fills a factory with two functions that each build a new, still closed JV10 encoder or decoder,
 * owned by the caller.
 */
#include "jv10_codec.h"

#include <memory>

namespace plova {

PlovaCodecFactory Jv10CodecFactory() {
  PlovaCodecFactory f;
  f.makeEncoder = [](const PlovaCodecInfo& info) -> std::unique_ptr<IPlovaEncoder> {
    return std::make_unique<CJV10Enc>(&info);
  };
  f.makeDecoder = [](int outFormat) -> std::unique_ptr<IPlovaDecoder> {
    return std::make_unique<CJV10Dec>(outFormat);
  };
  return f;
}

}  // namespace plova
