// The friend-profile read ("Sns.FriendGetList_PB"): the tags it asks for, how the relation tags
// of its reply decode, and what it sends for no users. One process per case.
#include <gtest/gtest.h>

#include <atomic>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/friend_answer.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/tests/support/sns_mount.h"
#include "platform/MainLoop.h"
#include "proto/imcore/sns_friend_get_list.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
namespace fps_pb = Morvane::Cirrel::Sns::FriendGetList;
constexpr const char* kFpsCmd = "Sns.FriendGetList_PB";
constexpr const char* kFpsToTiny = "tarsk.pbuseridtotinyid";

void FpsItem(fps_pb::InfoItem* info, const std::string& tag, std::vector<std::string> list,
             const std::string& text = std::string()) {
  auto* item = info->add_profile_items();
  item->set_tag(tag);
  for (const auto& v : list) item->add_value_list(v);
  if (!text.empty()) item->set_value_bytes(text);
}

class FriendProfileSnsTest : public ::testing::Test {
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
    log_ = testing::CaptureLog();
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  void Read(const std::vector<std::string>& ids, const GetProfileOption& option,
            testing::FriendAnswer* out) {
    mgr_.GetFriendProfile(ids, option, new testing::FriendActionRecorder(out));
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->called.load(); }));
  }
  void Script(const fps_pb::RspBody& rsp) {
    peer_.Register(kFpsCmd, [body = rsp.SerializeAsString()](const std::string&) {
      return ImServicePeer::Reply(body);
    });
  }
  fps_pb::ReqBody LastRequest() {
    fps_pb::ReqBody req;
    std::vector<std::string> all = peer_.Bodies(kFpsCmd);
    if (!all.empty()) req.ParseFromString(all.back());
    return req;
  }

  FriendshipManager mgr_{"alice"};
  ImServicePeer peer_;
  peer::sns::SnsPeer sns_;
  std::shared_ptr<testing::LogLines> log_;
};

TEST_F(FriendProfileSnsTest, ACustomTagWithoutPrefixStopsBeforeAnyConversion) {
  const size_t conversions = peer_.Bodies(kFpsToTiny).size();
  // A bare prefix is a custom tag; the bad one is refused whatever its place.
  testing::FriendAnswer out;
  Read({"bob"}, GetProfileOption{0, {{"Tag_SNS_Custom_", ""}, {"Tag_Bad", ""}}}, &out);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.code, 6017);
  EXPECT_EQ(out.text, "custom key must start with Tag_Profile_Custom_ or Tag_SNS_Custom_");
  EXPECT_EQ(peer_.Bodies(kFpsToTiny).size(), conversions);
  EXPECT_TRUE(peer_.Bodies(kFpsCmd).empty());
}

TEST_F(FriendProfileSnsTest, RequestsTagsAndUsers) {
  sns_.AddFriend(1000, 2002);
  testing::FriendAnswer out;
  Read({"carol", "bob", "zed"}, GetProfileOption{kProfileFlagRemark | kProfileFlagGroup, {}}, &out);
  ASSERT_TRUE(out.ok) << out.code << " " << out.text;
  fps_pb::ReqBody req = LastRequest();
  EXPECT_EQ(req.from_tiny_id(), 1000u);
  EXPECT_EQ(std::vector<std::string>(req.tags().begin(), req.tags().end()),
            (std::vector<std::string>{"Tag_SNS_IM_Group", "Tag_SNS_IM_Remark"}));
  // Ascending identifier order; the unresolved one is left out.
  EXPECT_EQ(std::vector<uint64_t>(req.to_tiny_ids().begin(), req.to_tiny_ids().end()),
            (std::vector<uint64_t>{2002, 3003}));

  // No users: sent without tiny ids and without a conversion.
  const size_t conversions = peer_.Bodies(kFpsToTiny).size();
  testing::FriendAnswer none;
  Read({}, GetProfileOption{kProfileFlagNick, {}}, &none);
  ASSERT_TRUE(none.ok) << none.code << " " << none.text;
  EXPECT_TRUE(none.results.empty());
  EXPECT_EQ(peer_.Bodies(kFpsToTiny).size(), conversions);
  ASSERT_EQ(peer_.Bodies(kFpsCmd).size(), 2u);
  EXPECT_EQ(LastRequest().to_tiny_ids_size(), 0);
  EXPECT_EQ(LastRequest().from_tiny_id(), 1000u);
}

TEST_F(FriendProfileSnsTest, DecodesTheRelationTags) {
  fps_pb::RspBody rsp;
  rsp.set_status("OK");
  fps_pb::InfoItem* bob = rsp.add_infos();
  bob->set_tiny_id(2002);
  FpsItem(bob, kTagSNSIMGroup, {"g1", "g2", "g3"});
  FpsItem(bob, kTagSNSIMGroup, {"g4"});  // appends
  FpsItem(bob, kTagSNSIMRemark, {}, "B");
  FpsItem(bob, "Tag_SNS_Custom_k", {}, "first");
  FpsItem(bob, "Tag_SNS_Custom_k", {}, "second");
  FpsItem(bob, kTagSNSIMAddSource, {}, "AddSource_Type_Web");
  fps_pb::InfoItem* carol = rsp.add_infos();
  carol->set_tiny_id(3003);
  FpsItem(carol, kTagSNSIMGroup, {});  // the bit alone
  rsp.add_infos()->set_tiny_id(9009);  // never asked for
  Script(rsp);
  testing::FriendAnswer out;
  Read({"bob", "carol"}, GetProfileOption{kProfileFlagGroup | kProfileFlagRemark, {}}, &out);
  ASSERT_TRUE(out.ok) << out.code << " " << out.text;
  ASSERT_EQ(out.results.size(), 3u);
  const FriendProfile& b = out.results[0];
  EXPECT_EQ(b.identifier, "bob");
  EXPECT_EQ(b.friend_groups, (std::vector<std::string>{"g1", "g2", "g3", "g4"}));
  EXPECT_EQ(b.remark, "B");
  EXPECT_EQ(b.custom_info, (std::map<std::string, std::string>{{"Tag_SNS_Custom_k", "first"}}));
  EXPECT_EQ(b.flags, kProfileFlagGroup | kProfileFlagRemark);
  EXPECT_TRUE(b.add_source.empty());
  EXPECT_TRUE(log_->WaitContains("unkown tag: Tag_SNS_IM_AddSource"));  // logged on the LOG queue
  EXPECT_EQ(out.results[1].identifier, "carol");
  EXPECT_TRUE(out.results[1].friend_groups.empty());
  EXPECT_EQ(out.results[1].flags, kProfileFlagGroup);
  EXPECT_EQ(out.results[2].identifier, "");
  EXPECT_EQ(out.results[2].tinyid, 9009u);
  EXPECT_TRUE(log_->WaitContains("can not found identifier for tinyid:9009"));
}

}  // namespace
}  // namespace imcore
