// The room logic's media side in a room of the loopback interface server's model: what it
// remembers for a redirect (the asked audio/video state with its requester, 0x25, and the view
// requests by flags, 0x13, each kept by the rule of its command job: a reused job remembers
// before it sends, a new job only once the send was accepted), and media packets over UDT with
// the accompaniment time stamp riding the next audio packet and the sub-type by UDT version.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/SpeciUDTParam.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"
#include "av/engine/tests/support/AvLogicFakes.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "av/engine/tests/support/WireBytes.h"
#include "avbase/arch/xpthread.h"
#include "avbase/common/AsynCall.h"
#include "avbase/tests/support/TestMainThread.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avbase_test::TestMainThread;
using avengine_test::DestroyRoomLogic;
using avengine_test::LocalTcpEntry;
using avengine_test::RecordingRequest;
using avengine_test::RecordingRoomSink;
using peer::room::RoomServer;

constexpr std::uint64_t kAsvUin = 0x0000000300000051ull;
constexpr std::uint32_t kAsvRoom = 612;

// Answers of 0x25: (result, change type, change result, on the main thread).
class StateAnswers final : public IAVGChangeAVStateCallback {
 public:
  void OnChangeAVState(std::int32_t eResult, Cs0x25_0x26::tagDataReply*, std::uint32_t type,
                       std::uint32_t changeResult) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back({eResult, static_cast<std::int64_t>(type),
                     static_cast<std::int64_t>(changeResult),
                     xpthread_selfid() == GetMainThreadId() ? 1 : 0});
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return calls.size();
  }
  std::mutex mu;
  std::vector<std::vector<std::int64_t>> calls;  // guarded by mu
};

class ViewAnswers final : public IAVGRequestViewCallback {
 public:
  void OnRequestView(IAVGRequestViewCallback*, std::int32_t eResult,
                     Cs0x13_0x14::tagDataReply*) override {
    std::lock_guard<std::mutex> lock(mu);
    results.push_back(eResult);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return results.size();
  }
  std::mutex mu;
  std::vector<std::int32_t> results;  // guarded by mu
};

class MediaParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmt_ = &TestMainThread::get();
    AVGAPI_SetSDKEnv(kAsvUin, 7, 0x01020304, xp::strutf16(), 1);
    RegisterRoomPushFamilyRoutes();  // as start-up does
    server_.setTarget(kAsvUin, kAsvRoom);
    server_.setRoomModel(true);
    sink_ = new RecordingRoomSink;
    request_ = new RecordingRequest;
    option_ = new tagAVGAbilityOption;
    const tagCsServerEntry entry = LocalTcpEntry(server_.tcpPort());
    logic_ = new CAVGRoomLogic;
    const std::uint8_t key[2] = {7, 8};
    ASSERT_TRUE(logic_->Create(kAsvRoom, &entry, 1, key, 2, nullptr, sink_));
  }
  void TearDown() override {
    DestroyRoomLogic(logic_);
    option_->Release();
    request_->Release();
    sink_->Release();
  }
  void Enter(bool udt = false) {
    if (udt) {
      tagSpeciUDTParam param;
      param.dwFlag = 1;
      logic_->SetUDTParam(&param);
    }
    logic_->SetRoomState(1);
    ASSERT_TRUE(logic_->Request(true, option_, request_, 0, 0, 0xFFFFFFFF));
    ASSERT_TRUE(tmt_->runUntil([&] { return request_->Calls().size() == 1; }));
    ASSERT_EQ(logic_->GetRoomState(), 3u);
  }
  std::vector<RoomServer::Request> Sent(std::uint16_t sub) {
    std::vector<RoomServer::Request> out;
    for (const auto& r : server_.requests()) {
      if (r.sub == sub) out.push_back(r);
    }
    return out;
  }
  // (state, requester) as the redirect reads them; state -1 when none was asked.
  std::pair<std::int64_t, IAVGChangeAVStateCallback*> Remembered() {
    std::uint32_t state = 99;
    IAVGChangeAVStateCallback* cb = nullptr;
    const bool asked = logic_->GetRequestedAVState(&state, &cb);
    if (cb != nullptr) cb->Release();  // the test holds its own reference
    return {asked ? static_cast<std::int64_t>(state) : -1, cb};
  }

  TestMainThread* tmt_ = nullptr;
  RoomServer server_;
  RecordingRoomSink* sink_ = nullptr;
  RecordingRequest* request_ = nullptr;
  tagAVGAbilityOption* option_ = nullptr;
  CAVGRoomLogic* logic_ = nullptr;
};

