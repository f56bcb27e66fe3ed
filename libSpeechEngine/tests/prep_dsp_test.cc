// The HLS stage: quiet frames pass, loud frames arm it, and the residual replaces the input only
// once the reduction counter has passed 20.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "libSpeechEngine/dsp/PrepDsp.h"

using namespace VELM_AACLIB_SDK;

namespace {

// 2000 Hz at 16 kHz is 8 samples per cycle, and `from` carries the phase across frames.
std::vector<std::int16_t> HlsTone(int n, double amplitude, int from) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    s[static_cast<std::size_t>(i)] =
        static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * 2000.0 * (from + i) / 16000.0));
  }
  return s;
}

}  // namespace

TEST(PrepDsp, QuietFramesPassLoudFramesAdaptFromTheSeventeenthAndReplaceLater) {
  auto s = std::make_unique<PrepDspState>();
  // Duration, rate and channels are set before PrepDspInit, and together give the frame length
  // used below: 20 ms at 16 kHz is 320 samples.
  s->durationMs = 20;
  s->sampleRate = 16000;
  s->channels = 1;
  PrepDspInit(s.get(), 0.0f);
  std::vector<std::int16_t> out(320);
  for (int f = 0; f < 20; ++f) {
    const auto quiet = HlsTone(320, 300, f * 320);
    PrepDspProcess(s.get(), quiet.data(), quiet.data(), 320, out.data());
    ASSERT_EQ(out, quiet) << f;
  }
  EXPECT_EQ(s->runCounter, 0);
  int firstAdapt = -1, firstReplace = -1;
  for (int f = 1; f <= 60; ++f) {
    const auto loud = HlsTone(320, 30000, f * 320);
    // The weight is saved before each call, so the first frame that changes it can be told apart
    // from those that leave it alone.
    const float w2 = s->w2;
    PrepDspProcess(s.get(), loud.data(), loud.data(), 320, out.data());
    if (firstAdapt < 0 && s->w2 != w2) firstAdapt = f;
    if (firstReplace < 0 && out != loud) {
      firstReplace = f;
      EXPECT_GT(s->reductionCounter, 20);
    }
    // Together with the check at the first replacement this pins the threshold from both sides.
    if (firstReplace < 0) EXPECT_LE(s->reductionCounter, 20) << f;
  }
  EXPECT_EQ(firstAdapt, 17);
  // This also fails when no frame was replaced, since `firstReplace` is then still -1.
  EXPECT_GT(firstReplace, firstAdapt);
}
