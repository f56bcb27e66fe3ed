// The memory of applied group changes: repeats recognised, seq 0 never, the oldest forgotten
// first once the bound is reached; and the push handling that consults it, from the messaging
// peer into a logged-in user's joined-group cache. One process per case.
#include <gtest/gtest.h>

#include <atomic>

#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/groups/group_change_once.h"
#include "imcore/src/messages/online_msg_task.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"
#include "tests/peer/group/GroupPeer.h"
#include "tests/peer/im/MessagingPeer.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace imcore {
namespace {

TEST(GroupChangeOnce, RepeatsAndBound) {
  GroupChangeOnce once;
  EXPECT_TRUE(once.First("g1", 6));
  EXPECT_FALSE(once.First("g1", 6));
  EXPECT_TRUE(once.First("g2", 6));
  EXPECT_TRUE(once.First("g1", 7));
  EXPECT_TRUE(once.First("g1", 0));
  EXPECT_TRUE(once.First("g1", 0));

  // Three remembered so far; fill up to the bound, then one more pushes out ("g1", 6) only.
  for (uint32_t seq = 100; seq < 100 + GroupChangeOnce::kRemembered - 3; ++seq) {
    ASSERT_TRUE(once.First("g3", seq));
  }
  EXPECT_FALSE(once.First("g1", 6));
  EXPECT_TRUE(once.First("g4", 1));
  EXPECT_TRUE(once.First("g1", 6));  // forgotten, so new again
  EXPECT_FALSE(once.First("g3", 100 + GroupChangeOnce::kRemembered - 4));
}

std::atomic<int> g_once_tips{0};

struct OnceTips : IGroupTipsEventCallback {
  void OnGroupTipsEvent(const GroupTipsElem&) override { ++g_once_tips; }
};

// A logged-in "stu" (1001) whose joined-group cache is the product's, holding "class1" with two
// members; group changes come as pushes from the messaging peer.
class GroupChangeOnceRoad : public testing::MsgManagerFixture {
 protected:
  void SetUp() override {
    MsgManagerFixture::SetUp();
    InstallOnlinePushStarters();
    UserParts::Update([](UserParts& p) {
      p.group_assistant = [](const std::string& id) {
        return std::make_unique<GroupAssistant>(id);
      };
    });
    std::map<std::string, uint64_t> table{{"stu", 1001}, {"tch", 2002}, {"carol", 5005}};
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
    UserConfig config;
    config.storage = true;
    config.group_enable = true;
    config.member_flags = ~0ull;
    config.group_flags = ~0ull;
    ASSERT_TRUE(IMCoreCtx::GetInstance().InitUser(testing::kSdkAppId, testing::kAccountType,
                                                  testing::kAppIdAt3rd, "stu", "1001", "a2",
                                                  "10.0.0.1", "", config, nullptr));
    ASSERT_TRUE(platform::MainLoop::instance().runUntil(
        [&] { return Manager("stu") && Manager("stu")->IsReady(); }));
    IMCoreCtx::GetInstance().GetUserImp("stu")->SetGroupTipsEventCallback(new OnceTips);
    Settle();
    GroupCacheInfo r;
    r.detail.group_id = "class1";
    r.detail.member_num = 2;
    GroupAssistantOf("stu")->cache()->Put(r);
  }
  void DeliverPush(const std::string& account, const std::string& body) {
    auto user = IMCoreCtx::GetInstance().GetUserImp(account);
    user->PostTask(UserJob::Detached([user, body] { user->ManualPush(body); }));
  }
  uint32_t Members() {
    GroupCacheInfo r;
    GroupAssistantOf("stu")->cache()->GetCopy("class1", &r);
    return r.detail.member_num;
  }
  // Lets the task, its conversions (answered on the main loop) and IO jobs run.
  void Settle() {
    auto mm = Manager("stu");
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(testing::OnTaskQueue("stu", [] {}));
      ASSERT_TRUE(DrainIO(*mm));
      platform::MainLoop::instance().runPending();
    }
  }

  peer::sso::SsoPeerAccounts accounts_;
  peer::sso::SsoCommandRouter router_{accounts_, [] { return int64_t{1700000000000}; }};
  peer::group::GroupPeer groups_{router_};
  peer::im::MessagingPeer messaging_{
      groups_,
      [this](const std::string& account, const std::string& body) { DeliverPush(account, body); }};
};

// A member joining, pushed and then pushed again by the service, as a stored change (0x14) and
// as an online-only one (0x38): the cache counts the member once and the client hears one tips
// event per change.
TEST_F(GroupChangeOnceRoad, ARepeatedPushJoinsTheMemberOnce) {
  peer::im::GroupChangeSpec join;
  join.type = 1;
  join.op = 2002;
  join.users = {5005};
  join.memberNum = 3;
  struct Row {
    bool onlineOnly;
    uint32_t seq;
  } rows[] = {{false, 6}, {true, 7}};
  uint32_t expected = 2;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.onlineOnly ? "0x38" : "0x14");
    const int tips = g_once_tips.load();
    messaging_.PushGroupChange("stu", "class1", join, r.onlineOnly, r.seq);
    Settle();
    ASSERT_TRUE(messaging_.RedeliverLast("stu"));
    Settle();
    ++expected;
    // The cache counts on a queue of its own: wait for the count, then for what else is queued.
    platform::MainLoop::instance().runUntil([&] { return Members() >= expected; },
                                            std::chrono::seconds(10));
    Settle();
    EXPECT_EQ(Members(), expected);
    EXPECT_EQ(g_once_tips.load() - tips, 1);
  }
}

}  // namespace
}  // namespace imcore
