// The member list and the view requests against a loopback interface server: the member table
// with and without the caller in it, a server code passed through, member counts the body cannot
// hold, the view body, the room logic's one-request-at-a-time rule with its saved requests, and
// the view time-out with its node. Time-outs run on the manual process clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/ShareRightAndWorkMode.h"
#include "av/engine/tests/support/FakeRoomLogic.h"
#include "av/engine/tests/support/LogCapture.h"
#include "avbase/arch/xpnet.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avbase_test::TestMainThread;
using peer::room::RoomServer;

// Runs the member fetch (0x0B) and the view request (0x13) over a TCP connection to a loopback
// RoomServer, whose script for a command decides the reply. The fixture connects one processor and
// waits until it is ready; commands go out through it, and recorders keep what their callbacks
// report. As answers arrive asynchronously, the tests wait on a condition before they compare
// results and the request bytes the server received. The view test also steps the manual clock
// through the retries to reach the time-out. The codec test needs no connection.
constexpr std::uint64_t kMvUin = 0x0000000700000005ull;

// Layout: the words 1 and seq, a 2-byte count, 10 bytes per member (8 uin, flag, client type) and
// a closing word 3. One member makes 8 + 2 + 10 + 4 = 24 bytes, which the cut-off rows of the
// codec test rely on.
std::string MemberTable(std::uint32_t seq, const std::vector<std::uint64_t>& uins) {
  std::string body = peer::room::BigEndianWords({1, seq});
  body.push_back(static_cast<char>(uins.size() >> 8));
  body.push_back(static_cast<char>(uins.size()));
  for (std::uint64_t uin : uins) {
    for (int i = 7; i >= 0; --i) body.push_back(static_cast<char>(uin >> (8 * i)));
    body.push_back('\x01');  // flag
    body.push_back('\x02');  // client type
  }
  return body + peer::room::BigEndianWords({3});
}

class FetchRecorder final : public Cs0x0B_0x0C::IFetchCallback {
 public:
  void OnFetch(std::int32_t eResult, Cs0x0B_0x0C::tagDataReply* reply) override {
    std::lock_guard<std::mutex> lock(mu);
    // One row per answer: eResult, return code, new sequence, member count. Without a reply the
    // last three become 1, -1, -1.
    results.push_back({eResult, reply != nullptr ? reply->nRetCode : 1,
                       reply != nullptr ? static_cast<std::int32_t>(reply->dwNewSeq) : -1,
                       reply != nullptr ? static_cast<std::int32_t>(reply->vecMembers.GetCount())
                                        : -1});
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return results.size();
  }
  std::mutex mu;
  std::vector<std::vector<std::int32_t>> results;
};

class ViewRecorder final : public IAVGRequestViewCallback {
 public:
  void OnRequestView(IAVGRequestViewCallback* self, std::int32_t eResult,
                     Cs0x13_0x14::tagDataReply*) override {
    results.push_back(eResult);
    // Tells whether the latest call passed this very object as its first argument.
    sawSelf = self == this;
  }
  std::vector<std::int32_t> results;
  bool sawSelf = false;
};

class MembersViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmt_ = &TestMainThread::get();
    node_ = std::make_shared<avengine_test::RecordingNodeRecord>();
    // The registry outlives the test, so TearDown has to remove this entry again.
    platform::ComponentRegistry::instance().put<IAVNodeRecord>(kAVNodeRecordName, node_);
    AVGAPI_SetSDKEnv(kMvUin, 7, 1, xp::strutf16(), 1);
    room_ = new tagRoomInfo;
    room_->dwRoomID = 3;
    // Has to name the same uin and room as the SDK environment and room_ above.
    server_.setTarget(kMvUin, 3);
    std::vector<tagCsServerEntry> entries(1);
    entries[0].dwIP = xpnet_inet_addr("127.0.0.1");
    entries[0].wPort = server_.tcpPort();
    entries[0].cTCP = 1;
    logic_ = new avengine_test::FakeRoomLogic(entries, room_);
    ASSERT_TRUE(logic_->CreateCsProcessor(&processor_));
    ASSERT_TRUE(processor_->Connect());
    // The connection comes up asynchronously; the tests send right away and need it in state 2
    // first.
    ASSERT_TRUE(tmt_->runUntil([&] { return processor_->GetCsState() == 2; }));
  }
  void TearDown() override {
    processor_->Release();
    logic_->Detach();
    // Waits until the test holds the last reference, so that whatever still uses the logic lets go
    // of it before the final release.
    tmt_->runUntil([&] { return logic_->GetRefCountForTesting() == 1; });
    logic_->Release();
    room_->Release();
    platform::ComponentRegistry::instance().remove(kAVNodeRecordName);
  }

  // Declared first, so it is built before the other members and destroyed after them.
  avengine_test::LogCapture log_;
  TestMainThread* tmt_ = nullptr;
  std::shared_ptr<avengine_test::RecordingNodeRecord> node_;
  RoomServer server_;
  tagRoomInfo* room_ = nullptr;
  avengine_test::FakeRoomLogic* logic_ = nullptr;
  IAVGCsProcessor* processor_ = nullptr;
};

