/*
 * Converts group and friend-profile records to protobuf bytes and back, one build and parse pair
 * for each kind. Building copies fields into a message and serialises it; parsing decodes the
 * bytes and copies fields out. The pairs report trouble differently: the group functions log it
 * and still return a value, while the profile functions return false and log nothing. A field
 * added to a record must be handled in both halves of its pair to survive a round trip.
 */
#include "imcore/src/store/proto_utils.h"

#include "imcore/src/ctx.h"
#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/groups/group_info.h"
#include "proto/imcore/friend_profile.pb.h"
#include "proto/imcore/group_cache.pb.h"

namespace imcore {

std::string BuildLocalGroupInfoPB(const GroupCacheInfo& info) {
  const GroupDetailInfo& d = info.detail;
  pb::GroupCacheInfo out;
  // Creates the submessage and marks it present. The pointer belongs to out, so it must not be
  // deleted or used after out is gone.
  pb::GroupBaseInfo* base = out.mutable_base_info();
  base->set_group_id(d.group_id);
  base->set_group_name(d.group_name);
  base->set_create_time(d.create_time);
  base->set_owner(d.owner);
  base->set_info_seq(d.info_seq);
  base->set_last_info_time(d.last_info_time);
  base->set_latest_msg_seq(d.latest_msg_seq);
  base->set_last_msg_time(d.last_msg_time);
  base->set_member_num(d.member_num);
  base->set_max_member_num(d.max_member_num);
  base->set_notification(d.notification);
  base->set_introduction(d.introduction);
  base->set_face_url(d.face_url);
  base->set_add_option(d.add_option);
  base->set_group_type(d.group_type);
  base->set_online_member_num(d.online_member_num);
  for (const auto& [key, value] : d.custom_info) {
    pb::CustomItem* item = base->add_custom_items();
    item->set_key(key);
    item->set_value(value);
  }
  pb::SelfInfo* self = out.mutable_self_info();
  self->set_join_time(info.self_info.join_time);
  self->set_role(info.self_info.role);
  self->set_recv_opt(info.self_info.recv_opt);
  std::string blob;
  // A failure is only logged, so the caller receives a string either way and no flag to test.
  if (!out.SerializeToString(&blob)) {
    IMLOG(kLogError, "ERROR: GroupCacheInfo SerializeToString failed");
  }
  return blob;
}

// Returns a record even when decoding fails, filled from whatever the message then holds; the
// caller has to judge the content, for instance by an empty group_id.
GroupCacheInfo ParseLocalGroupInfoPB(const std::string& blob) {
  pb::GroupCacheInfo in;
  // ParseFromArray takes an int length, so the size must not exceed 2147483647.
  if (!in.ParseFromArray(blob.data(), static_cast<int>(blob.size()))) {
    IMLOG(kLogError, "ERROR: GroupCacheInfo ParseFromArray failed, size=%d",
          static_cast<int>(blob.size()));
  }
  GroupCacheInfo info;
  GroupDetailInfo& d = info.detail;
  // An absent submessage reads as protobuf's default instance, so no null check is needed and its
  // fields come out as defaults.
  const pb::GroupBaseInfo& base = in.base_info();
  d.group_id = base.group_id();
  d.group_name = base.group_name();
  d.owner = base.owner();
  d.notification = base.notification();
  d.introduction = base.introduction();
  d.face_url = base.face_url();
  d.group_type = base.group_type();
  d.create_time = base.create_time();
  d.info_seq = base.info_seq();
  d.last_info_time = base.last_info_time();
  d.latest_msg_seq = base.latest_msg_seq();
  d.last_msg_time = base.last_msg_time();
  d.value_10 = base.value_10();
  d.member_num = base.member_num();
  d.max_member_num = base.max_member_num();
  d.add_option = base.add_option();
  d.online_member_num = base.online_member_num();
  for (const auto& item : base.custom_items()) d.custom_info.emplace(item.key(), item.value());
  info.self_info.join_time = in.self_info().join_time();
  info.self_info.role = in.self_info().role();
  info.self_info.recv_opt = in.self_info().recv_opt();
  // The unread count is not part of the blob, so it starts from zero after each load.
  info.self_info.unread_msg_num = 0;
  return info;
}

// blob must not be null; SerializeToString replaces its earlier content. The result must be
// checked before the bytes are used.
bool BuildLocalProfilePB(const FriendProfile& profile, std::string* blob) {
  pb::sns::friend_profile::FriendProfile out;
  out.set_identifier(profile.identifier);
  out.set_nickname(profile.nickname);
  out.set_allow_type(profile.allow_type);
  out.set_face_url(profile.face_url);
  out.set_self_signature(profile.self_signature);
  out.set_remark(profile.remark);
  for (const auto& [key, value] : profile.custom_info) {
    auto* item = out.add_custom_items();
    item->set_key(key);
    item->set_value(value);
  }
  out.set_gender(profile.gender);
  out.set_birthday(profile.birthday);
  out.set_location(profile.location);
  out.set_language(profile.language);
  return out.SerializeToString(blob);
}

bool ParseLocalProfilePB(const std::string& blob, FriendProfile* profile) {
  pb::sns::friend_profile::FriendProfile in;
  // Returns before the first assignment, so on bad bytes profile keeps its former content.
  if (!in.ParseFromArray(blob.data(), static_cast<int>(blob.size()))) return false;
  profile->identifier = in.identifier();
  profile->nickname = in.nickname();
  profile->allow_type = in.allow_type();
  profile->face_url = in.face_url();
  profile->self_signature = in.self_signature();
  profile->remark = in.remark();
  // custom_info is added to, not cleared, unlike the fields that are assigned. Pass a fresh
  // profile, or custom entries from an earlier load remain beside the new ones.
  for (const auto& item : in.custom_items()) profile->custom_info.emplace(item.key(), item.value());
  profile->gender = in.gender();
  profile->birthday = in.birthday();
  profile->location = in.location();
  profile->language = in.language();
  return true;
}

}  // namespace imcore
