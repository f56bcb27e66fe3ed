// The room engine session against scripted room logics and a recording media engine: the audio
// category table, room entry with its request option and its refusals, the quit answer of every
// close (one per close, in each room state), room switches and the engine entry object.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "MediaEngine/include/CNetTrafficStatistics.h"
#include "MediaEngine/include/StatRecords.h"
#include "av/engine/AudioLogic/AVGAudioLogic.h"
#include "av/engine/Common/ZERIZA.h"
#include "av/engine/Include/AVGSessionBridge.h"
#include "av/engine/Include/AVRoomQualityParam.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/Session/AVGTeardown.h"
#include "av/engine/tests/support/SessionFixture.h"
#include "avbase/common/MainThreadTask.h"

namespace {

using namespace avengine_test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class SessionTest : public SessionFixture {};

TEST_F(SessionTest, AudioCategoryByStoredCategorySceneAndRole) {
  struct Row {
    std::int32_t category, flag, scene, role;
    std::uint32_t want;
  };
  const Row rows[] = {
      {1, 1, 3, 2, 6}, {1, 1, 3, 1, 6}, {1, 1, 3, 3, 6},   {1, 1, 3, 5, 5},
      {1, 1, 3, 4, 7}, {1, 1, 3, 6, 7}, {1, 1, 3, 9, 3},   {1, 1, 4, 2, 0},
      {1, 1, 0, 2, 3}, {1, 0, 0, 2, 1}, {2, 1, -1, -1, 2},
  };
  for (const Row& r : rows) {
    session_->SetAudioCategory(r.category, r.flag);
    session_->SetTorvelScene(r.scene);
    session_->SetTorvelRoleType(r.role);
    EXPECT_EQ(session_->GetAudioCategory(), r.want)
        << r.category << " " << r.flag << " " << r.scene << " " << r.role;
  }
}

TEST_F(SessionTest, ChangeAudioCategoryHandsTheCategoryInUseButStoresTheGivenOne) {
  session_->SetAudioCategory(0, 1);
  session_->InitAV();
  ASSERT_NE(Engine(), nullptr);
  session_->ChangeAudioCategory(1);
  EXPECT_THAT(Engine()->CallsOf("ChangeAudioCategory"), ElementsAre("ChangeAudioCategory(3)"));
  session_->SetAudioCategory(1, 0);
  session_->ChangeAudioCategory(1);
  EXPECT_THAT(Engine()->CallsOf("ChangeAudioCategory"),
              ElementsAre("ChangeAudioCategory(3)", "ChangeAudioCategory(1)"));
}

TEST_F(SessionTest, InitAVConfiguresTheEngineOnceAndMakesBothLogics) {
  session_->SetTorvelScene(4);
  session_->SetTorvelRoleType(2);
  session_->InitAV();
  session_->InitAV();
  ASSERT_EQ(engines_->created.size(), 2u);  // the session's and the sub-video logic's
  EXPECT_EQ(Engine()->Sink(), static_cast<IMediaEngineSink*>(session_));
  EXPECT_THAT(Engine()->CallsOf("SetTorvel"),
              ElementsAre("SetTorvelScene(4)", "SetTorvelRoleType(2)"));
  CAVGAudioLogic* audio = nullptr;
  CAVGVideoLogic* video = nullptr;
  ASSERT_TRUE(session_->QueryCoreAudioLogic(&audio));
  ASSERT_TRUE(session_->QueryCoreVideoLogic(&video));
  audio->Release();
  video->Release();
  // Without an engine factory the session runs without an engine and refuses to fill.
  session_->CloseAV();
  Settle();
  EXPECT_EQ(Engine()->Sink(), nullptr);
  engines_->fail = true;
  session_->InitAV();
  IMultiMediaEngine* engine = nullptr;
  EXPECT_FALSE(session_->GetMediaEngine(&engine));
}

// The logics live from InitAV to CloseAV: asked for after the close (as a room being left
// still does), none is made, nor the sub-video engine a video logic brings; InitAV makes both.
TEST_F(SessionTest, NoLogicIsMadeBetweenCloseAVAndTheNextInitAV) {
  session_->InitAV();
  ASSERT_EQ(engines_->created.size(), 2u);
  session_->CloseAV();
  CAVGAudioLogic* audio = nullptr;
  CAVGVideoLogic* video = nullptr;
  EXPECT_FALSE(session_->GetCoreAudioLogic(&audio));
  EXPECT_FALSE(session_->GetCoreVideoLogic(&video));
  EXPECT_EQ(audio, nullptr);
  EXPECT_EQ(video, nullptr);
  EXPECT_FALSE(session_->QueryCoreVideoLogic(&video));
  EXPECT_EQ(engines_->created.size(), 2u) << "an engine was made after the close";

  session_->InitAV();
  ASSERT_TRUE(session_->QueryCoreAudioLogic(&audio));
  ASSERT_TRUE(session_->QueryCoreVideoLogic(&video));
  audio->Release();
  video->Release();
  EXPECT_EQ(engines_->created.size(), 4u);
}

TEST_F(SessionTest, AudioStatusGettersReadTheEnginesStatus) {
  std::uint32_t big = 7, small = 8;
  // No engine, then an engine without a status: 0 and the counts left alone.
  EXPECT_EQ(session_->GetAudioInitResult(), 0u);
  session_->InitAV();
  ASSERT_NE(Engine(), nullptr);
  EXPECT_EQ(session_->GetAudioFecResult(), 0u);
  session_->GetAudioBreakNum(&big, &small);
  EXPECT_EQ(std::make_pair(big, small), std::make_pair(7u, 8u));
  Engine()->audioStatus = MEAudioStatus{1001, 3, 12, 34};
  EXPECT_EQ(session_->GetAudioInitResult(), 1001u);
  EXPECT_EQ(session_->GetAudioFecResult(), 3u);
  session_->GetAudioBreakNum(&big, &small);
  EXPECT_EQ(std::make_pair(big, small), std::make_pair(12u, 34u));
}

TEST_F(SessionTest, RequestFillsTheOptionAndRequestsOnTheTaskThread) {
  session_->SetTorvelScene(4);
  session_->SetTorvelRoleType(2);
  tagSpeciUDTParam udt;
  udt.dwFlag = 1;
  session_->SetUDTParam(&udt);
  session_->InitAV();
  auto* callback = new RecordingRequestCallback;
  ASSERT_TRUE(Enter(session_, callback));
  ASSERT_EQ(logics_->Made().size(), 1u);
  SessionRoomLogic* logic = logics_->Made()[0];
  EXPECT_THAT(logic->Calls(),
              ElementsAre("Create 7 2 3", "SetGroupID 99", "SetUDTParam flag=1", "SetRoomState 1",
                          "Request pb=1 v=1,0 extra=4 os=windows flags=0x1001 role=2"));
  // A second request while the room exists is refused and changes nothing.
  EXPECT_FALSE(Enter(session_, callback));
  EXPECT_EQ(logics_->Made().size(), 1u);
  EXPECT_THAT(callback->answers, IsEmpty());
  callback->Release();
}

// The access type follows the traffic statistics' network type by its table (0 outside it);
// the access and client type bits, the device text and the role go with every fill; without an
// engine nothing is filled.
TEST_F(SessionTest, FillRequestInfoMapsTheNetworkTypeToTheAccessType) {
  TagObjPtr<tagAVGAbilityOption> option;
  option.Adopt(new tagAVGAbilityOption());
  EXPECT_FALSE(session_->FillRequestInfo(option.Get())) << "no engine yet";
  EXPECT_EQ(option->dwFlags, 0u);
  session_->SetTorvelRoleType(5);
  session_->InitAV();
  const std::uint8_t table[14] = {0, 1, 3, 3, 3, 3, 3, 3, 2, 2, 2, 4, 4, 4};
  const std::int32_t before = CNetTrafficStatistics::Instance()->GetApnType();
  for (std::int32_t net = -1; net <= 14; ++net) {
    SCOPED_TRACE(net);
    CNetTrafficStatistics::Instance()->SetApnType(net);
    option.Adopt(new tagAVGAbilityOption());
    ASSERT_TRUE(session_->FillRequestInfo(option.Get()));
    EXPECT_EQ(option->stGeneral.cPeer, net >= 0 && net < 14 ? table[net] : 0);
    EXPECT_EQ(option->dwFlags & 0x1001u, 0x1001u);
    EXPECT_EQ(option->stGeneral.strOS, "windows");
    EXPECT_EQ(option->stGeneral.dwGeneralRoleType, 5u);
  }
  CNetTrafficStatistics::Instance()->SetApnType(before);
}

TEST_F(SessionTest, RequestWithoutOptionKeepsNoRoomSoTheNextOneStarts) {
  session_->InitAV();
  auto* callback = new RecordingRequestCallback;
  EXPECT_FALSE(Enter(session_, callback, /*withOption=*/false));
  ASSERT_EQ(logics_->Made().size(), 1u);
  EXPECT_THAT(logics_->Made()[0]->Calls(), ElementsAre("Create 7 2 3", "Destroy"));
  ICoreRoomLogic* logic = nullptr;
  EXPECT_FALSE(session_->QueryCoreRoomLogic(&logic));
  EXPECT_TRUE(Enter(session_, callback));
  EXPECT_EQ(logics_->Made().size(), 2u);
  callback->Release();
}

TEST_F(SessionTest, RefusedRoomLogicAndFailedFillAnswerAsTheyShould) {
  // A room logic that refuses its Create: false, nothing kept.
  logics_->createOk = false;
  auto* callback = new RecordingRequestCallback;
  EXPECT_FALSE(Enter(session_, callback));
  logics_->createOk = true;
  // No engine: the fill fails on the task thread and the caller hears -2 once.
  ASSERT_TRUE(Enter(session_, callback));
  SessionRoomLogic* logic = logics_->Made().back();
  EXPECT_THAT(logic->CallsOf("Request"), ElementsAre("Request_AsynCallback -2"));
  EXPECT_THAT(callback->answers, ElementsAre(ElementsAre(-2, 1, 0)));
  callback->Release();
}

TEST_F(SessionTest, RefusedRequestAnswersMinusTwo) {
  session_->InitAV();
  logics_->requestOk = false;
  auto* callback = new RecordingRequestCallback;
  ASSERT_TRUE(Enter(session_, callback));
  EXPECT_THAT(callback->answers, ElementsAre(ElementsAre(-2, 1, 0)));
  callback->Release();
}

// Every close is answered exactly once, and the proxy goes with it.
TEST_F(SessionTest, CloseAnswersOnceInEveryRoomState) {
  struct Row {
    std::uint32_t state;
    bool quitOk;
    std::vector<std::string> calls;  // the room logic's after SetRoomState(state)
    std::int32_t result;
  };
  const Row rows[] = {
      {0, true, {}, 5},
      {1, true, {"SetRoomState 0"}, 5},
      {2, true, {"Quit 5"}, 0},
      {3, true, {"SetUserListParam 0 0", "Quit 5"}, 0},
      {3, false, {"SetUserListParam 0 0", "Quit 5", "SetRoomState 0"}, -2},
      {4, true, {}, 5},
  };
  session_->InitAV();
  for (const Row& r : rows) {
    logics_->quitOk = r.quitOk;
    auto* request = new RecordingRequestCallback;
    ASSERT_TRUE(Enter(session_, request));
    SessionRoomLogic* logic = logics_->Made().back();
    logic->SetRoomState(r.state);
    const size_t before = logic->Calls().size();
    auto* quit = new RecordingQuitCallback;
    EXPECT_TRUE(session_->Close(5, quit));
    Settle();
    // The quits under way end with the room (the test answers them here).
    if (r.state >= 2 && r.quitOk) {
      EXPECT_THAT(quit->answers, IsEmpty()) << r.state;
      logic->AnswerQuit(0);
      Settle();
    }
    // Close drops the session's UDT parameters from the room first.
    std::vector<std::string> want = {"SetUDTParam none"};
    want.insert(want.end(), r.calls.begin(), r.calls.end());
    want.push_back("Destroy");
    const std::vector<std::string> calls = logic->Calls();
    const std::vector<std::string> after(calls.begin() + static_cast<std::ptrdiff_t>(before),
                                         calls.end());
    EXPECT_EQ(after, want) << "state " << r.state;
    EXPECT_THAT(quit->answers, ElementsAre(ElementsAre(r.result, 7))) << "state " << r.state;
    EXPECT_THAT(quit->onMain, ElementsAre(true));
    ICoreRoomLogic* none = nullptr;
    EXPECT_FALSE(session_->QueryCoreRoomLogic(&none));
    quit->Release();
    request->Release();
  }
}

TEST_F(SessionTest, CloseWithoutRoomStillAnswers) {
  auto* quit = new RecordingQuitCallback;
  EXPECT_TRUE(session_->Close(3, quit));
  Settle();
  EXPECT_THAT(quit->answers, ElementsAre(ElementsAre(3, 0)));
  quit->Release();
}

// A device stop held on a latch, as a slow audio engine holds it (bounded, so a close that
// waits for it ends the case instead of hanging it).
struct HeldStop {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false, left = false;

