// Profile reads and writes, the nickname search, friend groups, the paged friend list and the
// friend cache's server sync against the friendship service peer. One process per case.
#include <gtest/gtest.h>

#include <atomic>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_group_task.h"
#include "imcore/src/friendship/friendship_list_task.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_profile_task.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/sns_mount.h"
#include "platform/MainLoop.h"
#include "proto/imcore/sns_group_get.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
using Sns = peer::sns::SnsPeer;

// Whatever a callback heard.
struct FstHeard {
  std::atomic<bool> called{false};
  bool ok = false;
  std::vector<FriendProfile> profiles;
  std::vector<FriendGroup> groups;
  uint64_t total = 0;
  int32_t code = 0;
  std::string text;
};

template <class Base>
class FstCb : public Base {
 public:
  explicit FstCb(FstHeard* h) : h_(h) {}
  void Fail(int32_t code, const std::string& text) override {
    h_->code = code;
    h_->text = text;
    Finish(false);
  }

 protected:
  void Finish(bool ok) {
    h_->ok = ok;
    h_->called = true;
    delete this;
  }
  FstHeard* h_;
};

class FstAction final : public FstCb<IFriendshipActionCallback> {
 public:
  using FstCb::FstCb;
  void Done(const std::vector<FriendProfile>& p) override {
    h_->profiles = p;
    Finish(true);
  }
};
class FstPlain final : public FstCb<IFriendshipCallback> {
 public:
  using FstCb::FstCb;
  void Done() override { Finish(true); }
};
class FstNick final : public FstCb<IFriendshipActionCallbackV2> {
 public:
  using FstCb::FstCb;
  void Done(uint64_t total, const std::vector<FriendProfile>& p) override {
    h_->total = total;
    h_->profiles = p;
    Finish(true);
  }
};
class FstGroups final : public FstCb<IFriendGroupCallback> {
 public:
  using FstCb::FstCb;
  void Done(const std::vector<FriendGroup>& g) override {
    h_->groups = g;
    Finish(true);
  }
};

std::vector<std::string> FstIds(const std::vector<FriendProfile>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.identifier);
  return out;
}

class FriendServiceTasksTest : public ::testing::Test {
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
    ASSERT_TRUE(testing::LoginReady("alice", "1000"));
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  FriendshipManager& Mgr() {
    return *static_cast<FriendshipManager*>(
        IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipMgr());
  }
  FriendshipProxy& Proxy() {
    return *static_cast<FriendshipProxy*>(
        IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipPrxy());
  }
  void Wait(FstHeard& h) {
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return h.called.load(); }));
  }
  size_t Sent(const char* cmd) { return sns_.Received(cmd).size(); }
  Sns::Request Last(const char* cmd) {
    auto all = sns_.Received(cmd);
    return all.empty() ? Sns::Request() : all.back();
  }
  void BobAndCarol() {
    sns_.SetProfile(2002, kTagProfileIMNick, "Bob");
    sns_.SetProfile(2002, kTagProfileIMGender, "Gender_Type_Male");
    sns_.SetProfileNumber(2002, kTagProfileIMBirthDay, 0x100000005ull);
    sns_.SetProfile(2002, "Tag_Profile_Custom_x", "X");
    sns_.SetProfile(3003, kTagProfileIMNick, "Carol");
    sns_.AddFriend(1000, 2002, {"B", {"g1", "g2"}, {{"Tag_SNS_Custom_k", "v"}}, "", "", 0, 0});
  }
  ImServicePeer peer_;
  Sns sns_;
};

