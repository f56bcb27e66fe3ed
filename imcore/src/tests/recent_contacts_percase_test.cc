// Recent contacts fetched by the login sync and merged into the conversations, and the
// removal request, against the scripted service. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/recent_contact_task.h"
#include "imcore/src/tests/support/login_sync_fixture.h"
#include "proto/imcore/msg_remove.pb.h"

namespace imcore {
namespace {

// The added accounts let every row of EdgeCases log in as a different user, so a conversation
// stored for one row cannot satisfy the checks of another.
class RecentContactsTest : public testing::LoginSyncFixture {
 protected:
  static constexpr uint64_t kDave = 4004, kErin = 5005, kFred = 6006, kGina = 7007;

  void SetUp() override {
    LoginSyncFixture::SetUp();
    // kStranger is left out of this table on purpose: the row "peer without identifier" needs a
    // sender that the conversion cannot name.
    peer_.ServeIdConversion({{"alice", kAlice},
                             {"bob", kBob},
                             {"carol", kCarol},
                             {"dave", kDave},
                             {"erin", kErin},
                             {"fred", kFred},
                             {"gina", kGina}});
  }
  // With automatic read reports on, the sync pass keeps the cached read times.
  bool LoginWithRecent(const std::string& id, uint64_t tinyid, bool auto_report = false) {
    UserConfig config;
    config.auto_report = auto_report;
    config.recent_contact = true;
    config.recent_contact_notify = true;
    return Login(id, std::to_string(tinyid), config);
  }
};

// Each row logs in its own user, scripts one recent item, runs the login sync and compares the
// conversation that results. A row with type 0 still expects its refresh, but no message.
TEST_F(RecentContactsTest, EdgeCases) {
  // The cached read time of one row is this value minus 100, so its unread result rests on the
  // message being newer than that.
  const uint32_t now = static_cast<uint32_t>(IMCoreCtx::GetInstance().GetTime());
  struct Row {
    const char* what;
    const char* user;
    uint64_t self;
    uint64_t item_type;
    QueuedMsg msg;
    // Zero writes no cache entry and also keeps automatic read reports off at login.
    uint64_t cached_read;  // the C2C read time cached for the peer before the fetch
    int32_t type;          // conversation expected (0: none)
    std::string sid;
    bool read;  // converted as read
    uint64_t flag;
    const char* log;
  };
  auto msg = [&](uint32_t type, uint32_t sub, uint64_t from, uint64_t to) {
    QueuedMsg m;
    m.type = type;
    m.sub = sub;
    m.from = from;
    m.to = to;
    m.seq = 9;
    m.random = 99;
    m.text = "last";
    return m;
  };
  // Item type and message type have to agree: item type 2 with message type 564 gives the group
  // class1, while item type 2 with 561 gives no conversation and only a log line.
  std::vector<Row> rows = {
      {"new one-to-one, no cached read time: read up to now", "alice", kAlice, 1,
       msg(561, 6, kBob, kAlice), 0, 1, "bob", true, 1, "RecentC2C Message"},
      {"new one-to-one, cached read time before it: unread", "bob", kBob, 1,
       msg(561, 6, kCarol, kBob), now - 100, 1, "carol", false, 1, "RecentC2C Message"},
      {"group", "carol", kCarol, 2, msg(564, 6, kDave, 0), 0, 2, "class1", false, 0,
       "RecentGrp Message"},
      {"group item of another message type", "dave", kDave, 2, msg(561, 6, kErin, kDave), 0, 0, "",
       false, 0, "SyncRecentContact group_id empty"},
      {"sub type not taken", "erin", kErin, 1, msg(561, 0x20, kFred, kErin), 0, 0, "", false, 0,
       nullptr},
      {"unknown conversation type", "fred", kFred, 3, msg(561, 6, kGina, kFred), 0, 0, "", false, 0,
       nullptr},
      {"peer without identifier", "gina", kGina, 1, msg(561, 6, kStranger, kGina), 0, 0, "", false,
       0, "RecentUser identifier empty"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Only bob's row passes true here. Its read time has to be cached after the login and before
    // the sync that compares it with the message.
    ASSERT_TRUE(LoginWithRecent(row.user, row.self, row.cached_read != 0));
    if (row.cached_read)
      Manager(row.user)->GetC2CReadedTimeCache().Update(row.sid, row.cached_read);
    const uint64_t peer = row.msg.from;
    // No row expects "c" as its conversation, so a merge that took the name from this string would
    // fail the lookup below.
    sync_.SetRecent(row.user, row.item_type, peer, "c", Wire(row.msg));
    ASSERT_TRUE(LoginSync(row.user));
    EXPECT_EQ(Notify(row.user).refreshes.load(), 1);
    if (row.log) EXPECT_TRUE(log_->Contains(row.log));
    // Such a row has no conversation name to look up, so it ends once the listener is known to
    // have received nothing.
    if (row.type == 0) {
      EXPECT_TRUE(Fresh(row.user).empty());
      continue;
    }
    std::vector<MsgPtr> stored = Stored(row.user, row.type, row.sid);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->record().flag(), row.flag);
    // Read state is compared for one-to-one conversations only; the value in the group row is not
    // checked.
    if (row.type == 1) EXPECT_EQ(stored[0]->record().is_read(), row.read);
    EXPECT_EQ(Fresh(row.user).size(), 1u);
  }
}

// The same scripted item is fetched by two syncs. The counts are cumulative, so a duplicate merged
// by the second one would turn 1 into 2.
TEST_F(RecentContactsTest, StoredLastMessageAddsNothing) {
  ASSERT_TRUE(LoginWithRecent("alice", kAlice));
  QueuedMsg m;
  m.text = "last";
  sync_.SetRecent("alice", 1, kBob, "bob", Wire(m));
  ASSERT_TRUE(LoginSync("alice"));
  ASSERT_EQ(Fresh("alice").size(), 1u);
  ASSERT_TRUE(LoginSync("alice", 2));
  EXPECT_EQ(Fresh("alice").size(), 1u);
  EXPECT_EQ(Stored("alice", 1, "bob").size(), 1u);
  EXPECT_TRUE(log_->Contains("Check C2C MessageExist Message"));
}

// Alice has no contact scripted and bob's answer is refused with code 4321. Both syncs must still
// finish with one refresh and leave the session cache empty.
TEST_F(RecentContactsTest, EmptyOrRefusedAnswersMergeNothing) {
  struct Row {
    const char* user;
    uint64_t self;
    bool fail;
    const char* log;
  } rows[] = {
      {"alice", kAlice, false, nullptr},
      {"bob", kBob, true, "resp fail code:4321 info:no contacts display:display no contacts"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.user);
    ASSERT_TRUE(LoginWithRecent(row.user, row.self));
    // A contact is scripted even for the refused answer; without it, zero sessions would not show
    // that the refusal stopped the merge.
    if (row.fail) {
      QueuedMsg m;
      m.from = kCarol;
      m.to = row.self;
      sync_.SetRecent(row.user, 1, kCarol, "carol", Wire(m));
      sync_.FailNextRecent(4321, "no contacts");
    }
    ASSERT_TRUE(LoginSync(row.user));
    EXPECT_EQ(Notify(row.user).refreshes.load(), 1);
    EXPECT_EQ(Manager(row.user)->GetSessionCache().GetSessionCount(), 0u);
    if (row.log) EXPECT_TRUE(log_->Contains(row.log));
  }
}

TEST_F(RecentContactsTest, RemovalSendsOnlyWithKeys) {
  ASSERT_TRUE(Login("alice", "1001"));
  auto run = [&](int keys) {
    // The keys are filled in before work() starts the task, and the pointer is not used after that
    // call.
    auto* task = new MsgRemoveTask("alice");
    for (int i = 0; i < keys; ++i) {
      auto* k = task->request().add_keys();
      k->set_from_tinyid(kBob);
      k->set_to_tinyid(kAlice);
      // Sequence numbers start at 1, so run(2) makes keys 1 and 2, and the check on removals[0][1]
      // also proves their order.
      k->set_seq(static_cast<uint32_t>(i + 1));
      k->set_random(7);
    }
    task->work();
    // Settling first matters for run(0), whose check that nothing was sent would otherwise look
    // too early. A failed ASSERT leaves only this lambda, not the test.
    ASSERT_TRUE(Settle("alice", [] { return true; }));
  };
  run(0);
  EXPECT_TRUE(peer_.Bodies("im_open_msg.msg_remove").empty()) << "nothing to remove, nothing sent";
  run(2);
  // Exactly one removal is awaited, so both keys must travel in a single request.
  ASSERT_TRUE(
      platform::MainLoop::instance().runUntil([&] { return sync_.removals("alice").size() == 1; }));
  auto removals = sync_.removals("alice");
  ASSERT_EQ(removals[0].size(), 2u);
  EXPECT_EQ(removals[0][1].seq, 2u);
  EXPECT_EQ(removals[0][1].from, kBob);
}

}  // namespace
}  // namespace imcore
