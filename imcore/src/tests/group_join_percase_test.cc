// Join, quit, dismiss and the sequence read against the scripted service: request bytes,
// reply handling and the message-side state they touch. One process per case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imcore/src/callbacks.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_msg_parts.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/utils.h"
#include "platform/MainLoop.h"
#include "proto/imcore/apply_join_group.pb.h"
#include "proto/imcore/get_group_info.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
namespace join_pb = morvane::im::im_service::apply_join_group;
namespace info_pb = morvane::im::im_service::get_group_info;

// Log of calls made on the message manager, shared by the tests through Take, which returns the
// entries and empties the log.
testing::Calls g_join_calls;
// The manager most recently built by the factory in SetUp. Tests use it to plant and read sequence
// cache entries.
std::shared_ptr<testing::RecordingMsgManager> g_join_mm;

struct JoinOutcome {
  bool called = false;
  int32_t code = 0;
  std::string text;
};

// Heap-allocated and freed by its own single answer, so the outcome it writes to has to outlive
// that answer.
class JoinCb final : public IGroupNotifyCallback {
 public:
  explicit JoinCb(JoinOutcome* out) : out_(out) {}
  void Done() override {
    out_->called = true;
    delete this;
  }
  void Fail(int32_t code, const std::string& text) override {
    out_->called = true;
    out_->code = code;
    out_->text = text;
    delete this;
  }

 private:
  JoinOutcome* out_;
};

// With sub false the reply has no sub-body, and status and key are ignored. An empty key is left
// unset rather than sent as an empty string.
std::string JoinReply(bool sub, uint32_t status, const std::string& key) {
  join_pb::RspBody rsp;
  if (sub) {
    rsp.mutable_subcmd_0x1()->set_apply_status(status);
    if (!key.empty()) rsp.mutable_subcmd_0x1()->set_long_polling_key(key);
  }
  return rsp.SerializeAsString();
}

std::string SeqReply(std::optional<uint32_t> latest, uint32_t read) {
  info_pb::RspBody rsp;
  // No value means no group record at all, while 0 means a record that explicitly says 0.
  // SequenceReadTable depends on this difference.
  if (latest) rsp.mutable_subcmd_0x1()->add_group_infos()->set_latest_msg_seq(*latest);
  rsp.mutable_subcmd_0x8()->mutable_self_info()->set_read_msg_seq(read);
  return rsp.SerializeAsString();
}

// "08 01 0A" → "08010a", as ToHexString writes bytes.
std::string JoinHex(const std::string& spaced) {
  std::string out;
  // The cast to unsigned char matters because tolower is undefined for negative values, which a
  // plain char can hold.
  for (char c : spaced)
    if (c != ' ') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

class GroupJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    testing::InstallFakeParts();
    // The factory is replaced before the core starts and alice logs in, so the manager made for
    // her is the recording one.
    UserParts::Update([](UserParts& p) {
      p.msg_manager = [](const std::string&) {
        g_join_mm = std::make_shared<testing::RecordingMsgManager>(&g_join_calls, false);
        return g_join_mm;
      };
    });
    peer_.Serve(*SharedEnv());
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("alice", "1001"));
    // Discards whatever login recorded, so each test's first Take shows only its own calls.
    g_join_calls.Take();
  }
  void TearDown() override {
    // Drops the test's reference first, so that it does not keep the manager alive past the core's
    // shutdown.
    g_join_mm.reset();
    IMCoreCtx::GetInstance().Shutdown();
  }
  void Answer(const std::string& cmd, const std::string& body) {
    peer_.Register(cmd, [body](const std::string&) { return ImServicePeer::Reply(body); });
  }
  // Hands a fresh callback to the operation and runs the loop until it answers. The operation must
  // pass that callback on exactly once, or the wait fails or freed memory is reached.
  JoinOutcome Run(const std::function<void(IGroupNotifyCallback*)>& op) {
    JoinOutcome out;
    op(new JoinCb(&out));
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called; }));
    return out;
  }
  GroupManager mgr_{"alice"};
  ImServicePeer peer_;
};

