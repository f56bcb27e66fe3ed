// The protobuf room request against loopback interface servers: connecting first, moving on to
// the next server after an overload answer, a closed channel, a silence or a reply that lost
// its head, the outcome reported once, the room record, the statistics and the UDT skip tables
// taking the reply; and the binary request body. Time-outs run on the manual process clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/Cs0x09_0x0A.h"
#include "av/engine/RoomLogic/RoomPBRequestHandler.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "av/engine/tests/support/FakeRoomLogic.h"
#include "avbase/arch/xpnet.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"
#include "proto/avengine/groupvideo_body.pb.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avbase_test::TestMainThread;
using avengine_test::FakeRoomLogic;
using avengine_test::RecordingNodeRecord;
using peer::room::RoomServer;

constexpr std::uint64_t kReqUin = 0x0000000200000077ull;

class RequestRecorder final : public IAVGRoomRequestCallback {
 public:
  void OnRequestCallback(IAVGRoomRequestCallback*, std::int32_t eResult, std::int32_t nRetCode,
                         tagCsCmdDataReply*, std::uint32_t roomId, std::uint32_t bNewRoom,
                         std::uint32_t value, const std::vector<tagRoomUserEntry>&) override {
    calls.push_back({eResult, nRetCode, static_cast<std::int32_t>(roomId),
                     static_cast<std::int32_t>(bNewRoom), static_cast<std::int32_t>(value)});
  }
  std::vector<std::vector<std::int32_t>> calls;
};

RoomServer::Script Answer(std::int32_t result, const std::string& body) {
  RoomServer::Script s;
  s.result = static_cast<std::uint32_t>(result);
  s.body = body;
  return s;
}

peer::room::RoomReply GoodReply() {
  peer::room::RoomReply r;
  r.value1 = 1;
  r.roomId = 7;
  r.instance = 12;
  r.secondId = 99;
  r.oldRoom = 0;
  peer::room::AbilityResponse a;
  a.videoLimit = 3;
  a.codeTable = {{100, 1, 2}, {400, 1, 4}};
  a.micCodeTable = {{80, 1, 3}};
  r.ability = a;
  r.users = {{0x10, 0x101, 1, 0, true}, {0x11, 2, 0, 0, std::nullopt}};
  r.serverFlag = 0x105;
  r.serverMark = 0x0A0B0C0D;
  return r;
}

class RoomRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmt_ = &TestMainThread::get();
    node_ = std::make_shared<RecordingNodeRecord>();
    platform::ComponentRegistry::instance().put<IAVNodeRecord>(kAVNodeRecordName, node_);
    AVGAPI_SetSDKEnv(kReqUin, 7, 0x01020304, xp::strutf16(), 1);
    room_ = new tagRoomInfo;
    callback_ = new RequestRecorder;
    option_ = new tagAVGAbilityOption;
    AVGQualityStatistics* stats = nullptr;
    ASSERT_TRUE(AVGQualityStatistics::GetInstance(&stats));
    stats->Reset();
    stats_.Adopt(stats);
    for (auto& s : servers_) s.setTarget(kReqUin, 0);
  }
  void TearDown() override {
    if (handler_ != nullptr) handler_->Release();
    if (logic_ != nullptr) {
      logic_->Detach();
      // The processors tear down on their own threads and release their sinks.
      tmt_->runUntil([&] { return logic_->GetRefCountForTesting() == 1; });
      logic_->Release();
    }
    option_->Release();
    callback_->Release();
    room_->Release();
    stats_.Reset();
    platform::ComponentRegistry::instance().remove(kAVNodeRecordName);
  }

  // A room logic over the first `count` servers (TCP), its first processor, and a request.
  bool Start(size_t count, std::uint32_t extra = Cs0x109_0x10A::kExtraAbsent) {
    std::vector<tagCsServerEntry> entries;
    for (size_t i = 0; i < count; ++i) {
      tagCsServerEntry e;
      e.dwIP = xpnet_inet_addr("127.0.0.1");
      e.wPort = servers_[i].tcpPort();
      e.cTCP = 1;
      entries.push_back(e);
    }
    logic_ = new FakeRoomLogic(entries, room_);
    handler_ = new CRoomPBRequestHandler;
    handler_->SetSink(logic_->Proxy());
    IAVGCsProcessor* processor = nullptr;
    if (!logic_->CreateCsProcessor(&processor)) return false;
    handler_->SetCsProcessor(processor);
    processor->Release();
    logic_->SetRequestHandler(handler_);
    logic_->SetRoomState(1);  // the session moves to requesting before it asks
    return handler_->Request(room_, option_, callback_, 1, 2, extra);
  }

  bool Outcome() {
    return tmt_->runUntil([&] { return !logic_->Outcomes().empty(); });
  }
  // Advances the clock a second at a time until `done` holds (at most `seconds`), letting the
  // channel's resends and time-outs run.
  bool AdvanceUntil(const std::function<bool()>& done, int seconds) {
    for (int i = 0; i < seconds && !done(); ++i) {
      size_t before = 0;
      for (auto& s : servers_) before += s.requests().size();
      tmt_->advanceMs(1000);
      tmt_->runUntil([&] {
        size_t now = 0;
        for (auto& s : servers_) now += s.requests().size();
        return done() || now > before;
      });
    }
    return done();
  }

  TestMainThread* tmt_ = nullptr;
  std::shared_ptr<RecordingNodeRecord> node_;
  RoomServer servers_[2];
  tagRoomInfo* room_ = nullptr;
  RequestRecorder* callback_ = nullptr;
  tagAVGAbilityOption* option_ = nullptr;
  FakeRoomLogic* logic_ = nullptr;
  CRoomPBRequestHandler* handler_ = nullptr;
  AVObjectPtr<AVGQualityStatistics> stats_;
};

