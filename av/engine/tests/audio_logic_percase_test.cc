// The audio logic against a recording media engine: device selection and stream passes on the
// shared task thread, volumes, device lists, speaking detection on the manual clock, silenced
// users, the whitelist and the defaults with the engine gone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "av/engine/AudioLogic/AVGAudioLogic.h"
#include "av/engine/tests/support/AvLogicFixtures.h"
#include "av/engine/tests/support/LogCapture.h"
#include "avbase/arch/xpthread.h"
#include "avbase/common/AVWorkerThreadTaskSchedule.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using namespace avengine_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class AudioLogicTest : public AudioLogicFixture {
 protected:
  // Runs what the logic posted.
  void Sync() { SyncTaskThread(); }
};

TEST_F(AudioLogicTest, StartRecordBeforeAnySelectionStartsOnTheDefaultIndexOnTheTaskThread) {
  logic_->StartRecord();
  Sync();
  EXPECT_THAT(engine_->CallsOf("StartStream"), ElementsAre("StartStream(3,-2,-2)"));
  EXPECT_THAT(engine_->ThreadsOf("StartStream"), ElementsAre(TaskThreadId()));
  EXPECT_THAT(sink_->Events(), ElementsAre("start \\audio\\mic 0"));
  // The refill skipped the device without an id.
  EXPECT_EQ(logic_->GetMicCount(), 2u);
  tagAVGDeviceInfo* device = nullptr;
  ASSERT_TRUE(logic_->GetMicDevice(1, &device));
  EXPECT_EQ(device->strDeviceId, u"mic-3");
  EXPECT_EQ(device->dwIndex, 2u);
  device->Release();
  EXPECT_FALSE(logic_->GetMicDevice(2, &device));
}

TEST_F(AudioLogicTest, SelectingNoDeviceStopsTheMicrophoneAndAValidIndexRestartsIt) {
  logic_->StartRecord();
  Sync();
  engine_->ClearCalls();
  sink_->Clear();
  logic_->SelectMicByIndex(-1);
  Sync();
  EXPECT_THAT(engine_->Calls(), ElementsAre("StopStream(3)"));
  EXPECT_THAT(sink_->Events(), ElementsAre("stop \\audio\\mic 0"));
  engine_->ClearCalls();
  sink_->Clear();
  logic_->SelectMicByIndex(1);
  Sync();
  EXPECT_THAT(engine_->Calls(), ElementsAre("SelectDevice(0,1)", "StartStream(3,1,-2)"));
  EXPECT_THAT(sink_->Events(), ElementsAre("start \\audio\\mic 0"));
}

TEST_F(AudioLogicTest, SecondStartRecordRestartsAndStopDoesNotClearTheWish) {
  logic_->StartRecord();
  Sync();
  logic_->StartRecord();  // while running
  Sync();
  EXPECT_EQ(engine_->CallsOf("StartStream(3").size(), 2u);
  logic_->StartPlay();
  Sync();
  EXPECT_THAT(engine_->CallsOf("StartStream(4"), ElementsAre("StartStream(4,-2,-2)"));
  logic_->StopPlay();
  Sync();
  EXPECT_EQ(sink_->Events().back(), "stop \\audio\\player 0");
}

TEST_F(AudioLogicTest, VolumesScaleToTheEngineRangeAndWaitForTheNextStart) {
  EXPECT_FALSE(logic_->SetMicVolume(50));  // not recording: stored only
  Sync();
  EXPECT_THAT(engine_->CallsOf("SetVolume"), IsEmpty());
  logic_->StartRecord();
  Sync();
  EXPECT_THAT(engine_->Calls(), ElementsAre("StartStream(3,-2,-2)", "SetVolume(0,32767)"));
  engine_->ClearCalls();
  EXPECT_TRUE(logic_->SetMicVolume(150));
  Sync();
  EXPECT_THAT(engine_->Calls(), ElementsAre("SetVolume(0,65535)"));

  std::uint32_t v = 0;
  engine_->SetVolumeValue(0, 32767);
  ASSERT_TRUE(logic_->GetMicVolume(&v));
  EXPECT_EQ(v, 50u);
  engine_->SetDynamicVolumeValue(0, 65535);
  ASSERT_TRUE(logic_->GetMicDynamicVolume(&v));
  EXPECT_EQ(v, 100u);
  engine_->SetDynamicVolumeValue(1, 32767);
  ASSERT_TRUE(logic_->GetSpeakerDynamicVolume(&v));
  EXPECT_EQ(v, 49u);  // truncated
  EXPECT_FALSE(logic_->GetMicVolume(nullptr));
}

