// The mixer node: track weight ramps, inputs left out, the speaker switch with playout sources
// and comfort noise, output conversion for a downstream format, the output weight, the post-mix
// gain control and acoustic-loop detection (with a stand-in fingerprint analyser).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "libSpeechEngine/mix.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libSpeechEngine/tests/support/TestBuffers.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/StrmType.h"

using namespace VELM_AACLIB_SDK;

namespace {

// That is 960 frames of two values, 3840 bytes.
constexpr int kMixFrameValues = 1920;  // 20 ms of 48000-Hz stereo

// What an input delivers at one pull.
struct MixInputFrame {
  std::vector<std::int16_t> samples;  // interleaved at 48000 Hz stereo
  std::uint64_t uin = 0;
  bool eos = false;
};

// Plays the mixer's neighbours in the graph. Upstream, each pin is a function called once per
// pull, so a test can change the sound or the user between pulls; a pin without a function fails
// like an input without data. Downstream, it lists the formats a test has put in.
class MixNotify final : public CParserNotify {
 public:
  int DeliverOutput(int, CDatBuf*) override { return -1; }
  int GetOutputBuffer(int, CDatBuf**) override { return -1; }
  int GetInputBuffer(int, CDatBuf** out) override {
    *out = VELM_AACLIB_SDK::testing::NewPayloadBuffer(19200);
    return 0;
  }
  int PullInput(int pin, CDatBuf* b, int) override {
    if (pin >= static_cast<int>(sources.size()) || !sources[pin]) return -1;
    const MixInputFrame f = sources[pin]();
    if (f.samples.empty() && !f.eos) return -1;
    std::memcpy(b->GetData(), f.samples.data(), f.samples.size() * 2);
    b->m_nLength = static_cast<std::int32_t>(f.samples.size() * 2);
    b->m_uFlags = DATBUF_FLAG_USERID | (f.eos ? DATBUF_FLAG_EOS : 0u);
    b->m_uUserIdLow = static_cast<std::uint32_t>(f.uin);
    b->m_uUserIdHigh = static_cast<std::uint32_t>(f.uin >> 32);
    return 0;
  }
  int SendUpstreamEvent(int, int, std::intptr_t, std::intptr_t) override { return 0; }
  int SendDownstreamEvent(int, int, std::intptr_t, std::intptr_t) override { return 0; }
  int GetDownstreamAvailableType(int, int index, CParStrmType** out) override {
    // The formats are asked for by rising index until this code ends the list. With an empty list
    // the first question ends it.
    if (index >= static_cast<int>(downstream.size())) return SP_ENG_NO_MORE_ITEMS;
    CPCMStrmType* t = nullptr;
    CPCMStrmType::CreateWithFormat(&t, downstream[index].first, downstream[index].second, 16,
                                   200000);
    *out = t;
    return 0;
  }
  std::vector<std::function<MixInputFrame()>> sources;
  std::vector<std::pair<int, int>> downstream;
};

// Only source 3 exists here, and it plays a constant 3000, so its part in the mix shows as a
// sample above the input's own value.
class MixObserver final : public CObserverPort {
 public:
  void ReInitRingbufSize(int) override {}
  const char* FormatSrcStatLine(int) override { return ""; }
  bool IsSrcOn(int src) override { return src == 3 && mixToPlayOn; }
  int ReadSrcRingBuf(int src, void* dst, int bytes, int, int) override {
    auto* out = static_cast<std::int16_t*>(dst);
    if (src != 3) return -1;
    for (int i = 0; i < bytes / 2; ++i) out[i] = 3000;
    return 0;
  }
  bool mixToPlayOn = false;
};

// A gain control that doubles the level: gain word 2 × unity, applied by the mixer's weights.
class DoublingGain final : public CGainControl {
 public:
  void Init(float, int, int, float, float, float) override {}
  void Process(std::int16_t*, int, AgcGainRecord* record) override { record->gainWord = 131070; }
};
// Counts the controls made, which lets a test tell a newly created one from one that was kept. It
// outlives a test, so it is set to 0 before use.
int g_mixGainCreated = 0;
std::unique_ptr<CGainControl> MakeDoublingGain() {
  ++g_mixGainCreated;
  return std::make_unique<DoublingGain>();
}

// Stand-in of the band fingerprint: per 64-sample hop, bit k tells whether sample 2k is above
// sample 2k + 1; the level is the hop's RMS in dB.
class SignFingerprint final : public CLoopFingerprint {
 public:
  int HopSamples() const override { return 64; }
  int Process(const std::int16_t* samples, int count, std::uint32_t* words, float* levels,
              int capacity) override {
    int n = 0;
    for (int i = 0; i < count; ++i) {
      pending_.push_back(samples[i]);
      if (pending_.size() == 64 && n < capacity) {
        std::uint32_t w = 0;
        double e = 0;
        for (int k = 0; k < 32; ++k) {
          if (pending_[2 * k] > pending_[2 * k + 1]) w |= 1u << k;
        }
        for (std::int16_t s : pending_) e += double(s) * s;
        words[n] = w;
        // The small addend keeps the logarithm finite for a silent hop, which comes out at -120
        // dB.
        levels[n] = static_cast<float>(10 * std::log10(e / 64 / (32768.0 * 32768.0) + 1e-12));
        ++n;
        pending_.clear();
      }
    }
    return n;
  }

