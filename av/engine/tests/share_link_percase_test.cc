// The role commands against a loopback interface server: the work-mode body with its 16-bit
// modes, and the share-right flag following accepted replies only (refused, accepted, released,
// timed out). Time-outs run on the manual process clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/ShareRightAndWorkMode.h"
#include "av/engine/tests/support/FakeRoomLogic.h"
#include "avbase/arch/xpnet.h"
#include "avbase/tests/support/TestMainThread.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avbase_test::TestMainThread;
using peer::room::RoomServer;

// The fixture hands this same value to the SDK environment and to the server's target, just as
// room 9 is given to both the room info and the server.
constexpr std::uint64_t kRoleUin = 0x0000000600000001ull;

using RoleCalls = std::vector<std::vector<std::int32_t>>;

// Each accepted call appends one row, {command tag, eResult, arguments}, to a vector shared by the
// three role recorders. Tags 1, 2 and 3 keep request, release and work-mode rows apart, and
// eResult is at index 1 in all of them.
class RoleRequestRecorder final : public IAVGRequestShareRightCallback {
 public:
  explicit RoleRequestRecorder(RoleCalls* calls) : m_calls(calls) {}
  void OnRequestShareRight(std::int32_t eResult, tagCsCmdDataReply*, std::uint32_t eType) override {
    m_calls->push_back({1, eResult, static_cast<std::int32_t>(eType)});
  }

 private:
  // Borrowed from the fixture, so the vector has to outlive the recorder.
  RoleCalls* m_calls;
};

class RoleReleaseRecorder final : public IAVGReleaseShareRightCallback {
 public:
  explicit RoleReleaseRecorder(RoleCalls* calls) : m_calls(calls) {}
  void OnReleaseShareRight(std::int32_t eResult, tagCsCmdDataReply*, std::uint32_t eType) override {
    m_calls->push_back({2, eResult, static_cast<std::int32_t>(eType)});
  }

 private:
  RoleCalls* m_calls;
};

class RoleModeRecorder final : public IAVGChangeWorkModeCallback {
 public:
  explicit RoleModeRecorder(RoleCalls* calls) : m_calls(calls) {}
  void OnChangeWorkMode(std::int32_t eResult, tagCsCmdDataReply*, std::uint32_t src,
                        std::uint32_t dst) override {
    m_calls->push_back({3, eResult, static_cast<std::int32_t>(src), static_cast<std::int32_t>(dst)});
  }

 private:
  RoleCalls* m_calls;
};

// Builds a scripted reply with the given result and a body of four zero bytes.
RoomServer::Script RoleReply(std::int32_t result) {
  RoomServer::Script s;
  s.result = static_cast<std::uint32_t>(result);
  s.body = std::string(4, '\0');
  return s;
}

// Brings up a loopback server, a room logic and a connected processor, then the role commands
// under test with one recorder per command. The raw pointers are reference counted and given back
// by hand in TearDown.
class ShareLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmt_ = &TestMainThread::get();
    AVGAPI_SetSDKEnv(kRoleUin, 7, 1, xp::strutf16(), 1);
    room_ = new tagRoomInfo;
    room_->dwRoomID = 9;
    server_.setTarget(kRoleUin, 9);
    std::vector<tagCsServerEntry> entries(1);
    entries[0].dwIP = xpnet_inet_addr("127.0.0.1");
    entries[0].wPort = server_.tcpPort();
    entries[0].cTCP = 1;
    logic_ = new avengine_test::FakeRoomLogic(entries, room_);
    ASSERT_TRUE(logic_->CreateCsProcessor(&processor_));
    ASSERT_TRUE(processor_->Connect());
    // The connection completes while the main thread is pumped, so the tests start only once the
    // processor reports state 2.
    ASSERT_TRUE(tmt_->runUntil([&] { return processor_->GetCsState() == 2; }));
    roles_ = std::make_unique<CRoomRoleCommands>();
    request_ = new RoleRequestRecorder(&calls_);
    release_ = new RoleReleaseRecorder(&calls_);
    mode_ = new RoleModeRecorder(&calls_);
  }
  void TearDown() override {
    // The role commands go first, while the recorders and the processor they were given still hold
    // the fixture's references.
    roles_.reset();
    request_->Release();
    release_->Release();
    mode_->Release();
    processor_->Release();
    logic_->Detach();
    // Pumping lets the other holders drop the room logic until only the fixture's reference is
    // left, which the next line releases.
    tmt_->runUntil([&] { return logic_->GetRefCountForTesting() == 1; });
    logic_->Release();
    room_->Release();
  }
  // Pumps the main thread until at least n rows exist. The rows are not cleared within a test, so
  // n is a running total.
  bool Calls(size_t n) {
    return tmt_->runUntil([&] { return calls_.size() >= n; });
  }

  TestMainThread* tmt_ = nullptr;
  RoomServer server_;
  tagRoomInfo* room_ = nullptr;
  avengine_test::FakeRoomLogic* logic_ = nullptr;
  IAVGCsProcessor* processor_ = nullptr;
  std::unique_ptr<CRoomRoleCommands> roles_;
  RoleCalls calls_;
  RoleRequestRecorder* request_ = nullptr;
  RoleReleaseRecorder* release_ = nullptr;
  RoleModeRecorder* mode_ = nullptr;
};

