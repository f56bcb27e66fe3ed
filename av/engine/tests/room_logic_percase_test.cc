// The room logic's core: room-state changes and their side effects, the channel falling in each
// room state, the server walk without wrap-around, UDT enabled from the web parameters, the kept
// job rule, `Create`'s refusals and the network-type table.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MediaEngine/include/CNetTrafficStatistics.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/tests/support/AvLogicFakes.h"
#include "av/engine/tests/support/LogCapture.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "avbase/common/RefCountObjectPool.h"
#include "avbase/tests/support/TestMainThread.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avbase_test::TestMainThread;
using avengine_test::DestroyRoomLogic;
using avengine_test::LocalTcpEntry;
using avengine_test::RecordingRoomSink;
using peer::room::RoomServer;

// Drives a `CAVGRoomLogic` through its public calls and channel callbacks, and reads the outcome
// from its getters, a recording sink and a loopback room server. The fixture builds the room logic
// for each case but leaves `Create` to the case, so refusals can be tested on a room that was
// never set up. Work that finishes later is awaited by running the main loop until a condition
// holds, so a new check on such a result must wait in the same way.
constexpr std::uint64_t kRlUin = 0x0000000400000011ull;
const std::string kRlKey = "key";

// Keeps the result codes in the order they arrive, so a test waits for an answer by watching the
// length of the list.
class RlViewCallback final : public IAVGRequestViewCallback {
 public:
  void OnRequestView(IAVGRequestViewCallback*, std::int32_t eResult,
                     Cs0x13_0x14::tagDataReply*) override {
    results.push_back(eResult);
  }
  std::vector<std::int32_t> results;
};

class RoomLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmt_ = &TestMainThread::get();
    AVGAPI_SetSDKEnv(kRlUin, 7, 0x01020304, xp::strutf16(), 1);
    // The uin is the one just given to the SDK, and 9 is the room that `Create` below enters; the
    // server's target has to agree with both.
    server_.setTarget(kRlUin, 9);
    sink_ = new RecordingRoomSink;
    logic_ = new CAVGRoomLogic;
  }
  void TearDown() override {
    // The room logic reports to the sink, so it goes first and the test's own sink reference last.
    DestroyRoomLogic(logic_);
    sink_->Release();
  }
  // The order of `entries` is the order in which the room logic later walks the servers.
  bool Create(const std::vector<tagCsServerEntry>& entries, SessionProxy* session = nullptr) {
    return logic_->Create(9, entries.data(), static_cast<std::uint32_t>(entries.size()),
                          reinterpret_cast<const std::uint8_t*>(kRlKey.data()),
                          static_cast<std::uint32_t>(kRlKey.size()), session, sink_);
  }

  TestMainThread* tmt_ = nullptr;
  RoomServer server_;
  RecordingRoomSink* sink_ = nullptr;
  CAVGRoomLogic* logic_ = nullptr;
};

TEST_F(RoomLogicTest, StateChangesRaiseOnceAndBreakUpOnlyFromThree) {
  ASSERT_TRUE(Create({LocalTcpEntry(server_.tcpPort())}));
  logic_->SetRoomState(1);
  logic_->SetRoomState(1);  // the same value: nothing
  logic_->SetRoomState(3);
  logic_->SetRoomState(0);
  logic_->SetRoomState(2);
  logic_->SetRoomState(4);
  logic_->SetRoomState(0);
  // "breakup" comes before the change from 3 to 0 that causes it. The later fall from 4 to 0
  // raises only the state change.
  EXPECT_EQ(sink_->Events(),
            (std::vector<std::string>{"state 0->1", "state 1->3", "breakup", "state 3->0",
                                      "state 0->2", "state 2->4", "state 4->0"}));
}

TEST_F(RoomLogicTest, QuittingParksTheSessionInThePoolUntilZero) {
  auto* session = new avengine_test::FakeSession;
  auto* proxy = new SessionProxy(session);
  ASSERT_TRUE(Create({LocalTcpEntry(server_.tcpPort())}, proxy));
  RefCountObjectPool* pool = nullptr;
  ASSERT_TRUE(RefCountObjectPool::GetInstance(&pool));
  logic_->SetRoomState(3);
  EXPECT_FALSE(pool->ContainsForTesting(session));
  // State 4 puts the session into the pool and state 0 takes it out again; state 3 above leaves
  // the pool alone.
  logic_->SetRoomState(4);
  EXPECT_TRUE(pool->ContainsForTesting(session));
  logic_->SetRoomState(0);
  EXPECT_FALSE(pool->ContainsForTesting(session));
  pool->Release();
  proxy->Clear();
  proxy->Release();
  session->Release();
}

