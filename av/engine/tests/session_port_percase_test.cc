// The room engine as the AV SDK reaches it: the session maker registered at start-up and its
// ports (the session, its room logic) against the loopback interface server, with the engine's
// own room logic and a recording media engine.
//
// Built outside the unity batches: the SDK's room port and the room logic's ability codec
// namespace share a name.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "av/client/Proxy/AVRoomPorts.h"
#include "av/client/Proxy/AVRoomProxy.h"
#include "av/engine/Common/AVGEnvParam.h"
#include "av/engine/RoomLogic/ICoreRoomLogic.h"
#include "av/engine/Session/AVGSessionBridge.h"
#include "av/engine/tests/support/RecordingSessionSink.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "av/engine/tests/support/SessionFixture.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;

constexpr std::uint64_t kPortUin = 0x0000000500000051ull;
constexpr std::uint64_t kPortOther = 0x0000000500000052ull;
constexpr std::uint32_t kPortRoom = 87;

class SessionPortTest : public avengine_test::VideoFakesFixture {
 protected:
  void SetUp() override {
    VideoFakesFixture::SetUp();
    AVGAPI_SetSDKEnv(kPortUin, 7, 0x01020304, xp::strutf16(), 1);
    auto& registry = platform::ComponentRegistry::instance();
    registry.put<IAVGRoomLogicFactory>(kAVGRoomLogicFactoryName, nullptr);
    registry.remove(kAVGSessionFactoryName);
    RegisterAVGSessionFactory();
    server_.setTarget(kPortUin, kPortRoom);
    log_ = std::make_shared<avengine_test::SessionSinkLog>();
    sink_ = avengine_test::MakeRecordingSessionSink(log_);
  }
  void TearDown() override {
    Settle();
    avengine_test::ReleaseSessionSink(sink_);
    auto& registry = platform::ComponentRegistry::instance();
    registry.remove(kAVGSessionFactoryName);
    registry.put<IAVGRoomLogicFactory>(kAVGRoomLogicFactoryName, nullptr);
    VideoFakesFixture::TearDown();
  }
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      avengine_test::SyncTaskThread();
      main_->drain();
    }
  }

  peer::room::RoomServer server_;
  std::shared_ptr<avengine_test::SessionSinkLog> log_;
  IAVGSessionSink* sink_ = nullptr;
};

// Requests of `sub` the server received.
size_t PortCount(const peer::room::RoomServer& server, std::uint16_t sub) {
  size_t n = 0;
  for (const auto& r : server.requests()) n += r.sub == sub ? 1 : 0;
  return n;
}

