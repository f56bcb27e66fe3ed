// Room engine sessions end to end against the loopback interface server's room model: the
// session made with its sink, InitAV, a protobuf room request through the session's proxy into
// the engine's own room logic (made by the registered maker), the room entered with its sinks
// raised on the main loop, a member joining, and Close answering its quit callback once (the
// media engine a recording fake); then two sessions with the real media engine in one room, the
// sender's camera video decoded at the receiver, plainly and over UDT.
//
// Both sessions live in one process, so they share the SDK's uin: the receiver sees the
// sender's video under its own uin. Each case runs in a process of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/MediaEngine/MediaEngineModule.h"
#include "MediaEngine/include/CMEInsideParam.h"
#include "MediaEngine/include/IMultiMediaEngine.h"
#include "MediaEngine/tests/support/MainStreamParam.h"
#include "MediaEngine/tests/support/VideoPattern.h"
#include "av/engine/Common/AVGInsideParam.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/AVGSessionBridge.h"
#include "av/engine/Include/IAVVideoRender.h"
#include "av/engine/Include/SpeciUDTParam.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/Session/AVGSession.h"
#include "av/engine/UDT/udt/AVGUdtRecv.h"
#include "av/engine/VideoLogic/AVGVideoLogic.h"
#include "av/engine/tests/support/RealRoomSessionFixture.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "av/engine/tests/support/SessionFixture.h"
#include "av/engine/tests/support/UdtRecvTestSupport.h"
#include "av/engine/tests/support/WireBytes.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avengine_test::FakeMediaEngine;
using avengine_test::RecordingQuitCallback;
using avengine_test::RecordingRequestCallback;
using ::testing::ElementsAre;

constexpr std::uint64_t kE2eUin = 0x0000000500000041ull;
constexpr std::uint64_t kE2eOther = 0x0000000500000042ull;
constexpr std::uint32_t kE2eRoom = 86;

// `session`'s room request for kE2eRoom to `entry`; the callback that records its answer (the
// caller releases it), or null when the session refuses at once.
RecordingRequestCallback* E2eRequest(CAVGSession* session, const tagCsServerEntry& entry) {
  const std::uint8_t auth[3] = {1, 2, 3};
  TagObjPtr<tagAVGAbilityOption> option;
  option.Adopt(new tagAVGAbilityOption());
  auto* request = new RecordingRequestCallback;
  if (!session->Request(kE2eRoom, &entry, 1, option.Get(), auth, 3, request, 1, 0, 99)) {
    request->Release();
    return nullptr;
  }
  return request;
}

class SessionE2eTest : public avengine_test::RealRoomSessionFixture {
 protected:
  SessionE2eTest() : RealRoomSessionFixture(kE2eUin, kE2eRoom) {}
  size_t Logged(const std::string& text) {
    const auto texts = log_->Texts();
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
  }
};

TEST_F(SessionE2eTest, ProtobufRequestEntersTheRoomAndCloseAnswersOnce) {
  session_->InitAV();
  session_->SetProtobufMode(true);
  RecordingRequestCallback* request =
      E2eRequest(session_, avengine_test::LocalTcpEntry(server_.tcpPort()));
  ASSERT_NE(request, nullptr);
  ASSERT_TRUE(main_->runUntil([&] { return !request->answers.empty(); }));
  EXPECT_THAT(request->answers, ElementsAre(ElementsAre(0, 0, static_cast<int>(kE2eRoom))));
  ASSERT_FALSE(server_.requests().empty());
  EXPECT_TRUE(server_.requests().front().protobuf);
  EXPECT_EQ(server_.requests().front().sub, 0x109);
  ICoreRoomLogic* logic = nullptr;
  ASSERT_TRUE(session_->QueryCoreRoomLogic(&logic));
  EXPECT_NE(dynamic_cast<CAVGRoomLogic*>(logic), nullptr);  // the engine's own room logic
  EXPECT_EQ(logic->GetRoomState(), 3u);
  logic->Release();
  ASSERT_TRUE(main_->runUntil([&] { return Logged("StateChanged 1 3") == 1; }));

  // The member list's first fetch, then another member's join, reach the session's sink on the
  // main loop.
  session_->SetUserListParam(20000, 3);
  ASSERT_TRUE(main_->runUntil([&] { return Logged("UserJoin " + std::to_string(kE2eUin)) == 1; }))
      << ::testing::PrintToString(log_->Texts());
  server_.addMember(kE2eRoom, kE2eOther);
  ASSERT_TRUE(main_->runUntil([&] { return Logged("UserJoin " + std::to_string(kE2eOther)) == 1; }))
      << ::testing::PrintToString(log_->Texts());
  for (const auto& e : log_->Entries()) EXPECT_TRUE(e.onMain) << e.text;

  auto* quit = new RecordingQuitCallback;
  EXPECT_TRUE(session_->Close(0, quit));
  ASSERT_TRUE(main_->runUntil([&] { return !quit->answers.empty(); }));
  Settle();
  EXPECT_EQ(quit->answers.size(), 1u);
  EXPECT_THAT(quit->onMain, ElementsAre(true));
  EXPECT_EQ(server_.roomMembers(kE2eRoom), (std::vector<std::uint64_t>{kE2eOther}));  // left
  quit->Release();
  request->Release();
}

TEST_F(SessionE2eTest, AcceptEntersTheRoomWithItsMembersAndCloseAnswersOnce) {
  server_.addMember(kE2eRoom, kE2eOther);  // the inviter is there already
  session_->InitAV();
  const tagCsServerEntry entry = avengine_test::LocalTcpEntry(server_.tcpPort());
  const std::uint8_t auth[3] = {1, 2, 3};
  TagObjPtr<tagAVGAbilityOption> option;
  option.Adopt(new tagAVGAbilityOption());
  auto* accept = new avengine_test::RecordingAccept;
  ASSERT_TRUE(session_->Accept(kE2eRoom, &entry, 1, option.Get(), auth, 3, accept, 99));
  // One room at a time.
  auto* request = new RecordingRequestCallback;
  EXPECT_FALSE(session_->Request(kE2eRoom, &entry, 1, option.Get(), auth, 3, request, 1, 0, 99));
  ASSERT_TRUE(main_->runUntil([&] { return !accept->Calls().empty(); }));
  // (result, code, room, members, value, on the main loop): the inviter and ourselves.
  ASSERT_EQ(accept->Calls().size(), 1u);
  EXPECT_EQ(accept->Calls()[0][0], 0);
  EXPECT_EQ(accept->Calls()[0][2], kE2eRoom);
  EXPECT_EQ(accept->Calls()[0][3], 2);
  EXPECT_EQ(accept->Calls()[0][5], 1);
  ASSERT_FALSE(server_.requests().empty());
  EXPECT_EQ(server_.requests().front().sub, 0x10D);
  ICoreRoomLogic* logic = nullptr;
  ASSERT_TRUE(session_->QueryCoreRoomLogic(&logic));
  EXPECT_EQ(logic->GetRoomState(), 3u);
  logic->Release();
  EXPECT_TRUE(request->answers.empty());

  auto* quit = new RecordingQuitCallback;
  EXPECT_TRUE(session_->Close(0, quit));
  ASSERT_TRUE(main_->runUntil([&] { return !quit->answers.empty(); }));
  Settle();
  EXPECT_EQ(quit->answers.size(), 1u);
  EXPECT_EQ(server_.roomMembers(kE2eRoom), (std::vector<std::uint64_t>{kE2eOther}));
  quit->Release();
  request->Release();
  accept->Release();
}

