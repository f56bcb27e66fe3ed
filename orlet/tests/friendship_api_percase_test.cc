// The client's friendship interface over the core's friendship manager and the friendship
// service: every operation's request as the service records it and what the success block
// makes of the answer, the argument refusals, the first-result rule, the profile options, a
// user no longer logged in and the friend cache following a deletion. One process per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "imcore/src/ctx.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/sns_mount.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/VixFriendshipManager.h"
#include "orlet/VixManager.h"
#include "platform/MainLoop.h"
#include "tests/peer/detail/ProtoWire.h"

namespace orlet {
namespace {

using imcore::testing::ImServicePeer;
using Sns = peer::sns::SnsPeer;
using FapiTexts = std::vector<std::string>;

// What the two blocks heard, as one line: "ok ..." or "fail <code> <text>".
struct FapiHeard {
  int calls = 0;
  std::string got;
};

VixFriendshipManager::Fail fapiFail(FapiHeard& h) {
  return [&h](int32_t code, const std::string& text) {
    ++h.calls;
    h.got = "fail " + std::to_string(code) + " " + text;
  };
}
VixFriendshipManager::Succ fapiOk(FapiHeard& h) {
  return [&h] {
    ++h.calls;
    h.got = "ok";
  };
}
std::string fapiProfiles(const std::vector<VixUserProfile>& list) {
  std::string s;
  for (const auto& p : list) s += " " + p.identifier + "|" + p.nickname + "|" + p.remark;
  return s;
}
VixFriendshipManager::ProfilesSucc fapiProfilesTo(FapiHeard& h) {
  return [&h](const std::vector<VixUserProfile>& list) {
    ++h.calls;
    h.got = "ok" + fapiProfiles(list);
  };
}
VixFriendshipManager::ResultsSucc fapiResultsTo(FapiHeard& h) {
  return [&h](const std::vector<VixFriendResult>& list) {
    ++h.calls;
    h.got = "ok";
    for (const auto& r : list) h.got += " " + r.identifier + ":" + std::to_string(r.status);
  };
}

// One request as the service recorded it.
using FapiRequestCheck = std::function<void(const Sns::Request&)>;

struct FapiRow {
  std::string name;
  std::function<void(VixFriendshipManager&, FapiHeard&)> call;
  std::string command;  // the one command sent; empty: nothing sent
  std::string expect;   // what the blocks heard
  FapiRequestCheck request;
};

// The status block and result items of a hand-made answer.
std::string fapiAnswer(const std::vector<std::pair<uint64_t, uint64_t>>& results) {
  using peer::detail::BytesField;
  using peer::detail::VarintField;
  std::string body;
  for (const auto& [tiny, code] : results)
    body += BytesField(1, VarintField(1, tiny) + VarintField(2, code));
  return body + BytesField(1000, "OK") + VarintField(1001, 0) + BytesField(1002, "") +
         BytesField(1003, "");
}

class FriendshipApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    imcore::testing::InstallFakeParts();
    imcore::UserParts::Update([](imcore::UserParts& p) {
      p.friendship_manager = [](const std::string& id) {
        return std::make_unique<imcore::FriendshipManager>(id);
      };
      p.friendship_proxy = [] { return std::make_unique<imcore::FriendshipProxy>(); };
    });
    peer_.Serve(*imcore::testing::SharedEnv());
    peer_.ServeIdConversion({{"alice", 1000}, {"bob", 2002}, {"carol", 3003}, {"dave", 4004}});
    imcore::testing::MountSnsPeer(peer_, sns_);
    sns_.SetProfile(1000, "Tag_Profile_IM_Nick", "Alice");
    sns_.SetProfile(2002, "Tag_Profile_IM_Nick", "Bob");
    sns_.SetProfile(3003, "Tag_Profile_IM_Nick", "Carol");
    Sns::Friend bob;
    bob.remark = "rb";
    bob.groups = {"work"};
    sns_.AddFriend(1000, 2002, bob);
    sns_.AddFriend(2002, 1000);
    sns_.AddFriendGroup(1000, "work");
    sns_.AddPendency({3003, 1000, 5, "AddSource_Type_Web", "hi"});
    sns_.AddRecommendation(1000, 3003, 6);
    sns_.AddDecision(1000, 3003, 7);
    sns_.AddBlackListed(1000, 4004);
    imcore::testing::StartCore();
  }
  void Login(bool cacheOn) {
    imcore::UserConfig config;
    config.friend_enable = cacheOn;
    ASSERT_TRUE(imcore::testing::LoginReady("alice", "1000", config));
    VixInnerUser u;
    u.identifier = "alice";
    fm_.setUser(u);
    live_ = AdapterLife::liveForTesting();
  }
  void TearDown() override {
    EXPECT_EQ(AdapterLife::liveForTesting(), live_);
    imcore::IMCoreCtx::GetInstance().Shutdown();
  }
  void RunRows(const std::vector<FapiRow>& rows) {
    for (const FapiRow& row : rows) {
      SCOPED_TRACE(row.name);
      const size_t before = row.command.empty() ? 0 : sns_.Received(row.command).size();
      FapiHeard h;
      row.call(fm_, h);
      ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return h.calls > 0; }));
      platform::MainLoop::instance().runPending();
      EXPECT_EQ(h.calls, 1);
      EXPECT_EQ(h.got, row.expect);
      if (row.command.empty()) continue;
      std::vector<Sns::Request> got = sns_.Received(row.command);
      ASSERT_EQ(got.size(), before + 1);
      EXPECT_EQ(got.back().values(1), (std::vector<uint64_t>{1000}));
      if (row.request) row.request(got.back());
    }
  }

  ImServicePeer peer_;
  Sns sns_;
  VixFriendshipManager fm_;
  int live_ = 0;
};

