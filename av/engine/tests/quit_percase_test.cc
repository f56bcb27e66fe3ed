// Leaving the room against a loopback interface server: the quit body, the room states it moves
// through, a late reply, a channel closed while quitting, a reconnect while the 0x11 is pending
// and a time-out. Time-outs run on the manual process clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/RoomQuitHandler.h"
#include "av/engine/tests/support/FakeRoomLogic.h"
#include "avbase/arch/xpnet.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avbase_test::TestMainThread;
using avengine_test::FakeRoomLogic;
using peer::room::RoomServer;

// Wider than 32 bits, so cutting it down would give 3. The SDK environment and the server's target
// must both use this same value.
constexpr std::uint64_t kQuitUin = 0x0000000500000003ull;

// Keeps the result and room id of each completion in order, so a test can check how often the
// caller was told as well as what it was told.
class QuitRecorder final : public IAVGRoomQuitCallback {
 public:
  void OnQuitCallback(std::int32_t eResult, tagCsCmdDataReply*, std::uint32_t roomId) override {
    calls.push_back({eResult, static_cast<std::int32_t>(roomId)});
  }
  std::vector<std::vector<std::int32_t>> calls;
};

// Four zero bytes, which the tests see as result 0. The count constructor is needed because a
// literal of NUL characters would give an empty string.
RoomServer::Script QuitReply() {
  RoomServer::Script s;
  s.body = std::string(4, '\0');
  return s;
}

// Connects a real command processor to the loopback server and puts the quit handler on top. A
// quit goes from the handler through the processor to the server; its outcome returns as a
// callback, a room state in logic_ and a cleared request handler. SetUp waits for the connection
// before creating the handler, so the connection's own events do not reach it.
class QuitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmt_ = &TestMainThread::get();
    node_ = std::make_shared<avengine_test::RecordingNodeRecord>();
    platform::ComponentRegistry::instance().put<IAVNodeRecord>(kAVNodeRecordName, node_);
    AVGAPI_SetSDKEnv(kQuitUin, 7, 1, xp::strutf16(), 1);
    room_ = new tagRoomInfo;
    room_->dwRoomID = 44;
    server_.setTarget(kQuitUin, 44);
    std::vector<tagCsServerEntry> entries(1);
    entries[0].dwIP = xpnet_inet_addr("127.0.0.1");
    entries[0].wPort = server_.tcpPort();
    entries[0].cTCP = 1;
    logic_ = new FakeRoomLogic(entries, room_);
    ASSERT_TRUE(logic_->CreateCsProcessor(&processor_));
    ASSERT_TRUE(processor_->Connect());
    // Connecting and connected both seen, before any handler listens.
    ASSERT_TRUE(tmt_->runUntil([&] { return logic_->StateEventsSeen() == 2; }));
    callback_ = new QuitRecorder;
    handler_ = new CRoomQuitHandler;
    handler_->SetSink(logic_->Proxy());
    handler_->SetCsProcessor(processor_);
  }
  void TearDown() override {
    handler_->Release();
    callback_->Release();
    processor_->Release();
    logic_->Detach();
    // Queued main-thread work may still hold the room logic, so the loop runs until the fixture's
    // reference is the last one.
    tmt_->runUntil([&] { return logic_->GetRefCountForTesting() == 1; });
    logic_->Release();
    room_->Release();
    platform::ComponentRegistry::instance().remove(kAVNodeRecordName);
  }

  // The state must be set before Quit, which accepts or refuses by it: 2 and 3 are accepted, 1 is
  // refused.
  bool StartQuit(std::uint32_t state, std::uint32_t reason) {
    logic_->SetRoomState(state);
    logic_->SetRequestHandler(handler_);
    return handler_->Quit(room_, reason, callback_);
  }
  // Moves the clock in steps of one second and, after each step, waits for a new request or the
  // end. Jumping the whole time at once would not let each resend reach the server before the next
  // one is due.
  bool AdvanceUntil(const std::function<bool()>& done, int seconds) {
    for (int i = 0; i < seconds && !done(); ++i) {
      const size_t before = server_.requests().size();
      tmt_->advanceMs(1000);
      tmt_->runUntil([&] { return done() || server_.requests().size() > before; });
    }
    return done();
  }

  TestMainThread* tmt_ = nullptr;
  std::shared_ptr<avengine_test::RecordingNodeRecord> node_;
  RoomServer server_;
  tagRoomInfo* room_ = nullptr;
  FakeRoomLogic* logic_ = nullptr;
  IAVGCsProcessor* processor_ = nullptr;
  QuitRecorder* callback_ = nullptr;
  CRoomQuitHandler* handler_ = nullptr;
};

