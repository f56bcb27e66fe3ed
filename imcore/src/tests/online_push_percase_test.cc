// Online system pushes from the messaging peer into a logged-in user: read reports of the
// user's other devices, a peer's receipts, group changes and user status, with the real
// message manager and store. One process per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/groups/group_info.h"
#include "imcore/src/link/status_manager.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/online_msg_task.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"
#include "tests/peer/group/GroupPeer.h"
#include "tests/peer/im/MessagingPeer.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace imcore {
namespace {

// What the listeners and the joined-group cache saw, in order.
struct OnlineSeen {
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<GroupTipsElem> updates, tips;
  std::atomic<int> tips_events{0};
  std::atomic<bool> off_main{false};
  std::thread::id status_thread, cache_thread;
  int tips_events_before_cache = -1;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(e);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }
  static void OnMain(OnlineSeen& s) {
    if (!platform::MainLoop::instance().isMainThread()) s.off_main = true;
  }
};

OnlineSeen& OnlineWorld() {
  static OnlineSeen* seen = new OnlineSeen;
  return *seen;
}

struct OnlineNotify : INotify {
  void OnRefreshConversations(const std::vector<SessionEntry>& sessions) override {
    OnlineSeen::OnMain(OnlineWorld());
    std::string s = "refresh";
    for (const auto& e : sessions) s += " " + e.sid + "/" + std::to_string(e.type);
    OnlineWorld().Add(s);
  }
  void OnRecvReceipts(const std::vector<ReceiptEntry>& receipts) override {
    OnlineSeen::OnMain(OnlineWorld());
    std::string s = "receipts";
    for (const auto& e : receipts) {
      s += " " + e.sid + "/" + std::to_string(e.type) + "@" + std::to_string(e.timestamp);
    }
    OnlineWorld().Add(s);
  }
  void OnUserDefinedStatus(const UserDefinedStatus& status) override {
    std::string s = "status " + std::to_string(status.tinyid) + "/" + status.identifier;
    for (const auto& i : status.instances)
      s += " " + std::to_string(i.client_type) + ":" + i.status;
    {
      std::lock_guard<std::mutex> lock(OnlineWorld().mu);
      OnlineWorld().status_thread = std::this_thread::get_id();
    }
    OnlineWorld().Add(s);
  }
};

struct OnlineGroupUpdate : IGroupUpdateCallback {
  void OnMembersUpdate(const GroupTipsElem& t) override {
    OnlineSeen::OnMain(OnlineWorld());
    {
      std::lock_guard<std::mutex> lock(OnlineWorld().mu);
      OnlineWorld().updates.push_back(t);
    }
    OnlineWorld().Add("update " + std::to_string(t.type));
  }
};

struct OnlineGroupTips : IGroupTipsEventCallback {
  void OnGroupTipsEvent(const GroupTipsElem& t) override {
    OnlineSeen::OnMain(OnlineWorld());
    {
      std::lock_guard<std::mutex> lock(OnlineWorld().mu);
      OnlineWorld().tips.push_back(t);
    }
    ++OnlineWorld().tips_events;
    OnlineWorld().Add("tips " + std::to_string(t.type));
  }
};

// The joined-group cache: records the change it is handed and when.
class OnlineGroupCache final : public IGroupAssistant {
 public:
  void ApplySettings(bool, uint64_t, const std::vector<std::string>&, uint64_t,
                     const std::vector<std::string>&) override {}
  void SetListener(std::shared_ptr<IGroupAssistantCallback>) override {}
  bool HasGroup(const std::string&) override { return true; }
  void OnGroupAdd(const std::string&) override {}
  void OnGroupTips(const std::string& group_id, const GroupTipsElem& tips) override {
    OnlineSeen& s = OnlineWorld();
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.cache_thread = std::this_thread::get_id();
      s.tips_events_before_cache = s.tips_events.load();
    }
    s.Add("cache " + group_id + " " + std::to_string(tips.type));
  }
};

// A manager whose IO queue takes nothing: local reads and receipts answer 6014.
class OnlineRefusingManager final : public testing::QueuedMsgManager {
 public:
  ~OnlineRefusingManager() override { StopQueues(); }
  bool Init(bool, std::function<void()> on_ready, Fail) override {
    StartQueues();
    PostReady(std::move(on_ready));
    return true;
  }
  void StartOnlineMsgTask(const WireMsg& msg) override { StartOnlineMsg("stu_a", msg); }
  bool ReportLocalReaded(const std::string& sid, int32_t, uint32_t, std::function<void()>,
                         Fail err) override {
    OnlineWorld().Add("refused " + sid);
    err(6014, "current user not login");
    return true;
  }
};

