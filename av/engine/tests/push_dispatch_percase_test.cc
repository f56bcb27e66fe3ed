// The room logic's push dispatch against a loopback interface server: the gate by room state,
// kept handlers shared by pushes of one family, 0x7F, pushes without a route, merged packets
// (and a merge piece inside a merged packet), sinks outliving their room logic, and the routes
// of the push families (kick-out, ban, OC, quality) registered at start-up.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/tests/support/AvLogicFakes.h"
#include "av/engine/tests/support/LogCapture.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "avbase/tests/support/TestMainThread.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avbase_test::TestMainThread;
using avengine_test::DestroyRoomLogic;
using avengine_test::LocalTcpEntry;
using avengine_test::RecordingRoomSink;
using peer::room::BigEndianWords;
using peer::room::RoomServer;

constexpr std::uint64_t kPdUin = 0x0000000500000021ull;
constexpr std::uint32_t kPdRoom = 66;

std::string PdNetState(std::uint64_t uin) {
  std::string body = std::string("\0\1", 2);
  body += BigEndianWords({static_cast<std::uint32_t>(uin >> 32), static_cast<std::uint32_t>(uin)});
  body += std::string("\0\2", 2) + BigEndianWords({7, 0});
  return body;
}

// A binary push frame as the server sends it.
std::string PdFrame(std::uint16_t sub, const std::string& body, std::uint32_t seq = 99) {
  std::string f(1, '\x02');
  const std::uint32_t total = 22 + static_cast<std::uint32_t>(body.size());
  f.push_back(static_cast<char>(total >> 8));
  f.push_back(static_cast<char>(total));
  f += BigEndianWords({seq});
  f.push_back(static_cast<char>(sub >> 8));
  f.push_back(static_cast<char>(sub));
  f += BigEndianWords({static_cast<std::uint32_t>(kPdUin >> 32), static_cast<std::uint32_t>(kPdUin),
                       kPdRoom});
  return f + body + '\x03';
}

class PushDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmt_ = &TestMainThread::get();
    AVGAPI_SetSDKEnv(kPdUin, 7, 0x01020304, xp::strutf16(), 1);
    server_.setTarget(kPdUin, kPdRoom);
    RoomServer::Script s;
    peer::room::RoomReply r;
    r.roomId = kPdRoom;
    s.body = peer::room::RoomReplyBody(r);
    server_.setScript(0x109, s);
    sink_ = new RecordingRoomSink;
    request_ = new avengine_test::RecordingRequest;
    option_ = new tagAVGAbilityOption;
    logic_ = new CAVGRoomLogic;
    const tagCsServerEntry entry = LocalTcpEntry(server_.tcpPort());
    const std::string key = "k";
    ASSERT_TRUE(logic_->Create(kPdRoom, &entry, 1, reinterpret_cast<const std::uint8_t*>(key.data()),
                               1, nullptr, sink_));
    logic_->SetRoomState(1);
    ASSERT_TRUE(logic_->Request(true, option_, request_, 0, 0, 0xFFFFFFFF));
    ASSERT_TRUE(tmt_->runUntil([&] { return !request_->Calls().empty(); }));
    ASSERT_EQ(logic_->GetRoomState(), 3u);
    sink_->Clear();
  }
  void TearDown() override {
    DestroyRoomLogic(logic_);
    option_->Release();
    request_->Release();
    sink_->Release();
  }
  // Sends `sub` and then a 0x99 probe, and waits for the probe: every push before it has been
  // dispatched.
  void PushAndSettle(std::uint16_t sub, const std::string& body) {
    const size_t probes = sink_->Count("other 153") + (sub == 0x99 ? 2 : 1);
    server_.sendPush(sub, body);
    server_.sendPush(0x99, "");
    ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("other 153") >= probes; }));
  }
  size_t AcksOf(std::uint16_t sub) {
    size_t n = 0;
    for (const auto& a : server_.acks()) n += a.sub == sub ? 1 : 0;
    return n;
  }

  TestMainThread* tmt_ = nullptr;
  RoomServer server_;
  RecordingRoomSink* sink_ = nullptr;
  avengine_test::RecordingRequest* request_ = nullptr;
  tagAVGAbilityOption* option_ = nullptr;
  CAVGRoomLogic* logic_ = nullptr;
};

