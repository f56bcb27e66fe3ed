// The audio control: microphone and speaker through the device manager with their completions
// on the main loop, per-member volumes through identifier conversion chains, the category and
// voice-change checks, dynamic volumes, states and the audio quality text.

#include <gtest/gtest.h>

#include "MediaEngine/include/StatRecords.h"
#include "av/client/AVAudioCtrlImpl.h"
#include "av/client/AVAudioDeviceMgrImpl.h"
#include "av/client/AVCallbackSafe.h"
#include "av/client/IMChannel/IMChannel.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/tests/support/AvLogLines.h"
#include "av/client/tests/support/FakeAudioNeighbours.h"
#include "av/client/tests/support/FakeDeviceNeighbours.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::AudNeighbours;
using avclient_test::AvLogLines;
using morvane::av::AVAudioCtrlImpl;
using morvane::av::AVAudioDeviceMgrImpl;
using morvane::av::IdPair;
using morvane::av::IdToIdCallback;

// A completion recording each call (and whether it came on the main thread).
class ActDone : public morvane::av::AVEnableCallbackSafe {
 public:
  void OnComplete(bool enabled, std::int32_t code, const std::string& message) override {
    calls.push_back({enabled, code, message, morvane::av::IsOnMainThread()});
  }
  struct Call {
    bool enabled;
    int code;
    std::string message;
    bool onMain;
  };
  std::vector<Call> calls;
};

// The signalling channel's conversions, held until the test answers them.
class ActChannel : public morvane::av::IMChannelImpl {
 public:
  ~ActChannel() override {
    for (IdToIdCallback* cb : held) cb->Release();
  }
  void IdentifierToTinyId(std::int32_t, const std::string&, const std::string&,
                          const std::vector<std::string>& ids, IdToIdCallback* callback,
                          std::uint32_t* key) override {
    asks.push_back(ids);
    callback->AddRef();
    held.push_back(callback);
    if (key != nullptr) *key = static_cast<std::uint32_t>(asks.size());
  }
  // Answers the oldest held conversion.
  void Succeed(const std::vector<IdPair>& pairs) {
    IdToIdCallback* cb = Take();
    cb->OnSuccess(0, pairs);
    cb->Release();
  }
  void Fail(int code, const std::string& text) {
    IdToIdCallback* cb = Take();
    cb->OnError(0, code, text);
    cb->Release();
  }
  std::vector<std::vector<std::string>> asks;
  std::vector<IdToIdCallback*> held;

 private:
  IdToIdCallback* Take() {
    IdToIdCallback* cb = held.front();
    held.erase(held.begin());
    return cb;
  }
};

class ActFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    mgr = AVAudioDeviceMgrImpl::Create();
    n.context->mgr = mgr;
    mgr->Init(nullptr);
    ctrl = new AVAudioCtrlImpl();
  }
  void TearDown() override {
    n.logic->Join();
    TestMainThread::get().drain();
    if (ctrl != nullptr) ctrl->Release();
    if (channel != nullptr) {
      for (IdToIdCallback* cb : channel->held) cb->Release();
      channel->held.clear();
      channel->Release();
    }
    n.context->mgr = nullptr;
    mgr->Release();
    done->Release();
    done2->Release();
  }
  void InstallChannel() {
    channel = new ActChannel;
    morvane::av::IMChannelService* service = nullptr;
    ASSERT_TRUE(morvane::av::IMChannelService::GetInstance(&service));
    ASSERT_TRUE(service->SetCustomIMChannel(channel));
    service->Release();
  }
  int Volume(const std::vector<std::string>& ids, std::vector<float> v, std::vector<float> in,
             std::vector<float> out, ActDone* cb) {
    return ctrl->SetSpeakerAudioVolume(ids, v, in, out, cb);
  }

  AvLogLines log;
  AudNeighbours n;
  AVAudioDeviceMgrImpl* mgr = nullptr;
  AVAudioCtrlImpl* ctrl = nullptr;
  ActDone* done = new ActDone;
  ActDone* done2 = new ActDone;
  ActChannel* channel = nullptr;
};

