#include "orlet/VixGroupRecords.h"

#include "imcore/src/group_info.h"
#include "orlet/VixMessage.h"

namespace orlet {

namespace {

std::map<std::string, std::string> customMap(const std::map<std::string, std::string>& in) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : in) out.emplace(cText(k), v);
  return out;
}

}  // namespace

int32_t VixGroupInfo::initWithIMCoreGroupDetailInfo(const imcore::GroupDetailInfo& d) {
  group = cText(d.group_id);
  groupType = cText(d.group_type);
  groupName = cText(d.group_name);
  owner = cText(d.owner);
  createTime = d.create_time;
  lastInfoTime = d.last_info_time;
  lastMsgTime = d.last_msg_time;
  maxMemberNum = d.max_member_num;
  memberNum = d.member_num;
  addOpt = d.add_option;
  introduction = cText(d.introduction);
  notification = cText(d.notification);
  faceURL = cText(d.face_url);
  lastMsg = VixMessage::initWithMsg(d.last_msg);
  onlineMemberNum = d.online_member_num;
  isSearchable = d.searchable;
  isMemberVisible = d.member_visible;
  customInfo = customMap(d.custom_info);
  return 0;
}

int32_t VixGroupInfo::initWithIMCoreGroupCacheInfo(const imcore::GroupCacheInfo& info) {
  initWithIMCoreGroupDetailInfo(info.detail);
  VixGroupSelfInfo self;
  self.joinTime = info.self_info.join_time;
  self.role = info.self_info.role;
  self.unReadMessageNum = info.self_info.unread_msg_num;
  self.recvOpt = info.self_info.recv_opt;
  selfInfo = self;
  return 0;
}

void VixGroupMemberInfo::initWithIMCore(const imcore::MemberInfo& m) {
  member = cText(m.member);
  nameCard = cText(m.name_card);
  joinTime = m.join_time;
  role = m.role;
  silentUntil = m.silent_until;
  customInfo = customMap(m.custom_info);
}

}  // namespace orlet