TEST_F(MediaParamsTest, AvStateIsSentRememberedAndAnsweredOnTheMainThread) {
  auto* first = new StateAnswers;
  auto* second = new StateAnswers;
  // Before the room there is no channel: a new job's refused send remembers nothing.
  EXPECT_FALSE(logic_->ChangeAVState(3, first));
  EXPECT_EQ(Remembered().first, -1);

  Enter();
  ASSERT_TRUE(logic_->ChangeAVState(3, first));
  EXPECT_EQ(Remembered(),
            std::make_pair(std::int64_t{3}, static_cast<IAVGChangeAVStateCallback*>(first)));
  // One command at a time: refused while the first is out, and the memory stays.
  EXPECT_FALSE(logic_->ChangeAVState(1, second));
  EXPECT_EQ(Remembered().first, 3);
  ASSERT_TRUE(tmt_->runUntil([&] { return first->Count() == 1; }));
  EXPECT_EQ(first->calls[0], (std::vector<std::int64_t>{0, 3, 3, 1}));
  ASSERT_EQ(Sent(0x25).size(), 1u);
  EXPECT_EQ(Sent(0x25)[0].body, std::string("\x03\0\0\0\0", 5));

  // The reused job remembers before it sends, so a request whose answer is still out is the one
  // a redirect replays.
  RoomServer::Script late;
  late.late = true;
  server_.setScript(0x25, late);
  ASSERT_TRUE(logic_->ChangeAVState(1, second));
  EXPECT_EQ(Remembered(),
            std::make_pair(std::int64_t{1}, static_cast<IAVGChangeAVStateCallback*>(second)));
  // A detached requester hears nothing of the answer; the job then takes the next state.
  EXPECT_FALSE(logic_->ChangeAVState_RemoveCallback(first));
  EXPECT_TRUE(logic_->ChangeAVState_RemoveCallback(second));
  ASSERT_TRUE(server_.waitForRequests(server_.requests().size()));
  ASSERT_TRUE(tmt_->runUntil([&] { return server_.releaseLate() == 1; }));
  server_.setScript(0x25, RoomServer::Script{});
  auto* third = new StateAnswers;
  ASSERT_TRUE(tmt_->runUntil([&] { return logic_->ChangeAVState(3, third); }));
  EXPECT_EQ(Remembered(),
            std::make_pair(std::int64_t{3}, static_cast<IAVGChangeAVStateCallback*>(third)));
  ASSERT_TRUE(tmt_->runUntil([&] { return third->Count() == 1; }));
  EXPECT_EQ(second->Count(), 0u);
  EXPECT_EQ(first->Count(), 1u);
  third->Release();
  first->Release();
  second->Release();
}

TEST_F(MediaParamsTest, ViewRequestsAreRememberedByFlagsWithTheirLatestEntries) {
  Enter();
  auto* answers = new ViewAnswers;
  const tagAVGView two[2] = {{0x501, 240, 320, 1, 9}, {0x502, 144, 192, 2, 0}};
  ASSERT_TRUE(logic_->RequestView(two, 2, 1, answers));
  ASSERT_TRUE(tmt_->runUntil([&] { return answers->Count() == 1; }));
  ASSERT_TRUE(logic_->RequestView(nullptr, 0, 2, answers));
  ASSERT_TRUE(tmt_->runUntil([&] { return answers->Count() == 2; }));
  const tagAVGView one[1] = {{0x503, 240, 320, 0, 4}};
  ASSERT_TRUE(logic_->RequestView(one, 1, 1, answers));
  ASSERT_TRUE(tmt_->runUntil([&] { return answers->Count() == 3; }));
  EXPECT_EQ(answers->results, (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(Sent(0x13).size(), 3u);

  const std::vector<tagRequestViewInfo> info = logic_->GetRequestViewInfo();
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].dwFlags, 1u);
  ASSERT_EQ(info[0].items.size(), 1u);  // replaced, not appended
  EXPECT_EQ(info[0].items[0].u64Uin, 0x503u);
  EXPECT_EQ(info[0].items[0].dwWidth, 320u);
  EXPECT_EQ(info[0].items[0].dwHeight, 240u);
  EXPECT_EQ(info[0].items[0].dwReserve, 4u);
  EXPECT_EQ(info[1].dwFlags, 2u);
  EXPECT_TRUE(info[1].items.empty());
  answers->Release();
}

TEST_F(MediaParamsTest, WithoutAChannelAViewRequestIsNotRememberedAndFastControlIsRefused) {
  auto* answers = new ViewAnswers;
  const tagAVGView view = {0x601, 240, 320, 0, 0};
  EXPECT_FALSE(logic_->RequestView(&view, 1, 1, answers));  // no channel yet
  EXPECT_TRUE(logic_->GetRequestViewInfo().empty());
  // Nor does a fast-control record go anywhere, and the caller hears so.
  EXPECT_FALSE(logic_->SendVideoFastCtrl(tagVideoFastCtrl()));
  answers->Release();
}

// A media packet of `kind` (offset 4) with a marker byte.
std::vector<std::uint8_t> MpPacket(std::uint8_t kind, std::uint8_t marker) {
  std::vector<std::uint8_t> p(16, 0);
  p[4] = kind;
  p[15] = marker;
  return p;
}