// A manager whose IO queue keeps the local-report and receipt jobs until the test drops them
// unrun, as a queue stopped at logout does.
class OnlineDroppingManager final : public testing::QueuedMsgManager {
 public:
  ~OnlineDroppingManager() override { StopQueues(); }
  bool Init(bool, std::function<void()> on_ready, Fail) override {
    StartQueues();
    PostReady(std::move(on_ready));
    return true;
  }
  void StartOnlineMsgTask(const WireMsg& msg) override { StartOnlineMsg("stu_a", msg); }
  bool ReportLocalReaded(const std::string& sid, int32_t, uint32_t, std::function<void()> succ,
                         Fail) override {
    return Hold("report " + sid, [succ] { succ(); });
  }
  bool ReportC2CReceipt(const std::string& sid, uint32_t, std::function<void()> succ,
                        Fail) override {
    return Hold("receipt " + sid, [succ] { succ(); });
  }
  // Destroys the kept jobs unrun, on the calling thread.
  void DropHeld() {
    std::vector<std::function<void()>> gone;
    {
      std::lock_guard<std::mutex> lock(mu_);
      gone.swap(held_);
    }
  }

 private:
  bool Hold(const std::string& what, std::function<void()> job) {
    OnlineWorld().Add("held " + what);
    std::lock_guard<std::mutex> lock(mu_);
    held_.push_back(std::move(job));
    return true;
  }

  std::mutex mu_;
  std::vector<std::function<void()>> held_;
};

class OnlinePushTest : public testing::MsgManagerFixture {
 protected:
  void SetUp() override {
    MsgManagerFixture::SetUp();
    InstallOnlinePushStarters();
    UserParts::Update([](UserParts& p) {
      p.group_assistant = [](const std::string&) { return std::make_unique<OnlineGroupCache>(); };
    });
    std::map<std::string, uint64_t> table{
        {"stu_a", 1001}, {"tch_b", 2002}, {"bob", 3003}, {"carol", 5005}};
    peer_.ServeIdConversion(table);
    for (const auto& [id, tiny] : table) groups_.AddUser(id, tiny);
    peer::group::GroupPeer::Group cls;
    cls.name = "Class One";
    cls.members[1001] = {};
    cls.members[2002] = {};
    groups_.PutGroup("class1", cls);
    messaging_.SetTime(static_cast<uint32_t>(Now()));
    peer_.RegisterFrom("im_open_push.msg_push",
                       [this](const std::string& from, const std::string& body) {
                         messaging_.OnAck(from, body);
                         return testing::ImServicePeer::Reply("");
                       });
  }

  // With `real_cache` the product's joined-group cache, switched on, takes the recorder's place.
  bool LoginStudent(bool real_cache = false) {
    UserConfig config;
    config.notify = std::make_shared<OnlineNotify>();
    if (real_cache) {
      UserParts::Update([](UserParts& p) {
        p.group_assistant = [](const std::string& id) {
          return std::make_unique<GroupAssistant>(id);
        };
      });
      config.storage = true;
      config.group_enable = true;
      config.member_flags = ~0ull;
      config.group_flags = ~0ull;
    }
    IMCoreCtx& ctx = IMCoreCtx::GetInstance();
    if (!ctx.InitUser(testing::kSdkAppId, testing::kAccountType, testing::kAppIdAt3rd, "stu_a",
                      "1001", "a2", "10.0.0.1", "", config, nullptr)) {
      return false;
    }
    auto user = ctx.GetUserImp("stu_a");
    if (!platform::MainLoop::instance().runUntil(
            [&] { return user->GetMsgManager() && user->GetMsgManager()->IsStorageEnabled(); })) {
      return false;
    }
    user->SetGroupUpdateCallback(new OnlineGroupUpdate);
    user->SetGroupTipsEventCallback(new OnlineGroupTips);
    return testing::OnTaskQueue("stu_a", [this] { task_thread_ = std::this_thread::get_id(); });
  }

  void DeliverPush(const std::string& account, const std::string& body) {
    auto user = IMCoreCtx::GetInstance().GetUserImp(account);
    user->PostTask(UserJob::Detached([user, body] { user->ManualPush(body); }));
  }

