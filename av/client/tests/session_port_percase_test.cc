// The room engine as the AV SDK reaches it: the session maker registered at start-up and its
// ports (the session, its room logic) against the loopback interface server, with the engine's
// own room logic and a recording media engine.
//
// Built outside the unity batches: the SDK's room port and the room logic's ability codec
// namespace share a name.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MediaEngine/include/CNetTrafficStatistics.h"
#include "av/client/AVGSessionPort.h"
#include "av/client/Proxy/AVRoomPorts.h"
#include "av/client/Proxy/AVRoomProxy.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/ICoreRoomLogic.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/Session/AVGTeardown.h"
#include "av/engine/tests/support/LogCapture.h"
#include "av/engine/tests/support/RecordingSessionSink.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "av/engine/tests/support/SessionFixture.h"
#include "avbase/arch/xpthread.h"
#include "avbase/common/AsynCall.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"
// After the engine's test support: the device manager header brings the SDK's render type.
#include "av/client/AVDeviceMgrImpl.h"

namespace {

using namespace morvane::av;

constexpr std::uint64_t kPortUin = 0x0000000500000051ull;
constexpr std::uint64_t kPortOther = 0x0000000500000052ull;
constexpr std::uint32_t kPortRoom = 87;

// Counts the SDK's enumeration answers and whether each came on the main thread.
class CountingEnumDone final : public IAVGEnumDeviceCallback {
 public:
  void OnEnumDeviceDone() override {
    ++answers;
    if (GetMainThreadId() != xpthread_selfid()) ++offMain;
  }
  int answers = 0;
  int offMain = 0;
};

// The session's audio and video logic, adopted; empty when the session gives none.
AVObjectPtr<AVGAudioLogic> AudioLogicOf(AVGSession* port) {
  AVGAudioLogic* raw = nullptr;
  AVObjectPtr<AVGAudioLogic> logic;
  if (port->GetAudioLogic(&raw)) logic.Adopt(raw);
  return logic;
}
AVObjectPtr<AVGVideoLogic> VideoLogicOf(AVGSession* port) {
  AVGVideoLogic* raw = nullptr;
  AVObjectPtr<AVGVideoLogic> logic;
  if (port->GetVideoLogic(&raw)) logic.Adopt(raw);
  return logic;
}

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
    // What the case closed has finished closing before the case ends: its room logics (whose
    // quit the server leaves unanswered until its time-out) and their channels are gone and the
    // teardown worker is idle, so nothing of it is left for the program's end.
    EXPECT_TRUE(main_->runUntil([this] {
      main_->advanceMs(1000);
      Settle();
      return CAVGRoomLogic::LiveChannelSinksForTesting() == 0 &&
             !CAVGTeardown::Instance().BusyForTesting();
    }));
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
  // One enumeration asked of `audio`, waited for and settled; empty when no answer came.
  AVObjectPtr<CountingEnumDone> EnumerateOnce(AVGAudioLogic* audio) {
    AVObjectPtr<CountingEnumDone> done;
    done.Adopt(new CountingEnumDone);
    audio->EnumDevice(done.Get());
    if (!main_->runUntil([&] { return done->answers != 0; })) done.Reset();
    Settle();
    return done;
  }