TEST_F(QuitTest, QuitFromEitherRoomStateSendsTheFlagAndEndsAtNone) {
  struct Row {
    std::uint32_t state, reason;
    std::string body;
  };
  // The body is the reason as four bytes, high byte first, then four zero bytes. The explicit
  // length 8 is needed because the text starts with NUL.
  const Row rows[] = {{3, 1, std::string("\0\0\0\x01\0\0\0\0", 8)},
                      {2, 0, std::string(8, '\0')}};
  server_.setScript(0x11, QuitReply());
  for (size_t i = 0; i < 2; ++i) {
    if (i > 0) {
      // The first handler has already finished its quit, so the second row gets a fresh one with
      // the same sink and processor.
      handler_->Release();
      handler_ = new CRoomQuitHandler;
      handler_->SetSink(logic_->Proxy());
      handler_->SetCsProcessor(processor_);
    }
    ASSERT_TRUE(StartQuit(rows[i].state, rows[i].reason)) << i;
    EXPECT_EQ(logic_->GetRoomState(), 4u);
    ASSERT_TRUE(tmt_->runUntil([&] { return callback_->calls.size() == i + 1; }));
    EXPECT_EQ(callback_->calls.back(), (std::vector<std::int32_t>{0, 44}));
    EXPECT_EQ(logic_->GetRoomState(), 0u);
    EXPECT_EQ(logic_->Handler(), nullptr);
    EXPECT_EQ(server_.requests().at(i).body, rows[i].body) << i;
  }
}

TEST_F(QuitTest, QuitWhileRequestingIsRefused) {
  EXPECT_FALSE(StartQuit(1, 1));
  EXPECT_EQ(logic_->GetRoomState(), 1u);
  // Runs whatever is queued first, so that a request posted despite the refusal would show up in
  // the check below.
  tmt_->drain();
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(QuitTest, ChannelCloseWhileQuittingFailsWithMinusTwoAndALateReplyLeavesTheState) {
  RoomServer::Script close;
  close.closeTcp = true;  // the binary 0x11 is recorded; the connection then goes
  close.neverAnswer = true;
  server_.setScript(0x11, close);
  ASSERT_TRUE(StartQuit(3, 0));
  ASSERT_TRUE(server_.waitForRequests(1));
  // The room logic forwards the closed channel.
  handler_->OnCsStateChanged(2, 0);
  // Checked without running the main thread: the failure has to be reported inside the state call
  // itself.
  EXPECT_EQ(callback_->calls, (std::vector<std::vector<std::int32_t>>{{-2, 44}}));
  EXPECT_EQ(logic_->GetRoomState(), 0u);
  // A later completion (the reply after all) changes neither the state nor the caller.
  logic_->SetRoomState(1);
  // Built from the recorded request, so it answers that very 0x11. The state was moved to 1
  // beforehand, because a late write of 0 would go unnoticed if it were still 0.
  server_.sendRaw(server_.makeReply(server_.requests()[0], QuitReply()));
  tmt_->advanceMs(1000);
  tmt_->drain();
  EXPECT_EQ(logic_->GetRoomState(), 1u);
  EXPECT_EQ(callback_->calls.size(), 1u);
}

TEST_F(QuitTest, ReconnectWhileTheQuitIsPendingSendsItAgainAndItCompletes) {
  RoomServer::Script second = QuitReply();
  second.dropCopies = 1;  // the first 0x11 is lost with the old connection
  server_.setScript(0x11, second);
  ASSERT_TRUE(StartQuit(3, 1));
  ASSERT_TRUE(server_.waitForRequests(1));
  // The new connection makes the handler send the pending 0x11 again. The server therefore sees
  // two requests, while the caller gets a single completion.
  handler_->OnCsStateChanged(1, 2);
  ASSERT_TRUE(tmt_->runUntil([&] { return !callback_->calls.empty(); }));
  EXPECT_EQ(callback_->calls, (std::vector<std::vector<std::int32_t>>{{0, 44}}));
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(logic_->GetRoomState(), 0u);
}

TEST_F(QuitTest, TimeOutRecordsItsNode) {
  RoomServer::Script silent;
  silent.neverAnswer = true;
  server_.setScript(0x11, silent);
  ASSERT_TRUE(StartQuit(3, 0));
  ASSERT_TRUE(server_.waitForRequests(1));
  // Twelve steps are an upper limit; the handler gives up within them after ten copies of the
  // request and reports -2, the same result as for a closed channel.
  ASSERT_TRUE(AdvanceUntil([&] { return !callback_->calls.empty(); }, 12));
  EXPECT_EQ(callback_->calls, (std::vector<std::vector<std::int32_t>>{{-2, 44}}));
  EXPECT_EQ(server_.requests().size(), 10u);
  EXPECT_TRUE(node_->Has(40000, 40102, 1005));
  EXPECT_EQ(logic_->GetRoomState(), 0u);
}

}  // namespace
