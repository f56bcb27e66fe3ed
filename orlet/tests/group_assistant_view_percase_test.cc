// The client's view of the joined-group cache over the real cache: what a read answers for
// absent, empty and partly cached id lists, with the cache on and off. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/ctx.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "orlet/VixGroupAssistant.h"
#include "orlet/VixManager.h"
#include "orlet/VixMessage.h"
#include "platform/MainLoop.h"

namespace orlet {
namespace {

imcore::GroupCacheInfo gavEntry(const std::string& id, uint32_t role) {
  imcore::GroupCacheInfo r;
  r.detail.group_id = id;
  r.detail.group_name = "name-" + id;
  r.detail.owner = "bob";
  r.detail.member_num = 3;
  r.detail.custom_info = {{"k", std::string("a\0b", 3)}};
  r.self_info.role = role;
  r.self_info.join_time = 77;
  r.self_info.unread_msg_num = 4;
  r.self_info.recv_opt = 2;
  return r;
}

class GroupAssistantViewTest : public ::testing::Test {
 protected:
  void login(bool cacheOn) {
    platform::MainLoop::instance().setMainThread();
    imcore::testing::InstallFakeParts();
    imcore::UserParts::Update([](imcore::UserParts& p) {
      p.group_assistant = [](const std::string& id) {
        return std::make_unique<imcore::GroupAssistant>(id);
      };
    });
    imcore::testing::StartCore();
    imcore::UserConfig config;
    config.group_enable = cacheOn;
    ASSERT_TRUE(imcore::testing::LoginReady("alice", "1001", config));
    imcore::GroupAssistant* ga = imcore::GroupAssistantOf("alice");
    ASSERT_NE(ga, nullptr);
    ga->cache()->Put(gavEntry("g1", 200));
    ga->cache()->Put(gavEntry("g2", 300));
    VixInnerUser u;
    u.identifier = "alice";
    view_.setUser(u);
  }
  void TearDown() override { imcore::IMCoreCtx::GetInstance().Shutdown(); }

  static std::vector<std::string> ids(const std::optional<std::vector<VixGroupInfo>>& list) {
    std::vector<std::string> out;
    for (const auto& g : list.value_or(std::vector<VixGroupInfo>())) out.push_back(g.group);
    return out;
  }

  VixGroupAssistant view_;
};

TEST_F(GroupAssistantViewTest, ReadsTable) {
  login(true);
  struct Row {
    std::optional<std::vector<std::string>> ask;
    bool answered;
    std::vector<std::string> groups;
  };
  const std::vector<Row> rows = {
      {std::nullopt, false, {}},
      {std::vector<std::string>{}, true, {"g1", "g2"}},
      {std::vector<std::string>{"g1", "g9"}, true, {"g1"}},
      {std::vector<std::string>{"g2", "g1"}, true, {"g2", "g1"}},
      {std::vector<std::string>{"g9"}, true, {}},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    auto got = view_.GetGroupInfo(rows[i].ask);
    EXPECT_EQ(got.has_value(), rows[i].answered);
    EXPECT_EQ(ids(got), rows[i].groups);
  }
  EXPECT_EQ(ids(view_.GetGroupList()), (std::vector<std::string>{"g1", "g2"}));
}

TEST_F(GroupAssistantViewTest, EveryRecordHasItsMembershipAndALastMessage) {
  login(true);
  auto list = view_.GetGroupList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  for (const VixGroupInfo& g : *list) {
    ASSERT_TRUE(g.selfInfo);
    EXPECT_NE(g.lastMsg, nullptr);
    EXPECT_EQ(g.selfInfo->joinTime, 77u);
    EXPECT_EQ(g.selfInfo->unReadMessageNum, 4u);
    EXPECT_EQ(g.selfInfo->recvOpt, 2);
    EXPECT_EQ(g.owner, "bob");
    EXPECT_EQ(g.customInfo.at("k"), std::string("a\0b", 3));
  }
  EXPECT_EQ((*list)[0].selfInfo->role, 200);
  EXPECT_EQ((*list)[1].selfInfo->role, 300);
  // A snapshot: later cache changes do not reach it.
  imcore::GroupAssistantOf("alice")->cache()->Remove("g1");
  EXPECT_EQ((*list)[0].group, "g1");
  EXPECT_EQ(ids(view_.GetGroupList()), std::vector<std::string>{"g2"});
}

TEST_F(GroupAssistantViewTest, CacheOffAnswersNothing) {
  login(false);
  EXPECT_FALSE(view_.GetGroupList());
  EXPECT_FALSE(view_.GetGroupInfo(std::vector<std::string>{"g1"}));
  EXPECT_FALSE(view_.GetGroupInfo(std::vector<std::string>{}));
}

TEST_F(GroupAssistantViewTest, UserNotLoggedInAnswersNothing) {
  login(true);
  VixInnerUser other;
  other.identifier = "nobody";
  view_.setUser(other);
  EXPECT_FALSE(view_.GetGroupList());
}

TEST_F(GroupAssistantViewTest, SharedInstanceBindsTheCurrentUserAnew) {
  login(true);
  auto a = VixGroupAssistant::sharedInstance();
  auto b = VixGroupAssistant::sharedInstance();
  EXPECT_NE(a, b);
  EXPECT_EQ(a->getIdentifier(), b->getIdentifier());
}

}  // namespace
}  // namespace orlet
