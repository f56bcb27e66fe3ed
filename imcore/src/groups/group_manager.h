#pragma once
// The group operations of one user: join, quit, dismiss, the message-sequence read, member lists
// and information reads, and the changes (members in and out, request answers, information,
// owner, member information; group_manager_change.cc). Each direct operation builds one
// command's ReqBody, hands it to the user's SSO request with a closure of its own (copies of
// command, group id and callback; never the manager) and returns true; the reply handler decodes
// the RspBody and answers once (the frame: group_request.h).
//
// Reply handling of the frame, in order: "ApiCall(%s) done."; a body that does not parse fails
// with 6001 and the family's text ("parse resp failed"; "ParseFromArray failed" for the sequence
// read); a non-zero `result.code` fails with the server's code and text (through the error
// translation, except for the sequence read); otherwise the operation's success steps run and
// `Done` is called. A transport failure reaches `Fail` unchanged (6014 after logout, before the
// call returns). A null callback drops the outcome.
//
// Custom data travels as repeated GroupOpenAppDefinedData: a map goes out one entry per key in
// key order; coming in, the first value of a repeated key wins.
//
// Threads: operations from any thread; replies on the environment's callback thread (the main
// loop). The manager holds only its owner's identifier and takes no lock.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "imcore/src/groups/group_info.h"
#include "imcore/src/user_parts.h"
#include "proto/imcore/group_open_app_defined_data.pb.h"

namespace imcore {

class IGroupNotifyCallback;
class ICreateGroupCallback;
class IGroupListCallback;
class IGroupMemberCallback;
class IGroupMemberCallbackV2;
class IGroupInfoListCallback;
class IGroupInfoListCallbackV2;
class IGroupMemberResultCallback;
class IGroupGetPendencyCallback;

using GroupCustomData = google::protobuf::RepeatedPtrField<
    morvane::im::group_open::app_defined_data::GroupOpenAppDefinedData>;

void CustomInfoFromPb(const GroupCustomData& in, std::map<std::string, std::string>* out);
void CustomInfoToPb(const std::map<std::string, std::string>& in, GroupCustomData* out);

// Pages of one member listing at most; a cursor that never returns to 0 ends there.
inline constexpr size_t kMaxMemberPages = 10000;

// The full member list of `group_id` from cursor `next`, appending to `members`; see
// `GroupManager::GetGroupMembers`.
bool GetGroupMemberListImpl(const std::string& identifier, const std::string& group_id,
                            uint64_t next, std::vector<MemberInfo> members,
                            IGroupMemberCallback* cb);

class GroupManager final : public IGroupManager {
 public:
  static constexpr const char* kApplyJoinCmd = "group_open_svc.apply_join_group";
  static constexpr const char* kQuitCmd = "group_open_svc.quit_group";
  static constexpr const char* kDestroyCmd = "group_open_svc.destroy_group";
  static constexpr const char* kGetInfoCmd = "group_open_svc.get_group_info";
  static constexpr const char* kCreateCmd = "group_open_svc.create_group";
  static constexpr const char* kListCmd = "group_open_tcp_svc.get_group_list";
  static constexpr const char* kInviteCmd = "group_open_svc.invite_join_group_member";
  static constexpr const char* kDeleteMemberCmd = "group_open_svc.delete_group_member";
  static constexpr const char* kHandleJoinCmd = "group_open_svc.handle_apply_join_group_request";
  static constexpr const char* kHandleInviteCmd = "group_open_svc.handle_invite_join_group_request";
  static constexpr const char* kModifyBaseInfoCmd = "group_open_svc.modify_group_base_info";
  static constexpr const char* kChangeOwnerCmd = "group_open_svc.change_group_owner";
  static constexpr const char* kModifyMemberInfoCmd = "group_open_svc.modify_group_member_info";
  static constexpr int32_t kGroupSessionType = 2;

  using OnSuccess = std::function<void()>;
  using OnFailure = std::function<void(int32_t code, const std::string& text)>;