TEST_F(FriendServiceTasksTest, ProfileReads) {
  BobAndCarol();
  {  // Resolved users only, standard tags by bit (no relationship tags), then custom ones.
    FstHeard h;
    GetProfileOption option{kProfileFlagNick | kProfileFlagGender | kProfileFlagBirthday |
                                kProfileFlagRemark | kProfileFlagGroup,
                            {{"Tag_Profile_Custom_x", ""}}};
    Mgr().GetProfile({"bob", "zed"}, option, new FstAction(&h));
    Wait(h);
    ASSERT_TRUE(h.ok);
    const Sns::Request req = Last("Profile.PortraitGet_PB");
    EXPECT_EQ(req.values(1), (std::vector<uint64_t>{1000}));
    EXPECT_EQ(req.values(2), (std::vector<uint64_t>{2002}));
    EXPECT_EQ(req.texts(3),
              (std::vector<std::string>{kTagProfileIMNick, kTagProfileIMGender,
                                        kTagProfileIMBirthDay, "Tag_Profile_Custom_x"}));
    ASSERT_EQ(h.profiles.size(), 1u);
    const FriendProfile& bob = h.profiles[0];
    EXPECT_EQ(bob.identifier, "bob");
    EXPECT_EQ(bob.tinyid, 2002u);
    EXPECT_EQ(bob.nickname, "Bob");
    EXPECT_EQ(bob.gender, 1u);
    EXPECT_EQ(bob.birthday, 5u);
    EXPECT_EQ(bob.custom_info.at("Tag_Profile_Custom_x"), "X");
    EXPECT_EQ(bob.flags, kProfileFlagNick | kProfileFlagGender | kProfileFlagBirthday);
  }
  {  // No users: no conversion, a request with field 1 and the tags only.
    const size_t conversions = peer_.Bodies("tarsk.pbuseridtotinyid").size();
    FstHeard h;
    Mgr().GetProfile({}, GetProfileOption{kProfileFlagNick, {}}, new FstAction(&h));
    Wait(h);
    EXPECT_TRUE(h.ok);
    EXPECT_TRUE(h.profiles.empty());
    EXPECT_TRUE(Last("Profile.PortraitGet_PB").values(2).empty());
    EXPECT_EQ(peer_.Bodies("tarsk.pbuseridtotinyid").size(), conversions);
  }
  {  // Friends: group and remark tags first; a non-friend is not answered.
    FstHeard h;
    GetProfileOption option{kProfileFlagNick | kProfileFlagRemark | kProfileFlagGroup,
                            {{"Tag_SNS_Custom_k", ""}}};
    Mgr().GetFriendProfile({"carol", "bob"}, option, new FstAction(&h));
    Wait(h);
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(Last("Sns.FriendGetList_PB").texts(3),
              (std::vector<std::string>{kTagSNSIMGroup, kTagSNSIMRemark, kTagProfileIMNick,
                                        "Tag_SNS_Custom_k"}));
    EXPECT_EQ(Last("Sns.FriendGetList_PB").values(2), (std::vector<uint64_t>{2002, 3003}));
    ASSERT_EQ(h.profiles.size(), 1u);
    EXPECT_EQ(h.profiles[0].identifier, "bob");
    EXPECT_EQ(h.profiles[0].remark, "B");
    EXPECT_EQ(h.profiles[0].friend_groups, (std::vector<std::string>{"g1", "g2"}));
    EXPECT_EQ(h.profiles[0].custom_info.at("Tag_SNS_Custom_k"), "v");
  }
  {  // A custom key with neither prefix: 6017, nothing sent.
    const size_t sent = Sent("Sns.FriendGetList_PB");
    FstHeard h;
    Mgr().GetFriendProfile({"bob"}, GetProfileOption{0, {{"Tag_Other", ""}}}, new FstAction(&h));
    Wait(h);
    EXPECT_EQ(h.code, 6017);
    EXPECT_EQ(h.text, "custom key must start with Tag_Profile_Custom_ or Tag_SNS_Custom_");
    EXPECT_EQ(Sent("Sns.FriendGetList_PB"), sent);
  }
  {  // Refusals: the low 32 bits and field 1002; an unparsable reply.
    sns_.SetFault("Profile.PortraitGet_PB", Sns::Fault::kRefuse, 0x100000007ull, "info", "shown");
    FstHeard refused;
    Mgr().GetProfile({"bob"}, GetProfileOption{}, new FstAction(&refused));
    Wait(refused);
    EXPECT_EQ(refused.code, 7);
    EXPECT_EQ(refused.text, "info");
    sns_.SetFault("Sns.FriendGetList_PB", Sns::Fault::kGarbage);
    FstHeard garbage;
    Mgr().GetFriendProfile({"bob"}, GetProfileOption{}, new FstAction(&garbage));
    Wait(garbage);
    EXPECT_EQ(garbage.code, 6001);
    EXPECT_EQ(garbage.text, "parse resp failed");
  }
}

