// The profile read: how the tags of a "Profile." reply decode, and the request it sends for the
// users and fields asked. One process per case.
#include <gtest/gtest.h>

#include <atomic>

#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/tests/support/friend_service_fixture.h"
#include "imcore/src/tests/support/log_capture.h"
#include "proto/imcore/profile_portrait_get.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using FprSns = peer::sns::SnsPeer;
using FprOutcome = testing::FriendOutcome;
using FprCb = testing::RecordingActionCb;
namespace fpr_pb = Morvane::Cirrel::Profile::PortraitGet;

class FriendProfileReadTest : public testing::FriendServiceTest {
 protected:
  void SetUp() override {
    StartWith({{"bob", 2002}, {"carol", 3003}});
    log_ = testing::CaptureLog();
  }

  void Read(const std::vector<std::string>& ids, const GetProfileOption& option,
            FprOutcome* out) {
    mgr_.GetProfile(ids, option, new FprCb(out));
    Wait(*out);
  }
  FprSns::Request Last() { return LastRequest("Profile.PortraitGet_PB"); }

  FriendshipManager mgr_{"alice"};
  std::shared_ptr<testing::LogLines> log_;
};

void FprItem(fpr_pb::UserProfileItem* user, const std::string& tag, const std::string& text,
             uint64_t number = 0) {
  auto* item = user->add_profile_items();
  item->set_tag(tag);
  if (number) item->set_value_uint(number);
  if (!text.empty() || !number) item->set_value_bytes(text);
}

TEST_F(FriendProfileReadTest, DecodingOfAProfileReply) {
  fpr_pb::RspBody rsp;
  rsp.set_status("OK");
  fpr_pb::UserProfileItem* bob = rsp.add_user_profiles();
  bob->set_tiny_id(2002);
  FprItem(bob, "Tag_Profile_IM_Nick", "first");
  FprItem(bob, "Tag_Profile_IM_Nick", "Bob");  // the later standard value wins
  FprItem(bob, "Tag_Profile_IM_AllowType", "AllowType_Type_NeedConfirm");
  FprItem(bob, "Tag_Profile_IM_Image", "http://face");
  FprItem(bob, "Tag_Profile_Custom_x", "one");
  FprItem(bob, "Tag_Profile_Custom_x", "two");  // the first custom value wins
  FprItem(bob, "Tag_Profile_Custom_", "bare");
  FprItem(bob, "Tag_Profile_IM_SelfSignature", "sig");
  FprItem(bob, "Tag_Profile_IM_Gender", "Gender_Type_Male");
  FprItem(bob, "Tag_Profile_IM_BirthDay", "", 0x1'0000'0005ull);
  FprItem(bob, "Tag_Profile_IM_Location", "here");
  FprItem(bob, "Tag_Profile_IM_Language", "", 0x2'0000'0009ull);
  // Tags of the friend relation mean nothing in a profile reply.
  FprItem(bob, "Tag_SNS_Custom_y", "sns");
  FprItem(bob, "Tag_SNS_IM_Group", "g");
  FprItem(bob, "Tag_SNS_IM_Remark", "remark");
  FprItem(bob, "Tag_Odd", "odd");
  const char* genders[][2] = {{"Gender_Type_Female", "2"},
                              {"Gender_Type_Male", "1"},
                              {"Gender_Type_Unknown", "0"},
                              {"", "0"},
                              {"gender_type_female", "0"}};
  for (auto& g : genders) {
    fpr_pb::UserProfileItem* u = rsp.add_user_profiles();
    u->set_tiny_id(3003);
    FprItem(u, "Tag_Profile_IM_Gender", g[0]);
  }
  rsp.add_user_profiles()->set_tiny_id(9999);  // never asked for
  rsp.add_invalid_tiny_ids(77);
  peer_.Register("Profile.PortraitGet_PB", [body = rsp.SerializeAsString()](const std::string&) {
    return ImServicePeer::Reply(body);
  });
  FprOutcome out;
  Read({"bob", "carol"}, GetProfileOption(), &out);
  ASSERT_TRUE(out.ok) << out.code << " " << out.text;
  ASSERT_EQ(out.results.size(), 7u);
  const FriendProfile& p = out.results[0];
  EXPECT_EQ(p.identifier, "bob");
  EXPECT_EQ(p.nickname, "Bob");
  EXPECT_EQ(p.allow_type, "AllowType_Type_NeedConfirm");
  EXPECT_EQ(p.face_url, "http://face");
  EXPECT_EQ(p.self_signature, "sig");
  EXPECT_EQ(p.gender, 1u);
  EXPECT_EQ(p.birthday, 5u);
  EXPECT_EQ(p.location, "here");
  EXPECT_EQ(p.language, 9u);
  EXPECT_EQ(p.custom_info, (std::map<std::string, std::string>{{"Tag_Profile_Custom_", "bare"},
                                                               {"Tag_Profile_Custom_x", "one"}}));
  EXPECT_TRUE(p.remark.empty());
  EXPECT_TRUE(p.friend_groups.empty());
  EXPECT_EQ(p.flags, kProfileFlagNick | kProfileFlagAllowType | kProfileFlagFaceUrl |
                         kProfileFlagSelfSignature | kProfileFlagGender | kProfileFlagBirthday |
                         kProfileFlagLocation | kProfileFlagLanguage);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(out.results[1 + i].identifier, "carol");
    EXPECT_EQ(std::to_string(out.results[1 + i].gender), genders[i][1]) << genders[i][0];
  }
  EXPECT_EQ(out.results[6].identifier, "");
  for (const char* line : {"unkown tag: Tag_SNS_Custom_y", "unkown tag: Tag_SNS_IM_Group",
                           "unkown tag: Tag_SNS_IM_Remark", "unkown tag: Tag_Odd",
                           "can not found identifier for tinyid:9999",
                           "ApiCall(Profile.PortraitGet_PB) tinyid invalid: 77."})
    EXPECT_TRUE(log_->WaitContains(line)) << line;
}

