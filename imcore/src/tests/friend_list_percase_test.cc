// The paged friend-list fetch: page decoding, full-fetch orders, the merge into the manager's
// list, what a failed later page leaves behind, and fetches that never end. One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_list_task.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/friend_answer.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/sns_mount.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "proto/imcore/sns_friend_get_all.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
using FlsSns = peer::sns::SnsPeer;
namespace fls_pb = Morvane::Cirrel::Sns::FriendGetAll;
constexpr const char* kFlsCmd = "Sns.FriendGetAll_PB";

std::vector<std::string> FlsIds(const std::vector<FriendProfile>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.identifier);
  return out;
}

FriendProfile FlsCached(const std::string& id, uint64_t tiny, const std::string& nick) {
  FriendProfile p;
  p.identifier = id;
  p.tinyid = tiny;
  p.nickname = nick;
  p.flags = kProfileFlagNick;
  return p;
}

fls_pb::InfoItem* FlsFriend(fls_pb::RspBody* rsp, uint64_t tiny) {
  fls_pb::InfoItem* info = rsp->add_friends();
  info->set_tiny_id(tiny);
  return info;
}

void FlsText(fls_pb::InfoItem* info, const std::string& tag, const std::string& text) {
  auto* item = info->add_profile_items();
  item->set_tag(tag);
  item->set_value_bytes(text);
}

void FlsNumber(fls_pb::InfoItem* info, const std::string& tag, uint64_t number) {
  auto* item = info->add_profile_items();
  item->set_tag(tag);
  item->set_value_uint(number);
}

fls_pb::RspBody FlsPage(uint64_t next, uint64_t time = 0, uint64_t seq = 0) {
  fls_pb::RspBody rsp;
  rsp.set_status("OK");
  rsp.set_get_all_type("GetAll_Type_NO");
  rsp.set_next_seq(next);
  if (time) rsp.set_timestamp(time);
  if (seq) rsp.set_info_seq(seq);
  return rsp;
}

class FriendListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    testing::InstallFakeParts();
    UserParts::Update([](UserParts& p) {
      p.friendship_manager = [](const std::string& id) {
        return std::make_unique<FriendshipManager>(id);
      };
    });
    peer_.Serve(*SharedEnv());
    peer_.ServeIdConversion({{"alice", 1000}, {"bob", 2002}, {"carol", 3003}, {"dave", 4004}});
    testing::MountSnsPeer(peer_, sns_);
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("alice", "1000"));
  }
  void TearDown() override {
    IMCoreCtx::GetInstance().Shutdown();
    platform::Settings::clearOverrides();
  }
  FriendshipManager& Mgr() {
    return *static_cast<FriendshipManager*>(
        IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipMgr());
  }
  // Answers the fetch's pages from `pages` in order (the last one again when they run out) and
  // keeps every request.
  void Script(std::vector<fls_pb::RspBody> pages) {
    peer_.Register(kFlsCmd, [this, pages](const std::string& body) {
      fls_pb::ReqBody req;
      req.ParseFromString(body);
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
      const size_t i = std::min(requests_.size(), pages.size()) - 1;
      return ImServicePeer::Reply(pages[i].SerializeAsString());
    });
  }
  std::vector<fls_pb::ReqBody> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  void ViaManager(const GetProfileOption& option, testing::FriendAnswer* out) {
    ASSERT_TRUE(Mgr().GetFriendList(option, new testing::FriendActionRecorder(out)));
    Wait(out);
  }
  // The fetch as the friend cache embeds it: the manager is neither read nor changed.
  void Plain(const GetProfileOption& option, testing::FriendAnswer* out) {
    auto* task = new FriendshipGetFriendListTask("alice");
    task->option = option;
    task->cb = new testing::FriendActionRecorder(out);
    task->work();
    Wait(out);
  }
  void Wait(testing::FriendAnswer* out) {
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->called.load(); }));
  }
  std::pair<uint64_t, uint64_t> Marks() {
    std::pair<uint64_t, uint64_t> m;
    Mgr().GetFriendListMarks(&m.first, &m.second);
    return m;
  }

  ImServicePeer peer_;
  FlsSns sns_;
  std::mutex mu_;
  std::vector<fls_pb::ReqBody> requests_;
};

TEST_F(FriendListTest, AnEmptyLastPageAnswersTheManagersListWithTheNewMarks) {
  Mgr().UpdateCachedFriend(FlsCached("bob", 2002, "Bob"));
  Mgr().SetFriendListMarks(5, 6);
  Script({FlsPage(0, 777, 888)});
  testing::FriendAnswer out;
  ViaManager(GetProfileOption{kProfileFlagNick, {}}, &out);
  ASSERT_TRUE(out.ok) << out.code << " " << out.text;
  EXPECT_EQ(FlsIds(out.results), (std::vector<std::string>{"bob"}));
  EXPECT_EQ(out.results[0].nickname, "Bob");
  EXPECT_EQ(Marks(), (std::pair<uint64_t, uint64_t>{777, 888}));
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].timestamp(), 5u);
  EXPECT_EQ(Requests()[0].info_seq(), 6u);
  EXPECT_EQ(Requests()[0].from_tiny_id(), 1000u);
}

