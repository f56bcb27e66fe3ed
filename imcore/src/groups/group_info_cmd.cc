/*
 * Translates between the core's flag words and plain records on one side and the group-information
 * protobuf on the other. The builders run before a request is sent and set just the fields a
 * caller wants back; the readers run on the reply and copy an item into a value the core can keep.
 * Nothing here holds state or sends anything, and turning tiny ids into identifiers is left to the
 * caller.
 */
#include "imcore/src/groups/group_info_cmd.h"

#include "imcore/src/groups/group_manager.h"

namespace imcore {

namespace {

constexpr const char* kVisibility = "Visibility";
constexpr const char* kUnSearchability = "UnSearchability";

// The first value of `key` among `entries`, or nothing.
const std::string* FirstValue(const GroupCustomData& entries, const char* key) {
  // The pointer returned points into `entries` and lives no longer than they do; a later entry
  // with the same key is not looked at.
  for (const auto& e : entries)
    if (e.key() == key) return &e.value();
  return nullptr;
}

}  // namespace

void BuildGroupFilter(uint64_t flags, const std::map<std::string, std::string>& custom,
                      group_info_pb::GroupBaseInfo* f) {
  // A field is asked for by being set at all, even to 0 or an empty string: flags 0x9 without
  // custom keys leave just the name and the information sequence in the filter.
  if (flags & 0x1) f->set_group_name("");
  if (flags & 0x2) f->set_create_time(1);
  if (flags & 0x4) f->set_owner_tiny_id(1);
  if (flags & 0x8) f->set_info_seq(1);
  if (flags & 0x10) f->set_last_info_time(1);
  if (flags & 0x20) f->set_latest_msg_seq(1);
  if (flags & 0x40) f->set_last_msg_time(1);
  if (flags & 0x80) f->set_value_10(1);
  if (flags & 0x100) f->set_member_num(1);
  if (flags & 0x200) f->set_max_member_num(1);
  if (flags & 0x400) f->set_notification("");
  if (flags & 0x800) f->set_introduction("");
  if (flags & 0x1000) f->set_face_url("");
  if (flags & 0x2000) f->set_add_option(0);
  if (flags & 0x4000) f->set_group_type("");
  if (flags & 0x8000) f->mutable_last_msg();
  if (flags & 0x10000) f->set_online_member_num(0);
  CustomInfoToPb(custom, f->mutable_custom_data());
  std::map<std::string, std::string> system;
  if (flags & 0x20000) system[kVisibility] = "0";
  if (flags & 0x40000) system[kUnSearchability] = "0";
  CustomInfoToPb(system, f->mutable_system_data());
}

void BuildMemberFilter(uint64_t flags, uint64_t honoured, const std::vector<std::string>& tags,
                       group_info_pb::GroupMemberInfo* f) {
  const uint64_t bits = flags & honoured;
  if (bits & 0x1) f->set_join_time(0);
  if (bits & 0x2) f->set_msg_flag(0);
  if (bits & 0x4) f->set_read_msg_seq(0);
  if (bits & 0x8) f->set_role(0);
  if (bits & 0x10) f->set_silent_until(0);
  if (bits & 0x20) f->set_name_card("");
  for (const auto& t : tags) {
    auto* d = f->add_custom_data();
    d->set_key(t);
    d->set_value("");
  }
}

void BuildRoleFilter(GroupMemRoleFilter roles,
                     group_info_pb::ReqBody::SubCmd0x2GetGroupInfoReqBody* req) {
  // Zero leaves the message out altogether, while a word such as 0x8 still adds an empty one; 0x5
  // sets role_1 and role_3.
  if (roles == 0) return;
  auto* r = req->mutable_role_filter();
  if (roles & 0x1) r->set_role_1(1);
  if (roles & 0x2) r->set_role_2(1);
  if (roles & 0x4) r->set_role_3(1);
}

// `owner` stays empty, as the item names the owner by tiny id; GetGroupBaseInfo fills it in once
// the id is converted.
GroupDetailInfo DetailFromItem(const group_info_pb::GroupBaseInfo& item) {
  GroupDetailInfo d;
  d.group_id = item.group_id();
  d.group_name = item.group_name();
  d.notification = item.notification();
  d.introduction = item.introduction();
  d.face_url = item.face_url();
  d.group_type = item.group_type();
  d.owner_tiny_id = item.owner_tiny_id();
  d.create_time = item.create_time();
  d.info_seq = item.info_seq();
  d.last_info_time = item.last_info_time();
  d.latest_msg_seq = item.latest_msg_seq();
  d.last_msg_time = item.last_msg_time();
  d.value_10 = item.value_10();
  d.member_num = item.member_num();
  d.max_member_num = item.max_member_num();
  d.add_option = item.add_option();
  d.online_member_num = item.online_member_num();
  // Both attributes stay 0 when their key is absent, and are otherwise 2 for yes and 1 for no. The
  // second key is a negative, so its values swap: "Visibility" = "1" gives 2, while
  // "UnSearchability" = "1" gives 1.
  if (const std::string* v = FirstValue(item.system_data(), kVisibility))
    d.member_visible = *v == "1" ? 2 : 1;
  if (const std::string* v = FirstValue(item.system_data(), kUnSearchability))
    d.searchable = *v == "1" ? 1 : 2;
  CustomInfoFromPb(item.custom_data(), &d.custom_info);
  return d;
}

MemberInfo MemberFromItem(const group_info_pb::GroupMemberInfo& item, const std::string& identifier,
                          bool own) {
  MemberInfo m;
  m.member = identifier;
  m.join_time = item.join_time();
  m.role = item.role();
  m.msg_flag = item.msg_flag();
  // Another member's record keeps 0 here, whatever the item carries.
  m.read_msg_seq = own ? item.read_msg_seq() : 0;
  m.silent_until = item.silent_until();
  m.name_card = item.name_card();
  CustomInfoFromPb(item.custom_data(), &m.custom_info);
  return m;
}

}  // namespace imcore