TEST_F(SessionE2eTest, AcceptRefusedOrUnfilledAnswersAsItShould) {
  const tagCsServerEntry entry = avengine_test::LocalTcpEntry(server_.tcpPort());
  const std::uint8_t auth[3] = {1, 2, 3};
  auto* accept = new avengine_test::RecordingAccept;
  // Without an option nothing starts and no room is kept.
  EXPECT_FALSE(session_->Accept(kE2eRoom, &entry, 1, nullptr, auth, 3, accept, 99));
  ICoreRoomLogic* logic = nullptr;
  EXPECT_FALSE(session_->QueryCoreRoomLogic(&logic));
  // Without a media engine the option cannot be filled: -2 once, on the main loop, nothing sent.
  TagObjPtr<tagAVGAbilityOption> option;
  option.Adopt(new tagAVGAbilityOption());
  ASSERT_TRUE(session_->Accept(kE2eRoom, &entry, 1, option.Get(), auth, 3, accept, 99));
  ASSERT_TRUE(main_->runUntil([&] { return !accept->Calls().empty(); }));
  Settle();
  ASSERT_EQ(accept->Calls().size(), 1u);
  EXPECT_EQ(accept->Calls()[0][0], -2);
  EXPECT_EQ(accept->Calls()[0][5], 1);
  EXPECT_TRUE(server_.requests().empty());
  auto* quit = new RecordingQuitCallback;
  EXPECT_TRUE(session_->Close(0, quit));
  ASSERT_TRUE(main_->runUntil([&] { return !quit->answers.empty(); }));
  Settle();
  EXPECT_EQ(quit->answers.size(), 1u);
  quit->Release();
  accept->Release();
}

// The A/V sync road of the receiving session: each audio packet of a member leaves the engine's
// audio play position of that member (its last played capture time stamp and play tick) with the
// room logic, each picture of the member the video logic hands on leaves its video play position
// (capture time stamp, played now) with the quality statistics, and the room logic's delay
// sampling turns the two into the member's sync differences for the UDT receiver.
TEST_F(SessionE2eTest, AudioAndVideoPlayPositionsGiveTheUdtReceiverSyncDifferences) {
  // The UDT receiver, started without its thread: what reaches it stays queued.
  udtns::testing::UdtRecvTestCallBack recvEvents;
  udtns::CAVGUdtRecv udtRecv(&recvEvents);
  udtRecv.StartWithoutThreadForTesting();
  session_->InitAV();
  session_->SetProtobufMode(true);
  RecordingRequestCallback* request =
      E2eRequest(session_, avengine_test::LocalTcpEntry(server_.tcpPort()));
  ASSERT_NE(request, nullptr);
  ASSERT_TRUE(main_->runUntil([&] { return !request->answers.empty(); }));
  request->Release();
  ASSERT_TRUE(server_.waitForTcpClient());
  FakeMediaEngine* engine = engines_->created.at(0);
  CAVGVideoLogic* video = nullptr;
  ASSERT_TRUE(session_->GetCoreVideoLogic(&video));
  // The member's camera pictures, 320 x 240 (the main stream), once its stream has an index.
  server_.sendStream(kE2eOther, kE2eRoom, std::string{'t', 's', 't', 's', 2, 0, 'x', 'y'});
  ASSERT_TRUE(main_->runUntil([&] { return video->GetMgrIndex(kE2eOther) != 0; }));
  const std::uint32_t index = video->GetMgrIndex(kE2eOther);
  const std::vector<std::uint8_t> picture(320 * 240 * 3 / 2, 0x80);

  // Every 100 ms of the clock: an audio packet played 100 ms after its capture at 5000, then a
  // picture captured at 4800 played now: the video trails the audio by 300 ms. Nothing before
  // the first sampling (every 500 ms).
  for (int step = 0; step < 40 && udtRecv.GetSyncQueueSizeForTesting() == 0; ++step) {
    const auto now = static_cast<std::uint32_t>(platform::Clock::process().nowMs());
    const size_t received = engine->CallsOf("ReceiveNetData").size();
    engine->figures = {5000, now - 100};
    server_.sendStream(kE2eOther, kE2eRoom, std::string{'t', 's', 't', 's', 1, 0, 'x', 'y'});
    ASSERT_TRUE(
        main_->runUntil([&] { return engine->CallsOf("ReceiveNetData").size() > received; }));
    ASSERT_EQ(session_->OnMERecvVideoFrame(index, 0, picture.data(), 320, 240, 0, 4800, 0), 1);
    main_->advanceMs(100);
    avengine_test::SyncTaskThread();
  }
  std::uint64_t member = 0;
  std::int32_t diffs[3] = {};
  ASSERT_TRUE(udtRecv.GetNewestSyncForTesting(&member, diffs))
      << "no sync difference reached the UDT receiver";
  EXPECT_EQ(member, kE2eOther);
  // Main stream 300 ms behind; the small and sub streams played nothing.
  EXPECT_THAT(diffs, ElementsAre(300, 0, 0));
  video->Release();
  udtRecv.StopWithoutThreadForTesting();
}

// Requests of `sub` the server received.
size_t E2eCount(const peer::room::RoomServer& server, std::uint16_t sub) {
  size_t n = 0;
  for (const auto& r : server.requests()) n += r.sub == sub ? 1 : 0;
  return n;
}

// Acknowledgement bodies of `sub` the server received, in order.
std::vector<std::string> E2eAcks(const peer::room::RoomServer& server, std::uint16_t sub) {
  std::vector<std::string> bodies;
  for (const auto& a : server.acks()) {
    if (a.sub == sub) bodies.push_back(a.body);
  }
  return bodies;
}

std::string E2eString(const avengine_test::Bytes& b) { return std::string(b.begin(), b.end()); }