TEST_F(ActFixture, EnableMicOutsideARoomIsRefusedWithTheRoomAssert) {
  n.context->entered = false;
  EXPECT_FALSE(ctrl->EnableMic(true, done));
  EXPECT_EQ(log.Count("AV_ASSERT ERROR. AV_ERR_ROOM_NOT_EXIST."), 1);
  n.logic->Join();
  TestMainThread::get().drain();
  EXPECT_TRUE(done->calls.empty());
  EXPECT_TRUE(n.logic->Calls().empty());
}

TEST_F(ActFixture, EnableMicCompletesOnTheMainLoopOnceTheLogicReports) {
  EXPECT_TRUE(ctrl->EnableMic(true, done));
  EXPECT_TRUE(done->calls.empty());  // capture starts on the logic's thread
  // A second call while the first runs: the manager's 1002, the first still pending.
  EXPECT_FALSE(ctrl->EnableMic(false, done2));
  EXPECT_EQ(log.Count("******ERROR. EnableMic failed ret = 1002."), 1);
  n.logic->Join();
  ASSERT_TRUE(TestMainThread::get().runUntil([&] { return !done->calls.empty(); }));
  TestMainThread::get().drain();
  ASSERT_EQ(done->calls.size(), 1u);
  EXPECT_TRUE(done->calls[0].enabled);
  EXPECT_EQ(done->calls[0].code, 0);
  EXPECT_TRUE(done->calls[0].onMain);
  EXPECT_TRUE(done2->calls.empty());
  EXPECT_EQ(ctrl->GetMicState(), 1);

  // Closing reports (false, code).
  n.logic->streamCode = 5;
  EXPECT_TRUE(ctrl->EnableMic(false, done2));
  n.logic->Join();
  ASSERT_TRUE(TestMainThread::get().runUntil([&] { return !done2->calls.empty(); }));
  EXPECT_FALSE(done2->calls[0].enabled);
  EXPECT_EQ(done2->calls[0].code, 5);
}

TEST_F(ActFixture, EnableSpeakerReappliesTheOutputModeAndForeignCompletionsCallNothing) {
  EXPECT_TRUE(ctrl->SetAudioOutputMode(3));
  EXPECT_TRUE(ctrl->EnableSpeaker(true, done));
  std::vector<std::string> calls = n.logic->Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "output 3");
  EXPECT_EQ(calls[1], "StartPlay");
  EXPECT_EQ(calls[2], "output 3");

  // A completion for a device of another type reaches no stored completion.
  AVAudioCtrlImpl::OnAudioDeviceOperationCallback(mgr, 1, "\\audio\\accompany", 0, ctrl);
  EXPECT_TRUE(done->calls.empty());
  n.logic->Join();
  ASSERT_TRUE(TestMainThread::get().runUntil([&] { return !done->calls.empty(); }));
  EXPECT_EQ(done->calls.size(), 1u);
}

