// External capture and render through the data observer: refusals, the first call fixing the
// source's format and ring, 20-ms frames handed to the device layer's capture handler in the
// capture format, render runs paced by the pulled bytes, and a new format re-fixing the source.
// One process per case: the observer, the device object and the log callback are process-wide.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libSpeechEngine/tests/support/FakeAudioUnit.h"
#include "libVELM/VELMDataObserver.h"

using namespace VELM_AACLIB_SDK;

namespace {

// The engine's log lines of the current case.
VELM_AACLIB_SDK::testing::LogCollector* gExtCaptureLog = nullptr;
int ExtCount(const std::string& text) { return gExtCaptureLog->Count(text); }

class ExtHandler final : public AudioUnitCallbackDelegate {
 public:
  int OnAudioUnitCallback(std::uint32_t*, std::int64_t, std::uint32_t bus, std::uint32_t frameCount,
                          AudioUnitBufferList* list, bool) override {
    buses.push_back(bus);
    frames.push_back(frameCount);
    bytes.push_back(list->buffer.bytes);
    return 0;
  }
  std::vector<std::uint32_t> buses, frames, bytes;
};

class ExternalTest : public ::testing::Test {
 protected:
  std::unique_ptr<VELM_AACLIB_SDK::testing::LogCollector> log_;
  void SetUp() override {
    log_ = std::make_unique<VELM_AACLIB_SDK::testing::LogCollector>();
    gExtCaptureLog = log_.get();
    unit_.scene = eVelmMediaPlayback;
    unit_.capRate = 48000;
    unit_.capChannels = 1;
    unit_.playRate = 48000;
    unit_.playChannels = 2;
    unit_.SetCallbackDelegate(1, &cap_);
    unit_.SetCallbackDelegate(0, &rnd_);
    SetAudioUnitGeneric(&unit_);
    obs_ = CVELMDataObserver::CreateInstance();
    obs_->SetRunningForTesting(true);
    obs_->SetSystemPlayReady(true);
  }
  void TearDown() override {
    obs_->SetRunningForTesting(false);
    CVELMDataObserver::DestroyInstance();
    SetAudioUnitGeneric(nullptr);
    log_.reset();
  }
  VELM_AACLIB_SDK::testing::FakeAudioUnit unit_;
  ExtHandler cap_, rnd_;
  CVELMDataObserver* obs_ = nullptr;
};

TEST_F(ExternalTest, CaptureFillsFramesForTheHandler) {
  std::vector<std::int16_t> pcm(44100 * 30 / 1000, 1000);  // 30 ms of 44.1 kHz mono
  const int bytes = static_cast<int>(pcm.size() * 2);
  struct Refusal {
    int bits;
    bool enabled, ready;
    int scene;
    const char* line;
  };
  const Refusal refusals[] = {
      {24, true, true, 2, "[ERROR] ExternalFillCapBuffer, buf: "},
      {16, false, true, 2, "[CVELMDataObserver][sSrcExternalCap].bDataEnable is false"},
      {16, true, false, 2, "[CVELMDataObserver]SystemPlay Not Ready"},
      {16, true, true, 0, "[CVELMDataObserver]Scene 0 !=  EVELMScencePlayback"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.line);
    obs_->EnableExternalCap(r.enabled);
    obs_->SetSystemPlayReady(r.ready);
    unit_.scene = r.scene;
    EXPECT_EQ(obs_->ExternalFillCapBuffer(pcm.data(), bytes, 44100, 1, r.bits), -1);
    EXPECT_EQ(ExtCount(r.line), 1);
  }
  obs_->SetSystemPlayReady(true);
  unit_.scene = eVelmMediaPlayback;
  ASSERT_EQ(obs_->EnableExternalCap(true), 0);
  EXPECT_TRUE(obs_->IsEnableExternalCap());

  // The first fill fixes {44100, 1} and a 400-ms ring; 30 ms give one frame, 10 ms stay.
  ASSERT_EQ(obs_->ExternalFillCapBuffer(pcm.data(), bytes, 44100, 1, 16), 0);
  CVELMDataInterface::audio_param f;
  obs_->GetAudioDataFormat(10, &f);
  EXPECT_EQ(f.sampleRate, 44100);
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(obs_->GetSrcRingBufSize(10), 35280);
  EXPECT_EQ(ExtCount(" sSrcExternalCap first audio frame: (44100,1)"), 1);
  ASSERT_EQ(cap_.buses.size(), 1u);
  EXPECT_EQ(cap_.buses[0], 1u) << "input bus";
  EXPECT_EQ(cap_.bytes[0], 1920u) << "20 ms of the capture format (48 kHz mono)";
  EXPECT_EQ(obs_->GetSrcRingBufDataSize(10), 882) << "10 ms kept";
  ASSERT_EQ(obs_->ExternalFillCapBuffer(pcm.data(), bytes, 44100, 1, 16), 0);
  EXPECT_EQ(cap_.buses.size(), 3u) << "40 ms now";

  // The capture format changes: the frames follow it.
  unit_.capRate = 16000;
  obs_->ExternalFillCapBuffer(pcm.data(), bytes, 44100, 1, 16);
  EXPECT_EQ(cap_.buses.size(), 4u) << "converted to the new capture format";

  // Another format re-fixes the source: ring reallocated, buffered bytes dropped.
  std::vector<std::int16_t> stereo(16000 * 2 * 20 / 1000, 500);
  ASSERT_EQ(
      obs_->ExternalFillCapBuffer(stereo.data(), static_cast<int>(stereo.size() * 2), 16000, 2, 16),
      0);
  obs_->GetAudioDataFormat(10, &f);
  EXPECT_EQ(f.sampleRate, 16000);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(obs_->GetSrcRingBufSize(10), 25600);
  EXPECT_EQ(ExtCount(" sSrcExternalCap new audio format: (16000,2)"), 1);
  EXPECT_EQ(obs_->ExternalFillCapBuffer(stereo.data(), 640, 11025, 2, 16), -1)
      << "unsupported rate";
}

TEST_F(ExternalTest, RenderRunsOncePerFrame) {
  std::vector<std::int16_t> pcm(48000 * 2 * 40 / 1000, 0);  // 40 ms of 48 kHz stereo
  EXPECT_EQ(obs_->ExternalPullRndBuffer(pcm.data(), static_cast<int>(pcm.size() * 2), 48000, 2, 16),
            -1)
      << "off";
  ASSERT_EQ(obs_->EnableExternalRnd(true), 0);
  ASSERT_EQ(obs_->ExternalPullRndBuffer(pcm.data(), static_cast<int>(pcm.size() * 2), 48000, 2, 16),
            0);
  ASSERT_EQ(rnd_.buses.size(), 2u);
  EXPECT_EQ(rnd_.buses[0], 0u) << "output bus";
  EXPECT_EQ(rnd_.frames[0], 960u);
  EXPECT_EQ(rnd_.bytes[0], 3840u);
  EXPECT_EQ(obs_->ExternalPullRndBuffer(nullptr, 10, 48000, 2, 16), -1);
  EXPECT_EQ(ExtCount("[ERROR] ExternalPullRndBuffer, buf: "), 1);
}

}  // namespace
