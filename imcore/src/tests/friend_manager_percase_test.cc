// The friendship manager's entry points: the command each one starts and its return, which ones
// go through the friend cache's wrappers (only while the cache is on), the refusals on the
// caller's thread, and the fetch after a clear. One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/friendship/friendship_proxy_callback.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/tests/support/sns_mount.h"
#include "platform/MainLoop.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
using FmgSns = peer::sns::SnsPeer;

struct FmgHeard {
  std::atomic<bool> called{false};
  bool ok = false;
  int32_t code = 0;
  std::string text;
};

// One callback class per interface; each deletes itself when answered.
#define FMG_CB(Name, Iface, ...)                                \
  class Name final : public Iface {                             \
   public:                                                      \
    explicit Name(FmgHeard* h) : h_(h) {}                       \
    void Done(__VA_ARGS__) override {                           \
      h_->ok = true;                                            \
      h_->called = true;                                        \
      delete this;                                              \
    }                                                           \
    void Fail(int32_t code, const std::string& text) override { \
      h_->code = code;                                          \
      h_->text = text;                                          \
      h_->called = true;                                        \
      delete this;                                              \
    }                                                           \
                                                                \
   private:                                                     \
    FmgHeard* h_;                                               \
  };
FMG_CB(FmgPlain, IFriendshipCallback)
FMG_CB(FmgAction, IFriendshipActionCallback, const std::vector<FriendProfile>&)
FMG_CB(FmgActionV2, IFriendshipActionCallbackV2, uint64_t, const std::vector<FriendProfile>&)
FMG_CB(FmgGroups, IFriendGroupCallback, const std::vector<FriendGroup>&)
FMG_CB(FmgListV2, IFriendshipGetFriendV2Callback, const FriendMetaInfo&,
       const std::vector<FriendProfile>&)
FMG_CB(FmgPendency, IFriendshipPendencyCallback, const FriendPendencyMeta&,
       const std::vector<FriendPendencyItem>&)
FMG_CB(FmgFuture, IFriendshipGetFutureCallback, const FriendFutureMeta&,
       const std::vector<FriendFutureItem>&)
#undef FMG_CB

class FriendManagerTest : public ::testing::Test {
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
    sns_.AddFriend(1000, 2002, {"B", {"g1"}, {}, "", "", 0, 0});
    sns_.AddFriendGroup(1000, "g1");
    log_ = testing::CaptureLog();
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
  void Wait(FmgHeard& h) {
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return h.called.load(); }));
  }
  FmgSns::Request Last(const std::string& cmd) {
    auto all = sns_.Received(cmd);
    return all.empty() ? FmgSns::Request() : all.back();
  }

  ImServicePeer peer_;
  FmgSns sns_;
  std::shared_ptr<testing::LogLines> log_;
};

using FmgStrings = std::vector<std::string>;