TEST_F(MembersViewsTest, FetchAllTable) {
  struct Row {
    const char* name;
    std::int32_t serverResult;
    std::string body;
    std::vector<std::int32_t> expected;  // eResult, nRetCode, new seq, members
    int selfMissingLines;
  };
  // The missing-caller line is expected only for a successful table that has members. An empty
  // table and a -15 answer stay silent, although the -15 table is still decoded: sequence 12, one
  // member.
  const Row rows[] = {
      {"without the caller", 0, MemberTable(9, {0x10, 0x11}), {0, 0, 9, 2}, 1},
      {"with the caller", 0, MemberTable(10, {0x10, kMvUin}), {0, 0, 10, 2}, 0},
      {"empty table", 0, MemberTable(11, {}), {0, 0, 11, 0}, 0},
      {"no change (-15)", -15, MemberTable(12, {0x10}), {0, -15, 12, 1}, 0},
  };
  auto* fetch = new FetchRecorder;
  size_t n = 0;
  for (const Row& row : rows) {
    // A job per row: its completion runs on the network thread, which may still be finishing
    // the previous one when the test thread would start the next.
    auto* job = new Cs0x0B_0x0C::CCsCmdJob;
    job->SetCsProcessor(processor_);
    RoomServer::Script script;
    script.result = static_cast<std::uint32_t>(row.serverResult);
    script.body = row.body;
    server_.setScript(0x0B, script);
    // The capture accumulates over the rows, so only the difference belongs to this row.
    const int before = log_.Count("SelfUin is not found in Cs0x0B_0x0C ReplyData");
    ASSERT_TRUE(job->FetchAll(7, fetch)) << row.name;
    ASSERT_TRUE(tmt_->runUntil([&] { return fetch->Count() == n + 1; })) << row.name;
    EXPECT_EQ(fetch->results[n], row.expected) << row.name;
    EXPECT_EQ(log_.Count("SelfUin is not found in Cs0x0B_0x0C ReplyData") - before,
              row.selfMissingLines)
        << row.name;
    // The body is one word, the 7 given to FetchAll. Each row sends one request, so row n finds
    // its own at index n.
    EXPECT_EQ(server_.requests().at(n).body, peer::room::BigEndianWords({7})) << row.name;
    ++n;
    job->Release();
  }
  fetch->Release();
}

TEST(MembersViewsCodec, MemberCountBeyondTheBodyFailsBeforeAnyEntry) {
  struct Row {
    const char* name;
    std::string body;
    bool ok;
  };
  std::string huge = peer::room::BigEndianWords({1, 2});
  // The 30 bytes could hold three members of 10 bytes, yet none is expected: the count has to be
  // checked against the body before the first entry is made.
  huge += std::string("\xFF\xFF", 2) + std::string(30, '\0');
  // 15 bytes end in the middle of the member's uin (8 + 2 + 5); 20 bytes hold the whole member but
  // lack the closing word.
  const Row rows[] = {
      {"65535 members in 30 bytes", huge, false},
      {"one member cut short", MemberTable(1, {5}).substr(0, 15), false},
      {"no value 3", MemberTable(1, {5}).substr(0, 20), false},
      {"whole", MemberTable(1, {5}), true},
  };
  for (const Row& row : rows) {
    Cs0x0B_0x0C::CCmdCodec codec;
    tag_pt_obj* record = nullptr;
    EXPECT_EQ(codec.DecodeRecord(reinterpret_cast<const std::uint8_t*>(row.body.data()),
                                 static_cast<std::uint32_t>(row.body.size()), &record, nullptr),
              row.ok)
        << row.name;
    auto* reply = dynamic_cast<Cs0x0B_0x0C::tagDataReply*>(record);
    if (std::string(row.name) == "65535 members in 30 bytes") {
      // Even the failed decode has to hand back its record here, otherwise the empty member list
      // could not be checked.
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(reply->vecMembers.GetCount(), 0u);
    }
    if (record != nullptr) record->Release();
  }
}

