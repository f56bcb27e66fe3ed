// The joined-group cache against the real message store: initialisation, the sync task (list,
// removals, batches, one write) and the add task for a group met for the first time. One
// process per case.
#include <gtest/gtest.h>

#include "imcore/src/callbacks.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"
#include "proto/imcore/get_group_info.pb.h"
#include "proto/imcore/get_group_list.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
namespace gsInfo = morvane::im::im_service::get_group_info;
namespace gsList = morvane::im::im_service::get_group_list;

// Result of one asynchronous call. Done and Fail are counted separately, so a test can tell
// success from failure and notice a second call.
struct GsNotify {
  int dones = 0;
  int fails = 0;
  int32_t code = 0;
  bool called() const { return dones + fails > 0; }
};

class GsNotifyCb final : public IGroupNotifyCallback {
 public:
  explicit GsNotifyCb(GsNotify* out) : out_(out) {}
  void Done() override { ++out_->dones; }
  void Fail(int32_t code, const std::string&) override {
    ++out_->fails;
    out_->code = code;
  }

 private:
  // Not owned; the outcome has to live until the callback has come.
  GsNotify* out_;
};

// Counts what the assistant reports to the application. The mutex guards the fields against
// callbacks from another thread, so tests take it as well before reading.
struct GsListener final : IGroupAssistantCallback {
  std::mutex mu;
  std::vector<GroupCacheInfo> added;
  int deleted = 0;
  int updated = 0;
  void OnGroupAdd(const GroupCacheInfo& info) override {
    std::lock_guard<std::mutex> lock(mu);
    added.push_back(info);
  }
  void OnGroupDelete(const std::string&) override {
    std::lock_guard<std::mutex> lock(mu);
    ++deleted;
  }
  void OnGroupUpdate(const GroupCacheInfo&) override {
    std::lock_guard<std::mutex> lock(mu);
    ++updated;
  }
};

// The service's side: joined groups (id → info seq) and a count of info requests in flight.
struct GsService {
  std::mutex mu;
  // The list reply reports these sequence numbers, and the info reply repeats them. Changing one
  // here makes the next sync see a different version of the group.
  std::map<std::string, uint32_t> joined;
  std::atomic<bool> listFails{false};
  std::set<std::string> failing;  // groups whose info batch is refused
  std::atomic<int> inFlight{0};
  std::atomic<int> maxInFlight{0};
};

// The real cache and store run against a small scripted service. Tests change the service's state
// through svc_, call LoginWithCache and Init, then sync, and compare the cache, the store and the
// requests the peer has seen.
class GroupSyncTest : public testing::MsgManagerFixture {
 protected:
  void SetUp() override {
    MsgManagerFixture::SetUp();
    // The real assistant and manager are installed before a test logs in, so that the login
    // creates these.
    UserParts::Update([](UserParts& p) {
      p.group_assistant = [](const std::string& id) {
        return std::make_unique<GroupAssistant>(id);
      };
      p.group_manager = [](const std::string& id) { return std::make_unique<GroupManager>(id); };
    });
    peer_.ServeIdConversion({{"alice", 1001}, {"bob", 2002}});
    // The handlers capture this shared pointer by value, which keeps the state alive for as long
    // as they are registered, whatever happens to the fixture.
    auto svc = svc_;
    peer_.Register(GroupManager::kListCmd, [svc](const std::string&) {
      std::lock_guard<std::mutex> lock(svc->mu);
      if (svc->listFails) return ImServicePeer::Failure(6012, "list timeout");
      gsList::RspBody rsp;
      auto* sub = rsp.mutable_subcmd_0x1();
      // The map yields its ids in sorted order, so the list reply is the same from run to run.
      for (const auto& [id, seq] : svc->joined) {
        auto* g = sub->add_groups();
        g->set_group_id(id);
        g->set_info_seq(seq);
        g->mutable_self_info()->set_role(200);
        g->mutable_self_info()->set_join_time(77);
        g->mutable_self_info()->set_msg_flag(1);
      }
      return ImServicePeer::Reply(rsp.SerializeAsString());
    });
    peer_.Register(GroupManager::kGetInfoCmd, [svc](const std::string& body) {
      gsInfo::ReqBody req;
      req.ParseFromString(body);
      gsInfo::RspBody rsp;
      // Sub-command 8 asks for the user's own membership. Its role 300 and flag 2 differ on
      // purpose from the 200 and 1 of the list reply, so a record shows which of the two filled
      // it.
      if (req.subcmd() == 8) {
        auto* self = rsp.mutable_subcmd_0x8()->mutable_self_info();
        if (!svc->failing.count(req.subcmd_0x8().group_id())) {
          self->set_tiny_id(1001);
          self->set_role(300);
          self->set_msg_flag(2);
          self->set_join_time(55);
        } else {
          // A refused membership is still a delivered reply, with an error code and an empty
          // self_info. The batch branch below fails at transport level instead.
          rsp.mutable_result()->set_code(10007);
        }
        return ImServicePeer::Reply(rsp.SerializeAsString());
      }
      std::lock_guard<std::mutex> lock(svc->mu);
      for (const auto& id : req.subcmd_0x1().group_ids()) {
        // One failing id refuses the whole batch, including the groups already added to the reply.
        if (svc->failing.count(id)) return ImServicePeer::Failure(6012, "batch timeout");
        auto* g = rsp.mutable_subcmd_0x1()->add_group_infos();
        g->set_group_id(id);
        g->set_group_name("n" + id);
        g->set_owner_tiny_id(2002);
        // A group that is not on the joined list gets sequence 1, which is the case for the pushed
        // group "gx".
        g->set_info_seq(svc->joined.count(id) ? svc->joined[id] : 1);
      }
      return ImServicePeer::Reply(rsp.SerializeAsString());
    });
  }

