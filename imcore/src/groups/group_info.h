#pragma once
// The core's group records: what the joined-group cache keeps (the group's information and the
// user's own membership), members, the joined-group list, pending requests and group tips.
// Plain values; custom values may be any bytes.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/user_parts.h"

namespace imcore {

struct GroupSelfInfo {
  uint32_t join_time = 0;
  uint32_t role = 0;
  uint32_t unread_msg_num = 0;
  uint32_t recv_opt = 0;
};

struct GroupDetailInfo {
  std::string group_id;
  std::string group_name;
  std::string owner;
  std::string notification;
  std::string introduction;
  std::string face_url;
  std::string group_type;
  uint64_t owner_tiny_id = 0;
  uint32_t create_time = 0;
  uint32_t info_seq = 0;
  uint32_t last_info_time = 0;
  uint32_t latest_msg_seq = 0;
  uint32_t last_msg_time = 0;
  uint32_t value_10 = 0;  // kept with the group, not interpreted
  uint32_t member_num = 0;
  uint32_t max_member_num = 0;
  uint32_t add_option = 0;
  uint32_t online_member_num = 0;
  int32_t member_visible = 0;
  int32_t searchable = 0;
  MsgPtr last_msg;
  std::map<std::string, std::string> custom_info;
};

class GroupCacheInfo {
 public:
  GroupDetailInfo detail;
  GroupSelfInfo self_info;
};

// One joined group as the group list gives it; `msg_flag` equals `self_info.recv_opt`.
struct GroupBaseInfo {
  std::string group_id;
  std::string group_name;
  uint32_t info_seq = 0;
  uint32_t latest_msg_seq = 0;
  uint32_t read_msg_seq = 0;
  uint32_t msg_flag = 0;
  std::string group_type;
  std::string face_url;
  GroupSelfInfo self_info;
};

// One member as the member queries and the joined-group cache give it.
struct MemberInfo {
  std::string member;
  uint32_t join_time = 0;
  uint32_t role = 0;
  uint32_t msg_flag = 0;  // the member's receive option
  uint32_t read_msg_seq = 0;
  uint32_t silent_until = 0;
  std::string name_card;
  std::map<std::string, std::string> custom_info;
};

// A member as handed to group creation and as carried by member changes of the joined-group
// cache.
struct NewGroupMemberInfo {
  std::string member;
  int32_t role = 0;  // 0: none
  int32_t member_flag = 0;
  std::string name_card;
  std::map<std::string, std::string> custom_info;
};

// The request of a group creation; the add option is sent only when `add_option_set`.
struct CreateGroupInfo {
  std::string group_type;  // "Private", "Public", "ChatRoom", "AVChatRoom"
  std::string group_name;
  std::vector<NewGroupMemberInfo> members;
  std::string notification;
  std::string introduction;
  std::string face_url;
  std::string group_id;  // empty: the service chooses
  bool add_option_set = false;
  uint32_t add_option = 0;
  uint32_t max_member_num = 0;  // 0: not sent
  std::map<std::string, std::string> custom_info;
};

// A change of group information; `flags` names the values sent: 0x1 name, 0x2 notification,
// 0x4 introduction, 0x8 face URL, 0x10 add option, 0x20 max members, 0x40 member visibility,
// 0x80 searchability (both 2 yes, 1 no). Custom entries are always sent.
struct ModifyGroupBaseInfoOption {
  std::string group_id;
  uint64_t flags = 0;
  std::string group_name;
  std::string notification;
  std::string introduction;
  std::string face_url;
  uint32_t add_option = 0;
  uint32_t max_member_num = 0;
  uint32_t member_visible = 0;
  uint32_t searchable = 0;
  std::map<std::string, std::string> custom_info;
};

// A change of one member; `flags`: 0x1 msg_flag, 0x2 role, 0x4 silent_until, 0x8 name_card.
struct ModifyGroupMemberInfoOption {
  std::string group_id;
  std::string member;
  uint64_t flags = 0;
  uint32_t msg_flag = 0;
  uint32_t role = 0;
  uint32_t silent_until = 0;
  std::string name_card;
  std::map<std::string, std::string> custom_info;
};

// Member role classes of member queries: 0x1, 0x2, 0x4.
using GroupMemRoleFilter = uint32_t;

// What to read of a list of groups: group info flags, the custom keys (values empty), groups.
struct GetGroupBaseInfoOption {
  uint64_t flags = 0;
  std::map<std::string, std::string> custom_info;
  std::vector<std::string> group_ids;
};

// What to read of members of a group.
struct GetGroupMemInfoOption {
  std::string group_id;
  std::vector<std::string> members;
  uint64_t flags = 0;
  GroupMemRoleFilter role_filter = 0;
  std::vector<std::string> custom_keys;
};

// The outcome for one member of an invitation or removal.
struct GroupMemberResult {
  std::string member;
  uint32_t status = 0;
};

// Where a page of pending requests starts and how many it holds.
struct GroupPendencyOption {
  uint64_t start_time = 0;
  int32_t count = 0;  // sent as unsigned
};

struct GroupPendencyMeta {
  uint64_t next_start_time = 0;
  uint64_t read_time_seq = 0;
  uint32_t unread_cnt = 0;
};

struct GroupPendencyItem {
  std::string group_id;
  std::string from_user;
  std::string to_user;
  uint64_t add_time = 0;
  uint32_t get_type = 0;  // 0 a request to join, 1 an invitation
  uint32_t handle_status = 0;
  uint32_t handle_result = 0;
  std::string request_msg;
  std::string opaque_9;  // carried unchanged
  std::string handled_msg;
  std::string opaque_11;
  std::string opaque_12;
  std::string auth;  // bytes
  std::string self_identifier;
};

// A group tips element: what changed in a group and who did it.
struct GroupTipsElem {
  struct GroupChange {
    uint32_t type = 0;
    std::string value;
  };
  struct MemberChange {
    std::string identifier;
    uint32_t shutup_time = 0;
  };
  int32_t type = 0;
  std::string op_user;
  std::string group_name;
  std::string group_id;
  std::vector<std::string> user_list;
  std::vector<GroupChange> group_changes;
  std::vector<MemberChange> member_changes;
  FriendProfile op_profile;
  MemberInfo op_member;
  std::map<std::string, FriendProfile> changed_profiles;
  std::map<std::string, MemberInfo> changed_members;
  uint32_t member_num = 0;
  std::string platform;
  uint32_t time = 0;  // the message's time (seconds) when read from a message
};

}  // namespace imcore