TEST_F(FriendListTest, AFullFetchOrderOnPageTwoStartsOverAndClearsTheManager) {
  sns_.AddFriend(1000, 2002);
  sns_.AddFriend(1000, 3003);
  sns_.AddFriend(1000, 5005);  // unknown to the id conversion
  sns_.SetFriendListPageSize(1);
  sns_.ForceGetAllOnAnswer(2);
  // Not updating: page 1 is dropped (bob once), the unresolved friend stays with no identifier.
  testing::FriendAnswer plain;
  Plain(GetProfileOption(), &plain);
  ASSERT_TRUE(plain.ok) << plain.code << " " << plain.text;
  EXPECT_EQ(FlsIds(plain.results), (std::vector<std::string>{"bob", "carol", ""}));
  EXPECT_EQ(plain.results[2].tinyid, 5005u);
  auto pages = sns_.Received(kFlsCmd);
  ASSERT_EQ(pages.size(), 5u);
  EXPECT_EQ(pages[1].values(3), (std::vector<uint64_t>{1}));
  // After the order: start index, time and sequence all 0 (and the next index 1 again is fine:
  // a restart begins a new pass).
  for (uint32_t field : {2u, 3u, 5u})
    EXPECT_EQ(pages[2].values(field), (std::vector<uint64_t>{0})) << field;
  EXPECT_EQ(pages[3].values(3), (std::vector<uint64_t>{1}));

  // Updating: the order clears what the manager held; the unresolved friend is left out.
  Mgr().UpdateCachedFriend(FlsCached("dave", 4004, "Dave"));
  sns_.ForceGetAllOnAnswer(2);
  testing::FriendAnswer out;
  ViaManager(GetProfileOption(), &out);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(FlsIds(out.results), (std::vector<std::string>{"bob", "carol"}));
  EXPECT_EQ(FlsIds(Mgr().GetCachedFriendList()), (std::vector<std::string>{"bob", "carol"}));
}

TEST_F(FriendListTest, PageDecoding) {
  fls_pb::RspBody page = FlsPage(0, 1, 1);
  fls_pb::InfoItem* bob = FlsFriend(&page, 2002);
  FlsText(bob, kTagProfileIMGender, "Gender_Type_Female");
  FlsNumber(bob, kTagProfileIMBirthDay, 0x1'0000'0005ull);
  FlsNumber(bob, kTagProfileIMLanguage, 0xFFFF'FFFF'0000'0009ull);
  auto* groups = bob->add_profile_items();
  groups->set_tag(kTagSNSIMGroup);
  for (const char* g : {"g1", "g2", "g3"}) groups->add_value_list(g);
  FlsText(bob, "Tag_SNS_Custom_k", "first");
  FlsText(bob, "Tag_SNS_Custom_k", "second");
  FlsText(bob, "Tag_Profile_Custom_p", "p");
  FlsText(bob, kTagSNSIMRemark, "B");
  fls_pb::InfoItem* carol = FlsFriend(&page, 3003);
  FlsText(carol, kTagProfileIMGender, "Gender_Type_Unknown");
  FlsText(carol, "Tag_Unheard_Of", "x");
  Script({page});
  testing::FriendAnswer out;
  Plain(GetProfileOption(), &out);  // flags 0, no custom tags
  ASSERT_TRUE(out.ok) << out.code << " " << out.text;
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].tags_size(), 0);
  ASSERT_EQ(out.results.size(), 2u);
  const FriendProfile& b = out.results[0];
  EXPECT_EQ(b.identifier, "bob");
  EXPECT_EQ(b.gender, 2u);
  EXPECT_EQ(b.birthday, 5u);
  EXPECT_EQ(b.language, 9u);
  EXPECT_EQ(b.friend_groups, (std::vector<std::string>{"g1", "g2", "g3"}));
  EXPECT_EQ(b.custom_info, (std::map<std::string, std::string>{{"Tag_Profile_Custom_p", "p"},
                                                               {"Tag_SNS_Custom_k", "first"}}));
  EXPECT_EQ(b.remark, "B");
  EXPECT_EQ(b.flags, kProfileFlagGender | kProfileFlagBirthday | kProfileFlagLanguage |
                         kProfileFlagGroup | kProfileFlagRemark);
  EXPECT_EQ(out.results[1].gender, 0u);
  EXPECT_EQ(out.results[1].flags, kProfileFlagGender);
}

