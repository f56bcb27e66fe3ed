// Room entry and the stay in the room against loopback interface servers: the request over
// protobuf and binary commands walking down the server list, the quit, the channel closing in
// the room, the hello every 2000 ms with its RTT, refusals and new room keys, the silence check,
// the ability update on a network change, and the member list fetched and followed. Every
// time-out runs on the manual process clock; only socket events are awaited in real time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/include/CNetTrafficStatistics.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "av/engine/tests/support/AvLogicFakes.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avbase_test::TestMainThread;
using avengine_test::DestroyRoomLogic;
using avengine_test::LocalTcpEntry;
using avengine_test::RecordingQuit;
using avengine_test::RecordingRequest;
using avengine_test::RecordingRoomSink;
using peer::room::BigEndianWords;
using peer::room::RoomServer;

constexpr std::uint64_t kEntryUin = 0x0000000300000042ull;
constexpr std::uint32_t kEntryRoom = 4321;

RoomServer::Script EntryAnswer(std::int32_t result, const std::string& body) {
  RoomServer::Script s;
  s.result = static_cast<std::uint32_t>(result);
  s.body = body;
  return s;
}

std::string PBRoomReply(std::uint32_t room, std::uint32_t oldRoom) {
  peer::room::RoomReply r;
  r.value1 = 1;
  r.roomId = room;
  r.instance = 3;
  r.secondId = 77;
  r.oldRoom = oldRoom;
  return peer::room::RoomReplyBody(r);
}

// 0x0C: value, sequence, members (uin, flag, client type), value.
std::string FetchReply(std::uint32_t seq, const std::vector<std::uint64_t>& uins) {
  std::string body = BigEndianWords({0, seq});
  body.push_back(static_cast<char>(uins.size() >> 8));
  body.push_back(static_cast<char>(uins.size()));
  for (std::uint64_t uin : uins) {
    body +=
        BigEndianWords({static_cast<std::uint32_t>(uin >> 32), static_cast<std::uint32_t>(uin)});
    body.push_back(1);
    body.push_back(0);
  }
  return body + BigEndianWords({0});
}

// 0x19 with one change.
std::string MemberPush(std::uint32_t seq, std::uint16_t change, std::uint64_t uin,
                       std::uint8_t flag) {
  std::string body;
  body.push_back(0);
  body.push_back(1);
  body += BigEndianWords({seq});
  body.push_back(static_cast<char>(change >> 8));
  body.push_back(static_cast<char>(change));
  body += BigEndianWords({static_cast<std::uint32_t>(uin >> 32), static_cast<std::uint32_t>(uin)});
  body.push_back(static_cast<char>(flag));
  body.push_back(0);
  return body + BigEndianWords({0});
}

class RoomEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmt_ = &TestMainThread::get();
    AVGAPI_SetSDKEnv(kEntryUin, 7, 0x01020304, xp::strutf16(), 1);
    for (auto& s : servers_) {
      s.setTarget(kEntryUin, kEntryRoom);
      s.setClock([this] { return tmt_->clock().nowMs(); });
    }
    sink_ = new RecordingRoomSink;
    request_ = new RecordingRequest;
    quit_ = new RecordingQuit;
    option_ = new tagAVGAbilityOption;
  }
  void TearDown() override {
    DestroyRoomLogic(logic_);
    // The processors' network threads end after their channel sinks are gone: wait for them,
    // so that an answer still on its way is never read while the process ends.
    EXPECT_TRUE(tmt_->runUntil([] { return avengine_test::NetworkThreadCount() == 0; }));
    option_->Release();
    quit_->Release();
    request_->Release();
    sink_->Release();
  }

  void Make(const std::vector<std::uint16_t>& ports) {
    std::vector<tagCsServerEntry> entries;
    for (std::uint16_t port : ports) entries.push_back(LocalTcpEntry(port));
    logic_ = new CAVGRoomLogic;
    const std::string key = "room-key";
    ASSERT_TRUE(logic_->Create(kEntryRoom, entries.data(),
                               static_cast<std::uint32_t>(entries.size()),
                               reinterpret_cast<const std::uint8_t*>(key.data()),
                               static_cast<std::uint32_t>(key.size()), nullptr, sink_));
  }
  // As the session does: state 1, then the request.
  bool Request(bool protobuf) {
    logic_->SetRoomState(1);
    return logic_->Request(protobuf, option_, request_, 1, 2, 0xFFFFFFFF);
  }
  size_t AllRequests() {
    size_t n = 0;
    for (auto& s : servers_) n += s.requests().size();
    return n;
  }
  // Advances a second at a time (letting resends and time-outs run) until `done` holds.
  bool AdvanceUntil(const std::function<bool()>& done, int seconds) {
    for (int i = 0; i < seconds && !done(); ++i) {
      const size_t before = AllRequests();
      tmt_->advanceMs(1000);
      tmt_->runUntil([&] { return done() || AllRequests() > before; });
    }
    return done();
  }
  void WalkPastRefusingAndSilent(bool protobuf);
  // Entered over the first server, the hello started as the session starts it.
  void Enter(bool protobuf) {
    sink_->onState = [](ICoreRoomLogic* logic, std::uint32_t state) {
      if (state == 3) logic->AsynStartHello();
    };
    servers_[0].setHelloReplies(0, 5);
    servers_[0].setScript(0x109, EntryAnswer(0, PBRoomReply(kEntryRoom, 1)));
    servers_[0].setScript(0x09, EntryAnswer(0, BigEndianWords({0, kEntryRoom, 9, 1, 0})));
    Make({servers_[0].tcpPort()});
    ASSERT_TRUE(Request(protobuf));
    ASSERT_TRUE(tmt_->runUntil([&] { return request_->Calls().size() == 1; }));
    ASSERT_EQ(logic_->GetRoomState(), 3u);
    avengine_test::SyncTaskThread();  // the hello timers are armed
  }
  // One hello period; true when the server saw one more hello.
  bool HelloPeriod(std::uint16_t sub = 0x115) {
    const size_t before = Count(sub);
    tmt_->advanceMs(2000);
    avengine_test::SyncTaskThread();  // the cycle has run
    return servers_[0].waitForRequests(servers_[0].requests().size()) &&
           tmt_->runUntil([&] { return Count(sub) > before; });
  }
  size_t Count(std::uint16_t sub) {
    size_t n = 0;
    for (const auto& r : servers_[0].requests()) n += r.sub == sub ? 1 : 0;
    return n;
  }
  // Requests of `sub` with distinct sequence numbers: a resend of a request whose answer had not
  // arrived yet when the clock moved on is the channel's, not a second request.
  size_t CountDistinct(std::uint16_t sub) {
    std::set<std::uint32_t> seqs;
    for (const auto& r : servers_[0].requests()) {
      if (r.sub == sub) seqs.insert(r.seq);
    }
    return seqs.size();
  }

  TestMainThread* tmt_ = nullptr;
  RoomServer servers_[2];
  RecordingRoomSink* sink_ = nullptr;
  RecordingRequest* request_ = nullptr;
  RecordingQuit* quit_ = nullptr;
  tagAVGAbilityOption* option_ = nullptr;
  CAVGRoomLogic* logic_ = nullptr;
};

