// The voice changer behind the data observer: when frames pass untouched, the missing-state
// line, noise suppression through the 32-kHz detour, format changes, pitch-word decoding, the
// echo chain on a tone burst, and the bounded behaviours (one frame out per call, a held gate
// block as silence, words taking effect at the next frame, the stop). Cases run in their own
// processes: the observer and the engine log are process-wide.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "libSpeechEngine/dsp/FftFrameProc.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libVELM/VELMDataObserver.h"
#include "libVELM/VoiceChanger.h"
#include "platform/Clock.h"
#include "tests/peer/audio/Corpus.h"

using namespace VELM_AACLIB_SDK;

namespace {

using Param = CVELMDataInterface::audio_param;

// A sawtooth on the left channel (and `right` times it on the right), continuing from `start`.
std::vector<std::int16_t> VoiceSaw(int frames, int channels, int rate, double hz, long start,
                                   double right = 1.0, double amplitude = 10000.0) {
  std::vector<std::int16_t> x(static_cast<size_t>(frames * channels));
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(start + i) * hz / rate;
    const double v = amplitude * (2.0 * (t - std::floor(t)) - 1.0);
    x[static_cast<size_t>(i * channels)] = static_cast<std::int16_t>(v);
    if (channels == 2) x[static_cast<size_t>(i * channels + 1)] = static_cast<std::int16_t>(v * right);
  }
  return x;
}

class VoiceChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    log_ = std::make_unique<VELM_AACLIB_SDK::testing::LogCollector>();
    obs_ = CVELMDataObserver::CreateInstance();
    obs_->SetRunningForTesting(true);
  }
  void TearDown() override {
    obs_->SetRunningForTesting(false);
    CVELMDataObserver::DestroyInstance();
    log_.reset();
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  // One frame through the observer's handler, in place.
  void Frame(std::vector<std::int16_t>* x, int rate, int channels) {
    const Param p{rate, channels, 16};
    obs_->VoiceChangeFunc(x->data(), static_cast<int>(x->size() * 2), &p);
  }
  VoiceChangeState* State() { return obs_->VoiceChangerForTesting().StateForTesting(); }
  int Count(const char* text) { return log_->Count(text); }

  platform::ManualClock clock_;
  std::unique_ptr<VELM_AACLIB_SDK::testing::LogCollector> log_;
  CVELMDataObserver* obs_ = nullptr;
};

TEST_F(VoiceChangeTest, FramesPassUntouchedWhileOffUnsetPausedOrStateless) {
  const auto original = VoiceSaw(960, 2, 48000, 200, 0);
  struct Case {
    const char* what;
    bool on;
    int pitch, effect;
    bool paused;
  } cases[] = {{"switch off", false, 7, 2, false},
               {"both words -1", true, -1, -1, false},
               {"pump paused", true, 7, 2, true}};
  for (const Case& c : cases) {
    ASSERT_EQ(obs_->SetVoiceChange(c.on, c.pitch, c.effect), 0) << c.what;
    EXPECT_EQ(obs_->IsVoiceChangeOn(), c.on) << c.what;
    obs_->SetPausedForTesting(c.paused);
    for (int i = 0; i < 5; ++i) {
      auto x = original;
      Frame(&x, 48000, 2);
      ASSERT_EQ(x, original) << c.what;
    }
    obs_->SetPausedForTesting(false);
  }
  // On, but without a state: the missing-state line for every frame, the frame untouched.
  ASSERT_EQ(obs_->SetVoiceChange(true, 7, 2), 0);
  obs_->VoiceChangerForTesting().DropStateForTesting();
  for (int i = 0; i < 3; ++i) {
    auto x = original;
    Frame(&x, 48000, 2);
    EXPECT_EQ(x, original);
  }
  EXPECT_EQ(Count("[Error]!! [Error]!! VoiceChangeFunc, pVoiceChange == NULL"), 3);
}