TEST_F(FriendServiceTasksTest, ProfileWrites) {
  BobAndCarol();
  {
    ProfileChange change;
    change.flags = kProfileFlagNick | kProfileFlagGender | kProfileFlagBirthday |
                   kProfileFlagLanguage | kProfileFlagRemark;
    change.nickname = "Al";
    change.gender = 3;
    change.birthday = 0xffffffffu;
    change.language = 2;
    change.custom = {{"Tag_Profile_Custom_b", "2"}, {"Tag_Profile_Custom_a", "1"}};
    FstHeard h;
    Mgr().SetProfile(change, new FstPlain(&h));
    Wait(h);
    ASSERT_TRUE(h.ok);
    std::vector<std::string> tags;
    for (const auto& item : Last("Profile.PortraitSet_PB").messages(2))
      tags.push_back(item.texts(1).front());
    EXPECT_EQ(tags, (std::vector<std::string>{kTagProfileIMNick, kTagProfileIMGender,
                                              kTagProfileIMBirthDay, kTagProfileIMLanguage,
                                              "Tag_Profile_Custom_a", "Tag_Profile_Custom_b"}));
    EXPECT_EQ(sns_.ProfileOf(1000, kTagProfileIMGender)->text, "Gender_Type_Unknown");
    EXPECT_EQ(sns_.ProfileOf(1000, kTagProfileIMBirthDay)->number, 0xffffffffull);
    sns_.SetFault("Profile.PortraitSet_PB", Sns::Fault::kRefuse, 0x100000009ull, "info", "shown");
    FstHeard refused;
    Mgr().SetProfile(change, new FstPlain(&refused));
    Wait(refused);
    EXPECT_EQ(refused.code, 9);
    EXPECT_EQ(refused.text, "info");
  }
  {  // Relationship fields: an unresolved friend is answered 10000 first, then the service.
    FstHeard h;
    std::vector<SNSProfileItem> changes = {
        {"zed", {{kTagSNSIMRemark, "Z"}}, {}},
        {"bob", {{kTagSNSIMRemark, "Bobby"}}, {{"Tag_SNS_Custom_k", "w"}}}};
    EXPECT_EQ(Mgr().SetSnsProfile(changes, new FstAction(&h)), 0);
    Wait(h);
    ASSERT_TRUE(h.ok);
    ASSERT_EQ(h.profiles.size(), 2u);
    EXPECT_EQ(h.profiles[0].identifier, "zed");
    EXPECT_EQ(h.profiles[0].result_code, 10000u);
    EXPECT_EQ(h.profiles[1].identifier, "bob");
    EXPECT_EQ(h.profiles[1].result_code, 0u);
    EXPECT_EQ(sns_.FriendOf(1000, 2002)->remark, "Bobby");
    EXPECT_EQ(sns_.FriendOf(1000, 2002)->custom.at("Tag_SNS_Custom_k"), "w");
    EXPECT_EQ(Last("Sns.FriendUpdate_PB").messages(2).size(), 1u);
    sns_.SetFault("Sns.FriendUpdate_PB", Sns::Fault::kRefuse, 5, "info", "shown");
    FstHeard refused;
    Mgr().SetSnsProfile(changes, new FstAction(&refused));
    Wait(refused);
    EXPECT_EQ(refused.code, 5);
    EXPECT_EQ(refused.text, "shown");  // the display text
  }
}