TEST_F(AudioLogicTest, AnEmptyListAfterTheRefillReportsCode1301) {
  engine_->SetDevices(0, {{u"", u"only nameless"}});
  logic_->StartRecord();
  Sync();
  EXPECT_THAT(sink_->Events(), ElementsAre("start \\audio\\mic 1301"));
  EXPECT_EQ(logic_->GetMicCount(), 0u);
}

class EnumCompletion : public IAudioDeviceCompletion {
 public:
  explicit EnumCompletion(CAVGAudioLogic* logic) : logic_(logic) {}
  void OnEnumDeviceComplete() override {
    thread = xpthread_selfid();
    if (logic_ != nullptr) {
      mics = logic_->GetMicCount();
      speakers = logic_->GetSpeakerCount();
    }
    ++calls;
  }
  CAVGAudioLogic* logic_;
  std::uint32_t thread = 0;
  std::uint32_t mics = 0;
  std::uint32_t speakers = 0;
  int calls = 0;
};

TEST_F(AudioLogicTest, EnumDeviceAnswersOnTheMainLoopAfterBothLists) {
  auto* completion = new EnumCompletion(logic_);
  logic_->EnumDevice(completion);
  ASSERT_TRUE(main_->runUntil([&] { return completion->calls == 1; }));
  EXPECT_EQ(completion->thread, xpthread_selfid());
  EXPECT_EQ(completion->mics, 2u);
  EXPECT_EQ(completion->speakers, 1u);
  // With the engine gone the completion is still called.
  engine_->Release();
  engine_ = nullptr;
  logic_->EnumDevice(completion);
  ASSERT_TRUE(main_->runUntil([&] { return completion->calls == 2; }));
  completion->Release();
}

TEST_F(AudioLogicTest, EnumDeviceStillAnswersOnceWhenTheLogicGoesFirst) {
  // Hold the task thread so the enumeration is still queued when the logic goes.
  AVWorkerThreadTaskSchedule* worker = nullptr;
  ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(&worker));
  std::mutex gate;
  gate.lock();
  AVMultiThreadObject<AVWorkerThreadTaskSchedule> bound;
  worker->PostTaskAsync(&bound, worker->MakeAsynCall("hold", [&] {
    gate.lock();
    gate.unlock();
  }));
  auto* completion = new EnumCompletion(nullptr);
  logic_->EnumDevice(completion);
  logic_->Destroy();
  logic_->Release();
  logic_ = new CAVGAudioLogic;  // for TearDown
  gate.unlock();
  ASSERT_TRUE(main_->runUntil([&] { return completion->calls == 1; }));
  SyncTaskThread();
  main_->drain();
  EXPECT_EQ(completion->calls, 1);
  EXPECT_EQ(completion->thread, xpthread_selfid());
  worker->Release();
  completion->Release();
}

TEST_F(AudioLogicTest, SpeakingStartsAtOnceAndStopsOnTheFourthTickWithoutAudio) {
  logic_->SetCheckParam(400, 3);
  Sync();
  logic_->CheckUserAudio(5);
  logic_->CheckUserAudio(5);  // already speaking: no second report
  EXPECT_THAT(sink_->Events(), ElementsAre("switch [5] [] [] []"));
  EXPECT_TRUE(logic_->IsUserSpeaking(5));
  for (std::uint32_t tick = 1; tick <= 4; ++tick) {
    main_->clock().advanceMs(400);
    ASSERT_TRUE(main_->runUntil([&] { return logic_->GetCheckTicksForTesting() >= tick; }));
    Sync();
    if (tick < 4) {
      EXPECT_EQ(sink_->Events().size(), 1u) << tick;
    }
  }
  EXPECT_EQ(sink_->Events().back(), "switch [] [5] [] []");
  EXPECT_FALSE(logic_->IsUserSpeaking(5));
}

