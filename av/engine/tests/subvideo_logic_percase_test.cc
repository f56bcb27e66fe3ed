// The sub-video logic on its own media engine (made through the recording factory): the encode
// gate, screen parameters and frames, per-member renderers, received packets with their report
// points and decoder indexes, fast control, creation without a session and destruction.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "av/engine/Include/IAVQualityReport.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"
#include "av/engine/VideoLogic/AVGVideoLogic.h"
#include "av/engine/tests/support/AvLogicFixtures.h"
#include "av/engine/tests/support/LogCapture.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"

namespace {

using namespace avengine_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps just the length of each packet it is handed and drops the bytes, so a test can check how
// many packets came through and how long each was.
class SubPacketSink : public IAVGSubVideoSink {
 public:
  std::int32_t OnSubVideoPacket(const std::uint8_t*, std::uint32_t length) override {
    lengths.push_back(length);
    return 1;
  }
  std::vector<std::uint32_t> lengths;
};

// Compares whole (path, point) pairs, so the same point number on another path adds nothing. A
// count is returned because the tests have to tell one record from two.
int CountPoint(AvNodeRecorder& nodes, std::uint32_t point) {
  int n = 0;
  for (const auto& p : nodes.Points()) n += p == std::make_pair(23000u, point) ? 1 : 0;
  return n;
}

// Gives each test a sub-video logic already created on a fake engine, with sink_ receiving
// whatever the logic sends.
class SubVideoTest : public VideoFakesFixture {
 protected:
  void SetUp() override {
    VideoFakesFixture::SetUp();
    // Set before the first ASSERT: gtest still runs TearDown after a fatal failure in SetUp, and
    // TearDown dereferences sub_.
    sub_ = new CAVGSubVideoLogic;
    ASSERT_TRUE(sub_->Create(proxy_, &sink_));
    ASSERT_EQ(engines_->created.size(), 1u);
    engine_ = engines_->created[0];
  }
  void TearDown() override {
    // Destroy comes before Release, and both before the base fixture takes down what Create was
    // given. The last test has already called Destroy itself, so a second call on the same object
    // has to be harmless.
    sub_->Destroy();
    sub_->Release();
    VideoFakesFixture::TearDown();
  }