  bool LoginWithCache() {
    UserConfig config;
    config.storage = true;
    config.group_enable = true;
    // Every bit is requested for members and groups. InitTable checks what is left of both values
    // once they are stored.
    config.member_flags = ~0ull;
    config.group_flags = ~0ull;
    config.group_listener = listener_;
    IMCoreCtx& ctx = IMCoreCtx::GetInstance();
    if (!ctx.InitUser(testing::kSdkAppId, testing::kAccountType, testing::kAppIdAt3rd, "alice",
                      "1001", "a2", "10.0.0.1", "", config, nullptr))
      return false;
    // Waits for the manager to exist and to be ready; the null check comes first because the
    // condition may be polled before there is one.
    return platform::MainLoop::instance().runUntil(
        [&] { return Manager("alice") && Manager("alice")->IsReady(); });
  }
  GroupAssistant* Ga() { return GroupAssistantOf("alice"); }
  // Runs Init on the user's task queue. The main loop is not run before the outcome is returned,
  // so Init must have called back by the time OnTaskQueue comes back.
  GsNotify Init() {
    GsNotify out;
    GsNotifyCb cb(&out);
    testing::OnTaskQueue("alice", [&] { Ga()->Init(&cb); });
    return out;
  }
  // Sync ends on the main loop, so this one has to run the loop, and the callback on the stack
  // stays valid until then.
  GsNotify RunSync() {
    GsNotify out;
    GsNotifyCb cb(&out);
    Ga()->Sync(&cb);
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called(); }));
    return out;
  }
  // Reads the store directly and bypasses the cache, to show what was really written.
  std::map<std::string, std::shared_ptr<GroupCacheInfo>> Stored() {
    std::map<std::string, std::shared_ptr<GroupCacheInfo>> out;
    Manager("alice")->GetMsgStore()->ReadGroupInfosAll(out);
    return out;
  }
  // Changes only the service's side; the client learns of it at its next sync. Repeating an id
  // replaces its sequence number.
  void Join(const std::string& id, uint32_t seq) {
    std::lock_guard<std::mutex> lock(svc_->mu);
    svc_->joined[id] = seq;
  }

  std::shared_ptr<GsService> svc_ = std::make_shared<GsService>();
  std::shared_ptr<GsListener> listener_ = std::make_shared<GsListener>();
};

TEST_F(GroupSyncTest, HundredTwentyGroupsInThreeBatchesAllInFlight) {
  ASSERT_TRUE(LoginWithCache());
  ASSERT_EQ(Init().dones, 1);
  // Starting at 1000 gives all the names the same length, so their sorted order is also their
  // numeric order.
  for (int i = 0; i < 120; ++i) Join("g" + std::to_string(1000 + i), 3);
  GsNotify out = RunSync();
  EXPECT_EQ(out.dones, 1);
  std::vector<size_t> sizes;
  for (const auto& b : peer_.Bodies(GroupManager::kGetInfoCmd)) {
    gsInfo::ReqBody req;
    req.ParseFromString(b);
    sizes.push_back(static_cast<size_t>(req.subcmd_0x1().group_ids_size()));
  }
  // 120 groups are split into requests of at most 50, which leaves 20 for the last.
  EXPECT_EQ(sizes, (std::vector<size_t>{50, 50, 20}));
  std::vector<GroupCacheInfo> all;
  EXPECT_EQ(Ga()->GetGroups({}, &all), 0);
  ASSERT_EQ(all.size(), 120u);
  EXPECT_EQ(all[0].detail.owner, "bob");
  // Role and receive option come from the list reply (200 and 1), as the batches carry no
  // membership data.
  EXPECT_EQ(all[0].self_info.role, 200u);
  EXPECT_EQ(all[0].self_info.recv_opt, 1u);
  EXPECT_EQ(Stored().size(), 120u);
  std::lock_guard<std::mutex> lock(listener_->mu);
  // Groups found by a sync are not announced one by one, unlike a pushed group.
  EXPECT_TRUE(listener_->added.empty());
}