TEST_F(ShareLinkTest, WorkModeTravelsAsTwoShortModes) {
  server_.setScript(0x6B, RoleReply(0));
  ASSERT_TRUE(roles_->ChangeWorkMode(processor_, 0x12345, 7, mode_));
  ASSERT_TRUE(Calls(1));
  // 0x12345 is cut to its low 16 bits, 0x2345, and both modes travel high byte first: 23 45, then
  // 00 07, then four zero bytes. The explicit length 8 keeps the embedded zeros in the string.
  EXPECT_EQ(server_.requests().at(0).body, std::string("\x23\x45\x00\x07\x00\x00\x00\x00", 8));
  EXPECT_EQ(calls_[0], (std::vector<std::int32_t>{3, 0, 0x2345, 7}));
}

TEST_F(ShareLinkTest, ShareRightFollowsAcceptedRepliesOnly) {
  struct Step {
    const char* name;
    bool request;  // else release
    std::int32_t serverResult;
    bool silent;
    std::int32_t eResult;
    bool flagAfter;
  };
  // The rows build on each other, because the flag carries over. A refusal (server result 5)
  // arrives as -1 and a time-out as -2, and both leave the flag as the previous row set it.
  const Step steps[] = {
      {"request refused", true, 5, false, -1, false},
      {"request accepted", true, 0, false, 0, true},
      {"release refused", false, 5, false, -1, true},
      {"release accepted", false, 0, false, 0, false},
      {"request accepted again", true, 0, false, 0, true},
      {"release timed out", false, 0, true, -2, true},
  };
  // Counts the finished steps, so it is also the index of the row the current step will add.
  size_t n = 0;
  for (const Step& step : steps) {
    RoomServer::Script script = RoleReply(step.serverResult);
    script.neverAnswer = step.silent;
    server_.setScript(step.request ? 0x7B : 0x7D, script);
    const bool sent = step.request ? roles_->RequestShareRight(processor_, 3, request_)
                                   : roles_->ReleaseShareRight(processor_, 3, release_);
    ASSERT_TRUE(sent) << step.name;
    // n == 1 picks the first accepted request only. Nothing has been pumped since it was sent, so
    // it is still outstanding. The refused call must add no row, or the later steps would read the
    // wrong index.
    if (step.request && step.serverResult == 0 && n == 1) {
      // A second request while the first is outstanding: refused, the flag untouched.
      EXPECT_FALSE(roles_->RequestShareRight(processor_, 3, request_));
    }
    if (step.silent) {
      // Each second lets one resend reach the server; the tenth is the last.
      for (int i = 0; i < 12 && calls_.size() <= n; ++i) {
        // Taken before the clock moves, so that a resend arriving at once still counts as new.
        const size_t before = server_.requests().size();
        tmt_->advanceMs(1000);
        // The clock is manual but the traffic is real: waiting here keeps the next second from
        // passing before this resend has arrived.
        tmt_->runUntil([&] { return calls_.size() > n || server_.requests().size() > before; });
      }
    }
    ASSERT_TRUE(Calls(n + 1)) << step.name;
    EXPECT_EQ(calls_[n][1], step.eResult) << step.name;
    EXPECT_EQ(roles_->HasShareRight(), step.flagAfter) << step.name;
    ++n;
  }
}

}  // namespace