  SubPacketSink sink_;
  CAVGSubVideoLogic* sub_ = nullptr;
  // The factory holds its own reference to each engine it creates, so this pointer outlives
  // sub_->Destroy(). The last test relies on that when it reads the calls afterwards.
  FakeMediaEngine* engine_ = nullptr;
};

TEST_F(SubVideoTest, CreateMakesAnAudiolessEngineWithItselfAsSinkAndResetsThePath) {
  EXPECT_THAT(engines_->subFlags, ElementsAre(true));
  // CallsOf matches by prefix and would list the null and the non-null form alike; the whole
  // string tells which one came.
  EXPECT_THAT(engine_->CallsOf("SetReportCallback"), ElementsAre("SetReportCallback(null)"));
  EXPECT_EQ(engine_->Sink(), sub_);
  EXPECT_THAT(nodes_->Resets(), ElementsAre(23000u));
  EXPECT_EQ(CountPoint(*nodes_, 23000), 1);
  ASSERT_NE(qos_->conference, nullptr);
  EXPECT_EQ(qos_->conference->engine, engine_);
  // Starts at 7 so that the 0 checked below must have been written by the call.
  std::int32_t format = 7;
  EXPECT_TRUE(sub_->OnMEQueryParam(&format, nullptr, nullptr));
  EXPECT_EQ(format, 0);
  std::uint8_t packet[3] = {1, 2, 3};
  EXPECT_EQ(sub_->OnMESendData(packet, 3, 0, 0), 1);
  // The null packet gets the same answer of 1 but is not passed on: the sink ends up with the
  // single length 3.
  EXPECT_EQ(sub_->OnMESendData(nullptr, 3, 0, 0), 1);
  EXPECT_THAT(sink_.lengths, ElementsAre(3u));
  // With the quality report registered, a new engine gets it.
  struct NullReport : IAVReportCallback {
    void SetDecodeReportValue(std::uint64_t, std::int32_t, std::int32_t, std::uint32_t) override {}
    void SetDecodeTimer(std::uint64_t, std::int32_t, std::int32_t, bool) override {}
    void SetDecodeResolution(std::uint64_t, std::int32_t, std::uint32_t) override {}
    void SetEncodeTimer(std::uint32_t, std::uint32_t, bool) override {}
    void SetEncodeReportValue(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  };
  std::shared_ptr<IAVReportCallback> report = std::make_shared<NullReport>();
  platform::ComponentRegistry::instance().put<IAVReportCallback>(kAVQualityReportName, report);
  auto* second = new CAVGSubVideoLogic;
  ASSERT_TRUE(second->Create(proxy_, nullptr));
  EXPECT_THAT(engines_->created.back()->CallsOf("SetReportCallback"),
              ElementsAre("SetReportCallback"));
  second->Destroy();
  second->Release();
  // Clears the process-wide entry again, so that engines created by later tests get a null report,
  // as the start of this test expects.
  platform::ComponentRegistry::instance().put<IAVReportCallback>(kAVQualityReportName, nullptr);
}

TEST_F(SubVideoTest, EncodeStartsOnlyThroughTheGateWithQp37) {
  // The fake strategy copies this answer out of GetStartParam; with none set it would return
  // false.
  qos_->conference->startAnswer = MEVideoParam();
  // Drops what Create recorded, so the empty list below speaks for StartEncode alone.
  engine_->ClearCalls();
  sub_->StartEncode();
  EXPECT_THAT(engine_->Calls(), IsEmpty());
  sub_->SetSubEncodeEnabled(1);
  session_->recvMode = 2;
  // The same call did nothing above; what changed in between is the gate and the receive mode.
  sub_->StartEncode();
  EXPECT_THAT(engine_->Calls(), ElementsAre("StartStream(1)", "SetVidParam", "SetEncodeMode(2)"));
  EXPECT_THAT(qos_->conference->calls, ElementsAre("GetStartParam(2)"));
  // The string "SetVidParam" carries no figures. The parameters are kept in VidParams(), one entry
  // for each call, so index 0 belongs to the single call listed above.
  EXPECT_EQ(engine_->VidParams()[0].uiMinQP, 37u);
  EXPECT_EQ(engine_->VidParams()[0].uiMaxQP, 37u);
  EXPECT_EQ(CountPoint(*nodes_, 23002), 1);
  sub_->StartEncode();  // already running
  EXPECT_EQ(engine_->CallsOf("StartStream").size(), 1u);
  sub_->StopEncode();
  EXPECT_THAT(engine_->CallsOf("StopStream"), ElementsAre("StopStream(1)"));
}

TEST_F(SubVideoTest, ScreenFramesMapColourEightToNineAndRefuseOthers) {
  // 2 * 2 * 3 / 2 = 6 bytes for a 2x2 frame. The fake engine stores the pointer and does not read
  // the pixels.
  std::uint8_t data[6] = {};
  EXPECT_FALSE(sub_->SendFrameToEnc(8, data, 2, 2, 0, 0));  // not encoding
  // Marks stream 1 as running in the fake directly, so this test does not have to pass the encode
  // gate first.
  engine_->SetStreamRunning(1, true);
  EXPECT_TRUE(sub_->SendFrameToEnc(8, data, 2, 2, 0, 0));
  EXPECT_TRUE(sub_->SendFrameToEnc(2, data, 2, 2, 0, 0));
  // 9 is what 8 is turned into, yet it is refused as an input, so only two frames reach the
  // engine.
  EXPECT_FALSE(sub_->SendFrameToEnc(9, data, 2, 2, 0, 0));
  const auto frames = engine_->Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].colour, 9u);
  // Input 2 leaves as colour 0, a second mapping that the test's name does not mention.
  EXPECT_EQ(frames[1].colour, 0u);
  // With an answer set, the fake strategy returns true for both requests below, and each switch of
  // the HD mode ends in a SetVidParam.
  qos_->conference->encodeAnswer = MEVideoParam();
  sub_->EnableSubHDMode(true);
  sub_->EnableSubHDMode(false);
  EXPECT_THAT(qos_->conference->encodeRequests, ElementsAre(VideoEncodeRequest{1920, 1200, 5, 1},
                                                            VideoEncodeRequest{960, 720, 10, 2}));
  EXPECT_EQ(engine_->CallsOf("SetVidParam").size(), 2u);
}

