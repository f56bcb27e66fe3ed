// User voice processing on source 6: frame sizes, the round trip through the registered format at
// 10 and 20 ms, the chain of two registrations with their volumes, and a refused frame left as
// it came. One process per case: the observer and the log callback are process-wide.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libVELM/VELMDataObserver.h"
#include "tests/peer/audio/Corpus.h"

using namespace VELM_AACLIB_SDK;
using VoiceAP = CVELMDataInterface::audio_param;

namespace {

// The engine's log lines of the current case.
VELM_AACLIB_SDK::testing::LogCollector* gVoiceCaptureLog = nullptr;
int VoiceCount(const std::string& text) { return gVoiceCaptureLog->Count(text); }

struct VoiceSeen {
  int calls = 0;
  int len = 0;
  VoiceAP format;
  std::int16_t firstSample = 0;
};

int VoiceInvert(int, unsigned char* buf, int* len, VoiceAP* ap, CallbackContext* ctx) {
  auto* seen = static_cast<VoiceSeen*>(ctx->userData);
  ++seen->calls;
  seen->len = *len;
  seen->format = *ap;
  auto* x = reinterpret_cast<std::int16_t*>(buf);
  seen->firstSample = x[0];
  for (int i = 0; i < *len / 2; ++i) x[i] = static_cast<std::int16_t>(-std::max<int>(x[i], -32767));
  return 0;
}
int VoiceLook(int src, unsigned char* buf, int* len, VoiceAP* ap, CallbackContext* ctx) {
  auto* seen = static_cast<VoiceSeen*>(ctx->userData);
  ++seen->calls;
  seen->len = *len;
  seen->firstSample = reinterpret_cast<std::int16_t*>(buf)[0];
  return 0;
}

class UserVoiceTest : public ::testing::Test {
 protected:
  std::unique_ptr<VELM_AACLIB_SDK::testing::LogCollector> log_;
  void SetUp() override {
    log_ = std::make_unique<VELM_AACLIB_SDK::testing::LogCollector>();
    gVoiceCaptureLog = log_.get();
    obs_ = CVELMDataObserver::CreateInstance();
    obs_->SetRunningForTesting(true);
  }
  void TearDown() override {
    obs_->SetRunningForTesting(false);
    CVELMDataObserver::DestroyInstance();
    log_.reset();
  }
  CVELMDataObserver* obs_ = nullptr;
};

// An inverting callback registered at 16 kHz mono: 48 kHz capture comes back inverted (after the
// two converters' delay) at both frame lengths.
TEST_F(UserVoiceTest, InvertingCallbackRoundTripsAtTenAndTwentyMs) {
  for (int ms : {10, 20}) {
    SCOPED_TRACE(ms);
    VoiceSeen seen;
    const VoiceAP reg{16000, 1, 16};
    ASSERT_EQ(obs_->SetAudioDataFormat(6, &reg), 0);
    ASSERT_EQ(obs_->RegisterDataCallback(6, &VoiceInvert, &seen), 0);
    const VoiceAP cap{48000, 1, 16};
    const int n = 48 * ms;
    peer::audio::Samples in, out;
    for (int f = 0; f < 1000 / ms; ++f) {
      std::vector<std::int16_t> frame(n);
      for (int i = 0; i < n; ++i) {
        frame[i] = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440.0 * (f * n + i) / 48000.0));
      }
      in.insert(in.end(), frame.begin(), frame.end());
      obs_->UserDefinedVoiceDispose(6, frame.data(), n * 2, &cap);
      out.insert(out.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(seen.len, 32 * ms) << "the registered format's bytes";
    EXPECT_EQ(seen.format.sampleRate, 16000);
    peer::audio::Samples inverted(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) inverted[i] = static_cast<std::int16_t>(-in[i]);
    const int lag = peer::audio::delayByCrossCorrelation(inverted, out, 480);
    EXPECT_GT(peer::audio::normalizedCorrelation(inverted, out, lag), 0.99);
    obs_->UnregisterAll(6);
  }
}

TEST_F(UserVoiceTest, FrameSizesChainAndSameFormat) {
  VoiceSeen first, second;
  const VoiceAP fmt{16000, 1, 16};
  ASSERT_EQ(obs_->SetAudioDataFormat(6, &fmt), 0);
  ASSERT_EQ(obs_->RegisterDataCallback(6, &VoiceInvert, &first), 0);
  ASSERT_EQ(obs_->RegisterDataCallback(6, &VoiceLook, &second), 0);
  ASSERT_EQ(obs_->SetAudioDataVolume(6, &VoiceInvert, 0.5f), 0);
  std::vector<std::int16_t> frame(240, 1000);  // 15 ms at 16 kHz
  obs_->UserDefinedVoiceDispose(6, frame.data(), 480, &fmt);
  EXPECT_EQ(VoiceCount("[DataObserver] Only Support 10ms or 20ms process,nbytelen = 480,nrlen = 320"), 1);
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(frame[0], 1000) << "left untouched";

  // The registered format equals the capture's: copied in and out; the second registration sees
  // the first one's output after its volume.
  frame.assign(320, 1000);
  obs_->UserDefinedVoiceDispose(6, frame.data(), 640, &fmt);
  EXPECT_EQ(first.firstSample, 1000);
  EXPECT_EQ(second.calls, 1);
  EXPECT_NEAR(second.firstSample, -500, 30) << "inverted, then halved";
  EXPECT_NEAR(frame[0], -500, 30);

  // Paused or switched off: nothing happens.
  obs_->SetPausedForTesting(true);
  obs_->UserDefinedVoiceDispose(6, frame.data(), 640, &fmt);
  obs_->SetPausedForTesting(false);
  obs_->SetDataSrc(6, false);
  obs_->UserDefinedVoiceDispose(6, frame.data(), 640, &fmt);
  EXPECT_EQ(first.calls, 1);
}

}  // namespace