namespace {

// Records {eResult, 1 if a reply came with it, else 0} for each callback.
class LinkRecorder final : public IAVGCsCmdCallback {
 public:
  void OnCallback(std::int32_t eResult, tagCsCmdDataSend*, tagCsCmdDataReply* reply) override {
    results.push_back({eResult, reply != nullptr ? 1 : 0});
  }
  std::vector<std::vector<std::int32_t>> results;
};

TEST_F(ShareLinkTest, LinkedRoomBodiesRepliesAndTimeOut) {
  auto* link = new LinkRecorder;
  tag_bi_buf empty;
  // An empty auth buffer is refused before anything is sent, which is why the next call's body is
  // request 0 below.
  EXPECT_FALSE(roles_->ConnRoom(processor_, 1, 2, empty, link));

  // Zero ids still travel, each as a zero varint; an empty reply body fails.
  RoomServer::Script emptyReply;
  server_.setScript(0x209, emptyReply);
  tag_bi_buf auth(reinterpret_cast<const std::uint8_t*>("ok"), 2);
  ASSERT_TRUE(roles_->ConnRoom(processor_, 0, 0, auth, link));
  ASSERT_TRUE(tmt_->runUntil([&] { return link->results.size() == 1; }));
  // B2 01 is the key of field 22 (22 * 8 + 2 = 178) and 08 its length. Inside are field 1 = 0,
  // field 2 = 0 and field 3 = the two bytes "ok", 11 bytes in all.
  EXPECT_EQ(server_.requests().at(0).body,
            std::string("\xB2\x01\x08\x08\x00\x10\x00\x1A\x02ok", 11));
  EXPECT_EQ(link->results[0][0], -1);

  // CancelConnRoom without a link is sent all the same; a reply naming field 22 fails, 23 is
  // accepted.
  RoomServer::Script wrongField;
  wrongField.body = std::string("\xB2\x01\x00", 3);
  server_.setScript(0x20B, wrongField);
  ASSERT_TRUE(roles_->CancelConnRoom(processor_, link));
  ASSERT_TRUE(tmt_->runUntil([&] { return link->results.size() == 2; }));
  // BA 01 is the key of field 23 (23 * 8 + 2 = 186), here with length 0.
  EXPECT_EQ(server_.requests().at(1).body, std::string("\xBA\x01\x00", 3));
  EXPECT_EQ(link->results[1][0], -1);
  RoomServer::Script rightField;
  rightField.body = std::string("\xBA\x01\x00", 3);
  server_.setScript(0x20B, rightField);
  ASSERT_TRUE(roles_->CancelConnRoom(processor_, link));
  ASSERT_TRUE(tmt_->runUntil([&] { return link->results.size() == 3; }));
  EXPECT_EQ(link->results[2], (std::vector<std::int32_t>{0, 1}));

  // Ten tries 2000 ms apart, then -2; a second ConnRoom meanwhile is refused.
  RoomServer::Script silent;
  silent.neverAnswer = true;
  server_.setScript(0x209, silent);
  // Baseline for the count at the end, since the server keeps the earlier requests too.
  const size_t first = server_.requests().size();
  ASSERT_TRUE(roles_->ConnRoom(processor_, 5, 6, auth, link));
  EXPECT_FALSE(roles_->ConnRoom(processor_, 5, 6, auth, link));
  // Ten tries at 2000 ms span 20 seconds, so 25 steps of one second leave room to spare.
  for (int i = 0; i < 25 && link->results.size() < 4; ++i) {
    const size_t before = server_.requests().size();
    tmt_->advanceMs(1000);
    // Only every second step completes a 2000 ms interval, so only then is a resend or the final
    // callback worth waiting for; the other steps just drain.
    if (i % 2 == 1) {
      tmt_->runUntil([&] { return link->results.size() == 4 || server_.requests().size() > before; });
    } else {
      tmt_->drain();
    }
  }
  ASSERT_EQ(link->results.size(), 4u);
  EXPECT_EQ(link->results[3], (std::vector<std::int32_t>{-2, 0}));
  ASSERT_TRUE(server_.waitForRequests(first + 10));
  // Exactly ten also shows that the refused second ConnRoom sent nothing.
  EXPECT_EQ(server_.requests().size() - first, 10u);
  link->Release();
}

}  // namespace