TEST_F(SubVideoTest, RenderersPerMemberAndTypeAndDeletionByTheCurrentSourceType) {
  RecordingRender two;
  RecordingRender three;
  sub_->SetSubVideoRender(5, 2, &two);
  sub_->SetSubVideoRender(5, 3, &three);
  sub_->SetSubVideoSrcType(3);
  // 4 * 4 * 3 / 2 = 24 bytes, the length the renderer is checked for below.
  std::vector<std::uint8_t> frame(4 * 4 * 3 / 2);
  // One frame at index 1 reaches both renderers of member 5, the one under type 2 and the one
  // under type 3.
  EXPECT_EQ(sub_->OnMERecvVideoFrame(1, 0, frame.data(), 4, 4, 1, 2, 3), 1);
  EXPECT_EQ(sub_->OnMERecvVideoFrame(1, 4, frame.data(), 4, 4, 1, 2, 3), 0);  // format
  EXPECT_EQ(sub_->OnMERecvVideoFrame(9, 0, frame.data(), 4, 4, 1, 2, 3), 0);  // no member
  ASSERT_EQ(three.Calls().size(), 1u);
  // The renderer registered under type 3 is still told source type 2; the 3 from
  // SetSubVideoSrcType arrives as the option.
  EXPECT_EQ(three.Calls()[0].sourceType, 2u);
  EXPECT_EQ(three.Calls()[0].option, 3);  // the sub-video source type
  EXPECT_EQ(three.Calls()[0].length, 24u);
  EXPECT_EQ(two.Calls().size(), 1u);

  // Deleting removes the unit under the current source type (3) only.
  sub_->SetSubVideoRender(5, 2, nullptr);
  main_->clock().advanceMs(500);
  sub_->RecvSubVideoData(5, 1, frame.data(), 4);  // indexes the member again
  EXPECT_EQ(sub_->OnMERecvVideoFrame(1, 3, frame.data(), 4, 4, 0, 0, 0), 1);
  // The deletion named type 2, yet that renderer still gets the frame and the one under type 3
  // stays at its single call. The type passed along with a null renderer does not choose what is
  // removed.
  EXPECT_EQ(two.Calls().size(), 2u);
  EXPECT_EQ(two.Calls()[1].size.colour, 9u);
  EXPECT_EQ(three.Calls().size(), 1u);
}

