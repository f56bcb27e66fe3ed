// The friend cache's result wrappers and readers: each wrapper's change to the three maps
// (only while synced), the application hearing the task's outcome afterwards, the friend
// response's fetch, and the readers' answers, codes and sync requests. One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/imcore_user.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/sns_mount.h"
#include "platform/MainLoop.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;

struct FwrHeard {
  std::atomic<bool> called{false};
  bool ok = false;
  std::vector<FriendProfile> results;
  int32_t code = 0;
};

class FwrApp final : public IFriendshipActionCallback {
 public:
  explicit FwrApp(FwrHeard* h) : h_(h) {}
  void Done(const std::vector<FriendProfile>& r) override {
    h_->ok = true;
    h_->results = r;
    h_->called = true;
    delete this;
  }
  void Fail(int32_t code, const std::string&) override {
    h_->code = code;
    h_->called = true;
    delete this;
  }

 private:
  FwrHeard* h_;
};

class FwrPlainApp final : public IFriendshipCallback {
 public:
  explicit FwrPlainApp(FwrHeard* h) : h_(h) {}
  void Done() override {
    h_->ok = true;
    h_->called = true;
    delete this;
  }
  void Fail(int32_t code, const std::string&) override {
    h_->code = code;
    h_->called = true;
    delete this;
  }

 private:
  FwrHeard* h_;
};

class FwrListener final : public IFriendshipProxyListener {
 public:
  void OnProxyStatusChange(int32_t status) override {
    std::lock_guard<std::mutex> lock(mu_);
    statuses_.push_back(status);
  }
  std::vector<int32_t> statuses() {
    std::lock_guard<std::mutex> lock(mu_);
    return statuses_;
  }

 private:
  std::mutex mu_;
  std::vector<int32_t> statuses_;
};

FriendProfile FwrResult(const std::string& id, uint64_t code, const std::string& text = "") {
  FriendProfile p;
  p.identifier = id;
  p.result_code = code;
  p.result_text = text;
  return p;
}

class FriendWrappersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    testing::InstallFakeParts();
    UserParts::Update([](UserParts& p) {
      p.friendship_manager = [](const std::string& id) {
        return std::make_unique<FriendshipManager>(id);
      };
      p.friendship_proxy = [] { return std::make_unique<FriendshipProxy>(); };
    });
    peer_.Serve(*SharedEnv());
    peer_.ServeIdConversion({{"alice", 1000}, {"bob", 2002}, {"carol", 3003}});
    testing::MountSnsPeer(peer_, sns_);
    testing::StartCore();
    UserConfig config;
    config.friend_enable = true;
    config.friend_flags = kProfileFlagNick | kProfileFlagGroup;
    config.friend_listener = listener_;
    ASSERT_TRUE(testing::LoginReady("alice", "1000", config));
    ASSERT_TRUE(testing::OnTaskQueue("alice", [&] { Proxy().Init("alice", nullptr); }));
    ASSERT_TRUE(testing::WaitFor([&] { return Proxy().GetStatus() == FriendProxyStatusFailed; }));
    Proxy().SetStatus(FriendProxyStatusSynced);
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  FriendshipProxy& Proxy() {
    return *static_cast<FriendshipProxy*>(
        IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipPrxy());
  }
  void Friend(const std::string& id, const std::vector<std::string>& groups) {
    FriendProfile p;
    p.identifier = id;
    p.remark = "r-" + id;
    Proxy().profiles().Put(p);
    for (const auto& g : groups) {
      Proxy().groups().AddMember(g, id);
      Proxy().friend_groups().AddGroup(id, g);
    }
  }
  void Wait(FwrHeard& h) {
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return h.called.load(); }));
  }
  // Hands `results` to `cb` as a task would and waits for the application.
  void Answer(IFriendshipActionCallback* cb, std::vector<FriendProfile> results, FwrHeard& h) {
    cb->results = results;
    cb->Done(results);
    Wait(h);
  }
  std::set<std::string> Members(const std::string& group) {
    return Proxy().groups().Get(group).friends;
  }
  std::shared_ptr<FwrListener> listener_ = std::make_shared<FwrListener>();
  ImServicePeer peer_;
  peer::sns::SnsPeer sns_;
};