// `session` into room kE2eRoom on `server` in protobuf mode, its media engine the recording fake.
void E2eEnter(CAVGSession* session, const peer::room::RoomServer& server,
              avbase_test::TestMainThread* main) {
  session->InitAV();
  session->SetProtobufMode(true);
  RecordingRequestCallback* request =
      E2eRequest(session, avengine_test::LocalTcpEntry(server.tcpPort()));
  ASSERT_NE(request, nullptr);
  ASSERT_TRUE(main->runUntil([&] { return !request->answers.empty(); }));
  EXPECT_THAT(request->answers, ElementsAre(ElementsAre(0, 0, static_cast<int>(kE2eRoom))));
  request->Release();
}

bool E2eHasUdt(CAVGSession* session) {
  ICoreRoomLogic* logic = nullptr;
  if (!session->QueryCoreRoomLogic(&logic)) return false;
  const bool udt = logic->HasUDT();
  logic->Release();
  return udt;
}

// The server's pushes through the session: 0x703 asks the engine for a key frame, 0x62 reaches
// the SDK's kick-out event on the main loop, 0x11B's network control switches the room to UDT;
// each acknowledged as the server expects. A pending custom value then rides the next audio
// packet over UDT.
TEST_F(SessionE2eTest, PushesReachTheEngineTheSdkAndTheProcessor) {
  using avengine_test::Bytes;
  using avengine_test::PbBytes;
  using avengine_test::PbUint;
  E2eEnter(session_, server_, main_);
  ASSERT_TRUE(server_.waitForTcpClient());
  FakeMediaEngine* engine = engines_->created.at(0);

  // 0x703: a key-frame request of the main stream for GOP 30.
  Bytes update, request, fast;
  PbUint(update, 1, kE2eOther);
  PbUint(update, 2, 1);
  PbUint(update, 3, 30);
  PbUint(request, 1, 1);
  PbBytes(request, 2, update);
  PbBytes(fast, 26, request);
  server_.sendPBPush(0x703, E2eString(fast));
  ASSERT_TRUE(main_->runUntil([&] { return !engine->CallsOf("SetRequestKeyFrame").empty(); }));
  EXPECT_THAT(engine->CallsOf("SetRequestKeyFrame"), ElementsAre("SetRequestKeyFrame(1,30)"));
  ASSERT_TRUE(server_.waitForAcks(1));
  EXPECT_THAT(E2eAcks(server_, 0x704), ElementsAre(""));

  // 0x62: client type 6 kicked out (11 bytes).
  Bytes kick;
  avengine_test::Be(kick, 1, 4);
  avengine_test::Be(kick, 2, 2);
  kick.push_back(6);
  avengine_test::Be(kick, 3, 4);
  server_.sendPush(0x62, E2eString(kick));
  ASSERT_TRUE(main_->runUntil([&] { return Logged("ServerKickOut 6") == 1; }));
  for (const auto& e : log_->Entries()) {
    if (e.text == "ServerKickOut 6") EXPECT_TRUE(e.onMain);
  }
  ASSERT_TRUE(server_.waitForAcks(2));
  EXPECT_THAT(E2eAcks(server_, 0x63), ElementsAre(std::string(4, '\0')));

  // 0x11B: the network control enables UDT on the room's processor.
  EXPECT_FALSE(E2eHasUdt(session_));
  Bytes udt, net, select, body;
  PbUint(udt, 1, 40);  // send queue
  PbUint(udt, 9, 1);   // enable
  PbBytes(net, 1, udt);
  PbBytes(select, 3, net);
  PbBytes(body, 4, select);
  server_.sendPBPush(0x11B, E2eString(body));
  ASSERT_TRUE(main_->runUntil([&] { return E2eHasUdt(session_); }));
  ASSERT_TRUE(server_.waitForAcks(3));
  EXPECT_THAT(E2eAcks(server_, 0x11C), ElementsAre(std::string("\x22\x00", 2)));

  // The application's custom value goes with the next audio packet, once.
  session_bridge::SetCustomData(session_, 0x1122334455667788ull);
  ICoreRoomLogic* logic = nullptr;
  ASSERT_TRUE(session_->QueryCoreRoomLogic(&logic));
  for (std::uint8_t marker : {1, 2}) {
    std::vector<std::uint8_t> packet(16, 0);
    packet[4] = 1;  // audio
    packet[15] = marker;
    EXPECT_TRUE(logic->SendStream(packet.data(), 16, 0, 1, 0));
  }
  logic->Release();
  ASSERT_TRUE(server_.waitForUdtFrames(2));
  const std::string item("\x00\x01\x00\x08\x11\x22\x33\x44\x55\x66\x77\x88", 12);
  const std::vector<std::string> frames = server_.udtFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_NE(frames[0].find(item), std::string::npos);
  EXPECT_EQ(frames[1].find(item), std::string::npos);
}

// A QoS push whose UDT control block (item 18, 19 bytes) is enabled switches each session in the
// room to UDT, and each acknowledges it with four zeros.
TEST_F(SessionE2eTest, QosPushWithAnEnabledUdtBlockSwitchesBothSessionsToUdt) {
  std::string block(19, '\0');
  block[0] = 1;  // enable
  for (size_t i = 1; i + 1 < block.size(); i += 2) block[i] = static_cast<char>(i);
  server_.setQosPush(peer::room::QosPushBody({{18, block}}));
  auto logB = std::make_shared<avengine_test::SessionSinkLog>();
  IAVGSessionSink* sinkB = avengine_test::MakeRecordingSessionSink(logB);
  auto* second = new CAVGSession();
  ASSERT_TRUE(second->CreateSession(sinkB));
  E2eEnter(session_, server_, main_);
  E2eEnter(second, server_, main_);
  EXPECT_FALSE(E2eHasUdt(session_));
  EXPECT_FALSE(E2eHasUdt(second));
  // The first hello of each brings the push.
  ASSERT_TRUE(main_->runUntil([&] {
    main_->advanceMs(100);
    return E2eHasUdt(session_) && E2eHasUdt(second);
  }));
  ASSERT_TRUE(server_.waitForAcks(2));
  EXPECT_THAT(E2eAcks(server_, 0x1C), ElementsAre(std::string(4, '\0'), std::string(4, '\0')));

  auto* quit = new RecordingQuitCallback;
  EXPECT_TRUE(second->Close(0, quit));
  ASSERT_TRUE(main_->runUntil([&] { return !quit->answers.empty(); }));
  quit->Release();
  Settle();
  second->Release();
  Settle();
  avengine_test::ReleaseSessionSink(sinkB);
}