TEST_F(FriendManagerTest, EveryEntryPointStartsItsCommand) {
  FriendProfile bob;
  bob.identifier = "bob";
  bob.result_text = "Response_Action_Agree";
  const GetProfileOption nick{kProfileFlagNick, {}};
  struct Row {
    const char* what;
    std::function<int(FriendshipManager&, FmgHeard*)> call;
    const char* cmd;
    bool wraps;  // through the friend cache's wrapper while the cache is on
    std::function<void(const FmgSns::Request&)> check;
    int returns = 1;
  } rows[] = {
      {"GetProfile",
       [&](auto& m, auto* h) { return m.GetProfile({"bob"}, nick, new FmgAction(h)); },
       "Profile.PortraitGet_PB", false,
       [](auto& r) { EXPECT_EQ(r.texts(3), FmgStrings{kTagProfileIMNick}); }},
      {"GetProfile with the cache's fields",
       [](auto& m, auto* h) { return m.GetProfile({"bob"}, new FmgAction(h)); },
       "Profile.PortraitGet_PB", false,
       [](auto& r) {
         EXPECT_EQ(r.texts(3), (FmgStrings{kTagProfileIMNick, "Tag_SNS_Custom_a"}));
       }},
      {"GetFriendProfile",
       [&](auto& m, auto* h) { return m.GetFriendProfile({"bob"}, nick, new FmgAction(h)); },
       "Sns.FriendGetList_PB", false,
       [](auto& r) { EXPECT_EQ(r.values(2), (std::vector<uint64_t>{2002})); }},
      {"SetProfile",
       [](auto& m, auto* h) {
         ProfileChange c;
         c.flags = kProfileFlagNick;
         c.nickname = "Al";
         return m.SetProfile(c, new FmgPlain(h));
       },
       "Profile.PortraitSet_PB", false, [](auto& r) { EXPECT_EQ(r.messages(2).size(), 1u); }},
      {"SetSnsProfile",
       [](auto& m, auto* h) {
         return m.SetSnsProfile({{"bob", {{kTagSNSIMRemark, "R"}}, {}}}, new FmgAction(h));
       },
       "Sns.FriendUpdate_PB", true, [](auto& r) { EXPECT_EQ(r.messages(2).size(), 1u); }, 0},
      {"GetFriendList", [&](auto& m, auto* h) { return m.GetFriendList(nick, new FmgAction(h)); },
       "Sns.FriendGetAll_PB", false,
       [](auto& r) { EXPECT_EQ(r.texts(4), FmgStrings{kTagProfileIMNick}); }},
      {"GetFriendList with the cache's fields",
       [](auto& m, auto* h) { return m.GetFriendList(new FmgAction(h)); }, "Sns.FriendGetAll_PB",
       false,
       [](auto& r) {
         EXPECT_EQ(r.texts(4), (FmgStrings{kTagProfileIMNick, "Tag_SNS_Custom_a"}));
       }},
      {"SearchUser", [](auto& m, auto* h) { return m.SearchUser("Bob", 0, 5, new FmgActionV2(h)); },
       "Profile.SearchByNick_PB", false, [](auto& r) { EXPECT_EQ(r.texts(2), FmgStrings{"Bob"}); }},
      {"CreateFriendGroup",
       [](auto& m, auto* h) { return m.CreateFriendGroup({"g2"}, {"bob"}, new FmgAction(h)); },
       "Sns.GroupAdd_PB", true, [](auto& r) { EXPECT_EQ(r.texts(2), FmgStrings{"g2"}); }},
      {"DeleteFriendGroup",
       [](auto& m, auto* h) { return m.DeleteFriendGroup({"g9"}, new FmgPlain(h)); },
       "Sns.GroupDelete_PB", true, [](auto& r) { EXPECT_EQ(r.texts(2), FmgStrings{"g9"}); }},
      {"GetFriendGroup with members",
       [](auto& m, auto* h) { return m.GetFriendGroup({}, true, new FmgGroups(h)); },
       "Sns.GroupGet_PB", false,
       [](auto& r) { EXPECT_EQ(r.texts(3), FmgStrings{"Need_Friend_Type_Yes"}); }},
      {"GetFriendGroup without members",
       [](auto& m, auto* h) { return m.GetFriendGroup({"g1"}, false, new FmgGroups(h)); },
       "Sns.GroupGet_PB", false,
       [](auto& r) { EXPECT_EQ(r.texts(3), FmgStrings{"Need_Friend_Type_No"}); }},
      {"UpdateFriendGroup",
       [](auto& m, auto* h) {
         return m.UpdateFriendGroup({"Update_Type_Add"}, "g1", "", {"bob"}, new FmgAction(h));
       },
       "Sns.GroupUpdate_PB", false, [](auto& r) { EXPECT_EQ(r.texts(2), FmgStrings{"g1"}); }},
      {"AddFriendsToFriendGroup",
       [](auto& m, auto* h) { return m.AddFriendsToFriendGroup("g1", {"bob"}, new FmgAction(h)); },
       "Sns.GroupUpdate_PB", true,
       [](auto& r) { EXPECT_EQ(r.messages(4).at(0).texts(2), FmgStrings{"Update_Type_Add"}); }},
      {"DelFriendsFromFriendGroup",
       [](auto& m, auto* h) {
         return m.DelFriendsFromFriendGroup("g1", {"bob"}, new FmgAction(h));
       },
       "Sns.GroupUpdate_PB", true,
       [](auto& r) { EXPECT_EQ(r.messages(4).at(0).texts(2), FmgStrings{"Update_Type_Delete"}); }},
      {"RenameFriendGroup",
       [](auto& m, auto* h) { return m.RenameFriendGroup("g1", "g7", new FmgAction(h)); },
       "Sns.GroupUpdate_PB", true,
       [](auto& r) {
         EXPECT_EQ(r.texts(3), FmgStrings{"g7"});
         EXPECT_FALSE(r.has(4));
       }},
      {"GetFriendListV2",
       [](auto& m, auto* h) {
         return m.GetFriendListV2(kProfileFlagNick, {"Tag_SNS_Custom_b"}, FriendMetaInfo(),
                                  new FmgListV2(h));
       },
       "Sns.FriendGetAll_PB", false,
       [](auto& r) {
         EXPECT_EQ(r.texts(4), (FmgStrings{kTagProfileIMNick, "Tag_SNS_Custom_b"}));
       }},
      {"PendencyReport", [](auto& m, auto* h) { return m.PendencyReport(77, new FmgPlain(h)); },
       "Sns.PendencyReport_PB", false,
       [](auto& r) { EXPECT_EQ(r.values(2), (std::vector<uint64_t>{77})); }},
      {"RecommendReport", [](auto& m, auto* h) { return m.RecommendReport(78, new FmgPlain(h)); },
       "Sns.RecommendReport_PB", false,
       [](auto& r) { EXPECT_EQ(r.values(2), (std::vector<uint64_t>{78})); }},
      {"GetPendencyFromServer",
       [](auto& m, auto* h) {
         return m.GetPendencyFromServer(FriendPendencyMeta(), 1, new FmgPendency(h));
       },
       "Sns.PendencyGet_PB", false,
       [](auto& r) { EXPECT_EQ(r.texts(2), FmgStrings{"Pendency_Type_ComeIn"}); }},
      {"GetFutureFriends",
       [](auto& m, auto* h) {
         FriendFutureMeta meta;
         meta.direction = 1;
         return m.GetFutureFriends(kProfileFlagNick, 1, {}, meta, new FmgFuture(h));
       },
       "Sns.FutureFriendGet_PB", false,
       [](auto& r) { EXPECT_EQ(r.values(9), (std::vector<uint64_t>{1})); }},
      {"DeletePendency",
       [](auto& m, auto* h) { return m.DeletePendency(1, {"bob"}, new FmgAction(h)); },
       "Sns.PendencyDelete_PB", false,
       [](auto& r) { EXPECT_EQ(r.values(3), (std::vector<uint64_t>{2002})); }},
      {"DeleteRecommend",
       [](auto& m, auto* h) { return m.DeleteRecommend({"bob"}, new FmgAction(h)); },
       "Sns.RecommendDelete_PB", false,
       [](auto& r) { EXPECT_EQ(r.values(2), (std::vector<uint64_t>{2002})); }},
      {"DeleteDecide", [](auto& m, auto* h) { return m.DeleteDecide({"bob"}, new FmgAction(h)); },
       "Sns.DecideDelete_PB", false,
       [](auto& r) { EXPECT_EQ(r.values(2), (std::vector<uint64_t>{2002})); }},
      {"CheckFriends",
       [](auto& m, auto* h) {
         return m.CheckFriends({"bob"}, "CheckResult_Type_Both", new FmgAction(h));
       },
       "Sns.FriendCheck_PB", false,
       [](auto& r) { EXPECT_EQ(r.texts(3), FmgStrings{"CheckResult_Type_Both"}); }},
      {"AddFriend", [&](auto& m, auto* h) { return m.AddFriend({bob}, new FmgAction(h)); },
       "Sns.FriendAdd_PB", false, [](auto& r) { EXPECT_EQ(r.messages(2).size(), 1u); }},
      {"DoResponse", [&](auto& m, auto* h) { return m.DoResponse({bob}, new FmgAction(h)); },
       "Sns.FriendResponse_PB", true, [](auto& r) { EXPECT_EQ(r.messages(2).size(), 1u); }},
      {"SearchUserByIdentifier",
       [](auto& m, auto* h) { return m.SearchUserByIdentifier("bob", new FmgAction(h)); },
       "Profile.SearchByUserId_PB", false,
       [](auto& r) { EXPECT_EQ(r.values(2), (std::vector<uint64_t>{2002})); }},
      {"AddBlackList", [](auto& m, auto* h) { return m.AddBlackList({"carol"}, new FmgAction(h)); },
       "Sns.BlackListAdd_PB", true,
       [](auto& r) { EXPECT_EQ(r.values(2), (std::vector<uint64_t>{3003})); }},
      {"DelBlackList", [](auto& m, auto* h) { return m.DelBlackList({"carol"}, new FmgAction(h)); },
       "Sns.BlackListDelete_PB", false,
       [](auto& r) { EXPECT_EQ(r.values(2), (std::vector<uint64_t>{3003})); }},
      {"GetBlackList", [](auto& m, auto* h) { return m.GetBlackList(new FmgAction(h)); },
       "Sns.BlackListGet_PB", false, nullptr},
      {"DelFriend", [&](auto& m, auto* h) { return m.DelFriend(1, {bob}, new FmgAction(h)); },
       "Sns.FriendDelete_PB", true,
       [](auto& r) { EXPECT_EQ(r.texts(3), FmgStrings{"Delete_Type_Single"}); }},
  };
  for (bool cache_on : {false, true}) {
    Proxy().ApplySettings(cache_on, kProfileFlagNick, {"Tag_SNS_Custom_a"}, nullptr);
    for (const Row& row : rows) {
      const std::string what = std::string(row.what) + (cache_on ? " (cache on)" : "");
      SCOPED_TRACE(what);
      const size_t before = sns_.Received(row.cmd).size();
      const int wrappers = FriendshipProxyCallback::LiveCountForTesting();
      FmgHeard h;
      EXPECT_EQ(row.call(Mgr(), &h), row.returns) << what;
      // The wrapper lives until the answer, which comes through the main loop.
      EXPECT_EQ(FriendshipProxyCallback::LiveCountForTesting() - wrappers,
                cache_on && row.wraps ? 1 : 0)
          << what;
      Wait(h);
      ASSERT_EQ(sns_.Received(row.cmd).size(), before + 1) << what;
      if (row.check) {
        SCOPED_TRACE(what);
        row.check(Last(row.cmd));
      }
    }
  }
}