TEST_F(FriendServiceTasksTest, NicknameSearch) {
  for (uint64_t t : {2002ull, 3003ull, 5005ull}) sns_.SetProfile(t, kTagProfileIMNick, "Sam");
  struct Row {
    uint64_t index, size;
    std::vector<std::string> ids;
  } rows[] = {{0, 10, {"bob", "carol", ""}}, {1, 2, {""}}, {0, 0, {}}};
  for (const Row& row : rows) {
    FstHeard h;
    Mgr().SearchUser("Sam", row.index, row.size, new FstNick(&h));
    Wait(h);
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(h.total, 3u);  // the service's count, not the page's
    EXPECT_EQ(FstIds(h.profiles), row.ids);
    for (const auto& p : h.profiles) EXPECT_EQ(p.nickname, "Sam");
    const Sns::Request req = Last("Profile.SearchByNick_PB");
    EXPECT_EQ(req.values(3), (std::vector<uint64_t>{row.index}));  // also when 0
    EXPECT_EQ(req.values(4), (std::vector<uint64_t>{row.size}));
  }
  sns_.SetFault("Profile.SearchByNick_PB", Sns::Fault::kRefuse, 0x100000003ull, "info", "shown");
  FstHeard refused;
  Mgr().SearchUser("Sam", 0, 1, new FstNick(&refused));
  Wait(refused);
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.text, "info");
}