// The SDK's share right and ability change reach the server through the session and each
// answers its caller once; a second change while one is out is refused and leaves the first's
// caller alone.
TEST_F(SessionE2eTest, ShareRightAndAbilityChangeAreSentAndAnsweredOnce) {
  peer::room::RoomServer::Script word;
  word.body = peer::room::BigEndianWords({0});
  server_.setScript(0x7B, word);
  server_.setScript(0x7D, word);
  peer::room::RoomServer::Script ability;
  ability.body = peer::room::ChangeAbilityReplyBody(std::nullopt);
  ability.late = true;
  server_.setScript(0x1B9, ability);
  E2eEnter(session_, server_, main_);
  ICoreRoomLogic* logic = nullptr;
  ASSERT_TRUE(session_->QueryCoreRoomLogic(&logic));

  std::vector<std::vector<std::int32_t>> shares;
  auto share = [&](std::int32_t r, bool hasReply, std::int32_t code, const std::string&,
                   std::uint32_t type) {
    shares.push_back({r, hasReply ? 1 : 0, code, static_cast<std::int32_t>(type)});
  };
  ASSERT_TRUE(session_bridge::ShareRight(session_, false, 2, share));
  ASSERT_TRUE(main_->runUntil([&] { return shares.size() == 1; }));
  EXPECT_TRUE(logic->IsShareRight());
  ASSERT_TRUE(session_bridge::ShareRight(session_, true, 2, share));
  ASSERT_TRUE(main_->runUntil([&] { return shares.size() == 2; }));
  EXPECT_FALSE(logic->IsShareRight());
  EXPECT_THAT(shares, ElementsAre(ElementsAre(0, 1, 0, 2), ElementsAre(0, 1, 0, 2)));
  const std::string typeBody = peer::room::BigEndianWords({2, 0});
  for (const auto& r : server_.requests()) {
    if (r.sub == 0x7B || r.sub == 0x7D) EXPECT_EQ(r.body, typeBody) << r.sub;
  }

  // Shared with the callback: a change still out when the case stops early is answered when the
  // fixture closes the session, after this body has returned.
  auto abilities = std::make_shared<std::vector<std::int32_t>>();
  auto* changed = new avengine_test::FnCsCmdCallback(
      [abilities](std::int32_t r, tagCsCmdDataReply*) { abilities->push_back(r); });
  ASSERT_TRUE(session_bridge::ChangeAVAbility(session_, 0x1000, 2, "1.2.3", changed));
  ASSERT_TRUE(server_.waitForRequests(server_.requests().size()));
  ASSERT_TRUE(main_->runUntil([&] { return E2eCount(server_, 0x1B9) == 1; }));
  EXPECT_FALSE(session_bridge::ChangeAVAbility(session_, 0x1000, 2, "1.2.3", changed))
      << "one change at a time";
  EXPECT_EQ(server_.releaseLate(), 1u);
  ASSERT_TRUE(main_->runUntil([&] { return !abilities->empty(); }));
  Settle();
  EXPECT_THAT(*abilities, ElementsAre(0));
  EXPECT_EQ(E2eCount(server_, 0x1B9), 1u);
  changed->Release();
  logic->Release();
}

// The SDK's AV-state change reaches the room server through the session and its answer comes
// back once with the type asked.
TEST_F(SessionE2eTest, AvStateChangeThroughTheSessionIsSentAndAnswered) {
  session_->InitAV();
  RecordingRequestCallback* request =
      E2eRequest(session_, avengine_test::LocalTcpEntry(server_.tcpPort()));
  ASSERT_NE(request, nullptr);
  ASSERT_TRUE(main_->runUntil([&] { return !request->answers.empty(); }));
  int answers = 0;
  std::int32_t result = -1;
  std::uint32_t type = 0;
  auto* changed =
      new avengine_test::FnAVStateCallback([&](std::int32_t r, std::uint32_t t, std::uint32_t) {
        ++answers;
        result = r;
        type = t;
      });
  ASSERT_TRUE(session_bridge::ChangeAVState(session_, 3, changed));
  ASSERT_TRUE(main_->runUntil([&] { return answers == 1; }));
  EXPECT_EQ(E2eCount(server_, 0x25), 1u);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(type, 3u);
  Settle();
  EXPECT_EQ(answers, 1);
  changed->Release();
  request->Release();
}

// What the SDK's room port hands the education extension: the embedded-command channel of the
// room logic the session is in, and the raw send through it.
class E2eEmbedOutcomes final : public IAVEmbedCmdCallback {
 public:
  void OnCallback(std::int32_t result, std::uint16_t type, const std::uint8_t*, std::uint32_t,
                  const AVEmbedCmdReply* reply) override {
    std::lock_guard<std::mutex> lock(mu);
    rows.push_back(
        {result, type, reply != nullptr ? static_cast<std::int32_t>(reply->value2) : -1});
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return rows.size();
  }
  std::mutex mu;
  std::vector<std::vector<std::int32_t>> rows;
};

TEST_F(SessionE2eTest, EmbeddedCommandsGoThroughTheCurrentRoomLogic) {
  AVObject* keep = nullptr;
  EXPECT_EQ(session_bridge::EmbedCmdSender(session_, &keep), nullptr);
  EXPECT_EQ(keep, nullptr);
  // Without a room (or without a session) a raw command is refused: one -1 each, on the main
  // loop after the call, and nothing for the server.
  auto* outcomes = new E2eEmbedOutcomes;
  const std::uint8_t raw = 'x';
  session_bridge::SendEmbedCmd(session_, 5, &raw, 1, outcomes);
  session_bridge::SendEmbedCmd(nullptr, 7, &raw, 1, outcomes);
  EXPECT_EQ(outcomes->Count(), 0u);
  Settle();
  {
    std::lock_guard<std::mutex> lock(outcomes->mu);
    EXPECT_THAT(outcomes->rows, ElementsAre(std::vector<std::int32_t>{-1, 5, -1},
                                            std::vector<std::int32_t>{-1, 7, -1}));
    outcomes->rows.clear();
  }
  session_->InitAV();
  RecordingRequestCallback* request =
      E2eRequest(session_, avengine_test::LocalTcpEntry(server_.tcpPort()));
  ASSERT_NE(request, nullptr);
  ASSERT_TRUE(main_->runUntil([&] { return !request->answers.empty(); }));
  peer::room::RoomServer::Script reply;
  reply.body = peer::room::EmbedReplyBody(1, 2);
  server_.setScript(0x73, reply);

  IEmbedSubCmdSender* sender = session_bridge::EmbedCmdSender(session_, &keep);
  ASSERT_NE(sender, nullptr);
  ASSERT_NE(keep, nullptr);
  sender->SetEmbedCmdCallback(outcomes);
  sender->SetMicMode(9, 2);
  session_bridge::SendEmbedCmd(session_, 5, &raw, 1, outcomes);
  ASSERT_TRUE(main_->runUntil([&] { return outcomes->Count() == 2; }));
  Settle();
  EXPECT_EQ(E2eCount(server_, 0x73), 2u);
  {
    std::lock_guard<std::mutex> lock(outcomes->mu);
    std::sort(outcomes->rows.begin(), outcomes->rows.end());
    EXPECT_THAT(outcomes->rows, ElementsAre(std::vector<std::int32_t>{0, 5, 2},
                                            std::vector<std::int32_t>{0, 6, 2}));
    outcomes->rows.clear();
  }
  sender->SetEmbedCmdCallback(nullptr);
  keep->Release();

  // A command still out when the session goes hears one failure, and nothing after its time-out.
  peer::room::RoomServer::Script silent;
  silent.neverAnswer = true;
  server_.setScript(0x73, silent);
  session_bridge::SendEmbedCmd(session_, 9, &raw, 1, outcomes);
  ASSERT_TRUE(main_->runUntil([&] { return E2eCount(server_, 0x73) == 3; }));
  Settle();
  EXPECT_EQ(outcomes->Count(), 0u);
  session_->Release();
  session_ = nullptr;
  Settle();
  for (int i = 0; i < 4; ++i) main_->advanceMs(5000);
  Settle();
  {
    std::lock_guard<std::mutex> lock(outcomes->mu);
    EXPECT_THAT(outcomes->rows, ElementsAre(std::vector<std::int32_t>{-1, 9, -1}));
  }
  outcomes->Release();
  request->Release();
}