TEST_F(GroupJoinTest, JoinSendsItsBodyAndReadsTheSequences) {
  Answer(GroupManager::kApplyJoinCmd, JoinReply(true, 0, ""));
  Answer(GroupManager::kGetInfoCmd, SeqReply(50, 20));
  // The planted read sequence 30 is higher than the 20 the server reports. A read sequence does
  // not move backwards in an existing entry, so ending at 20 is possible only if the join dropped
  // the entry first.
  g_join_mm->GetGroupSeqCache().Update("g1", [](GroupSeqCache::Pair& p) { p.read = 30; });
  JoinOutcome out = Run([&](IGroupNotifyCallback* cb) { mgr_.ApplyJoinGroup("g1", "", cb); });
  EXPECT_TRUE(out.called);
  EXPECT_EQ(out.code, 0);
  ASSERT_EQ(peer_.Bodies(GroupManager::kApplyJoinCmd).size(), 1u);
  // Comparing raw bytes also pins fields that are present but empty or zero, which a comparison of
  // parsed values would miss.
  EXPECT_EQ(ToHexString(peer_.Bodies(GroupManager::kApplyJoinCmd)[0]),
            JoinHex("08 01 12 06 0A 02 67 31 12 00"));
  ASSERT_EQ(peer_.Bodies(GroupManager::kGetInfoCmd).size(), 1u);
  EXPECT_EQ(ToHexString(peer_.Bodies(GroupManager::kGetInfoCmd)[0]),
            JoinHex("08 09 12 08 0A 02 67 31 12 02 40 00 2A 08 0A 02 67 31 12 02 20 00"));
  // The join removed the entry first; the read then stored 49 and the read sequence 20.
  EXPECT_EQ(g_join_mm->GetGroupSeqCache().Get("g1"), (uint64_t{20} << 32) | 49);
  // The latest sequence is stored before the read sequence, and each is stored once.
  EXPECT_EQ(g_join_calls.Take(), (std::vector<std::string>{"latest:g1=49", "read:g1=20"}));
}

TEST_F(GroupJoinTest, JoinLogsItsStepsInOrder) {
  // Capturing has to begin before the join, or its first lines would be lost.
  std::shared_ptr<testing::LogLines> log = testing::CaptureLog();
  Answer(GroupManager::kApplyJoinCmd, JoinReply(true, 0, ""));
  Answer(GroupManager::kGetInfoCmd, SeqReply(5, 1));
  Run([&](IGroupNotifyCallback* cb) { mgr_.ApplyJoinGroup("g1", "", cb); });
  // Waits for the last expected step, so the copy below holds the complete run.
  ASSERT_TRUE(log->WaitContains("applyJoin group, GetMsgSeq succ"));
  std::vector<std::string> lines;
  {
    // Lines can still be added from elsewhere, so the copy is made under the log's lock and the
    // search then works on the copy.
    std::lock_guard<std::mutex> lock(log->mu);
    lines = log->lines;
  }
  // The update line shows 4 where the server sent 5: the number received is that of the next
  // message.
  const char* steps[] = {"cmd: group_open_svc.apply_join_group|req: 0801",
                         "JoinGroup|2-Send|Succ|group id=g1", "applyJoin group succ",
                         "update group seq: g1|svrseq: 4|readseq: 1",
                         "applyJoin group, GetMsgSeq succ"};
  // The position only moves forward, so a step logged too early is not found. Once one step is
  // missing, the position stays at the end and all later steps fail as well.
  size_t at = 0;
  for (const char* step : steps) {
    while (at < lines.size() && lines[at].find(step) == std::string::npos) ++at;
    EXPECT_LT(at, lines.size()) << step << " missing or out of order";
  }

  // A refused transport logs the failed send.
  peer_.Register(GroupManager::kApplyJoinCmd,
                 [](const std::string&) { return ImServicePeer::Failure(6012, "timeout"); });
  Run([&](IGroupNotifyCallback* cb) { mgr_.ApplyJoinGroup("g2", "", cb); });
  EXPECT_TRUE(log->WaitContains("JoinGroup|2-Send|Fail|group id=g2, code=6012, msg=timeout"));
}

