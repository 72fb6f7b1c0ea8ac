// The public entry points before any global set-up, each in a process of
// its own: they answer, they do not crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/encoder_api.h"
#include "api/lumo_decoder.h"
#include "csp/csp.h"
#include "api_test_util.h"
#include "dec_test_util.h"
#include "kernels/global.h"

namespace {

using fk_api_test::decode_all;
using fk_api_test::make_encoder;
using fk_api_test::qcif_stream;

// Each death test below runs its statement in a process where nothing has
// set anything up.
class FreshProcess : public ::testing::Test {
 protected:
  // On the host the statement runs in a newly executed copy of this program.
  // Under emulation, where a copy cannot be executed, it runs in a fork of a
  // process that set nothing up: this binary holds no other tests.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, HANDSET_HOST_TESTS ? "threadsafe" : "fast"); }
};

TEST_F(FreshProcess, EncoderCallsBeforeGlobalSetUpAnswerWithoutCrashing) {
  EXPECT_EXIT(
      {
        int bad = 0;
        bad |= lumo_encoder_global_delete() != 0;  // nothing to drop
        lumo_encoder e = make_encoder(64, 48);
        bad |= lumo_encoder_open(&e) != -1;
        bad |= e.context != nullptr;
        std::vector<uint8_t> out(1 << 16);
        lumo_picture pic{};
        bad |= lumo_encoder_encode(&e, out.data(), 1 << 16, &pic) != -1;
        bad |= lumo_encoder_close(&e) != 0;
        bad |= lumo_global_count(LUMO_SIDE_ENCODER) != 0;
        std::exit(bad ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, DecoderCallsBeforeGlobalSetUpAnswerWithoutCrashing) {
  EXPECT_EXIT(
      {
        int bad = 0;
        bad |= lumo_decoder_global_delete() != 0;
        lumo_decoder d{};
        d.width = 176;
        d.height = 144;
        bad |= lumo_decoder_open(&d) != -1;  // no tables: refused, not grey
        bad |= d.context != nullptr;
        const auto s = qcif_stream();
        int used = 5;
        bad |= lumo_decoder_decode(&d, nullptr, &used, s.data(), static_cast<int>(s.size())) != 0;
        bad |= used != 0;
        bad |= lumo_decoder_close(&d) != 0;
        bad |= lumo_global_count(LUMO_SIDE_DECODER) != 0;
        std::exit(bad ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, PictureHandOverBeforeGlobalSetUpAnswersWithoutCrashing) {
  EXPECT_EXIT(
      {
        int bad = 0;
        xx_picture dec;
        xx_picture_malloc(&dec, 32, 32, 32, 32, XX_CSP_I420);
        for (int code : {XX_CSP_I420, XX_CSP_YUYV, XX_CSP_BGR, XX_CSP_RGB32}) {
          lumo_picture out;
          lumo_picture_malloc(&out, 30, 30, code);
          xx_picture o = framekit::to_xx_picture(out);
          bad |= lumo_picture_output(&o, &dec) != 0;
          if (code == XX_CSP_YUYV || code == XX_CSP_I420) bad |= lumo_picture_input(&dec, &out) != 0;
          lumo_picture_free(&out);
        }
        xx_picture_free(&dec);
        std::exit(bad ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, DeletesOfOneSideLeaveTheOtherSideWorking) {
  EXPECT_EXIT(
      {
        int bad = 0;
        bad |= lumo_decoder_global_init() != 0;
        bad |= lumo_encoder_global_delete() != 0;  // the encoder side holds nothing
        lumo_decoder d{};
        d.width = 176;
        d.height = 144;
        bad |= lumo_decoder_open(&d) != 0;
        const auto s = qcif_stream();
        const auto md5s = decode_all(&d, s);
        const auto want = framekit::test::read_lines(std::string(FK_DEC_FIXTURES) + "/qcif_qp26.md5");
        bad |= md5s != want;
        lumo_decoder_close(&d);
        lumo_encoder e = make_encoder(64, 48);
        bad |= lumo_encoder_open(&e) != -1;  // only the decoder side is set up
        lumo_decoder_global_delete();
        std::exit(bad ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