TEST_F(RoomLogicTest, ChannelLossMovesOnlyTheRoom) {
  ASSERT_TRUE(Create({LocalTcpEntry(server_.tcpPort())}));
  struct Row {
    std::uint32_t room, oldChannel, newChannel, expected;
    bool breakup;
  };
  const Row rows[] = {
      {1, 2, 0, 1, false},  // the request handler decides
      {2, 2, 0, 2, false},  // so does the accept handler
      {3, 2, 0, 0, true},  {4, 2, 0, 0, false},
      {3, 1, 0, 3, false},  // a connect that failed: nothing was up
  };
  for (const Row& r : rows) {
    logic_->SetRoomState(r.room);
    // Setting the row's state records events of its own, so they are dropped before the channel
    // change under test. Rows share one room logic: the row for state 4 starts from the 0 that the
    // row before it left behind.
    sink_->Clear();
    logic_->CsSink_OnCsStateChanged(r.oldChannel, r.newChannel);
    EXPECT_EQ(logic_->GetRoomState(), r.expected) << r.room;
    EXPECT_EQ(sink_->Count("breakup"), r.breakup ? 1u : 0u) << r.room;
  }
}

TEST_F(RoomLogicTest, ServerWalkNeverWrapsAndAFailedProcessorStillAdvances) {
  tagCsServerEntry bad = LocalTcpEntry(0);  // no processor can be made for port 0
  ASSERT_TRUE(Create({bad, LocalTcpEntry(server_.tcpPort())}));
  // The first call takes entry 0 and fails on it, yet the walk counts that entry as used. The next
  // call therefore moves on to entry 1 instead of trying the bad one again.
  EXPECT_FALSE(logic_->CreateCsProcessor(nullptr));
  tagCsServerEntry current;
  ASSERT_TRUE(logic_->GetCurrentServer(&current));
  EXPECT_EQ(current.wPort, 0);
  IAVGCsProcessor* processor = nullptr;
  ASSERT_TRUE(logic_->CreateCsProcessor(&processor));
  ASSERT_NE(processor, nullptr);
  // The processor handed out carries a reference that the caller must release.
  processor->Release();
  ASSERT_TRUE(logic_->GetCurrentServer(&current));
  EXPECT_EQ(current.wPort, server_.tcpPort());
  EXPECT_FALSE(logic_->CreateCsProcessor(nullptr));  // past the end: no wrap-around
  ASSERT_TRUE(logic_->GetCurrentServer(&current));
  EXPECT_EQ(current.wPort, server_.tcpPort());
}

// Only a web flag above 0 enables UDT: 0, and -1 (a configuration without the setting), store
// the parameters and enable nothing, on the processor there or the next one.
TEST_F(RoomLogicTest, WebUdtParametersEnableUdtOnTheNextProcessor) {
  avengine_test::LogCapture log;
  const std::string enabled = "set udt enable because of web config";
  // Each of the three flags tried below uses up one server, and the walk does not wrap, so three
  // entries are needed.
  ASSERT_TRUE(Create({LocalTcpEntry(server_.tcpPort()), LocalTcpEntry(server_.tcpPort()),
                      LocalTcpEntry(server_.tcpPort())}));
  tagSpeciUDTParam param{};
  param.dwSendq = 7;
  for (const std::int32_t flag : {-1, 0}) {
    param.dwFlag = flag;
    ASSERT_TRUE(logic_->SetUDTParam(&param));
    ASSERT_TRUE(logic_->CreateCsProcessor(nullptr));
    // Given a second time while a processor exists, so both paths are covered: parameters waiting
    // for a processor and parameters reaching a present one.
    ASSERT_TRUE(logic_->SetUDTParam(&param));
    // Queued main-loop work runs first; otherwise an enable still waiting there would escape the
    // two checks below.
    tmt_->drain();
    EXPECT_EQ(log.Count(enabled), 0) << "flag " << flag;
    EXPECT_FALSE(logic_->HasUDT()) << "flag " << flag;
  }
  param.dwFlag = 1;
  ASSERT_TRUE(logic_->SetUDTParam(&param));
  ASSERT_TRUE(logic_->CreateCsProcessor(nullptr));
  // UDT is not expected to be on as soon as the processor is made, so the loop runs until it is.
  EXPECT_TRUE(tmt_->runUntil([&] { return logic_->HasUDT(); }));
  auto* option = new tagAVGAbilityOption;
  ASSERT_TRUE(logic_->FillUDTLimit(option));
  ASSERT_NE(option->pSpeciUDT, nullptr);
  EXPECT_EQ(option->pSpeciUDT->dwSendq, 7u);
  EXPECT_EQ(option->pSpeciUDT->dwSwitch, 1u);  // the fill mark
  option->Release();
}