TEST_F(FriendListTest, AnUpdateByTinyIdKeepsTheCachedOrderAndAppendsNewFriends) {
  Mgr().UpdateCachedFriend(FlsCached("carol", 3003, "Carol"));
  Mgr().UpdateCachedFriend(FlsCached("bob", 2002, "old"));
  fls_pb::RspBody page = FlsPage(0, 1, 1);
  FlsText(FlsFriend(&page, 4004), kTagProfileIMNick, "Dave");
  FlsText(FlsFriend(&page, 2002), kTagProfileIMNick, "new");
  FlsText(FlsFriend(&page, 5005), kTagProfileIMNick, "nobody");  // unresolved: left out
  Script({page});
  testing::FriendAnswer out;
  ViaManager(GetProfileOption{kProfileFlagNick, {}}, &out);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(FlsIds(out.results), (std::vector<std::string>{"carol", "bob", "dave"}));
  EXPECT_EQ(out.results[1].nickname, "new");
  EXPECT_EQ(out.results[0].nickname, "Carol");
}

TEST_F(FriendListTest, ALaterPageFailingLeavesTheManagerAsItWas) {
  fls_pb::RspBody refused;
  refused.set_status("FAIL");
  refused.set_error_code(0x1'0000'7531ull);  // taken as 32 bits
  refused.set_error_message("busy");
  fls_pb::RspBody page1 = FlsPage(1);
  FlsText(FlsFriend(&page1, 4004), kTagProfileIMNick, "Dave");
  fls_pb::RspBody order;
  order.set_status("OK");
  order.set_get_all_type("GetAll_Type_YES");
  struct Row {
    const char* what;
    fls_pb::RspBody first;
    std::vector<std::string> kept;
    std::pair<uint64_t, uint64_t> marks;
  } rows[] = {
      {"a normal first page", page1, {"bob"}, {5, 6}},
      {"a full-fetch order first", order, {}, {0, 0}},
  };
  for (const Row& row : rows) {
    Mgr().ClearFriendList();
    Mgr().UpdateCachedFriend(FlsCached("bob", 2002, "Bob"));
    Mgr().SetFriendListMarks(5, 6);
    requests_.clear();
    Script({row.first, refused});
    testing::FriendAnswer out;
    ViaManager(GetProfileOption(), &out);
    EXPECT_FALSE(out.ok) << row.what;
    EXPECT_EQ(out.code, 30001) << row.what;
    EXPECT_EQ(out.text, "busy") << row.what;
    EXPECT_EQ(Requests().size(), 2u) << row.what;
    EXPECT_EQ(FlsIds(Mgr().GetCachedFriendList()), row.kept) << row.what;
    EXPECT_EQ(Marks(), row.marks) << row.what;
  }
}

TEST_F(FriendListTest, FetchesThatNeverEndFail) {
  for (uint64_t t = 2001; t < 2006; ++t) sns_.AddFriend(1000, t);
  sns_.SetFriendListPageSize(2);
  Mgr().UpdateCachedFriend(FlsCached("bob", 2002, "Bob"));
  Mgr().SetFriendListMarks(5, 6);
  struct Row {
    const char* what;
    std::function<void()> arm;
    size_t pages;
    std::vector<std::string> kept;
  } rows[] = {
      {"a next index that repeats",
       [&] { sns_.SetFault(kFlsCmd, FlsSns::Fault::kRepeatedFriendListIndex); },
       2,
       {"bob"}},
      {"a next index that never ends, beyond imcore.friend_list_max_pages",
       [&] {
         sns_.SetFault(kFlsCmd, FlsSns::Fault::kEndlessFriendList);
         platform::Settings::set("imcore.friend_list_max_pages", "3");
       },
       3,
       {"bob"}},
      {"full-fetch orders on every page count as pages",
       [&] {
         sns_.SetFault(kFlsCmd, FlsSns::Fault::kNone);
         sns_.ForceGetAll(100);
       },
       3,
       {}},
  };
  size_t before = 0;
  for (const Row& row : rows) {
    row.arm();
    testing::FriendAnswer out;
    ViaManager(GetProfileOption(), &out);
    EXPECT_FALSE(out.ok) << row.what;
    EXPECT_EQ(out.code, 6001) << row.what;
    EXPECT_EQ(out.text, "parse rsp failed") << row.what;
    const size_t now = sns_.Received(kFlsCmd).size();
    EXPECT_EQ(now - before, row.pages) << row.what;
    before = now;
    EXPECT_EQ(FlsIds(Mgr().GetCachedFriendList()), row.kept) << row.what;
  }
  // Within the default cap the same list is fetched whole.
  sns_.ForceGetAll(0);
  platform::Settings::clearOverrides();
  testing::FriendAnswer out;
  ViaManager(GetProfileOption(), &out);
  ASSERT_TRUE(out.ok) << out.code << " " << out.text;
  EXPECT_EQ(sns_.Received(kFlsCmd).size() - before, 3u);
}

}  // namespace
}  // namespace imcore
