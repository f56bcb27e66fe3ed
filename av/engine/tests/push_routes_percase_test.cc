// The push families' routes in the room logic's route table, against a loopback interface
// server: kick-out, ban and OC pushes through their kept handlers with their acknowledgements,
// and the 0x1B quality push (a body that does not decode is neither raised nor acknowledged).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "av/client/tests/support/TestMainThread.h"
#include "av/engine/Common/AVGEnvParam.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avclient_test::TestMainThread;
using peer::room::BigEndianWords;
using peer::room::RoomServer;

constexpr std::uint64_t kPrUin = 0x0000000500000031ull;
constexpr std::uint32_t kPrRoom = 68;

class PushRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterRoomPushFamilyRoutes();
    tmt_ = &TestMainThread::get();
    AVGAPI_SetSDKEnv(kPrUin, 7, 0x01020304, xp::strutf16(), 1);
    server_.setTarget(kPrUin, kPrRoom);
    RoomServer::Script s;
    peer::room::RoomReply r;
    r.roomId = kPrRoom;
    s.body = peer::room::RoomReplyBody(r);
    server_.setScript(0x109, s);
    sink_ = new avengine_test::RecordingRoomSink;
    request_ = new avengine_test::RecordingRequest;
    option_ = new tagAVGAbilityOption;
    logic_ = new CAVGRoomLogic;
    const tagCsServerEntry entry = avengine_test::LocalTcpEntry(server_.tcpPort());
    const std::string key = "k";
    ASSERT_TRUE(logic_->Create(kPrRoom, &entry, 1,
                               reinterpret_cast<const std::uint8_t*>(key.data()), 1, nullptr,
                               sink_));
    logic_->SetRoomState(1);
    ASSERT_TRUE(logic_->Request(true, option_, request_, 0, 0, 0xFFFFFFFF));
    ASSERT_TRUE(tmt_->runUntil([&] { return !request_->Calls().empty(); }));
    ASSERT_EQ(logic_->GetRoomState(), 3u);
    sink_->Clear();
  }
  void TearDown() override {
    avengine_test::DestroyRoomLogic(logic_);
    option_->Release();
    request_->Release();
    sink_->Release();
  }
  // Sends `sub`, then a probe without a route, and waits for the probe.
  void PushAndSettle(std::uint16_t sub, const std::string& body) {
    const size_t probes = sink_->Count("other 153") + 1;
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
  avengine_test::RecordingRoomSink* sink_ = nullptr;
  avengine_test::RecordingRequest* request_ = nullptr;
  tagAVGAbilityOption* option_ = nullptr;
  CAVGRoomLogic* logic_ = nullptr;
};

TEST_F(PushRoutesTest, KickOutBanAndOCPushesReachTheSinkAndAreAcknowledged) {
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

TEST_F(PushRoutesTest, ShortBodiesAreNeitherRaisedNorAcknowledged) {
  PushAndSettle(0x62, std::string("\0\1", 2));
  PushAndSettle(0x29, std::string("\1\0\0", 3));
  PushAndSettle(0x1B, std::string("\0", 1));
  EXPECT_EQ(sink_->Count("kickout"), 0u);
  EXPECT_EQ(sink_->Count("ban"), 0u);
  EXPECT_EQ(sink_->Count("0x1b"), 0u);
  EXPECT_EQ(AcksOf(0x63) + AcksOf(0x2A) + AcksOf(0x1C), 0u);
}

}  // namespace