// The one profile item of a "Profile.PortraitSet_PB" request: tag and text.
FapiRequestCheck fapiSets(const std::string& tag, const std::string& text) {
  return [tag, text](const Sns::Request& r) {
    std::vector<Sns::Request> items = r.messages(2);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].texts(1), FapiTexts{tag});
    EXPECT_EQ(items[0].texts(3), FapiTexts{text});
  };
}
FapiRequestCheck fapiSetsNumber(const std::string& tag, uint64_t n) {
  return [tag, n](const Sns::Request& r) {
    std::vector<Sns::Request> items = r.messages(2);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].texts(1), FapiTexts{tag});
    EXPECT_EQ(items[0].values(2), std::vector<uint64_t>{n});
  };
}

TEST_F(FriendshipApiTest, ProfileOperations) {
  Login(false);
  using M = VixFriendshipManager;
  const std::string sig("a\0b", 3);
  const std::string loc("x\0y", 3);
  RunRows({
      {"nickname",
       [](M& m, FapiHeard& h) { m.SetNickname(std::string("Ally"), fapiOk(h), fapiFail(h)); },
       "Profile.PortraitSet_PB", "ok", fapiSets("Tag_Profile_IM_Nick", "Ally")},
      {"allow type 1", [](M& m, FapiHeard& h) { m.SetAllowType(1, fapiOk(h), fapiFail(h)); },
       "Profile.PortraitSet_PB", "ok",
       fapiSets("Tag_Profile_IM_AllowType", "AllowType_Type_NeedConfirm")},
      {"face url",
       [](M& m, FapiHeard& h) {
         m.SetFaceURL(std::string("http://f/a.png"), fapiOk(h), fapiFail(h));
       },
       "Profile.PortraitSet_PB", "ok", fapiSets("Tag_Profile_IM_Image", "http://f/a.png")},
      {"signature keeps its zero byte",
       [&](M& m, FapiHeard& h) { m.SetSelfSignature(sig, fapiOk(h), fapiFail(h)); },
       "Profile.PortraitSet_PB", "ok", fapiSets("Tag_Profile_IM_SelfSignature", sig)},
      {"gender from the low 32 bits",
       [](M& m, FapiHeard& h) { m.SetGender(0x100000002ll, fapiOk(h), fapiFail(h)); },
       "Profile.PortraitSet_PB", "ok", fapiSets("Tag_Profile_IM_Gender", "Gender_Type_Female")},
      {"birthday", [](M& m, FapiHeard& h) { m.SetBirthday(19900101, fapiOk(h), fapiFail(h)); },
       "Profile.PortraitSet_PB", "ok", fapiSetsNumber("Tag_Profile_IM_BirthDay", 19900101)},
      {"location", [&](M& m, FapiHeard& h) { m.SetLocation(loc, fapiOk(h), fapiFail(h)); },
       "Profile.PortraitSet_PB", "ok", fapiSets("Tag_Profile_IM_Location", loc)},
      {"language", [](M& m, FapiHeard& h) { m.SetLanguage(7, fapiOk(h), fapiFail(h)); },
       "Profile.PortraitSet_PB", "ok", fapiSetsNumber("Tag_Profile_IM_Language", 7)},
      {"empty custom: a change with no field",
       [](M& m, FapiHeard& h) {
         m.SetCustom(std::map<std::string, std::string>(), fapiOk(h), fapiFail(h));
       },
       "Profile.PortraitSet_PB", "ok",
       [](const Sns::Request& r) { EXPECT_TRUE(r.messages(2).empty()); }},
      {"custom",
       [](M& m, FapiHeard& h) {
         m.SetCustom(std::map<std::string, std::string>{{"Tag_Profile_Custom_Hobby", "ski"}},
                     fapiOk(h), fapiFail(h));
       },
       "Profile.PortraitSet_PB", "ok", fapiSets("Tag_Profile_Custom_Hobby", "ski")},
      {"friend remark",
       [](M& m, FapiHeard& h) {
         m.SetFriendRemark(std::string("bob"), std::string("Bobby"), fapiOk(h), fapiFail(h));
       },
       "Sns.FriendUpdate_PB", "ok",
       [](const Sns::Request& r) {
         std::vector<Sns::Request> items = r.messages(2);
         ASSERT_EQ(items.size(), 1u);
         EXPECT_EQ(items[0].values(1), std::vector<uint64_t>{2002});
         std::vector<Sns::Request> tags = items[0].messages(2);
         ASSERT_EQ(tags.size(), 1u);
         EXPECT_EQ(tags[0].texts(1), FapiTexts{"Tag_SNS_IM_Remark"});
         EXPECT_EQ(tags[0].texts(3), FapiTexts{"Bobby"});
       }},
      {"remark of a non-friend: the first result's code, no text",
       [](M& m, FapiHeard& h) {
         m.SetFriendRemark(std::string("carol"), std::string("C"), fapiOk(h), fapiFail(h));
       },
       "Sns.FriendUpdate_PB", "fail 30001 ", nullptr},
      {"friend custom",
       [](M& m, FapiHeard& h) {
         m.SetFriendCustom(std::string("bob"),
                           std::map<std::string, std::string>{{"Tag_SNS_Custom_Level", "3"}},
                           fapiOk(h), fapiFail(h));
       },
       "Sns.FriendUpdate_PB", "ok", nullptr},
      {"users' profiles",
       [](M& m, FapiHeard& h) {
         m.GetUsersProfile(FapiTexts{"bob", "carol"}, fapiProfilesTo(h), fapiFail(h));
       },
       "Profile.PortraitGet_PB", "ok bob|Bob| carol|Carol|",
       [](const Sns::Request& r) {
         EXPECT_EQ(r.values(2), (std::vector<uint64_t>{2002, 3003}));
       }},
      {"friends' profiles",
       [](M& m, FapiHeard& h) {
         m.GetFriendsProfile(FapiTexts{"bob"}, fapiProfilesTo(h), fapiFail(h));
       },
       "Sns.FriendGetList_PB", "ok bob|Bob|Bobby",
       [](const Sns::Request& r) { EXPECT_EQ(r.values(2), (std::vector<uint64_t>{2002})); }},
      {"own profile",
       [](M& m, FapiHeard& h) {
         m.GetSelfProfile(
             [&h](const VixUserProfile& p) {
               ++h.calls;
               h.got = "ok" + fapiProfiles({p});
             },
             fapiFail(h));
       },
       "Profile.PortraitGet_PB", "ok alice|Ally|",
       [](const Sns::Request& r) { EXPECT_EQ(r.values(2), (std::vector<uint64_t>{1000})); }},
  });
}

