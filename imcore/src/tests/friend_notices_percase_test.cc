// The friend cache's change feed against the friendship service peer: added friends (cached,
// fetched, partly both), deleted friends, friend requests, changed profiles, the cache off and a
// failed fetch. One process per case.
#include <gtest/gtest.h>

#include <mutex>

#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/imcore_user.h"
#include "imcore/src/messages/elem.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/sns_mount.h"
#include "platform/MainLoop.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;

// Every listener call, in order, as "<what>:<identifiers>".
class FnoListener final : public IFriendshipProxyListener {
 public:
  void OnProxyStatusChange(int32_t status) override { Note("status:" + std::to_string(status)); }
  void OnAddFriends(const std::vector<FriendProfile>& p) override { Note("add:" + Ids(p)); }
  void OnDelFriends(const std::vector<std::string>& ids) override {
    std::string s;
    for (const auto& id : ids) s += id + ",";
    Note("del:" + s);
  }
  void OnFriendProfileUpdate(const std::vector<FriendProfile>& p) override {
    Note("update:" + Ids(p));
  }
  void OnAddFriendReqs(const std::vector<FriendReqEntry>& reqs) override {
    std::string s;
    for (const auto& r : reqs)
      s += r.identifier + "/" + r.wording + "/" + r.source + "/" + r.nickname + ",";
    Note("reqs:" + s);
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  static std::string Ids(const std::vector<FriendProfile>& p) {
    std::string s;
    for (const auto& f : p) s += f.identifier + ",";
    return s;
  }
  void Note(std::string e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
  }
  std::mutex mu_;
  std::vector<std::string> events_;
};

struct FnoUser {
  std::string id, nickname, wording, source;
};

MsgPtr FnoFriendChange(uint32_t sub_type, const std::vector<FnoUser>& users, bool self = false) {
  pb::Msg record;
  record.set_is_self(self);
  auto* elem = record.add_elems();
  elem->set_type(kElemFriendChange);
  auto* change = elem->mutable_friend_change_elem();
  change->set_type(sub_type);
  for (const auto& u : users) {
    auto* info = change->add_users();
    info->set_identifier(u.id);
    info->set_nickname(u.nickname);
    info->set_wording(u.wording);
    info->set_source(u.source);
  }
  return std::make_shared<MsgNode>(record, SessionPtr());
}

MsgPtr FnoProfileChange(uint32_t type, const std::string& who) {
  pb::Msg record;
  auto* elem = record.add_elems();
  elem->set_type(kElemProfileChange);
  elem->mutable_profile_change_elem()->set_type(type);
  elem->mutable_profile_change_elem()->set_from_user(who);
  return std::make_shared<MsgNode>(record, SessionPtr());
}

class FriendNoticesTest : public ::testing::Test {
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
    // The cache knows whose it is once loaded.
    ASSERT_TRUE(testing::OnTaskQueue("alice", [&] { Proxy().Init("alice", nullptr); }));
    ASSERT_TRUE(testing::WaitFor([&] { return Proxy().GetStatus() == FriendProxyStatusFailed; }));
    sns_.SetProfile(2002, kTagProfileIMNick, "Bob");
    sns_.SetProfile(3003, kTagProfileIMNick, "Carol");
    sns_.AddFriend(1000, 2002, {"", {"g1"}, {}, "", "", 0, 0});
    sns_.AddFriend(1000, 3003, {"", {"g1", "g2"}, {}, "", "", 0, 0});
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  FriendshipProxy& Proxy() {
    return *static_cast<FriendshipProxy*>(
        IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipPrxy());
  }
  void CacheBob() {
    FriendProfile bob;
    bob.identifier = "bob";
    bob.friend_groups = {"g1"};
    Proxy().profiles().Put(bob);
    Proxy().groups().AddMember("g1", "bob");
    Proxy().friend_groups().AddGroup("bob", "g1");
  }
  bool WaitEvents(size_t n) {
    return platform::MainLoop::instance().runUntil([&] { return listener_->events().size() >= n; });
  }
  size_t Fetches() { return sns_.Received("Sns.FriendGetList_PB").size(); }

