// Writes of the own profile and of friends' relation fields: the items each change puts on the
// wire and the per-friend results. One process per case.
#include <gtest/gtest.h>

#include <atomic>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/friend_answer.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/sns_mount.h"
#include "platform/MainLoop.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
using FpwSns = peer::sns::SnsPeer;

// An item of a recorded request as "tag=text" or "tag#number".
std::vector<std::string> FpwItems(const FpwSns::Request& req, uint32_t field = 2) {
  std::vector<std::string> out;
  for (const FpwSns::Request& item : req.messages(field)) {
    std::string s = item.texts(1).empty() ? std::string() : item.texts(1).front();
    if (item.has(2)) s += "#" + std::to_string(item.values(2).front());
    if (item.has(3)) s += "=" + item.texts(3).front();
    out.push_back(s);
  }
  return out;
}

class FriendProfileWriteTest : public ::testing::Test {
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
    peer_.ServeIdConversion({{"alice", 1000}, {"bob", 2002}, {"carol", 3003}});
    testing::MountSnsPeer(peer_, sns_);
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("alice", "1000"));
    sns_.AddFriend(1000, 2002);
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  void Wait(testing::FriendAnswer* out) {
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->called.load(); }));
  }
  FpwSns::Request Last(const char* cmd) {
    auto all = sns_.Received(cmd);
    return all.empty() ? FpwSns::Request() : all.back();
  }

  FriendshipManager mgr_{"alice"};
  ImServicePeer peer_;
  FpwSns sns_;
};

TEST_F(FriendProfileWriteTest, OwnProfileItems) {
  auto with = [](uint64_t flags, auto fill) {
    ProfileChange c;
    c.flags = flags;
    fill(c);
    return c;
  };
  struct Row {
    const char* what;
    ProfileChange change;
    std::vector<std::string> items;
  } rows[] = {
      {"flags 0", ProfileChange(), {}},
      {"gender 0",
       with(kProfileFlagGender, [](ProfileChange& c) { c.gender = 0; }),
       {"Tag_Profile_IM_Gender=Gender_Type_Unknown"}},
      {"gender 3",
       with(kProfileFlagGender, [](ProfileChange& c) { c.gender = 3; }),
       {"Tag_Profile_IM_Gender=Gender_Type_Unknown"}},
      {"gender 2",
       with(kProfileFlagGender, [](ProfileChange& c) { c.gender = 2; }),
       {"Tag_Profile_IM_Gender=Gender_Type_Female"}},
      {"largest birthday",
       with(kProfileFlagBirthday, [](ProfileChange& c) { c.birthday = 0xffffffffu; }),
       {"Tag_Profile_IM_BirthDay#4294967295"}},
      {"nick, language, custom",
       with(kProfileFlagLanguage | kProfileFlagNick,
            [](ProfileChange& c) {
              c.nickname = "Al";
              c.language = 7;
              c.custom = {{"Tag_Profile_Custom_c", "v"}};
            }),
       {"Tag_Profile_IM_Nick=Al", "Tag_Profile_IM_Language#7", "Tag_Profile_Custom_c=v"}},
      {"remark bit alone", with(kProfileFlagRemark, [](ProfileChange&) {}), {}},
  };
  for (const Row& row : rows) {
    testing::FriendAnswer out;
    mgr_.SetProfile(row.change, new testing::FriendPlainRecorder(&out));
    Wait(&out);
    EXPECT_TRUE(out.ok) << row.what << " " << out.code << " " << out.text;
    const FpwSns::Request req = Last("Profile.PortraitSet_PB");
    EXPECT_EQ(req.values(1), (std::vector<uint64_t>{1000})) << row.what;
    EXPECT_EQ(FpwItems(req), row.items) << row.what;
    if (row.items.empty()) EXPECT_EQ(req.fields.size(), 1u) << row.what;  // field 1 only
  }
}

TEST_F(FriendProfileWriteTest, FriendChangeResults) {
  const SNSProfileItem zed{"zed", {{kTagSNSIMRemark, "Z"}}, {}};
  const SNSProfileItem yan{"yan", {{kTagSNSIMRemark, "Y"}}, {}};
  const SNSProfileItem bob{"bob", {{kTagSNSIMRemark, "B"}}, {{"Tag_SNS_Custom_k", "w"}}};
  struct Row {
    const char* what;
    std::vector<SNSProfileItem> changes;
    FpwSns::Fault fault;
    std::vector<std::string> sent;  // update items: tiny id, then their items
    std::vector<std::pair<std::string, uint64_t>> results;  // identifier, result code
  } rows[] = {
      {"one of two unconverted",
       {zed, bob},
       FpwSns::Fault::kNone,
       {"2002:Tag_SNS_IM_Remark=B,Tag_SNS_Custom_k=w"},
       {{"zed", 10000}, {"bob", 0}}},
      {"all unconverted", {zed, yan}, FpwSns::Fault::kNone, {}, {{"zed", 10000}, {"yan", 10000}}},
      {"a result for a tiny id never sent",
       {bob},
       FpwSns::Fault::kUnsentResult,
       {"2002:Tag_SNS_IM_Remark=B,Tag_SNS_Custom_k=w"},
       {{"bob", 0}, {"", 0}}},
  };
  for (const Row& row : rows) {
    sns_.SetFault("Sns.FriendUpdate_PB", row.fault);
    const size_t before = sns_.Received("Sns.FriendUpdate_PB").size();
    testing::FriendAnswer out;
    EXPECT_EQ(mgr_.SetSnsProfile(row.changes, new testing::FriendActionRecorder(&out)), 0)
        << row.what;
    Wait(&out);
    ASSERT_TRUE(out.ok) << row.what << " " << out.code << " " << out.text;
    // Sent also when no friend converted.
    ASSERT_EQ(sns_.Received("Sns.FriendUpdate_PB").size(), before + 1) << row.what;
    const FpwSns::Request req = Last("Sns.FriendUpdate_PB");
    EXPECT_EQ(req.values(1), (std::vector<uint64_t>{1000})) << row.what;
    std::vector<std::string> sent;
    for (const FpwSns::Request& item : req.messages(2)) {
      std::string s = std::to_string(item.values(1).front()) + ":";
      const std::vector<std::string> items = FpwItems(item);
      for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
      sent.push_back(s);
    }
    EXPECT_EQ(sent, row.sent) << row.what;
    std::vector<std::pair<std::string, uint64_t>> results;
    for (const auto& p : out.results) results.emplace_back(p.identifier, p.result_code);
    EXPECT_EQ(results, row.results) << row.what;
  }
}

}  // namespace
}  // namespace imcore