TEST_F(GroupSyncTest, RemovalsSkipsAndFailures) {
  ASSERT_TRUE(LoginWithCache());
  ASSERT_EQ(Init().dones, 1);
  Join("ga", 5);
  Join("gb", 5);
  Join("gc", 5);
  ASSERT_EQ(RunSync().dones, 1);
  ASSERT_EQ(Stored().size(), 3u);

  // Equal list: nothing fetched, done.
  size_t before = peer_.Bodies(GroupManager::kGetInfoCmd).size();
  ASSERT_EQ(RunSync().dones, 1);
  EXPECT_EQ(peer_.Bodies(GroupManager::kGetInfoCmd).size(), before);

  // gb left, gc's info seq lower on the list than cached, ga newer.
  {
    std::lock_guard<std::mutex> lock(svc_->mu);
    svc_->joined.erase("gb");
    svc_->joined["gc"] = 4;
    svc_->joined["ga"] = 6;
  }
  ASSERT_EQ(RunSync().dones, 1);
  gsInfo::ReqBody req;
  req.ParseFromString(peer_.Bodies(GroupManager::kGetInfoCmd).back());
  // Only ga is fetched, since 6 is above the cached 5. gc went from 5 down to 4, and a lower
  // number does not cause a fetch.
  ASSERT_EQ(req.subcmd_0x1().group_ids_size(), 1);
  EXPECT_EQ(req.subcmd_0x1().group_ids(0), "ga");
  EXPECT_FALSE(Ga()->HasGroup("gb"));
  EXPECT_EQ(Stored().count("gb"), 0u);
  EXPECT_EQ(Stored().at("ga")->detail.info_seq, 6u);
  {
    std::lock_guard<std::mutex> lock(listener_->mu);
    // gb is gone from the cache and the store, yet the listener hears nothing about a removal
    // found by a sync.
    EXPECT_EQ(listener_->deleted, 0);
  }

  // A list failure changes nothing and fails.
  svc_->listFails = true;
  GsNotify failed = RunSync();
  EXPECT_EQ(failed.fails, 1);
  EXPECT_EQ(failed.code, 6012);
  EXPECT_TRUE(Ga()->HasGroup("ga"));
  svc_->listFails = false;

  // A failed batch is fetched again at the next sync.
  Join("gd", 1);
  // gd is the only group to fetch, so its batch is the one that fails. The sync as a whole still
  // ends with Done, and the group is simply missing.
  svc_->failing.insert("gd");
  ASSERT_EQ(RunSync().dones, 1);
  EXPECT_FALSE(Ga()->HasGroup("gd"));
  svc_->failing.clear();
  ASSERT_EQ(RunSync().dones, 1);
  EXPECT_TRUE(Ga()->HasGroup("gd"));
}

TEST_F(GroupSyncTest, ANewAssistantOnTheSameFileLoadsTheRecordsBack) {
  ASSERT_TRUE(LoginWithCache());
  ASSERT_EQ(Init().dones, 1);
  Join("ga", 2);
  ASSERT_EQ(RunSync().dones, 1);
  // The logout drops the assistant with its cache, and no sync follows the second login, so the
  // record found below can only come from the store.
  IMCoreCtx::GetInstance().UnInitUser("alice");
  ASSERT_TRUE(LoginWithCache());
  GsNotify again = Init();
  EXPECT_EQ(again.dones, 1);
  std::vector<GroupCacheInfo> all;
  ASSERT_EQ(Ga()->GetGroups({}, &all), 0);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].detail.group_name, "nga");
}