TEST_F(SubVideoTest, PacketsRecordTheFirstPointOnceAndFeedTheDecoderByIndex) {
  LogCapture log;
  sub_->SetHwCodecFlag(1);
  engine_->ClearCalls();
  std::uint8_t body[8] = {};
  // Members get indexes in the order of their first packet: 10 becomes 1 and 20 becomes 2. The
  // ReceiveNetData strings below show index, sender, sequence and length.
  sub_->RecvSubVideoData(10, 20, body, 8);
  sub_->RecvSubVideoData(20, 21, body, 8);
  EXPECT_EQ(CountPoint(*nodes_, 23003), 1);
  EXPECT_EQ(CountPoint(*nodes_, 23001), 1);  // the decoder started once
  EXPECT_EQ(log.Count("RecvSubVideoDate u64Uin[10]"), 1);
  // The log line names the sender, so a count of 0 here shows that the first-packet record is kept
  // once for the whole logic and not once per member.
  EXPECT_EQ(log.Count("RecvSubVideoDate u64Uin[20]"), 0);
  EXPECT_THAT(engine_->CallsOf("ReceiveNetData"),
              ElementsAre("ReceiveNetData(1,10,20,8)", "ReceiveNetData(2,20,21,8)"));
  // The list was cleared after SetHwCodecFlag, so all three calls come from the two packets.
  EXPECT_EQ(engine_->CallsOf("SetCodecHwFlag(1,0)").size(), 3u);
  // A member's decoder stops at its index, not at its id, and the index goes.
  sub_->StopDecodeOfMember(20);
  EXPECT_THAT(engine_->CallsOf("StopDecoder"), ElementsAre("StopDecoder(2)"));
  EXPECT_EQ(sub_->GetMemberCount(), 1u);
  sub_->StopDecodeOfMember(99);  // unknown: nothing
  EXPECT_EQ(engine_->CallsOf("StopDecoder").size(), 1u);
  sub_->StopDecode();
  // Decoding uses stream 2, where the encode tests see stream 1.
  EXPECT_THAT(engine_->CallsOf("StopStream"), ElementsAre("StopStream(2)"));
}

TEST_F(SubVideoTest, StopSubDecodeUinThroughTheVideoLogicStopsTheMembersIndex) {
  // Made by hand and not by the factory, so the test has to release it itself, once the logic is
  // gone.
  auto* main = new FakeMediaEngine;
  auto* logic = new CAVGVideoLogic;
  logic->Create(main, proxy_, nullptr);
  // The newest engine from the factory is the one made for this logic; created[0] belongs to the
  // fixture's own sub_.
  FakeMediaEngine* subEngine = engines_->created.back();
  std::uint8_t body[4] = {};
  // The id is 2^32 + 7: if only the stop call cut it to 32 bits, it would look for member 7 and
  // find none.
  logic->RecvSubVideoData(0x100000007ull, 1, body, 4);
  logic->AsynStopSubDecodeUin(0x100000007ull);
  // The stop runs on the task thread, so reading the engine's calls before this wait would race
  // with it.
  SyncTaskThread();
  EXPECT_THAT(subEngine->CallsOf("StopDecoder"), ElementsAre("StopDecoder(1)"));
  logic->Destroy();
  logic->Release();
  SyncTaskThread();
  main->Release();
}

TEST_F(SubVideoTest, FastControlTakesKindThreeEntriesAndSyncsAnEmptyList) {
  tagVideoFastCtrl record;
  record.optType = 2;
  record.dpbCount = 1;
  // The second field is the kind. This entry has 1 there and is filtered out, but the engine is
  // still called, with an empty list.
  record.dpbs[0] = {0, 1, 1, 2, 3};
  engine_->ClearCalls();
  sub_->OnRecvVideoFastCtrl(record);
  EXPECT_THAT(engine_->Calls(), ElementsAre("SyncRemoteDpbStatus(3,[])"));
  tagVideoFastCtrl keys;
  keys.optType = 1;
  keys.vfuCnt = 2;
  // Kind 3 passes, and the third field, 8, becomes the second argument of SetRequestKeyFrame. The
  // entry with kind 1 and value 9 leaves no call, so the total stays at two.
  keys.vfu[0] = {0, 3, 8, 0, 0};
  keys.vfu[1] = {0, 1, 9, 0, 0};
  sub_->OnRecvVideoFastCtrl(keys);
  EXPECT_EQ(engine_->Calls().back(), "SetRequestKeyFrame(3,8)");
  EXPECT_EQ(engine_->Calls().size(), 2u);
}