  explicit GroupManager(std::string identifier) : identifier_(std::move(identifier)) {}
  const std::string& identifier() const { return identifier_; }

  // Creates a group (a task: members converted to tiny ids first); `Done` gets the id the
  // service returns. The first form makes members of the identifiers with role 0.
  bool CreateGroup(const std::string& type, const std::vector<std::string>& members,
                   const std::string& name, ICreateGroupCallback* cb);
  bool CreateGroup(const CreateGroupInfo& info, ICreateGroupCallback* cb);
  // The joined groups (a task); `seq_only` asks only for what the sequence check needs.
  bool GetGroupList(bool seq_only, IGroupListCallback* cb);
  // Joins `group_id` with the application text `msg` (may be empty). A join the service accepts
  // (`apply_status` 0) also starts the group's long polling (a key given) or reads its
  // sequences; a join awaiting approval ends `Done` without either.
  bool ApplyJoinGroup(const std::string& group_id, const std::string& msg,
                      IGroupNotifyCallback* cb);
  // Leaves the group: its session and stored messages are deleted, its caches forgotten and
  // its long polling stopped.
  bool QuitGroup(const std::string& group_id, IGroupNotifyCallback* cb);
  // Dismisses the group: long polling stopped, caches forgotten, the session kept.
  bool DeleteGroup(const std::string& group_id, IGroupNotifyCallback* cb);
  // Reads the group's latest message sequence and the user's read sequence into the group
  // sequence cache (and the store when they moved).
  bool GetMsgSeq(const std::string& group_id, OnSuccess on_success, OnFailure on_failure) override;

  // Member lists over sub-command 0x2. Each page's tiny ids are converted; members the
  // conversion does not resolve are left out. The full list takes its filter from the
  // joined-group cache's member settings and pages until a cursor of 0 (one `Done` with every
  // member in page order); a cursor met twice, or more than `kMaxMemberPages` pages, fails with
  // 6001 "parse response failed". A later page's failure discards what was collected.
  bool GetGroupMembers(const std::string& group_id, IGroupMemberCallback* cb);
  // One page from cursor `next`; `Done` gets the reply's next cursor. Tags go out as keys only.
  bool GetGroupMembersV2(const std::string& group_id, uint64_t flags,
                         const std::vector<std::string>& custom_tags, uint64_t next,
                         IGroupMemberCallbackV2* cb);
  bool GetGroupMembersByFilter(const std::string& group_id, uint64_t flags,
                               GroupMemRoleFilter role_filter,
                               const std::vector<std::string>& custom_tags, uint64_t next,
                               IGroupMemberCallbackV2* cb);
  // One request from the option (its flags, roles and keys, no cursor); a reply naming a next
  // cursor goes on with the same filter from there, ending in one `Done` with every member.
  bool GetGroupMembersInfo(const GetGroupMemInfoOption& option, IGroupMemberCallback* cb);

  // Tasks on the user's task queue (results on the main thread): the own membership, chosen
  // members, and the information of a list of groups with the cache's group settings.
  bool GetSelfInfo(const std::string& group_id, IGroupMemberCallback* cb);
  bool GetGroupMembersInfo(const std::string& group_id, const std::vector<std::string>& members,
                           IGroupMemberCallback* cb);
  bool GetGroupInfo(const std::vector<std::string>& group_ids, IGroupInfoListCallback* cb);
  // The information of groups with the option's own flags and keys, sent at once. For several
  // groups an item with its own error is left out, for one it fails with the item's code and
  // text; none left: 6003. The owners are converted; when that fails the records still arrive,
  // owners empty.
  bool GetGroupBaseInfo(const GetGroupBaseInfoOption& option, IGroupInfoListCallback* cb);
  // Public information of groups with the given selector: any group's own failure fails the
  // whole query, as does the conversion of owners and last senders; no group is 6003.
  bool GetGroupPublicInfoV2(const std::vector<std::string>& group_ids, uint64_t flags,
                            const std::vector<std::string>& custom_keys,
                            IGroupInfoListCallback* cb);
  // The same with the joined-group cache's group settings.
  bool GetGroupPublicInfo(const std::vector<std::string>& group_ids, IGroupInfoListCallback* cb);
  // One page of the groups whose names contain `text` (a task; results on the main thread).
  bool SearchGroup(const std::string& text, uint64_t flags,
                   const std::vector<std::string>& custom_keys, int32_t page_index,
                   int32_t page_size, IGroupInfoListCallbackV2* cb);