TEST_F(VoiceChangeTest, FortyFourKilohertzStereoSuppressesAtThirtyTwoAndTracksTheLeft) {
  ASSERT_EQ(obs_->SetVoiceChange(true, 1, -1), 0);
  // The left channel carries a 200-Hz sawtooth, the right one a much quieter copy.
  for (int call = 0; call < 40; ++call) {
    auto x = VoiceSaw(882, 2, 44100, 200, call * 882L, 0.05);
    Frame(&x, 44100, 2);
  }
  VoiceChangeState* s = State();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->nsRate, 32000);
  EXPECT_EQ(s->nsInitRate, 32000);
  EXPECT_EQ(s->nsFrameMs, 20);
  EXPECT_EQ(s->nsWayIn.inputRate, 44100);
  EXPECT_EQ(s->nsWayIn.outputRate, 32000);
  EXPECT_EQ(s->nsWayIn.channels, 2);
  EXPECT_EQ(s->nsWayBack.inputRate, 32000);
  EXPECT_EQ(s->nsWayBack.outputRate, 44100);
  EXPECT_EQ(s->tracker.resampler.inputRate, 44100);
  EXPECT_EQ(s->tracker.resampler.outputRate, 8000);
  EXPECT_EQ(s->tracker.resampler.channels, 1);
  EXPECT_NEAR(s->tracker.period[5], 40, 1) << "the left channel's period at 8000 Hz";
  EXPECT_NEAR(s->tracker.meanPeriod, 40.0f, 1.0f);
  EXPECT_EQ(s->tracker.mode, 1);

  // The noise suppressor leaves the steady sawtooth audible through the detour.
  auto x = VoiceSaw(882, 2, 44100, 200, 40 * 882L, 0.05);
  Frame(&x, 44100, 2);
  double left = 0;
  for (size_t i = 0; i < x.size(); i += 2) left += double(x[i]) * x[i];
  EXPECT_GT(std::sqrt(left / 882), 300.0);
}

TEST_F(VoiceChangeTest, FormatChangeLogsOnceAndRederivesEverything) {
  ASSERT_EQ(obs_->SetVoiceChange(true, 3, 23), 0);
  for (int call = 0; call < 5; ++call) {
    auto x = VoiceSaw(960, 2, 48000, 150, call * 960L);
    Frame(&x, 48000, 2);
  }
  EXPECT_EQ(Count("apVoiceChange"), 0) << "the first frame is in the last format";
  EXPECT_EQ(State()->rate, 48000);
  for (int call = 0; call < 5; ++call) {
    auto x = VoiceSaw(320, 1, 16000, 150, call * 320L);
    Frame(&x, 16000, 1);
  }
  EXPECT_EQ(Count("VoiceChangeFunc, apVoiceChange (48000,2,16) -> (16000,1,16)"), 1);
  EXPECT_EQ(Count("apVoiceChange"), 1);
  VoiceChangeState* s = State();
  EXPECT_EQ(s->rate, 16000);
  EXPECT_EQ(s->channels, 1);
  EXPECT_EQ(s->nsRate, 16000);
  EXPECT_EQ(s->nsInitRate, 16000);
  EXPECT_EQ(s->bank.rate, 16000);
  EXPECT_EQ(s->bank.channels, 1);
  EXPECT_EQ(s->tracker.resampler.inputRate, 16000);
  EXPECT_EQ(s->reverb.rate, 16000);
  EXPECT_EQ(s->reverb.channels, 1);
  EXPECT_EQ(static_cast<int>(s->reverb.combDelay[0] + 1.0f) - 1, 480);
  EXPECT_EQ(s->echo.rate, 16000);
  EXPECT_EQ(s->echo.delaySamples, 960) << "60 ms repeats of effect 23";
  EXPECT_EQ(s->ring.sampleRate, 16000);
  EXPECT_EQ(s->ring.channels, 1);
}

