// The joined-group list task: the filter it asks with, the records it builds and the local
// state it keeps in step (long polling, stale group conversations). One process per case.
#include <gtest/gtest.h>

#include <atomic>

#include "imcore/src/callbacks.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/groups/group_manager_task.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_msg_parts.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/utils.h"
#include "platform/MainLoop.h"
#include "proto/imcore/get_group_list.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
namespace list_pb = morvane::im::im_service::get_group_list;

// One log for the whole process, created on first use. It keeps its entries between steps, so a
// test has to clear it before comparing again.
std::vector<std::string>& listCalls() {
  static std::vector<std::string> c;
  return c;
}
// Atomic because the test writes it while the core may read it through ListAssistant on another
// thread.
std::atomic<uint64_t> g_list_flags{0};

// Conversations (type, id) in this order; deletions and long polling recorded.
class ListMsgManager final : public testing::QueuedMsgManager {
 public:
  // The queues are stopped here because sessions is destroyed before the base destructor runs, and
  // queued work could otherwise still reach it.
  ~ListMsgManager() override { StopQueues(); }
  bool Init(bool, std::function<void()> on_ready, Fail) override {
    // The queues have to run before the ready notice is posted.
    StartQueues();
    PostReady(std::move(on_ready));
    return true;
  }
  uint32_t GetSessionCount() override { return static_cast<uint32_t>(sessions.size()); }
  // Builds a new node from the stored pair on each call, and returns null for an index past the
  // end.
  SessionPtr GetSessionByIndex(uint32_t i) override {
    if (i >= sessions.size()) return nullptr;
    pb::Session s;
    s.set_type(sessions[i].first);
    s.set_sid(sessions[i].second);
    return std::make_shared<SessionNode>("alice", s);
  }
  // Logs the request even if nothing matches, then removes the first entry with both the same type
  // and id. Later entries move down one index, so a caller walking by index would skip the next
  // conversation if it stepped on after a deletion.
  bool DeleteSession(int32_t type, const std::string& sid, bool with_msgs) override {
    listCalls().push_back("delete:" + std::to_string(type) + ":" + sid);
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
      if (it->first == type && it->second == sid) {
        sessions.erase(it);
        // erase invalidates the iterator, so the loop must not continue.
        break;
      }
    }
    return true;
  }
  void JoinLongPollingGroup(const std::string& g, const std::string& key) override {
    listCalls().push_back("poll:" + g + "=" + key);
  }
  void RemoveGrpCache(const std::string& g) override { listCalls().push_back("forget:" + g); }
  // Type 2 is a group and type 1 a one-to-one conversation. old1 exists as both, so a deletion by
  // id alone would show. old1 and old2 are adjacent to expose an index skipped after a deletion.
  std::vector<std::pair<int32_t, std::string>> sessions = {
      {2, "old1"}, {2, "old2"}, {1, "kept"}, {2, "g1"}, {1, "old1"}};
};

// A joined-group cache that asks for the flags of `g_list_flags` and two custom keys.
class ListAssistant final : public IGroupAssistant {
 public:
  void ApplySettings(bool, uint64_t, const std::vector<std::string>&, uint64_t,
                     const std::vector<std::string>&) override {}
  void SetListener(std::shared_ptr<IGroupAssistantCallback>) override {}
  bool HasGroup(const std::string&) override { return false; }
  void OnGroupAdd(const std::string&) override {}
  // Supplies the flags and custom keys for the full list; the test changes the flags between calls
  // through g_list_flags.
  void GroupInfoRequest(uint64_t* flags, std::vector<std::string>* custom) override {
    *flags = g_list_flags.load();
    *custom = {"k1", "k2"};
  }
};

struct ListOutcome {
  bool called = false;
  std::vector<GroupBaseInfo> groups;
  int32_t code = 0;
  std::string text;
};

// Deletes itself after its one answer, so it must be created with new.
class ListCb final : public IGroupListCallback {
 public:
  explicit ListCb(ListOutcome* out) : out_(out) {}
  void Done(const std::vector<GroupBaseInfo>& g) override {
    out_->called = true;
    // Copies the groups, because the reference is only lent for the duration of the call.
    out_->groups = g;
    delete this;
  }
  void Fail(int32_t code, const std::string& text) override {
    out_->called = true;
    out_->code = code;
    out_->text = text;
    delete this;
  }

 private:
  ListOutcome* out_;
};

