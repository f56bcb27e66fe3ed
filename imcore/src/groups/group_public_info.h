#pragma once
// The readers and builders of "group_open_svc.get_group_public_info": the field selector of the
// query by id and of the search, the tiny ids a hit refers to, and the conversion of a hit into
// the core's group record.
//
// Selector bits (field, placeholder): 0x1 name "", 0x2 create time 1, 0x4 owner 1, 0x100 member
// count 1, 0x200 max members 1, 0x800 introduction "", 0x1000 face URL "", 0x2000 add option 0,
// 0x4000 type "", 0x8000 last message (empty), 0x10000 online count 0 (the query by id only).
// Custom keys go out in the caller's order as keys without a value.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imcore/src/groups/group_info.h"
#include "imcore/src/imcore_user.h"
#include "proto/imcore/get_group_public_info.pb.h"

namespace imcore {

namespace group_public_pb = morvane::im::im_service::get_group_public_info;

inline constexpr const char* kGroupPublicInfoCmd = "group_open_svc.get_group_public_info";
// The read sequence a public group's last message is built with: everything counts as read.
inline constexpr uint32_t kPublicLastMsgReadSeq = 4294967295u;

void BuildPublicFilter(uint64_t flags, const std::vector<std::string>& keys, bool search,
                       group_public_pb::GroupBasePublicInfo* filter);
// The owner's tiny id, then the last message's sender (0 without a message).
void PublicHitTinyIds(const group_public_pb::GroupBasePublicInfo& hit, std::vector<uint64_t>* out);
// The record of a hit: owner resolved through `users` (empty when unknown), the last custom value
// of a key kept, and the last message (an empty one when absent) built by `identifier`'s message
// builder into a message of the group's conversation.
GroupDetailInfo DetailFromPublicHit(const std::string& identifier,
                                    const group_public_pb::GroupBasePublicInfo& hit,
                                    const std::map<uint64_t, VixUser>& users);

}  // namespace imcore
