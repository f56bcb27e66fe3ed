// The echo canceller's adaptive filter: transparency without far end, convergence on a simple
// echo path, reset on request and after divergence, and the rotation of the weight constraint.

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "libSpeechEngine/aecmaec/Aecmaec.h"
#include "libSpeechEngine/aecmaec/BlockAdaptiveFilter.h"
#include "libSpeechEngine/dsp/RealFft.h"

namespace VELM_AACLIB_SDK {
namespace {

struct AecFilterFixture : testing::Test {
  std::unique_ptr<BlockAdaptiveFilter> filter = std::make_unique<BlockAdaptiveFilter>();
  std::uint32_t seed = 777;
  void SetUp() override {
    std::int32_t status = 0;
    AecmaecInstance* inst = Aecmaec_Create(&status, 0);
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(Aecmaec_Init(inst, 16000, 16000, 16000, 0), 0);
    *filter = *inst->filter;  // the state as initialisation leaves it
    Aecmaec_Free(inst);
  }
  std::int16_t Noise(int amplitude) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::int16_t>(static_cast<int>((seed >> 16) % (2 * amplitude + 1)) - amplitude);
  }
  // Runs blocks of far noise whose echo (half amplitude, 10 samples later) is the near input;
  // returns the echo return loss enhancement of the last 50 blocks in dB.
  double RunEcho(int blocks, std::vector<std::int16_t>& farLine) {
    double in = 0, out = 0;
    std::int16_t near[64], far[64], o[64], echo[64];
    for (int b = 0; b < blocks; ++b) {
      for (int i = 0; i < 64; ++i) {
        far[i] = Noise(8000);
        farLine.push_back(far[i]);
        const std::size_t at = farLine.size() - 1;
        near[i] = at >= 10 ? static_cast<std::int16_t>(farLine[at - 10] / 2) : 0;
      }
      BlockAdaptiveFilterProcess(filter.get(), near, far, o, echo);
      if (b >= blocks - 50) {
        for (int i = 0; i < 64; ++i) {
          in += double(near[i]) * near[i];
          out += double(o[i]) * o[i];
        }
      }
    }
    return 10 * std::log10(in / (out + 1));
  }
};

TEST_F(AecFilterFixture, SilentFarEndIsTransparent) {
  std::int16_t near[64], far[64] = {}, o[64], echo[64];
  for (int b = 0; b < 20; ++b) {
    for (auto& v : near) v = Noise(5000);
    BlockAdaptiveFilterProcess(filter.get(), near, far, o, echo);
    for (int i = 0; i < 64; ++i) {
      ASSERT_NEAR(o[i], near[i], 1) << "block " << b << " sample " << i;
      ASSERT_NEAR(echo[i], 0, 1);
    }
  }
  for (float w : filter->W) ASSERT_EQ(w, 0.0f);
}

TEST_F(AecFilterFixture, ConvergesAndResetsOnRequest) {
  std::vector<std::int16_t> farLine;
  const double erle = RunEcho(400, farLine);
  EXPECT_GT(erle, 15.0) << "a 10-sample echo path is learnt";
  filter->resetRequest = 1;
  std::int16_t near[64], far[64], o[64], echo[64];
  for (int i = 0; i < 64; ++i) {
    far[i] = Noise(8000);
    near[i] = Noise(3000);
  }
  BlockAdaptiveFilterProcess(filter.get(), near, far, o, echo);
  EXPECT_EQ(filter->resetRequest, 0);
  for (int i = 0; i < 64; ++i) ASSERT_NEAR(o[i], near[i], 1) << "the output right after a reset is the input";
}

TEST_F(AecFilterFixture, FiftyDivergentBlocksReset) {
  std::int16_t near[64] = {}, far[64], o[64], echo[64];
  for (int b = 1; b <= 50; ++b) {
    // A filter that predicts a loud echo the microphone does not hear.
    for (int k = 0; k < 8 * 128; ++k) filter->W[k] = 1.0f;
    for (auto& v : far) v = Noise(8000);
    BlockAdaptiveFilterProcess(filter.get(), near, far, o, echo);
    if (b < 50) ASSERT_EQ(filter->divergenceCount, b);
  }
  EXPECT_EQ(filter->divergenceCount, 0);
  for (float w : filter->W) ASSERT_EQ(w, 0.0f);
}

TEST_F(AecFilterFixture, ConstraintVisitsPartitionZeroAndOneOtherPerBlock) {
  AecRealFftTablesFill();
  // Weights whose time-domain form fills all 128 taps.
  for (int j = 0; j < 8; ++j) {
    float* w = filter->W + j * 128;
    for (int k = 0; k < 128; ++k) w[k] = static_cast<float>(Noise(100));
    Fft128Forward(w, 128);
  }
  auto constrained = [&](int j) {
    float t[128];
    std::memcpy(t, filter->W + j * 128, sizeof(t));
    Fft128Inverse(t, 128);
    double tail = 0;
    for (int i = 64; i < 128; ++i) tail += std::fabs(t[i]);
    return tail < 1e-2;
  };
  std::int16_t near[64] = {}, far[64] = {}, o[64], echo[64];
  BlockAdaptiveFilterProcess(filter.get(), near, far, o, echo);  // block count 1: partition 2
  for (int j = 0; j < 8; ++j) EXPECT_EQ(constrained(j), j == 0 || j == 2) << "partition " << j;
  for (int b = 2; b <= 7; ++b) BlockAdaptiveFilterProcess(filter.get(), near, far, o, echo);
  for (int j = 0; j < 8; ++j) EXPECT_TRUE(constrained(j)) << "partition " << j << " after 7 blocks";
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