// Servers [refusing, silent, answering]: the request reaches the third, the caller hears only
// the final result, once, on the main loop.
void RoomEntryTest::WalkPastRefusingAndSilent(bool protobuf) {
  const std::uint16_t sub = protobuf ? 0x109 : 0x09;
  servers_[0].setScript(sub, [] {
    RoomServer::Script s;
    s.neverAnswer = true;
    return s;
  }());
  servers_[1].setScript(sub, protobuf ? EntryAnswer(0, PBRoomReply(kEntryRoom, 0))
                                      : EntryAnswer(0, BigEndianWords({0, kEntryRoom, 3, 0, 3})));
  Make({peer::room::RefusingTcpPort(), servers_[0].tcpPort(), servers_[1].tcpPort()});
  ASSERT_TRUE(Request(protobuf));
  ASSERT_TRUE(AdvanceUntil([&] { return !request_->Calls().empty(); }, 30));
  tmt_->drain();
  // (0, 0, room, new room, instance or fifth word, on the main loop).
  ASSERT_EQ(request_->Calls().size(), 1u);
  EXPECT_EQ(request_->Calls()[0], (std::vector<std::int64_t>{0, 0, kEntryRoom, 1, 3, 1}));
  EXPECT_EQ(sink_->States(), (std::vector<std::uint32_t>{1, 3}));
  // The clock steps a second at a time while the last server answers: a resend may cross the
  // answer.
  EXPECT_GE(servers_[0].requests().size(), 1u);
  EXPECT_GE(servers_[1].requests().size(), 1u);
  tagCsServerEntry current;
  ASSERT_TRUE(logic_->GetCurrentServer(&current));
  EXPECT_EQ(current.wPort, servers_[1].tcpPort());
}

TEST_F(RoomEntryTest, ProtobufRequestWalksPastARefusingAndASilentServer) {
  WalkPastRefusingAndSilent(true);
}

TEST_F(RoomEntryTest, BinaryRequestWalksPastARefusingAndASilentServer) {
  WalkPastRefusingAndSilent(false);
}

// A request still out when the room logic goes is answered once with -1 (the failure values, on
// the main loop); its reply, already on its way, moves nothing and reaches nobody.
TEST_F(RoomEntryTest, RequestStillOutWhenTheRoomGoesIsAnsweredOnce) {
  for (const bool protobuf : {true, false}) {
    SCOPED_TRACE(protobuf ? "protobuf" : "binary");
    auto* request = new RecordingRequest;
    RoomServer::Script late = protobuf ? EntryAnswer(0, PBRoomReply(kEntryRoom, 0))
                                       : EntryAnswer(0, BigEndianWords({0, kEntryRoom, 9, 1, 0}));
    late.late = true;
    servers_[0].setScript(protobuf ? 0x109 : 0x09, late);
    Make({servers_[0].tcpPort()});
    logic_->SetRoomState(1);
    ASSERT_TRUE(logic_->Request(protobuf, option_, request, 1, 2, 0xFFFFFFFF));
    ASSERT_TRUE(tmt_->runUntil([&] { return servers_[0].releaseLate() == 1; }));
    logic_->Destroy();
    EXPECT_EQ(request->Calls(), (std::vector<std::vector<std::int64_t>>{{-1, 1, 0, 0, 0, 1}}));
    ASSERT_TRUE(tmt_->runUntil([] { return CAVGRoomLogic::LiveChannelSinksForTesting() == 0; }));
    tmt_->advanceMs(20000);
    tmt_->drain();
    EXPECT_EQ(request->Calls().size(), 1u);
    EXPECT_EQ(logic_->GetRoomState(), 1u);
    DestroyRoomLogic(logic_);
    request->Release();
  }
}

// The room logic released without Destroy: the handler it still holds answers all the same.
TEST_F(RoomEntryTest, RequestStillOutWhenTheLastReferenceGoesIsAnsweredOnce) {
  RoomServer::Script silent;
  silent.neverAnswer = true;
  servers_[0].setScript(0x109, silent);
  Make({servers_[0].tcpPort()});
  ASSERT_TRUE(Request(true));
  ASSERT_TRUE(tmt_->runUntil([&] { return servers_[0].requests().size() == 1; }));
  logic_->Release();
  logic_ = nullptr;
  avengine_test::SyncTaskThread();
  ASSERT_TRUE(tmt_->runUntil([&] { return !request_->Calls().empty(); }));
  ASSERT_TRUE(tmt_->runUntil([] { return CAVGRoomLogic::LiveChannelSinksForTesting() == 0; }));
  for (int i = 0; i < 4; ++i) tmt_->advanceMs(5000);
  tmt_->drain();
  EXPECT_EQ(request_->Calls(), (std::vector<std::vector<std::int64_t>>{{-1, 1, 0, 0, 0, 1}}));
}

