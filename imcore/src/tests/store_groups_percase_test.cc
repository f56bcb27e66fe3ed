/*
 * Checks the stored form of cached group information, first the serialized blob on its own and
 * then the table and options around it. BuildLocalGroupInfoPB and ParseLocalGroupInfoPB are tested
 * against the raw protobuf message, because the plain struct cannot show whether a field was
 * present. The second test sends the same records through `store_` and inspects the rows with SQL.
 * It also covers the flags and custom tags of groups and members, which live side by side in the
 * option table and are cleared separately.
 */
#include <sqlite3.h>

#include "imcore/src/groups/group_info.h"
#include "imcore/src/store/proto_utils.h"
#include "imcore/src/tests/support/store_fixture.h"
#include "proto/imcore/group_cache.pb.h"

namespace imcore {
namespace {

using testing::OpenedStoreTest;

class StoreGroups : public OpenedStoreTest {
 protected:
  // The counters and times in the detail carry different numbers, so a pair of fields swapped
  // while writing or reading would show.
  static GroupCacheInfo Group(const std::string& id) {
    GroupCacheInfo g;
    GroupDetailInfo& d = g.detail;
    d.group_id = id;
    d.group_name = "name-" + id;
    d.owner = "owner";
    // Five bytes with a NUL in the middle; the explicit length keeps the part after it.
    d.notification = std::string("no\0te", 5);
    d.introduction = "intro";
    d.face_url = "https://f";
    d.group_type = "AVChatRoom";
    d.owner_tiny_id = 99;
    d.create_time = 1;
    d.info_seq = 2;
    d.last_info_time = 3;
    d.latest_msg_seq = 4;
    d.last_msg_time = 5;
    d.value_10 = 7;
    d.member_num = 8;
    d.max_member_num = 9;
    d.add_option = 10;
    d.online_member_num = 11;
    d.member_visible = 1;
    d.searchable = 1;
    // Listed with b first so that the key order of the written items can be checked, and with a
    // value that is a single NUL byte.
    d.custom_info = {{"b", "2"}, {"a", std::string("\0", 1)}};
    g.self_info = {12, 13, 3, 14};
    return g;
  }
  // Kept fields are compared with `want`. The others have to come back as defaults, and since
  // Group sets value_10, the tiny id and the two flags to other values, a field that was stored
  // after all would be noticed.
  static void ExpectKeptFieldsEqual(const GroupCacheInfo& got, const GroupCacheInfo& want) {
    const GroupDetailInfo &g = got.detail, &w = want.detail;
    EXPECT_EQ(g.group_id, w.group_id);
    EXPECT_EQ(g.group_name, w.group_name);
    EXPECT_EQ(g.owner, w.owner);
    EXPECT_EQ(g.notification, w.notification);
    EXPECT_EQ(g.introduction, w.introduction);
    EXPECT_EQ(g.face_url, w.face_url);
    EXPECT_EQ(g.group_type, w.group_type);
    EXPECT_EQ(g.create_time, w.create_time);
    EXPECT_EQ(g.info_seq, w.info_seq);
    EXPECT_EQ(g.last_info_time, w.last_info_time);
    EXPECT_EQ(g.latest_msg_seq, w.latest_msg_seq);
    EXPECT_EQ(g.last_msg_time, w.last_msg_time);
    EXPECT_EQ(g.member_num, w.member_num);
    EXPECT_EQ(g.max_member_num, w.max_member_num);
    EXPECT_EQ(g.add_option, w.add_option);
    EXPECT_EQ(g.online_member_num, w.online_member_num);
    EXPECT_EQ(g.custom_info, w.custom_info);
    EXPECT_EQ(got.self_info.join_time, want.self_info.join_time);
    EXPECT_EQ(got.self_info.role, want.self_info.role);
    EXPECT_EQ(got.self_info.recv_opt, want.self_info.recv_opt);
    // Not kept.
    EXPECT_EQ(g.value_10, 0u);
    EXPECT_EQ(g.owner_tiny_id, 0u);
    EXPECT_EQ(g.member_visible, 0);
    EXPECT_EQ(g.searchable, 0);
    EXPECT_FALSE(g.last_msg);
    EXPECT_EQ(got.self_info.unread_msg_num, 0u);
  }
};

TEST_F(StoreGroups, BlobLayout) {
  GroupCacheInfo g = Group("g1");
  std::string blob = BuildLocalGroupInfoPB(g);
  pb::GroupCacheInfo parsed;
  ASSERT_TRUE(parsed.ParseFromString(blob));
  // Written fields are present also when 0 or empty; 9 and 17 never are.
  GroupCacheInfo empty;
  pb::GroupCacheInfo zero;
  // Protobuf reports presence for these only if the writer sets them explicitly, even when the
  // value equals the default.
  ASSERT_TRUE(zero.ParseFromString(BuildLocalGroupInfoPB(empty)));
  EXPECT_TRUE(zero.base_info().has_group_id());
  EXPECT_TRUE(zero.base_info().has_online_member_num());
  EXPECT_TRUE(zero.self_info().has_role());
  // Group sets value_10 to 7, so its absence shows that the writer leaves it out and does not
  // merely skip zeros.
  EXPECT_FALSE(parsed.base_info().has_value_10());
  EXPECT_FALSE(parsed.base_info().has_last_msg());
  EXPECT_FALSE(parsed.self_info().has_field4());
  ASSERT_EQ(parsed.base_info().custom_items_size(), 2);
  EXPECT_EQ(parsed.base_info().custom_items(0).key(), "a") << "key order";

  // Field 9 is read when present; a repeated key keeps its first value.
  parsed.mutable_base_info()->set_value_10(7);
  // The reader meets key "a" twice, first with the NUL byte and then with "second".
  auto* dup = parsed.mutable_base_info()->add_custom_items();
  dup->set_key("a");
  dup->set_value("second");
  GroupCacheInfo back = ParseLocalGroupInfoPB(parsed.SerializeAsString());
  EXPECT_EQ(back.detail.value_10, 7u);
  EXPECT_EQ(back.detail.custom_info["a"], std::string("\0", 1));

  // A blob cut short loads the fields before the cut and logs its size.
  const struct {
    size_t keep;
    // With 8 bytes the id is complete but the name is not. With just the last byte missing both
    // are there, although the parse as a whole counts as failed.
    bool id, name;
  } kCuts[] = {{0, false, false}, {8, true, false}, {blob.size() - 1, true, true}};
  for (const auto& c : kCuts) {
    SCOPED_TRACE(c.keep);
    GroupCacheInfo cut = ParseLocalGroupInfoPB(blob.substr(0, c.keep));
    EXPECT_EQ(cut.detail.group_id == "g1", c.id);
    EXPECT_EQ(cut.detail.group_name == "name-g1", c.name);
  }
  EXPECT_TRUE(log_->WaitContains("ERROR: GroupCacheInfo ParseFromArray failed, size=" +
                                 std::to_string(blob.size() - 1)));
}

TEST_F(StoreGroups, RecordsFlagsAndTags) {
  GroupCacheInfo g1 = Group("g1"), g2 = Group("g2");
  ASSERT_TRUE(store_->WriteGroupInfos({g1, g2}));
  std::map<std::string, std::shared_ptr<GroupCacheInfo>> all;
  ASSERT_TRUE(store_->ReadGroupInfosAll(all));
  ASSERT_EQ(all.size(), 2u);
  ExpectKeptFieldsEqual(*all["g1"], g1);

  std::vector<GroupCacheInfo> some;
  ASSERT_TRUE(store_->ReadGroupInfos({"g2"}, some));
  ASSERT_EQ(some.size(), 1u);
  ExpectKeptFieldsEqual(some[0], g2);
  // g1 exists, but one missing id is enough to fail the whole read.
  EXPECT_FALSE(store_->ReadGroupInfos({"g1", "missing"}, some));

  // An ignored group is not written and the write still succeeds.
  IMCoreCtx::GetInstance().IgnoreStoreSession(2, "quiet");
  // Type 2 stands for group conversations, so ignoring such a conversation also keeps its group
  // information out of the store.
  EXPECT_TRUE(store_->WriteGroupInfos({Group("quiet")}));
  EXPECT_EQ(Scalar(db_, "select count(*) from groupinfo where groupid='quiet'"), 0);

  // An empty blob reads as a record with an empty id, stored under the empty key; a row keyed
  // apart from its blob is filed under the blob's id.
  ASSERT_EQ(Exec(db_, "insert into groupinfo values ('e', x'')"), SQLITE_OK);
  all.clear();
  ASSERT_TRUE(store_->ReadGroupInfosAll(all));
  // The row's key is 'e', yet the record appears under the id found in the blob, which is empty
  // here.
  EXPECT_EQ(all.count(""), 1u);

  // Deleting goes by the row's key, so 'e' has to be named and not the empty id. Of g1, g2 and e
  // only g2 remains.
  ASSERT_TRUE(store_->DeleteGroupInfos({"g1", "e"}));
  EXPECT_EQ(Scalar(db_, "select count(*) from groupinfo"), 1);
  ASSERT_TRUE(store_->ClearGroupInfos());
  EXPECT_EQ(Scalar(db_, "select count(*) from groupinfo"), 0);

  const struct {
    uint64_t flags;
    // The text is the unsigned decimal form. The first value is 2^64 - 1 with bit 15 cleared:
    // 18446744073709551615 - 32768 = 18446744073709518847. Written as a signed number it would be
    // negative.
    const char* text;
  } kFlags[] = {{0xFFFFFFFFFFFF7FFFull, "18446744073709518847"}, {0xFFFFFFFFull, "4294967295"}};
  for (const auto& f : kFlags) {
    ASSERT_TRUE(store_->WriteGroupInfoFlags(f.flags));
    ASSERT_TRUE(store_->WriteMemberInfoFlags(f.flags));
    EXPECT_EQ(Text(db_, "select value from option where name='GGroupInfoFlags'"), f.text);
    EXPECT_EQ(Text(db_, "select value from option where name='GMemberInfoFlags'"), f.text);
    uint64_t got = 0;
    EXPECT_TRUE(store_->ReadGroupInfoFlags(got));
    EXPECT_EQ(got, f.flags);
  }

  ASSERT_TRUE(store_->WriteGroupInfoCustomTags({"c"}));
  // Tags add up: c from the write before is still there afterwards. WriteFriendCustom, in
  // contrast, replaces its keys.
  ASSERT_TRUE(store_->WriteGroupInfoCustomTags({"a", "b"}));
  ASSERT_TRUE(store_->WriteMemberInfoCustomTags({"m"}));
  std::vector<std::string> tags;
  ASSERT_TRUE(store_->ReadGroupInfoCustomTags(tags));
  // Sorted because the check is about the content, not the order in which rows are returned.
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::string>{"a", "b", "c"}));
  // Each tag has an option row of its own, with the tag both at the end of the name and as the
  // value.
  EXPECT_EQ(Text(db_, "select value from option where name='GGroupInfoCustomTag_a'"), "a");

  ASSERT_TRUE(store_->ClearGroupInfoSettings());
  // A marker again: after the clearing the read has to fail and leave the 5 in place.
  uint64_t flags = 5;
  EXPECT_FALSE(store_->ReadGroupInfoFlags(flags));
  EXPECT_EQ(flags, 5u);
  // The member flags and tags have to survive the clearing of the group settings.
  EXPECT_TRUE(store_->ReadMemberInfoFlags(flags));
  tags.clear();
  ASSERT_TRUE(store_->ReadGroupInfoCustomTags(tags));
  EXPECT_TRUE(tags.empty());
  ASSERT_TRUE(store_->ReadMemberInfoCustomTags(tags));
  EXPECT_EQ(tags, (std::vector<std::string>{"m"}));
}

}  // namespace
}  // namespace imcore