TEST_F(RoomRequestTest, OverloadedServerIsSkippedAndTheSecondAnswersOnce) {
  servers_[0].setScript(0x109, Answer(-101, peer::room::RoomReplyBody(GoodReply())));
  RoomServer::Script ok = Answer(0, peer::room::RoomReplyBody(GoodReply()));
  ok.duplicate = true;
  servers_[1].setScript(0x109, ok);

  // The channel is closed: the request connects first and goes out once connected.
  ASSERT_TRUE(Start(2));
  EXPECT_TRUE(node_->Has(10000, 10901, 0));
  EXPECT_EQ(logic_->GetRoomState(), 1u);
  ASSERT_TRUE(Outcome());
  ASSERT_TRUE(tmt_->runUntil([&] { return servers_[1].requests().size() == 1; }));
  tmt_->drain();

  // The overload produced no callback; the second server's answer exactly one.
  ASSERT_EQ(logic_->Outcomes().size(), 1u);
  EXPECT_EQ(callback_->calls, (std::vector<std::vector<std::int32_t>>{{0, 0, 7, 1, 12}}));
  EXPECT_TRUE(logic_->Outcomes()[0].hadAbilityResponse);
  EXPECT_EQ(logic_->Outcomes()[0].users, 2u);
  EXPECT_EQ(servers_[0].requests().size(), 1u);
  EXPECT_EQ(logic_->StateHistory(), (std::vector<std::uint32_t>{1, 1, 3}));
  EXPECT_EQ(logic_->Handler(), nullptr);

  // The room record, the statistics and the UDT layer took the reply.
  EXPECT_EQ(room_->dwRoomID, 7u);
  EXPECT_EQ(room_->dwRoomInstance, 99u);  // the second identifier opens every later head
  EXPECT_EQ(room_->dwInstance, 12u);
  EXPECT_EQ(room_->cServerFlag, 0x05);
  EXPECT_EQ(stats_->GetRoomIDForTesting(), 7u);
  EXPECT_EQ(stats_->GetFeatureForTesting().ddwRoomID, 7u);
  EXPECT_EQ(stats_->GetFeatureForTesting().ddwRoomIDEx, 712u);
  const tagQualityStatRecord record = stats_->GetRecordForTesting();
  EXPECT_EQ(record.basic.dwServerFlag, 0x105u);
  EXPECT_EQ(record.basic.setClientIP.count(0x0A0B0C0D), 1u);
  auto& udt = udtns::CUDTInsideParam::GetInstance();
  ASSERT_EQ(udt.GetSkipTable(false).size(), 2u);
  EXPECT_EQ(udt.GetSkipTable(false)[1].DataLen, 400u);
  ASSERT_EQ(udt.GetSkipTable(true).size(), 1u);
  EXPECT_EQ(udt.GetSkipTable(true)[0].TotalFrm, 3u);

  // What went out: the ability option with the TCP transport, modes 1 and 2, no extra value.
  morvane::im::groupvideo::access::GroupVideoBodyReq body;
  ASSERT_TRUE(body.ParseFromString(servers_[1].requests()[0].body));
  const auto& req = body.msg_create_room_and_in_req();
  EXPECT_EQ(req.msg_ability_option().msg_general_limit().uint32_transport(), 2u);
  EXPECT_EQ(req.uint32_video_recv_mode(), 1u);
  EXPECT_EQ(req.uint32_screen_recv_mode(), 2u);
  EXPECT_FALSE(req.has_uint32_extra_value());
  EXPECT_FALSE(req.has_bool_value2());
}

