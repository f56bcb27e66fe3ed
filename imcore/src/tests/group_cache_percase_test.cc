// The joined-group cache's change feed on the real store: the tips and notice dispatch with their
// cache, store, listener and thread effects, member jobs, base-information options and jobs from
// two threads on one record. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/callbacks.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"
#include "proto/imcore/get_group_info.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
namespace gcInfo = morvane::im::im_service::get_group_info;

// Every listener call as "kind:group:detail", with whether it ran on the main thread and what
// the cache and store held when it ran.
struct GcListener final : IGroupAssistantCallback {
  // Guards the three vectors in Note, because some calls arrive on the main thread and others do
  // not.
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<bool> onMain;
  std::vector<uint32_t> storedRole;  // the store's role for "g1" when the call came (0: none)
  // Set by the fixture once the store exists; while it is empty, Note records role 0.
  std::function<uint32_t()> probe;

  void Note(const std::string& c) {
    // Runs before the lock is taken, so the store is not read while mu is held.
    uint32_t role = probe ? probe() : 0;
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(c);
    onMain.push_back(platform::MainLoop::instance().isMainThread());
    storedRole.push_back(role);
  }
  // Every name is followed by a comma, the last one too: bob and carol give "bob,carol,". The
  // expected strings in the tests rely on this.
  static std::string Names(const std::vector<MemberInfo>& m) {
    std::string s;
    for (const auto& x : m) s += x.member + ",";
    return s;
  }
  void OnMemberJoin(const std::string& g, const std::vector<MemberInfo>& m) override {
    Note("join:" + g + ":" + Names(m));
  }
  void OnMemberQuit(const std::string& g, const std::vector<std::string>& m) override {
    std::string s;
    for (const auto& x : m) s += x + ",";
    Note("quit:" + g + ":" + s);
  }
  void OnMemberUpdate(const std::string& g, const std::vector<MemberInfo>& m) override {
    Note("update-members:" + g + ":" + Names(m));
  }
  void OnGroupAdd(const GroupCacheInfo& r) override { Note("add:" + r.detail.group_id + ":"); }
  void OnGroupDelete(const std::string& g) override { Note("delete:" + g + ":"); }
  void OnGroupUpdate(const GroupCacheInfo& r) override {
    Note("update:" + r.detail.group_id + ":" + r.detail.group_name);
  }
  // Empties only `calls`. onMain and storedRole keep growing over the whole test, which is why the
  // tests look at their back() and not at an index.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu);
    auto out = calls;
    calls.clear();
    return out;
  }
};

class GroupCacheTest : public testing::MsgManagerFixture {
 protected:
  void SetUp() override {
    // The base fixture comes first and the group parts are replaced afterwards, but still before
    // InitUser builds the user from them.
    MsgManagerFixture::SetUp();
    UserParts::Update([](UserParts& p) {
      p.group_assistant = [](const std::string& id) {
        return std::make_unique<GroupAssistant>(id);
      };
      p.group_manager = [](const std::string& id) { return std::make_unique<GroupManager>(id); };
    });
    peer_.ServeIdConversion({{"alice", 1001}, {"bob", 2002}, {"carol", 3003}});
    peer_.Register(GroupManager::kGetInfoCmd, [this](const std::string& body) {
      gcInfo::ReqBody req;
      req.ParseFromString(body);
      gcInfo::RspBody rsp;
      // Answers with an error while fetchFails_ is set, which lets a test break member fetches
      // halfway through.
      if (fetchFails_) return ImServicePeer::Failure(6012, "fetch timeout");
      if (req.subcmd() == 0x10) {
        // Returns one member entry per requested id, so a fetch finds everyone it asked for; any
        // other subcommand gets an empty body.
        for (uint64_t t : req.subcmd_0x10().member_tiny_ids())
          rsp.mutable_subcmd_0x10()->add_members()->set_tiny_id(t);
      }
      return ImServicePeer::Reply(rsp.SerializeAsString());
    });
    UserConfig config;
    config.storage = true;
    config.group_enable = true;
    // All bits are set here and in group_flags, so the settings filter out no field.
    config.member_flags = ~0ull;
    config.group_flags = ~0ull;
    config.group_listener = listener_;
    ASSERT_TRUE(IMCoreCtx::GetInstance().InitUser(testing::kSdkAppId, testing::kAccountType,
                                                  testing::kAppIdAt3rd, "alice", "1001", "a2",
                                                  "10.0.0.1", "", config, nullptr));
    // The store is taken from the manager below, so the manager must exist and be ready first.
    ASSERT_TRUE(platform::MainLoop::instance().runUntil(
        [&] { return Manager("alice") && Manager("alice")->IsReady(); }));
    store_ = Manager("alice")->GetMsgStore();
    // Captures the shared pointer by value, so the probe holds the store itself and does not go
    // through the fixture. It yields the stored role of g1, or 0 if the read fails or finds
    // nothing.
    listener_->probe = [store = store_] {
      std::vector<GroupCacheInfo> r;
      return store->ReadGroupInfos({"g1"}, r) && !r.empty() ? r[0].self_info.role : 0u;
    };
  }
  GroupAssistant* Ga() { return GroupAssistantOf("alice"); }
  // Puts the same record into cache and store, so each table row starts from name "old", 10
  // members and role 200, whatever the row before it did.
  void Seed() {
    GroupCacheInfo r;
    r.detail.group_id = "g1";
    r.detail.group_name = "old";
    r.detail.member_num = 10;
    r.detail.custom_info = {{"k", "v"}};
    r.self_info.role = 200;
    Ga()->cache()->Put(r);
    store_->WriteGroupInfos({r});
  }
  GroupCacheInfo Cached() {
    GroupCacheInfo r;
    // The result is ignored: if g1 is not cached, the caller sees a default record.
    Ga()->cache()->GetCopy("g1", &r);
    return r;
  }
  // Lets queued jobs and their replies run.
  void Settle() {
    // Each round passes a job through the task queue and then pumps the main loop for 30 ms, as
    // the predicate never becomes true. Several rounds are needed because a reply can queue more
    // work. Used where no call may come and there is nothing to wait for.
    for (int i = 0; i < 3; ++i) {
      testing::OnTaskQueue("alice", [] {});
      platform::MainLoop::instance().runUntil([] { return false; }, std::chrono::milliseconds(30));
    }
  }
  // Returns everything recorded, which may be more than n, or fewer if the wait runs out, so
  // callers check the contents themselves.
  std::vector<std::string> WaitCalls(size_t n) {
    platform::MainLoop::instance().runUntil([&] {
      std::lock_guard<std::mutex> lock(listener_->mu);
      return listener_->calls.size() >= n;
    });
    return listener_->Take();
  }