TEST_F(AudioLogicTest, ZeroIntervalStopsEveryoneAndZeroThresholdTracksNobody) {
  logic_->SetCheckParam(400, 3);
  Sync();
  logic_->CheckUserAudio(5);
  logic_->CheckUserAudio(6);
  sink_->Clear();
  logic_->SetCheckParam(0, 3);
  Sync();
  EXPECT_THAT(sink_->Events(), ElementsAre("switch [] [5,6] [] []"));
  logic_->SetCheckParam(400, 0);
  Sync();
  logic_->CheckUserAudio(7);
  EXPECT_FALSE(logic_->IsUserSpeaking(7));
}

TEST_F(AudioLogicTest, SilencedUsersAreIgnoredAndSilencingASpeakerStopsIt) {
  logic_->SetCheckParam(400, 3);
  Sync();
  logic_->AddSilencedUser(7);
  logic_->CheckUserAudio(7);
  logic_->CheckUserAudio(8);
  logic_->AddSilencedUser(8);
  logic_->RemoveSilencedUser(7);
  EXPECT_THAT(sink_->Events(), ElementsAre("switch [] [] [7] []", "switch [8] [] [] []",
                                           "switch [] [8] [8] []", "switch [] [] [] [7]"));
  EXPECT_FALSE(logic_->IsUserSilenced(7));
  EXPECT_TRUE(logic_->IsUserSilenced(8));
}

TEST_F(AudioLogicTest, WhitelistKeepsTheLastSixAndHandsTheirHalvesToTheEngine) {
  LogCapture log;
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 1; i <= 9; ++i) ids.push_back((std::uint64_t{2} << 32) | i);
  logic_->Whitelist_Add(ids);
  EXPECT_THAT(engine_->Calls(), ElementsAre("EnableSpeakerById(6,2:4,2:5,2:6,2:7,2:8,2:9)"));
  std::vector<std::uint64_t> kept;
  ASSERT_TRUE(logic_->GetWhitelist(&kept));
  EXPECT_EQ(kept, std::vector<std::uint64_t>(ids.begin() + 3, ids.end()));
  EXPECT_TRUE(logic_->IsOutsideWhitelist(ids[0]));
  EXPECT_FALSE(logic_->IsOutsideWhitelist(ids[8]));
  logic_->Whitelist_Add({});
  EXPECT_EQ(engine_->Calls().back(), "EnableSpeakerById(0)");
  EXPECT_EQ(log.Count("ERROR,request list is empty! NO audio data will be recived!"), 1);
  logic_->Whitelist_Add({1, 2});
  logic_->EnableWhitelist(true);
  EXPECT_TRUE(logic_->IsWhitelistEnabled());
  logic_->EnableWhitelist(false);
  ASSERT_TRUE(logic_->GetWhitelist(&kept));
  EXPECT_THAT(kept, IsEmpty());
}