TEST_F(FriendshipApiTest, FriendsBlackListAndChecks) {
  Login(false);
  using M = VixFriendshipManager;
  RunRows({
      {"add: a null and an identifier-less request are skipped, the source is the default",
       [](M& m, FapiHeard& h) {
         auto carol = std::make_shared<VixAddFriendRequest>();
         carol->identifier = "carol";
         carol->remark = "c";
         carol->addWording = "hello";
         carol->friendGroup = "work";
         carol->addSource = "AddSource_Type_Mine";
         m.AddFriend(
             M::AddRequests::value_type{carol, nullptr, std::make_shared<VixAddFriendRequest>()},
             fapiResultsTo(h), fapiFail(h));
       },
       "Sns.FriendAdd_PB", "ok carol:0",
       [](const Sns::Request& r) {
         std::vector<Sns::Request> items = r.messages(2);
         ASSERT_EQ(items.size(), 1u);
         EXPECT_EQ(items[0].values(1), std::vector<uint64_t>{3003});
         EXPECT_EQ(items[0].texts(2), FapiTexts{"c"});
         EXPECT_EQ(items[0].texts(3), FapiTexts{"work"});
         EXPECT_EQ(items[0].texts(5), FapiTexts{"hello"});
         EXPECT_NE(items[0].texts(4), FapiTexts{"AddSource_Type_Mine"});
       }},
      // With the cache off the whole list asks for no field: identifiers only.
      {"friend list", [](M& m, FapiHeard& h) { m.GetFriendList(fapiProfilesTo(h), fapiFail(h)); },
       "Sns.FriendGetAll_PB", "ok carol|| bob||", nullptr},
      {"responses of type 0, 3 and 2: two entries",
       [](M& m, FapiHeard& h) {
         auto agree = std::make_shared<VixFriendResponse>();
         agree->identifier = "carol";
         agree->responseType = 0;
         agree->remark = "cc";
         auto odd = std::make_shared<VixFriendResponse>();
         odd->identifier = "bob";
         odd->responseType = 3;
         auto reject = std::make_shared<VixFriendResponse>();
         reject->identifier = "dave";
         reject->responseType = 2;
         m.DoResponse(M::Responses::value_type{agree, odd, reject}, fapiResultsTo(h), fapiFail(h));
       },
       "Sns.FriendResponse_PB", "ok carol:0 dave:30614",
       [](const Sns::Request& r) {
         std::vector<Sns::Request> items = r.messages(2);
         ASSERT_EQ(items.size(), 2u);
         EXPECT_EQ(items[0].texts(4), FapiTexts{"Response_Action_Agree"});
         EXPECT_EQ(items[0].texts(2), FapiTexts{"cc"});
         EXPECT_EQ(items[1].texts(4), FapiTexts{"Response_Action_Reject"});
       }},
      {"check type 0 asks for both",
       [](M& m, FapiHeard& h) {
         m.CheckFriends(
             VixFriendCheckInfo{FapiTexts{"bob", "dave"}, 0},
             [&h](const std::vector<VixCheckFriendResult>& list) {
               ++h.calls;
               h.got = "ok";
               for (const auto& r : list)
                 h.got += " " + r.identifier + ":" + std::to_string(r.status) + ":" +
                          std::to_string(r.resultType);
             },
             fapiFail(h));
       },
       "Sns.FriendCheck_PB", "ok bob:0:3 dave:0:0",
       [](const Sns::Request& r) {
         EXPECT_EQ(r.values(2), (std::vector<uint64_t>{2002, 4004}));
         EXPECT_EQ(r.texts(3), FapiTexts{"CheckResult_Type_Both"});
       }},
      {"black list add",
       [](M& m, FapiHeard& h) {
         m.AddBlackList(FapiTexts{"carol"}, fapiResultsTo(h), fapiFail(h));
       },
       "Sns.BlackListAdd_PB", "ok carol:0",
       [](const Sns::Request& r) { EXPECT_EQ(r.values(2), std::vector<uint64_t>{3003}); }},
      {"black list read",
       [](M& m, FapiHeard& h) {
         m.GetBlackList(
             [&h](const FapiTexts& ids) {
               ++h.calls;
               h.got = "ok";
               for (const auto& id : ids) h.got += " " + id;
             },
             fapiFail(h));
       },
       "Sns.BlackListGet_PB", "ok carol dave", nullptr},
      {"black list remove",
       [](M& m, FapiHeard& h) {
         m.DelBlackList(FapiTexts{"carol"}, fapiResultsTo(h), fapiFail(h));
       },
       "Sns.BlackListDelete_PB", "ok carol:0", nullptr},
      {"friend list V2 from zero marks",
       [](M& m, FapiHeard& h) {
         m.GetFriendListV2(
             0x100000001ll, FapiTexts{"Tag_SNS_Custom_Level"}, std::nullopt,
             [&h](const VixFriendMetaInfo& meta, const std::vector<VixUserProfile>& list) {
               ++h.calls;
               h.got = "ok next=" + std::to_string(meta.nextSeq) + fapiProfiles(list);
             },
             fapiFail(h));
       },
       "Sns.FriendGetAll_PB", "ok next=0 bob|Bob| carol|Carol|",
       [](const Sns::Request& r) {
         EXPECT_EQ(r.values(2), std::vector<uint64_t>{0});
         FapiTexts tags = r.texts(4);
         EXPECT_NE(std::find(tags.begin(), tags.end(), "Tag_SNS_Custom_Level"), tags.end());
       }},
      {"delete on both sides",
       [](M& m, FapiHeard& h) {
         m.DelFriend(2, FapiTexts{"carol"}, fapiResultsTo(h), fapiFail(h));
       },
       "Sns.FriendDelete_PB", "ok carol:0",
       [](const Sns::Request& r) {
         EXPECT_EQ(r.values(2), std::vector<uint64_t>{3003});
         EXPECT_EQ(r.texts(3), FapiTexts{"Delete_Type_Both"});
       }},
  });
  EXPECT_FALSE(sns_.FriendOf(1000, 3003).has_value());
}