  std::shared_ptr<MsgStore> store_;
  std::shared_ptr<GcListener> listener_ = std::make_shared<GcListener>();
  // Atomic because the test body sets it while the service handler reads it.
  std::atomic<bool> fetchFails_{false};
};

TEST_F(GroupCacheTest, TipsTable) {
  struct Row {
    int type;
    std::vector<std::string> users;
    std::string call;
    // Expected count after starting from 10: two joining give 12, the operator leaving gives 9,
    // two removed give 8.
    uint32_t members;
    bool main;
  };
  const Row rows[] = {
      {1, {"bob", "carol"}, "join:g1:bob,carol,", 12, true},
      {2, {"carol"}, "quit:g1:bob,", 9, true},  // only the operator
      {3, {"bob", "carol"}, "quit:g1:bob,carol,", 8, true},
      {4, {"bob"}, "update-members:g1:bob,", 10, true},
      {5, {"bob"}, "update-members:g1:bob,", 10, true},
      {6, {}, "update:g1:renamed", 10, false},
      {7, {"carol"}, "update-members:g1:carol,", 10, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    Seed();
    GroupTipsElem tips;
    tips.type = row.type;
    // The same operator in every row; in the type 2 row the list names carol, yet bob is the one
    // reported as gone.
    tips.op_user = "bob";
    tips.user_list = row.users;
    // Sent with every type, but only type 6 applies it: change 1 renames the group, and change 9
    // has no effect.
    tips.group_changes = {{1, "renamed"}, {9, "ignored"}};
    Ga()->OnGroupTips("g1", tips);
    auto calls = WaitCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], row.call);
    // The type 6 update is the one row whose listener call runs off the main thread.
    EXPECT_EQ(listener_->onMain.back(), row.main);
    EXPECT_EQ(Cached().detail.member_num, row.members);
    std::vector<GroupCacheInfo> stored;
    ASSERT_TRUE(store_->ReadGroupInfos({"g1"}, stored));
    // Reads the store and not the cache, to show that a rename is written through and that the
    // other types leave the stored name alone.
    EXPECT_EQ(stored[0].detail.group_name, row.type == 6 ? "renamed" : "old");
  }
  Seed();
  GroupTipsElem other;
  other.type = 8;
  Ga()->OnGroupTips("g1", other);
  // Type 8 should produce no call, so the test gives work time to run and then checks for silence.
  Settle();
  EXPECT_TRUE(listener_->Take().empty());
}