TEST_F(PushDispatchTest, GateLetsOnlyMergedPacketsThroughWhileAccepting) {
  avengine_test::LogCapture log;
  logic_->SetRoomState(2);
  server_.sendPush(0x2D, PdNetState(8));
  server_.sendMerged(PdFrame(0x99, ""), 8, 1);
  // The merged 0x99 inside is dropped by the gate too; the merge pieces are acknowledged.
  ASSERT_TRUE(tmt_->runUntil([&] { return AcksOf(0x24) >= 1; }));
  ASSERT_TRUE(tmt_->runUntil([&] { return log.Count("ignore sc push:0x2d room state:2") == 1; }));
  ASSERT_TRUE(tmt_->runUntil([&] { return log.Count("ignore sc push:0x99 room state:2") == 1; }));
  EXPECT_EQ(AcksOf(0x2E), 0u);
  EXPECT_EQ(sink_->Count("netstate"), 0u);
  for (std::uint32_t state : {0u, 1u, 4u}) {
    logic_->SetRoomState(state);
    server_.sendPush(0x99, "");
    ASSERT_TRUE(tmt_->runUntil([&] {
      return log.Count("ignore sc push:0x99 room state:" + std::to_string(state)) == 1;
    })) << state;
  }
  EXPECT_EQ(sink_->Count("other"), 0u);
}

TEST_F(PushDispatchTest, PushesOfOneFamilyShareTheirKeptHandler) {
  PushAndSettle(0x2D, PdNetState(8));
  AVObject* first = logic_->HandlerSlot(0x2D).Get();
  ASSERT_NE(first, nullptr);
  PushAndSettle(0x2D, PdNetState(9));
  EXPECT_EQ(logic_->HandlerSlot(0x2D).Get(), first);
  EXPECT_EQ(sink_->EventsOf("netstate"), (std::vector<std::string>{"netstate 8", "netstate 9"}));
  ASSERT_TRUE(server_.waitForAcks(2));
  EXPECT_EQ(AcksOf(0x2E), 2u);
}

TEST_F(PushDispatchTest, SelfAudioPushOnlySetsTheFlagAndUnroutedPushesGoUp) {
  avengine_test::LogCapture log;
  PushAndSettle(0x7F, "");
  EXPECT_EQ(logic_->SelfAudioFlagForTesting(), 1);
  EXPECT_EQ(log.Count("RecvScPush. subcmd=153, u64uin=" + std::to_string(kPdUin) + "."), 1);
  EXPECT_TRUE(server_.acks().empty());  // neither 0x7F nor 0x99 is acknowledged
}

TEST_F(PushDispatchTest, MergedPacketIsDispatchedButAMergePieceInsideIsDropped) {
  server_.sendMerged(PdFrame(0x99, "abc"), 10, 7);
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("other 153") == 1; }));
  // A merged packet that is itself a piece of a merge would be merged again without end.
  const std::string inner = PdFrame(0x99, "", 1235);
  std::string piece = BigEndianWords({8}) + std::string("\0\1\0\1", 4);
  piece.push_back(static_cast<char>(inner.size() >> 8));
  piece.push_back(static_cast<char>(inner.size()));
  piece += inner;
  avengine_test::LogCapture log;
  server_.sendMerged(PdFrame(0x23, piece, 4321), 12, 9);
  // A probe behind the pieces on the same channel: once it is back, so are they.
  server_.sendPush(0x99, "");
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("other 153") == 2; }));
  EXPECT_EQ(log.Count("holds a merge packet: dropped"), 1);
}

std::atomic<int> g_pdBinaryRouted{0};
std::atomic<int> g_pdPBRouted{0};

// Routes other families register at start-up take their sub-commands; protobuf pushes pass only
// in the room and, without a route, go nowhere.
TEST_F(PushDispatchTest, RegisteredRoutesTakeTheirPushes) {
  CAVGRoomLogic::RegisterScPushRoute(0x98, [](CAVGRoomLogic*, tagScPushPacketRecv*) {
    ++g_pdBinaryRouted;
  });
  CAVGRoomLogic::RegisterPBPushRoute(0x777, [](CAVGRoomLogic*, tagPBCmdPacket*) {
    ++g_pdPBRouted;
  });
  // Built-in routes stay: a registration for 0x2D changes nothing.
  CAVGRoomLogic::RegisterScPushRoute(0x2D, [](CAVGRoomLogic*, tagScPushPacketRecv*) {
    ++g_pdBinaryRouted;
  });
  PushAndSettle(0x98, "");
  EXPECT_EQ(g_pdBinaryRouted.load(), 1);
  EXPECT_EQ(sink_->Count("other 152"), 0u);
  PushAndSettle(0x2D, PdNetState(8));
  EXPECT_EQ(g_pdBinaryRouted.load(), 1);
  EXPECT_EQ(sink_->Count("netstate"), 1u);
  server_.sendPBPush(0x777, "");
  ASSERT_TRUE(tmt_->runUntil([&] { return g_pdPBRouted.load() == 1; }));
  avengine_test::LogCapture log;
  logic_->SetRoomState(1);
  server_.sendPBPush(0x777, "");
  server_.sendPBPush(0x778, "");
  // A binary probe behind them, dropped in state 1 with its line: they have been seen too.
  server_.sendPush(0x99, "");
  ASSERT_TRUE(tmt_->runUntil([&] { return log.Count("ignore sc push:0x99 room state:1") == 1; }));
  logic_->SetRoomState(3);
  EXPECT_EQ(g_pdPBRouted.load(), 1);
  CAVGRoomLogic::RegisterScPushRoute(0x98, nullptr);
  CAVGRoomLogic::RegisterScPushRoute(0x2D, nullptr);
  CAVGRoomLogic::RegisterPBPushRoute(0x777, nullptr);
  PushAndSettle(0x98, "");
  EXPECT_EQ(sink_->Count("other 152"), 1u);
}