  void Hold() {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(3), [this] { return released; });
    left = true;
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [this] { return entered; });
  }
  bool StillHeld() {
    std::lock_guard<std::mutex> lock(mutex);
    return entered && !left;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// A close returns while the engine is still stopping the microphone: the stop runs on the
// teardown thread, the quit is answered once on the main loop meanwhile, and an entry asking
// then is told to wait and resumes once, on the main thread, after the teardown ended; the
// engine then has no sink and the next InitAV makes a fresh engine.
TEST_F(SessionTest, CloseReturnsBeforeTheEnginesTeardownAndAnEntryWaitsForIt) {
  session_->InitAV();
  FakeMediaEngine* engine = Engine();
  ASSERT_NE(engine, nullptr);
  HeldStop stop;
  engine->onStop = [&stop](std::uint32_t stream) {
    if (stream == GVStream_AudioCapture) stop.Hold();
  };
  auto* quit = new RecordingQuitCallback;
  EXPECT_TRUE(session_->Close(3, quit));
  ASSERT_TRUE(stop.WaitEntered()) << "the microphone was never stopped";
  EXPECT_TRUE(stop.StillHeld()) << "Close waited for the engine's teardown";

  int resumed = 0;
  bool resumedOnMain = false;
  EXPECT_FALSE(CAVGTeardown::Instance().WhenIdle([&] {
    ++resumed;
    resumedOnMain = IsOnMainThread();
  }));
  main_->drain();
  EXPECT_THAT(quit->answers, ElementsAre(ElementsAre(3, 0)));
  EXPECT_EQ(resumed, 0) << "the entry went on during the teardown";
  EXPECT_EQ(engine->Sink(), static_cast<IMediaEngineSink*>(session_));

  stop.Release();
  Settle();
  EXPECT_EQ(resumed, 1);
  EXPECT_TRUE(resumedOnMain);
  EXPECT_EQ(engine->Sink(), nullptr);
  EXPECT_THAT(quit->answers, ::testing::SizeIs(1));
  EXPECT_TRUE(CAVGTeardown::Instance().WhenIdle([] { ADD_FAILURE() << "kept while idle"; }));
  session_->InitAV();
  IMultiMediaEngine* fresh = nullptr;
  ASSERT_TRUE(session_->GetMediaEngine(&fresh));
  EXPECT_NE(fresh, engine);
  fresh->Release();
  quit->Release();
}

TEST_F(SessionTest, SwitchRoomCutsTheOldRoomAndCloseDuringTheSwitchClosesBoth) {
  session_->InitAV();
  auto* request = new RecordingRequestCallback;
  ASSERT_TRUE(Enter(session_, request));
  SessionRoomLogic* old = logics_->Made()[0];
  old->SetRoomState(3);
  ASSERT_TRUE(Switch(session_, request));
  ASSERT_EQ(logics_->Made().size(), 2u);
  SessionRoomLogic* fresh = logics_->Made()[1];
  EXPECT_THAT(old->CallsOf("Quit"), ElementsAre("Quit 0"));
  EXPECT_THAT(fresh->CallsOf("Request "), ::testing::SizeIs(1));
  // The old room's events no longer reach the SDK.
  old->Sink()->RoomLogic_OnServerKickOut(old, 3);
  Settle();
  EXPECT_THAT(log_->Texts(), ::testing::Not(Contains("ServerKickOut 3")));

  fresh->SetRoomState(3);
  auto* quit = new RecordingQuitCallback;
  session_->Close(0, quit);
  Settle();
  // Each room quits through its own adapter and destroys only its own proxy.
  old->AnswerQuit(0);
  Settle();
  EXPECT_THAT(old->CallsOf("Destroy"), ElementsAre("Destroy"));
  EXPECT_THAT(fresh->CallsOf("Destroy"), IsEmpty());
  EXPECT_THAT(quit->answers, IsEmpty());
  fresh->AnswerQuit(0);
  Settle();
  EXPECT_THAT(fresh->CallsOf("Destroy"), ElementsAre("Destroy"));
  EXPECT_THAT(quit->answers, ElementsAre(ElementsAre(0, 7)));
  quit->Release();
  request->Release();
}

TEST_F(SessionTest, EngineEntryObjectMakesIndependentSessions) {
  IZERIZA& entry = AVGAPI_GetSDK();
  EXPECT_FALSE(entry.CreateSession(sink_, nullptr));
  ICoreSession* a = nullptr;
  ICoreSession* b = nullptr;
  ASSERT_TRUE(entry.CreateSession(sink_, &a));
  ASSERT_TRUE(entry.CreateSession(sink_, &b));
  EXPECT_NE(a, b);
  EXPECT_EQ(a->GetRefCountForTesting(), 1);
  a->Release();
  EXPECT_EQ(b->GetRefCountForTesting(), 1);
  b->Release();
}

}  // namespace