TEST_F(GroupCacheTest, NoticeTable) {
  // Covers 0 to 12 so that types without a handler are checked too.
  for (uint32_t type = 0; type <= 12; ++type) {
    SCOPED_TRACE(type);
    Seed();
    Ga()->OnGroupSystemNotice("g1", type);
    Settle();
    auto calls = listener_->Take();
    const bool deletes = type == 4 || type == 5 || type == 8 || type == 11;
    const bool adds = type == 2 || type == 6 || type == 7;
    if (deletes) {
      EXPECT_EQ(calls, std::vector<std::string>{"delete:g1:"});
      EXPECT_FALSE(Ga()->HasGroup("g1"));
      std::vector<GroupCacheInfo> stored;
      // The read returns false once the record is gone, so the deletion has reached the store as
      // well as the cache.
      EXPECT_FALSE(store_->ReadGroupInfos({"g1"}, stored));
      EXPECT_FALSE(listener_->onMain.back());
    } else if (type == 9 || type == 10) {
      ASSERT_EQ(calls.size(), 1u);
      // Type 9 raises the seeded role 200 to 300; type 10 ends at 200.
      const uint32_t role = type == 9 ? 300 : 200;
      EXPECT_EQ(Cached().self_info.role, role);
      // storedRole was probed inside the listener call, so this checks the order of store write
      // and notification, not just the final value.
      EXPECT_EQ(listener_->storedRole.back(), role);  // stored before the listener ran
    } else if (!adds) {
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ(Cached().self_info.role, 200u);
    }
    if (adds) {
      // An add task starts (its requests reach the service) once per 15 seconds.
      EXPECT_TRUE(Ga()->HasGroup("g1"));
      // Moves the clock past the 15-second limit, so the next adding type is not held back by this
      // one.
      clock_.advanceMs(16'000);
    }
  }
}

TEST_F(GroupCacheTest, MemberJobsAndOptions) {
  auto log = testing::CaptureLog();
  // Not cached: a quit does nothing, an update still fetches and reports.
  Ga()->OnMemberQuit("gz", {{"bob", {}}});
  Settle();
  EXPECT_TRUE(listener_->Take().empty());
  Ga()->OnMemberUpdate("gz", {{"bob", {}}});
  EXPECT_EQ(WaitCalls(1), std::vector<std::string>{"update-members:gz:bob,"});

  // More members leaving than counted leaves none.
  Seed();
  // Sets the count to 1 so that two members leaving would take the unsigned value below zero; it
  // must stop at 0 and not wrap.
  Ga()->cache()->Update(
      "g1", [](GroupCacheInfo& r) { r.detail.member_num = 1; }, nullptr);
  Ga()->OnMemberQuit("g1", {{"bob", {}}, {"carol", {}}});
  // Only waits for the quit to finish and clears its call; the names are not checked here.
  WaitCalls(1);
  EXPECT_EQ(Cached().detail.member_num, 0u);

  // A failed fetch only logs; the count has moved.
  fetchFails_ = true;
  // The count was 0 and ends at 1: it moves before the fetch and is not rolled back when the fetch
  // fails.
  Ga()->OnMemberJoin("g1", {{"bob", {}}});
  EXPECT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return log->Contains("OnMemberJoin get memberinfo failed"); }));
  EXPECT_EQ(Cached().detail.member_num, 1u);
  EXPECT_TRUE(listener_->Take().empty());

  // Only keys the record has are replaced.
  ModifyGroupBaseInfoOption o;
  o.group_id = "g1";
  // Selects the name and the maximum member count. The introduction has its own bit, 0x04, which
  // is not set, so its text must be ignored.
  o.flags = 0x01 | 0x20;
  o.group_name = "opt";
  o.max_member_num = 99;
  o.introduction = "not applied";
  o.custom_info = {{"k", "new"}, {"absent", "x"}};
  Ga()->OnGroupUpdate(o);
  EXPECT_EQ(WaitCalls(1), std::vector<std::string>{"update:g1:opt"});
  GroupCacheInfo r = Cached();
  EXPECT_EQ(r.detail.max_member_num, 99u);
  EXPECT_EQ(r.detail.introduction, "");
  // "k" takes its new value, while "absent" is not added because the record never had it.
  EXPECT_EQ(r.detail.custom_info, (std::map<std::string, std::string>{{"k", "new"}}));
}

TEST_F(GroupCacheTest, JobsFromTwoThreadsOnOneRecord) {
  // Without a listener no calls are recorded for these 20,000 jobs.
  Ga()->SetListener(nullptr);
  Seed();
  constexpr int kJobs = 10000;
  for (int i = 0; i < kJobs; ++i) {
    // The same member joins every time and still counts each time, so 10 grows to 10,010.
    Ga()->OnMemberJoin("g1", {{"m", {}}});
    ModifyGroupBaseInfoOption o;
    o.group_id = "g1";
    o.flags = 0x01 | 0x04;
    o.group_name = "name-" + std::to_string(i % 7);
    // Name and introduction carry the same text, so a record mixing two updates would show up as a
    // difference between them.
    o.introduction = o.group_name;
    Ga()->OnGroupUpdate(o);
  }
  ASSERT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return Cached().detail.member_num == 10u + kJobs; }, std::chrono::seconds(120)));
  // Every group job was queued before this one.
  auto drained = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared with the job, so it stays valid even if the wait below runs out and the
  // test leaves first.
  ASSERT_TRUE(IMCoreCtx::GetInstance().GetUserImp("alice")->PostTask(
      UserJob::Detached([drained] { *drained = true; })));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return drained->load(); },
                                                      std::chrono::seconds(120)));
  GroupCacheInfo r = Cached();
  EXPECT_EQ(r.detail.member_num, 10u + kJobs);
  EXPECT_EQ(r.detail.group_name, r.detail.introduction);  // both from one job
  // The last update must win: i = 9999 and 9999 % 7 = 3, so the name is "name-3". Any other suffix
  // would mean that updates ran out of order.
  EXPECT_EQ(r.detail.group_name, "name-" + std::to_string((kJobs - 1) % 7));
}

}  // namespace
}  // namespace imcore