  // Lets the task, its conversions (answered on the main loop), IO jobs and listeners run.
  void Settle() {
    auto mm = IMCoreCtx::GetInstance().GetUserImp("stu_a")->GetMsgManager();
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(testing::OnTaskQueue("stu_a", [] {}));
      auto done = std::make_shared<std::atomic<bool>>(false);
      ASSERT_TRUE(mm->PostIOTask(UserJob::Detached([done] { *done = true; })));
      ASSERT_TRUE(testing::WaitFor([&] { return done->load(); }));
      platform::MainLoop::instance().runPending();
    }
  }

  std::thread::id task_thread_;
  peer::sso::SsoPeerAccounts accounts_;
  peer::sso::SsoCommandRouter router_{accounts_, [] { return int64_t{1700000000000}; }};
  peer::group::GroupPeer groups_{router_};
  peer::im::MessagingPeer messaging_{
      groups_,
      [this](const std::string& account, const std::string& body) { DeliverPush(account, body); }};
};

// Read reports and receipts: a table of pushes and what the listener then hears.
TEST_F(OnlinePushTest, ReadsAndReceipts) {
  ASSERT_TRUE(LoginStudent());
  auto mm = Manager("stu_a");
  const uint32_t t = static_cast<uint32_t>(Now());
  struct Row {
    const char* name;
    std::function<void()> push;
    std::vector<std::string> heard;
  };
  const std::vector<Row> rows = {
      {"0x5c: one resolved peer, one unresolved: one conversation",
       [&] {
         messaging_.PushOwnRead("stu_a", {{"bob", t - 5}, {"zed", t - 4}}, {});
       },
       {"refresh bob/1"}},
      {"0x5c with only a group entry, as a group push",
       [&] {
         messaging_.PushOwnRead("stu_a", {}, {{"class1", 12}}, true);
       },
       {"refresh class1/2"}},
      {"0x5c at positions already read: the reports still succeed",
       [&] {
         messaging_.PushOwnRead("stu_a", {{"bob", t - 9}}, {{"class1", 12}});
       },
       {"refresh bob/1 class1/2"}},
      {"0x5d from bob about stu_a",
       [&] {
         messaging_.PushReceipt("stu_a", "bob", {{"stu_a", t}});
       },
       {"receipts bob/1@" + std::to_string(t)}},
      {"0x5d not newer than the stored receipt: nobody told",
       [&] {
         messaging_.PushReceipt("stu_a", "bob", {{"stu_a", t}});
       },
       {}},
      {"0x5d whose entries name another user",
       [&] {
         messaging_.PushReceipt("stu_a", "bob", {{"carol", t + 5}});
       },
       {}},
      {"0x5d of an unknown peer",
       [&] {
         messaging_.PushReceipt("stu_a", "zed", {{"stu_a", t + 9}});
       },
       {}},
      {"0x5c body that does not parse",
       [&] { messaging_.PushRawSystem("stu_a", 561, 0x5c, "\xff\xff"); },
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.push();
    Settle();
    EXPECT_EQ(OnlineWorld().Take(), row.heard);
  }
  EXPECT_FALSE(OnlineWorld().off_main.load());
  EXPECT_EQ(mm->GetC2CReadedTimeCache().Get("bob"), t - 5);
  EXPECT_EQ(mm->GetGroupSeqCache().Get("class1") >> 32, 12u);
  EXPECT_EQ(mm->GetC2CReceiptTimeCache().Get("bob"), t);
  std::string v;
  mm->GetMsgStore()->ReadOption("GCookie_Readed_class1", v);
  EXPECT_EQ(v, "12");
  mm->GetMsgStore()->ReadOption("GCookie_C2CRpt_bob", v);
  EXPECT_EQ(v, std::to_string(t));
}

// Group changes: the member update (not for type 6), the cache on the task's queue before the
// tips event, then the tips event, both callbacks on the main loop.
TEST_F(OnlinePushTest, GroupChanges) {
  ASSERT_TRUE(LoginStudent());
  peer::im::GroupChangeSpec quit;
  quit.type = 2;
  quit.op = 2002;
  quit.members = {{1001, 600}};
  quit.opExtra = peer::im::MemberExtraInfoSpec{2002, 300, "Teacher B", "face", "tb", ""};
  quit.memberNum = 41;
  messaging_.PushGroupChange("stu_a", "class1", quit);
  Settle();
  // The member update may reach the main loop while the cache is being told; the tips event
  // comes after it (checked below).
  std::vector<std::string> heard = OnlineWorld().Take();
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<std::string>{"cache class1 2", "tips 2", "update 2"}));
  {
    std::lock_guard<std::mutex> lock(OnlineWorld().mu);
    EXPECT_EQ(OnlineWorld().cache_thread, task_thread_);
    EXPECT_EQ(OnlineWorld().tips_events_before_cache, 0);
    ASSERT_EQ(OnlineWorld().updates.size(), 1u);
    const GroupTipsElem& u = OnlineWorld().updates[0];
    EXPECT_EQ(u.group_id, "class1");
    EXPECT_EQ(u.user_list, std::vector<std::string>{"tch_b"});  // the operator who left
    ASSERT_EQ(u.member_changes.size(), 1u);
    EXPECT_EQ(u.member_changes[0].identifier, "stu_a");
    EXPECT_EQ(u.member_changes[0].shutup_time, 600u);
    ASSERT_EQ(OnlineWorld().tips.size(), 1u);
    const GroupTipsElem& tips = OnlineWorld().tips[0];
    EXPECT_EQ(tips.op_user, "tch_b");
    EXPECT_EQ(tips.group_name, "Class One");
    EXPECT_EQ(tips.user_list, std::vector<std::string>{"stu_a"});
    EXPECT_EQ(tips.op_profile.nickname, "Teacher B");
    EXPECT_EQ(tips.op_member.role, 300u);
    EXPECT_EQ(tips.op_member.name_card, "tb");
    EXPECT_EQ(tips.member_num, 41u);
    EXPECT_EQ(tips.platform, "peer");
    OnlineWorld().tips.clear();
  }

  // Type 6, online only (0x38): the group's information changed; no member update.
  peer::im::GroupChangeSpec info;
  info.type = 6;
  info.op = 2002;
  info.info1 = "New name";
  info.info3 = "";
  info.owner = 2002;
  messaging_.PushGroupChange("stu_a", "class1", info, true);
  Settle();
  EXPECT_EQ(OnlineWorld().Take(), (std::vector<std::string>{"cache class1 6", "tips 6"}));
  {
    std::lock_guard<std::mutex> lock(OnlineWorld().mu);
    ASSERT_EQ(OnlineWorld().tips.size(), 1u);
    const auto& changes = OnlineWorld().tips[0].group_changes;
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].type, 1u);
    EXPECT_EQ(changes[0].value, "New name");
    EXPECT_EQ(changes[1].type, 3u);
    EXPECT_EQ(changes[2].type, 5u);
    EXPECT_EQ(changes[2].value, "tch_b");
  }

  // A body that does not parse changes nothing and calls nobody.
  messaging_.PushRawSystem("stu_a", 564, 0x38, "\xff\xff", "class1");
  Settle();
  EXPECT_TRUE(OnlineWorld().Take().empty());
  EXPECT_FALSE(OnlineWorld().off_main.load());
}