TEST_F(VoiceChangeTest, PitchWordsDecode) {
  struct Case {
    std::int32_t word;
    int type;
    float offset, tempo;
  } cases[] = {
      {-1, -1, 0, 0},
      {7, 7, 0, 0},
      {1111, 1111, 0, 0},
      {0x60000005, 0x60000005, 0, 0},  // bits 29 and 30 both set: the word itself
      // Bit 29 alone: custom type 0; offset +2.5 semitones, tempo +20 %.
      {static_cast<std::int32_t>(0x20000000u | (20u << 16) | 25u), 0, 2.5f, 20.0f},
      // Bit 30 alone: type 1111; offset -1.2 semitones (low half 0xfff4), tempo 0.
      {static_cast<std::int32_t>(0x40000000u | 0xfff4u), 1111, -1.2f, 0.0f},
      // Bit 31 with bit 29: negative tempo -30 % (bits 30 and 29 become 1), offset +0.5.
      {static_cast<std::int32_t>(0xA0000000u | (0x1fe2u << 16) | 5u), 0, 0.5f, -30.0f},
  };
  for (const Case& c : cases) {
    const PitchWordFields f = DecodePitchWord(c.word);
    EXPECT_EQ(f.type, c.type) << std::hex << c.word;
    EXPECT_FLOAT_EQ(f.offset, c.offset) << std::hex << c.word;
    EXPECT_FLOAT_EQ(f.tempo, c.tempo) << std::hex << c.word;
  }
}

TEST_F(VoiceChangeTest, EchoRepeatsAToneBurstTwoThirtyMsLaterAtPointSix) {
  ASSERT_EQ(obs_->SetVoiceChange(true, -1, 2), 0);
  const int frame = 960, seconds = 2;
  std::vector<std::int16_t> in(static_cast<size_t>(48000 * seconds * 2), 0), out;
  // 1 s of lead-in, then 100 ms of 1 kHz.
  for (int i = 48000; i < 48000 + 4800; ++i) {
    const auto v = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0));
    in[2 * static_cast<size_t>(i)] = in[2 * static_cast<size_t>(i) + 1] = v;
  }
  for (size_t at = 0; at < in.size(); at += 2 * frame) {
    std::vector<std::int16_t> x(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + 2 * frame));
    Frame(&x, 48000, 2);
    out.insert(out.end(), x.begin(), x.end());
  }
  auto rms = [&](int from, int count) {
    double e = 0;
    for (int i = from; i < from + count; ++i) e += double(out[2 * static_cast<size_t>(i)]) * out[2 * static_cast<size_t>(i)];
    return std::sqrt(e / count);
  };
  // The loudest 100 ms is the burst (the suppressor's delay moves it a little).
  int best = 0;
  double bestRms = 0;
  for (int from = 40000; from < 60000; from += 48) {
    const double r = rms(from, 4800);
    if (r > bestRms) bestRms = r, best = from;
  }
  ASSERT_GT(bestRms, 100.0) << "the suppressor damps a steady tone but lets it through";
  EXPECT_NEAR(rms(best + 11040, 4800) / bestRms, 0.6, 0.06);
  EXPECT_LT(rms(best + 5520, 2400), 0.05 * bestRms) << "nothing between burst and repeat";
}

TEST_F(VoiceChangeTest, EffectMinusOneCopiesTheSuppressedFrame) {
  // The pitch word of type 16 runs no pitch stage but sets a word, so the suppressor runs; effect
  // -1 then copies its block: the output is the suppressor's own output.
  ASSERT_EQ(obs_->SetVoiceChange(true, 16, -1), 0);
  auto reference = std::make_unique<FftFrameProc>();
  FftFrameProcInit(reference.get(), 16000, 20);
  const auto noise = peer::audio::whiteNoise(320 * 30, 3, 800.0);
  for (int call = 0; call < 30; ++call) {
    auto saw = VoiceSaw(320, 1, 16000, 170, call * 320L);
    for (int i = 0; i < 320; ++i) saw[static_cast<size_t>(i)] = static_cast<std::int16_t>(saw[static_cast<size_t>(i)] + noise[static_cast<size_t>(call * 320 + i)]);
    std::vector<std::int16_t> want(320);
    FftFrameProcess(reference.get(), saw.data(), nullptr, want.data());
    Frame(&saw, 16000, 1);
    ASSERT_EQ(saw, want) << call;
  }
  EXPECT_EQ(Count("wrong changeVoice Len"), 0);
}