TEST_F(FriendshipApiTest, FriendGroups) {
  Login(false);
  using M = VixFriendshipManager;
  RunRows({
      {"create with an absent users array",
       [](M& m, FapiHeard& h) {
         m.CreateFriendGroup(FapiTexts{"fam"}, std::nullopt, fapiResultsTo(h), fapiFail(h));
       },
       "Sns.GroupAdd_PB", "ok",
       [](const Sns::Request& r) {
         EXPECT_EQ(r.texts(2), FapiTexts{"fam"});
         EXPECT_TRUE(r.values(3).empty());
       }},
      {"add to a group",
       [](M& m, FapiHeard& h) {
         m.AddFriendsToFriendGroup(std::string("fam"), FapiTexts{"bob"}, fapiResultsTo(h),
                                   fapiFail(h));
       },
       "Sns.GroupUpdate_PB", "ok bob:0",
       [](const Sns::Request& r) {
         EXPECT_EQ(r.texts(2), FapiTexts{"fam"});
         std::vector<Sns::Request> users = r.messages(4);
         ASSERT_EQ(users.size(), 1u);
         EXPECT_EQ(users[0].values(1), std::vector<uint64_t>{2002});
         EXPECT_EQ(users[0].texts(2), FapiTexts{"Update_Type_Add"});
       }},
      {"remove from a group",
       [](M& m, FapiHeard& h) {
         m.DelFriendsFromFriendGroup(std::string("fam"), FapiTexts{"bob"}, fapiResultsTo(h),
                                     fapiFail(h));
       },
       "Sns.GroupUpdate_PB", "ok bob:0",
       [](const Sns::Request& r) {
         std::vector<Sns::Request> users = r.messages(4);
         ASSERT_EQ(users.size(), 1u);
         EXPECT_EQ(users[0].texts(2), FapiTexts{"Update_Type_Delete"});
       }},
      {"rename",
       [](M& m, FapiHeard& h) {
         m.RenameFriendGroup(std::string("fam"), std::string("family"), fapiOk(h), fapiFail(h));
       },
       "Sns.GroupUpdate_PB", "ok",
       [](const Sns::Request& r) {
         EXPECT_EQ(r.texts(2), FapiTexts{"fam"});
         EXPECT_EQ(r.texts(3), FapiTexts{"family"});
         EXPECT_TRUE(r.messages(4).empty());
       }},
      {"read with an absent array",
       [](M& m, FapiHeard& h) {
         m.GetFriendGroups(
             std::nullopt,
             [&h](const std::vector<VixFriendGroup>& groups) {
               ++h.calls;
               h.got = "ok";
               for (const auto& g : groups) {
                 h.got += " " + g.name + ":" + std::to_string(g.userCnt);
                 for (const auto& f : g.friends) h.got += ":" + f;
               }
             },
             fapiFail(h));
       },
       "Sns.GroupGet_PB", "ok work:1:bob family:0",
       [](const Sns::Request& r) { EXPECT_TRUE(r.texts(4).empty()); }},
      {"delete",
       [](M& m, FapiHeard& h) { m.DeleteFriendGroup(FapiTexts{"family"}, fapiOk(h), fapiFail(h)); },
       "Sns.GroupDelete_PB", "ok",
       [](const Sns::Request& r) { EXPECT_EQ(r.texts(2), FapiTexts{"family"}); }},
  });
  EXPECT_EQ(sns_.FriendGroupsOf(1000), FapiTexts{"work"});
}