TEST_F(FriendWrappersTest, FriendAndBlackListChanges) {
  Friend("x", {"g1", "g2"});
  Friend("y", {"g1"});
  {  // Deleted x leaves all three maps; y (refused) stays; the application gets both.
    FwrHeard h;
    Answer(Proxy().GetDelFriendCB(1, {}, new FwrApp(&h)), {FwrResult("x", 0), FwrResult("y", 1)},
           h);
    EXPECT_EQ(h.results.size(), 2u);
    EXPECT_FALSE(Proxy().profiles().Contains("x"));
    EXPECT_EQ(Members("g1"), (std::set<std::string>{"y"}));
    EXPECT_FALSE(Proxy().friend_groups().Contains("x"));
    EXPECT_TRUE(Proxy().profiles().Contains("y"));
  }
  {  // Not synced: nothing changes, the application still hears.
    Proxy().SetStatus(FriendProxyStatusSyncing);
    FwrHeard h;
    Answer(Proxy().GetDelFriendCB(1, {}, new FwrApp(&h)), {FwrResult("y", 0)}, h);
    EXPECT_TRUE(h.ok);
    EXPECT_TRUE(Proxy().profiles().Contains("y"));
    Proxy().SetStatus(FriendProxyStatusSynced);
  }
  {  // Black list: an uncached user's memberships stay; a cached friend leaves.
    Proxy().groups().AddMember("g3", "stranger");
    FwrHeard h;
    Answer(Proxy().GetAddBlackList({}, new FwrApp(&h)),
           {FwrResult("stranger", 0), FwrResult("y", 0)}, h);
    EXPECT_EQ(Members("g3"), (std::set<std::string>{"stranger"}));
    EXPECT_FALSE(Proxy().profiles().Contains("y"));
  }
  {  // Relationship fields: the first item of a friend counts; custom keys need a prefix.
    Friend("z", {});
    FwrHeard h;
    std::vector<SNSProfileItem> items = {
        {"z", {{kTagSNSIMRemark, "r1"}}, {{"Tag_SNS_Custom_a", "A"}, {"Other", "O"}}},
        {"z", {{kTagSNSIMRemark, "r2"}}, {}},
        {"nobody", {{kTagSNSIMRemark, "n"}}, {}}};
    Answer(Proxy().GetSetSnsProfileCB(items, new FwrApp(&h)),
           {FwrResult("z", 0), FwrResult("nobody", 0)}, h);
    const FriendProfile z = Proxy().profiles().Get("z");
    EXPECT_EQ(z.remark, "r1");
    EXPECT_EQ(z.custom_info.count("Tag_SNS_Custom_a"), 1u);
    EXPECT_EQ(z.custom_info.count("Other"), 0u);
    EXPECT_FALSE(Proxy().profiles().Contains("nobody"));
  }
  {  // A failed request changes nothing; the application gets its failure.
    FwrHeard h;
    IFriendshipActionCallback* cb = Proxy().GetDelFriendCB(1, {}, new FwrApp(&h));
    cb->Fail(9, "no");
    Wait(h);
    EXPECT_EQ(h.code, 9);
    EXPECT_TRUE(Proxy().profiles().Contains("z"));
  }
}