TEST_F(FriendManagerTest, RefusalsOnTheCallersThread) {
  // A custom tag with neither prefix: 6017 before the call returns, nothing sent. A bare
  // prefix is a custom tag.
  const size_t lists = sns_.Received("Sns.FriendGetAll_PB").size();
  FmgHeard list;
  EXPECT_FALSE(Mgr().GetFriendList(GetProfileOption{0, {{"Tag_SNS_Custom_", ""}, {"Tag_Bad", ""}}},
                                   new FmgAction(&list)));
  EXPECT_TRUE(list.called.load());
  EXPECT_EQ(list.code, 6017);
  EXPECT_EQ(list.text, "custom key must start with Tag_Profile_Custom_ or Tag_SNS_Custom_");
  FmgHeard v2;
  EXPECT_FALSE(Mgr().GetFriendListV2(0, {"Tag_Profile_Custom_", "Tag_Bad"}, FriendMetaInfo(),
                                     new FmgListV2(&v2)));
  EXPECT_TRUE(v2.called.load());
  EXPECT_EQ(v2.code, 6017);
  EXPECT_EQ(sns_.Received("Sns.FriendGetAll_PB").size(), lists);
  FmgHeard bare;
  EXPECT_TRUE(Mgr().GetFriendList(GetProfileOption{0, {{"Tag_Profile_Custom_", ""}}},
                                  new FmgAction(&bare)));
  Wait(bare);
  EXPECT_TRUE(bare.ok);

  // Group operations: a null callback is logged and refused; so are the three wrapped updates
  // while the cache is off (while it is on, the wrapper stands in and the update starts).
  struct Row {
    const char* what;
    std::function<bool()> call;
    const char* logged_by = nullptr;  // the entry point whose check refuses
  } nulls[] = {
      {"CreateFriendGroup", [&] { return Mgr().CreateFriendGroup({"g"}, {}, nullptr); }},
      {"DeleteFriendGroup", [&] { return Mgr().DeleteFriendGroup({"g"}, nullptr); }},
      {"GetFriendGroup", [&] { return Mgr().GetFriendGroup({}, true, nullptr); }},
      {"UpdateFriendGroup", [&] { return Mgr().UpdateFriendGroup({}, "g", "h", {}, nullptr); }},
      {"AddFriendsToFriendGroup",
       [&] { return Mgr().AddFriendsToFriendGroup("g", {"bob"}, nullptr); }, "UpdateFriendGroup"},
      {"DelFriendsFromFriendGroup",
       [&] { return Mgr().DelFriendsFromFriendGroup("g", {"bob"}, nullptr); }, "UpdateFriendGroup"},
      {"RenameFriendGroup", [&] { return Mgr().RenameFriendGroup("g", "h", nullptr); },
       "UpdateFriendGroup"},
  };
  for (const Row& row : nulls) {
    auto lines = testing::CaptureLog();
    EXPECT_FALSE(row.call()) << row.what;
    const std::string by = row.logged_by ? row.logged_by : row.what;
    EXPECT_TRUE(lines->WaitContains(by + ": callback is null !!!")) << row.what;
  }
  EXPECT_TRUE(sns_.Received("Sns.GroupUpdate_PB").empty());
  Proxy().ApplySettings(true, kProfileFlagNick, {}, nullptr);
  const int wrappers = FriendshipProxyCallback::LiveCountForTesting();
  EXPECT_TRUE(Mgr().RenameFriendGroup("g1", "g7", nullptr));
  EXPECT_EQ(FriendshipProxyCallback::LiveCountForTesting() - wrappers, 1);
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
    return sns_.Received("Sns.GroupUpdate_PB").size() == 1 &&
           FriendshipProxyCallback::LiveCountForTesting() == wrappers;
  }));
  Proxy().ApplySettings(false, kProfileFlagNick, {}, nullptr);

  // No names to create or delete: refused without a word.
  for (bool cache_on : {false, true}) {
    Proxy().ApplySettings(cache_on, kProfileFlagNick, {}, nullptr);
    auto lines = testing::CaptureLog();
    FmgHeard create, remove;
    auto* create_cb = new FmgAction(&create);
    auto* remove_cb = new FmgPlain(&remove);
    EXPECT_FALSE(Mgr().CreateFriendGroup({}, {"bob"}, create_cb));
    EXPECT_FALSE(Mgr().DeleteFriendGroup({}, remove_cb));
    EXPECT_FALSE(create.called.load());
    EXPECT_FALSE(remove.called.load());
    EXPECT_FALSE(lines->Contains("CreateFriendGroup"));
    EXPECT_FALSE(lines->Contains("DeleteFriendGroup"));
    delete create_cb;  // never answered: still the caller's
    delete remove_cb;
  }
}