TEST_F(FriendServiceTasksTest, FriendGroups) {
  BobAndCarol();
  {  // Create with members: only converted users are sent; results identified.
    FstHeard h;
    ASSERT_TRUE(Mgr().CreateFriendGroup({"g3"}, {"bob", "zed"}, new FstAction(&h)));
    Wait(h);
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(Last("Sns.GroupAdd_PB").values(3), (std::vector<uint64_t>{2002}));
    ASSERT_EQ(h.profiles.size(), 1u);
    EXPECT_EQ(h.profiles[0].identifier, "bob");
    EXPECT_EQ(Mgr().GetFriendGroupSeq(), 1u);
  }
  {  // Adding a non-friend: its result code and the group's name as the result text.
    FstHeard h;
    ASSERT_TRUE(Mgr().AddFriendsToFriendGroup("g3", {"carol"}, new FstAction(&h)));
    Wait(h);
    ASSERT_EQ(h.profiles.size(), 1u);
    EXPECT_EQ(h.profiles[0].identifier, "carol");
    EXPECT_EQ(h.profiles[0].result_code, 30001u);
    EXPECT_EQ(h.profiles[0].result_text, "g3");
    const auto items = Last("Sns.GroupUpdate_PB").messages(4);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].texts(2), (std::vector<std::string>{"Update_Type_Add"}));
  }
  {  // A rename: old and new name, no items, no results and no conversion back.
    const size_t back = peer_.Bodies("tarsk.pbtinyidtouserid").size();
    FstHeard h;
    ASSERT_TRUE(Mgr().RenameFriendGroup("g3", "g4", new FstAction(&h)));
    Wait(h);
    ASSERT_TRUE(h.ok);
    EXPECT_TRUE(h.profiles.empty());
    const Sns::Request req = Last("Sns.GroupUpdate_PB");
    EXPECT_EQ(req.texts(2), (std::vector<std::string>{"g3"}));
    EXPECT_EQ(req.texts(3), (std::vector<std::string>{"g4"}));
    EXPECT_FALSE(req.has(4));
    EXPECT_EQ(peer_.Bodies("tarsk.pbtinyidtouserid").size(), back);
  }
  {  // Read all with members.
    FstHeard h;
    ASSERT_TRUE(Mgr().GetFriendGroup({}, true, new FstGroups(&h)));
    Wait(h);
    ASSERT_TRUE(h.ok);
    EXPECT_FALSE(Last("Sns.GroupGet_PB").has(4));
    EXPECT_EQ(Last("Sns.GroupGet_PB").texts(3), (std::vector<std::string>{"Need_Friend_Type_Yes"}));
    ASSERT_EQ(h.groups.size(), 3u);
    EXPECT_EQ(h.groups[2].name, "g4");
    EXPECT_EQ(h.groups[2].count, 1u);
    EXPECT_EQ(h.groups[2].members, (std::vector<std::string>{"bob"}));
    EXPECT_EQ(h.groups[2].tinyids, (std::vector<uint64_t>{2002}));
  }
  {  // Delete: `Done` without results, the sequence moves on.
    const uint64_t seq = Mgr().GetFriendGroupSeq();
    FstHeard h;
    ASSERT_TRUE(Mgr().DeleteFriendGroup({"g4"}, new FstPlain(&h)));
    Wait(h);
    EXPECT_TRUE(h.ok);
    EXPECT_GT(Mgr().GetFriendGroupSeq(), seq);
    EXPECT_EQ(sns_.FriendGroupsOf(1000), (std::vector<std::string>{"g1", "g2"}));
  }
  // Refused before a task: no callback, no names.
  EXPECT_FALSE(Mgr().GetFriendGroup({}, true, nullptr));
  FstHeard unused;
  auto* cb = new FstPlain(&unused);
  EXPECT_FALSE(Mgr().DeleteFriendGroup({}, cb));
  delete cb;
  {  // A refusal leaves the sequence; a member count that disagrees with the list is the list's.
    const uint64_t seq = Mgr().GetFriendGroupSeq();
    sns_.SetFault("Sns.GroupDelete_PB", Sns::Fault::kRefuse, 0x100000004ull, "info", "shown");
    FstHeard h;
    Mgr().DeleteFriendGroup({"g1"}, new FstPlain(&h));
    Wait(h);
    EXPECT_EQ(h.code, 4);
    EXPECT_EQ(h.text, "info");
    EXPECT_EQ(Mgr().GetFriendGroupSeq(), seq);
    Morvane::Cirrel::Sns::GroupGet::RspBody rsp;
    rsp.set_status("OK");
    rsp.set_group_seq(77);
    auto* counted = rsp.add_results();
    counted->set_group_name("three");
    counted->set_member_count(3);
    counted->add_tiny_ids(2002);
    counted->add_tiny_ids(9999);
    auto* bare = rsp.add_results();
    bare->set_group_name("five");
    bare->set_member_count(5);
    peer_.Register("Sns.GroupGet_PB", [body = rsp.SerializeAsString()](const std::string&) {
      return ImServicePeer::Reply(body);
    });
    FstHeard read;
    Mgr().GetFriendGroup({}, false, new FstGroups(&read));
    Wait(read);
    ASSERT_EQ(read.groups.size(), 2u);
    EXPECT_EQ(read.groups[0].count, 2u);
    EXPECT_EQ(read.groups[0].members, (std::vector<std::string>{"bob"}));
    EXPECT_EQ(read.groups[0].tinyids, (std::vector<uint64_t>{2002, 9999}));
    EXPECT_EQ(read.groups[1].count, 5u);
    EXPECT_TRUE(read.groups[1].members.empty());
    EXPECT_EQ(Mgr().GetFriendGroupSeq(), 77u);
  }
}

