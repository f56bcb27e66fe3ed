#pragma once
// The core's group records the joined-group cache keeps: the group's information and the
// user's own membership. Plain values; custom values may be any bytes.

#include <cstdint>
#include <map>
#include <string>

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

}  // namespace imcore