  // A session from the registered maker, its AV set up.
  void MakeSession(AVObjectPtr<AVGSession>* port) {
    std::shared_ptr<AVGSessionFactory> factory =
        platform::ComponentRegistry::instance().get<AVGSessionFactory>(kAVGSessionFactoryName);
    ASSERT_TRUE(factory);
    AVGSession* made = nullptr;
    ASSERT_TRUE(factory->CreateSession(sink_, &made));
    port->Adopt(made);
    (*port)->InitAV();
  }
  // A session from the registered maker in room kPortRoom (the other member named in the
  // reply), with its room port.
  void Enter(AVObjectPtr<AVGSession>* port, AVObjectPtr<AVGRoomLogic>* room) {
    peer::room::RoomReply reply;
    reply.roomId = kPortRoom;
    reply.users = {{kPortOther, 0x31, 0, 0, false}, {kPortUin, 0x01, 0, 0, false}};
    peer::room::RoomServer::Script ok;
    ok.body = peer::room::RoomReplyBody(reply);
    server_.setScript(0x109, ok);
    ASSERT_NO_FATAL_FAILURE(MakeSession(port));
    int answers = 0;
    AVObjectPtr<avengine_test::FnRequestCallback> entered;
    entered.Adopt(new avengine_test::FnRequestCallback(
        [&](std::int32_t r, std::int32_t, tagCsCmdDataReply*, std::uint32_t,
            const std::vector<tagRoomUserEntry>&) { answers += r == 0 ? 1 : 100; }));
    const std::vector<AVGServerAddr> servers = {
        {avengine_test::LocalTcpEntry(server_.tcpPort()).dwIP, server_.tcpPort(), 1}};
    AVGAbilityOption ability;
    ability.flags = 0x1000;
    ASSERT_TRUE((*port)->Request(0, servers, ability, "key", entered.Get(), 1, 0, 99));
    ASSERT_TRUE(main_->runUntil([&] { return answers != 0; }));
    ASSERT_EQ(answers, 1);
    AVGRoomLogic* logic = nullptr;
    ASSERT_TRUE((*port)->GetRoomLogic(&logic));
    room->Adopt(logic);
    ASSERT_TRUE(server_.waitForTcpClient());
  }
  // The media engine of the first session made.
  avengine_test::FakeMediaEngine* Engine() {
    return engines_->created.empty() ? nullptr : engines_->created[0];
  }
  // Hellos run on the clock until `done` holds for the room's quality snapshot.
  bool HellosUntil(AVGRoomLogic* room, AVRoomQualityParam* quality,
                   const std::function<bool(const AVRoomQualityParam&)>& done) {
    return main_->runUntil([&] {
      main_->advanceMs(100);
      avengine_test::SyncTaskThread();
      return room->GetNetQualityParam(quality) && done(*quality);
    });
  }

  peer::room::RoomServer server_;
  std::shared_ptr<avengine_test::SessionSinkLog> log_;
  IAVGSessionSink* sink_ = nullptr;
};

// The server's quality push (0x11B) with a network control's UDT block: send queue (field 1),
// receive queue (8), enable (9) and mode (21).
std::string PortNetControlPush(std::uint32_t sendq, std::uint32_t recvq, std::uint32_t enable,
                               std::uint32_t mode) {
  using peer::detail::BytesField;
  using peer::detail::VarintField;
  const std::string udt = VarintField(1, sendq) + VarintField(8, recvq) + VarintField(9, enable) +
                          VarintField(21, mode);
  return BytesField(4, BytesField(3, BytesField(1, udt)));
}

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
  AVObjectPtr<AVGSession> port;
  ASSERT_NO_FATAL_FAILURE(MakeSession(&port));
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
  ASSERT_NO_FATAL_FAILURE(MakeSession(&port));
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
  // Shared with the callback: a link still out when the case stops early is answered when the
  // fixture closes the session, after this body has returned.
  auto links = std::make_shared<std::vector<std::pair<std::int32_t, std::int32_t>>>();
  AVObjectPtr<avengine_test::FnCsCmdCallback> linkDone;
  linkDone.Adopt(
      new avengine_test::FnCsCmdCallback([links](std::int32_t r, tagCsCmdDataReply* reply) {
        links->emplace_back(r, reply != nullptr ? reply->nRetCode : 99);
      }));
  EXPECT_FALSE(room->ConnRoom(77, kPortOther, "", linkDone.Get())) << "no authorisation";
  ASSERT_TRUE(room->ConnRoom(77, kPortOther, "auth", linkDone.Get()));
  ASSERT_TRUE(main_->runUntil([&] { return PortCount(server_, 0x209) == 1; }));
  EXPECT_FALSE(room->ConnRoom(77, kPortOther, "auth", linkDone.Get()));
  EXPECT_EQ(server_.releaseLate(), 1u);
  ASSERT_TRUE(main_->runUntil([&] { return links->size() == 1; }));
  ASSERT_TRUE(room->CancelConnRoom(linkDone.Get()));
  ASSERT_TRUE(main_->runUntil([&] { return links->size() == 2; }));
  Settle();
  EXPECT_EQ(*links, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}, {-1, 5}}));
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
  ASSERT_TRUE(main_->runUntil([&] { return other.requests().size() == 1; }));
  EXPECT_EQ(other.requests().front().sub, 0x109);
  EXPECT_EQ(other.requests().front().key, "key");

  room.Reset();
  port->Close(0, 0);
  Settle();
}