TEST_F(FriendshipApiTest, RequestsRecommendationsAndSearch) {
  Login(false);
  using M = VixFriendshipManager;
  RunRows({
      {"pendency report", [](M& m, FapiHeard& h) { m.PendencyReport(77, fapiOk(h), fapiFail(h)); },
       "Sns.PendencyReport_PB", "ok",
       [](const Sns::Request& r) { EXPECT_EQ(r.values(2), std::vector<uint64_t>{77}); }},
      {"recommendation report",
       [](M& m, FapiHeard& h) { m.RecommendReport(78, fapiOk(h), fapiFail(h)); },
       "Sns.RecommendReport_PB", "ok",
       [](const Sns::Request& r) { EXPECT_EQ(r.values(2), std::vector<uint64_t>{78}); }},
      {"pendency page with an absent meta",
       [](M& m, FapiHeard& h) {
         m.GetPendencyFromServer(
             std::nullopt, 1,
             [&h](const VixFriendPendencyMeta&, const std::vector<VixFriendPendencyItem>& items) {
               ++h.calls;
               h.got = "ok";
               for (const auto& i : items)
                 h.got += " " + i.identifier + "|" + i.addWording + "|" + std::to_string(i.type);
             },
             fapiFail(h));
       },
       "Sns.PendencyGet_PB", "ok carol|hi|1",
       [](const Sns::Request& r) { EXPECT_EQ(r.texts(2), FapiTexts{"Pendency_Type_ComeIn"}); }},
      {"future friends: two custom keys, the decision unread count never sent",
       [](M& m, FapiHeard& h) {
         VixFriendFutureMeta meta;
         meta.decideUnReadCnt = 5;
         m.GetFutureFriends(
             1, 4, FapiTexts{"Tag_SNS_Custom_A", "Tag_SNS_Custom_B"}, meta,
             [&h](const VixFriendFutureMeta&, const std::vector<VixFriendFutureItem>& items) {
               ++h.calls;
               h.got = "ok";
               for (const auto& i : items)
                 h.got += " " + i.identifier + ":" + std::to_string(i.type);
             },
             fapiFail(h));
       },
       "Sns.FutureFriendGet_PB", "ok carol:4",
       [](const Sns::Request& r) {
         for (const auto& f : r.fields) EXPECT_NE(f.value, 5u) << "field " << f.number;
         EXPECT_TRUE(r.values(9).empty());
         EXPECT_EQ(r.values(11), std::vector<uint64_t>{1});
         FapiTexts tags = r.texts(8);
         EXPECT_NE(std::find(tags.begin(), tags.end(), "Tag_SNS_Custom_A"), tags.end());
         EXPECT_NE(std::find(tags.begin(), tags.end(), "Tag_SNS_Custom_B"), tags.end());
       }},
      {"pendency deletion",
       [](M& m, FapiHeard& h) {
         m.DeletePendency(1, FapiTexts{"carol"}, fapiResultsTo(h), fapiFail(h));
       },
       "Sns.PendencyDelete_PB", "ok carol:0",
       [](const Sns::Request& r) { EXPECT_EQ(r.values(3), std::vector<uint64_t>{3003}); }},
      {"recommendation deletion",
       [](M& m, FapiHeard& h) {
         m.DeleteRecommend(FapiTexts{"carol"}, fapiResultsTo(h), fapiFail(h));
       },
       "Sns.RecommendDelete_PB", "ok carol:0", nullptr},
      {"decision deletion",
       [](M& m, FapiHeard& h) {
         m.DeleteDecide(FapiTexts{"carol"}, fapiResultsTo(h), fapiFail(h));
       },
       "Sns.DecideDelete_PB", "ok carol:0", nullptr},
      {"search an empty nickname",
       [](M& m, FapiHeard& h) {
         m.SearchUser(
             std::string(), 0, 10,
             [&h](uint64_t total, const std::vector<VixUserProfile>& list) {
               ++h.calls;
               h.got = "ok " + std::to_string(total) + fapiProfiles(list);
             },
             fapiFail(h));
       },
       "Profile.SearchByNick_PB", "ok 0",
       [](const Sns::Request& r) { EXPECT_EQ(r.texts(2), FapiTexts{""}); }},
      {"search a nickname",
       [](M& m, FapiHeard& h) {
         m.SearchUser(
             std::string("Bob"), 0, 10,
             [&h](uint64_t total, const std::vector<VixUserProfile>& list) {
               ++h.calls;
               h.got = "ok " + std::to_string(total) + fapiProfiles(list);
             },
             fapiFail(h));
       },
       "Profile.SearchByNick_PB", "ok 1 bob|Bob|",
       [](const Sns::Request& r) {
         EXPECT_EQ(r.texts(2), FapiTexts{"Bob"});
         EXPECT_EQ(r.values(4), std::vector<uint64_t>{10});
       }},
  });
}