TEST_F(ActFixture, AStoredMicCompletionIsAnsweredWhenReplacedOrWhenTheControlGoes) {
  // The manager reports to the control that selected through it last: a second control's
  // speaker call takes the microphone's report, so the first control's completion stays stored.
  auto* other = new AVAudioCtrlImpl();
  auto* speaker = new ActDone;
  ASSERT_TRUE(ctrl->EnableMic(true, done));
  ASSERT_TRUE(other->EnableSpeaker(true, speaker));
  n.logic->Join();
  TestMainThread::get().drain();
  ASSERT_TRUE(done->calls.empty());

  // The next call replaces it: the stored caller hears so first, with its own "on", the new one
  // its own result.
  ASSERT_TRUE(ctrl->EnableMic(false, done2));
  ASSERT_EQ(done->calls.size(), 1u);
  EXPECT_EQ(done->calls[0].code, 1002);
  EXPECT_EQ(done->calls[0].message, "replaced by a newer request");
  EXPECT_TRUE(done->calls[0].enabled) << "the replaced request's flag, not the newer one's";
  n.logic->Join();
  ASSERT_TRUE(TestMainThread::get().runUntil([&] { return !done2->calls.empty(); }));
  EXPECT_EQ(done2->calls[0].code, 0);

  // A call still waiting when the control goes hears 1201 once; the late report finds nobody.
  auto* last = new ActDone;
  ASSERT_TRUE(ctrl->EnableMic(true, last));
  ctrl->Release();
  ctrl = nullptr;
  ASSERT_EQ(last->calls.size(), 1u);
  EXPECT_EQ(last->calls[0].code, 1201);
  n.logic->Join();
  TestMainThread::get().drain();
  EXPECT_EQ(last->calls.size(), 1u);
  EXPECT_EQ(done->calls.size(), 1u);
  EXPECT_EQ(done2->calls.size(), 1u);
  other->Release();
  speaker->Release();
  last->Release();
}

TEST_F(ActFixture, SpeakerAudioVolumeArgumentChecks) {
  InstallChannel();
  struct Case {
    const char* what;
    std::vector<std::string> ids;
    std::vector<float> v, in, out;
    int code;
  } cases[] = {
      {"no identifiers", {}, {0.5f}, {0}, {0}, 1004},
      {"no volumes", {"a"}, {}, {}, {}, 1004},
      {"volume above 1", {"a"}, {1.01f}, {0}, {0}, 1004},
      {"negative volume", {"a"}, {-0.1f}, {0}, {0}, 1004},
      {"time-in past 10000", {"a"}, {0.5f}, {10000.5f}, {0}, 1004},
      {"time-out past 10000", {"a"}, {0.5f}, {0}, {10000.5f}, 1004},
      {"fewer volumes", {"a", "b"}, {0.5f}, {0, 0}, {0, 0}, 1004},
      {"fewer time-ins", {"a", "b"}, {0.5f, 0.5f}, {0}, {0, 0}, 1004},
      {"the bounds", {"a"}, {1.0f}, {10000.0f}, {10000.0f}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Volume(c.ids, c.v, c.in, c.out, nullptr), c.code) << c.what;
    if (c.code != 0) EXPECT_EQ(ctrl->PendingVolumesForTesting(), 0u) << c.what;
  }
  EXPECT_EQ(channel->asks.size(), 1u);
  n.context->entered = false;
  EXPECT_EQ(Volume({"a"}, {0.5f}, {0}, {0}, nullptr), 1201);
}

TEST_F(ActFixture, VolumeChainAnswersEveryCallOnceWithTheJobThatAppliedIt) {
  InstallChannel();
  ASSERT_EQ(Volume({"a", "b"}, {0.5f, 0.25f}, {0, 0}, {0, 0}, done), 0);
  // During the conversion: "a" is overwritten, "c" queued for the next job.
  ASSERT_EQ(Volume({"a", "c"}, {0.75f, 1.0f}, {10, 20}, {30, 40}, done2), 0);
  EXPECT_EQ(ctrl->QueuedVolumesForTesting(), 1u);
  ASSERT_EQ(channel->asks.size(), 1u);

  channel->Succeed({{11, "a"}, {12, "b"}});
  TestMainThread::get().drain();
  ASSERT_EQ(done->calls.size(), 1u);
  EXPECT_EQ(done->calls[0].code, 0);
  EXPECT_TRUE(done2->calls.empty());  // its "c" is applied by the next job
  ASSERT_EQ(channel->asks.size(), 2u);
  EXPECT_EQ(channel->asks[1], std::vector<std::string>{"c"});
  EXPECT_EQ(n.logic->Calls().back(), "SetSpeakerAudioVolume 11:0.75/10/30 12:0.25/0/0");
  EXPECT_EQ(ctrl->JobsForTesting(), 1u);  // the finished job is gone

  // A success listing an identifier no longer pending stores the pair only.
  channel->Succeed({{13, "c"}, {14, "z"}});
  TestMainThread::get().drain();
  EXPECT_EQ(n.logic->Calls().back(), "SetSpeakerAudioVolume 13:1.00/20/40");
  ASSERT_EQ(done2->calls.size(), 1u);
  EXPECT_EQ(done->calls.size(), 1u);
  EXPECT_FALSE(ctrl->InFlightForTesting());
  EXPECT_EQ(ctrl->JobsForTesting(), 0u);
  morvane::av::OpenIdManager* ids = nullptr;
  ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
  EXPECT_EQ(ids->IdentifierToTinyId("z"), 14u);
  ids->Release();
}