// The quality snapshot's figures from the record the last hello sent: the period's ticks, the
// server's UDT queues and mode from its quality push, the hello reply's up-link loss as the video
// send loss, the engine's three encoders and the decoder of the member whose video arrived.
TEST_F(SessionPortTest, QualitySnapshotCarriesTheLastHellosRecord) {
  server_.setHelloReplies(0, 5);  // each reply: up-link loss 3
  AVObjectPtr<AVGSession> port;
  AVObjectPtr<AVGRoomLogic> room;
  Enter(&port, &room);
  ASSERT_TRUE(room);
  AVRoomQualityParam quality;
  ASSERT_TRUE(room->GetNetQualityParam(&quality));
  EXPECT_EQ(quality.tick_count_end, 0u) << "no hello sent yet";
  EXPECT_TRUE(quality.video_encode.empty());

  server_.sendPBPush(0x11B, PortNetControlPush(70000, 50, 0, 2));
  ASSERT_TRUE(server_.waitForAcks(1));
  std::string video(30, '\x11');
  video[4] = 2;  // camera video
  server_.sendStream(kPortOther, kPortRoom, video);

  // The second hello's record holds the first reply's loss.
  ASSERT_TRUE(HellosUntil(room.Get(), &quality, [](const AVRoomQualityParam& q) {
    return q.video_send_loss_rate != 0 && !q.video_decode.empty();
  }));
  EXPECT_EQ(quality.video_send_loss_rate, 3u);
  EXPECT_NE(quality.tick_count_end, 0u);
  // The record spans the clock's time from one hello to the next: the 2-s period, and one step
  // of this test's clock more when the hello ran only after the next step (the engine's thread
  // takes its timers when it next wakes, which the step does not wait for).
  EXPECT_GE(quality.tick_count_end - quality.tick_count_begin, 2000u);
  EXPECT_LE(quality.tick_count_end - quality.tick_count_begin, 2100u);
  EXPECT_EQ(quality.send_mode, 2);
  EXPECT_EQ(quality.recv_mode, 2);
  EXPECT_EQ(quality.send_queue, 0xFFFF) << "capped";
  EXPECT_EQ(quality.recv_queue, 50);
  // The engine's big, small and sub encoders (bit rates 300 and 100 from the recording engine).
  ASSERT_EQ(quality.video_encode.size(), 3u);
  EXPECT_EQ(quality.video_encode[0].bitrate, 300u);
  EXPECT_EQ(quality.video_encode[1].bitrate, 100u);
  EXPECT_EQ(quality.video_encode[2].view_type, 2u) << "the sub stream";
  // The member's decoder (the recording engine's first: 10 kbit/s, 180 lines), nothing expected.
  ASSERT_EQ(quality.video_decode.size(), 1u);
  ASSERT_EQ(quality.video_recv.size(), 1u);
  EXPECT_EQ(quality.video_decode[0].tiny_id, kPortOther);
  EXPECT_EQ(quality.video_decode[0].view_type, 1u);
  EXPECT_EQ(quality.video_decode[0].height, 180u);
  EXPECT_EQ(quality.video_decode[0].bitrate, 10u);
  EXPECT_EQ(quality.video_recv[0].bitrate, 10u);
  EXPECT_EQ(quality.video_recv[0].loss_rate, 0.0f);

  room.Reset();
  port->Close(0, 0);
  Settle();
}

