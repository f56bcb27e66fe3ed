// The group-information command's filters and item readers.
#include "imcore/src/groups/group_info_cmd.h"

#include <gtest/gtest.h>

namespace imcore {
namespace {

TEST(GroupInfoCmd, GroupFilterByFlags) {
  group_info_pb::GroupBaseInfo f;
  // A field is requested by being present in the filter, even with value 0, so the checks use has_
  // and not the value alone.
  BuildGroupFilter(0x2000 | 0x10000, {}, &f);
  EXPECT_TRUE(f.has_add_option());
  EXPECT_EQ(f.add_option(), 0u);
  EXPECT_TRUE(f.has_online_member_num());
  EXPECT_FALSE(f.has_group_name());
  EXPECT_EQ(f.system_data_size(), 0);

  group_info_pb::GroupBaseInfo none;
  BuildGroupFilter(0, {}, &none);
  EXPECT_EQ(none.ByteSizeLong(), 0u);  // present, empty

  group_info_pb::GroupBaseInfo sys;
  // Bit 40 needs the uint64_t cast, since shifting a plain int that far is undefined. Two of the
  // flags add system keys rather than fields, and the custom keys come out as a, b although b was
  // given first.
  BuildGroupFilter(0x20000 | 0x40000 | 0x1 | (uint64_t{1} << 40), {{"b", ""}, {"a", "x"}}, &sys);
  ASSERT_EQ(sys.system_data_size(), 2);
  EXPECT_EQ(sys.system_data(0).key(), "UnSearchability");
  EXPECT_EQ(sys.system_data(1).key(), "Visibility");
  EXPECT_EQ(sys.system_data(1).value(), "0");
  ASSERT_EQ(sys.custom_data_size(), 2);
  EXPECT_EQ(sys.custom_data(0).key(), "a");
  EXPECT_EQ(sys.custom_data(0).value(), "x");
  EXPECT_TRUE(sys.has_group_name());
}

TEST(GroupInfoCmd, MemberAndRoleFilters) {
  group_info_pb::GroupMemberInfo f;
  // The first mask has its six lowest bits set; the second is 0x39, which leaves out 0x2 and 0x4.
  BuildMemberFilter(0x3F, 0x1 | 0x8 | 0x10 | 0x20, {"t"}, &f);
  EXPECT_TRUE(f.has_join_time());
  EXPECT_FALSE(f.has_msg_flag());  // not honoured
  EXPECT_FALSE(f.has_read_msg_seq());
  EXPECT_TRUE(f.has_role());
  EXPECT_TRUE(f.has_name_card());
  ASSERT_EQ(f.custom_data_size(), 1);
  EXPECT_EQ(f.custom_data(0).key(), "t");

  group_info_pb::ReqBody::SubCmd0x2GetGroupInfoReqBody req;
  // A zero mask leaves the role filter absent rather than present and empty, so the same request
  // can be reused for the next call.
  BuildRoleFilter(0, &req);
  EXPECT_FALSE(req.has_role_filter());
  // 0x5 is binary 101: roles 1 and 3 are set and role 2 is skipped.
  BuildRoleFilter(0x5, &req);
  EXPECT_TRUE(req.role_filter().has_role_1());
  EXPECT_FALSE(req.role_filter().has_role_2());
  EXPECT_EQ(req.role_filter().role_3(), 1u);
}

TEST(GroupInfoCmd, SystemAttributesAreExactlyOne) {
  struct Row {
    const char* value;  // nullptr: key absent
    int32_t visible;
    int32_t searchable;
  };
  // The value is compared as text: only "1" gives 2 and 1, while "01", " 1" and "true" read like
  // "0". An absent key gives 0, distinct from both answers.
  const Row rows[] = {{"0", 1, 2},  {"1", 2, 1},  {nullptr, 0, 0},
                      {"01", 1, 2}, {" 1", 1, 2}, {"true", 1, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value ? row.value : "(absent)");
    group_info_pb::GroupBaseInfo item;
    if (row.value) {
      for (const char* key : {"Visibility", "UnSearchability"}) {
        auto* d = item.add_system_data();
        d->set_key(key);
        d->set_value(row.value);
      }
      // In the "0" row, letting the last entry win would turn member_visible from 1 into 2.
      auto* later = item.add_system_data();  // a repeated key: the first entry counts
      later->set_key("Visibility");
      later->set_value("1");
    }
    GroupDetailInfo d = DetailFromItem(item);
    EXPECT_EQ(d.member_visible, row.visible);
    EXPECT_EQ(d.searchable, row.searchable);
  }
}

TEST(GroupInfoCmd, ItemsToRecords) {
  group_info_pb::GroupBaseInfo item;
  item.set_group_id("g");
  // The key k is added twice, and the record must keep "first".
  for (const char* v : {"first", "second"}) {
    auto* c = item.add_custom_data();
    c->set_key("k");
    c->set_value(v);
  }
  // Makes the message present though empty, so the null pointer checked below cannot come from a
  // missing field.
  item.mutable_last_msg();
  // Kept as 42 here, whereas the group list task stores one less than the number it receives.
  item.set_latest_msg_seq(42);
  item.set_online_member_num(3);
  GroupDetailInfo d = DetailFromItem(item);
  EXPECT_EQ(d.group_id, "g");
  EXPECT_EQ(d.custom_info.at("k"), "first");
  EXPECT_EQ(d.latest_msg_seq, 42u);
  EXPECT_EQ(d.online_member_num, 3u);
  EXPECT_EQ(d.last_msg, nullptr);  // never read
  EXPECT_EQ(DetailFromItem(group_info_pb::GroupBaseInfo()).group_id, "");

  group_info_pb::GroupMemberInfo m;
  m.set_tiny_id(9);
  m.set_read_msg_seq(77);
  m.set_role(300);
  m.set_name_card("card");
  // With false as the last argument the read sequence 77 is dropped to 0; with true it is kept.
  // The member name comes from the argument, as the item holds just a tiny id.
  EXPECT_EQ(MemberFromItem(m, "bob", false).read_msg_seq, 0u);
  MemberInfo own = MemberFromItem(m, "me", true);
  EXPECT_EQ(own.member, "me");
  EXPECT_EQ(own.read_msg_seq, 77u);
  EXPECT_EQ(own.role, 300u);
  EXPECT_EQ(own.name_card, "card");
}

}  // namespace
}  // namespace imcore