// An outcome a handler reported off the main thread travels there by itself: when the room
// logic is gone before it arrives, the requester still hears it, once.
TEST_F(RoomEntryTest, OutcomeReportedOffTheMainThreadOutlivesTheRoomLogic) {
  Make({servers_[0].tcpPort()});
  AVWeakPtr<CAVGRoomLogic> weak(logic_);
  auto* quit = new RecordingQuit;
  std::thread network([&] {
    logic_->Request_AsynCallback(request_, EAVGCALLBACK_TIMEOUT, 1, nullptr, 0, 0, 0, nullptr, {});
    logic_->Quit_AsynCallback(quit, EAVGCALLBACK_TIMEOUT, nullptr, kEntryRoom);
  });
  network.join();
  EXPECT_TRUE(request_->Calls().empty());  // posted, the main loop has not run
  logic_->Destroy();
  logic_->Release();
  logic_ = nullptr;
  avengine_test::SyncTaskThread();
  ASSERT_FALSE(weak.Lock()) << "the room logic is gone before the answers run";
  tmt_->drain();
  EXPECT_EQ(request_->Calls(), (std::vector<std::vector<std::int64_t>>{{-2, 1, 0, 0, 0, 1}}));
  EXPECT_EQ(quit->Calls(), (std::vector<std::vector<std::int64_t>>{{-2, 1, kEntryRoom, 1}}));
  quit->Release();
}

// Servers that refuse the room request and hang up at once: a refusal (binary 0x0A or protobuf
// 0x10A with a non-zero result) or a reply that does not decode, each followed by the close.
struct RefusalRow {
  const char* name;
  bool protobuf;
  RoomServer::Script script;
};

std::vector<RefusalRow> RefusalRows() {
  RoomServer::Script binaryRefused = EntryAnswer(1, BigEndianWords({0, kEntryRoom, 9, 1, 0}));
  RoomServer::Script binaryUndecodable = EntryAnswer(0, BigEndianWords({0, kEntryRoom}));
  RoomServer::Script pbRefused = EntryAnswer(-5, PBRoomReply(kEntryRoom, 0));
  RoomServer::Script pbUndecodable = EntryAnswer(0, PBRoomReply(kEntryRoom, 0));
  pbUndecodable.truncateBody = 5;
  std::vector<RefusalRow> rows = {{"binary refused", false, binaryRefused},
                                  {"binary undecodable", false, binaryUndecodable},
                                  {"protobuf refused", true, pbRefused},
                                  {"protobuf undecodable", true, pbUndecodable}};
  for (RefusalRow& row : rows) row.script.closeAfterReply = true;
  return rows;
}

struct RefusalOutcome {
  std::vector<std::vector<std::int64_t>> calls;  // the requester's answers
  bool endedOffMain = false;  // the request's end (room state 0) was raised off the main thread
};

// Makes a request's reply and its channel's close meet in the handler on every round: the first
// thread to start ending the request waits for the other, or for the close to have been handed
// on without reaching the handler; the second then waits until the first holds the requester's
// callback, and the first until the second holds it too. Where the close reaches the handler
// beside the reply both hold the callback and both answer; where the close is handed to the main
// thread it is handed on at once and nobody waits.
class RoomEndLatch {
 public:
  static RoomEndLatch& Get() {
    static RoomEndLatch latch;
    return latch;
  }
  static void Probe(RoomEndPoint point) { Get().Pass(point); }
  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    ending_ = 0;
    taking_ = 0;
    closed_ = false;
  }
  bool CloseDelivered() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }
  // A wait ran out: the interleaving did not happen as laid out (a guard against hanging).
  bool Stuck() {
    std::lock_guard<std::mutex> lock(mu_);
    return stuck_;
  }

 private:
  void Pass(RoomEndPoint point) {
    std::unique_lock<std::mutex> lock(mu_);
    switch (point) {
      case RoomEndPoint::kCloseDelivered:
        closed_ = true;
        break;
      case RoomEndPoint::kEnding:
        if (++ending_ == 1) {
          Wait(lock, [this] { return ending_ >= 2 || closed_; });
        } else {
          Wait(lock, [this] { return taking_ >= 1 || closed_; });
        }
        break;
      case RoomEndPoint::kTaking:
        ++taking_;
        cv_.notify_all();
        Wait(lock, [this] { return taking_ >= 2 || closed_; });
        break;
    }
    cv_.notify_all();
  }
  template <typename Pred>
  void Wait(std::unique_lock<std::mutex>& lock, Pred done) {
    cv_.notify_all();
    if (!cv_.wait_for(lock, std::chrono::seconds(10), done)) stuck_ = true;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int ending_ = 0;
  int taking_ = 0;
  bool closed_ = false;
  bool stuck_ = false;
};

// One request against such a server, the main loop run until it is answered (with `spin`
// without ever sleeping, so the reply's completion starts on the main thread the moment it is
// posted, while the network thread goes on to the close, and on until the close has been handed
// on, so that an answer the close gave is heard too); the answers once the room logic has gone.
RefusalOutcome RequestRefusedAndClosed(TestMainThread* tmt, RoomServer& server,
                                       const RefusalRow& row, bool spin,
                                       tagAVGAbilityOption* option, RecordingRoomSink* sink) {
  RefusalOutcome outcome;
  std::atomic<bool> endedOffMain{false};
  sink->onState = [&endedOffMain](ICoreRoomLogic*, std::uint32_t state) {
    if (state == 0 && !IsOnMainThread()) endedOffMain = true;
  };
  server.setScript(row.protobuf ? 0x109 : 0x09, row.script);
  auto* request = new RecordingRequest;
  std::vector<tagCsServerEntry> entries = {LocalTcpEntry(server.tcpPort())};
  auto* logic = new CAVGRoomLogic;
  const std::string key = "room-key";
  if (logic->Create(kEntryRoom, entries.data(), 1,
                    reinterpret_cast<const std::uint8_t*>(key.data()),
                    static_cast<std::uint32_t>(key.size()), nullptr, sink)) {
    logic->SetRoomState(1);
    if (logic->Request(row.protobuf, option, request, 1, 2, 0xFFFFFFFF)) {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      if (spin) {
        while ((request->Calls().empty() || !RoomEndLatch::Get().CloseDelivered()) &&
               std::chrono::steady_clock::now() < giveUp) {
          tmt->drain();
        }
        tmt->drain();
      } else {
        tmt->runUntil([&] { return !request->Calls().empty(); });
      }
    }
  }
  DestroyRoomLogic(logic);
  sink->onState = nullptr;
  outcome.calls = request->Calls();
  outcome.endedOffMain = endedOffMain;
  request->Release();
  return outcome;
}