TEST_F(ActFixture, VolumeChainFailureDropsTheQueueAndAnswersEveryCall) {
  InstallChannel();
  ASSERT_EQ(Volume({"a"}, {0.5f}, {0}, {0}, done), 0);
  ASSERT_EQ(Volume({"c"}, {0.5f}, {0}, {0}, done2), 0);
  channel->Fail(6010, "no such user");
  TestMainThread::get().drain();
  ASSERT_EQ(done->calls.size(), 1u);
  EXPECT_EQ(done->calls[0].code, 6010);
  EXPECT_EQ(done->calls[0].message, "no such user");
  ASSERT_EQ(done2->calls.size(), 1u);
  EXPECT_EQ(ctrl->QueuedVolumesForTesting(), 0u);
  EXPECT_EQ(ctrl->PendingVolumesForTesting(), 0u);
  EXPECT_EQ(channel->asks.size(), 1u);
  // A fresh chain starts with its own completion.
  ASSERT_EQ(Volume({"d"}, {0.5f}, {0}, {0}, done), 0);
  EXPECT_EQ(channel->asks.size(), 2u);
}

TEST_F(ActFixture, VolumeSuccessWithoutTheLogicEndsTheChain) {
  InstallChannel();
  ASSERT_EQ(Volume({"a"}, {0.5f}, {0}, {0}, done), 0);
  ASSERT_EQ(Volume({"c"}, {0.5f}, {0}, {0}, done2), 0);
  n.DropLogic();
  channel->Succeed({{11, "a"}});
  TestMainThread::get().drain();
  ASSERT_EQ(done->calls.size(), 1u);
  EXPECT_EQ(done->calls[0].code, 1000);
  ASSERT_EQ(done2->calls.size(), 1u);
  EXPECT_EQ(done2->calls[0].code, 1000);
  EXPECT_FALSE(ctrl->InFlightForTesting());
  EXPECT_EQ(ctrl->QueuedVolumesForTesting(), 0u);
  // Later requests start a job again instead of queuing for good.
  n.context->logic = n.logic;
  ASSERT_EQ(Volume({"e"}, {0.5f}, {0}, {0}, nullptr), 0);
  EXPECT_EQ(channel->asks.size(), 2u);
}

TEST_F(ActFixture, AControlGoingFirstAnswersItsWaitingVolumeCalls) {
  InstallChannel();
  ASSERT_EQ(Volume({"a"}, {0.5f}, {0}, {0}, done), 0);
  ctrl->Release();
  ctrl = nullptr;
  ASSERT_EQ(done->calls.size(), 1u);
  EXPECT_EQ(done->calls[0].code, 1);
  channel->Succeed({{11, "a"}});  // the late answer finds no control
  TestMainThread::get().drain();
  EXPECT_EQ(done->calls.size(), 1u);
}