namespace {

TEST_F(SessionTest, ResetAVWithoutEngineMakesOneAndStartsBothLogicsOnIt) {
  session_->ResetAV();
  ASSERT_GE(engines_->created.size(), 1u);
  IMultiMediaEngine* engine = nullptr;
  ASSERT_TRUE(session_->GetMediaEngine(&engine));
  EXPECT_EQ(engine->GetRefCountForTesting() > 1, true);
  CAVGAudioLogic* audio = nullptr;
  CAVGVideoLogic* video = nullptr;
  EXPECT_TRUE(session_->QueryCoreAudioLogic(&audio));
  EXPECT_TRUE(session_->QueryCoreVideoLogic(&video));
  // A second reset replaces the engine: the old one no longer hears from the session.
  FakeMediaEngine* first = Engine();
  session_->ResetAV();
  EXPECT_EQ(first->Sink(), nullptr);
  IMultiMediaEngine* second = nullptr;
  ASSERT_TRUE(session_->GetMediaEngine(&second));
  EXPECT_NE(second, static_cast<IMultiMediaEngine*>(first));
  second->Release();
  engine->Release();
  audio->Release();
  video->Release();
}

}  // namespace

namespace {

// The SDK's road in: the plain bridge its session port uses.
TEST_F(SessionTest, BridgeEntersWithTheSdksRecordsAndAnswersOnce) {
  ICoreSession* session = session_bridge::CreateSession(sink_);
  ASSERT_NE(session, nullptr);
  std::vector<std::vector<std::int32_t>> answers;
  const std::vector<session_bridge::Server> servers = {{0x0100007F, 18600, 1}};
  AVObjectPtr<avengine_test::FnRequestCallback> done;
  done.Adopt(new avengine_test::FnRequestCallback([&](std::int32_t r, std::int32_t c,
                                                      tagCsCmdDataReply*, std::uint32_t id,
                                                      const std::vector<tagRoomUserEntry>&) {
    answers.push_back({r, c, static_cast<std::int32_t>(id)});
  }));
  ASSERT_TRUE(session_bridge::Enter(session, false, 0, servers, 0x1000, 2, "1.0", "key", done.Get(),
                                    1, 0, 99));
  Settle();
  ASSERT_EQ(logics_->Made().size(), 1u);
  EXPECT_THAT(logics_->Made()[0]->CallsOf("Create"), ElementsAre("Create 0 1 3"));
  // No engine: the fill fails and the SDK hears -2 once.
  EXPECT_THAT(answers, ElementsAre(ElementsAre(-2, 1, 0)));
  std::uint32_t state = 9;
  EXPECT_TRUE(session_bridge::RoomState(session, &state));
  EXPECT_EQ(state, 1u);
  session_bridge::SetUserListParam(session, 20000, 3);
  EXPECT_THAT(logics_->Made()[0]->CallsOf("SetUserListParam"),
              ElementsAre("SetUserListParam 20000 3"));
  session->Close(0, nullptr);
  Settle();
  session->Release();
}

// The SDK's quality texts read the logics' figures in its own records: each engine figure lands
// in its field, none crosses to a neighbour.
TEST_F(SessionTest, BridgeHandsTheLogicsFiguresInTheSdksRecords) {
  ::VideoDecStat dec;
  ::VideoEncStat enc;
  ::VideoQosParam qos;
  ::AudioStat audioStat;
  ::AudioQosParam audioQos;
  EXPECT_FALSE(session_bridge::DecodeStatOf(nullptr, 1, &dec));
  EXPECT_FALSE(session_bridge::AudioStatOf(nullptr, &audioStat, false));
  session_->InitAV();
  CAVGVideoLogic* video = nullptr;
  CAVGAudioLogic* audio = nullptr;
  ASSERT_TRUE(session_->QueryCoreVideoLogic(&video));
  ASSERT_TRUE(session_->QueryCoreAudioLogic(&audio));

  // A member's decoder.
  EXPECT_FALSE(session_bridge::DecodeStatOf(video, 0x55, &dec)) << "no decoder for the member";
  video->AddMgrIndex(0x55);
  MEVideoRecvStat recv;
  recv.loss = 2.5f;
  const std::uint32_t words[15] = {7, 300, 280, 15, 320, 240, 9, 100, 40, 30, 31, 5, 3, 1, 2};
  std::uint32_t* fields[15] = {&recv.lossRate, &recv.bitrate,   &recv.counter4, &recv.fps,
                               &recv.size1,    &recv.size2,     &recv.counterA, &recv.counterB,
                               &recv.delay,    &recv.level1,    &recv.level2,   &recv.flags,
                               &recv.counter,  &recv.trailing1, &recv.trailing2};
  for (int i = 0; i < 15; ++i) *fields[i] = words[i];
  Engine()->SetRecvStat(video->GetMgrIndex(0x55), recv);
  ASSERT_TRUE(session_bridge::DecodeStatOf(video, 0x55, &dec));
  EXPECT_EQ(dec.loss_r, 2.5f);
  const std::uint32_t got[15] = {dec.jitter_r,   dec.br_r,         dec.br_dec,       dec.dec_fps,
                                 dec.dec_width,  dec.dec_height,   dec.dec_t,        dec.pkt_r,
                                 dec.delay,      dec.avg_quality0, dec.avg_quality1, dec.further1,
                                 dec.free_count, dec.hwDecoding,   dec.decoderValue};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(got[i], words[i]) << "word " << i;

  // The encoders (the engine's big and small bit rates) and the send loss of the last hello.
  video->OnHelloEnd(20, 6);
  std::uint32_t width = 9, height = 9;
  ASSERT_TRUE(session_bridge::EncodeStatOf(video, &enc, &width, &height));
  EXPECT_EQ(enc.big.bitRate, 300u);
  EXPECT_EQ(enc.small.bitRate, 100u);
  EXPECT_EQ(enc.enc_loss, 6u);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(0u, 0u)) << "no frame encoded yet";