// The room logic's access class is the one the session filled into the request; a receive
// channel clear reaches the UDT receiver with its member and selector: one member's camera
// stream, then every video stream, each stopping the member's decoder.
TEST_F(SessionPortTest, AccessClassAndReceiveChannelClearsReachTheRoomLogic) {
  constexpr std::uint64_t kThird = kPortOther + 1;
  const std::int32_t apn = CNetTrafficStatistics::Instance()->GetApnType();
  CNetTrafficStatistics::Instance()->SetApnType(11);  // access class 4
  AVObjectPtr<AVGSession> port;
  AVObjectPtr<AVGRoomLogic> room;
  Enter(&port, &room);
  CNetTrafficStatistics::Instance()->SetApnType(apn);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->GetAccessType(), 4u);

  // Camera video of two members over UDT starts the receiver and reaches the engine.
  const std::string video{1, 2, 3, 4, 2, 0, 7, 1, 0, 0, 3, 4, 'p'};
  server_.sendDataIn(kPortOther, 2, 1, 100, video);
  server_.sendDataIn(kThird, 2, 1, 100, video);
  auto passesUntil = [&](const std::function<bool()>& done) {
    return main_->runUntil([&] {
      main_->advanceMs(10);
      return done();
    });
  };
  ASSERT_NE(Engine(), nullptr);
  ASSERT_TRUE(passesUntil([&] { return Engine()->CallsOf("ReceiveNetData").size() == 2; }));
  EXPECT_TRUE(Engine()->CallsOf("StopDecoder").empty());

  room->ClearRecvChn(kPortOther, 2);
  ASSERT_TRUE(passesUntil([&] { return !Engine()->CallsOf("StopDecoder").empty(); }));
  for (int i = 0; i < 5; ++i) main_->advanceMs(10);
  Settle();
  EXPECT_EQ(Engine()->CallsOf("StopDecoder"), std::vector<std::string>{"StopDecoder(1)"})
      << "the other member's stream stays";
  room->ClearRecvChn(0, 255);
  ASSERT_TRUE(passesUntil([&] { return Engine()->CallsOf("StopDecoder").size() == 2; }));
  EXPECT_EQ(Engine()->CallsOf("StopDecoder"),
            (std::vector<std::string>{"StopDecoder(1)", "StopDecoder(2)"}));

  room.Reset();
  port->Close(0, 0);
  Settle();
}

// The audio port's enumeration refills the logic's lists from the engine and answers the SDK's
// callback once on the main thread, also after the session went.
TEST_F(SessionPortTest, AudioEnumerationAnswersTheCallerOnceOnTheMainThread) {
  AVObjectPtr<AVGSession> port;
  AVObjectPtr<AVGRoomLogic> room;
  Enter(&port, &room);
  ASSERT_NE(Engine(), nullptr);
  Engine()->SetDevices(0, {{u"mic-1", u"Mic"}});
  AVObjectPtr<AVGAudioLogic> audio = AudioLogicOf(port.Get());
  ASSERT_TRUE(audio);
  AVObjectPtr<CountingEnumDone> done = EnumerateOnce(audio.Get());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->answers, 1);
  EXPECT_EQ(done->offMain, 0);

  room.Reset();
  port->Close(0, 0);
  port.Reset();
  Settle();
  AVObjectPtr<CountingEnumDone> late;
  late.Adopt(new CountingEnumDone);
  audio->EnumDevice(late.Get());
  ASSERT_TRUE(main_->runUntil([&] { return late->answers != 0; }));
  Settle();
  EXPECT_EQ(late->answers, 1);
  EXPECT_EQ(late->offMain, 0);
  audio->EnumDevice(nullptr);  // nobody to answer: nothing breaks
  Settle();
}

std::int32_t PortDataFn(std::uint32_t, std::uint8_t*, std::uint32_t*, AVGAudioDataFormat*,
                        AVGAudioDataContext*) {
  return 0;
}