TEST_F(AudioLogicTest, WithTheEngineGoneEveryOperationAnswersItsDefault) {
  LogCapture log;
  engine_->Release();
  engine_ = nullptr;
  std::uint32_t v = 0;
  EXPECT_EQ(logic_->GetMicCount(), 0u);
  EXPECT_FALSE(logic_->EnableLoopback(true));
  EXPECT_EQ(logic_->GetAudioEngineParam(), "");
  EXPECT_EQ(logic_->ReapplyAudParam(), 1);
  EXPECT_FALSE(logic_->IsMicAGCEnabled());
  EXPECT_FALSE(logic_->EnableNS(true));
  EXPECT_FALSE(logic_->EnableAEC(true));
  EXPECT_FALSE(logic_->IsVADEnable());
  EXPECT_FALSE(logic_->GetMicVolume(&v));
  EXPECT_FALSE(logic_->GetMicDynamicVolume(&v));
  EXPECT_FALSE(logic_->GetAudioAGCInfo(&v, &v, &v));
  EXPECT_FALSE(logic_->IsRecording());
  EXPECT_EQ(logic_->GetDynamicVolume(5), 0xFFFFFFFFu);
  EXPECT_EQ(log.Count("can not get mediaengine"), 2);
  EXPECT_FALSE(logic_->InitAudEngine());
  EXPECT_EQ(logic_->ChangeAudioCategory(2), 0xFFFFFFFFu);
  EXPECT_EQ(logic_->QueryAudioCategory(), 0xFFFFFFFFu);
  EXPECT_EQ(logic_->GetAudioScheme(), 0xFFFFFFFFu);
  EXPECT_EQ(logic_->SetAudioScheme(6), 0xFFFFFFFFu);
  EXPECT_EQ(logic_->PauseAudio(), 0xFFFFFFFFu);
  EXPECT_EQ(logic_->QueryEngineAudioState(), 0xFFFFFFFFu);
  char text[16] = {};
  EXPECT_EQ(logic_->GetEngineStat(text, sizeof text), 0u);
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(logic_->SetPlayVolume(50));
  EXPECT_FALSE(logic_->GetPlayVolume(&v));
  EXPECT_EQ(log.Count("AVG false"), 1);
  EXPECT_EQ(logic_->RegistAudioDataCallback(1, nullptr, nullptr), 1u);
  EXPECT_EQ(logic_->GetAudioCategory(&v), 1u);
  EXPECT_EQ(logic_->FillExternalAudioFrame(nullptr, 0, 0, 0, 0), 1u);
  EXPECT_FALSE(logic_->IsEnableExternalCap());
  EXPECT_EQ(logic_->SetVoiceChangeType(3), 1u);
  float gain = 0.0f;
  EXPECT_EQ(logic_->SetAudioDataVolume(1, nullptr, 0.5f), 1u);
  EXPECT_EQ(logic_->GetAudioDataVolume(1, nullptr, &gain), 1u);
  EXPECT_TRUE(logic_->SetEngineAudioFlag(true));
  EXPECT_FALSE(logic_->IsAudioDataSourceOn(1));
  // The stream passes still notify; stopping logs the missing engine.
  logic_->StartRecord();
  Sync();
  logic_->StopRecord();
  Sync();
  EXPECT_THAT(sink_->Events(), ElementsAre("start \\audio\\mic 0"));
  EXPECT_EQ(log.Count("AsynStopStream pMMEngine is null"), 1);
}

TEST_F(AudioLogicTest, ForwardsReachTheEngineWithTheirArguments) {
  logic_->StartRecord();
  Sync();
  engine_->ClearCalls();
  logic_->EnableMicAGC(true);
  logic_->SetAudioOutputMode(2);
  logic_->SetNetworkQuality(120, 3);
  EXPECT_EQ(logic_->ChangeAudioCategory(6), 0u);
  EXPECT_EQ(logic_->GetAudioScheme(), 2u);
  Sync();
  EXPECT_THAT(engine_->Calls(),
              UnorderedElementsAre("SetNetworkQuality(120,3)", "ChangeAudioCategory(6)",
                                   "EnableMicAGC(1)", "SetAudioOutputMode(2)"));
  EXPECT_THAT(engine_->ThreadsOf("EnableMicAGC"), ElementsAre(TaskThreadId()));
  logic_->OnDetectAudioDataIssue(1);
  EXPECT_EQ(sink_->Events().back(), "issue 1");
  std::uint64_t stamp = 0;
  EXPECT_FALSE(logic_->GetUserAudioStamp(9, &stamp, true));
  logic_->SetUserAudioStamp(9, 1234);
  ASSERT_TRUE(logic_->GetUserAudioStamp(9, &stamp, true));
  EXPECT_EQ(stamp, 1234u);
}

}  // namespace