TEST_F(ActFixture, CategoryVoiceChangeDynamicVolumeAndStates) {
  n.logic->category = 2;
  EXPECT_EQ(ctrl->ChangeAudioCategory(2), 1003);
  EXPECT_EQ(ctrl->ChangeAudioCategory(8), 1004);
  EXPECT_EQ(ctrl->ChangeAudioCategory(5), 0);
  std::int32_t category = -1;
  EXPECT_EQ(ctrl->GetAudioCategory(&category), 0);

  auto stats = std::make_shared<avclient_test::DevQualityStats>();
  platform::ComponentRegistry::instance().put<morvane::av::AVDeviceQualityStatistics>(
      morvane::av::kAVDeviceQualityStatisticsName, stats);
  EXPECT_EQ(ctrl->SetVoiceChangeType(11), 1004);
  EXPECT_EQ(ctrl->SetVoiceChangeType(0), 0);
  EXPECT_EQ(stats->featureCalls[5], 0);  // only a voice change counts
  EXPECT_EQ(ctrl->SetVoiceChangeType(4), 0);
  EXPECT_EQ(stats->featureCalls[5], 1);
  EXPECT_EQ(n.logic->Calls().back(), "SetVoiceChangeType 4");

  EXPECT_EQ(static_cast<std::uint32_t>(ctrl->GetDynamicVolume("nobody")), 0xFFFFFFFFu);
  morvane::av::OpenIdManager* ids = nullptr;
  ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
  ids->AddIdList({{142, "known"}});
  ids->Release();
  EXPECT_EQ(ctrl->GetDynamicVolume("known"), 42);

  EXPECT_EQ(ctrl->GetMicState(), 0);
  n.context->mgr = nullptr;
  EXPECT_EQ(ctrl->GetMicState(), 3);
  EXPECT_EQ(ctrl->GetSpeakerState(), 3);
  n.context->mgr = mgr;

  n.context->entered = false;
  EXPECT_EQ(ctrl->ChangeAudioCategory(5), 1201);
  EXPECT_EQ(ctrl->SetVoiceChangeType(4), 1201);
}

TEST_F(ActFixture, DeviceVolumesGoToTheManagersDevices) {
  ctrl->SetMicVolume(30);
  ctrl->SetSpeakerVolume(150);
  EXPECT_EQ(ctrl->GetMicVolume(), 30u);
  EXPECT_EQ(ctrl->GetSpeakerVolume(), 100u);
  n.context->mgr = nullptr;
  EXPECT_EQ(ctrl->GetMicVolume(), 0u);
  n.context->mgr = mgr;
}

TEST_F(ActFixture, QualityTips) {
  n.context->entered = false;
  EXPECT_EQ(ctrl->GetQualityTips(), "");
  n.context->entered = true;

  const std::string zero = ctrl->GetQualityTips();
  EXPECT_NE(zero.find("PkgRate=0.00%"), std::string::npos) << zero;

  AudioStat stat;
  stat.audio_quality = 4;
  stat.qualityValid = 1;
  stat.real_recv_pkg = 150;
  stat.total_package = 200;
  stat.lossCount = 50;
  stat.flow = 32;
  stat.jitter = 7;
  n.logic->stat = &stat;
  n.logic->category = 2;
  const std::string golden =
      "音频部分:\r\n"
      "编解码[Qua=4, QuaValid=1, RealPkg=150, TotalPkg=200, PkgRate=75.00%, LossCnt=50, "
      "Flow=32, Jitter=7]\r\n"
      "流控下发[CodecType=4101, SampleRate=48000, BR=32000, PackMS=20, NM=3+1, MTU=1200, "
      "INFEC=1, JC=60[200,1000], DS=50]\r\n"
      "音频设备状态:\r\n mic_state:0 \r\n speaker_state:0\r\n"
      "engine[ok]\r\n"
      "其他[AudioCategory=2]\r\n";
  EXPECT_EQ(ctrl->GetQualityTips(), golden);
  n.logic->stat = nullptr;
  EXPECT_EQ(n.logic->Calls().back(), "GetAudioStat 0");  // the last figures, none gathered
}

}  // namespace