// The requester hears one failure, once, on the main thread: the refusal's own (-1) or, had the
// close come first, the channel's (-2).
void ExpectOneFailure(const RefusalOutcome& outcome) {
  const auto& calls = outcome.calls;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0][0] == -1 || calls[0][0] == -2) << calls[0][0];
  EXPECT_EQ(calls[0][1], 1);
  EXPECT_EQ(calls[0][2], 0);
  EXPECT_EQ(calls[0][5], 1);
}

// The refusal completes on the main thread while the close arrives on the network thread, and
// both end the request. The request ends on the main thread, where the reply completes: the
// close is handled there too, never at the same time as the reply.
TEST_F(RoomEntryTest, RefusalFollowedByTheCloseIsAnsweredOnce) {
  for (const RefusalRow& row : RefusalRows()) {
    SCOPED_TRACE(row.name);
    const RefusalOutcome outcome =
        RequestRefusedAndClosed(tmt_, servers_[0], row, false, option_, sink_);
    EXPECT_FALSE(outcome.endedOffMain);
    ExpectOneFailure(outcome);
  }
}

// The same, many times over with the main loop never asleep and the threads that end the request
// held where the completion and the close would meet (the latch above): were the close handled
// on the network thread, both would hold the requester at once and answer it twice on every
// round (the sanitizers watch too; each round answered once).
TEST_F(RoomEntryTest, RefusalRacingTheCloseStress) {
  constexpr int kRounds = 100;
  const std::vector<RefusalRow> rows = RefusalRows();
  SetRoomEndProbeForTesting(&RoomEndLatch::Probe);
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    for (const RefusalRow& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " round " + std::to_string(round));
      RoomEndLatch::Get().Reset();
      const RefusalOutcome outcome =
          RequestRefusedAndClosed(tmt_, servers_[0], row, true, option_, sink_);
      ExpectOneFailure(outcome);
      EXPECT_FALSE(RoomEndLatch::Get().Stuck());
      if (HasFailure()) break;
    }
  }
  SetRoomEndProbeForTesting(nullptr);
}

TEST_F(RoomEntryTest, BinaryRequestReportsRoomAndNewRoomFlag) {
  servers_[0].setScript(0x09, EntryAnswer(0, BigEndianWords({0, kEntryRoom, 12, 0, 5})));
  Make({servers_[0].tcpPort()});
  ASSERT_TRUE(Request(false));
  ASSERT_TRUE(tmt_->runUntil([&] { return !request_->Calls().empty(); }));
  EXPECT_EQ(request_->Calls()[0], (std::vector<std::int64_t>{0, 0, kEntryRoom, 1, 5, 1}));
  EXPECT_EQ(logic_->RoomInfoForTesting()->dwRoomInstance, 12u);
  EXPECT_EQ(sink_->States(), (std::vector<std::uint32_t>{1, 3}));
}

TEST_F(RoomEntryTest, OverloadedServerOverProtobufMovesToTheNext) {
  servers_[0].setScript(0x109, EntryAnswer(-101, PBRoomReply(kEntryRoom, 0)));
  servers_[1].setScript(0x109, EntryAnswer(0, PBRoomReply(kEntryRoom, 1)));
  Make({servers_[0].tcpPort(), servers_[1].tcpPort()});
  ASSERT_TRUE(Request(true));
  ASSERT_TRUE(tmt_->runUntil([&] { return !request_->Calls().empty(); }));
  tmt_->drain();
  ASSERT_EQ(request_->Calls().size(), 1u);
  EXPECT_EQ(request_->Calls()[0][0], 0);
  EXPECT_EQ(request_->Calls()[0][3], 0);  // the room existed
  EXPECT_EQ(servers_[0].requests().size(), 1u);
  EXPECT_EQ(servers_[1].requests().size(), 1u);
}

