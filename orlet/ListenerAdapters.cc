#include "orlet/ListenerAdapters.h"

#include "orlet/VixFriendshipRecords.h"
#include "orlet/VixGroupRecords.h"
#include "orlet/VixRecords.h"
#include "orlet/VixSdkServices.h"
#include "platform/MainLoop.h"
#include "platform/StringFormat.h"

namespace orlet {

namespace {

std::vector<VixUserProfile> toProfiles(const std::vector<imcore::FriendProfile>& in) {
  std::vector<VixUserProfile> out;
  out.reserve(in.size());
  for (const imcore::FriendProfile& p : in) {
    VixUserProfile v;
    v.initWithIMCore(imcore::FriendProfile(p));
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<VixGroupMemberInfo> toMembers(const std::vector<imcore::MemberInfo>& in) {
  std::vector<VixGroupMemberInfo> out;
  out.reserve(in.size());
  for (const imcore::MemberInfo& m : in) {
    VixGroupMemberInfo v;
    v.initWithIMCore(m);
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<VixGroupTipsElemMemberInfo> toMemberChanges(const imcore::GroupTipsElem& t) {
  std::vector<VixGroupTipsElemMemberInfo> out;
  for (const auto& m : t.member_changes) out.push_back({m.identifier, m.shutup_time});
  return out;
}

VixGroupInfo toGroupInfo(const imcore::GroupCacheInfo& info) {
  VixGroupInfo g;
  g.initWithIMCoreGroupCacheInfo(imcore::GroupCacheInfo(info));
  return g;
}

// Calls `call(listener, converted)` on the main loop.
template <typename L, typename F>
void onMain(const std::shared_ptr<L>& listener, F call) {
  platform::MainLoop::postToMain([listener, call = std::move(call)] { call(*listener); });
}

}  // namespace

// ---- friend cache ----

void FriendshipProxyListenerImpl::OnProxyStatusChange(int32_t status) {
  if (!listener_->answersProxyStatusChange()) return;
  onMain(listener_, [status](VixFriendshipProxyListener& l) { l.OnProxyStatusChange(status); });
}

void FriendshipProxyListenerImpl::OnAddFriends(const std::vector<imcore::FriendProfile>& in) {
  if (!listener_->answersAddFriends()) return;
  onMain(listener_, [a = toProfiles(in)](VixFriendshipProxyListener& l) { l.OnAddFriends(a); });
}

void FriendshipProxyListenerImpl::OnDelFriends(const std::vector<std::string>& in) {
  if (!listener_->answersDelFriends()) return;
  onMain(listener_, [a = in](VixFriendshipProxyListener& l) { l.OnDelFriends(a); });
}

void FriendshipProxyListenerImpl::OnFriendProfileUpdate(
    const std::vector<imcore::FriendProfile>& in) {
  if (!listener_->answersFriendProfileUpdate()) return;
  onMain(listener_,
         [a = toProfiles(in)](VixFriendshipProxyListener& l) { l.OnFriendProfileUpdate(a); });
}

void FriendshipProxyListenerImpl::OnAddFriendReqs(const std::vector<imcore::FriendReqEntry>& in) {
  if (!listener_->answersAddFriendReqs()) return;
  std::vector<VixSNSChangeInfo> a;
  for (const auto& r : in) a.push_back({r.identifier, r.nickname, r.wording, r.source});
  onMain(listener_, [a = std::move(a)](VixFriendshipProxyListener& l) { l.OnAddFriendReqs(a); });
}

// ---- joined-group cache ----

void GroupAssistantCallback::OnMemberJoin(const std::string& group_id,
                                          const std::vector<imcore::MemberInfo>& members) {
  if (!listener_->answersMemberJoin()) return;
  onMain(listener_, [g = group_id, a = toMembers(members)](VixGroupAssistantListener& l) {
    l.OnMemberJoin(g, a);
  });
}

void GroupAssistantCallback::OnMemberQuit(const std::string& group_id,
                                          const std::vector<std::string>& members) {
  if (!listener_->answersMemberQuit()) return;
  onMain(listener_,
         [g = group_id, a = members](VixGroupAssistantListener& l) { l.OnMemberQuit(g, a); });
}

void GroupAssistantCallback::OnMemberUpdate(const std::string& group_id,
                                            const std::vector<imcore::MemberInfo>& members) {
  if (!listener_->answersMemberUpdate()) return;
  onMain(listener_, [g = group_id, a = toMembers(members)](VixGroupAssistantListener& l) {
    l.OnMemberUpdate(g, a);
  });
}

void GroupAssistantCallback::OnGroupAdd(const imcore::GroupCacheInfo& info) {
  if (!listener_->answersGroupAdd()) return;
  onMain(listener_, [g = toGroupInfo(info)](VixGroupAssistantListener& l) { l.OnGroupAdd(g); });
}

void GroupAssistantCallback::OnGroupDelete(const std::string& group_id) {
  if (!listener_->answersGroupDelete()) return;
  onMain(listener_, [g = group_id](VixGroupAssistantListener& l) { l.OnGroupDelete(g); });
}

void GroupAssistantCallback::OnGroupUpdate(const imcore::GroupCacheInfo& info) {
  if (!listener_->answersGroupUpdate()) return;
  onMain(listener_, [g = toGroupInfo(info)](VixGroupAssistantListener& l) { l.OnGroupUpdate(g); });
}

// ---- group events ----

void VixInnerGroupUpdateCallback::OnMembersUpdate(const imcore::GroupTipsElem& t) {
  std::shared_ptr<VixGroupMemberListener> l = config_->get().groupMemberListener;
  if (!l) {
    OrletLog(3, "no group member update listener registered");
    return;
  }
  const uint32_t type = static_cast<uint32_t>(t.type);
  if (type <= 5) {
    std::vector<std::string> members(t.user_list.begin(), t.user_list.end());
    OrletLog(3,
             platform::stringFormat(0, "member update, size=%d", static_cast<int>(members.size())));
    if (l->answersMemberUpdate()) l->onMemberUpdate(t.group_id, t.type, members);
  } else if (type == 7) {
    std::vector<VixGroupTipsElemMemberInfo> infos = toMemberChanges(t);
    OrletLog(3, platform::stringFormat(0, "member info update, size=%d",
                                       static_cast<int>(infos.size())));
    if (l->answersMemberInfoUpdate()) l->onMemberInfoUpdate(t.group_id, infos);
  }
}

void VixInnerGroupTipsEventCallback::OnGroupTipsEvent(const imcore::GroupTipsElem& t) {
  std::shared_ptr<VixGroupEventListener> l = config_->get().groupEventListener;
  if (!l) {
    OrletLog(3, "no group tips update listner registered");
    return;
  }
  VixGroupTipsElem e;
  e.group = t.group_id;
  e.type = t.type;
  e.opUser = t.op_user;
  e.userList = t.user_list;
  if (!t.group_name.empty()) e.groupName = t.group_name;
  e.memberChangeList = toMemberChanges(t);
  for (const auto& g : t.group_changes) e.groupChangeList.push_back({g.type, g.value});
  e.opUserInfo.emplace().initWithIMCore(t.op_profile);
  e.opGroupMemberInfo.emplace().initWithIMCore(t.op_member);
  for (const auto& [id, profile] : t.changed_profiles) {
    if (!e.changedUserInfo) e.changedUserInfo.emplace();
    (*e.changedUserInfo)[id].initWithIMCore(profile);
  }
  for (const auto& [id, member] : t.changed_members) {
    if (!e.changedGroupMemberInfo) e.changedGroupMemberInfo.emplace();
    (*e.changedGroupMemberInfo)[id].initWithIMCore(member);
  }
  e.memberNum = t.member_num;
  e.platform = t.platform;
  if (l->answersGroupTipsEvent()) l->onGroupTipsEvent(e);
}

}  // namespace orlet