std::string listHex(const std::string& spaced) {
  std::string out;
  // The same unsigned char cast as in JoinHex, for the same reason.
  for (char c : spaced)
    if (c != ' ') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// Runs the list as its child and reads what it left: the groups and the error.
class ListParent final : public IMCoreTask {
 public:
  explicit ListParent(std::atomic<bool>* done) : IMCoreTask("alice"), list_("alice"), done_(done) {}
  // Entered again each time the task is resumed. The first pass links the child and moves
  // resume_point_ to 1, so a later pass goes straight to the wait and does not set the child up
  // twice.
  int run() override {
    if (resume_point_ == 0) {
      list_.set_parent(this);
      resume_point_ = 1;
    }
    const int r = AwaitChild(list_);
    // 0 means the child has not finished yet; run is entered again later and repeats the await.
    if (r == 0) return kRunSuspended;
    // Copied to static fields, which the test can still read once the task and its embedded child
    // are gone.
    seen_groups = list_.groups.size();
    seen_code = list_.error_code();
    // Stored last: the main loop polls this atomic flag, and seeing it true guarantees that the
    // two values above are visible.
    done_->store(true);
    return Finish();
  }
  // Shared by all instances, so each run overwrites the result of the one before.
  static size_t seen_groups;
  static int32_t seen_code;

 private:
  GetGroupListTask list_;
  std::atomic<bool>* done_;
};
size_t ListParent::seen_groups = 0;
int32_t ListParent::seen_code = 0;

class GroupListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    testing::InstallFakeParts();
    UserParts::Update([](UserParts& p) {
      // Must be in place before login, so that alice gets the manager with the prepared
      // conversations.
      p.msg_manager = [](const std::string&) { return std::make_shared<ListMsgManager>(); };
      p.group_assistant = [](const std::string&) { return std::make_unique<ListAssistant>(); };
    });
    peer_.Serve(*SharedEnv());
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("alice", "1001"));
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  void Answer(const std::string& body) {
    peer_.Register(GroupManager::kListCmd,
                   [body](const std::string&) { return ImServicePeer::Reply(body); });
  }
  ListOutcome List(bool seq_only) {
    ListOutcome out;
    mgr_.GetGroupList(seq_only, new ListCb(&out));
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called; }));
    return out;
  }
  // Reads the most recent request only, and returns a copy because req is local.
  list_pb::GroupBaseInfo LastFilter() {
    list_pb::ReqBody req;
    EXPECT_TRUE(req.ParseFromString(peer_.Bodies(GroupManager::kListCmd).back()));
    return req.subcmd_0x1().base_info_filter();
  }
  GroupManager mgr_{"alice"};
  ImServicePeer peer_;
};

TEST_F(GroupListTest, SeqOnlyFilterBytes) {
  Answer("");  // no sub-body: refused below
  ListOutcome out = List(true);
  // at throws if no request was sent, so the test fails there instead of reading past the end.
  EXPECT_EQ(ToHexString(peer_.Bodies(GroupManager::kListCmd).at(0)),
            listHex("08 01 12 0F 0A 0D 0A 00 28 01 38 01 A2 01 04 18 00 20 01"));
  // A success without the list fails and deletes nothing.
  EXPECT_EQ(out.code, 6001);
  EXPECT_EQ(out.text, "parse rsp failed");
  // Had the missing list been taken for an empty one, all four group conversations would have been
  // deleted as stale.
  EXPECT_TRUE(listCalls().empty());
}

TEST_F(GroupListTest, FilterFieldsByFlag) {
  struct Row {
    // A pointer to the generated has_ function, which lets one loop test a different field for
    // each row.
    uint64_t flag;
    bool (list_pb::GroupBaseInfo::*has)() const;
  };
  const Row rows[] = {{0x1, &list_pb::GroupBaseInfo::has_group_name},
                      {0x2, &list_pb::GroupBaseInfo::has_create_time},
                      {0x4, &list_pb::GroupBaseInfo::has_owner_tiny_id},
                      {0x10, &list_pb::GroupBaseInfo::has_last_info_time},
                      {0x40, &list_pb::GroupBaseInfo::has_last_msg_time},
                      {0x100, &list_pb::GroupBaseInfo::has_member_num},
                      {0x200, &list_pb::GroupBaseInfo::has_max_member_num},
                      {0x400, &list_pb::GroupBaseInfo::has_notification},
                      {0x800, &list_pb::GroupBaseInfo::has_introduction},
                      {0x1000, &list_pb::GroupBaseInfo::has_face_url},
                      {0x2000, &list_pb::GroupBaseInfo::has_add_option},
                      {0x4000, &list_pb::GroupBaseInfo::has_group_type}};
  list_pb::RspBody empty;
  // Makes an empty list present. Without it the reply would be refused with 6001, as in the test
  // above.
  empty.mutable_subcmd_0x1();
  Answer(empty.SerializeAsString());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flag);
    g_list_flags = row.flag;
    List(false);
    list_pb::GroupBaseInfo f = LastFilter();
    // Checks each of the twelve fields against each flag, so a flag that sets a second field fails
    // just like one that sets none.
    for (const Row& other : rows) EXPECT_EQ((f.*other.has)(), other.flag == row.flag) << other.flag;
    // The two custom keys and the member's own fields are asked for whichever flag is set.
    EXPECT_EQ(f.custom_data_size(), 2);
    EXPECT_TRUE(f.self_info().has_join_time());
    EXPECT_TRUE(f.self_info().has_role());
    EXPECT_TRUE(f.self_info().has_unread_msg_num());
  }
}

