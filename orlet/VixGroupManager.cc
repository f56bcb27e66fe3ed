/*
 * Turns the client's group calls into requests to the core's group manager and routes the answers
 * back to the caller's closures. A call checks for absent arguments, fills the core's arguments or
 * option record, wraps the closures in a callback adapter and hands it to a manager made for the
 * bound identifier. Refused arguments are answered through `fail` at once and still return 0, so 0
 * does not mean success. The calls about the user's own membership can also return `kNotLoggedIn`.
 * Checks must come before the adapter is built, because building it moves the closures away.
 */
#include "orlet/VixGroupManager.h"

#include "imcore/src/ctx.h"
#include "imcore/src/groups/group_manager.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/OrletErrors.h"
#include "orlet/VixManager.h"
#include "orlet/VixMessage.h"
#include "orlet/VixSdkServices.h"

namespace orlet {

namespace {

constexpr const char* kGroupNilText = "group nil";
constexpr const char* kCreateArgsText = "type, groupName, groupId should not be nil";
constexpr const char* kCreateInfoText = "need groupInfo, type, name";
constexpr const char* kCreateMemberText = "group membersInfo member property should not be nil";
constexpr const char* kGroupMembersText = "group or members nil";
constexpr const char* kGroupNameText = "group or groupName nil";
constexpr const char* kIntroductionText = "group or introduction nil";
constexpr const char* kNotificationText = "group or notification nil";
constexpr const char* kUrlText = "group or url nil";
constexpr const char* kCustomInfoText = "group or customInfo nil";
constexpr const char* kIdsText = "group or ids nil";
constexpr const char* kIdsCustomInfoText = "group or ids or customInfo nil";
constexpr const char* kIdsNameCardText = "group or ids or nameCard nil";

// Single-field group changes and their type codes.
constexpr uint32_t kBaseName = 1;
// The type codes choose which slot of `modifyBaseField` counts: the add option travels in the
// number, the other four in the text.
constexpr uint32_t kBaseIntroduction = 2;
constexpr uint32_t kBaseAddOption = 3;
constexpr uint32_t kBaseNotification = 4;
constexpr uint32_t kBaseFaceUrl = 5;
// Option flags of group changes.
constexpr uint64_t kBaseMemberVisibleFlag = 0x40;
constexpr uint64_t kBaseSearchableFlag = 0x80;
// Single-field member changes and the option flag of a name card.
constexpr uint32_t kMemberRecvOpt = 1;
constexpr uint32_t kMemberRole = 2;
constexpr uint32_t kMemberSilence = 3;
constexpr uint64_t kMemberNameCardOptionFlag = 0x08;
// Yes/no attributes.
constexpr uint32_t kYes = 2;
// False has its own nonzero code, so "no" is sent as 1 and not as 0.
constexpr uint32_t kNo = 1;

// The one member role that group creation passes on; see the member loop in `CreateGroup`.
constexpr uint32_t kCreatorRoleKept = 300;
// Member fields a V2 member page carries when the flags ask for them.
constexpr uint64_t kMemberJoinTimeFlag = 0x1;
// Each bit stands alone and they combine: flags 0x28 is 0x20 | 0x8 and asks for the name card and
// the role.
constexpr uint64_t kMemberRoleFlag = 0x8;
constexpr uint64_t kMemberSilenceFlag = 0x10;
constexpr uint64_t kMemberNameCardFlag = 0x20;

// The bound user's group manager; the manager holds only the identifier, so one made here
// behaves as the user's own (a user no longer logged in answers 6014 through the core).
imcore::GroupManager groupManagerOf(const std::string& identifier) {
  // The manager is a temporary that is gone at the end of the calling statement, so no state can
  // be kept in it from one call to the next.
  return imcore::GroupManager(identifier);
}

void failArgs(const VixGroupManager::Fail& fail, const char* text) {
  // A caller may leave `fail` empty; the refusal then goes unreported, as the return value is 0
  // either way.
  if (fail) fail(err::kInvalidParam, text);
}

// True, with `fail` answered, when no group is named.
bool groupNil(const VixGroupManager::Text& group, const VixGroupManager::Fail& fail) {
  // Only an absent group is caught. An empty text counts as named and goes on to the core, which
  // has to judge it.
  if (group) return false;
  failArgs(fail, kGroupNilText);
  return true;
}

bool groupApiLoggedIn() {
  std::shared_ptr<VixSdkServices> services = vixSdkServices();
  std::optional<std::string> current = services ? services->getCurrentIdentifier() : std::nullopt;
  // Missing services, an absent identifier and an empty one all count as not logged in. The test
  // looks at the SDK's current user, not at the user this manager is bound to.
  return current && !current->empty();
}

std::string groupApiCurrentIdentifier() {
  std::shared_ptr<VixSdkServices> services = vixSdkServices();
  // Falls back to an empty text both without services and without a current user, so callers ask
  // `groupApiLoggedIn` first.
  return services ? services->getCurrentIdentifier().value_or("") : std::string();
}

std::vector<std::string> groupApiTexts(const VixGroupManager::Texts& texts) {
  // An absent list becomes an empty one, so the core cannot tell the two apart. Calls for which
  // the difference matters must test the list before coming here.
  return texts.value_or(std::vector<std::string>());
}

// A V2 member page's records, with the fields the caller's flags ask for.
std::vector<VixGroupMemberInfo> membersByFlags(uint64_t flags,
                                               const std::vector<imcore::MemberInfo>& members) {
  std::vector<VixGroupMemberInfo> out;
  out.reserve(members.size());
  for (const imcore::MemberInfo& m : members) {
    VixGroupMemberInfo v;
    v.member = cText(m.member);
    // A field whose bit is not set keeps the record's default even if the core sent a value. With
    // flags 0x9 (0x1 | 0x8) the join time and role are copied, while the silence time and name
    // card stay unfilled.
    if (flags & kMemberJoinTimeFlag) v.joinTime = m.join_time;
    if (flags & kMemberRoleFlag) v.role = m.role;
    if (flags & kMemberSilenceFlag) v.silentUntil = m.silent_until;
    if (flags & kMemberNameCardFlag) v.nameCard = cText(m.name_card);
    // Custom fields do not depend on the flags; what the core returned is copied. Keys are cut at
    // a zero byte, and if two become equal the first one met is kept.
    for (const auto& [k, value] : m.custom_info) v.customInfo.emplace(cText(k), value);
    out.push_back(std::move(v));
  }
  return out;
}

GroupMemberResultV2CallbackImpl* memberPageCallback(uint64_t flags,
                                                    VixGroupManager::MemberPageSucc succ,
                                                    VixGroupManager::Fail fail) {
  // The closure keeps its own copy of `flags`, because the answer needs them after this function
  // has returned. Callers must pass the same flags here and in the request, or fields that were
  // fetched would be dropped from the page.
  return new GroupMemberResultV2CallbackImpl(
      [flags, succ = std::move(succ)](uint64_t next, const std::vector<imcore::MemberInfo>& m) {
        std::vector<VixGroupMemberInfo> list = membersByFlags(flags, m);
        if (succ) succ(next, list);
      },
      std::move(fail));
}

}  // namespace

std::shared_ptr<VixGroupManager> VixGroupManager::sharedInstance() {
  return VixManager::sharedInstance().groupManager();
}

// ---- creation ----

namespace {

// A group of one of the built-in types, named `groupName` (empty when absent), with `members`.
int32_t createTypedGroup(const std::string& identifier, const char* type,
                         const VixGroupManager::Texts& members,
                         const VixGroupManager::Text& groupName, VixGroupManager::CreateSucc succ,
                         VixGroupManager::Fail fail) {
  // The adapter is made with `new` and handed to the core as a raw pointer; nothing here frees it
  // or touches it afterwards. The result of the creation arrives through the closures, and the 0
  // returned only says that the call was passed on.
  auto* cb = new CreateGroupCallbackImpl(std::move(succ), std::move(fail));
  groupManagerOf(identifier).CreateGroup(type, groupApiTexts(members), groupName.value_or(""), cb);
  return 0;
}

}  // namespace

int32_t VixGroupManager::CreatePrivateGroup(const Texts& members, const Text& groupName,
                                            CreateSucc succ, Fail fail) {
  return createTypedGroup(getIdentifier(), "Private", members, groupName, std::move(succ),
                          std::move(fail));
}

int32_t VixGroupManager::CreatePublicGroup(const Texts& members, const Text& groupName,
                                           CreateSucc succ, Fail fail) {
  return createTypedGroup(getIdentifier(), "Public", members, groupName, std::move(succ),
                          std::move(fail));
}

int32_t VixGroupManager::CreateChatRoomGroup(const Texts& members, const Text& groupName,
                                             CreateSucc succ, Fail fail) {
  return createTypedGroup(getIdentifier(), "ChatRoom", members, groupName, std::move(succ),
                          std::move(fail));
}

int32_t VixGroupManager::CreateAVChatRoomGroup(const Text& groupName, CreateSucc succ, Fail fail) {
  // This call has no member list to offer, so nullopt is passed and the core receives an empty
  // list.
  return createTypedGroup(getIdentifier(), "AVChatRoom", std::nullopt, groupName, std::move(succ),
                          std::move(fail));
}

int32_t VixGroupManager::CreateGroup(const Text& type, const Texts& members, const Text& groupName,
                                     const Text& groupId, CreateSucc succ, Fail fail) {
  // Unlike the typed creators, which turn an absent name into an empty one, this call insists on
  // type, name and id. Members stay optional, and empty texts pass the test.
  if (!type || !groupName || !groupId) {
    failArgs(fail, kCreateArgsText);
    return 0;
  }
  imcore::CreateGroupInfo info;
  info.group_type = *type;
  info.group_name = *groupName;
  info.group_id = *groupId;
  // The list returned by value lives as long as the loop, since a range-for keeps its temporary.
  // Only the member's identifier is set, so the other fields of each entry keep the core's
  // defaults.
  for (const std::string& m : groupApiTexts(members)) {
    imcore::NewGroupMemberInfo n;
    n.member = m;
    info.members.push_back(n);
  }
  auto* cb = new CreateGroupCallbackImpl(std::move(succ), std::move(fail));
  groupManagerOf(getIdentifier()).CreateGroup(info, cb);
  return 0;
}

int32_t VixGroupManager::CreateGroup(const std::shared_ptr<const VixCreateGroupInfo>& record,
                                     CreateSucc succ, Fail fail) {
  // Only the record itself, its type and its name are required. The other optional texts are
  // replaced by empty ones below, so an absent notification and an empty one reach the core alike.
  if (!record || !record->groupType || !record->groupName) {
    failArgs(fail, kCreateInfoText);
    return 0;
  }
  imcore::CreateGroupInfo info;
  info.group_type = *record->groupType;
  info.group_name = *record->groupName;
  // The flag travels beside the option, whose number is copied whether the flag is on or not.
  info.add_option_set = record->setAddOpt();
  info.add_option = static_cast<uint32_t>(record->addOpt);
  info.max_member_num = record->maxMemberNum;
  info.group_id = record->group.value_or("");
  info.notification = record->notification.value_or("");
  info.introduction = record->introduction.value_or("");
  info.face_url = record->faceURL.value_or("");
  info.custom_info = record->customInfo;
  for (const auto& m : record->membersInfo) {
    // One bad entry refuses the whole creation: with three members and the second lacking an
    // identifier, nothing is sent. This works because the adapter is built after the loop, so
    // `fail` still holds the caller's closure here.
    if (!m || !m->member) {
      failArgs(fail, kCreateMemberText);
      return 0;
    }
    imcore::NewGroupMemberInfo n;
    n.member = *m->member;
    // Only role 300 is passed on, and any other role becomes 0: 300 stays 300, while 200 or 400
    // gives 0. The entry is kept and the caller is not told of the change.
    n.role = m->role == kCreatorRoleKept ? static_cast<int32_t>(kCreatorRoleKept) : 0;
    n.custom_info = m->customInfo;
    info.members.push_back(std::move(n));
  }
  auto* cb = new CreateGroupCallbackImpl(std::move(succ), std::move(fail));
  groupManagerOf(getIdentifier()).CreateGroup(info, cb);
  return 0;
}

// ---- lifecycle ----

int32_t VixGroupManager::JoinGroup(const Text& group, const Text& msg, Succ succ, Fail fail) {
  // The check is written out instead of using `groupNil` because both outcomes are logged here.
  if (!group) {
    OrletLog(1, "JoinGroup|1-Begin|Fail|group id is nil");
    failArgs(fail, kGroupNilText);
    return 0;
  }
  OrletLog(1, "JoinGroup|1-Begin|Succ|group id=" + *group);
  // The adapter gets the join event code where the other plain success/failure calls in this class
  // pass 0. An absent message is sent as an empty one.
  auto* cb =
      new NotifyCallbackImpl(std::move(succ), std::move(fail), NotifyCallbackImpl::kJoinGroupEvent);
  groupManagerOf(getIdentifier()).ApplyJoinGroup(*group, msg.value_or(""), cb);
  return 0;
}

int32_t VixGroupManager::QuitGroup(const Text& group, Succ succ, Fail fail) {
  // `groupNil` has already answered `fail` when it returns true, so the caller only has to leave.
  // Answering again would call the closure twice.
  if (groupNil(group, fail)) return 0;
  auto* cb = new NotifyCallbackImpl(std::move(succ), std::move(fail), 0);
  groupManagerOf(getIdentifier()).QuitGroup(*group, cb);
  return 0;
}

int32_t VixGroupManager::DeleteGroup(const Text& group, Succ succ, Fail fail) {
  if (groupNil(group, fail)) return 0;
  auto* cb = new NotifyCallbackImpl(std::move(succ), std::move(fail), 0);
  groupManagerOf(getIdentifier()).DeleteGroup(*group, cb);
  return 0;
}

// ---- queries ----

int32_t VixGroupManager::GetGroupList(GroupListSucc succ, Fail fail) {
  auto* cb = new GroupListCallbackImpl(std::move(succ), std::move(fail));
  groupManagerOf(getIdentifier()).GetGroupList(false, cb);
  return 0;
}

int32_t VixGroupManager::GetGroupInfo(const Texts& groups, GroupListSucc succ, Fail fail) {
  // An absent list is not refused here; it reaches the core as an empty one. `GetGroupMembersInfo`
  // differs and answers `fail` when its list is absent.
  auto* cb = new GroupInfoCallbackImpl(std::move(succ), std::move(fail));
  groupManagerOf(getIdentifier()).GetGroupInfo(groupApiTexts(groups), cb);
  return 0;
}

int32_t VixGroupManager::GetGroupPublicInfo(const Texts& groups, GroupListSucc succ, Fail fail) {
  auto* cb = new GroupInfoCallbackImpl(std::move(succ), std::move(fail));
  groupManagerOf(getIdentifier()).GetGroupPublicInfo(groupApiTexts(groups), cb);
  return 0;
}

int32_t VixGroupManager::GetGroupPublicInfoV2(const Texts& groups, uint64_t flags,
                                              const Texts& custom, GroupListSucc succ, Fail fail) {
  auto* cb = new GroupInfoCallbackImplV2(std::move(succ), std::move(fail));
  // Only the low 32 bits of the flags are passed on: 0x100000080 becomes 0x80. `SearchGroup` sends
  // its flags whole.
  groupManagerOf(getIdentifier())
      .GetGroupPublicInfoV2(groupApiTexts(groups), flags & 0xFFFFFFFFull, groupApiTexts(custom),
                            cb);
  return 0;
}

int32_t VixGroupManager::SearchGroup(const Text& text, uint64_t flags, const Texts& custom,
                                     uint32_t pageIndex, uint32_t pageSize, SearchSucc succ,
                                     Fail fail) {
  if (!text) {
    failArgs(fail, kGroupNilText);
    return 0;
  }
  auto* cb = new GroupInfoListCallbackV2Impl(std::move(succ), std::move(fail));
  // The core takes both page numbers as signed 32-bit values, so they have to stay at or below
  // 2147483647.
  groupManagerOf(getIdentifier())
      .SearchGroup(*text, flags, groupApiTexts(custom), static_cast<int32_t>(pageIndex),
                   static_cast<int32_t>(pageSize), cb);
  return 0;
}

namespace {

// The caller's own membership of `group`, answered through a `Callback` adapter.
template <class Callback>
int32_t getSelfInfo(const std::string& identifier, const VixGroupManager::Text& group,
                    typename Callback::Succ succ, VixGroupManager::Fail fail) {
  if (groupNil(group, fail)) return 0;
  // A missing login is told by the return value alone and neither closure is called, so callers
  // must look at the result as well. The group check comes first: an absent group answers `fail`
  // and returns 0 even when nobody is logged in.
  if (!groupApiLoggedIn()) return VixGroupManager::kNotLoggedIn;
  auto* cb = new Callback(std::move(succ), std::move(fail));
  groupManagerOf(identifier).GetSelfInfo(*group, cb);
  return 0;
}

}  // namespace

int32_t VixGroupManager::GetGroupSelfInfo(const Text& group, SelfSucc succ, Fail fail) {
  // This call and `GetReciveMessageOpt` send the same core request. The adapter type chosen here
  // decides which part of the answer the caller gets and also fixes the type of the success
  // closure.
  return getSelfInfo<GroupSelfCallbackImpl>(getIdentifier(), group, std::move(succ),
                                            std::move(fail));
}

int32_t VixGroupManager::GetReciveMessageOpt(const Text& group, RecvOptSucc succ, Fail fail) {
  return getSelfInfo<GroupRecvMessageOptCallbackImpl>(getIdentifier(), group, std::move(succ),
                                                      std::move(fail));
}

int32_t VixGroupManager::GetGroupMembers(const Text& group, MemberListSucc succ, Fail fail) {
  if (groupNil(group, fail)) return 0;
  auto* cb = new GroupMemberCallbackImpl(std::move(succ), std::move(fail));
  groupManagerOf(getIdentifier()).GetGroupMembers(*group, cb);
  return 0;
}

int32_t VixGroupManager::GetGroupMembersInfo(const Text& group, const Texts& members,
                                             MemberListSucc succ, Fail fail) {
  // Both arguments are required, so an absent list cannot slip through as an empty one. A list
  // that is present but empty is passed on.
  if (!group || !members) {
    failArgs(fail, kGroupMembersText);
    return 0;
  }
  auto* cb = new GroupMemberCallbackImpl(std::move(succ), std::move(fail));
  groupManagerOf(getIdentifier()).GetGroupMembersInfo(*group, *members, cb);
  return 0;
}

int32_t VixGroupManager::GetGroupMembersV2(const Text& group, uint64_t flags, const Texts& custom,
                                           uint64_t nextSeq, MemberPageSucc succ, Fail fail) {
  if (groupNil(group, fail)) return 0;
  // The flags are used twice, once in the adapter to pick the fields of the answer and once in the
  // request below. `nextSeq` is passed on as given, and the answer brings the value that `succ`
  // receives as `next`.
  auto* cb = memberPageCallback(flags, std::move(succ), std::move(fail));
  groupManagerOf(getIdentifier())
      .GetGroupMembersV2(*group, flags, groupApiTexts(custom), nextSeq, cb);
  return 0;
}

int32_t VixGroupManager::GetGroupMembers(const Text& group, uint32_t filter, uint64_t flags,
                                         const Texts& custom, uint64_t nextSeq, MemberPageSucc succ,
                                         Fail fail) {
  if (groupNil(group, fail)) return 0;
  auto* cb = memberPageCallback(flags, std::move(succ), std::move(fail));
  // The filter number is cast to the core's enum as it stands, so the caller has to pass one of
  // that enum's values. Apart from the filter this overload works like `GetGroupMembersV2`.
  groupManagerOf(getIdentifier())
      .GetGroupMembersByFilter(*group, flags, static_cast<imcore::GroupMemRoleFilter>(filter),
                               groupApiTexts(custom), nextSeq, cb);
  return 0;
}

// ---- membership and requests ----

int32_t VixGroupManager::InviteGroupMember(const Text& group, const Texts& members,
                                           MemberResultSucc succ, Fail fail) {
  // Only the group is checked; an absent member list goes to the core as an empty one. The answer
  // comes through an adapter for member results, not through the plain success closure of the
  // other changes.
  if (groupNil(group, fail)) return 0;
  auto* cb = new GroupMemberResultCallbackImpl(std::move(succ), std::move(fail));
  groupManagerOf(getIdentifier()).InviteGroupMember(*group, groupApiTexts(members), cb);
  return 0;
}

int32_t VixGroupManager::DeleteGroupMember(const Text& group, const Texts& members,
                                           MemberResultSucc succ, Fail fail) {
  // The absent reason becomes an empty text in the callee, so both forms of removal share one path
  // and one group check.
  return DeleteGroupMemberWithReason(group, std::nullopt, members, std::move(succ),
                                     std::move(fail));
}

int32_t VixGroupManager::DeleteGroupMemberWithReason(const Text& group, const Text& reason,
                                                     const Texts& members, MemberResultSucc succ,
                                                     Fail fail) {
  if (groupNil(group, fail)) return 0;
  auto* cb = new GroupMemberResultCallbackImpl(std::move(succ), std::move(fail));
  // The core takes the reason after the callback, an order unlike the other calls here.
  groupManagerOf(getIdentifier())
      .DeleteGroupMember(*group, groupApiTexts(members), cb, reason.value_or(""));
  return 0;
}

int32_t VixGroupManager::GetPendencyFromServer(const std::optional<VixGroupPendencyOption>& option,
                                               PendencySucc succ, Fail fail) {
  imcore::GroupPendencyOption o;
  // Without an option the core record keeps its own defaults, so an absent option is a valid
  // request and not a refused one. With one, both fields are overwritten, zeros included.
  if (option) {
    o.start_time = option->timestamp;
    o.count = static_cast<int32_t>(option->numPerPage);
  }
  auto* cb = new GroupGetPendencyCallback(std::move(succ), std::move(fail));
  groupManagerOf(getIdentifier()).GetGroupPendency(o, cb);
  return 0;
}

int32_t VixGroupManager::PendencyReport(uint64_t timestamp, Succ succ, Fail fail) {
  // There is nothing optional to check, so the timestamp goes to the core as given.
  auto* cb = new NotifyCallbackImpl(std::move(succ), std::move(fail), 0);
  groupManagerOf(getIdentifier()).PendencyReport(timestamp, cb);
  return 0;
}

// ---- group information changes ----

namespace {

int32_t modifyBaseField(const std::string& identifier, const std::string& group, uint32_t type,
                        const std::string& text, uint32_t number, VixGroupManager::Succ succ,
                        VixGroupManager::Fail fail) {
  // `text` and `number` are both sent and `type` says which one matters; callers fill the other
  // with a neutral value. A new name goes as type 1 with the name and 0, an add option as type 3
  // with an empty text and its number.
  auto* cb = new NotifyCallbackImpl(std::move(succ), std::move(fail), 0);
  // Every type used here is one the core knows, so it always answers through the adapter.
  groupManagerOf(identifier).ModifyGroupBaseInfo(group, type, text, number, cb);
  return 0;
}

int32_t modifyBaseOption(const std::string& identifier, const imcore::ModifyGroupBaseInfoOption& o,
                         VixGroupManager::Succ succ, VixGroupManager::Fail fail) {
  // Serves changes that do not fit one text or one number. The caller fills the group id and the
  // fields to change, and sets the matching bit in `flags` for the yes/no attributes.
  auto* cb = new NotifyCallbackImpl(std::move(succ), std::move(fail), 0);
  groupManagerOf(identifier).ModifyGroupBaseInfo(o, cb);
  return 0;
}

int32_t modifyMemberField(const std::string& identifier, const std::string& member,
                          const std::string& group, uint32_t type, uint32_t value,
                          VixGroupManager::Succ succ, VixGroupManager::Fail fail) {
  auto* cb = new NotifyCallbackImpl(std::move(succ), std::move(fail), 0);
  // The member comes before the group here and in the core call. Both are plain strings, so
  // swapping them would compile and address the wrong thing.
  groupManagerOf(identifier).ModifyGroupMemberInfo(member, group, type, value, cb);
  return 0;
}

int32_t modifyMemberOption(const std::string& identifier,
                           const imcore::ModifyGroupMemberInfoOption& o, VixGroupManager::Succ succ,
                           VixGroupManager::Fail fail) {
  // The counterpart of `modifyMemberField` for changes that carry a text or a map, for which that
  // helper has no slot.
  auto* cb = new NotifyCallbackImpl(std::move(succ), std::move(fail), 0);
  groupManagerOf(identifier).ModifyGroupMemberInfo(o, cb);
  return 0;
}

}  // namespace

int32_t VixGroupManager::ModifyGroupName(const Text& group, const Text& groupName, Succ succ,
                                         Fail fail) {
  // Only absence is refused. An empty name is passed to the core like any other, and the same
  // holds for the introduction, notification and face URL calls below.
  if (!group || !groupName) {
    failArgs(fail, kGroupNameText);
    return 0;
  }
  return modifyBaseField(getIdentifier(), *group, kBaseName, *groupName, 0, std::move(succ),
                         std::move(fail));
}

int32_t VixGroupManager::ModifyGroupIntroduction(const Text& group, const Text& introduction,
                                                 Succ succ, Fail fail) {
  if (!group || !introduction) {
    failArgs(fail, kIntroductionText);
    return 0;
  }
  return modifyBaseField(getIdentifier(), *group, kBaseIntroduction, *introduction, 0,
                         std::move(succ), std::move(fail));
}

int32_t VixGroupManager::ModifyGroupNotification(const Text& group, const Text& notification,
                                                 Succ succ, Fail fail) {
  if (!group || !notification) {
    failArgs(fail, kNotificationText);
    return 0;
  }
  return modifyBaseField(getIdentifier(), *group, kBaseNotification, *notification, 0,
                         std::move(succ), std::move(fail));
}

int32_t VixGroupManager::ModifyGroupFaceUrl(const Text& group, const Text& url, Succ succ,
                                            Fail fail) {
  if (!group || !url) {
    failArgs(fail, kUrlText);
    return 0;
  }
  return modifyBaseField(getIdentifier(), *group, kBaseFaceUrl, *url, 0, std::move(succ),
                         std::move(fail));
}

int32_t VixGroupManager::ModifyGroupAddOpt(const Text& group, int64_t opt, Succ succ, Fail fail) {
  if (groupNil(group, fail)) return 0;
  // The add option is the one change of this family that uses the number slot, so the text is left
  // empty. The option is narrowed to 32 bits on the way.
  return modifyBaseField(getIdentifier(), *group, kBaseAddOption, "", static_cast<uint32_t>(opt),
                         std::move(succ), std::move(fail));
}

int32_t VixGroupManager::ModifyGroupCustomInfo(const Text& group, const CustomInfo& customInfo,
                                               Succ succ, Fail fail) {
  if (!group || !customInfo) {
    failArgs(fail, kCustomInfoText);
    return 0;
  }
  // No bit of `flags` is set here: the group id and the map are all this call fills in. An empty
  // map is accepted, since only an absent one is refused.
  imcore::ModifyGroupBaseInfoOption o;
  o.group_id = *group;
  o.custom_info = *customInfo;
  return modifyBaseOption(getIdentifier(), o, std::move(succ), std::move(fail));
}

int32_t VixGroupManager::ModifyGroupSearchable(const Text& group, bool searchable, Succ succ,
                                               Fail fail) {
  if (groupNil(group, fail)) return 0;
  imcore::ModifyGroupBaseInfoOption o;
  o.group_id = *group;
  // The bit tells the core which attribute of the record is meant, and the value goes in its own
  // field: true is sent as flags 0x80 with 2, false as flags 0x80 with 1.
  o.flags = kBaseSearchableFlag;
  o.searchable = searchable ? kYes : kNo;
  return modifyBaseOption(getIdentifier(), o, std::move(succ), std::move(fail));
}

int32_t VixGroupManager::ModifyGroupMemberVisible(const Text& group, bool visible, Succ succ,
                                                  Fail fail) {
  if (groupNil(group, fail)) return 0;
  imcore::ModifyGroupBaseInfoOption o;
  o.group_id = *group;
  // Bit and field must be changed together: this call pairs 0x40 with `member_visible`, as
  // `ModifyGroupSearchable` pairs 0x80 with `searchable`.
  o.flags = kBaseMemberVisibleFlag;
  o.member_visible = visible ? kYes : kNo;
  return modifyBaseOption(getIdentifier(), o, std::move(succ), std::move(fail));
}

int32_t VixGroupManager::ModifyGroupOwner(const Text& group, const Text& user, Succ succ,
                                          Fail fail) {
  if (!group || !user) {
    failArgs(fail, kIdsText);
    return 0;
  }
  // The owner has a core call of its own, so neither the base-field helpers nor a type code is
  // involved.
  auto* cb = new NotifyCallbackImpl(std::move(succ), std::move(fail), 0);
  groupManagerOf(getIdentifier()).ModifyGroupOwner(*group, *user, cb);
  return 0;
}

// ---- member information changes ----

int32_t VixGroupManager::ModifyReciveMessageOpt(const Text& group, int64_t opt, Succ succ,
                                                Fail fail) {
  if (groupNil(group, fail)) return 0;
  // As in `getSelfInfo`, a missing login is returned as a code without calling `fail`, and an
  // absent group is answered before that.
  if (!groupApiLoggedIn()) return kNotLoggedIn;
  // The member to change is the SDK's current user, while the request goes out through the bound
  // user's manager. The two are the same person only while this object is bound to the current
  // user.
  return modifyMemberField(getIdentifier(), groupApiCurrentIdentifier(), *group, kMemberRecvOpt,
                           static_cast<uint32_t>(opt), std::move(succ), std::move(fail));
}

int32_t VixGroupManager::ModifyGroupMemberInfoSetRole(const Text& group, const Text& user,
                                                      int64_t role, Succ succ, Fail fail) {
  // Two separate tests give two messages: an absent group answers "group nil", an absent user
  // "group or ids nil". The silence call below uses one test and the second message for both.
  if (groupNil(group, fail)) return 0;
  if (!user) {
    failArgs(fail, kIdsText);
    return 0;
  }
  return modifyMemberField(getIdentifier(), *user, *group, kMemberRole, static_cast<uint32_t>(role),
                           std::move(succ), std::move(fail));
}

int32_t VixGroupManager::ModifyGroupMemberInfoSetSilence(const Text& group, const Text& user,
                                                         uint32_t stime, Succ succ, Fail fail) {
  if (!group || !user) {
    failArgs(fail, kIdsText);
    return 0;
  }
  // The silence value is passed on unchanged in the number slot, with no range check or conversion
  // here.
  return modifyMemberField(getIdentifier(), *user, *group, kMemberSilence, stime, std::move(succ),
                           std::move(fail));
}

int32_t VixGroupManager::ModifyGroupMemberInfoSetNameCard(const Text& group, const Text& user,
                                                          const Text& nameCard, Succ succ,
                                                          Fail fail) {
  if (groupNil(group, fail)) return 0;
  if (!user || !nameCard) {
    failArgs(fail, kIdsNameCardText);
    return 0;
  }
  // A name card is a text, and `modifyMemberField` carries only a number, so the change goes
  // through the option record. The flag 0x08 marks the name card as the field to change; an empty
  // card is allowed and is sent with the same flag.
  imcore::ModifyGroupMemberInfoOption o;
  o.group_id = *group;
  o.member = *user;
  o.flags = kMemberNameCardOptionFlag;
  o.name_card = *nameCard;
  return modifyMemberOption(getIdentifier(), o, std::move(succ), std::move(fail));
}

int32_t VixGroupManager::ModifyGroupMemberInfoSetCustomInfo(const Text& group, const Text& user,
                                                            const CustomInfo& customInfo, Succ succ,
                                                            Fail fail) {
  if (!group || !user || !customInfo) {
    failArgs(fail, kIdsCustomInfoText);
    return 0;
  }
  // As with the group's custom info, `flags` keeps its default and the map carries the change. The
  // map is copied into the record, so the caller's own stays as it was.
  imcore::ModifyGroupMemberInfoOption o;
  o.group_id = *group;
  o.member = *user;
  o.custom_info = *customInfo;
  return modifyMemberOption(getIdentifier(), o, std::move(succ), std::move(fail));
}

}  // namespace orlet