 private:
  std::vector<std::int16_t> pending_;
};
// Each call makes an analyser of its own, so two streams never mix their pending samples.
std::unique_ptr<CLoopFingerprint> MakeSignFingerprint(int) {
  return std::make_unique<SignFingerprint>();
}

MixInputFrame MixConstant(std::int16_t v, std::uint64_t uin, int values = kMixFrameValues) {
  return {std::vector<std::int16_t>(static_cast<std::size_t>(values), v), uin, false};
}

// Runs one mixer with two inputs, pulled by hand. The observer, both factories and the
// size-warning count are shared by the whole process, so setup and teardown put them back;
// otherwise one test would leave pointers to its dead members, or its count, to the next.
class MixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CObserverPort::SetInstance(&observer_);
    CMix::ResetSizeWarningsForTesting();
    mix_.SetNotify(&notify_);
    mix_.SetInputCount(2);
    mix_.SetSpeakerMute(false);
    out_ = VELM_AACLIB_SDK::testing::NewPayloadBuffer(CMix::kOutConvBytes);
  }
  void TearDown() override {
    out_->Release();
    SetGainControlFactory(nullptr);
    CMix::SetFingerprintFactory(nullptr);
    CObserverPort::SetInstance(nullptr);
  }
  int Pull() {
    out_->m_uFlags = 0;
    out_->m_nLength = 0;
    // Flags, length and type are cleared before each pull, so what a test reads afterwards was set
    // by that pull.
    out_->SetStrmType(nullptr);
    return mix_.ProcessOutput(0, out_);
  }
  std::int16_t Sample(int i) const { return reinterpret_cast<std::int16_t*>(out_->GetData())[i]; }
  double Energy() const {
    double e = 0;
    for (int i = 0; i < out_->m_nLength / 2; ++i) e += double(Sample(i)) * Sample(i);
    return e;
  }

  VELM_AACLIB_SDK::testing::LogCollector log_;
  MixObserver observer_;
  MixNotify notify_;
  // Declared after the observer and the notifier, so it is destroyed before them and they outlive
  // its use of them.
  CMix mix_;
  CDatBuf* out_ = nullptr;
};

TEST_F(MixTest, TrackWeightRampsDownInEqualStepsAndAUserChangeResetsIt) {
  std::uint64_t uin = 5;
  // The source reads the user by reference, so setting the variable to 6 below changes the user at
  // the next pull.
  notify_.sources = {[&] { return MixConstant(1000, uin); }};
  mix_.StartParser();
  ASSERT_EQ(Pull(), 0);
  EXPECT_EQ(Sample(0), 1000);
  // Going from 1 to 0.5 in 1000 ms takes 50 frames of 20 ms, a step of 0.01 each.
  mix_.SetTrackWeight(5, 0, 0.5f, 1000.0f, 1000.0f);
  float previous = 1.0f;
  for (int k = 1; k <= 50; ++k) {
    ASSERT_EQ(Pull(), 0);
    const float w = mix_.CurrentWeightForTesting(0);
    EXPECT_NEAR(previous - w, 0.01f, 1e-5f) << k;
    previous = w;
  }
  EXPECT_NEAR(mix_.CurrentWeightForTesting(0), 0.5f, 1e-4f);
  Pull();
  EXPECT_NEAR(mix_.CurrentWeightForTesting(0), 0.5f, 1e-4f);  // held at the target
  EXPECT_NEAR(Sample(0), 500, 1);
  uin = 6;
  Pull();
  EXPECT_EQ(mix_.CurrentWeightForTesting(0), 1.0f);
  EXPECT_EQ(Sample(0), 1000);
  EXPECT_EQ(log_.Count("[INFO] UID Changed Reset TrackWeight[u64:5]-->[u64:6]"), 1);
}