TEST_F(GroupJoinTest, SequenceReadTable) {
  struct Row {
    const char* name;
    std::optional<uint32_t> latest;
    uint32_t read;
    int32_t code;
    // The whole cache entry in one number: the read sequence in the upper 32 bits and the latest
    // in the lower, so 30 and 41 is (30 << 32) | 41.
    uint64_t cached;
    // Only what changed is stored. 42 means latest 41, which equals the cached value, so nothing
    // is written; 50 gives 49 and is. Read 20 is ignored against 30, while 35 replaces it. A
    // latest of 0 must neither wrap below zero nor lower 41, and without a group record the read
    // of 99 is ignored too.
    std::vector<std::string> stored;
  };
  // Cached before each row: latest 41, read 30.
  const Row rows[] = {
      {"next is latest + 1", 42, 20, 0, (uint64_t{30} << 32) | 41, {}},
      {"latest moved", 50, 20, 0, (uint64_t{30} << 32) | 49, {"latest:g1=49"}},
      {"read grows", 42, 35, 0, (uint64_t{35} << 32) | 41, {"read:g1=35"}},
      {"no messages yet", 0, 0, 0, (uint64_t{30} << 32) | 41, {}},
      {"no group record", std::nullopt, 99, 6003, (uint64_t{30} << 32) | 41, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Earlier rows move the entry, so it is set back each time. Update does not show up in
    // g_join_calls, which keeps the comparison below exact.
    g_join_mm->GetGroupSeqCache().Update("g1", [](GroupSeqCache::Pair& p) {
      p.latest = 41;
      p.read = 30;
    });
    Answer(GroupManager::kGetInfoCmd, SeqReply(row.latest, row.read));
    // A separate flag is needed because code 0 is also the successful result.
    bool answered = false;
    int32_t code = 0;
    mgr_.GetMsgSeq(
        "g1", [&] { answered = true; },
        [&](int32_t c, const std::string&) { answered = true, code = c; });
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return answered; }));
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(g_join_mm->GetGroupSeqCache().Get("g1"), row.cached);
    EXPECT_EQ(g_join_calls.Take(), row.stored);
  }
}