  // ---- changes ----
  // Members in and out: identifiers are converted to tiny ids first (those that do not convert
  // take no part). The invitation's `Done` lists the service's per-member results in reply
  // order; the removal's lists every converted member once (ascending tiny id, the later
  // identifier of a shared tiny id) with status 1. A null callback returns false, nothing sent.
  bool InviteGroupMember(const std::string& group_id, const std::vector<std::string>& members,
                         IGroupMemberResultCallback* cb);
  bool DeleteGroupMember(const std::string& group_id, const std::vector<std::string>& members,
                         IGroupMemberResultCallback* cb, const std::string& reason);
  // Answers a request to join (`HandleJoinRequest`) or an invitation (`HandleInviteRequest`)
  // from `from_user`: `decision` 1 accepts, 0 refuses; `msg_key` is the notice's key (0 for a
  // pending request), `auth` the request's auth bytes. A requester without a tiny id fails
  // 6011 "to user invalid" and sends nothing.
  bool HandleJoinRequest(const std::string& group_id, const std::string& from_user,
                         const std::string& msg, const std::string& extra, uint32_t decision,
                         uint64_t msg_key, const std::string& auth, IGroupNotifyCallback* cb);
  bool HandleInviteRequest(const std::string& group_id, const std::string& from_user,
                           const std::string& msg, const std::string& extra, uint32_t decision,
                           uint64_t msg_key, const std::string& auth, IGroupNotifyCallback* cb);
  // Pending requests (tasks on the user's task queue, results on the main thread, a null
  // callback drops them): one page from `option`, and the read time reported.
  bool GetGroupPendency(const GroupPendencyOption& option, IGroupGetPendencyCallback* cb);
  bool PendencyReport(uint64_t read_time, IGroupNotifyCallback* cb);
  // One field of the group's information: type 1 name, 2 introduction, 3 add option (the
  // number), 4 notification, 5 face URL; other types return false and never call back.
  bool ModifyGroupBaseInfo(const std::string& group_id, uint32_t type, const std::string& text,
                           uint32_t number, IGroupNotifyCallback* cb);
  // The fields the option's flags select, its custom entries and the visibility and
  // searchability attributes. Always true.
  bool ModifyGroupBaseInfo(const ModifyGroupBaseInfoOption& option, IGroupNotifyCallback* cb);
  // Hands the group to `new_owner` (an identifier the service must know: 6011 "invalid user"
  // otherwise, nothing sent); on success the joined-group cache learns the owner before `Done`.
  bool ModifyGroupOwner(const std::string& group_id, const std::string& new_owner,
                        IGroupNotifyCallback* cb);
  // One field of a member: type 1 receive option, 2 role, 3 silence time; other types return
  // false, send nothing and never call back. The user's own receive option reaches the
  // joined-group cache after the service accepted it.
  bool ModifyGroupMemberInfoByTinyId(uint64_t tiny_id, const std::string& group_id, uint32_t type,
                                     uint32_t value, IGroupNotifyCallback* cb);
  // The same by identifier (the user's own needs no conversion).
  bool ModifyGroupMemberInfo(const std::string& member, const std::string& group_id, uint32_t type,
                             uint32_t value, IGroupNotifyCallback* cb);
  // The fields the option's flags select and its custom entries; the whole option reaches the
  // joined-group cache when it is the user's own and carries the receive option (0x1).
  bool ModifyGroupMemberInfo(const ModifyGroupMemberInfoOption& option, IGroupNotifyCallback* cb);

 private:
  std::string identifier_;
};

}  // namespace imcore