// The service repeats a group change (same group and seq): the joined-group cache counts the
// joined member once, and the member update and the tips event are heard once. Another seq, or a
// change without one, is a change of its own.
TEST_F(OnlinePushTest, RepeatedGroupChangeIsAppliedOnce) {
  ASSERT_TRUE(LoginStudent(true));
  Settle();
  GroupAssistant* cache = GroupAssistantOf("stu_a");
  ASSERT_NE(cache, nullptr);
  for (const char* id : {"class1", "class2"}) {
    GroupCacheInfo r;
    r.detail.group_id = id;
    r.detail.member_num = 2;
    cache->cache()->Put(r);
  }
  // The cache counts on a job queue of its own: waits for the count, then lets whatever else is
  // queued run before the count is read again.
  auto members = [cache](const std::string& id) {
    GroupCacheInfo r;
    cache->cache()->GetCopy(id, &r);
    return r.detail.member_num;
  };
  auto expect_members = [&](uint32_t class1, uint32_t class2) {
    platform::MainLoop::instance().runUntil(
        [&] { return members("class1") == class1 && members("class2") == class2; },
        std::chrono::seconds(10));
    Settle();
    EXPECT_EQ(members("class1"), class1);
    EXPECT_EQ(members("class2"), class2);
  };

  peer::im::GroupChangeSpec join;
  join.type = 1;
  join.op = 2002;
  join.users = {5005};
  join.memberNum = 4;
  messaging_.PushGroupChange("stu_a", "class1", join, false, 6);
  Settle();
  ASSERT_TRUE(messaging_.RedeliverLast("stu_a"));
  Settle();
  expect_members(3, 2);
  std::vector<std::string> heard = OnlineWorld().Take();
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<std::string>{"tips 1", "update 1"}));

  struct Row {
    const char* what;
    const char* group;
    uint32_t seq;
    uint32_t class1, class2;  // members counted afterwards
  };
  const Row rows[] = {
      {"next seq", "class1", 7, 4, 2},
      {"same seq, other group", "class2", 6, 4, 3},
      {"no seq", "class1", 0, 5, 3},
      {"no seq again", "class1", 0, 6, 3},
  };
  peer::group::GroupPeer::Group other;
  other.name = "Class Two";
  other.members[1001] = {};
  groups_.PutGroup("class2", other);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    messaging_.PushGroupChange("stu_a", r.group, join, false, r.seq);
    Settle();
    expect_members(r.class1, r.class2);
    EXPECT_EQ(OnlineWorld().Take().size(), 2u);
  }
}