TEST_F(FriendServiceTasksTest, PagedFriendList) {
  BobAndCarol();
  sns_.AddFriend(1000, 3003);
  sns_.AddFriend(1000, 5005);  // no identifier known
  sns_.SetFriendListPageSize(2);
  FstHeard h;
  ASSERT_TRUE(Mgr().GetFriendList(GetProfileOption{kProfileFlagNick | kProfileFlagRemark, {}},
                                  new FstAction(&h)));
  Wait(h);
  ASSERT_TRUE(h.ok);
  auto pages = sns_.Received("Sns.FriendGetAll_PB");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].values(3), (std::vector<uint64_t>{0}));
  EXPECT_EQ(pages[0].values(2), (std::vector<uint64_t>{0}));  // written also when 0
  EXPECT_EQ(pages[0].values(5), (std::vector<uint64_t>{0}));
  EXPECT_EQ(pages[0].texts(4), (std::vector<std::string>{kTagSNSIMRemark, kTagProfileIMNick}));
  EXPECT_EQ(pages[1].values(3), (std::vector<uint64_t>{2}));
  // The manager's list answers: the identified friends only.
  EXPECT_EQ(FstIds(h.profiles), (std::vector<std::string>{"bob", "carol"}));
  EXPECT_EQ(h.profiles[0].remark, "B");
  EXPECT_EQ(h.profiles[1].nickname, "Carol");
  EXPECT_NE(Mgr().GetFriendListSeq(), 0u);
  EXPECT_NE(Mgr().GetFriendListTime(), 0u);

  // Next time from the marks; the service orders a full refetch once: fetched again from 0.
  sns_.ForceGetAll(1);
  FstHeard again;
  ASSERT_TRUE(Mgr().GetFriendList(GetProfileOption{kProfileFlagNick, {}}, new FstAction(&again)));
  Wait(again);
  ASSERT_TRUE(again.ok);
  pages = sns_.Received("Sns.FriendGetAll_PB");
  ASSERT_EQ(pages.size(), 5u);
  EXPECT_NE(pages[2].values(5), (std::vector<uint64_t>{0}));
  EXPECT_EQ(pages[3].values(5), (std::vector<uint64_t>{0}));
  EXPECT_EQ(pages[3].values(2), (std::vector<uint64_t>{0}));
  EXPECT_EQ(pages[3].values(3), (std::vector<uint64_t>{0}));
  EXPECT_EQ(FstIds(again.profiles), (std::vector<std::string>{"bob", "carol"}));

  // A custom key with neither prefix is refused on the caller's thread.
  FstHeard refused;
  EXPECT_FALSE(
      Mgr().GetFriendList(GetProfileOption{0, {{"Tag_Bad", ""}}}, new FstAction(&refused)));
  EXPECT_TRUE(refused.called.load());
  EXPECT_EQ(refused.code, 6017);
}

TEST_F(FriendServiceTasksTest, CacheSyncProfilesThenGroupsAndOneNotice) {
  BobAndCarol();
  struct Row {
    Sns::Fault list_fault, group_fault;
    int32_t status;
    size_t group_reads;
  } rows[] = {{Sns::Fault::kNone, Sns::Fault::kNone, FriendProxyStatusSynced, 1},
              {Sns::Fault::kGarbage, Sns::Fault::kNone, FriendProxyStatusFailed, 0},
              {Sns::Fault::kNone, Sns::Fault::kEmpty, FriendProxyStatusFailed, 1}};
  for (const Row& row : rows) {
    sns_.SetFault("Sns.FriendGetAll_PB", row.list_fault);
    sns_.SetFault("Sns.GroupGet_PB", row.group_fault);
    Proxy().SetStatus(FriendProxyStatusNone);
    const size_t reads = Sent("Sns.GroupGet_PB");
    (new FriendshipProxySyncTask("alice"))->work();
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
      return Proxy().GetStatus() != FriendProxyStatusNone &&
             Proxy().GetStatus() != FriendProxyStatusSyncing;
    }));
    EXPECT_EQ(Proxy().GetStatus(), row.status);
    EXPECT_EQ(Sent("Sns.GroupGet_PB") - reads, row.group_reads);
    const Sns::Request group = Last("Sns.GroupGet_PB");
    EXPECT_EQ(group.texts(3), (std::vector<std::string>{"Need_Friend_Type_Yes"}));
  }
  uint64_t time = 0, seq = 0;
  Proxy().GetFriendListMarks(&time, &seq);
  EXPECT_NE(seq, 0u);  // the successful sync's marks
}

}  // namespace
}  // namespace imcore