  // The parameters in force after a pushed main-video block.
  tagVideoQosPush push;
  push.big.emplace();
  push.big->param.big = {3, 640, 480, 15, 500, 2, 10, 40};
  push.big->param.uiIMtu = 1200;
  push.big->param.uiFecOutBand = 1;
  video->OnRecvVidQosPush(push);
  ASSERT_TRUE(session_bridge::VideoQosParamOf(video, false, &qos));
  EXPECT_EQ(qos.bigStream.codecType, 3);
  EXPECT_EQ(qos.bigStream.width, 640u);
  EXPECT_EQ(qos.bigStream.height, 480u);
  EXPECT_EQ(qos.bigStream.frameRate, 15u);
  EXPECT_EQ(qos.bigStream.bitRate, 500u);
  EXPECT_EQ(qos.bigStream.gopType, 2u);
  EXPECT_EQ(qos.bigStream.maxQP, 40u);
  EXPECT_EQ(qos.uiIMtu, 1200u);
  EXPECT_EQ(qos.uiFecOutBand, 1u);

  // The engine's eight audio words, and the audio parameters in force.
  Engine()->audioStat = MEAudioStat{{1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_TRUE(session_bridge::AudioStatOf(audio, &audioStat, true));
  EXPECT_EQ(
      (std::vector<std::uint32_t>{
          audioStat.total_package, audioStat.real_recv_pkg, audioStat.lossCount, audioStat.recvKbps,
          audioStat.flow, audioStat.jitter, audioStat.sendCodecKbps, audioStat.audio_quality}),
      (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  tagQosAudioParam q;
  q.dwSampleRate = 48000;
  q.dwCodecType = 0x1006;
  q.dwBitrate = 24000;
  q.dwDuration = 20;
  q.dwFec2 = 3;  // pushed swapped: the engine's third FEC value
  q.dwFec3 = 2;
  q.dwCodecArg1 = 1000;
  q.dwSwitches = 0x00000001;  // AEC
  q.dwJitterMinDelay = 60;
  audio->ApplyQosAudioParam(q);
  ASSERT_TRUE(session_bridge::AudioQosParamOf(audio, &audioQos));
  EXPECT_EQ(audioQos.sample_rate, 48000u);
  EXPECT_EQ(audioQos.codec_type, 0x1006u);
  EXPECT_EQ(audioQos.bitrate, 24000u);
  EXPECT_EQ(audioQos.pack_duration, 20u);
  EXPECT_EQ(std::make_pair(audioQos.recn, audioQos.recm), std::make_pair(2u, 3u));
  EXPECT_EQ(audioQos.audio_mtu, 1000u);
  EXPECT_EQ(audioQos.further3[0], 1) << "echo cancellation";
  EXPECT_EQ(audioQos.jitter_min_delay_ms, 60u);

  // The room quality record carries the same figures in its audio and video fields.
  AVRoomQualityParam record;
  ASSERT_TRUE(session_bridge::AudioQualityOf(audio, &record));
  EXPECT_EQ(std::make_pair(record.audio_recv_expected, record.audio_recv_packets),
            std::make_pair(1u, 2u));
  EXPECT_EQ(record.audio_send_bitrate, 7u);
  EXPECT_EQ(record.audio_encode_type, 0x1006u);
  EXPECT_EQ(record.audio_qos.sample_rate, 48000u);
  EXPECT_EQ(std::make_pair(record.audio_qos.rec_n, record.audio_qos.rec_m), std::make_pair(2u, 3u));
  EXPECT_EQ(record.audio_qos.mtu, 1000u);
  EXPECT_EQ(record.audio_qos.aec, 1);
  EXPECT_EQ(record.audio_category, 2u);
  ASSERT_TRUE(session_bridge::VideoQualityOf(video, &record));
  ASSERT_EQ(record.video_encode.size(), 3u);
  EXPECT_EQ(record.video_encode[0].bitrate, 300u);
  EXPECT_EQ(record.video_encode[1].bitrate, 100u);
  EXPECT_EQ(record.video_encode[0].type, 3u);
  EXPECT_EQ(record.video_send_loss_rate, 6u);
  ASSERT_EQ(record.video_decode.size(), 1u);
  ASSERT_EQ(record.video_recv.size(), 1u);
  EXPECT_EQ(record.video_decode[0].tiny_id, 0x55u);
  EXPECT_EQ(record.video_decode[0].delay, 40u);
  EXPECT_EQ(record.video_decode[0].fps, 14u) << "frames a second, from the engine's tenths";
  EXPECT_EQ(record.video_recv[0].loss_rate, 2.5f);
  EXPECT_EQ(record.video_recv[0].bitrate, 300u);
  EXPECT_EQ(record.video_qos[0].width, 640u);
  EXPECT_EQ(record.video_qos[0].encode_type, 3u);
  EXPECT_EQ(record.video_qos[0].i_mtu, 1200u);
  video->Release();
  audio->Release();
}

}  // namespace
