#pragma once
// The client's group interface: create, dismiss, join and quit groups, invite and remove
// members, read and acknowledge pending requests, read groups, members and the own
// membership, search public groups and change group and member information. Each method checks
// its arguments (6017 with a fixed text to `fail` before returning, nothing started), converts
// them, wraps `succ` and `fail` in one callback adapter and starts the operation of the bound
// user's core group manager; it returns 0 at once and the outcome reaches one of the two
// callbacks later, on the main loop (6014 before returning for a user no longer logged in).
// `GetGroupSelfInfo`, `GetReciveMessageOpt` and `ModifyReciveMessageOpt` return 2, calling
// neither block, when the SDK has no current user (their group check comes first).
//
// Absent arguments are `std::nullopt`; yes/no attributes travel as 2 (yes) and 1 (no); custom
// information maps keys to value bytes (zero bytes kept).
//
// An instance is bound to the user current when it was obtained and keeps nothing else.
// Threads: any caller thread; no lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orlet/VixGroupRecords.h"
#include "orlet/VixRecords.h"

namespace orlet {

class VixGroupManager {
 public:
  using Succ = std::function<void()>;
  using Fail = std::function<void(int32_t code, const std::string& msg)>;
  using CreateSucc = std::function<void(const std::string& groupId)>;
  using MemberResultSucc = std::function<void(const std::vector<VixGroupMemberResult>&)>;
  using GroupListSucc = std::function<void(const std::vector<VixGroupInfo>&)>;
  using SearchSucc = std::function<void(uint64_t total, const std::vector<VixGroupInfo>&)>;
  using MemberListSucc = std::function<void(const std::vector<VixGroupMemberInfo>&)>;
  using SelfSucc = std::function<void(const VixGroupMemberInfo&)>;
  using RecvOptSucc = std::function<void(int64_t opt)>;
  using MemberPageSucc =
      std::function<void(uint64_t nextSeq, const std::vector<VixGroupMemberInfo>&)>;
  using PendencySucc =
      std::function<void(const VixGroupPendencyMeta&, const std::vector<VixGroupPendencyItem>&)>;
  using Texts = std::optional<std::vector<std::string>>;
  using Text = std::optional<std::string>;
  using CustomInfo = std::optional<std::map<std::string, std::string>>;

  // The result of the three methods that need a logged-in user when nobody is.
  static constexpr int32_t kNotLoggedIn = 2;

  // The shared manager's `groupManager`: a new instance bound to its current user.
  static std::shared_ptr<VixGroupManager> sharedInstance();

  int32_t setUser(const VixInnerUser& user) {
    user_ = user;
    return 0;
  }
  std::string getIdentifier() const { return user_.identifier; }

  // ---- creation ----
  // Typed creation: no check; an absent member list or name is empty.
  int32_t CreatePrivateGroup(const Texts& members, const Text& groupName, CreateSucc succ,
                             Fail fail);
  int32_t CreatePublicGroup(const Texts& members, const Text& groupName, CreateSucc succ,
                            Fail fail);
  int32_t CreateChatRoomGroup(const Texts& members, const Text& groupName, CreateSucc succ,
                              Fail fail);
  int32_t CreateAVChatRoomGroup(const Text& groupName, CreateSucc succ, Fail fail);
  // Type, name and id are required; every listed member joins with role 0.
  int32_t CreateGroup(const Text& type, const Texts& members, const Text& groupName,
                      const Text& groupId, CreateSucc succ, Fail fail);
  // From a record: `groupType` and `groupName` required, every member needs `member`; only
  // role 300 is passed on (any other role becomes 0).
  int32_t CreateGroup(const std::shared_ptr<const VixCreateGroupInfo>& info, CreateSucc succ,
                      Fail fail);