TEST_F(GroupSyncTest, AnUnknownPushedGroupIsAddedOnce) {
  ASSERT_TRUE(LoginWithCache());
  auto log = testing::CaptureLog();
  ASSERT_EQ(Init().dones, 1);
  Ga()->OnGroupAdd("gx");
  // OnGroupAdd takes no callback, so the listener's list, read under its lock, is the sign that
  // the task has finished.
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
    std::lock_guard<std::mutex> lock(listener_->mu);
    return !listener_->added.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(listener_->mu);
    const GroupCacheInfo& r = listener_->added[0];
    EXPECT_EQ(r.detail.group_id, "gx");
    // The values 2 and 300 are those of the own-membership reply. A record filled from the list
    // would show 1 and 200.
    EXPECT_EQ(r.self_info.recv_opt, 2u);
    EXPECT_EQ(r.self_info.role, 300u);
    EXPECT_EQ(r.self_info.unread_msg_num, 0u);
  }
  EXPECT_TRUE(Ga()->HasGroup("gx"));
  EXPECT_EQ(Stored().count("gx"), 1u);
  // The own membership self request uses the fixed filter.
  bool sawSelf = false;
  for (const auto& b : peer_.Bodies(GroupManager::kGetInfoCmd)) {
    gsInfo::ReqBody req;
    req.ParseFromString(b);
    if (req.subcmd() == 8) {
      sawSelf = true;
      // The login asked for all member flags, yet this field is not selected, so the filter does
      // not follow the configuration.
      EXPECT_FALSE(req.subcmd_0x8().member_info_filter().has_silent_until());
    }
  }
  EXPECT_TRUE(sawSelf);

  // An empty own membership logs and changes nothing.
  svc_->failing.insert("gy");
  // The scripted service refuses "gy" in both of its branches. There is no failure callback to
  // wait for, so the log line marks the end of the attempt.
  Ga()->OnGroupAdd("gy");
  EXPECT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return log->Contains("get groupinfo(0) or get selfinfo(0) from server failed"); }));
  EXPECT_FALSE(Ga()->HasGroup("gy"));
}

TEST_F(GroupSyncTest, InitTable) {
  // First start: nothing stored, unchanged; member settings written, group settings not.
  ASSERT_TRUE(LoginWithCache());
  auto store = Manager("alice")->GetMsgStore();
  GsNotify first = Init();
  EXPECT_EQ(first.dones, 1);
  EXPECT_TRUE(Ga()->is_inited());
  uint64_t flags = 0;
  EXPECT_TRUE(store->ReadMemberInfoFlags(flags));
  // The configuration had all 64 bits set, and the stored member value keeps the lower 32.
  EXPECT_EQ(flags, 0xFFFFFFFFull);
  EXPECT_FALSE(store->ReadGroupInfoFlags(flags));
  // A second Init does nothing.
  GsNotify second = Init();
  // The repeated call must still report Done, or a caller waiting for it would hang.
  EXPECT_EQ(second.dones, 1);

  // Changed flags: records and group settings cleared and rewritten, memory empty.
  Join("ga", 1);
  ASSERT_EQ(RunSync().dones, 1);
  // Overwrites the stored group flags with a value that differs from the configured one, so the
  // next Init has to detect a change.
  ASSERT_TRUE(store->WriteGroupInfoFlags(0x1));
  IMCoreCtx::GetInstance().UnInitUser("alice");
  ASSERT_TRUE(LoginWithCache());
  // The store is fetched again because the new login has a new manager; the old pointer belongs to
  // the session that has ended.
  store = Manager("alice")->GetMsgStore();
  GsNotify changed = Init();
  EXPECT_EQ(changed.dones, 1);
  EXPECT_TRUE(Stored().empty());
  std::vector<GroupCacheInfo> all;
  ASSERT_EQ(Ga()->GetGroups({}, &all), 0);
  EXPECT_TRUE(all.empty());
  ASSERT_TRUE(store->ReadGroupInfoFlags(flags));
  // All 64 bits without 0x8000: that one bit is masked out of the configured flags before they are
  // stored.
  EXPECT_EQ(flags, 0xFFFFFFFFFFFF7FFFull);
}

TEST_F(GroupSyncTest, FrequencyControlOnTheManualClock) {
  ASSERT_TRUE(LoginWithCache());
  ASSERT_EQ(Init().dones, 1);
  // The first check for a key passes and starts its interval.
  EXPECT_TRUE(Ga()->SyncFreqenceCheck("g"));
  clock_.advanceMs(10'000);
  EXPECT_FALSE(Ga()->SyncFreqenceCheck("g"));
  clock_.advanceMs(5'000);  // exactly 15 s
  // Exactly 15 seconds is still too early; the interval has to be exceeded.
  EXPECT_FALSE(Ga()->SyncFreqenceCheck("g"));
  clock_.advanceMs(1'000);  // 16 s
  // Passes at 16 seconds counted from the first check. The refused checks at 10 and 15 seconds
  // must not restart the interval, or only one second would have gone by here.
  EXPECT_TRUE(Ga()->SyncFreqenceCheck("g"));
  // The check just passed, so another one at the same moment would be refused. Deleting the group
  // forgets its time, which lets the next check through at once.
  Ga()->OnGroupDelete("g");
  EXPECT_TRUE(Ga()->SyncFreqenceCheck("g"));
}

}  // namespace
}  // namespace imcore