TEST_F(RoomEntryTest, NoServerLeftFailsOnceWithMinusTwo) {
  Make({peer::room::RefusingTcpPort(), peer::room::RefusingTcpPort()});
  ASSERT_TRUE(Request(true));
  ASSERT_TRUE(tmt_->runUntil([&] { return !request_->Calls().empty(); }));
  tmt_->drain();
  ASSERT_EQ(request_->Calls().size(), 1u);
  EXPECT_EQ(request_->Calls()[0], (std::vector<std::int64_t>{-2, 1, 0, 0, 0, 1}));
  EXPECT_EQ(logic_->GetRoomState(), 0u);
  EXPECT_EQ(sink_->States(), (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(sink_->Count("breakup"), 0u);
}

TEST_F(RoomEntryTest, RequestOutsideStateOneCreatesNothing) {
  Make({servers_[0].tcpPort()});
  for (std::uint32_t state : {0u, 2u, 3u, 4u}) {
    logic_->SetRoomState(state);
    EXPECT_FALSE(logic_->Request(true, option_, request_, 1, 2, 0)) << state;
  }
  tagCsServerEntry current;
  EXPECT_FALSE(logic_->GetCurrentServer(&current));  // no processor was made
}

TEST_F(RoomEntryTest, QuitGoesThroughFourAndCallsBackOnce) {
  Enter(true);
  servers_[0].setScript(0x11, EntryAnswer(0, BigEndianWords({0})));
  sink_->Clear();
  ASSERT_TRUE(logic_->Quit(1, quit_));
  ASSERT_TRUE(tmt_->runUntil([&] { return !quit_->Calls().empty(); }));
  tmt_->drain();
  EXPECT_EQ(quit_->Calls(), (std::vector<std::vector<std::int64_t>>{{0, 0, kEntryRoom, 1}}));
  EXPECT_EQ(sink_->States(), (std::vector<std::uint32_t>{4, 0}));
  EXPECT_EQ(sink_->Count("breakup"), 0u);
  const auto requests = servers_[0].requests();
  ASSERT_EQ(requests.back().sub, 0x11);
  EXPECT_EQ(requests.back().body, std::string("\0\0\0\1\0\0\0\0", 8));
}

TEST_F(RoomEntryTest, QuitWithReasonTwoEndsAtOnceWithoutACommand) {
  Enter(true);
  const size_t before = servers_[0].requests().size();
  EXPECT_FALSE(logic_->Quit(2, quit_));
  EXPECT_EQ(quit_->Calls(), (std::vector<std::vector<std::int64_t>>{{-2, 1, kEntryRoom, 1}}));
  EXPECT_EQ(logic_->GetRoomState(), 0u);
  tmt_->drain();
  EXPECT_EQ(Count(0x11), 0u);
  EXPECT_GE(servers_[0].requests().size(), before);
}

TEST_F(RoomEntryTest, PeerClosingTheChannelInTheRoomBreaksUp) {
  Enter(true);
  sink_->Clear();
  servers_[0].closeTcpClients();
  ASSERT_TRUE(tmt_->runUntil([&] { return logic_->GetRoomState() == 0; }));
  EXPECT_EQ(sink_->Events(), (std::vector<std::string>{"breakup", "state 3->0"}));
}

TEST_F(RoomEntryTest, HelloEveryTwoSecondsMeasuresRttAndTakesTheNewKey) {
  Enter(true);
  RoomServer::Script held;
  held.delayMs = 150;
  servers_[0].setScript(0x115, held);
  ASSERT_TRUE(HelloPeriod());
  // The server holds the answer from the time it made it.
  ASSERT_TRUE(tmt_->runUntil([&] { return servers_[0].heldCount() == 1; }));
  tmt_->advanceMs(150);
  ASSERT_EQ(servers_[0].releaseDue(), 1u);
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("helloend") == 1; }));
  EXPECT_EQ(sink_->EventsOf("helloend")[0], "helloend 150 3");
  EXPECT_EQ(logic_->GetHelloStatForTesting().dwRTT, 150u);
  const std::string ticket = servers_[0].lastTicket();
  // The next hello's head carries the key the last answer brought.
  tmt_->advanceMs(1850);
  ASSERT_TRUE(tmt_->runUntil([&] { return Count(0x115) == 2; }));
  EXPECT_EQ(servers_[0].requests().back().key, ticket);
  EXPECT_EQ(servers_[0].ticketMismatches(), 0u);
  // No answer within the hello's one try: the previous RTT stays, no hello end.
  RoomServer::Script silent;
  silent.neverAnswer = true;
  servers_[0].setScript(0x115, silent);
  // The second hello came under the delayed script.
  ASSERT_TRUE(tmt_->runUntil([&] { return servers_[0].heldCount() == 1; }));
  tmt_->advanceMs(150);
  ASSERT_EQ(servers_[0].releaseDue(), 1u);
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("helloend") == 2; }));
  ASSERT_TRUE(HelloPeriod());
  ASSERT_TRUE(HelloPeriod());  // the third hello's wait ran out meanwhile
  tmt_->drain();
  EXPECT_EQ(sink_->Count("helloend"), 2u);
  EXPECT_EQ(logic_->GetHelloStatForTesting().dwRTT, 150u);
}

TEST_F(RoomEntryTest, HelloRefusalsAreReportedAndMinusNineIsNot) {
  Enter(true);
  size_t refused = 0;
  for (std::int32_t code : {-8, -10, -11, -12}) {
    servers_[0].setScript(0x115, EntryAnswer(code, ""));
    ASSERT_TRUE(HelloPeriod()) << code;
    // Answered before the next period, which would time this hello out.
    ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("refused") == refused + 1; })) << code;
    ++refused;
  }
  servers_[0].setScript(0x115, EntryAnswer(-9, ""));
  ASSERT_TRUE(HelloPeriod());
  // A good hello behind the -9 answer on the same channel: once it is back, so is the answer.
  servers_[0].setScript(0x115, EntryAnswer(0, ""));
  ASSERT_TRUE(HelloPeriod());
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("helloend") == 1; }));
  EXPECT_EQ(sink_->EventsOf("refused"),
            (std::vector<std::string>{"refused 278 -8", "refused 278 -10", "refused 278 -11",
                                      "refused 278 -12"}));
}

TEST_F(RoomEntryTest, BinaryHelloGoesOutAsFifteen) {
  Enter(false);
  servers_[0].setScript(0x15, EntryAnswer(0, std::string("\0\x07\0\0\0\0\0\0", 8)));
  ASSERT_TRUE(HelloPeriod(0x15));
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("helloend") == 1; }));
  EXPECT_EQ(sink_->EventsOf("helloend")[0], "helloend 0 7");
  const auto requests = servers_[0].requests();
  EXPECT_EQ(requests.back().body.size(), 99u);
  // The answer carried no key (n = 0): the next hello still uses the room's.
  ASSERT_TRUE(HelloPeriod(0x15));
  EXPECT_EQ(servers_[0].requests().back().key, "room-key");
}

// The one-off ability request holds its job until the answer: the answer's skip tables arrive.
TEST_F(RoomEntryTest, RequestAbilityKeepsItsJobUntilTheAnswer) {
  Enter(true);
  udtns::CUDTInsideParam::GetInstance().ResetAllForTesting();
  peer::room::AbilityResponse a;
  a.codeTable = {{100, 1, 2}, {200, 1, 3}};
  RoomServer::Script late = EntryAnswer(0, peer::room::ChangeAbilityReplyBody(a));
  late.late = true;
  servers_[0].setScript(0x1B9, late);
  logic_->RequestAbility(option_);
  ASSERT_TRUE(tmt_->runUntil([&] { return servers_[0].releaseLate() == 1; }));
  ASSERT_TRUE(tmt_->runUntil(
      [&] { return udtns::CUDTInsideParam::GetInstance().GetSkipTable(false).size() == 2; }));
}