// A redirect to a second interface server: the new room is entered with the origin's asked AV
// state, the origin's views are asked again at the new room's first video-state notification,
// the origin quits and the new room is swapped in; the session hears success once.
TEST_F(SessionE2eTest, RedirectReplaysTheAvStateAndViewsOnTheSecondServerThenSwaps) {
  peer::room::RoomServer second;
  second.setTarget(kE2eUin, kE2eRoom);
  second.setRoomModel(true);
  second.setHelloReplies(0, 5);
  second.setClock([this] { return main_->clock().nowMs(); });
  session_->InitAV();
  RecordingRequestCallback* request =
      E2eRequest(session_, avengine_test::LocalTcpEntry(server_.tcpPort()));
  ASSERT_NE(request, nullptr);
  ASSERT_TRUE(main_->runUntil([&] { return !request->answers.empty(); }));
  ICoreRoomLogic* origin = nullptr;
  ASSERT_TRUE(session_->QueryCoreRoomLogic(&origin));
  ASSERT_EQ(origin->GetRoomState(), 3u);
  // The camera is on and the other member's view is asked for, in the origin room.
  ASSERT_TRUE(origin->ChangeAVState(3, nullptr));
  ASSERT_TRUE(session_bridge::RequestView(session_, {{kE2eOther, 240, 320, 0, 0}}, 1, nullptr));
  ASSERT_TRUE(main_->runUntil(
      [&] { return E2eCount(server_, 0x25) == 1 && E2eCount(server_, 0x13) == 1; }));
  Settle();

  const tagCsServerEntry entry2 = avengine_test::LocalTcpEntry(second.tcpPort());
  const std::uint8_t auth[3] = {1, 2, 3};
  TagObjPtr<tagAVGAbilityOption> option2;
  option2.Adopt(new tagAVGAbilityOption());
  ASSERT_TRUE(session_->RoomRedirect(kE2eRoom, &entry2, 1, option2.Get(), auth, 3));
  // The new room is entered and gets the origin's AV state.
  ASSERT_TRUE(main_->runUntil([&] { return E2eCount(second, 0x25) == 1; }));
  for (const auto& r : second.requests()) {
    if (r.sub == 0x25) EXPECT_EQ(r.body, std::string("\x03\0\0\0\0", 5));
  }
  EXPECT_EQ(E2eCount(second, 0x109), 1u);
  // Its first video-state notification (the other member with video) asks for the same view.
  avengine_test::Bytes member, list, body;
  avengine_test::PbUint(member, 1, kE2eOther);
  avengine_test::PbUint(member, 2, 1);
  avengine_test::PbUint(member, 3, 2);
  avengine_test::PbBytes(list, 1, member);
  avengine_test::PbBytes(body, 24, list);
  ASSERT_TRUE(second.waitForTcpClient());
  second.sendPBPush(0x14F, std::string(body.begin(), body.end()));
  ASSERT_TRUE(main_->runUntil([&] { return E2eCount(second, 0x13) == 1; }));
  std::string otherUin;
  for (int i = 7; i >= 0; --i) otherUin.push_back(static_cast<char>(kE2eOther >> (8 * i)));
  for (const auto& r : second.requests()) {
    if (r.sub == 0x13) EXPECT_NE(r.body.find(otherUin), std::string::npos) << "the view replayed";
  }
  // Success is heard once the origin's quit timer is set; the origin quits when it ran, then
  // the new room is current.
  ASSERT_TRUE(main_->runUntil([&] { return Logged("IpRedirectStatus 0 0") == 1; }))
      << ::testing::PrintToString(log_->Texts());
  // (The timer may be armed a little after the status is raised: step until the quit leaves.)
  for (int i = 0; i < 150 && E2eCount(server_, 0x11) == 0; ++i) {
    main_->advanceMs(100);
    avengine_test::SyncTaskThread();
    if (i >= 50) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the send
  }
  ASSERT_TRUE(main_->runUntil([&] { return E2eCount(server_, 0x11) == 1; }));
  EXPECT_EQ(E2eCount(server_, 0x11), 1u);
  for (int i = 0; i < 10; ++i) {  // the swap, 100 ms after the origin's quit
    main_->advanceMs(50);
    avengine_test::SyncTaskThread();
  }
  ICoreRoomLogic* current = nullptr;
  ASSERT_TRUE(main_->runUntil([&] {
    main_->advanceMs(50);
    if (current != nullptr) current->Release();
    current = nullptr;
    return session_->QueryCoreRoomLogic(&current) && current != origin;
  }));
  EXPECT_EQ(current->GetRoomState(), 3u);
  current->Release();
  origin->Release();
  EXPECT_EQ(Logged("IpRedirectStatus 0 0"), 1u) << ::testing::PrintToString(log_->Texts());
  // Media of the new room reaches the engine once.
  FakeMediaEngine* engine = engines_->created.at(0);
  engine->ClearCalls();
  second.sendStream(kE2eOther, kE2eRoom, std::string{'t', 's', 't', 's', 1, 0, 'x', 'y'});
  ASSERT_TRUE(main_->runUntil([&] { return !engine->CallsOf("ReceiveNetData").empty(); }));
  Settle();
  EXPECT_EQ(engine->CallsOf("ReceiveNetData").size(), 1u);

  auto* quit = new RecordingQuitCallback;
  EXPECT_TRUE(session_->Close(0, quit));
  ASSERT_TRUE(main_->runUntil([&] { return !quit->answers.empty(); }));
  Settle();
  EXPECT_EQ(quit->answers.size(), 1u);
  quit->Release();
  request->Release();
}

