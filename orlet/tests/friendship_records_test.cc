// The friendship records: reading the core's profile, fresh values, the five descriptions and
// archive round trips.
#include <gtest/gtest.h>

#include "imcore/src/friendship/friend_profile.h"
#include "orlet/VixFriendshipRecords.h"

namespace orlet {
namespace {

// Pins how the friendship records take values from the core's profile, print themselves and
// survive an archive. The first test fills a core profile field by field and checks what
// `initWithIMCore` copies, cuts short or drops. The second uses fresh records with a few fields
// set, so its exact texts show what an unset field prints. The last sends records through
// `encodeWithCoder` and `initWithCoder` into a second, fresh object, so a field lost on either
// side shows up as its default. No core or service is started; the records are plain values.
TEST(FriendshipRecordsTest, ProfileFromTheCore) {
  struct Row {
    std::string allow;
    int64_t expected;
  } rows[] = {{"", 0},
              {"AllowType_Type_AllowAny", 0},
              {"AllowType_Type_NeedConfirm", 1},
              {"AllowType_Type_DenyAny", 2},
              {"Other", 0}};
  // An empty string and an unknown one such as `Other` both end as 0, the same value as
  // `AllowType_Type_AllowAny`, so 0 alone does not tell them apart.
  for (const Row& row : rows) {
    imcore::FriendProfile core;
    core.allow_type = row.allow;
    VixUserProfile p;
    EXPECT_EQ(p.initWithIMCore(core), 0);
    EXPECT_EQ(p.allowType, row.expected) << row.allow;
    EXPECT_TRUE(p.friendGroups.empty());
    EXPECT_TRUE(p.customInfo.empty());
  }
  imcore::FriendProfile core;
  core.identifier = "u1";
  // The explicit length 5 keeps the zero byte and the `ck` after it; a plain literal would already
  // stop at `ni` and prove nothing.
  core.nickname = std::string("ni\0ck", 5);
  core.self_signature = std::string("s\0g", 3);
  core.location = std::string("l\0c", 3);
  core.gender = 2;
  core.friend_groups = {"g1", "g2"};
  core.custom_info = {{"Tag_Profile_Custom_x", std::string("a\0b", 3)},
                      {"Tag_SNS_Custom_x", "s"},
                      {"Tag_SNS_Custom_\xff", "bad"}};
  VixUserProfile p;
  p.initWithIMCore(core);
  EXPECT_EQ(p.nickname, "ni");  // cut at the zero byte
  // Signature and location keep their zero byte and the byte behind it, unlike the nickname.
  EXPECT_EQ(p.selfSignature.size(), 3u);
  EXPECT_EQ(p.location.size(), 3u);
  EXPECT_EQ(p.gender, 2);
  EXPECT_EQ(p.friendGroups, (std::vector<std::string>{"g1", "g2"}));
  ASSERT_EQ(p.customInfo.size(), 2u);  // whole tag names as keys; a non-UTF-8 key left out
  EXPECT_EQ(p.customInfo.at("Tag_Profile_Custom_x"), std::string("a\0b", 3));
  EXPECT_EQ(p.customInfo.at("Tag_SNS_Custom_x"), "s");
}

TEST(FriendshipRecordsTest, FreshValuesAndDescriptions) {
  VixFriendFutureMeta future;
  EXPECT_EQ(future.directionType, 1);
  EXPECT_EQ(future.reqNum, 10u);
  VixFriendPendencyMeta pendency;
  EXPECT_EQ(pendency.seq + pendency.timestamp + pendency.numPerPage + pendency.unReadCnt, 0u);

  VixUserProfile profile;
  profile.identifier = "u1";
  EXPECT_EQ(profile.description(),
            "VixUserProfile:identifier=u1 nickname=(null) remark=(null) allowType=0 "
            "faceURL=(null)");
  VixAddFriendRequest add;
  add.identifier = "u2";
  add.addSource = "web";
  EXPECT_EQ(add.description(),
            "VixAddFriendRequest:identifier=u2 remark=(null) addWording=(null) addSource=web "
            "friendGroup=(null)");
  VixFriendResponse response;
  response.identifier = "u3";
  response.responseType = static_cast<int64_t>(VixResponseAction::Reject);
  EXPECT_EQ(response.description(), "VixFriendResponse:identifier=u3 remark=(null) responseType=2");
  VixFriendMetaInfo meta;
  // This is the largest unsigned 64-bit value; printed as signed it would read -1.
  meta.timestamp = 18446744073709551615ull;
  meta.infoSeq = 2;
  meta.recover = true;
  EXPECT_EQ(meta.description(),
            "VixFriendMetaInfo:timestamp=18446744073709551615 infoSeq=2 nextSeq=0 recover=1");
  VixFriendFutureItem item;
  item.type = 4;
  item.identifier = "u4";
  item.recommendTags = std::map<std::string, std::string>{{"Recommend_Type_First", "x"}};
  // The unset profile still prints in full inside the item, with `(null)` for its texts, while
  // each tag ends with a semicolon and a space.
  EXPECT_EQ(item.description(),
            "VixFriendFutureItem:type=4 identifier=u4 profile=VixUserProfile:identifier=(null) "
            "nickname=(null) remark=(null) allowType=0 faceURL=(null) addTime=0 addSource=(null) "
            "addWording=(null) recommendTags={Recommend_Type_First = x; }");
}

TEST(FriendshipRecordsTest, ArchiveRoundTrips) {
  VixUserProfile p;
  p.identifier = "u1";
  p.nickname = "Nick";
  p.allowType = 1;
  p.selfSignature = std::string("s\0g", 3);
  // All 32 bits are set, so a trip through a signed 32-bit number would change it.
  p.birthday = 0xffffffffu;
  p.friendGroups = {"g1", "g2"};
  p.customInfo = {{"Tag_SNS_Custom_x", std::string("a\0b", 3)}};
  VixUserProfile back;
  ASSERT_TRUE(back.initWithCoder(p.encodeWithCoder()));
  EXPECT_EQ(back.identifier, "u1");
  EXPECT_EQ(back.nickname, "Nick");
  EXPECT_EQ(back.allowType, 1);
  EXPECT_EQ(back.selfSignature, p.selfSignature);
  EXPECT_EQ(back.birthday, 0xffffffffu);
  EXPECT_EQ(back.friendGroups, p.friendGroups);
  EXPECT_EQ(back.customInfo, p.customInfo);

  VixFriendFutureItem item;
  item.type = 1;
  item.identifier = "u2";
  item.profile = p;
  item.addTime = 7;
  item.addSource = "web";
  VixFriendFutureItem item_back;
  ASSERT_TRUE(item_back.initWithCoder(item.encodeWithCoder()));
  EXPECT_EQ(item_back.profile.nickname, "Nick");
  EXPECT_EQ(item_back.addSource, std::optional<std::string>("web"));
  // Absent optional values must come back absent, not as an empty text or map.
  EXPECT_FALSE(item_back.addWording.has_value());
  EXPECT_FALSE(item_back.recommendTags.has_value());

  VixFriendFutureMeta meta;
  meta.directionType = 2;
  meta.currentDecideTimestamp = 99;
  VixFriendFutureMeta meta_back;
  ASSERT_TRUE(meta_back.initWithCoder(meta.encodeWithCoder()));
  EXPECT_EQ(meta_back.directionType, 2);
  EXPECT_EQ(meta_back.currentDecideTimestamp, 99u);

  VixFriendGroup group;
  group.name = "g";
  group.userCnt = 2;
  group.friends = {"a", "b"};
  VixFriendGroup group_back;
  ASSERT_TRUE(group_back.initWithCoder(group.encodeWithCoder()));
  EXPECT_EQ(group_back.friends, group.friends);
  EXPECT_EQ(group_back.userCnt, 2u);
  // Text that cannot be parsed makes the call return false, even on a group already filled by an
  // earlier decode.
  EXPECT_FALSE(group_back.initWithCoder("not json"));
}

}  // namespace
}  // namespace orlet