TEST_F(FriendshipApiTest, CacheDropsADeletedFriendBeforeSucc) {
  Login(true);
  auto& cache = *static_cast<imcore::FriendshipProxy*>(
      imcore::IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipPrxy());
  ASSERT_TRUE(imcore::testing::OnTaskQueue("alice", [&] { cache.Init("alice", nullptr); }));
  ASSERT_TRUE(imcore::testing::WaitFor([&] {
    return cache.GetStatus() != imcore::FriendProxyStatusNone &&
           cache.GetStatus() != imcore::FriendProxyStatusSyncing;
  }));
  cache.SetStatus(imcore::FriendProxyStatusSynced);
  imcore::FriendProfile bob;
  bob.identifier = "bob";
  cache.profiles().Put(bob);
  bool cachedAtSucc = true;
  FapiHeard h;
  fm_.DelFriend(
      1, FapiTexts{"bob"},
      [&](const std::vector<VixFriendResult>& list) {
        ++h.calls;
        cachedAtSucc = cache.profiles().Find("bob").has_value();
        h.got = "ok" + std::to_string(list.size());
      },
      fapiFail(h));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return h.calls > 0; }));
  EXPECT_EQ(h.got, "ok1");
  EXPECT_FALSE(cachedAtSucc);
}

TEST_F(FriendshipApiTest, EmptyListsAndUnnamedProfiles) {
  sns_.AddFriend(1000, 5005);  // a friend whose identifier the service cannot name
  sns_.SetProfile(5005, "Tag_Profile_IM_Nick", "Nemo");
  Login(false);
  using M = VixFriendshipManager;
  RunRows({
      {"friend list V2 leaves out a profile without identifier",
       [](M& m, FapiHeard& h) {
         m.GetFriendListV2(
             1, std::nullopt, VixFriendMetaInfo{},
             [&h](const VixFriendMetaInfo&, const std::vector<VixUserProfile>& list) {
               ++h.calls;
               h.got = "ok" + fapiProfiles(list);
             },
             fapiFail(h));
       },
       "Sns.FriendGetAll_PB", "ok bob|Bob|", nullptr},
      {"an empty recommendation list",
       [](M& m, FapiHeard& h) { m.DeleteRecommend(FapiTexts{}, fapiResultsTo(h), fapiFail(h)); },
       "Sns.RecommendDelete_PB", "ok",
       [](const Sns::Request& r) { EXPECT_TRUE(r.values(2).empty()); }},
      // Passed on as it is; the core finds no user to send and answers later.
      {"an empty response list",
       [](M& m, FapiHeard& h) {
         m.DoResponse(M::Responses::value_type{}, fapiResultsTo(h), fapiFail(h));
         EXPECT_EQ(h.calls, 0);
       },
       "", "fail 6011 user does not exit", nullptr},
      {"black list emptied",
       [](M& m, FapiHeard& h) { m.DelBlackList(FapiTexts{"dave"}, fapiResultsTo(h), fapiFail(h)); },
       "Sns.BlackListDelete_PB", "ok dave:0", nullptr},
      {"an empty black list",
       [](M& m, FapiHeard& h) {
         m.GetBlackList(
             [&h](const FapiTexts& ids) {
               ++h.calls;
               h.got = "ok " + std::to_string(ids.size());
             },
             fapiFail(h));
       },
       "Sns.BlackListGet_PB", "ok 0", nullptr},
  });
}

