// The group manager's changes: members in and out, request answers, group information, owner
// and member information.

#include "imcore/src/callbacks.h"
#include "imcore/src/errors.h"
#include "imcore/src/group_manager_proto.h"

namespace imcore {

// A null callback gives false and nothing else happens. Otherwise `cb` gets `Fail` with
// `err::kUnknown` on the calling thread before the method returns, so true means that `cb` has
// been answered, not that anyone was invited. The member list is not examined; an empty one gets
// the same answer.
bool GroupManager::InviteGroupMember(const std::string& group_id,
                                     const std::vector<std::string>& members,
                                     IGroupMemberResultCallback* cb) {
  if (!cb) return false;
  cb->Fail(err::kUnknown, err::kUnknownText);
  return true;
}

// Keeps the contract of `InviteGroupMember`: false for a null callback, otherwise `Fail` in place
// and true.
bool GroupManager::DeleteGroupMember(const std::string& group_id,
                                     const std::vector<std::string>& members,
                                     IGroupMemberResultCallback* cb, const std::string& reason) {
  if (!cb) return false;
  cb->Fail(err::kUnknown, err::kUnknownText);
  return true;
}

// The callback is optional here: with null the method still returns true and nobody is told. The
// outcome is found in `cb`, not in the return value.
bool GroupManager::HandleJoinRequest(const std::string& group_id, const std::string& from_user,
                                     const std::string& msg, const std::string& extra,
                                     uint32_t decision, uint64_t msg_key, const std::string& auth,
                                     IGroupNotifyCallback* cb) {
  if (cb) cb->Fail(err::kUnknown, err::kUnknownText);
  return true;
}

// Answers as `HandleJoinRequest` does, whatever the decision value.
bool GroupManager::HandleInviteRequest(const std::string& group_id, const std::string& from_user,
                                       const std::string& msg, const std::string& extra,
                                       uint32_t decision, uint64_t msg_key,
                                       const std::string& auth, IGroupNotifyCallback* cb) {
  if (cb) cb->Fail(err::kUnknown, err::kUnknownText);
  return true;
}

bool GroupManager::ModifyGroupBaseInfo(const std::string& group_id, uint32_t type,
                                       const std::string& text, uint32_t number,
                                       IGroupNotifyCallback* cb) {
  // Types 1 to 5 are accepted. For 0 or 6 the result is false and `cb` is left uncalled, so a
  // caller that gets false must not wait for an answer.
  if (type < 1 || type > 5) return false;
  if (cb) cb->Fail(err::kUnknown, err::kUnknownText);
  return true;
}

// This form has no type to check, so it returns true for every option.
bool GroupManager::ModifyGroupBaseInfo(const ModifyGroupBaseInfoOption& option,
                                       IGroupNotifyCallback* cb) {
  if (cb) cb->Fail(err::kUnknown, err::kUnknownText);
  return true;
}

bool GroupManager::ModifyGroupOwner(const std::string& group_id, const std::string& new_owner,
                                    IGroupNotifyCallback* cb) {
  if (cb) cb->Fail(err::kUnknown, err::kUnknownText);
  return true;
}

bool GroupManager::ModifyGroupMemberInfoByTinyId(uint64_t tiny_id, const std::string& group_id,
                                                 uint32_t type, uint32_t value,
                                                 IGroupNotifyCallback* cb) {
  // The range is 1 to 3 here, narrower than for group information; type 4 returns false without
  // calling `cb`.
  if (type < 1 || type > 3) return false;
  if (cb) cb->Fail(err::kUnknown, err::kUnknownText);
  return true;
}

bool GroupManager::ModifyGroupMemberInfo(const std::string& member, const std::string& group_id,
                                         uint32_t type, uint32_t value, IGroupNotifyCallback* cb) {
  // Same range as the tiny-id form, so both ways of naming a member refuse the same types.
  if (type < 1 || type > 3) return false;
  if (cb) cb->Fail(err::kUnknown, err::kUnknownText);
  return true;
}

// Returns true without a range check, unlike the two forms above that take a type.
bool GroupManager::ModifyGroupMemberInfo(const ModifyGroupMemberInfoOption& option,
                                         IGroupNotifyCallback* cb) {
  if (cb) cb->Fail(err::kUnknown, err::kUnknownText);
  return true;
}

}  // namespace imcore