TEST_F(RoomEntryTest, QuitStillOutWhenTheRoomGoesIsAnsweredOnce) {
  Enter(true);
  RoomServer::Script late = EntryAnswer(0, BigEndianWords({0}));
  late.late = true;
  servers_[0].setScript(0x11, late);
  ASSERT_TRUE(logic_->Quit(1, quit_));
  ASSERT_TRUE(tmt_->runUntil([&] { return servers_[0].releaseLate() == 1; }));
  logic_->Destroy();
  EXPECT_EQ(quit_->Calls(), (std::vector<std::vector<std::int64_t>>{{-1, 1, kEntryRoom, 1}}));
  ASSERT_TRUE(tmt_->runUntil([] { return CAVGRoomLogic::LiveChannelSinksForTesting() == 0; }));
  tmt_->advanceMs(20000);
  tmt_->drain();
  EXPECT_EQ(quit_->Calls().size(), 1u);
  EXPECT_EQ(logic_->GetRoomState(), 4u);
}

TEST_F(RoomEntryTest, RemovedQuitCallbackHearsNothing) {
  Enter(true);
  RoomServer::Script late = EntryAnswer(0, BigEndianWords({0}));
  late.late = true;
  servers_[0].setScript(0x11, late);
  ASSERT_TRUE(logic_->Quit(0, quit_));
  EXPECT_TRUE(logic_->Quit_RemoveCallback(nullptr));
  ASSERT_TRUE(tmt_->runUntil([&] { return servers_[0].releaseLate() == 1; }));
  ASSERT_TRUE(tmt_->runUntil([&] { return logic_->GetRoomState() == 0; }));
  tmt_->drain();
  EXPECT_TRUE(quit_->Calls().empty());
}

TEST_F(RoomEntryTest, SilenceBeyondTheTimeOutBreaksUpEveryCycle) {
  Enter(true);
  logic_->SetHelloTimeout(3);
  servers_[0].setSilent(true);
  sink_->Clear();
  ASSERT_TRUE(HelloPeriod());  // 2 s of silence: nothing yet
  tmt_->drain();
  EXPECT_EQ(sink_->Count("breakup"), 0u);
  ASSERT_TRUE(HelloPeriod());  // 4 s
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("breakup") == 1; }));
  ASSERT_TRUE(HelloPeriod());  // 6 s: again
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("breakup") == 2; }));
  EXPECT_EQ(logic_->GetRoomState(), 3u);  // the session decides
  // Time-out 0 turns the check off.
  logic_->SetHelloTimeout(0);
  ASSERT_TRUE(HelloPeriod());
  tmt_->drain();
  EXPECT_EQ(sink_->Count("breakup"), 2u);
}

TEST_F(RoomEntryTest, NetworkTypeChangeSendsOneAbilityUpdate) {
  Enter(true);
  servers_[0].setScript(0x1B9, EntryAnswer(0, peer::room::ChangeAbilityReplyBody(std::nullopt)));
  CNetTrafficStatistics* traffic = CNetTrafficStatistics::Instance();
  ASSERT_TRUE(HelloPeriod());
  traffic->SetApnType(traffic->GetApnType() == 5 ? 1 : 5);
  ASSERT_TRUE(HelloPeriod());
  ASSERT_TRUE(tmt_->runUntil([&] { return Count(0x1B9) == 1; }));
  ASSERT_TRUE(HelloPeriod());
  tmt_->drain();
  EXPECT_EQ(CountDistinct(0x1B9), 1u);
}

TEST_F(RoomEntryTest, MemberListIsFetchedAndFollowsPushes) {
  Enter(true);
  servers_[0].setScript(0x0B, EntryAnswer(0, FetchReply(4, {kEntryUin, 0x22})));
  ASSERT_TRUE(logic_->SetUserListParam(20000, 3));
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("join") == 1; }));
  EXPECT_EQ(sink_->EventsOf("join")[0], "join 34 " + std::to_string(kEntryUin));
  EXPECT_EQ(Count(0x0B), 1u);
  EXPECT_EQ(servers_[0].requests().back().body, BigEndianWords({0}));
  // A second client enters: the server pushes its join.
  servers_[0].sendPush(0x19, MemberPush(5, 1, 0x33, 1));
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("join") == 2; }));
  EXPECT_EQ(sink_->EventsOf("join")[1], "join 51");
  ASSERT_TRUE(servers_[0].waitForAcks(1));
  EXPECT_EQ(servers_[0].acks()[0].sub, 0x1A);
  EXPECT_EQ(logic_->GetUserCount(), 3u);
  // The next full fetch 20 s later sends the sequence it has.
  tmt_->advanceMs(20000);
  ASSERT_TRUE(tmt_->runUntil([&] { return Count(0x0B) == 2; }));
  EXPECT_EQ(servers_[0].requests().back().body, BigEndianWords({5}));
}