  std::shared_ptr<FnoListener> listener_ = std::make_shared<FnoListener>();
  ImServicePeer peer_;
  peer::sns::SnsPeer sns_;
};

TEST_F(FriendNoticesTest, AddedFriendsCachedAtOnceOthersAfterTheirFetch) {
  CacheBob();
  Proxy().OnFriendChangeMsg(FnoFriendChange(1, {{"bob"}, {"carol"}}));
  ASSERT_TRUE(WaitEvents(2));
  EXPECT_EQ(listener_->events(), (std::vector<std::string>{"add:bob,", "add:carol,"}));
  EXPECT_EQ(sns_.Received("Sns.FriendGetList_PB").back().values(2), (std::vector<uint64_t>{3003}));
  EXPECT_EQ(Proxy().profiles().Get("carol").nickname, "Carol");
  EXPECT_EQ(Proxy().groups().Get("g2").friends, (std::set<std::string>{"carol"}));
  EXPECT_EQ(Proxy().groups().Get("g1").friends, (std::set<std::string>{"bob", "carol"}));
  EXPECT_EQ(Proxy().friend_groups().Get("carol"), (std::set<std::string>{"g1", "g2"}));

  // All cached: no fetch; no users: an empty report.
  const size_t fetches = Fetches();
  Proxy().OnFriendChangeMsg(FnoFriendChange(1, {{"bob"}}));
  Proxy().OnFriendChangeMsg(FnoFriendChange(1, {}));
  ASSERT_TRUE(WaitEvents(4));
  EXPECT_EQ(listener_->events()[2], "add:bob,");
  EXPECT_EQ(listener_->events()[3], "add:");
  EXPECT_EQ(Fetches(), fetches);
}

TEST_F(FriendNoticesTest, RequestsDeletionsAndProfileChanges) {
  CacheBob();
  // Requests: only in a received message, users in order.
  Proxy().OnFriendChangeMsg(FnoFriendChange(3, {{"dan", "Dan", "hi", "web"}}, true));
  Proxy().OnFriendChangeMsg(
      FnoFriendChange(3, {{"dan", "Dan", "hi", "web"}, {"eve", "Eve", "yo", "app"}}));
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(listener_->events()[0], "reqs:dan/hi/web/Dan,eve/yo/app/Eve,");

  // A profile change of someone not cached: nothing; of a cached friend: fetched.
  const size_t fetches = Fetches();
  Proxy().OnFriendChangeMsg(FnoProfileChange(1, "carol"));
  Proxy().OnFriendChangeMsg(FnoProfileChange(1, "bob"));
  ASSERT_TRUE(WaitEvents(2));
  EXPECT_EQ(listener_->events()[1], "update:bob,");
  EXPECT_EQ(Fetches(), fetches + 1);
  EXPECT_EQ(Proxy().profiles().Get("bob").nickname, "Bob");

  // Sub type 8 listing the user too: only the two friends are asked for.
  Proxy().OnFriendChangeMsg(FnoFriendChange(8, {{"bob"}, {"alice"}, {"carol"}}));
  ASSERT_TRUE(WaitEvents(3));
  EXPECT_EQ(sns_.Received("Sns.FriendGetList_PB").back().values(2),
            (std::vector<uint64_t>{2002, 3003}));

  // A deletion leaves all three maps.
  Proxy().OnFriendChangeMsg(FnoFriendChange(2, {{"bob"}}));
  ASSERT_TRUE(WaitEvents(4));
  EXPECT_EQ(listener_->events()[3], "del:bob,");
  EXPECT_FALSE(Proxy().profiles().Contains("bob"));
  EXPECT_TRUE(Proxy().groups().Get("g1").friends.count("bob") == 0);
  EXPECT_FALSE(Proxy().friend_groups().Contains("bob"));
}

TEST_F(FriendNoticesTest, OffDoesNothingAndAFailedFetchFailsTheCache) {
  Proxy().ApplySettings(false, 0, {}, nullptr);
  const size_t fetches = Fetches();
  Proxy().OnFriendChangeMsg(FnoFriendChange(1, {{"carol"}}));
  Proxy().OnFriendChangeMsg(FnoFriendChange(3, {{"dan"}}));
  EXPECT_FALSE(platform::MainLoop::instance().runUntil([&] { return !listener_->events().empty(); },
                                                       std::chrono::milliseconds(200)));
  EXPECT_EQ(Fetches(), fetches);

  Proxy().ApplySettings(true, kProfileFlagNick, {}, nullptr);
  Proxy().SetStatus(FriendProxyStatusSynced);
  sns_.SetFault("Sns.FriendGetList_PB", peer::sns::SnsPeer::Fault::kRefuse, 9, "no", "no");
  Proxy().OnFriendChangeMsg(FnoFriendChange(1, {{"carol"}}));
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(listener_->events()[0], "status:3");
  EXPECT_FALSE(Proxy().profiles().Contains("carol"));
}

}  // namespace
}  // namespace imcore