// (sub-type, extension) of a UDT v2 data-out frame as the server received it.
std::pair<std::uint8_t, std::string> MpDataOut(const std::string& f) {
  if (f.size() < 43) return {0xFF, "short"};
  const size_t extLen = static_cast<unsigned char>(f[40]) << 8 | static_cast<unsigned char>(f[41]);
  return {static_cast<std::uint8_t>(f[35]), f.substr(42, extLen)};
}

TEST_F(MediaParamsTest, TheAccompanimentStampRidesTheNextAudioPacketOnce) {
  Enter(/*udt=*/true);
  ASSERT_TRUE(tmt_->runUntil([&] { return logic_->HasUDT(); }));
  const std::uint64_t stamp = 0x1122334455667788ull;
  EXPECT_TRUE(logic_->SetCustomData(&stamp));
  const std::vector<std::uint8_t> packets[] = {MpPacket(2, 1), MpPacket(1, 2), MpPacket(1, 3),
                                               MpPacket(7, 4)};
  for (const auto& p : packets) {
    ASSERT_TRUE(logic_->SendStream(p.data(), static_cast<std::uint32_t>(p.size()), 0, p[4], 0));
  }
  // Version 1: every packet goes with sub-type 0.
  logic_->SetUDTVersion(1);
  const std::vector<std::uint8_t> late = MpPacket(2, 5);
  ASSERT_TRUE(logic_->SendStream(late.data(), static_cast<std::uint32_t>(late.size()), 0, 2, 0));
  ASSERT_TRUE(server_.waitForUdtFrames(5));
  std::vector<std::pair<std::uint8_t, std::string>> seen;
  for (const std::string& f : server_.udtFrames()) seen.push_back(MpDataOut(f));
  const std::string item("\x00\x01\x00\x08\x11\x22\x33\x44\x55\x66\x77\x88", 12);
  using Seen = std::pair<std::uint8_t, std::string>;
  EXPECT_EQ(seen, (std::vector<Seen>{{2, ""}, {1, item}, {1, ""}, {7, ""}, {0, ""}}));
  // Outside the room nothing leaves.
  logic_->SetRoomState(0);
  EXPECT_FALSE(logic_->SendStream(late.data(), static_cast<std::uint32_t>(late.size()), 0, 2, 0));
}

// The quality push (0x11B) and the member video state push (0x14F) from the server of the room.
TEST_F(MediaParamsTest, QualityAndVideoStatePushesReachTheRoomSinkAndAreAcknowledged) {
  using avengine_test::Bytes;
  using avengine_test::PbBytes;
  using avengine_test::PbUint;
  Enter();
  ASSERT_TRUE(server_.waitForTcpClient());
  Bytes audio;
  PbUint(audio, 1, 48000);
  PbUint(audio, 11, 1);  // AEC
  PbUint(audio, 13, 1);  // NS
  PbUint(audio, 16, 1);  // FB
  Bytes big, sub, video;
  PbUint(big, 1, 3);
  PbUint(big, 2, 320);
  PbUint(big, 3, 240);
  PbUint(big, 37, 1);
  PbUint(sub, 2, 1280);
  PbBytes(video, 1, big);
  PbBytes(video, 3, sub);
  Bytes udt, net;
  PbUint(udt, 9, 1);  // Enable
  PbBytes(net, 1, udt);
  Bytes select, body;
  PbBytes(select, 1, audio);
  PbBytes(select, 2, video);
  PbBytes(select, 3, net);
  PbBytes(body, 4, select);
  server_.sendPBPush(0x11B, std::string(body.begin(), body.end()));
  ASSERT_TRUE(server_.waitForAcks(1));
  EXPECT_EQ(server_.acks()[0].sub, 0x11C);
  EXPECT_EQ(server_.acks()[0].body, std::string("\x22\x00", 2));
  // The network control's enable reaches every video entry; the audio switches keep their order.
  EXPECT_EQ(
      sink_->EventsOf("qos"),
      std::vector<std::string>{"qos audio 48000 10001 100 video 320x240 1 1 small none sub 1"});
  // And it switched UDT on for this room.
  ASSERT_TRUE(tmt_->runUntil([&] { return logic_->HasUDT(); }));

  // 0x14F: members with their video states; an element without its third field is not kept.
  auto element = [](std::uint64_t uin, bool withThird) {
    Bytes e;
    PbUint(e, 1, uin);
    PbUint(e, 2, 0x101);
    if (withThird) PbUint(e, 3, 2);
    return e;
  };
  Bytes list, states;
  PbBytes(list, 1, element(0x31, true));
  PbBytes(list, 1, element(0x32, false));
  PbBytes(list, 1, element(0x33, true));
  PbBytes(states, 24, list);
  server_.sendPBPush(0x14F, std::string(states.begin(), states.end()));
  ASSERT_TRUE(server_.waitForAcks(2));
  EXPECT_EQ(server_.acks()[1].sub, 0x150);
  EXPECT_EQ(server_.acks()[1].body, std::string("\xC2\x01\x00", 3));
  EXPECT_EQ(sink_->EventsOf("videostate"), std::vector<std::string>{"videostate 49 51"});
}

}  // namespace