// The server keeps the room: the entry joins it, the fetch answers its members, and other users
// entering and leaving reach the client as member pushes.
TEST_F(RoomEntryTest, AnotherUserEnteringTheRoomRaisesUserJoin) {
  servers_[0].setRoomModel(true);
  servers_[0].setHelloReplies(0, 5);
  servers_[0].addMember(kEntryRoom, 0x55);  // already there
  sink_->onState = [](ICoreRoomLogic* logic, std::uint32_t state) {
    if (state == 3) logic->AsynStartHello();
  };
  Make({servers_[0].tcpPort()});
  ASSERT_TRUE(Request(true));
  ASSERT_TRUE(tmt_->runUntil([&] { return request_->Calls().size() == 1; }));
  EXPECT_EQ(request_->Calls()[0][3], 0);  // the room existed
  ASSERT_TRUE(logic_->SetUserListParam(20000, 3));
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("join") == 1; }));
  EXPECT_EQ(sink_->EventsOf("join")[0], "join 85 " + std::to_string(kEntryUin));
  servers_[0].addMember(kEntryRoom, 0x66);
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("join") == 2; }));
  EXPECT_EQ(sink_->EventsOf("join")[1], "join 102");
  servers_[0].removeMember(kEntryRoom, 0x55);
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("delete") == 1; }));
  EXPECT_EQ(sink_->EventsOf("delete")[0], "delete 85");
  EXPECT_EQ(logic_->GetUserCount(), 2u);
  ASSERT_TRUE(logic_->Quit(1, quit_));
  ASSERT_TRUE(tmt_->runUntil([&] { return !quit_->Calls().empty(); }));
  EXPECT_EQ(servers_[0].roomMembers(kEntryRoom), (std::vector<std::uint64_t>{0x66}));
}

// A binary request into the server's room: the server reads the ability items up to the
// reserved word, the requester hears the fifth reply word, and every later head carries the
// room instance of the reply.
TEST_F(RoomEntryTest, BinaryRequestIntoTheServersRoomCarriesItsAbilityItemsAndInstance) {
  servers_[0].setRoomModel(true);
  servers_[0].addMember(kEntryRoom, 0x55);
  option_->dwFlags = 1u | (1u << 9);
  option_->stGeneral.cClientType = 7;
  option_->cItem10 = 9;
  Make({servers_[0].tcpPort()});
  ASSERT_TRUE(Request(false));
  ASSERT_TRUE(tmt_->runUntil([&] { return request_->Calls().size() == 1; }));
  // The room existed; word 4 is the server's member count after the join.
  EXPECT_EQ(request_->Calls()[0], (std::vector<std::int64_t>{0, 0, kEntryRoom, 0, 2, 1}));
  const RoomServer::Request entry = servers_[0].requests().at(0);
  ASSERT_EQ(entry.sub, 0x09);
  EXPECT_TRUE(entry.abilityOk);
  EXPECT_EQ(entry.abilityItems, (std::vector<std::pair<std::uint16_t, std::string>>{
                                    {1, std::string(1, '\x07')}, {10, std::string(1, '\x09')}}));
  ASSERT_TRUE(logic_->SetUserListParam(20000, 3));
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("join") == 1; }));
  EXPECT_EQ(Count(0x0B), 1u);
  EXPECT_EQ(servers_[0].instanceMismatches(), 0u);
  EXPECT_NE(servers_[0].requests().back().instance, 0u);
}

// The server's own member pushes with a repeat and a gap: the repeat is acknowledged and changes
// nothing, the push beyond the gap waits, and 5 s later the client drops it and fetches the
// whole list, which then is the server's room.
TEST_F(RoomEntryTest, ServerMemberPushesWithAGapEndInAFetchAfterFiveSeconds) {
  servers_[0].setRoomModel(true);
  Make({servers_[0].tcpPort()});
  ASSERT_TRUE(Request(true));
  ASSERT_TRUE(tmt_->runUntil([&] { return request_->Calls().size() == 1; }));
  ASSERT_TRUE(logic_->SetUserListParam(20000, 3));
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("join") == 1; }));
  servers_[0].setMemberPushPlan({2, 0, 1});
  servers_[0].addMember(kEntryRoom, 0x66);  // pushed twice
  ASSERT_TRUE(servers_[0].waitForAcks(2));
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("join") == 2; }));
  servers_[0].addMember(kEntryRoom, 0x77);  // lost
  servers_[0].addMember(kEntryRoom, 0x88);  // beyond the gap: kept
  ASSERT_TRUE(servers_[0].waitForAcks(3));
  avengine_test::SyncTaskThread();  // the gap timer is armed
  tmt_->advanceMs(4999);
  avengine_test::SyncTaskThread();
  tmt_->drain();
  EXPECT_EQ(Count(0x0B), 1u);
  EXPECT_EQ(sink_->Count("join"), 2u);
  EXPECT_EQ(logic_->GetUserCount(), 2u);
  tmt_->advanceMs(1);
  avengine_test::SyncTaskThread();
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("join") == 3; }));
  EXPECT_EQ(Count(0x0B), 2u);
  EXPECT_EQ(sink_->EventsOf("join")[1], "join 102");
  EXPECT_EQ(sink_->EventsOf("join")[2], "join 119 136");
  EXPECT_EQ(logic_->GetUserCount(), servers_[0].roomMembers(kEntryRoom).size());
  EXPECT_EQ(servers_[0].instanceMismatches(), 0u);
}

// The stand-in's QoS push reaches the room logic once, after the first hello, and is
// acknowledged.
TEST_F(RoomEntryTest, QosPushAfterTheFirstHelloReachesTheSinkOnce) {
  servers_[0].setRoomModel(true);
  servers_[0].setHelloReplies(0, 5);
  servers_[0].setQosPush(peer::room::DefaultQosPushBody());
  RegisterRoomPushFamilyRoutes();  // as the product's start-up does
  sink_->onState = [](ICoreRoomLogic* logic, std::uint32_t state) {
    if (state == 3) logic->AsynStartHello();
  };
  Make({servers_[0].tcpPort()});
  ASSERT_TRUE(Request(true));
  ASSERT_TRUE(tmt_->runUntil([&] { return request_->Calls().size() == 1; }));
  avengine_test::SyncTaskThread();      // the hello timers are armed
  EXPECT_EQ(sink_->Count("0x1b"), 0u);  // nothing before the first hello
  ASSERT_TRUE(HelloPeriod());
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("0x1b") == 1; }));
  EXPECT_EQ(sink_->EventsOf("0x1b")[0], "0x1b 1");
  ASSERT_TRUE(servers_[0].waitForAcks(1));
  EXPECT_EQ(servers_[0].acks()[0].sub, 0x1C);
  // Later hellos bring no second push.
  ASSERT_TRUE(HelloPeriod());
  avengine_test::SyncTaskThread();
  EXPECT_EQ(sink_->Count("0x1b"), 1u);
  ASSERT_TRUE(logic_->Quit(1, quit_));
  ASSERT_TRUE(tmt_->runUntil([&] { return !quit_->Calls().empty(); }));
}