TEST_F(RoomLogicTest, BusyKeptJobRefusesTheNextCommand) {
  // The room request made below is answered from this script, with room 9 as in `Create`.
  server_.setScript(0x109, [] {
    RoomServer::Script s;
    peer::room::RoomReply r;
    r.roomId = 9;
    s.body = peer::room::RoomReplyBody(r);
    return s;
  }());
  RoomServer::Script slow;
  // A late answer is held by the server until `releaseLate`, which keeps the first view command
  // outstanding for as long as the test needs.
  slow.late = true;
  slow.body = peer::room::BigEndianWords({0});
  server_.setScript(0x13, slow);
  ASSERT_TRUE(Create({LocalTcpEntry(server_.tcpPort())}));
  auto* request = new avengine_test::RecordingRequest;
  auto* option = new tagAVGAbilityOption;
  logic_->SetRoomState(1);
  ASSERT_TRUE(logic_->Request(true, option, request, 0, 0, 0xFFFFFFFF));
  ASSERT_TRUE(tmt_->runUntil([&] { return !request->Calls().empty(); }));
  auto* views = new RlViewCallback;
  tagAVGView view;
  view.u64Uin = 5;
  EXPECT_TRUE(logic_->RequestView(&view, 1, 0, views));
  EXPECT_FALSE(logic_->RequestView(&view, 1, 0, views));  // the first is still out
  // Polled because the command may not have reached the server yet; until it has, there is no
  // answer to release and the count is not 1.
  ASSERT_TRUE(tmt_->runUntil([&] { return server_.releaseLate() == 1; }));
  ASSERT_TRUE(tmt_->runUntil([&] { return views->results.size() == 1; }));
  EXPECT_TRUE(logic_->RequestView(&view, 1, 0, views));  // reused once answered
  views->Release();
  option->Release();
  request->Release();
}

TEST_F(RoomLogicTest, CreateRefusesMissingServersAndKeys) {
  const tagCsServerEntry entry = LocalTcpEntry(server_.tcpPort());
  // The two lengths sit on either side of the limit: a key of 255 bytes is accepted and one of 256
  // is refused. An empty key is refused as well.
  const std::string longKey(256, 'k');
  const std::string maxKey(255, 'k');
  auto create = [&](const tagCsServerEntry* servers, std::uint32_t count, const std::string& key) {
    return logic_->Create(9, servers, count, reinterpret_cast<const std::uint8_t*>(key.data()),
                          static_cast<std::uint32_t>(key.size()), nullptr, sink_);
  };
  EXPECT_FALSE(create(nullptr, 0, kRlKey));
  EXPECT_FALSE(create(&entry, 0, kRlKey));
  EXPECT_FALSE(create(&entry, 1, ""));
  EXPECT_FALSE(create(&entry, 1, longKey));
  // Four refusals have gone before, and the room id is still 0. The same object then accepts a
  // valid call, so a refusal does not spoil it.
  EXPECT_EQ(logic_->GetRoomID(), 0u);  // nothing changed
  EXPECT_TRUE(create(&entry, 1, maxKey));
  EXPECT_EQ(logic_->GetRoomID(), 9u);
  EXPECT_EQ(logic_->RoomInfoForTesting()->bufAuthKey.m_uLength, 255u);
}

TEST_F(RoomLogicTest, NetworkKindsMapToTrafficTypes) {
  const std::pair<std::uint32_t, std::int32_t> rows[] = {{2, 1}, {3, 10}, {4, 5}, {5, 12},
                                                         {0, 0}, {1, 0},  {6, 0}, {99, 0}};
  // One shared object is read for all rows. Kind 0 follows the row that set 12, so its 0 shows
  // that an unmapped kind overwrites the earlier type.
  CNetTrafficStatistics* traffic = CNetTrafficStatistics::Instance();
  for (const auto& [kind, type] : rows) {
    logic_->SetApnType(kind);
    EXPECT_EQ(traffic->GetApnType(), type) << kind;
  }
}

TEST_F(RoomLogicTest, RoomKeyAndEventAddressAreKept) {
  ASSERT_TRUE(Create({LocalTcpEntry(server_.tcpPort())}));
  logic_->RoomInfoForTesting()->dwInstance = 2;
  const std::uint64_t key = logic_->GetRoomKey();
  // The instance fills the high 32 bits and the room id the low ones: 2 and 9 give
  // 0x0000000200000009.
  EXPECT_EQ(key, (std::uint64_t{2} << 32) | 9);
  logic_->RoomInfoForTesting()->dwRoomID = 10;
  // The room id is now 10, but the key stays as first read; it is not built again from the changed
  // record.
  EXPECT_EQ(logic_->GetRoomKey(), key);
  tagCsAddress address;
  address.dwIP = 0x0100007F;
  address.dwPort = 4000;
  logic_->CsSink_OnRoomEvent(1, 1, address);
  std::uint32_t out[2] = {0, 0};
  // 0 means the address was written, IP first and port second; the call without an output array
  // answers 1.
  EXPECT_EQ(logic_->GetRoomEventData(1, 0, out), 0);
  EXPECT_EQ(out[0], 0x0100007Fu);
  EXPECT_EQ(out[1], 4000u);
  EXPECT_EQ(logic_->GetRoomEventData(1, 0, nullptr), 1);
}

}  // namespace