TEST_F(GroupJoinTest, JoinOutcomesByReply) {
  struct Row {
    const char* name;
    std::string reply;
    std::vector<std::string> calls;
    // Zero in each row: a long-polling key, a pending approval or a missing sub-body all end the
    // join without a sequence read. Status 0 without a key does lead to one, as the first test
    // shows.
    size_t seqReads;
  };
  const Row rows[] = {
      {"long-polling key", JoinReply(true, 0, "K1"), {"longpoll:g1=K1"}, 0},
      {"awaiting approval", JoinReply(true, 1, ""), {}, 0},
      {"no sub-body", JoinReply(false, 0, ""), {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Planted so that its absence below proves the join removed it, even when the reply only says
    // that approval is pending.
    g_join_mm->GetGroupSeqCache().Update("g1", [](GroupSeqCache::Pair& p) { p.latest = 7; });
    Answer(GroupManager::kApplyJoinCmd, row.reply);
    // The peer's list of bodies grows across rows, so the difference is what counts.
    const size_t before = peer_.Bodies(GroupManager::kGetInfoCmd).size();
    JoinOutcome out =
        Run([&](IGroupNotifyCallback* cb) { mgr_.ApplyJoinGroup("g1", "let me in", cb); });
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(g_join_calls.Take(), row.calls);
    EXPECT_FALSE(g_join_mm->GetGroupSeqCache().Has("g1"));
    EXPECT_EQ(peer_.Bodies(GroupManager::kGetInfoCmd).size() - before, row.seqReads);
  }
}

TEST_F(GroupJoinTest, FailuresReachTheCallerAndChangeNothing) {
  // This entry must survive the refusal; a successful join would remove it.
  g_join_mm->GetGroupSeqCache().Update("g1", [](GroupSeqCache::Pair& p) { p.latest = 7; });
  join_pb::RspBody refused;
  refused.mutable_result()->set_code(10013);
  refused.mutable_result()->set_error_message("already group member");
  Answer(GroupManager::kApplyJoinCmd, refused.SerializeAsString());
  JoinOutcome a = Run([&](IGroupNotifyCallback* cb) { mgr_.ApplyJoinGroup("g1", "", cb); });
  EXPECT_EQ(a.code, 10013);
  EXPECT_EQ(a.text, "already group member");
  EXPECT_TRUE(g_join_mm->GetGroupSeqCache().Has("g1"));

  Answer(GroupManager::kQuitCmd, "\xff\xff\xff");
  JoinOutcome b = Run([&](IGroupNotifyCallback* cb) { mgr_.QuitGroup("g1", cb); });
  EXPECT_EQ(b.code, 6001);
  EXPECT_EQ(b.text, "parse resp failed");

  Answer(GroupManager::kGetInfoCmd, "\xff\xff\xff");
  int32_t code = 0;
  std::string text;
  // The success closure may be null. Waiting for a non-zero code is enough here because the
  // garbage reply can only end in a failure.
  mgr_.GetMsgSeq("g1", nullptr, [&](int32_t c, const std::string& t) { code = c, text = t; });
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return code != 0; }));
  EXPECT_EQ(text, "ParseFromArray failed");

  peer_.Register(GroupManager::kDestroyCmd,
                 [](const std::string&) { return ImServicePeer::Failure(6012, "timeout"); });
  JoinOutcome c = Run([&](IGroupNotifyCallback* cb) { mgr_.DeleteGroup("g1", cb); });
  EXPECT_EQ(c.code, 6012);
  // Covers the refused join, the unreadable quit and sequence replies and the failed dismiss
  // together: none of them touched the message side.
  EXPECT_TRUE(g_join_calls.Take().empty());

  // After logout the request fails at once, before the call returns.
  IMCoreCtx::GetInstance().UnInitUser("alice");
  JoinOutcome d;
  mgr_.ApplyJoinGroup("g1", "", new JoinCb(&d));
  // Checked without running the loop, so the answer must have come inside ApplyJoinGroup.
  EXPECT_TRUE(d.called);
  EXPECT_EQ(d.code, 6014);
}

TEST_F(GroupJoinTest, QuitDeletesTheSessionDismissKeepsIt) {
  Answer(GroupManager::kQuitCmd, "");  // an empty reply is an empty RspBody: success
  Answer(GroupManager::kDestroyCmd, "");
  EXPECT_EQ(Run([&](IGroupNotifyCallback* cb) { mgr_.QuitGroup("g1", cb); }).code, 0);
  EXPECT_EQ(ToHexString(peer_.Bodies(GroupManager::kQuitCmd)[0]), JoinHex("0A 02 67 31"));
  // The comparison is exact, so it fixes the order too: the session goes with its messages, then
  // the cached group, then its long polling.
  EXPECT_EQ(g_join_calls.Take(),
            (std::vector<std::string>{"delsess:2:g1:msgs", "forget:g1", "quitpoll:g1"}));
  EXPECT_EQ(Run([&](IGroupNotifyCallback* cb) { mgr_.DeleteGroup("g2", cb); }).code, 0);
  EXPECT_EQ(ToHexString(peer_.Bodies(GroupManager::kDestroyCmd)[0]), JoinHex("0A 02 67 32"));
  // No session deletion appears, and the order is the reverse of quitting: long polling ends
  // before the group is forgotten.
  EXPECT_EQ(g_join_calls.Take(), (std::vector<std::string>{"quitpoll:g2", "forget:g2"}));
  // A null callback drops the outcome.
  EXPECT_TRUE(mgr_.QuitGroup("g1", nullptr));
  // Without a callback the second quit request at the peer is the sign that the call went out; the
  // first came from the start of the test.
  ASSERT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return peer_.Bodies(GroupManager::kQuitCmd).size() == 2; }));
}

}  // namespace
}  // namespace imcore