// ---- two sessions, real media engines ----

constexpr int kMxW = 320;
constexpr int kMxH = 240;

// The main stream at 320 x 240, 15 fps, 800 kbit/s, FEC 20 % on every class.
MEVideoParam MxParam() { return lantrel_test::MainStreamParam(kMxW, kMxH, 15, 800); }

// The receiver's render target: copies of the I420 frames it is given (decode threads).
class MxRender final : public IAVVideoRender {
 public:
  void Render(std::uint64_t tinyId, std::uint32_t source, tag_bi_buf* frame,
              const AVVideoFrameSize& size, std::int8_t, std::uint32_t, std::int32_t,
              std::uint32_t) override {
    std::lock_guard<std::mutex> lock(mu);
    if (frame == nullptr || frame->m_pData == nullptr) return;
    Frame f;
    f.tinyId = tinyId;
    f.source = source;
    f.width = size.width;
    f.height = size.height;
    f.colour = size.colour;
    f.data.assign(frame->m_pData, frame->m_pData + frame->m_uLength);
    frames.push_back(std::move(f));
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return frames.size();
  }
  struct Frame {
    std::uint64_t tinyId = 0;
    std::uint32_t source = 0, width = 0, height = 0, colour = 0;
    std::vector<std::uint8_t> data;
  };
  std::mutex mu;
  std::vector<Frame> frames;  // guarded by mu
};

