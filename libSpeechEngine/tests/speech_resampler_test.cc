// The echo canceller's rate converter: exact piece counts for every rate pair, the copy at
// equal rates, and a tone that keeps its level and frequency through a conversion and back.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "libSpeechEngine/dsp/SpeechResampler.h"

namespace VELM_AACLIB_SDK {
namespace {

TEST(SpeechResampler, TenMsPiecesMapExactlyForEveryPair) {
  const int rates[] = {8000, 16000, 32000, 44100, 48000, 96000};
  auto s = std::make_unique<SpeechResampler>();
  std::vector<std::int16_t> in(1920, 1000), out(2000);
  for (int a : rates) {
    for (int b : rates) {
      ASSERT_EQ(SpeechResamplerInit(s.get(), a, b), 0) << a << " -> " << b;
      for (int piece = 0; piece < 7; ++piece) {
        // 10 and 20 ms alternating.
        const int n = (piece % 2 == 0 ? 1 : 2) * a / 100;
        ASSERT_EQ(SpeechResamplerProcess(s.get(), out.data(), in.data(), n), n * b / a)
            << a << " -> " << b << " piece " << piece;
      }
      // A constant settles to itself (unity at DC).
      EXPECT_NEAR(out[b / 100 - 1], 1000, 2) << a << " -> " << b;
    }
  }
}

TEST(SpeechResampler, EqualRatesCopyWithoutDelay) {
  auto s = std::make_unique<SpeechResampler>();
  ASSERT_EQ(SpeechResamplerInit(s.get(), 16000, 16000), 0);
  std::vector<std::int16_t> in(160), out(160);
  for (int i = 0; i < 160; ++i) in[i] = static_cast<std::int16_t>(i * 37 - 3000);
  EXPECT_EQ(SpeechResamplerProcess(s.get(), out.data(), in.data(), 160), 160);
  EXPECT_EQ(out, in);
  // An unsupported pair is refused and the state copies.
  EXPECT_EQ(SpeechResamplerInit(s.get(), 0, 16000), -1);
  EXPECT_EQ(SpeechResamplerProcess(s.get(), out.data(), in.data(), 160), 160);
  EXPECT_EQ(out, in);
}

TEST(SpeechResampler, ToneSurvivesDownAndUp) {
  auto down = std::make_unique<SpeechResampler>();
  auto up = std::make_unique<SpeechResampler>();
  ASSERT_EQ(SpeechResamplerInit(down.get(), 48000, 32000), 0);
  ASSERT_EQ(SpeechResamplerInit(up.get(), 32000, 48000), 0);
  const double pi = 3.14159265358979323846;
  std::vector<std::int16_t> in(48000), mid(32000), out(48000);
  for (int i = 0; i < 48000; ++i) in[i] = static_cast<std::int16_t>(10000.0 * std::sin(2 * pi * 1000.0 * i / 48000));
  int m = 0, o = 0;
  for (int p = 0; p < 100; ++p) m += SpeechResamplerProcess(down.get(), mid.data() + m, in.data() + p * 480, 480);
  for (int p = 0; p < 100; ++p) o += SpeechResamplerProcess(up.get(), out.data() + o, mid.data() + p * 320, 320);
  ASSERT_EQ(o, 48000);
  // Each stage delays by its filter's half width; the best alignment within 64 samples is the
  // pair's delay.
  double best = -1e9;
  for (int delay = 0; delay < 64; ++delay) {
    double err = 0, sig = 0;
    for (int i = 4800; i < 48000; ++i) {
      const double d = out[i] - in[i - delay];
      err += d * d;
      sig += double(in[i - delay]) * in[i - delay];
    }
    best = std::max(best, 10 * std::log10(sig / std::max(err, 1e-9)));
  }
  EXPECT_GT(best, 30.0) << "the round trip keeps the tone";
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