TEST_F(FriendWrappersTest, GroupChanges) {
  Friend("p", {"a"});
  Friend("q", {"a"});
  {  // Create a and b with x (0) and y (5): both hold x only, replacing the cached a.
    FwrHeard h;
    Answer(Proxy().GetCreateFriendGroupCB({"a", "b"}, {}, new FwrApp(&h)),
           {FwrResult("x", 0), FwrResult("y", 5)}, h);
    EXPECT_EQ(Members("a"), (std::set<std::string>{"x"}));
    EXPECT_EQ(Members("b"), (std::set<std::string>{"x"}));
    EXPECT_EQ(Proxy().friend_groups().Get("x"), (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(Proxy().friend_groups().Contains("y"));
  }
  {  // Move x from b to c: leaves, then joins.
    Proxy().groups().Put(FriendGroupItem{"c", {}});
    FwrHeard h;
    Answer(Proxy().GetMove2FriendGroup("b", "c", {}, new FwrApp(&h)),
           {FwrResult("x", 0, "Update_Type_Delete"), FwrResult("x", 0, "Update_Type_Add")}, h);
    EXPECT_TRUE(Members("b").empty());
    EXPECT_EQ(Members("c"), (std::set<std::string>{"x"}));
    EXPECT_EQ(Proxy().friend_groups().Get("x"), (std::set<std::string>{"a", "c"}));
  }
  {  // Rename a to d: filed under the new name, members' sets follow.
    FwrHeard h;
    Answer(Proxy().GetModifyFriendGroupName("a", "d", new FwrApp(&h)), {}, h);
    EXPECT_FALSE(Proxy().groups().Contains("a"));
    EXPECT_EQ(Members("d"), (std::set<std::string>{"x"}));
    EXPECT_EQ(Proxy().friend_groups().Get("x"), (std::set<std::string>{"c", "d"}));
  }
  {  // Delete d: gone from the groups and from every friend's set.
    FwrHeard h;
    IFriendshipCallback* cb = Proxy().GetDeleteFriendGroup({"d"}, new FwrPlainApp(&h));
    cb->Done();
    Wait(h);
    EXPECT_FALSE(Proxy().groups().Contains("d"));
    EXPECT_EQ(Proxy().friend_groups().Get("x"), (std::set<std::string>{"c"}));
  }
  {  // Add and remove members.
    FwrHeard add;
    Answer(Proxy().GetAddFriend2GroupCB("c", {}, new FwrApp(&add)), {FwrResult("p", 0)}, add);
    EXPECT_EQ(Members("c"), (std::set<std::string>{"p", "x"}));
    FwrHeard del;
    Answer(Proxy().GetDelFriendsFromGroupCB("c", {}, new FwrApp(&del)), {FwrResult("x", 0)}, del);
    EXPECT_EQ(Members("c"), (std::set<std::string>{"p"}));
    EXPECT_TRUE(Proxy().friend_groups().Get("x").empty());
  }
  // A group the cache lacks (or a rename onto a cached name): the cache fails, nothing
  // changes, the application still hears `Done`.
  struct Row {
    std::function<IFriendshipActionCallback*(IFriendshipActionCallback*)> make;
  } rows[] = {{[&](IFriendshipActionCallback* app) {
                return Proxy().GetAddFriend2GroupCB("gone", {}, app);
              }},
              {[&](IFriendshipActionCallback* app) {
                return Proxy().GetModifyFriendGroupName("c", "b", app);
              }},
              {[&](IFriendshipActionCallback* app) {
                return Proxy().GetMove2FriendGroup("c", "gone", {}, app);
              }}};
  for (const Row& row : rows) {
    Proxy().SetStatus(FriendProxyStatusSynced);
    const size_t notices = listener_->statuses().size();
    FwrHeard h;
    Answer(row.make(new FwrApp(&h)), {FwrResult("p", 0, "Update_Type_Add")}, h);
    EXPECT_TRUE(h.ok);
    EXPECT_EQ(Proxy().GetStatus(), FriendProxyStatusFailed);
    ASSERT_EQ(listener_->statuses().size(), notices + 1);
    EXPECT_EQ(listener_->statuses().back(), FriendProxyStatusFailed);
    EXPECT_EQ(Members("c"), (std::set<std::string>{"p"}));
    EXPECT_TRUE(Proxy().groups().Contains("b"));
  }
}

TEST_F(FriendWrappersTest, FriendResponse) {
  sns_.SetProfile(2002, kTagProfileIMNick, "Bob");
  sns_.AddFriend(1000, 2002, {"", {"g1"}, {}, "", "", 0, 0});
  std::vector<FriendProfile> responses = {FwrResult("bob", 0, "Response_Action_AgreeAndAdd")};
  {  // Not synced: no fetch, `Done` with the response's results.
    Proxy().SetStatus(FriendProxyStatusFailed);
    FwrHeard h;
    Answer(Proxy().GetDoResponseCB(responses, new FwrApp(&h)), {FwrResult("bob", 0)}, h);
    EXPECT_TRUE(h.ok);
    EXPECT_TRUE(sns_.Received("Sns.FriendGetList_PB").empty());
  }
  {  // Synced: the answered friend is fetched, cached and linked to its groups first.
    Proxy().SetStatus(FriendProxyStatusSynced);
    FwrHeard h;
    Answer(Proxy().GetDoResponseCB(responses, new FwrApp(&h)), {FwrResult("bob", 0)}, h);
    ASSERT_TRUE(h.ok);
    ASSERT_EQ(h.results.size(), 1u);
    EXPECT_EQ(h.results[0].identifier, "bob");
    EXPECT_EQ(Proxy().profiles().Get("bob").nickname, "Bob");
    EXPECT_EQ(Members("g1"), (std::set<std::string>{"bob"}));
  }
  {  // A failing fetch: still `Done`; a failed response: `Fail`.
    sns_.SetFault("Sns.FriendGetList_PB", peer::sns::SnsPeer::Fault::kGarbage);
    FwrHeard h;
    Answer(Proxy().GetDoResponseCB(responses, new FwrApp(&h)), {FwrResult("bob", 0)}, h);
    EXPECT_TRUE(h.ok);
    FwrHeard failed;
    IFriendshipActionCallback* cb = Proxy().GetDoResponseCB(responses, new FwrApp(&failed));
    cb->Fail(30614, "no request");
    Wait(failed);
    EXPECT_EQ(failed.code, 30614);
  }
  // Without an application callback nothing is called.
  IFriendshipActionCallback* bare = Proxy().GetDoResponseCB(responses, nullptr);
  bare->Done({});
  EXPECT_TRUE(testing::OnTaskQueue("alice", [] {}));
  // Logged out before the cache could act: the queue refuses the job, and the caller still
  // hears, once, 6014.
  FwrHeard gone;
  IFriendshipActionCallback* cb = Proxy().GetDoResponseCB(responses, new FwrApp(&gone));
  IMCoreCtx::GetInstance().UnInitUser("alice");
  cb->Done({FwrResult("bob", 0)});
  Wait(gone);
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.code, 6014);
}

TEST_F(FriendWrappersTest, Readers) {
  Friend("b", {"g2", "g1"});
  Friend("a", {});
  Friend("c", {"g1"});
  std::vector<FriendProfile> profiles;
  ASSERT_EQ(Proxy().GetFriendList(&profiles), 0);
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[0].identifier, "a");
  EXPECT_TRUE(profiles[0].friend_groups.empty());
  EXPECT_EQ(profiles[1].friend_groups, (std::vector<std::string>{"g1", "g2"}));

  EXPECT_EQ(Proxy().GetFriendsProfile({"c", "nobody", "a"}, &profiles), 6153);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].identifier, "c");

  std::vector<FriendGroup> groups;
  ASSERT_EQ(Proxy().GetFriendGroup({}, &groups), 0);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].name, "");  // the friends in no group first
  EXPECT_EQ(groups[0].members, (std::vector<std::string>{"a"}));
  EXPECT_EQ(groups[1].name, "g1");
  EXPECT_EQ(groups[1].members, (std::vector<std::string>{"b", "c"}));
  ASSERT_EQ(groups[1].profiles.size(), 2u);
  EXPECT_EQ(groups[1].profiles[0].friend_groups, (std::vector<std::string>{"g1", "g2"}));
  ASSERT_EQ(Proxy().GetFriendGroup({"g2", ""}, &groups), 0);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "");
  EXPECT_EQ(groups[1].name, "g2");
  EXPECT_EQ(Proxy().GetFriendGroup({"g1", "gone"}, &groups), 6153);
  EXPECT_TRUE(groups.empty());

  // Off, or not loaded: 6150 with the output untouched.
  profiles = {FriendProfile()};
  Proxy().SetStatus(FriendProxyStatusNone);
  EXPECT_EQ(Proxy().GetFriendList(&profiles), 6150);
  Proxy().SetStatus(FriendProxyStatusSynced);
  Proxy().ApplySettings(false, 0, {}, nullptr);
  EXPECT_EQ(Proxy().GetFriendList(&profiles), 6150);
  EXPECT_EQ(profiles.size(), 1u);
  Proxy().ApplySettings(true, kProfileFlagNick, {}, nullptr);

  // A failed cache answers and asks for one sync; another read within 50 s asks for none.
  sns_.SetFault("Sns.FriendGetAll_PB", peer::sns::SnsPeer::Fault::kGarbage);
  Proxy().SetStatus(FriendProxyStatusFailed);
  EXPECT_EQ(Proxy().GetFriendList(&profiles), 0);
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
    return sns_.Received("Sns.FriendGetAll_PB").size() == 1 &&
           Proxy().GetStatus() == FriendProxyStatusFailed;
  }));
  EXPECT_EQ(Proxy().GetFriendList(&profiles), 0);
  EXPECT_FALSE(platform::MainLoop::instance().runUntil(
      [&] { return sns_.Received("Sns.FriendGetAll_PB").size() > 1; },
      std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace imcore