// The audio port's operations reach the engine through the audio logic with their arguments,
// and its answers come back with the engine's codes.
TEST_F(SessionPortTest, AudioPortForwardsToTheEngine) {
  AVObjectPtr<AVGSession> port;
  AVObjectPtr<AVGRoomLogic> room;
  Enter(&port, &room);
  ASSERT_NE(Engine(), nullptr);
  AVObjectPtr<AVGAudioLogic> audio = AudioLogicOf(port.Get());
  ASSERT_TRUE(audio);
  auto last = [&](const std::string& prefix) {
    const std::vector<std::string> calls = Engine()->CallsOf(prefix);
    return calls.empty() ? std::string("(none)") : calls.back();
  };
  struct Row {
    const char* what;
    std::function<void()> call;
    const char* recorded;
  };
  // A gain names a function the port registered for the source.
  ASSERT_EQ(audio->RegistAudioDataCallback(2, &PortDataFn, nullptr), 0);
  float gain = 0.0f;
  std::int32_t level = 0;
  char text[64] = {};
  const std::vector<Row> rows = {
      {"request list",
       [&] {
         audio->SetRequestList({kPortOther, kPortUin});
       },
       "EnableSpeakerById(2,5:82,5:81)"},
      {"loopback", [&] { EXPECT_TRUE(audio->EnableLoopback(true)); }, "EnableLoopback(1)"},
      {"category", [&] { EXPECT_EQ(audio->SetAudioCategory(5), 0); }, "ChangeAudioCategory(5)"},
      {"scheme", [&] { audio->SetAudioScheme(3); }, "ChangeAudioCategory(3)"},
      {"voice change", [&] { EXPECT_EQ(audio->SetVoiceChangeType(4), 0); },
       "SetVoiceChangeType(4)"},
      {"VAD", [&] { EXPECT_TRUE(audio->EnableVAD(true)); }, "EnableVAD(1)"},
      {"data gain", [&] { EXPECT_EQ(audio->SetAudioDataVolume(2, &PortDataFn, 0.5f), 0); },
       "SetAudioDataVolume(2,fn,0.50)"},
      {"data gain read", [&] { EXPECT_EQ(audio->GetAudioDataVolume(2, &PortDataFn, &gain), 0); },
       "GetAudioDataVolume(2,fn)"},
      {"data level", [&] { EXPECT_EQ(audio->SetAudioDataDBVolume(2, &PortDataFn, 55), 0); },
       "SetAudioDataDBVolume(2,fn,55)"},
      {"data level read",
       [&] { EXPECT_EQ(audio->GetAudioDataDBVolume(2, &PortDataFn, &level), 0); },
       "GetAudioDataDBVolume(2,fn)"},
      {"play volume", [&] { audio->SetPlayVolume(40); }, "SetPlayVolume(40)"},
      {"engine text", [&] { audio->GetEngineStat(text, sizeof text); }, "GetEngineStat(64)"},
      {"member volumes",
       [&] {
         EXPECT_EQ(audio->SetSpeakerAudioVolume({kPortOther, kPortUin}, {0.5f, 1.0f}, {0.0f, 0.0f},
                                                {0.0f, 0.0f}),
                   0);
       },
       "SetSpeakerAudioVolume(2)"},
  };
  for (const Row& row : rows) {
    row.call();
    const std::string prefix(row.recorded, std::string(row.recorded).find('('));
    EXPECT_EQ(last(prefix), row.recorded) << row.what;
  }
  EXPECT_FLOAT_EQ(gain, 0.5f);
  EXPECT_EQ(level, 55);
  EXPECT_STREQ(text, "fake engine stat");
  std::uint32_t play = 0;
  EXPECT_TRUE(audio->GetPlayVolume(&play));
  EXPECT_EQ(play, 40u);
  // A function the port never registered for the source is refused before the engine.
  const std::size_t calls = Engine()->CallsOf("SetAudioDataVolume").size();
  EXPECT_EQ(audio->SetAudioDataVolume(3, &PortDataFn, 0.5f), -1);
  EXPECT_EQ(Engine()->CallsOf("SetAudioDataVolume").size(), calls);
  // Answers from the engine (the recording engine: category 2, loopback text, switches on).
  EXPECT_EQ(audio->GetLoopbackBufferText(), "loop ok");
  EXPECT_EQ(audio->GetCurrentAudioCategory(), 2);
  EXPECT_EQ(audio->GetAudioScheme(), 2);
  std::int32_t category = -7;
  EXPECT_EQ(audio->GetAudioCategory(&category), 0);
  EXPECT_EQ(category, 2);
  EXPECT_EQ(audio->GetAudioCategory(nullptr), 1);
  EXPECT_TRUE(audio->IsVADEnable());
  EXPECT_EQ(audio->EnableExternalCap(true), 0);
  EXPECT_TRUE(audio->IsEnableExternalCap());
  EXPECT_EQ(audio->EnableExternalRnd(true), 0);
  EXPECT_TRUE(audio->IsEnableExternalRnd());
  std::uint8_t pcm[64] = {};
  EXPECT_EQ(audio->FillExternalAudioFrame(pcm, sizeof pcm, 16000, 1, 16), 0);
  EXPECT_EQ(audio->ExternalPullRndBuffer(pcm, sizeof pcm, 16000, 1, 16), 0);

  room.Reset();
  port->Close(0, 0);
  Settle();
}