// The SDK's road through the registered session maker: its own answer object hears the server's
// return code, text and members; in the room its room port gives the connection's own address,
// the connect record and the network figures, and carries links and unlinks to the server, each
// answered once with the server's code; a redirect starts on the next server.
TEST_F(SessionPortTest, AnswersWithTheServersRecordAndForwardsRoomQueriesAndLinks) {
  using peer::detail::BytesField;
  using peer::detail::VarintField;
  std::shared_ptr<AVGSessionFactory> factory =
      platform::ComponentRegistry::instance().get<AVGSessionFactory>(kAVGSessionFactoryName);
  ASSERT_TRUE(factory);
  AVObjectPtr<AVGSession> port;
  {
    AVGSession* raw = nullptr;
    ASSERT_TRUE(factory->CreateSession(sink_, &raw));
    port.Adopt(raw);
  }
  port->InitAV();
  AVObjectPtr<AVGRoomLogic> room;
  {
    AVGRoomLogic* raw = nullptr;
    EXPECT_FALSE(port->GetRoomLogic(&raw)) << "no room before a request";
  }

  struct Answer {
    std::int32_t result = 0, retCode = 0;
    std::string text;
    std::vector<std::uint64_t> uins;
    std::vector<std::uint32_t> links;
  };
  std::vector<Answer> answers;
  AVObjectPtr<avengine_test::FnRequestCallback> entered;
  entered.Adopt(new avengine_test::FnRequestCallback(
      [&](std::int32_t r, std::int32_t code, tagCsCmdDataReply* reply, std::uint32_t,
          const std::vector<tagRoomUserEntry>& users) {
        Answer a;
        a.result = r;
        AVGReplyRecord record;
        const AVGReplyRecord* server = ReplyRecordOf(r, reply, &record);
        a.retCode = server != nullptr ? server->retCode : code;
        if (server != nullptr) a.text = server->msg;
        for (const AVGUserInfo& m : MembersOf(users)) {
          a.uins.push_back(m.tinyId);
          a.links.push_back(m.link);
        }
        answers.push_back(a);
      }));
  const std::vector<AVGServerAddr> servers = {
      {avengine_test::LocalTcpEntry(server_.tcpPort()).dwIP, server_.tcpPort(), 1}};
  AVGAbilityOption ability;
  ability.flags = 0x1000;

  // Refused with a code and a text: both reach the SDK's answer.
  peer::room::RoomServer::Script refused;
  refused.result = static_cast<std::uint32_t>(-14);
  refused.message = "denied";
  refused.body = peer::room::RoomReplyBody(peer::room::RoomReply{});
  server_.setScript(0x109, refused);
  ASSERT_TRUE(port->Request(0, servers, ability, "key", entered.Get(), 1, 0, 99));
  ASSERT_TRUE(main_->runUntil([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers[0].result, -1);
  EXPECT_EQ(answers[0].retCode, -14);
  EXPECT_EQ(answers[0].text, "denied");
  port->Close(3, 0);
  Settle();

  // Entered: the reply's members, with their link flag, reach the SDK.
  peer::room::RoomReply reply;
  reply.roomId = kPortRoom;
  reply.users = {{kPortOther, 0x31, 0, 0, true}, {kPortUin, 0x01, 0, 0, false}};
  peer::room::RoomServer::Script ok;
  ok.body = peer::room::RoomReplyBody(reply);
  server_.setScript(0x109, ok);
  AVGSession* second = nullptr;
  ASSERT_TRUE(factory->CreateSession(sink_, &second));
  port.Adopt(second);
  port->InitAV();
  ASSERT_TRUE(port->Request(0, servers, ability, "key", entered.Get(), 1, 0, 99));
  ASSERT_TRUE(main_->runUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers[1].result, 0);
  EXPECT_EQ(answers[1].uins, (std::vector<std::uint64_t>{kPortOther, kPortUin}));
  EXPECT_EQ(answers[1].links, (std::vector<std::uint32_t>{1, 0}));
  {
    AVGRoomLogic* raw = nullptr;
    ASSERT_TRUE(port->GetRoomLogic(&raw));
    room.Adopt(raw);
  }
  ASSERT_EQ(room->GetRoomState(), 3u);

  // The connection: its own address and port, the connect record, the figures' server part.
  std::uint32_t ip = 0;
  std::uint16_t localPort = 0;
  room->GetLocalAddress(&ip, &localPort);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ip);
  EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}),
            (std::vector<int>{127, 0, 0, 1}));
  EXPECT_NE(localPort, 0);
  EXPECT_NE(localPort, server_.tcpPort());
  std::uint8_t flags[4] = {9, 9, 9, 9};
  room->GetConnectionFlags(flags);
  EXPECT_EQ((std::vector<int>{flags[0], flags[1], flags[2], flags[3]}),
            (std::vector<int>{1, 1, 0, 0}))
      << "connected over TCP at the first try";
  AVGNetStat net;
  ASSERT_TRUE(room->GetNetStat(&net));
  EXPECT_EQ(net.serverIp, 0x7F000001u);
  EXPECT_EQ(net.serverPort, server_.tcpPort());
  EXPECT_EQ(net.tcp, 1);
  AVRoomQualityParam quality;
  ASSERT_TRUE(room->GetNetQualityParam(&quality));
  EXPECT_EQ(quality.interface_ip, 0x7F000001u);
  EXPECT_EQ(quality.interface_port, server_.tcpPort());
  EXPECT_EQ(quality.client_ip, 0x7F000001u);
  EXPECT_EQ(quality.is_tcp, 1);
  EXPECT_EQ(quality.udt_enable, 0);

  // Link and unlink: the bodies the server reads, one answer each with the server's code; a
  // second link while the first is out is refused at once.
  peer::room::RoomServer::Script linked;
  linked.body = BytesField(22, "");
  linked.late = true;
  server_.setScript(0x209, linked);
  peer::room::RoomServer::Script unlinked;
  unlinked.result = 5;
  unlinked.message = "gone";
  unlinked.body = BytesField(23, "");
  server_.setScript(0x20B, unlinked);
  std::vector<std::pair<std::int32_t, std::int32_t>> links;
  AVObjectPtr<avengine_test::FnCsCmdCallback> linkDone;
  linkDone.Adopt(new avengine_test::FnCsCmdCallback([&](std::int32_t r, tagCsCmdDataReply* reply) {
    links.emplace_back(r, reply != nullptr ? reply->nRetCode : 99);
  }));
  EXPECT_FALSE(room->ConnRoom(77, kPortOther, "", linkDone.Get())) << "no authorisation";
  ASSERT_TRUE(room->ConnRoom(77, kPortOther, "auth", linkDone.Get()));
  ASSERT_TRUE(main_->runUntil([&] { return PortCount(server_, 0x209) == 1; }));
  EXPECT_FALSE(room->ConnRoom(77, kPortOther, "auth", linkDone.Get()));
  EXPECT_EQ(server_.releaseLate(), 1u);
  ASSERT_TRUE(main_->runUntil([&] { return links.size() == 1; }));
  ASSERT_TRUE(room->CancelConnRoom(linkDone.Get()));
  ASSERT_TRUE(main_->runUntil([&] { return links.size() == 2; }));
  Settle();
  EXPECT_EQ(links, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}, {-1, 5}}));
  for (const auto& r : server_.requests()) {
    if (r.sub == 0x209) {
      EXPECT_EQ(r.body, BytesField(22, VarintField(1, 77) + VarintField(2, kPortOther) +
                                           BytesField(3, "auth")));
    }
    if (r.sub == 0x20B) EXPECT_EQ(r.body, BytesField(23, ""));
  }

  // A redirect to a second server starts there with the room's key; one at a time.
  peer::room::RoomServer other;
  other.setTarget(kPortUin, kPortRoom);
  peer::room::RoomServer::Script redirected;
  redirected.body = peer::room::RoomReplyBody(reply);
  other.setScript(0x109, redirected);
  const std::vector<AVGRedirectServer> next = {
      {avengine_test::LocalTcpEntry(other.tcpPort()).dwIP, other.tcpPort(), 1}};
  ASSERT_TRUE(port->RoomRedirect(kPortRoom, next, ability, "key"));
  EXPECT_FALSE(port->RoomRedirect(kPortRoom, next, ability, "key")) << "one redirect at a time";
  ASSERT_TRUE(other.waitForRequests(1));
  EXPECT_EQ(other.requests().front().sub, 0x109);
  EXPECT_EQ(other.requests().front().key, "key");

  room.Reset();
  port->Close(0, 0);
  Settle();
}

}  // namespace