TEST_F(RoomRequestTest, ChannelClosedOnTheLastServerReportsTheChannelFailure) {
  RoomServer::Script close;
  close.closeTcp = true;
  servers_[0].setScript(0x109, close);
  servers_[1].setScript(0x109, close);
  option_->stGeneral.bTCP = 0;
  ASSERT_TRUE(Start(2, /*extra=*/0));
  ASSERT_TRUE(Outcome());
  EXPECT_EQ(callback_->calls, (std::vector<std::vector<std::int32_t>>{{-2, 1, 0, 0, 0}}));
  EXPECT_EQ(logic_->ServersUsed(), 2u);
  EXPECT_TRUE(node_->Has(10000, 10902, 1));
  EXPECT_FALSE(node_->Has(10000, 10904, 1005));
  EXPECT_EQ(logic_->GetRoomState(), 0u);
  EXPECT_EQ(logic_->Handler(), nullptr);
  // Extra value 0 is sent.
  morvane::im::groupvideo::access::GroupVideoBodyReq body;
  ASSERT_TRUE(body.ParseFromString(servers_[0].requests().at(0).body));
  EXPECT_TRUE(body.msg_create_room_and_in_req().has_uint32_extra_value());
}

TEST_F(RoomRequestTest, SilentLastServerTimesOutAfterTenTries) {
  RoomServer::Script close;
  close.closeTcp = true;
  servers_[0].setScript(0x109, close);
  RoomServer::Script silent;
  silent.neverAnswer = true;
  servers_[1].setScript(0x109, silent);
  ASSERT_TRUE(Start(2));
  ASSERT_TRUE(tmt_->runUntil([&] { return servers_[1].requests().size() == 1; }));
  ASSERT_TRUE(AdvanceUntil([&] { return !logic_->Outcomes().empty(); }, 12));
  EXPECT_EQ(servers_[1].requests().size(), 10u);
  EXPECT_EQ(callback_->calls, (std::vector<std::vector<std::int32_t>>{{-2, 1, 0, 0, 0}}));
  EXPECT_TRUE(node_->Has(10000, 10904, 1005));
  EXPECT_EQ(logic_->GetRoomState(), 0u);
}

TEST_F(RoomRequestTest, HeadlessReplyTimesOutAndATruncatedOneFails) {
  RoomServer::Script headless = Answer(0, peer::room::RoomReplyBody(GoodReply()));
  headless.headless = true;
  servers_[0].setScript(0x109, headless);
  RoomServer::Script truncated = Answer(0, peer::room::RoomReplyBody(GoodReply()));
  truncated.truncateBody = 5;
  servers_[1].setScript(0x109, truncated);
  ASSERT_TRUE(Start(2));
  // A frame without a head matches no command: the request times out on the first server.
  ASSERT_TRUE(tmt_->runUntil([&] { return servers_[0].requests().size() == 1; }));
  ASSERT_TRUE(AdvanceUntil([&] { return servers_[1].requests().size() == 1; }, 12));
  // The clock stands still from here, so the request is not sent again while its reply is on
  // its way.
  ASSERT_TRUE(tmt_->runUntil([&] { return !logic_->Outcomes().empty(); }));
  EXPECT_EQ(servers_[0].requests().size(), 10u);
  // The cut body does not decode: a failure, not a reason to try another server.
  EXPECT_EQ(callback_->calls, (std::vector<std::vector<std::int32_t>>{{-1, 1, 0, 0, 0}}));
  EXPECT_EQ(servers_[1].requests().size(), 1u);
  EXPECT_EQ(logic_->GetRoomState(), 0u);
  EXPECT_EQ(room_->dwRoomID, 0u);
}