TEST_F(FriendshipApiTest, ArgumentRefusalsBeforeReturning) {
  Login(false);
  using M = VixFriendshipManager;
  using Dict = std::map<std::string, std::string>;
  const std::vector<std::pair<std::string, std::function<void(M&, M::Fail)>>> rows = {
      {"nick nil", [](M& m, M::Fail f) { m.SetNickname(std::nullopt, nullptr, f); }},
      {"allowtype value error", [](M& m, M::Fail f) { m.SetAllowType(3, nullptr, f); }},
      {"allowtype value error", [](M& m, M::Fail f) { m.SetAllowType(-1, nullptr, f); }},
      {"faceurl nil", [](M& m, M::Fail f) { m.SetFaceURL(std::nullopt, nullptr, f); }},
      {"signature nil", [](M& m, M::Fail f) { m.SetSelfSignature(std::nullopt, nullptr, f); }},
      {"location nil", [](M& m, M::Fail f) { m.SetLocation(std::nullopt, nullptr, f); }},
      {"custom nil", [](M& m, M::Fail f) { m.SetCustom(std::nullopt, nullptr, f); }},
      {"identifier or remark nil",
       [](M& m, M::Fail f) { m.SetFriendRemark(std::string("bob"), std::nullopt, nullptr, f); }},
      {"identifier or remark nil",
       [](M& m, M::Fail f) { m.SetFriendRemark(std::nullopt, std::string("r"), nullptr, f); }},
      {"identifier or custom nil",
       [](M& m, M::Fail f) { m.SetFriendCustom(std::nullopt, Dict{}, nullptr, f); }},
      {"identifier or custom nil",
       [](M& m, M::Fail f) { m.SetFriendCustom(std::string("bob"), std::nullopt, nullptr, f); }},
      {"users should not be empty",
       [](M& m, M::Fail f) { m.GetUsersProfile(FapiTexts{}, nullptr, f); }},
      {"users should not be empty",
       [](M& m, M::Fail f) { m.GetFriendsProfile(std::nullopt, nullptr, f); }},
      {"users should not be empty", [](M& m, M::Fail f) { m.AddFriend(std::nullopt, nullptr, f); }},
      {"users should not be empty",
       [](M& m, M::Fail f) { m.AddFriend(M::AddRequests::value_type{}, nullptr, f); }},
      {"users should not be empty",
       [](M& m, M::Fail f) { m.DelFriend(1, FapiTexts{}, nullptr, f); }},
      {"users should not be empty",
       [](M& m, M::Fail f) { m.AddBlackList(std::nullopt, nullptr, f); }},
      {"users should not be empty",
       [](M& m, M::Fail f) { m.DelBlackList(FapiTexts{}, nullptr, f); }},
      {"checkInfo nil or checkInfo properties nil",
       [](M& m, M::Fail f) { m.CheckFriends(std::nullopt, nullptr, f); }},
      {"checkInfo nil or checkInfo properties nil",
       [](M& m, M::Fail f) { m.CheckFriends(VixFriendCheckInfo{}, nullptr, f); }},
      {"checkInfo nil or checkInfo properties nil",
       [](M& m, M::Fail f) {
         m.CheckFriends(VixFriendCheckInfo{FapiTexts{}, 1}, nullptr, f);
       }},
      {"custom key must start with Tag_Profile_Custom_ or Tag_SNS_Custom_",
       [](M& m, M::Fail f) {
         m.GetFriendListV2(1, FapiTexts{"Tag_Profile_IM_Nick"}, std::nullopt, nullptr, f);
       }},
      {"groupNames nil or groupNames count 0",
       [](M& m, M::Fail f) { m.CreateFriendGroup(std::nullopt, FapiTexts{"bob"}, nullptr, f); }},
      {"groupNames nil or groupNames count 0",
       [](M& m, M::Fail f) { m.DeleteFriendGroup(FapiTexts{}, nullptr, f); }},
      {"groupNames or users nil, or users count 0",
       [](M& m, M::Fail f) {
         m.AddFriendsToFriendGroup(std::string("g"), FapiTexts{}, nullptr, f);
       }},
      {"groupNames or users nil, or users count 0",
       [](M& m, M::Fail f) {
         m.DelFriendsFromFriendGroup(std::nullopt, FapiTexts{"bob"}, nullptr, f);
       }},
      {"oldName or newName nil",
       [](M& m, M::Fail f) { m.RenameFriendGroup(std::string("g"), std::nullopt, nullptr, f); }},
      {"users nil", [](M& m, M::Fail f) { m.DeletePendency(1, std::nullopt, nullptr, f); }},
      {"users nil", [](M& m, M::Fail f) { m.DeleteRecommend(std::nullopt, nullptr, f); }},
      {"users nil", [](M& m, M::Fail f) { m.DeleteDecide(std::nullopt, nullptr, f); }},
      {"nickName nil", [](M& m, M::Fail f) { m.SearchUser(std::nullopt, 0, 10, nullptr, f); }},
  };
  for (const auto& [text, call] : rows) {
    SCOPED_TRACE(text);
    std::vector<std::string> heard;
    call(fm_,
         [&](int32_t c, const std::string& t) { heard.push_back(std::to_string(c) + " " + t); });
    EXPECT_EQ(heard, FapiTexts{"6017 " + text});
    // Without a failure block nothing is reported and nothing starts.
    call(fm_, nullptr);
  }
  platform::MainLoop::instance().runPending();
  for (const std::string& cmd : Sns::Commands()) EXPECT_TRUE(sns_.Received(cmd).empty()) << cmd;
}