// A session whose media engine could not be made: the audio port's enumeration is still answered
// once, and the engine's unsigned "none" code reads as -1 (category, scheme) or 1 (category into
// a value); the loopback answers nothing.
TEST_F(SessionPortTest, AudioPortWithoutEngine) {
  engines_->fail = true;
  AVObjectPtr<AVGSession> port;
  ASSERT_NO_FATAL_FAILURE(MakeSession(&port));
  AVObjectPtr<AVGAudioLogic> audio = AudioLogicOf(port.Get());
  ASSERT_TRUE(audio);
  AVObjectPtr<CountingEnumDone> done = EnumerateOnce(audio.Get());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->answers, 1);
  EXPECT_EQ(done->offMain, 0);

  EXPECT_EQ(audio->SetAudioCategory(5), -1);
  EXPECT_EQ(audio->GetCurrentAudioCategory(), -1);
  EXPECT_EQ(audio->GetAudioScheme(), -1);
  std::int32_t category = -7;
  EXPECT_EQ(audio->GetAudioCategory(&category), 1);
  EXPECT_EQ(category, -7);
  EXPECT_FALSE(audio->EnableLoopback(true));
  EXPECT_EQ(audio->GetLoopbackBufferText(), "");
  EXPECT_FALSE(audio->IsEnableExternalCap());
  port->Close(0, 0);
  Settle();
}

// A render device of the SDK: an object that is also the engine's render entry.
class PortRenderDevice final : public AVObject, public morvane::av::IAVVideoRender {
 public:
  void Render(std::uint64_t, std::uint32_t, tag_bi_buf*, const AVVideoFrameSize&, std::int8_t,
              std::uint32_t, std::int32_t, std::uint32_t) override {}
};

