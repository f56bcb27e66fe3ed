#include "orlet/VixGroupManager.h"

#include "imcore/src/ctx.h"
#include "imcore/src/group_manager_proto.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/OrletErrors.h"
#include "orlet/VixManager.h"
#include "orlet/VixSdkServices.h"

namespace orlet {

namespace {

constexpr const char* kGroupNilText = "group nil";
constexpr const char* kCreateArgsText = "type, groupName, groupId should not be nil";

// The bound user's group manager; the manager holds only the identifier, so one made here
// behaves as the user's own (a user no longer logged in answers 6014 through the core).
imcore::GroupManager groupManagerOf(const std::string& identifier) {
  return imcore::GroupManager(identifier);
}

void failArgs(const VixGroupManager::Fail& fail, const char* text) {
  if (fail) fail(err::kInvalidParam, text);
}

}  // namespace

std::shared_ptr<VixGroupManager> VixGroupManager::sharedInstance() {
  return VixManager::sharedInstance().groupManager();
}

int32_t VixGroupManager::CreateGroup(const std::optional<std::string>& type,
                                     const std::optional<std::vector<std::string>>& members,
                                     const std::optional<std::string>& groupName,
                                     const std::optional<std::string>& groupId, CreateSucc succ,
                                     Fail fail) {
  if (!type || !groupName || !groupId) {
    failArgs(fail, kCreateArgsText);
    return 0;
  }
  imcore::CreateGroupInfo info;
  info.group_type = *type;
  info.group_name = *groupName;
  info.group_id = *groupId;
  for (const std::string& m : members.value_or(std::vector<std::string>())) {
    imcore::NewGroupMemberInfo n;
    n.member = m;
    info.members.push_back(n);
  }
  auto* cb = new CreateGroupCallbackImpl(std::move(succ), std::move(fail));
  groupManagerOf(getIdentifier()).CreateGroup(info, cb);
  return 0;
}

int32_t VixGroupManager::JoinGroup(const std::optional<std::string>& group,
                                   const std::optional<std::string>& msg, Succ succ, Fail fail) {
  if (!group) {
    OrletLog(1, "JoinGroup|1-Begin|Fail|group id is nil");
    failArgs(fail, kGroupNilText);
    return 0;
  }
  OrletLog(1, "JoinGroup|1-Begin|Succ|group id=" + *group);
  auto* cb =
      new NotifyCallbackImpl(std::move(succ), std::move(fail), NotifyCallbackImpl::kJoinGroupEvent);
  groupManagerOf(getIdentifier()).ApplyJoinGroup(*group, msg.value_or(""), cb);
  return 0;
}

int32_t VixGroupManager::QuitGroup(const std::optional<std::string>& group, Succ succ, Fail fail) {
  if (!group) {
    failArgs(fail, kGroupNilText);
    return 0;
  }
  auto* cb = new NotifyCallbackImpl(std::move(succ), std::move(fail), 0);
  groupManagerOf(getIdentifier()).QuitGroup(*group, cb);
  return 0;
}

int32_t VixGroupManager::DeleteGroup(const std::optional<std::string>& group, Succ succ,
                                     Fail fail) {
  if (!group) {
    failArgs(fail, kGroupNilText);
    return 0;
  }
  auto* cb = new NotifyCallbackImpl(std::move(succ), std::move(fail), 0);
  groupManagerOf(getIdentifier()).DeleteGroup(*group, cb);
  return 0;
}

}  // namespace orlet