TEST_F(PushDispatchTest, SinksDoNothingOnceTheRoomLogicHasGone) {
  CAVGUserInfoMgr* mgr = logic_->MemberManagerForTesting();
  mgr->AddRef();
  DestroyRoomLogic(logic_);
  sink_->Clear();
  // A fetch answer that changes the list: the manager's sink finds no room logic.
  auto* reply = new Cs0x0B_0x0C::tagDataReply;
  reply->nRetCode = 0;
  reply->dwNewSeq = 3;
  for (std::uint64_t uin : {kPdUin, std::uint64_t{77}}) {
    auto* u = new tagUserInfo;
    u->u64Uin = uin;
    u->cFlag = 1;
    reply->vecMembers.Append(u);
  }
  mgr->Fetch_OnCallback(0, reply);
  EXPECT_EQ(mgr->GetUserCount(), 2u);
  EXPECT_FALSE(mgr->DoFetchAll());  // no room logic makes it a fetch job
  reply->Release();
  mgr->Release();
  avengine_test::SyncTaskThread();
  EXPECT_TRUE(sink_->Events().empty());
}

// The push families' routes registered at start-up: kick-out, ban and OC pushes through their
// kept handlers with their acknowledgements.
TEST_F(PushDispatchTest, KickOutBanAndOCPushesReachTheSinkAndAreAcknowledged) {
  RegisterRoomPushFamilyRoutes();
  // 0x62: u32, u16, client type u8, u32.
  PushAndSettle(0x62, BigEndianWords({1}) + std::string("\0\2\3", 3) + BigEndianWords({4}));
  EXPECT_EQ(sink_->EventsOf("kickout"), (std::vector<std::string>{"kickout 3"}));
  AVObject* kept = logic_->HandlerSlot(0x62).Get();
  ASSERT_NE(kept, nullptr);
  // 0x29: ban type u8, user u64, time u32, remaining u32, reserve u32.
  PushAndSettle(0x29, std::string("\1", 1) + BigEndianWords({0, 77, 60, 30, 0}));
  EXPECT_EQ(sink_->EventsOf("ban"), (std::vector<std::string>{"ban 1 77 60 30"}));
  // 0x6D: operation u8, u32, u16, u16 L, L extra bytes; no room notification.
  PushAndSettle(0x6D, std::string("\1", 1) + BigEndianWords({5}) + std::string("\0\6\0\2xy", 6));
  PushAndSettle(0x62, BigEndianWords({1}) + std::string("\0\2\4", 3) + BigEndianWords({4}));
  EXPECT_EQ(logic_->HandlerSlot(0x62).Get(), kept);
  ASSERT_TRUE(server_.waitForAcks(4));
  EXPECT_EQ(AcksOf(0x63), 2u);
  EXPECT_EQ(AcksOf(0x2A), 1u);
  EXPECT_EQ(AcksOf(0x6E), 1u);
  EXPECT_EQ(sink_->Count("other 98"), 0u);  // routed pushes do not go up as unrouted
}

// A routed push whose body does not decode is neither raised nor acknowledged.
TEST_F(PushDispatchTest, ShortFamilyBodiesAreNeitherRaisedNorAcknowledged) {
  RegisterRoomPushFamilyRoutes();
  PushAndSettle(0x62, std::string("\0\1", 2));
  PushAndSettle(0x29, std::string("\1\0\0", 3));
  PushAndSettle(0x1B, std::string("\0", 1));
  EXPECT_EQ(sink_->Count("kickout"), 0u);
  EXPECT_EQ(sink_->Count("ban"), 0u);
  EXPECT_EQ(sink_->Count("0x1b"), 0u);
  EXPECT_EQ(AcksOf(0x63) + AcksOf(0x2A) + AcksOf(0x1C), 0u);
}

}  // namespace
