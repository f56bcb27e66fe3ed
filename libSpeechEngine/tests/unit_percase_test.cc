// The process-wide sound device object on the null device under the manual process clock: the
// states it builds, init and teardown rules, the callbacks' lock discipline, the loopback mix,
// the first audible output and the virtual tick. Each case runs in a process of its own (the
// object is a never-destroyed singleton).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "platform/Clock.h"

namespace VELM_AACLIB_SDK {
namespace {

using testing::FakeEngineStat;
using testing::FakeObserver;
using testing::LogCollector;

// Fills every render request with `value` (first sample `first`) and counts calls.
class PcmDelegate final : public AudioUnitCallbackDelegate {
 public:
  int OnAudioUnitCallback(std::uint32_t*, std::int64_t, std::uint32_t bus, std::uint32_t,
                          AudioUnitBufferList* list, bool) override {
    std::lock_guard<std::mutex> g(mu);
    ++calls;
    lastBytes = list->buffer.bytes;
    auto* pcm = static_cast<std::int16_t*>(list->buffer.data);
    if (bus == 0) {
      for (std::uint32_t i = 0; i < list->buffer.bytes / 2; ++i) pcm[i] = value;
      if (list->buffer.bytes >= 2) pcm[0] = first;
    }
    cv.notify_all();
    return 0;
  }
  bool WaitCalls(int n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  std::uint32_t lastBytes = 0;
  std::int16_t value = 0, first = 0;
};

class SwitchCounter final : public platform::HasSlots {
 public:
  void OnSwitched() { ++count; }
  int count = 0;
};

class UnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    CEngineStatPort::SetInstance(&stat_);
    CObserverPort::SetInstance(&observer_);
    unit_ = AudioUnitGenericImpl::GetInstance();
    unit_->SetDeviceConfig(platform::audio::Config{});  // the null device
    unit_->m_sigStateSwitched.connect(&switches_, &SwitchCounter::OnSwitched);
  }
  void TearDown() override {
    unit_->ClearAllState();
    CEngineStatPort::SetInstance(nullptr);
    CObserverPort::SetInstance(nullptr);
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  void Step() {
    clock_.advanceMs(20);
    unit_->FlushDevicesForTesting();
  }

  platform::ManualClock clock_;
  FakeEngineStat stat_;
  FakeObserver observer_;
  SwitchCounter switches_;
  LogCollector log_;
  AudioUnitGenericImpl* unit_ = nullptr;
};

TEST_F(UnitTest, SwitchBuildsOnlyTheTwoVoiceChatStates) {
  ASSERT_EQ(unit_->InitAudioUnit(), 0);
  struct Case {
    EDevState requested;
    std::int32_t built;
    int devices;
    std::uint32_t subtype;
  } cases[] = {
      {eVelmMediaPlayAndRecordHighQuality, 0, 1, platform::audio::fourCc("vpio")},
      {eVelmVoiceChatHighQuality, 8, 2, platform::audio::fourCc("ahal")},
      {eVelmVoiceChatIdle, 0, 1, platform::audio::fourCc("vpio")},
  };
  int expectedSwitches = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    ASSERT_EQ(unit_->SwitchToDevState(c.requested, false), 0);
    EXPECT_EQ(unit_->GetDevState(), c.built);
    EXPECT_EQ(unit_->DeviceCountForTesting(), c.devices);
    EXPECT_EQ(unit_->GetUnitSubType(), c.subtype);
    EXPECT_TRUE(unit_->IsInitialised());
    EXPECT_EQ(switches_.count, ++expectedSwitches);
    EXPECT_EQ(stat_.devStates.back(), c.built);
  }
}

TEST_F(UnitTest, CaluDevStateFollowsHeadphonesAndKeepsIdleStates) {
  EXPECT_EQ(unit_->CaluDevState(0, 0, false), 0);
  stat_.headphones = true;
  EXPECT_EQ(unit_->CaluDevState(0, 0, false), 8);
  for (std::int32_t idle : {9, 10, 11, 12}) EXPECT_EQ(unit_->CaluDevState(0, idle, true), idle);
  ASSERT_EQ(unit_->SetScene(5), 0);
  EXPECT_EQ(unit_->GetScene(), 0);
  EXPECT_EQ(unit_->GetDevState(), 8);
}

TEST_F(UnitTest, InitOnceAndTearDownOnlyWhenBothDirectionsStop) {
  ASSERT_EQ(unit_->InitAudioUnit(), 0);
  ASSERT_EQ(unit_->InitAudioUnit(), 0);
  EXPECT_EQ(log_.Count("AudioUnitInitialize Succeeded"), 1);
  ASSERT_EQ(unit_->StartPlayout(), 0);
  EXPECT_EQ(unit_->UninitAudioUnit(), 0);
  EXPECT_TRUE(unit_->IsInitialised());
  EXPECT_EQ(unit_->DeviceCountForTesting(), 1);
  EXPECT_EQ(unit_->StopPlayout(), 0);
  EXPECT_EQ(unit_->UninitAudioUnit(), 0);
  EXPECT_FALSE(unit_->IsInitialised());
  EXPECT_EQ(unit_->DeviceCountForTesting(), 0);
}

TEST_F(UnitTest, StartWithoutDeviceFailsWithStartBit) {
  for (auto start : {&AudioUnitGenericImpl::StartPlayout, &AudioUnitGenericImpl::StartRecording}) {
    VelmClearDeviceErrorCode();
    EXPECT_EQ((unit_->*start)(), -1);
    EXPECT_EQ(VelmDeviceErrorCode() & 0x1000u, 0x1000u);
    EXPECT_EQ(std::uint32_t(stat_.errCodes.back()) & 0x1000u, 0x1000u);
  }
}

TEST_F(UnitTest, FailedSwitchLeavesNoPretendedPlayout) {
  ASSERT_EQ(unit_->InitAudioUnit(), 0);
  ASSERT_EQ(unit_->StartPlayout(), 0);
  // The next build finds no device (a microphone file that does not exist).
  platform::audio::Config broken;
  broken.backend = platform::audio::BackendKind::kFile;
  broken.inFile = "/nonexistent/lantrel-mic.wav";
  unit_->SetDeviceConfig(broken);
  VelmClearDeviceErrorCode();
  EXPECT_EQ(unit_->SwitchToDevState(eVelmVoiceChatHighQuality, false), -1);
  EXPECT_EQ(unit_->GetDevState(), 0);
  EXPECT_EQ(switches_.count, 0);
  EXPECT_EQ(VelmDeviceErrorCode() & 0x400u, 0x400u);
  EXPECT_EQ(stat_.recvNet.back(), true);
  // The units could not be brought back either: a start says so instead of answering 0.
  EXPECT_EQ(unit_->StartPlayout(), -1);
  EXPECT_EQ(VelmDeviceErrorCode() & 0x1000u, 0x1000u);
  // A working device again: the next build succeeds.
  unit_->SetDeviceConfig(platform::audio::Config{});
  EXPECT_EQ(unit_->InitAudioUnit(), 0);
  EXPECT_EQ(unit_->StartPlayout(), 0);
}

TEST_F(UnitTest, AcquireOnlyLogsAndReleaseRebuildsVoiceChat) {
  stat_.headphones = true;
  ASSERT_EQ(unit_->InitAudioUnit(), 0);
  ASSERT_EQ(unit_->SwitchToDevState(eVelmVoiceChatHighQuality, false), 0);
  ASSERT_EQ(unit_->StartPlayout(), 0);
  const int before = switches_.count;
  EXPECT_EQ(unit_->AcquireAudioDevice(), 0);
  EXPECT_EQ(log_.Count("AcquireAudioDevice You have get device"), 1);
  EXPECT_EQ(unit_->GetDevState(), 8);
  EXPECT_EQ(switches_.count, before);
  // Release asks for the idle state, which builds voice chat again, with playout still on.
  EXPECT_EQ(unit_->ReleaseAudioDevice(), 0);
  EXPECT_EQ(unit_->GetDevState(), 0);
  EXPECT_EQ(unit_->DeviceCountForTesting(), 1);
  EXPECT_EQ(switches_.count, before + 1);
  PcmDelegate play;
  play.value = play.first = 1000;
  unit_->SetCallbackDelegate(0, &play);
  Step();
  EXPECT_EQ(play.calls, 1);
}

TEST_F(UnitTest, LoopbackMixResyncsAndSaturates) {
  PcmDelegate play;
  play.value = play.first = -30000;
  unit_->SetCallbackDelegate(0, &play);
  ASSERT_EQ(unit_->InitAudioUnit(), 0);
  ASSERT_EQ(unit_->StartPlayout(), 0);
  observer_.on.insert(9);
  // A backlog is dropped at the first callback, which then finds nothing to mix.
  for (int i = 0; i < 3; ++i) observer_.PushLoopback(960, 1000);
  std::vector<float> out(960);
  unit_->PlayoutHandlerImpl(out.data(), 960);
  EXPECT_EQ(out[5], -30000.0f / 32768.0f);
  EXPECT_TRUE(observer_.loopback.empty());
  observer_.PushLoopback(960, -30000);
  unit_->PlayoutHandlerImpl(out.data(), 960);
  EXPECT_EQ(out[5], -32767.0f / 32768.0f);
  observer_.PushLoopback(960, 1000);
  unit_->PlayoutHandlerImpl(out.data(), 960);
  EXPECT_EQ(out[5], -29000.0f / 32768.0f);
}

TEST_F(UnitTest, PlayoutFeedsTheSpeakerSourceAndTheOutputMeter) {
  PcmDelegate play;
  play.value = play.first = 3000;
  unit_->SetCallbackDelegate(0, &play);
  ASSERT_EQ(unit_->InitAudioUnit(), 0);
  ASSERT_EQ(unit_->StartPlayout(), 0);
  observer_.on = {4, 9};
  std::vector<float> out(960);
  // The speaker ring hands a 20-ms frame on once it holds more than one.
  unit_->PlayoutHandlerImpl(out.data(), 960);
  EXPECT_TRUE(observer_.written.empty());
  unit_->PlayoutHandlerImpl(out.data(), 960);
  ASSERT_EQ(observer_.written.size(), 1u);
  EXPECT_EQ(observer_.written[0].src, 4);
  EXPECT_EQ(observer_.written[0].bytes, 1920);
  EXPECT_EQ(observer_.written[0].rate, 48000);
  // A meter window per 2 s of playout (the loopback path), reported after the fifth.
  for (int i = 2; i < 500; ++i) unit_->PlayoutHandlerImpl(out.data(), 960);
  ASSERT_EQ(stat_.meters.size(), 5u);
  EXPECT_EQ(stat_.meters.back().first, 6);
  EXPECT_EQ(stat_.meters.back().second[0], 3000);
}

TEST_F(UnitTest, ZeroFirstByteIsNotTheFirstAudibleOutput) {
  PcmDelegate play;
  play.value = 5;
  play.first = 256;  // 0x0100: its first byte is zero
  unit_->SetCallbackDelegate(0, &play);
  ASSERT_EQ(unit_->InitAudioUnit(), 0);
  ASSERT_EQ(unit_->StartPlayout(), 0);
  Step();
  ASSERT_EQ(play.calls, 1);
  EXPECT_FALSE(unit_->FirstAudibleOutputForTesting());
  play.first = 1;
  Step();
  EXPECT_TRUE(unit_->FirstAudibleOutputForTesting());
  EXPECT_EQ(log_.Count("From Create to FirstRener"), 1);
  Step();
  EXPECT_EQ(log_.Count("From Create to FirstRener"), 1);
}

TEST_F(UnitTest, CallbacksNeverWaitForTheDeviceLock) {
  PcmDelegate rec, play;
  play.value = play.first = 1234;
  unit_->SetCallbackDelegate(1, &rec);
  unit_->SetCallbackDelegate(0, &play);
  ASSERT_EQ(unit_->InitAudioUnit(), 0);
  ASSERT_EQ(unit_->StartRecording(), 0);
  ASSERT_EQ(unit_->StartPlayout(), 0);
  Step();
  ASSERT_EQ(rec.calls, 1);
  EXPECT_EQ(rec.lastBytes, 1920u);  // 20 ms at 48000 Hz mono, 16-bit
  ASSERT_EQ(play.calls, 1);

  unit_->DeviceLockForTesting().Lock();
  // The device thread finds the lock taken: the period is dropped and counted, and a direct
  // render call plays silence without waiting.
  std::thread device([&] {
    std::vector<float> in(960, 0.5f), out(960, 1.0f);
    unit_->RecordingHandlerImpl(in.data(), 960);
    unit_->PlayoutHandlerImpl(out.data(), 960);
    EXPECT_EQ(out, std::vector<float>(960, 0.0f));
  });
  device.join();
  EXPECT_EQ(unit_->DroppedInputCallbacksForTesting(), 1);
  EXPECT_EQ(rec.calls, 1);
  EXPECT_EQ(play.calls, 1);
  unit_->DeviceLockForTesting().Unlock();
  Step();
  EXPECT_EQ(rec.calls, 2);
  EXPECT_EQ(play.calls, 2);
}

TEST_F(UnitTest, VirtualTickHandsTwentyMillisecondPeriods) {
  CVRTick tick;
  PcmDelegate rec, play;
  tick.SetHandlers(&rec, &play);
  tick.SetFormat(48000, 2, 16000, 1);
  tick.StartTick();
  for (int i = 1; i <= 3; ++i) {
    clock_.advanceMs(20);
    ASSERT_TRUE(rec.WaitCalls(i));
    ASSERT_TRUE(play.WaitCalls(i));
  }
  tick.StopTick();
  EXPECT_EQ(rec.lastBytes, 3840u);
  EXPECT_EQ(play.lastBytes, 640u);
  EXPECT_EQ(rec.calls, 3);
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
