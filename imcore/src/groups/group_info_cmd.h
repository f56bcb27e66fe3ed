#pragma once
// The builders and readers of "group_open_svc.get_group_info": group and member filters from
// flag words, the role filter, and the conversion of reply items into the core's group detail
// and member records.
//
// Group flag bits (filter field, fixed filter value): 0x1 name "", 0x2 create time 1, 0x4 owner
// 1, 0x8 info seq 1, 0x10 last info time 1, 0x20 latest seq 1, 0x40 last msg time 1, 0x80
// field 10 1, 0x100 member count 1, 0x200 max members 1, 0x400 notification "", 0x800
// introduction "", 0x1000 face URL "", 0x2000 add option 0, 0x4000 type "", 0x8000 last msg
// (an empty message), 0x10000 online count 0; 0x20000 and 0x40000 ask for the system keys
// "Visibility" and "UnSearchability" (value "0", in key order). Higher bits select nothing.
// Member flag bits (all set to 0, the name card ""): 0x1 join time, 0x2 msg flag, 0x4 read seq,
// 0x8 role, 0x10 silent until, 0x20 name card; each operation honours its own subset.
//
// A system attribute counts as set only when its first entry's value is exactly "1".

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imcore/src/groups/group_info.h"
#include "proto/imcore/get_group_info.pb.h"

namespace imcore {

namespace group_info_pb = morvane::im::im_service::get_group_info;

// Fills `filter` from the flags, then the custom pairs (key order), then the system keys.
void BuildGroupFilter(uint64_t flags, const std::map<std::string, std::string>& custom,
                      group_info_pb::GroupBaseInfo* filter);
// Fills `filter` with the bits of `flags` that are also in `honoured`, then the tags.
void BuildMemberFilter(uint64_t flags, uint64_t honoured, const std::vector<std::string>& tags,
                       group_info_pb::GroupMemberInfo* filter);
// Present only for a non-zero word: bit 0x1 role_1, 0x2 role_2, 0x4 role_3.
void BuildRoleFilter(GroupMemRoleFilter roles,
                     group_info_pb::ReqBody::SubCmd0x2GetGroupInfoReqBody* req);

GroupDetailInfo DetailFromItem(const group_info_pb::GroupBaseInfo& item);
// `identifier` is the member's, found by the caller; the read sequence only for the own record.
MemberInfo MemberFromItem(const group_info_pb::GroupMemberInfo& item, const std::string& identifier,
                          bool own);

}  // namespace imcore