TEST_F(FriendManagerTest, CacheOptionAndTheFetchAfterAClear) {
  Proxy().ApplySettings(true, kProfileFlagNick | kProfileFlagRemark,
                        {"Tag_SNS_Custom_b", "Tag_SNS_Custom_a", "Tag_SNS_Custom_b"}, nullptr);
  GetProfileOption option = Mgr().GetProxyProfileOption();
  EXPECT_EQ(option.flags, kProfileFlagNick | kProfileFlagRemark);
  FmgStrings keys;
  for (const auto& kv : option.custom) keys.push_back(kv.first);
  EXPECT_EQ(keys, (FmgStrings{"Tag_SNS_Custom_a", "Tag_SNS_Custom_b"}));

  Mgr().SetFriendListMarks(5, 6);
  Mgr().ClearFriendList();
  FmgHeard h;
  ASSERT_TRUE(Mgr().GetFriendList(GetProfileOption(), new FmgAction(&h)));
  Wait(h);
  const FmgSns::Request req = Last("Sns.FriendGetAll_PB");
  EXPECT_EQ(req.values(2), (std::vector<uint64_t>{0}));
  EXPECT_EQ(req.values(5), (std::vector<uint64_t>{0}));
  EXPECT_EQ(req.values(3), (std::vector<uint64_t>{0}));
}

}  // namespace
}  // namespace imcore
