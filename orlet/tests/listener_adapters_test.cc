// The friend-cache, joined-group-cache and group-event adapters.
#include <gtest/gtest.h>

#include <thread>

#include "orlet/ListenerAdapters.h"
#include "orlet/VixRecords.h"
#include "orlet/tests/support/FakeVixServices.h"
#include "platform/MainLoop.h"

namespace orlet {
namespace {

// Answers only OnAddFriends:.
struct AddOnlyFriends final : VixFriendshipProxyListener {
  // The adapter is expected to ask these before it does any work. Additions have no such override
  // here, and they are the one kind that must get through.
  bool answersProxyStatusChange() const override { return false; }
  bool answersDelFriends() const override { return false; }
  bool answersFriendProfileUpdate() const override { return false; }
  bool answersAddFriendReqs() const override { return false; }
  void OnAddFriends(const std::vector<VixUserProfile>& users) override {
    EXPECT_TRUE(platform::MainLoop::instance().isMainThread());
    // Each call stays a batch of its own, so two additions cannot pass for one merged delivery.
    batches.push_back(users);
  }
  std::vector<std::vector<VixUserProfile>> batches;
};

// Both callbacks write to one list, so their order, and the absence of a call, can be checked in a
// single comparison.
struct MemberListener final : VixGroupMemberListener {
  void onMemberUpdate(const std::string& g, int32_t type,
                      const std::vector<std::string>& members) override {
    calls.push_back("update:" + g + ":" + std::to_string(type) + ":" +
                    std::to_string(members.size()));
  }
  void onMemberInfoUpdate(const std::string& g,
                          const std::vector<VixGroupTipsElemMemberInfo>& infos) override {
    calls.push_back("info:" + g + ":" + std::to_string(infos.size()));
    // Holds the latest call's records only; the history is in calls.
    last = infos;
  }
  std::vector<std::string> calls;
  std::vector<VixGroupTipsElemMemberInfo> last;
};

struct EventListener final : VixGroupEventListener {
  void onGroupTipsEvent(const VixGroupTipsElem& e) override { elems.push_back(e); }
  std::vector<VixGroupTipsElem> elems;
};

struct GroupCacheListener final : VixGroupAssistantListener {
  void OnMemberJoin(const std::string& g, const std::vector<VixGroupMemberInfo>& m) override {
    joined = m;
  }
  std::vector<VixGroupMemberInfo> joined;
};

class ListenerAdaptersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the test's own thread the main one, so callbacks drained by runPending() run here.
    platform::MainLoop::instance().setMainThread();
    services_ = std::make_shared<testing::FakeVixServices>();
    setVixSdkServices(services_);
  }
  // The services are set globally, so they are taken out again to keep a later case from using
  // this one's fake.
  void TearDown() override { setVixSdkServices(nullptr); }
  bool sawLine(const std::string& text) {
    // The log lines are guarded by the fake's own mutex, which is held for the whole search. The
    // match is on the full text, not a part of it.
    std::lock_guard<std::mutex> lock(services_->mu);
    for (const auto& l : services_->lines)
      if (l.text == text) return true;
    return false;
  }
  std::shared_ptr<testing::FakeVixServices> services_;
};

// The allow type is set as text because the adapter has to turn it into a number; the friend-cache
// case expects 2 for this one.
imcore::FriendProfile lsnProfile(const std::string& id) {
  imcore::FriendProfile p;
  p.identifier = id;
  p.allow_type = "AllowType_Type_DenyAny";
  return p;
}

TEST_F(ListenerAdaptersTest, FriendCacheCallsOnlyWhatTheListenerAnswersOnTheMainLoop) {
  auto l = std::make_shared<AddOnlyFriends>();
  FriendshipProxyListenerImpl a(l);
  // A second thread makes the calls, so a callback run directly on the caller would fail the
  // listener's main-thread check. Joining before runPending() means that everything is queued by
  // then: six calls go in and two tasks come out.
  std::thread core([&] {
    a.OnAddFriends({lsnProfile("a"), lsnProfile("b")});
    a.OnProxyStatusChange(2);
    a.OnDelFriends({"a"});
    a.OnFriendProfileUpdate({lsnProfile("c")});
    a.OnAddFriendReqs({{"d", "hi", "web", "dee"}});
    a.OnAddFriends({lsnProfile("e")});
  });
  core.join();
  // Only the two additions were queued: nothing else was converted or posted.
  EXPECT_EQ(platform::MainLoop::instance().runPending(), 2u);
  ASSERT_EQ(l->batches.size(), 2u);
  ASSERT_EQ(l->batches[0].size(), 2u);
  EXPECT_EQ(l->batches[0][0].identifier, "a");
  EXPECT_EQ(l->batches[0][1].identifier, "b");
  EXPECT_EQ(l->batches[0][0].allowType, 2);
  EXPECT_EQ(l->batches[1][0].identifier, "e");
}