TEST_F(FriendProfileReadTest, Requests) {
  sns_.SetProfile(2002, "Tag_Profile_IM_Nick", "Bob");
  sns_.SetProfile(2002, "Tag_Profile_IM_Location", "not asked");
  sns_.SetProfile(3003, "Tag_Profile_Custom_z", "zed");
  {  // Users in identifier order, unknown ones left out; tags in flag order, then custom.
    GetProfileOption option;
    option.flags = 0x3ff;
    option.flags &= ~kProfileFlagLocation;
    option.custom = {{"Tag_Profile_Custom_z", ""}, {"Tag_Profile_Custom_a", ""}};
    FprOutcome out;
    Read({"carol", "ghost", "bob"}, option, &out);
    ASSERT_TRUE(out.ok);
    FprSns::Request r = Last();
    EXPECT_EQ(r.values(1), std::vector<uint64_t>{1000});
    EXPECT_EQ(r.values(2), (std::vector<uint64_t>{2002, 3003}));
    EXPECT_EQ(r.texts(3), (std::vector<std::string>{
                              "Tag_Profile_IM_Nick", "Tag_Profile_IM_AllowType",
                              "Tag_Profile_IM_Image", "Tag_Profile_IM_SelfSignature",
                              "Tag_Profile_IM_Gender", "Tag_Profile_IM_BirthDay",
                              "Tag_Profile_IM_Language", "Tag_Profile_Custom_a",
                              "Tag_Profile_Custom_z"}));
    ASSERT_EQ(out.results.size(), 2u);
    EXPECT_EQ(out.results[0].identifier, "bob");
    EXPECT_EQ(out.results[0].nickname, "Bob");
    EXPECT_TRUE(out.results[0].location.empty());
    EXPECT_EQ(out.results[1].custom_info.at("Tag_Profile_Custom_z"), "zed");
  }
  {  // Remark and group bits alone: only the custom tags are asked for.
    GetProfileOption option;
    option.flags = kProfileFlagRemark | kProfileFlagGroup;
    option.custom = {{"Tag_Profile_Custom_z", ""}};
    FprOutcome out;
    Read({"bob"}, option, &out);
    EXPECT_EQ(Last().texts(3), std::vector<std::string>{"Tag_Profile_Custom_z"});
  }
  {  // No users: no conversion, no tiny ids, an empty answer.
    const size_t conversions = peer_.Bodies("tarsk.pbuseridtotinyid").size();
    GetProfileOption option;
    option.flags = kProfileFlagNick;
    FprOutcome out;
    Read({}, option, &out);
    ASSERT_TRUE(out.ok);
    EXPECT_TRUE(out.results.empty());
    EXPECT_FALSE(Last().has(2));
    EXPECT_EQ(Last().texts(3), std::vector<std::string>{"Tag_Profile_IM_Nick"});
    EXPECT_EQ(peer_.Bodies("tarsk.pbuseridtotinyid").size(), conversions);
  }
}

}  // namespace
}  // namespace imcore