// The video port reaches the video logic: the member time (the clock without a member, none known
// for a member yet), a member's sub-stream render set and cleared, and the custom codec record
// field by field (the SDK's role field has no place in the engine's record).
TEST_F(SessionPortTest, VideoPortForwardsToTheVideoLogic) {
  AVObjectPtr<AVGSession> port;
  AVObjectPtr<AVGRoomLogic> room;
  Enter(&port, &room);
  AVObjectPtr<AVGVideoLogic> video = VideoLogicOf(port.Get());
  ASSERT_TRUE(video);
  std::uint64_t stamp = 0;
  EXPECT_TRUE(video->GetMemberTimeStamp(0, &stamp, false));
  EXPECT_NE(stamp, 0u);
  EXPECT_FALSE(video->GetMemberTimeStamp(kPortOther, &stamp, true));
  EXPECT_FALSE(video->GetMemberTimeStamp(0, nullptr, false));

  avengine_test::LogCapture log;
  AVObjectPtr<PortRenderDevice> device;
  device.Adopt(new PortRenderDevice);
  video->SetSubVideoRender(kPortOther, 2, device.Get());
  EXPECT_EQ(log.Count("AddVideoRender(u64Uin=" + std::to_string(kPortOther) + ")"), 1);
  video->SetSubVideoRender(kPortOther, 2, nullptr);
  EXPECT_EQ(log.Count("DeleteVideoRender(u64Uin=" + std::to_string(kPortOther) + ")"), 1);

  tagVideoParam custom;
  std::int32_t* fields[] = {&custom.dwProto,        &custom.dwWidth,      &custom.dwHeight,
                            &custom.dwFps,          &custom.dwBitrate,    &custom.dwMaxqp,
                            &custom.dwMinqp,        &custom.dwGop,        &custom.dwQClearswh,
                            &custom.dwQCleargrade,  &custom.dwFecswh,     &custom.dwMaxwidth,
                            &custom.dwMaxheight,    &custom.dwMaxbitrate, &custom.dwMinbitrate,
                            &custom.dwSmallVideSwh, &custom.dwAnchorType, &custom.dwRoleType};
  for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = static_cast<std::int32_t>(i + 1);
  video->SetCustomVideoCodecParam(&custom);
  video->SetCustomVideoCodecParam(nullptr);
  EXPECT_NE(log.Find("MAINVIDEO. CUSTOM.")
                .find("dwProto = 1, dwWidth = 2, dwHeight = 3, dwFps = 4, dwBitrate = 5, "
                      "dwMinqp = 7, dwMaxqp = 6, dwGop = 8, dwQClearswh = 9, dwQCleargrade = 10, "
                      "dwFecswh = 11, dwMaxwidth = 12, dwMaxheight = 13, dwMinbitrate = 15, "
                      "dwMaxbitrate = 14, dwSmallVideSwh = 16, dwAnchorType = 17."),
            std::string::npos)
      << log.Find("MAINVIDEO. CUSTOM.");
  EXPECT_EQ(log.Count("MAINVIDEO. CUSTOM."), 1) << "a null record changes nothing";
  room.Reset();
  port->Close(0, 0);
  Settle();
}

// A local source's frame through the video port reaches the engine's encoder with the engine's
// colour code; a frame shorter than its picture or of another format never gets there.
TEST_F(SessionPortTest, VideoPortFrameReachesTheEncoderOnlyWhole) {
  AVObjectPtr<AVGSession> port;
  AVObjectPtr<AVGRoomLogic> room;
  Enter(&port, &room);
  ASSERT_NE(Engine(), nullptr);
  AVObjectPtr<AVGVideoLogic> video = VideoLogicOf(port.Get());
  ASSERT_TRUE(video);
  video->AsynStartStream(1);
  Settle();
  std::vector<std::uint8_t> picture(4 * 4 + 2 * 2 * 2, 0x40);  // 4x4 I420
  VideoFrame frame;
  frame.desc.width = 4;
  frame.desc.height = 4;
  frame.desc.src_type = 1;
  frame.data = picture.data();
  frame.data_size = static_cast<std::uint32_t>(picture.size());
  struct Case {
    const char* what;
    std::int32_t format;
    std::uint32_t size;
    bool taken;
  };
  const Case cases[] = {
      {"I420", 0, frame.data_size, true},
      {"NV12", 3, frame.data_size, true},
      {"one byte short", 0, frame.data_size - 1, false},
      {"other format", 1, frame.data_size, false},
  };
  std::vector<std::uint32_t> colours;
  for (const Case& c : cases) {
    frame.desc.color_format = c.format;
    frame.data_size = c.size;
    EXPECT_EQ(video->SendFrameToEnc(frame), c.taken) << c.what;
  }
  for (const auto& f : Engine()->Frames()) {
    colours.push_back(f.colour);
    EXPECT_EQ(f.width, 4u);
  }
  EXPECT_EQ(colours, (std::vector<std::uint32_t>{0, 3}));
  room.Reset();
  port->Close(0, 0);
  Settle();
}

}  // namespace