class TwoSessionsTest : public SessionE2eTest {
 protected:
  void SetUp() override {
    SessionE2eTest::SetUp();
    // The real media engine and its video pipeline, as start-up registers them.
    auto& registry = platform::ComponentRegistry::instance();
    registry.put<IMultiMediaEngineFactory>(kMultiMediaEngineFactoryName, nullptr);
    RegisterMediaEngineModule();
    // The QoS strategy is the fake: its parameters after each hello are the test's stream.
    qos_->helloAnswer = MxParam();
    logB_ = std::make_shared<avengine_test::SessionSinkLog>();
    sinkB_ = avengine_test::MakeRecordingSessionSink(logB_);
    receiver_ = new CAVGSession();
    ASSERT_TRUE(receiver_->CreateSession(sinkB_));
  }
  void TearDown() override {
    for (CAVGSession* s : {session_, receiver_}) {
      auto* quit = new RecordingQuitCallback;
      if (s->Close(0, quit)) main_->runUntil([&] { return !quit->answers.empty(); });
      quit->Release();
    }
    Settle();
    receiver_->Release();
    receiver_ = nullptr;
    Settle();
    avengine_test::ReleaseSessionSink(sinkB_);
    SessionE2eTest::TearDown();
    platform::ComponentRegistry::instance().put<IMultiMediaEngineFactory>(
        kMultiMediaEngineFactoryName, nullptr);
  }
  // Into the room on the loopback server (its UDP port with `udp`); with `udt` the session's UDT
  // parameters enable UDT.
  void Enter(CAVGSession* session, bool udt, bool udp = false) {
    session->InitAV();
    session->SetProtobufMode(true);
    if (udt) {
      tagSpeciUDTParam param;
      param.dwFlag = 1;
      session->SetUDTParam(&param);
    }
    tagCsServerEntry entry = avengine_test::LocalTcpEntry(server_.tcpPort());
    if (udp) {
      entry.wPort = server_.udpPort();
      entry.cTCP = 0;
    }
    RecordingRequestCallback* request = E2eRequest(session, entry);
    ASSERT_NE(request, nullptr);
    ASSERT_TRUE(main_->runUntil([&] { return !request->answers.empty(); }));
    EXPECT_THAT(request->answers, ElementsAre(ElementsAre(0, 0, static_cast<int>(kE2eRoom))));
    request->Release();
  }
  // Runs the main loop and moves the manual clock on 10 ms at a time (the engines' pacing, the
  // hello and the UDT receive timeline run on it) until `done` holds; bounded in real time.
  bool RunClockUntil(const std::function<bool()>& done, int realMs = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      main_->advanceMs(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // `steps` times: the clock 10 ms on, the main loop run, 2 ms of real time for the threads.
  void Tick(int steps) {
    for (int i = 0; i < steps; ++i) {
      main_->advanceMs(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // With both sessions in the room: the receiver decodes into `render` and views the sender's
  // camera through the SDK's road (granted by the model), and the sender's encoder has its
  // parameters (a hello brings them: until then frames are not encoded).
  void StartCameraView(MxRender& render, CAVGVideoLogic** sender, CAVGVideoLogic** receiver) {
    ASSERT_TRUE(session_->GetCoreVideoLogic(sender));
    ASSERT_TRUE(receiver_->GetCoreVideoLogic(receiver));
    (*receiver)->SetVideoRender(&render);
    (*receiver)->StartVideoDec();
    (*sender)->StartVideoEnc();
    std::vector<std::int32_t> viewAnswers;
    AVObjectPtr<avengine_test::FnViewCallback> viewed;
    viewed.Adopt(new avengine_test::FnViewCallback(
        [&](std::int32_t result, Cs0x13_0x14::tagDataReply* reply) {
          viewAnswers.push_back(reply != nullptr ? result * 100 + reply->nRetCode : -99);
        }));
    ASSERT_TRUE(
        session_bridge::RequestView(receiver_, {{kE2eUin, kMxH, kMxW, 0, 0}}, 1, viewed.Get()));
    ASSERT_TRUE(main_->runUntil([&] { return !viewAnswers.empty(); }));
    EXPECT_EQ(viewAnswers, std::vector<std::int32_t>{0});
    ASSERT_TRUE(RunClockUntil([&] { return (*sender)->IsVideoEncStarted(); }));
  }
  // The sender's camera video reaches the receiver's render target: every frame, once shown,
  // matches its source above 30 dB.
  // With `lossPercent` the sessions reach the room over UDP, and a second batch of frames
  // follows with the relay losing that share of the datagrams it sends.
  void ExchangeVideo(bool udt, int lossPercent = 0) {
    Enter(session_, udt, lossPercent > 0);
    Enter(receiver_, udt, lossPercent > 0);
    CAVGVideoLogic* sender = nullptr;
    CAVGVideoLogic* receiver = nullptr;
    MxRender render;
    ASSERT_NO_FATAL_FAILURE(StartCameraView(render, &sender, &receiver));
    // The first picture shown ends the warm-up; what is still on its way then is let through and
    // dropped.
    const std::vector<std::uint8_t> first = lantrel_test::MakePatternFrame(kMxW, kMxH, 0);
    // Capture time stamps (ms) read from the clock, as a camera's are: the receiver holds each
    // packet against its own clock by its stamp, long enough to fill a gap with a re-get, and
    // stamps that fall behind the clock would have it pass every packet on at once.
    const auto stamp = [this] { return static_cast<std::uint32_t>(main_->clock().nowMs()); };
    for (int tries = 0; render.Count() == 0 && tries < 100; ++tries) {
      sender->SendFrameToEnc(2, first.data(), kMxW, kMxH, 1, nullptr, 0, stamp());
      RunClockUntil([&] { return render.Count() > 0; }, 100);
    }
    ASSERT_GT(render.Count(), 0u) << "no picture after 100 tries";
    Tick(100);
    {
      std::lock_guard<std::mutex> lock(render.mu);
      render.frames.clear();
    }
    // Frames at 15 fps of the clock; the pictures may trail the frames by some, so each shown
    // picture is matched with the source it is closest to: above 30 dB, in sending order.
    // Source 0 is the warm-up frame, whose late pictures may still come first.
    constexpr int kFrames = 30;
    std::vector<std::vector<std::uint8_t>> sources = {first};
    // Sends frames `from` to `from + kFrames - 1` and answers how many of the pictures shown for
    // them matched their sources in order.
    const auto batch = [&](int from) -> size_t {
      for (int i = from; i < from + kFrames; ++i) {
        sources.push_back(lantrel_test::MakePatternFrame(kMxW, kMxH, i));
        EXPECT_TRUE(
            sender->SendFrameToEnc(2, sources.back().data(), kMxW, kMxH, 1, nullptr, 0, stamp()))
            << i;
        Tick(7);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the encoder's real time
      }
      size_t shown = 0;
      for (int settle = 0; settle < 20 && render.Count() != shown; ++settle) {
        shown = render.Count();
        Tick(50);
      }
      std::lock_guard<std::mutex> lock(render.mu);
      int last = from - 1;
      size_t matched = 0;
      for (size_t i = 0; i < render.frames.size(); ++i) {
        const MxRender::Frame& f = render.frames[i];
        EXPECT_EQ(f.width, static_cast<std::uint32_t>(kMxW));
        EXPECT_EQ(f.height, static_cast<std::uint32_t>(kMxH));
        if (f.width != static_cast<std::uint32_t>(kMxW) ||
            f.height != static_cast<std::uint32_t>(kMxH)) {
          continue;
        }
        EXPECT_EQ(f.tinyId, kE2eUin);
        EXPECT_EQ(f.source, kRenderSourceCamera);
        int best = -1;
        double bestPsnr = 0;
        for (int k = 0; k < static_cast<int>(sources.size()); ++k) {
          const double psnr = lantrel_test::LumaPsnr(f.data.data(), sources[k].data(), kMxW, kMxH);
          if (psnr > bestPsnr) {
            bestPsnr = psnr;
            best = k;
          }
        }
        EXPECT_GE(bestPsnr, 30.0) << "picture " << i << " closest to frame " << best;
        if (best < from && last < from) continue;  // a late one of the warm-up or batch before
        EXPECT_GT(best, last) << "picture " << i;
        last = best;
        ++matched;
      }
      render.frames.clear();
      return matched;
    };
    const size_t matched = batch(1);
    EXPECT_GE(matched, static_cast<size_t>(kFrames * 2 / 3));
    if (udt) {
      EXPECT_GT(server_.relayedCount(), 0u);
    } else {
      EXPECT_GT(server_.streams().size(), 0u);
    }
    if (lossPercent > 0) {
      // The relay now loses its share of every datagram it sends, the media as well as the
      // acknowledgements; FEC and re-gets keep most pictures coming.
      peer::UdpFaults faults;
      faults.seed = 29;
      faults.loss = lossPercent / 100.0;
      faults.arrivals = false;
      server_.setUdpFaults(faults);
      const size_t regetsBefore = server_.regets().size();
      const size_t lossy = batch(kFrames + 1);
      const std::vector<peer::room::RoomServer::ReGet> regets = server_.regets();
      const size_t answered = static_cast<size_t>(
          std::count_if(regets.begin() + static_cast<std::ptrdiff_t>(regetsBefore), regets.end(),
                        [](const auto& r) { return r.answered; }));
      std::printf(
          "%zu of %d pictures without loss, %zu with %d %% loss (%zu datagrams lost, %zu of %zu "
          "re-gets answered)\n",
          matched, kFrames, lossy, lossPercent, server_.udpDroppedCount(), answered,
          regets.size() - regetsBefore);
      // FEC repairs a frame that lost fewer packets than it has FEC packets without a re-get,
      // so how many re-gets there are depends on where the losses fall; a tenth of the
      // datagrams lost over 30 frames always leaves some frame to the re-gets.
      EXPECT_GT(server_.udpDroppedCount(), 0u);
      EXPECT_GT(regets.size(), regetsBefore) << "no re-get for any lost packet";
      EXPECT_GE(lossy * 10, matched * 9);
    }
    sender->StopVideoEnc();
    receiver->StopVideoDec();
    receiver->SetVideoRender(nullptr);
    avengine_test::SyncTaskThread();
    sender->Release();
    receiver->Release();
  }

  std::shared_ptr<avengine_test::SessionSinkLog> logB_;
  IAVGSessionSink* sinkB_ = nullptr;
  CAVGSession* receiver_ = nullptr;
};

// The bridge the sender's video logic opened with its engine (nothing registered by the test):
// the server's network control switches the UDT sender to fast send (mode 4), and the real
// engine's send cache, which asks the encoders' inside parameters, sees the flag.
TEST_F(TwoSessionsTest, TheServersFastSendReachesTheSendersEngineThroughTheBridge) {
  Enter(receiver_, true);
  Enter(session_, true);
  CAVGVideoLogic* sender = nullptr;
  CAVGVideoLogic* receiver = nullptr;
  MxRender render;
  ASSERT_NO_FATAL_FAILURE(StartCameraView(render, &sender, &receiver));
  std::uint32_t stamp = 50000;  // capture time stamps (ms), one frame every 67 ms
  std::uint32_t sent = 0;
  auto sendFrames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const std::vector<std::uint8_t> frame = lantrel_test::MakePatternFrame(kMxW, kMxH, ++sent);
      // (Refused until a hello brought the encoder its parameters.)
      sender->SendFrameToEnc(2, frame.data(), kMxW, kMxH, 1, nullptr, 0, stamp += 67);
      Tick(7);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the encoder's real time
    }
  };
  for (int tries = 0; render.Count() == 0 && tries < 100; ++tries) sendFrames(1);
  ASSERT_GT(render.Count(), 0u) << "no picture over UDT";

  // Fast send, as the server's network control (field 21, mode 4) sets it for the UDT sender.
  CMEInsideParam* inside = CMEInsideParam::GetInstance();
  EXPECT_FALSE(inside->GetUDTModeFlag());
  avengine_test::Bytes udt, net, select, body;
  avengine_test::PbUint(udt, 1, 2000);  // send queue (ms)
  avengine_test::PbUint(udt, 9, 1);     // enable (congestion control on by default)
  avengine_test::PbUint(udt, 21, 4);    // mode: fast send
  avengine_test::PbBytes(net, 1, udt);
  avengine_test::PbBytes(select, 3, net);
  avengine_test::PbBytes(body, 4, select);
  // The server pushes to the client that spoke last: right after a frame that is the sender's
  // media; pushed a few times so that the sender surely has it (the receiver may too).
  for (int i = 0; i < 3; ++i) {
    sendFrames(1);
    server_.sendPBPush(0x11B, E2eString(body));
    Tick(5);
  }
  ASSERT_TRUE(RunClockUntil([&] { return inside->GetUDTModeFlag(); }))
      << "the fast-send flag never reached the media engine";

  EXPECT_FALSE(inside->GetCongestionSkipInfo().skip) << "no congestion on the clear link";

  sender->StopVideoEnc();
  receiver->StopVideoDec();
  receiver->SetVideoRender(nullptr);
  avengine_test::SyncTaskThread();
  sender->Release();
  receiver->Release();
  // The sessions' close takes the engine off the bridge: the engine no longer sees the flag.
  for (CAVGSession* s : {session_, receiver_}) {
    auto* quit = new RecordingQuitCallback;
    ASSERT_TRUE(s->Close(0, quit));
    ASSERT_TRUE(main_->runUntil([&] { return !quit->answers.empty(); }));
    quit->Release();
  }
  Settle();
  EXPECT_FALSE(inside->GetUDTModeFlag());
}

// The relay's intake narrowed far below the sender's video rate: the UDT sender's queue of
// unsent packets grows, its frame-skip decision reaches the sender's encoder through the bridge
// the video logic opened with the engine the product's factory made (nothing registered by the
// test), and the encoder skips frames its own frame rate would have taken, which the engine's
// statistics count; the room engine's bridge averages the skip rate. With the link wide again the
// decision is lifted and the skipping stops.
TEST_F(TwoSessionsTest, AThrottledRelayMakesTheSendersEncoderSkipFrames) {
  server_.setClock([this] { return main_->clock().nowMs(); });
  Enter(receiver_, true, /*udp=*/true);
  Enter(session_, true, /*udp=*/true);
  CAVGVideoLogic* sender = nullptr;
  CAVGVideoLogic* receiver = nullptr;
  MxRender render;
  ASSERT_NO_FATAL_FAILURE(StartCameraView(render, &sender, &receiver));
  std::uint32_t stamp = 50000;  // capture time stamps (ms), one frame every 67 ms
  std::uint32_t sent = 0;
  auto sendFrame = [&] {
    const std::vector<std::uint8_t> frame = lantrel_test::MakePatternFrame(kMxW, kMxH, ++sent);
    sender->SendFrameToEnc(2, frame.data(), kMxW, kMxH, 1, nullptr, 0, stamp += 67);
    Tick(7);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the encoder's real time
  };
  for (int tries = 0; render.Count() == 0 && tries < 100; ++tries) sendFrame();
  ASSERT_GT(render.Count(), 0u) << "no picture over UDT";
  for (int i = 0; i < 15; ++i) sendFrame();  // a clear link: no decision to skip

  CMEInsideParam* inside = CMEInsideParam::GetInstance();
  CAVGInsideParam* bridge = CAVGInsideParam::GetInstance();
  MEVideoSendStat stat;
  ASSERT_TRUE(sender->GetVideoStat(&stat, nullptr, nullptr));
  EXPECT_EQ(stat.congestionSkips, 0u) << "skips on a clear link";
  EXPECT_FALSE(inside->GetCongestionSkipInfo().skip);
  bridge->GetAvgSkipFrameRate();  // the average restarts here

  // 8000 bytes a second (64 kbit/s) against the stream's 800 kbit/s.
  peer::room::RoomServer::UdtRules narrow;
  narrow.throttleBytesPerSecond = 8000;
  server_.setUdtRules(narrow);
  bool decided = false;
  for (int i = 0; i < 90 && !(decided && stat.congestionSkips >= 5); ++i) {
    sendFrame();
    decided = decided || inside->GetCongestionSkipInfo().skip;
    ASSERT_TRUE(sender->GetVideoStat(&stat, nullptr, nullptr));
  }
  const std::uint32_t skipRate = bridge->GetAvgSkipFrameRate();
  std::printf("throttled: %zu data-out frames lost, %u frames skipped, skip rate %u / 10000\n",
              server_.throttledCount(), stat.congestionSkips, skipRate);
  EXPECT_GT(server_.throttledCount(), 0u);
  EXPECT_TRUE(decided) << "no frame-skip decision reached the media engine";
  EXPECT_GE(stat.congestionSkips, 5u) << "the encoder skipped no frames";
  EXPECT_GT(skipRate, 0u) << "the room engine's bridge saw no skip";

  // Wide again: once the queue has drained a check finds little unsent and lifts the decision.
  server_.setUdtRules({});
  ASSERT_TRUE(RunClockUntil(
      [&] {
        sendFrame();
        return !inside->GetCongestionSkipInfo().skip;
      },
      30000))
      << "the decision to skip outlived the congestion";
  ASSERT_TRUE(sender->GetVideoStat(&stat, nullptr, nullptr));
  const std::uint32_t skippedThen = stat.congestionSkips;
  for (int i = 0; i < 10; ++i) sendFrame();
  ASSERT_TRUE(sender->GetVideoStat(&stat, nullptr, nullptr));
  // At most the frame that the interval stretched before the lift still covered.
  EXPECT_LE(stat.congestionSkips - skippedThen, 1u);

  sender->StopVideoEnc();
  receiver->StopVideoDec();
  receiver->SetVideoRender(nullptr);
  avengine_test::SyncTaskThread();
  sender->Release();
  receiver->Release();
}

TEST_F(TwoSessionsTest, CameraVideoReachesTheOtherSessionPlainly) { ExchangeVideo(false); }

TEST_F(TwoSessionsTest, CameraVideoReachesTheOtherSessionOverUdt) { ExchangeVideo(true); }

TEST_F(TwoSessionsTest, CameraVideoReachesTheOtherSessionOverUdtDespiteLoss) {
  ExchangeVideo(true, 10);
}

}  // namespace