  // ---- lifecycle, membership and requests ----
  // An absent message is sent empty. Reports the join event (9) and logs its steps.
  int32_t JoinGroup(const Text& group, const Text& msg, Succ succ, Fail fail);
  int32_t QuitGroup(const Text& group, Succ succ, Fail fail);
  int32_t DeleteGroup(const Text& group, Succ succ, Fail fail);
  int32_t InviteGroupMember(const Text& group, const Texts& members, MemberResultSucc succ,
                            Fail fail);
  int32_t DeleteGroupMember(const Text& group, const Texts& members, MemberResultSucc succ,
                            Fail fail);
  int32_t DeleteGroupMemberWithReason(const Text& group, const Text& reason, const Texts& members,
                                      MemberResultSucc succ, Fail fail);
  // Without an option: the page at start time 0 with 0 requests.
  int32_t GetPendencyFromServer(const std::optional<VixGroupPendencyOption>& option,
                                PendencySucc succ, Fail fail);
  int32_t PendencyReport(uint64_t timestamp, Succ succ, Fail fail);

  // ---- queries ----
  int32_t GetGroupList(GroupListSucc succ, Fail fail);
  int32_t GetGroupInfo(const Texts& groups, GroupListSucc succ, Fail fail);
  int32_t GetGroupPublicInfo(const Texts& groups, GroupListSucc succ, Fail fail);
  // Only the low 32 bits of `flags` are passed on.
  int32_t GetGroupPublicInfoV2(const Texts& groups, uint64_t flags, const Texts& custom,
                               GroupListSucc succ, Fail fail);
  int32_t SearchGroup(const Text& text, uint64_t flags, const Texts& custom, uint32_t pageIndex,
                      uint32_t pageSize, SearchSucc succ, Fail fail);
  int32_t GetGroupSelfInfo(const Text& group, SelfSucc succ, Fail fail);
  int32_t GetReciveMessageOpt(const Text& group, RecvOptSucc succ, Fail fail);
  int32_t GetGroupMembers(const Text& group, MemberListSucc succ, Fail fail);
  int32_t GetGroupMembersInfo(const Text& group, const Texts& members, MemberListSucc succ,
                              Fail fail);
  // One page; each record carries `member` and `customInfo`, and `joinTime` (flags 0x1),
  // `role` (0x8), `silentUntil` (0x10) and `nameCard` (0x20) as the flags ask.
  int32_t GetGroupMembersV2(const Text& group, uint64_t flags, const Texts& custom,
                            uint64_t nextSeq, MemberPageSucc succ, Fail fail);
  // The same, filtered by role class (a bit word).
  int32_t GetGroupMembers(const Text& group, uint32_t filter, uint64_t flags, const Texts& custom,
                          uint64_t nextSeq, MemberPageSucc succ, Fail fail);

  // ---- group information changes ----
  int32_t ModifyGroupName(const Text& group, const Text& groupName, Succ succ, Fail fail);
  int32_t ModifyGroupIntroduction(const Text& group, const Text& introduction, Succ succ,
                                  Fail fail);
  int32_t ModifyGroupNotification(const Text& group, const Text& notification, Succ succ,
                                  Fail fail);
  int32_t ModifyGroupFaceUrl(const Text& group, const Text& url, Succ succ, Fail fail);
  int32_t ModifyGroupAddOpt(const Text& group, int64_t opt, Succ succ, Fail fail);
  int32_t ModifyGroupCustomInfo(const Text& group, const CustomInfo& customInfo, Succ succ,
                                Fail fail);
  int32_t ModifyGroupSearchable(const Text& group, bool searchable, Succ succ, Fail fail);
  int32_t ModifyGroupMemberVisible(const Text& group, bool visible, Succ succ, Fail fail);
  int32_t ModifyGroupOwner(const Text& group, const Text& user, Succ succ, Fail fail);

  // ---- member information changes ----
  // The current user's own receive option.
  int32_t ModifyReciveMessageOpt(const Text& group, int64_t opt, Succ succ, Fail fail);
  int32_t ModifyGroupMemberInfoSetRole(const Text& group, const Text& user, int64_t role, Succ succ,
                                       Fail fail);
  int32_t ModifyGroupMemberInfoSetSilence(const Text& group, const Text& user, uint32_t stime,
                                          Succ succ, Fail fail);
  int32_t ModifyGroupMemberInfoSetNameCard(const Text& group, const Text& user,
                                           const Text& nameCard, Succ succ, Fail fail);
  int32_t ModifyGroupMemberInfoSetCustomInfo(const Text& group, const Text& user,
                                             const CustomInfo& customInfo, Succ succ, Fail fail);

 private:
  VixInnerUser user_;
};

}  // namespace orlet