TEST_F(FriendshipApiTest, FirstResultRule) {
  Login(false);
  std::vector<std::pair<uint64_t, uint64_t>> answer;
  peer_.Register("Sns.FriendUpdate_PB", [&answer](const std::string&) {
    return ImServicePeer::Reply(fapiAnswer(answer));
  });
  const std::vector<std::pair<std::vector<std::pair<uint64_t, uint64_t>>, std::string>> rows = {
      {{}, "fail 6003 no succ result"},
      {{{2002, 10000}}, "fail 10000 "},
      {{{2002, 0}, {3003, 30001}}, "ok"},
  };
  for (const auto& [results, expect] : rows) {
    SCOPED_TRACE(expect);
    answer = results;
    FapiHeard h;
    fm_.SetFriendRemark(std::string("bob"), std::string("B"), fapiOk(h), fapiFail(h));
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return h.calls > 0; }));
    EXPECT_EQ(h.got, expect);
  }
}

TEST_F(FriendshipApiTest, ProfileOptionsWithoutSettings) {
  Login(false);
  // No manager acts for alice: the defaults, with no custom tag.
  imcore::GetProfileOption user = fm_.GetUserProfileOption();
  imcore::GetProfileOption friends = fm_.GetFriendProfileOption();
  EXPECT_EQ(user.flags, 0xFFE7u);
  EXPECT_EQ(friends.flags, 0xFFFFu);
  EXPECT_TRUE(user.custom.empty());
  EXPECT_TRUE(friends.custom.empty());
}

TEST_F(FriendshipApiTest, ProfileOptionsFromTheManagerActingForTheUser) {
  Login(false);
  VixFriendshipSetting all;
  all.friendFlags = ~0ull;
  all.userCustom = {"Tag_Profile_Custom_A", "Tag_Profile_Custom_A"};
  all.friendCustom = {"Tag_SNS_Custom_B"};
  // The shared manager counts only while its current user is alice.
  VixManager& shared = VixManager::sharedInstance();
  shared.initFriendshipSetting(all);
  shared.setCurrentUserForTesting(std::string("alicia"));
  EXPECT_EQ(fm_.GetUserProfileOption().flags, 0xFFE7u);
  EXPECT_EQ(fm_.GetFriendProfileOption().flags, 0xFFFFu);
  shared.setCurrentUserForTesting(std::string("alice"));
  imcore::GetProfileOption user = fm_.GetUserProfileOption();
  EXPECT_EQ(user.flags, ~0ull & ~0x18ull);
  EXPECT_EQ(user.custom, (std::map<std::string, std::string>{{"Tag_Profile_Custom_A", ""}}));
  imcore::GetProfileOption friends = fm_.GetFriendProfileOption();
  EXPECT_EQ(friends.flags, ~0ull);
  EXPECT_EQ(friends.custom, (std::map<std::string, std::string>{{"Tag_Profile_Custom_A", ""},
                                                                {"Tag_SNS_Custom_B", ""}}));
  // A per-user manager of alice wins over the shared one, also without settings.
  std::shared_ptr<VixManager> own = VixManager::newManager();
  own->setCurrentUserForTesting(std::string("alice"));
  EXPECT_EQ(fm_.GetUserProfileOption().flags, 0xFFE7u);
  VixFriendshipSetting some;
  some.friendFlags = 0x1 | 0x8;
  own->initFriendshipSetting(some);
  EXPECT_EQ(fm_.GetUserProfileOption().flags, 0x1u);
  EXPECT_EQ(fm_.GetFriendProfileOption().flags, 0x9u);
  // Reads go out with the option: the friend read asks for the remark.
  FapiHeard h;
  fm_.GetFriendsProfile(FapiTexts{"bob"}, fapiProfilesTo(h), fapiFail(h));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return h.calls > 0; }));
  EXPECT_EQ(h.got, "ok bob|Bob|rb");
  VixManager::deleteManager(own);
  shared.setCurrentUserForTesting(std::nullopt);
}

TEST_F(FriendshipApiTest, LoggedOutAnswers6014Once) {
  Login(false);
  imcore::IMCoreCtx::GetInstance().UnInitUser("alice");
  FapiHeard h;
  EXPECT_EQ(fm_.SetNickname(std::string("x"), fapiOk(h), fapiFail(h)), 0);
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return h.calls > 0; }));
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(h.calls, 1);
  EXPECT_EQ(h.got.rfind("fail 6014", 0), 0u) << h.got;
  EXPECT_TRUE(sns_.Received("Profile.PortraitSet_PB").empty());
}

TEST_F(FriendshipApiTest, SharedInstanceIsNewEachTime) {
  EXPECT_NE(VixFriendshipManager::sharedInstance(), VixFriendshipManager::sharedInstance());
}

}  // namespace
}  // namespace orlet