std::string GoodAccept(std::uint32_t room) {
  peer::room::AcceptReply r;
  r.roomId = room;
  r.value3 = 6;
  r.instance = 21;
  r.members = {{kEntryUin, 0x0101, 2}, {0x44, 1, std::nullopt}, {std::nullopt, 1, 1}};
  peer::room::AbilityResponse a;
  a.videoLimit = 1;
  a.codeTable = {{100, 1, 2}};
  a.micCodeTable = {{80, 1, 3}, {90, 1, 4}};
  r.ability = a;
  return peer::room::AcceptReplyBody(r);
}

class RoomAcceptTest : public RoomEntryTest {
 protected:
  void SetUp() override {
    RoomEntryTest::SetUp();
    udtns::CUDTInsideParam::GetInstance().ResetAllForTesting();
    accept_ = new avengine_test::RecordingAccept;
  }
  void TearDown() override {
    RoomEntryTest::TearDown();
    accept_->Release();
  }
  bool Accept() {
    logic_->SetRoomState(2);
    return logic_->Accept(0, option_, accept_);
  }
  avengine_test::RecordingAccept* accept_ = nullptr;
};

TEST_F(RoomAcceptTest, AcceptedRoomBringsMembersSkipTablesAndTheCodecFlag) {
  servers_[0].setScript(0x10D, EntryAnswer(0, GoodAccept(kEntryRoom)));
  Make({servers_[0].tcpPort()});
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(tmt_->runUntil([&] { return !accept_->Calls().empty(); }));
  tmt_->drain();
  ASSERT_EQ(accept_->Calls().size(), 1u);
  EXPECT_EQ(accept_->Calls()[0], (std::vector<std::int64_t>{0, 0, kEntryRoom, 2, 6, 1}));
  EXPECT_EQ(sink_->States(), (std::vector<std::uint32_t>{2, 3}));
  // The complete entries became the member list, in reply order.
  EXPECT_EQ(sink_->EventsOf("join"),
            (std::vector<std::string>{"join 68 " + std::to_string(kEntryUin)}));
  EXPECT_EQ(sink_->EventsOf("pos"),
            (std::vector<std::string>{"pos " + std::to_string(kEntryUin) + " 68"}));
  EXPECT_EQ(sink_->EventsOf("hwflag"), (std::vector<std::string>{"hwflag 1"}));
  EXPECT_EQ(logic_->RoomInfoForTesting()->dwRoomInstance, 21u);
  auto& udt = udtns::CUDTInsideParam::GetInstance();
  EXPECT_EQ(udt.GetSkipTable(false).size(), 1u);
  EXPECT_EQ(udt.GetSkipTable(true).size(), 2u);
  // The accept went out in protobuf with the channel's TCP flag; the hello follows in protobuf.
  ASSERT_EQ(servers_[0].requests()[0].sub, 0x10D);
}

TEST_F(RoomAcceptTest, ReplyForAnotherRoomFailsWithDefaults) {
  servers_[0].setScript(0x10D, EntryAnswer(0, GoodAccept(kEntryRoom + 1)));
  Make({servers_[0].tcpPort()});
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(tmt_->runUntil([&] { return !accept_->Calls().empty(); }));
  EXPECT_EQ(accept_->Calls()[0], (std::vector<std::int64_t>{-1, 1, 0, -1, 0, 1}));
  EXPECT_EQ(logic_->GetRoomState(), 0u);
  EXPECT_TRUE(udtns::CUDTInsideParam::GetInstance().GetSkipTable(false).empty());
  EXPECT_EQ(sink_->Count("join"), 0u);
}

TEST_F(RoomAcceptTest, AcceptStillOutWhenTheRoomGoesIsAnsweredOnce) {
  RoomServer::Script late = EntryAnswer(0, GoodAccept(kEntryRoom));
  late.late = true;
  servers_[0].setScript(0x10D, late);
  Make({servers_[0].tcpPort()});
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(tmt_->runUntil([&] { return servers_[0].releaseLate() == 1; }));
  logic_->Destroy();
  EXPECT_EQ(accept_->Calls(), (std::vector<std::vector<std::int64_t>>{{-1, 1, 0, -1, 0, 1}}));
  ASSERT_TRUE(tmt_->runUntil([] { return CAVGRoomLogic::LiveChannelSinksForTesting() == 0; }));
  tmt_->advanceMs(20000);
  tmt_->drain();
  EXPECT_EQ(accept_->Calls().size(), 1u);
  EXPECT_EQ(logic_->GetRoomState(), 2u);
  EXPECT_EQ(sink_->Count("join"), 0u);
}

TEST_F(RoomAcceptTest, AcceptOutsideStateTwoAndRemovedCallbacks) {
  Make({servers_[0].tcpPort(), servers_[1].tcpPort()});
  logic_->SetRoomState(1);
  EXPECT_FALSE(logic_->Accept(0, option_, accept_));
  // A removed callback hears nothing; the accept itself still ends.
  RoomServer::Script late = EntryAnswer(0, GoodAccept(kEntryRoom));
  late.late = true;
  servers_[0].setScript(0x10D, late);
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(tmt_->runUntil([&] { return servers_[0].requests().size() == 1; }));
  EXPECT_TRUE(logic_->Accept_RemoveCallback(nullptr));
  // The reply is held once the server has made it.
  ASSERT_TRUE(tmt_->runUntil([&] { return servers_[0].releaseLate() == 1; }));
  ASSERT_TRUE(tmt_->runUntil([&] { return logic_->GetRoomState() == 3; }));
  tmt_->drain();
  EXPECT_TRUE(accept_->Calls().empty());
}

}  // namespace