TEST_F(OnlinePushTest, UserStatusOnTheTaskQueue) {
  ASSERT_TRUE(LoginStudent());
  messaging_.PushStatus("stu_a", "bob", 2, "in class");
  Settle();
  EXPECT_EQ(OnlineWorld().Take(), std::vector<std::string>{"status 3003/bob 2:in class"});
  {
    std::lock_guard<std::mutex> lock(OnlineWorld().mu);
    EXPECT_EQ(OnlineWorld().status_thread, task_thread_);
  }
  // A status body, or the record inside it, that does not parse notifies nothing.
  messaging_.PushRawSystem("stu_a", 561, 0x33, "\xff\xff");
  messaging_.PushRawSystem("stu_a", 561, 0x33, std::string("\x2a\x02\xff\xff", 4));
  Settle();
  EXPECT_TRUE(OnlineWorld().Take().empty());
}

// Every local report refused: the children end with 6014, the parent ends, nobody is told.
std::atomic<int> g_online_torn_down{0};

TEST_F(OnlinePushTest, RefusedChildrenEndTheirParent) {
  UserParts::Update([](UserParts& p) {
    p.msg_manager = [](const std::string&) { return std::make_shared<OnlineRefusingManager>(); };
  });
  ASSERT_TRUE(LoginStudent());
  const uint32_t t = static_cast<uint32_t>(Now());
  Task::SetTeardownObserverForTesting([](const Task*) { ++g_online_torn_down; });
  messaging_.PushOwnRead("stu_a", {{"bob", t}}, {{"class1", 3}});
  Settle();
  Task::SetTeardownObserverForTesting(nullptr);
  EXPECT_EQ(OnlineWorld().Take(), (std::vector<std::string>{"refused bob", "refused class1"}));
  // The task ended and was freed with its members: the two children, the conversion and its
  // send.
  EXPECT_GE(g_online_torn_down.load(), 5);
}

// Local reports and a receipt whose IO jobs are dropped unrun (the queue stopped at logout):
// each child is answered 6014, both parents end and are freed, nobody is told.
std::atomic<int> g_online_dropped_torn_down{0};

TEST_F(OnlinePushTest, DroppedJobsEndTheirParents) {
  UserParts::Update([](UserParts& p) {
    p.msg_manager = [](const std::string&) { return std::make_shared<OnlineDroppingManager>(); };
  });
  ASSERT_TRUE(LoginStudent());
  auto mm = std::dynamic_pointer_cast<OnlineDroppingManager>(
      IMCoreCtx::GetInstance().GetUserImp("stu_a")->GetMsgManager());
  ASSERT_TRUE(mm);
  const uint32_t t = static_cast<uint32_t>(Now());
  Task::SetTeardownObserverForTesting([](const Task*) { ++g_online_dropped_torn_down; });
  messaging_.PushOwnRead("stu_a", {{"bob", t}}, {{"class1", 3}});
  messaging_.PushReceipt("stu_a", "bob", {{"stu_a", t}});
  Settle();
  std::vector<std::string> held = OnlineWorld().Take();
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<std::string>{"held receipt bob", "held report bob",
                                            "held report class1"}));
  const int before = g_online_dropped_torn_down.load();
  mm->DropHeld();
  Settle();
  Task::SetTeardownObserverForTesting(nullptr);
  EXPECT_TRUE(OnlineWorld().Take().empty());
  // Both tasks ended and were freed with their members: the 0x5c task with its two children,
  // conversion and send (5), the 0x5d task with its child, conversion and send (4).
  EXPECT_GE(g_online_dropped_torn_down.load() - before, 9);
}

}  // namespace
}  // namespace imcore