TEST_F(MembersViewsTest, RequestViewsOneAtATimeWithTheirSavesAndTimeOut) {
  CRoomRoleCommands commands;
  auto* view = new ViewRecorder;
  std::vector<std::pair<std::uint32_t, bool>> saves;  // (count, sent before the save)
  auto save = [&](const tagAVGView*, std::uint32_t count, std::uint32_t, IAVGRequestViewCallback*) {
    saves.emplace_back(count, !server_.requests().empty());
  };
  RoomServer::Script silent;
  // Keeps the first request outstanding, which both the refusals and the time-out below need.
  silent.neverAnswer = true;
  server_.setScript(0x13, silent);

  // Count 0 and no views: the body is the count and the flags, 6 bytes.
  ASSERT_TRUE(commands.RequestView(processor_, nullptr, 0, 7, view, save));
  ASSERT_EQ(saves.size(), 1u);  // the first request is saved after it went out
  ASSERT_TRUE(server_.waitForRequests(1));
  // A 2-byte count of 0 and the 4-byte flags 7. The length is given because the text contains zero
  // bytes.
  EXPECT_EQ(server_.requests()[0].body, std::string("\0\0\0\0\0\x07", 6));
  // While it is outstanding: refused, nothing saved.
  tagAVGView one;
  one.u64Uin = 0x42;
  one.wHeight = 240;
  one.wWidth = 320;
  one.cView = 1;
  one.reserve = 9;
  EXPECT_FALSE(commands.RequestView(processor_, &one, 1, 3, view, save));
  EXPECT_EQ(saves.size(), 1u);
  // A count of 2 without any views is refused as well.
  EXPECT_FALSE(commands.RequestView(processor_, nullptr, 2, 3, view, save));

  // Ten tries, then -2 and the node.
  for (int i = 0; i < 12 && view->results.empty(); ++i) {
    // Each round moves the clock one second and then waits for a resend or the final result, so
    // the clock does not run ahead of the retries. Twelve rounds leave two to spare over the ten
    // tries.
    const size_t before = server_.requests().size();
    tmt_->advanceMs(1000);
    tmt_->runUntil([&] { return !view->results.empty() || server_.requests().size() > before; });
  }
  ASSERT_EQ(view->results, (std::vector<std::int32_t>{-2}));
  EXPECT_TRUE(view->sawSelf);
  EXPECT_TRUE(node_->Has(22000, 22200, 1005));

  // Later requests are saved before they are sent.
  RoomServer::Script answer;
  answer.body = std::string(4, '\0');
  server_.setScript(0x13, answer);
  // The retries above are in the list too, so the next request is found by the count taken before
  // it is sent.
  const size_t sentBefore = server_.requests().size();
  // Accepted again, because the time-out ended the outstanding request.
  ASSERT_TRUE(commands.RequestView(processor_, &one, 1, 3, view, save));
  ASSERT_EQ(saves.size(), 2u);
  ASSERT_TRUE(tmt_->runUntil([&] { return view->results.size() == 2; }));
  EXPECT_EQ(view->results[1], 0);
  // Count 1, uin 0x42, height 00F0 (240), width 0140 (320), view 1, reserve 9, flags 3: 2 + 8 + 2
  // + 2 + 1 + 4 + 4 = 23 bytes. Height goes before width.
  EXPECT_EQ(server_.requests().at(sentBefore).body,
            std::string("\0\x01\0\0\0\0\0\0\0\x42\0\xF0\x01\x40\x01\0\0\0\x09\0\0\0\x03", 23));
  view->Release();
}

}  // namespace