TEST_F(ListenerAdaptersTest, GroupCacheMembersCarryCustomBytes) {
  auto l = std::make_shared<GroupCacheListener>();
  GroupAssistantCallback a(l);
  imcore::MemberInfo m;
  m.member = "ann";
  m.join_time = 10;
  m.role = 300;
  m.silent_until = 99;
  m.name_card = "Ann";
  // The first value begins with a zero byte, so a copy made as a C string would arrive empty.
  m.custom_info = {{"k1", std::string("\x00\x01", 2)}, {"k2", "vv"}};
  a.OnMemberJoin("g1", {m});
  // Whatever the adapter queued has to run before joined is read.
  platform::MainLoop::instance().runPending();
  ASSERT_EQ(l->joined.size(), 1u);
  const VixGroupMemberInfo& v = l->joined[0];
  EXPECT_EQ(v.member, "ann");
  EXPECT_EQ(v.joinTime, 10);
  EXPECT_EQ(v.role, 300);
  EXPECT_EQ(v.silentUntil, 99u);
  EXPECT_EQ(v.nameCard, "Ann");
  ASSERT_EQ(v.customInfo.size(), 2u);
  EXPECT_EQ(v.customInfo.at("k1"), std::string("\x00\x01", 2));
}

TEST_F(ListenerAdaptersTest, MemberUpdatesByTipsType) {
  auto config = std::make_shared<VixSharedUserConfig>(VixUserConfig());
  VixInnerGroupUpdateCallback a(config);
  imcore::GroupTipsElem t;
  t.group_id = "g";
  // Three users but one change: the differing sizes show which of the two lists reached the
  // listener.
  t.user_list = {"a", "b", "c"};
  t.member_changes = {{"a", 60}};

  t.type = 3;
  a.OnMembersUpdate(t);  // no listener yet
  EXPECT_TRUE(sawLine("no group member update listener registered"));

  // A listener set after the adapter was made is honoured.
  auto l = std::make_shared<MemberListener>();
  VixUserConfig c;
  c.groupMemberListener = l;
  config->set(c);
  // Type 3 gives a member update with the 3 users, type 6 an info update with the 1 change, and
  // type 7 no call. The main loop is not drained here, so this adapter has to call the listener
  // before it returns.
  for (int32_t type : {3, 6, 7}) {
    t.type = type;
    a.OnMembersUpdate(t);
  }
  EXPECT_EQ(l->calls, (std::vector<std::string>{"update:g:3:3", "info:g:1"}));
  EXPECT_TRUE(sawLine("member update, size=3"));
  EXPECT_TRUE(sawLine("member info update, size=1"));
  ASSERT_EQ(l->last.size(), 1u);
  // The change's 60 arrives as the shut-up time unchanged.
  EXPECT_EQ(l->last[0].shutupTime, 60u);
}

TEST_F(ListenerAdaptersTest, TipsEventFillsOnlyWhatIsThere) {
  auto config = std::make_shared<VixSharedUserConfig>(VixUserConfig());
  VixInnerGroupTipsEventCallback a(config);
  imcore::GroupTipsElem t;
  t.type = 5;
  a.OnGroupTipsEvent(t);
  // The text must match the logged line letter for letter, spelling included.
  EXPECT_TRUE(sawLine("no group tips update listner registered"));

  auto l = std::make_shared<EventListener>();
  VixUserConfig c;
  c.groupEventListener = l;
  config->set(c);
  a.OnGroupTipsEvent(t);  // empty name, no changed users
  t.group_id = "g";
  t.group_name = "Class A";
  t.op_user = "teacher";
  t.group_changes = {{1, "new name"}};
  // "z" is put in before "b" so that the later check on begin() proves key order rather than order
  // of insertion.
  t.changed_profiles["z"] = lsnProfile("z");
  t.changed_profiles["b"] = lsnProfile("b");
  t.member_num = 30;
  t.platform = "pc";
  a.OnGroupTipsEvent(t);
  // Three events were sent but the first came before the listener was set: it was logged and not
  // kept for later.
  ASSERT_EQ(l->elems.size(), 2u);
  // An empty name or list arrives as no value rather than an empty one, so a reader can tell that
  // nothing was sent.
  EXPECT_FALSE(l->elems[0].groupName.has_value());
  EXPECT_FALSE(l->elems[0].changedUserInfo.has_value());
  EXPECT_FALSE(l->elems[0].changedGroupMemberInfo.has_value());
  // The operator's record is the exception: it is present even though this event names no
  // operator.
  EXPECT_TRUE(l->elems[0].opUserInfo.has_value());
  const VixGroupTipsElem& e = l->elems[1];
  EXPECT_EQ(e.groupName, std::optional<std::string>("Class A"));
  EXPECT_EQ(e.opUser, "teacher");
  ASSERT_EQ(e.groupChangeList.size(), 1u);
  EXPECT_EQ(e.groupChangeList[0].value, "new name");
  ASSERT_TRUE(e.changedUserInfo.has_value());
  EXPECT_EQ(e.changedUserInfo->begin()->first, "b");
  EXPECT_EQ(e.changedUserInfo->at("z").identifier, "z");
  EXPECT_EQ(e.memberNum, 30u);
  EXPECT_EQ(e.platform, "pc");
}

}  // namespace
}  // namespace orlet
