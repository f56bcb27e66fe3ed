#pragma once
// Conversions between the core's group and profile records and the blobs the local message
// store keeps (proto/imcore/group_cache.proto, proto/imcore/friend_profile.proto).
//
// Group blob `pb::GroupCacheInfo`: 1 GroupBaseInfo, 2 SelfInfo.
//   GroupBaseInfo: 1 group_id, 2 group_name, 3 create_time, 4 owner, 5 info_seq,
//     6 last_info_time, 7 latest_msg_seq, 8 last_msg_time, 9 value_10 (read, never written),
//     10 member_num, 11 max_member_num, 12 notification, 13 introduction, 14 face_url,
//     15 add_option, 16 group_type, 17 (never used), 18 online_member_num,
//     40 custom items (key, value) in key order.
//   SelfInfo: 2 join_time, 3 recv_opt, 5 role (4, 6, 7, 39 never used).
// Profile blob: 1 identifier, 2 nickname, 3 allow type, 4 face URL, 5 self signature,
//   6 remark, 7 custom items (key, value) in key order, 8 gender, 9 birthday, 10 location,
//   11 language.
// Every written field is set also when empty or 0. On reading, a repeated custom key keeps its
// first value.
//
// Thread safety: reentrant.

#include <string>

namespace imcore {

class GroupCacheInfo;
class FriendProfile;

std::string BuildLocalGroupInfoPB(const GroupCacheInfo& info);
// A blob that does not parse is logged ("size=%d") and still gives the fields read before the
// fault, with defaults for the rest; the unread message number is always 0.
GroupCacheInfo ParseLocalGroupInfoPB(const std::string& blob);

// False only when the record cannot be serialised.
bool BuildLocalProfilePB(const FriendProfile& profile, std::string* blob);
// False when the blob does not parse (`profile` is then unspecified).
bool ParseLocalProfilePB(const std::string& blob, FriendProfile* profile);

}  // namespace imcore