TEST_F(GroupListTest, RecordsLongPollingAndStaleSessions) {
  list_pb::RspBody rsp;
  auto* g = rsp.mutable_subcmd_0x1()->add_groups();
  g->set_group_id("g1");
  g->set_group_name("Class");
  g->set_info_seq(3);
  // The lowest useful case: the number received is that of the next message, so 1 becomes latest
  // 0, and the 10 of g2 becomes 9.
  g->set_latest_msg_seq(1);
  g->mutable_self_info()->set_read_msg_seq(7);
  // One value that fills two places in the record, msg_flag and self_info.recv_opt.
  g->mutable_self_info()->set_msg_flag(2);
  g->mutable_self_info()->set_long_polling_key("K");
  // A group without self info: its read sequence stays 0 and, having no key, it starts no long
  // polling.
  auto* bare = rsp.mutable_subcmd_0x1()->add_groups();
  bare->set_group_id("g2");
  bare->set_latest_msg_seq(10);
  Answer(rsp.SerializeAsString());
  ListOutcome out = List(true);
  ASSERT_EQ(out.groups.size(), 2u);
  EXPECT_EQ(out.groups[0].latest_msg_seq, 0u);
  EXPECT_EQ(out.groups[0].read_msg_seq, 7u);
  EXPECT_EQ(out.groups[0].msg_flag, 2u);
  EXPECT_EQ(out.groups[0].self_info.recv_opt, 2u);
  EXPECT_EQ(out.groups[1].latest_msg_seq, 9u);
  EXPECT_EQ(out.groups[1].read_msg_seq, 0u);
  // Two adjacent stale group conversations both go; the one-to-one "old1" stays.
  EXPECT_EQ(listCalls(), (std::vector<std::string>{"poll:g1=K", "delete:2:old1", "forget:old1",
                                                   "delete:2:old2", "forget:old2"}));
  // The log is static and still holds the first run, which would spoil the exact comparison below.
  listCalls().clear();

  list_pb::RspBody none;
  // A list that is present but empty means no groups are joined, so g1, the last group
  // conversation left, becomes stale too. g2 had no conversation and leaves no trace.
  none.mutable_subcmd_0x1();
  Answer(none.SerializeAsString());
  EXPECT_TRUE(List(true).groups.empty());
  EXPECT_EQ(listCalls(), (std::vector<std::string>{"delete:2:g1", "forget:g1"}));
}

TEST_F(GroupListTest, EmbeddedListLeavesItsResultToItsParent) {
  list_pb::RspBody rsp;
  rsp.mutable_subcmd_0x1()->add_groups()->set_group_id("g1");
  Answer(rsp.SerializeAsString());
  // Outlives both parents, which write through a bare pointer to it.
  std::atomic<bool> done{false};
  (new ListParent(&done))->work();
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return done.load(); }));
  EXPECT_EQ(ListParent::seen_groups, 1u);
  EXPECT_EQ(ListParent::seen_code, 0);

  list_pb::RspBody refused;
  refused.mutable_result()->set_code(10004);
  Answer(refused.SerializeAsString());
  // Reset before the second parent starts, or the wait would end at once with the first run's
  // results.
  done = false;
  (new ListParent(&done))->work();
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return done.load(); }));
  // The refusal reaches the parent through the child's error code, with no groups left in the
  // child.
  EXPECT_EQ(ListParent::seen_groups, 0u);
  EXPECT_EQ(ListParent::seen_code, 10004);
}

}  // namespace
}  // namespace imcore