TEST_F(VoiceChangeTest, SlowTempoWritesOneFrameACallAndBoundsItsFifo) {
  ASSERT_EQ(obs_->SetVoiceChange(true, 8, -1), 0);
  const int n = 1920;
  int silentCalls = 0;
  for (int call = 0; call < 200; ++call) {
    auto x = VoiceSaw(960, 2, 48000, 150, call * 960L);
    x.resize(static_cast<size_t>(n) + 64, 0x5a5a);  // a guard beyond the frame
    const Param p{48000, 2, 16};
    obs_->VoiceChangeFunc(x.data(), 2 * n, &p);
    for (int i = n; i < n + 64; ++i) ASSERT_EQ(x[static_cast<size_t>(i)], 0x5a5a) << "wrote past the frame";
    bool zero = true;
    for (int i = 0; i < n; ++i) zero = zero && x[static_cast<size_t>(i)] == 0;
    silentCalls += zero ? 1 : 0;
    ASSERT_LE(State()->fifo.count, kPcmFifoLength);
  }
  EXPECT_GE(silentCalls, 1) << "silence while the shifter's latency fills the FIFO";
  EXPECT_LT(silentCalls, 10);
  EXPECT_EQ(Count("wrong changeVoice Len: 1920,0"), silentCalls);
  EXPECT_EQ(State()->fifo.count, kPcmFifoLength - n) << "slowed speech outgrows real time";
  EXPECT_EQ(Count("voice change FIFO full"), 1);
}

TEST_F(VoiceChangeTest, GateHoldsNonSpeechAsSilence) {
  ASSERT_EQ(obs_->SetVoiceChange(true, -1, 51), 0);
  const auto quiet = peer::audio::whiteNoise(320 * 50, 5, 3.0);
  int heldNonZero = 0;
  for (int call = 0; call < 50; ++call) {
    std::vector<std::int16_t> x(quiet.begin() + call * 320, quiet.begin() + (call + 1) * 320);
    Frame(&x, 16000, 1);
    for (std::int16_t v : x) heldNonZero += v != 0 ? 1 : 0;
  }
  EXPECT_EQ(heldNonZero, 0) << "held blocks are silence, not the pitch stage's samples";
  peer::audio::Samples speech;
  ASSERT_EQ(peer::audio::loadSpeechCorpus(&speech), "");
  const auto speech16 = peer::audio::resample(speech, 48000, 16000);
  long passed = 0;
  for (int call = 0; call < 150; ++call) {
    std::vector<std::int16_t> x(speech16.begin() + call * 320, speech16.begin() + (call + 1) * 320);
    Frame(&x, 16000, 1);
    for (std::int16_t v : x) passed += v != 0 ? 1 : 0;
  }
  EXPECT_GT(passed, 320 * 20) << "speech passes the gate";
}

TEST_F(VoiceChangeTest, NewWordsTakeEffectAtTheNextFrameAndStopFreesTheState) {
  ASSERT_EQ(obs_->SetVoiceChange(true, -1, 2), 0);
  auto x = VoiceSaw(320, 1, 16000, 150, 0);
  Frame(&x, 16000, 1);
  EXPECT_EQ(State()->echo.delaySamples, 3680);
  ASSERT_EQ(obs_->SetVoiceChange(true, 40, 49), 0);
  x = VoiceSaw(320, 1, 16000, 150, 320);
  Frame(&x, 16000, 1);
  EXPECT_EQ(State()->effectWord, 49);
  EXPECT_EQ(State()->pitchType, 40);
  EXPECT_EQ(State()->echo.delaySamples, 2080) << "130 ms at 16 kHz without a format change";
  EXPECT_FLOAT_EQ(State()->bank.semitones, 2.0f) << "the melody's first step";
  EXPECT_EQ(Count("apVoiceChange"), 1);

  // The pump's stop switches voice change off and frees the changer, once.
  obs_->SetRunningForTesting(false);
  ASSERT_EQ(obs_->StartPump(), 0);
  obs_->StopPump();
  EXPECT_FALSE(obs_->IsVoiceChangeOn());
  EXPECT_FALSE(obs_->VoiceChangerForTesting().HasStateForTesting());
  EXPECT_EQ(Count("Stop libVoiceChangerFree_API"), 1);
  obs_->StopPump();
  EXPECT_EQ(Count("Stop libVoiceChangerFree_API"), 1);
}

}  // namespace