TEST_F(RoomRequestTest, ReplyAfterTheStateLeftRequestingIsReportedWithDefaults) {
  RoomServer::Script late = Answer(0, peer::room::RoomReplyBody(GoodReply()));
  late.dropCopies = 1;  // the first copy is ignored, the resend answered
  servers_[0].setScript(0x109, late);
  ASSERT_TRUE(Start(1));
  ASSERT_TRUE(tmt_->runUntil([&] { return servers_[0].requests().size() == 1; }));
  logic_->SetRoomState(4);  // a quit began meanwhile
  ASSERT_TRUE(AdvanceUntil([&] { return !logic_->Outcomes().empty(); }, 3));
  EXPECT_EQ(callback_->calls, (std::vector<std::vector<std::int32_t>>{{0, 1, 0, 0, 0}}));
  EXPECT_EQ(logic_->GetRoomState(), 4u);
}

TEST_F(RoomRequestTest, RequestNeedsTheRequestingState) {
  servers_[0].setScript(0x109, Answer(0, peer::room::RoomReplyBody(GoodReply())));
  std::vector<tagCsServerEntry> entries(1);
  entries[0].dwIP = xpnet_inet_addr("127.0.0.1");
  entries[0].wPort = servers_[0].tcpPort();
  entries[0].cTCP = 1;
  logic_ = new FakeRoomLogic(entries, room_);
  handler_ = new CRoomPBRequestHandler;
  handler_->SetSink(logic_->Proxy());
  IAVGCsProcessor* processor = nullptr;
  ASSERT_TRUE(logic_->CreateCsProcessor(&processor));
  handler_->SetCsProcessor(processor);
  processor->Release();
  EXPECT_FALSE(handler_->Request(room_, option_, callback_, 0, 0, 0));  // state 0
  logic_->SetRoomState(1);
  EXPECT_FALSE(handler_->Request(nullptr, option_, callback_, 0, 0, 0));
  EXPECT_FALSE(handler_->Request(room_, nullptr, callback_, 0, 0, 0));
  EXPECT_TRUE(servers_[0].requests().empty());
}

TEST(RoomRequestBinary, RequestBodyAndFiveWordReply) {
  auto* send = new Cs0x09_0x0A::tagDataSend;
  send->pAbilityOption.Adopt(new tagAVGAbilityOption);
  send->pAbilityOption->dwFlags = 0x1;
  send->pAbilityOption->stGeneral.cClientType = 9;
  Cs0x09_0x0A::CCmdCodec codec;
  CBIBuffer out;
  ASSERT_TRUE(codec.EncodeRecord(send, &out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetNativeBuf()), out.GetSize()),
            std::string("\0\x01\0\x01\0\x01\x09", 7) + std::string(4, '\0'));
  EXPECT_EQ(send->wSubCmdSend, 0x09);
  EXPECT_EQ(send->dwTryCount, 10u);

  const std::string words = peer::room::BigEndianWords({1, 7, 12, 0, 5});
  tag_pt_obj* record = nullptr;
  ASSERT_TRUE(codec.DecodeRecord(reinterpret_cast<const std::uint8_t*>(words.data()), 20, &record,
                                 send));
  auto* reply = dynamic_cast<Cs0x09_0x0A::tagDataReply*>(record);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->dwRoomID, 7u);
  EXPECT_EQ(reply->dwRoomInstance, 12u);
  EXPECT_EQ(reply->dwRoomExisted, 0u);
  EXPECT_EQ(reply->dwReplyWord4, 5u);
  record->Release();
  EXPECT_FALSE(codec.DecodeRecord(reinterpret_cast<const std::uint8_t*>(words.data()), 19, &record,
                                  send));
  if (record != nullptr) record->Release();
  send->Release();
}

}  // namespace