TEST_F(MixTest, TenMillisecondInputIsLeftOutWhileTheOthersMix) {
  notify_.sources = {[] { return MixConstant(1000, 1); },
                     [] { return MixConstant(2000, 2, kMixFrameValues / 2); }};
  mix_.StartParser();
  ASSERT_EQ(Pull(), 0);
  EXPECT_EQ(out_->m_nLength, kMixFrameValues * 2);
  EXPECT_EQ(Sample(0), 1000);
  EXPECT_EQ(mix_.GetErrorBits() & 0x10, 0x10u);
  EXPECT_EQ(log_.Count("[WARNING] MixProcess -- the real size( 1920 ) is not equal to the "
                       "expected size( 3840 )"),
            1);
  // The first mismatch was logged by the pull above. These nine are the second to the tenth and
  // stay quiet; the eleventh logs again.
  for (int i = 0; i < 9; ++i) Pull();  // rate-limited: logged again at the tenth mismatch
  EXPECT_EQ(log_.Count("[WARNING] MixProcess"), 1);
  Pull();
  EXPECT_EQ(log_.Count("[WARNING] MixProcess"), 2);
}

TEST_F(MixTest, SpeakerOffSilencesPlayoutSourcesButComfortNoiseIsStillAdded) {
  notify_.sources = {[] { return MixConstant(1000, 1); }};
  observer_.mixToPlayOn = true;
  mix_.StartParser();
  ASSERT_EQ(Pull(), 0);
  EXPECT_GT(Sample(0), 1000);  // the source is mixed in
  mix_.SetSpeakerMute(true);
  ASSERT_EQ(Pull(), 0);
  EXPECT_EQ(Energy(), 0.0);
  mix_.SetDtxCng(-40.0f);
  mix_.SetGrCng(-40.0f);
  ASSERT_EQ(Pull(), 0);
  EXPECT_GT(Energy(), 0.0);
  // No input at all: the DTX stage fills the frame as well.
  notify_.sources = {[] { return MixInputFrame{}; }};
  mix_.SetGrCng(0.0f);
  ASSERT_EQ(Pull(), 0);
  EXPECT_GT(Energy(), 0.0);
}

TEST_F(MixTest, DownstreamOfFortyFourKilohertzMonoGetsConvertedFramesTheFirstTyped) {
  notify_.downstream = {{44100, 1}};
  notify_.sources = {[] { return MixConstant(1000, 1); }};
  mix_.StartParser();
  ASSERT_EQ(Pull(), 0);
  ASSERT_NE(out_->m_uFlags & DATBUF_FLAG_TYPE, 0u);
  ASSERT_NE(out_->m_pStrmType, nullptr);
  EXPECT_EQ(out_->m_pStrmType->Format().sampleRate, 44100);
  EXPECT_EQ(out_->m_pStrmType->Format().channels, 1);
  EXPECT_EQ(log_.Count(" Mix: Set Output Format [sr=44100, ch=1]"), 1);
  int total = out_->m_nLength;
  for (int i = 0; i < 49; ++i) {
    ASSERT_EQ(Pull(), 0);
    EXPECT_EQ(out_->m_uFlags & DATBUF_FLAG_TYPE, 0u);
    total += out_->m_nLength;
  }
  // Each frame should hold 882 samples, and 50 of them 44100, or 88200 bytes. The tolerance is 10
  // ms, which leaves room for the converter's start.
  EXPECT_NEAR(total, 44100 * 2, 2 * 441);  // one second of 44100-Hz mono
}