TEST_F(SubVideoTest, HelloAndPushesUseTheConferenceStrategy) {
  engine_->SetStreamRunning(1, true);
  qos_->conference->helloAnswer = MEVideoParam();
  engine_->ClearCalls();
  EXPECT_EQ(sub_->OnHelloEnd(60, 12), 12);
  EXPECT_THAT(engine_->Calls(), ElementsAre("SetVidParam"));
  MEVideoSendStat send;
  MEVideoRecvStat recv;
  EXPECT_TRUE(sub_->GetSubVideoStat(&send, &recv));
  // The fake engine fills in 77, so 12 shows that the logic put the loss from OnHelloEnd(60, 12)
  // in its place.
  EXPECT_EQ(send.upLoss, 12u);
  MEVideoParam pushed;
  pushed.big.width = 1280;
  qos_->conference->pushAnswer = pushed;
  sub_->OnRecv0x1BScPush(nullptr);
  MEVideoParam current;
  sub_->GetCurSubVideoParam(&current);
  EXPECT_EQ(current.big.width, 1280u);
  EXPECT_EQ(engine_->CallsOf("SetVidParam").size(), 1u);  // kept, not sent
}

// A plain TEST, because the fixture's SetUp demands that Create succeeds. The factory and the node
// recorder are therefore registered and cleared by hand.
TEST(SubVideoLifecycle, CreateWithoutSessionLogsAndBuildsNoEngine) {
  avbase_test::TestMainThread::get();
  auto engines = std::make_shared<FakeMediaEngineFactory>();
  platform::ComponentRegistry::instance().put<IMultiMediaEngineFactory>(
      kMultiMediaEngineFactoryName, engines);
  auto nodes = std::make_shared<AvNodeRecorder>();
  platform::ComponentRegistry::instance().put<IAVNodeRecord>(kAVNodeRecordName, nodes);
  LogCapture log;
  // The proxy itself is a valid object; what it lacks is the session behind it.
  auto* proxy = new SessionProxy(nullptr);
  auto* sub = new CAVGSubVideoLogic;
  EXPECT_FALSE(sub->Create(proxy, nullptr));
  EXPECT_EQ(log.Count("ERROR. GetSession(pSession) failed."), 1);
  EXPECT_TRUE(engines->created.empty());
  EXPECT_FALSE(sub->GetEngine());
  sub->SetHwStateChangeCallback(nullptr, nullptr);
  EXPECT_EQ(log.Count("m_pMMEngine = NULL"), 1);
  std::uint8_t data[6] = {};
  EXPECT_FALSE(sub->SendFrameToEnc(8, data, 2, 2, 0, 0));
  sub->Destroy();
  // Destroy records the end point even though Create failed and there was no engine.
  EXPECT_EQ(CountPoint(*nodes, 23999), 1);
  sub->Release();
  proxy->Release();
  platform::ComponentRegistry::instance().put<IMultiMediaEngineFactory>(
      kMultiMediaEngineFactoryName, nullptr);
  platform::ComponentRegistry::instance().put<IAVNodeRecord>(kAVNodeRecordName, nullptr);
}

TEST_F(SubVideoTest, DestroyRecordsTheEndPointAndDetachesFromTheEngine) {
  // Both the encode and the decode stream are on, so that Destroy has to stop each of them.
  engine_->SetStreamRunning(1, true);
  engine_->SetStreamRunning(2, true);
  engine_->ClearCalls();
  sub_->Destroy();
  EXPECT_EQ(CountPoint(*nodes_, 23999), 1);
  // ElementsAre checks the order too: the streams stop while the sink is still attached, and the
  // sink is removed last.
  EXPECT_THAT(engine_->Calls(), ElementsAre("StopStream(1)", "StopStream(2)",
                                            "SetReportCallback(null)", "SetSink(null)"));
  EXPECT_FALSE(sub_->GetEngine());
  EXPECT_EQ(engine_->Sink(), nullptr);
}

}  // namespace