TEST_F(MixTest, OutputWeightScalesAndPostMixGainControlComesBackAfterAZero) {
  notify_.sources = {[] { return MixConstant(1000, 1); }};
  mix_.StartParser();
  mix_.SetOutputWeight(50);
  ASSERT_EQ(Pull(), 0);
  EXPECT_EQ(Sample(0), 500);
  mix_.SetOutputWeight(100);

  SetGainControlFactory(&MakeDoublingGain);
  g_mixGainCreated = 0;
  mix_.SetPostAgc(1, 6.0f);
  Pull();  // the gain reached at one frame weights the next
  Pull();
  EXPECT_EQ(g_mixGainCreated, 1);
  // The limit lies between the untouched 1000 and the doubled 2000.
  EXPECT_GT(Sample(0), 1500);
  // A target of 0 takes effect within one pull and drops the control, so the next non-zero target
  // has to make a second one.
  mix_.SetPostAgc(1, 0.0f);
  Pull();
  EXPECT_EQ(Sample(0), 1000);
  EXPECT_EQ(mix_.DisplayGainForTesting(), 0.0f);
  mix_.SetPostAgc(1, 6.0f);
  Pull();
  Pull();
  EXPECT_EQ(g_mixGainCreated, 2);
  EXPECT_GT(Sample(0), 1500);
  EXPECT_EQ(mix_.DisplayGainForTesting(), 6.0f);
}

TEST_F(MixTest, OwnOutputComingBackLaterIsSuspectedAsALoop) {
  CMix::SetFingerprintFactory(&MakeSignFingerprint);
  mix_.SetHowlingOn(1);
  // The loop: the mix's own output 7168 samples (about 150 ms) later; a noisy talker for 300 ms.
  constexpr int kLoopDelay = 7168;
  std::vector<std::int16_t> played;  // channel 0 of every output
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 3000.0f);
  int frame = 0;
  notify_.sources = {
      [&] {
        MixInputFrame f = MixConstant(0, 1);
        // The talker stops after 15 frames. From then on the sound is kept up only by the mix
        // returning to itself.
        if (frame < 15) {
          for (int i = 0; i < kMixFrameValues; i += 2) {
            f.samples[static_cast<std::size_t>(i)] = f.samples[static_cast<std::size_t>(i + 1)] =
                static_cast<std::int16_t>(noise(rng));
          }
        }
        return f;
      },
      [&] {
        MixInputFrame f = MixConstant(0, 2);
        const std::size_t start = static_cast<std::size_t>(frame) * 960;
        for (int i = 0; i < 960; ++i) {
          const std::size_t at = start + static_cast<std::size_t>(i);
          // The first test must come first, as the unsigned difference would wrap below the delay.
          // The returned sound starts in frame 7, at i = 448, since 6720 + 448 = 7168.
          if (at >= static_cast<std::size_t>(kLoopDelay) && at - kLoopDelay < played.size()) {
            f.samples[static_cast<std::size_t>(2 * i)] =
                f.samples[static_cast<std::size_t>(2 * i + 1)] = played[at - kLoopDelay];
          }
        }
        return f;
      }};
  mix_.StartParser();
  // Both sources read the frame number, so it moves on only after the pull and after the output is
  // stored. The loop ends at the first suspicion or after 150 frames, 3 s.
  for (; frame < 150 && mix_.LoopStateForTesting() == 0; ++frame) {
    ASSERT_EQ(Pull(), 0);
    for (int i = 0; i < 960; ++i) played.push_back(Sample(2 * i));
  }
  EXPECT_EQ(mix_.LoopStateForTesting(), 1);
  EXPECT_EQ(log_.Count("looping????"), 1);
}

TEST_F(MixTest, WithoutAFingerprintAnalyserNothingIsSuspected) {
  mix_.SetHowlingOn(1);  // no fingerprint analyser registered
  notify_.sources = {[] { return MixConstant(1000, 1); }};
  mix_.StartParser();
  for (int i = 0; i < 30; ++i) ASSERT_EQ(Pull(), 0);
  EXPECT_EQ(mix_.LoopStateForTesting(), 0);
}

}  // namespace
