// The group manager's changes: members in and out, request answers, group information, owner
// and member information. Every operation sends one command through the group request frame;
// those naming users convert identifiers to tiny ids first. The closures hold copies and the
// owner's identifier; the user is found again when a reply needs it (a user gone by then is the
// null user, whose cache hand-over does nothing).

#include <list>
#include <map>

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/groups/group_request.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/utils.h"
#include "proto/imcore/change_group_owner.pb.h"
#include "proto/imcore/delete_group_member.pb.h"
#include "proto/imcore/handle_apply_join_group_member_request.pb.h"
#include "proto/imcore/handle_invite_join_group_request.pb.h"
#include "proto/imcore/invite_join_group_member.pb.h"
#include "proto/imcore/modify_group_base_info.pb.h"
#include "proto/imcore/modify_group_member_info.pb.h"

namespace imcore {

namespace {

namespace invite_pb = morvane::im::im_service::invite_join_group_member;
namespace delete_member_pb = morvane::im::im_service::delete_group_member;
namespace handle_join_pb = morvane::im::im_service::handle_apply_join_group_member_request;
namespace handle_invite_pb = morvane::im::im_service::handle_invite_join_group_request;
namespace base_info_pb = morvane::im::im_service::modify_group_base_info;
namespace owner_pb = morvane::im::im_service::change_group_owner;
namespace member_info_pb = morvane::im::im_service::modify_group_member_info;

using ChangeFail = std::function<void(int32_t, const std::string&)>;

// Both checks for a user the converter does not know fail with this one code. Only the text tells
// them apart: request answers use the first, owner and member changes the second.
constexpr int32_t kInvalidUser = err::kUserNotExist;
constexpr const char* kHandleToUserInvalidText = "to user invalid";
constexpr const char* kInvalidUserText = "invalid user";

// Converts `identifiers` (each whole, in order, duplicates kept) to tiny ids with the owner's
// converter, in the owner's own account system. A user without a converter (logged out) fails
// 6014 at once.
void ConvertForChange(const std::string& owner, const std::vector<std::string>& identifiers,
                      IdCvt::Succ succ, IdCvt::Fail fail) {
  // The pointer is used without a null test. This relies on the lookup giving the null user, not a
  // null pointer, for an owner who has gone.
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(owner);
  IdCvt* cvt = user->GetIdCvt();
  // The failure is called inside this very call, so a callback can hear it before the manager's
  // method has returned to its caller.
  if (!cvt) {
    if (fail) fail(err::kNotLogin, err::kNotLoginText);
    return;
  }
  const VixUser self = user->GetLoginUser();
  // Each entry starts from the owner's own record, so the caller gives bare identifiers and the
  // account data comes from `self`.
  std::list<VixUser> in;
  for (const std::string& id : identifiers) in.push_back(MakeUser(self, id, 0));
  cvt->UserIdToTinyId(in, std::move(succ), std::move(fail));
}

// The same, the failure of the conversion logged under `op` before `fail` (if any) hears it.
void ConvertForChange(const std::string& owner, const std::vector<std::string>& identifiers,
                      const char* op, IdCvt::Succ succ, ChangeFail fail) {
  // The closure keeps `op` as a bare pointer and may run after this function returns. Callers must
  // pass a string that lasts, such as the literals used in this file.
  ConvertForChange(owner, identifiers, std::move(succ),
                   [op, fail](int32_t code, const std::string& text) {
                     IMLOG(kLogInfo, "%s UserIdToTinyId failed:%d", op, code);
                     if (fail) fail(code, text);
                   });
}

// Converts the one user `who` and calls `send` with the tiny id; a user the converter does not
// know fails "invalid user". `log_done` logs the conversion's end first.
void ConvertOneForChange(const std::string& owner, const std::string& who, const char* op,
                         bool log_done, IGroupNotifyCallback* cb,
                         std::function<void(uint64_t tinyid)> send) {
  // `who` is copied for the log line, and `cb` is kept as a plain pointer. The callback object
  // must therefore stay alive until the conversion, and the request that follows it, have been
  // answered.
  auto on_converted = [who, op, log_done, cb, send](const std::list<VixUser>& users) {
    if (log_done) IMLOG(kLogInfo, "%s UserIdToTinyId done", op);
    // An empty list is a successful conversion that found nobody, so it arrives here and not
    // through the failure path. Without this test `front()` would read from an empty list.
    if (users.empty()) {
      IMLOG(kLogError, "%s invalid user: %s", op, who.c_str());
      if (cb) cb->Fail(kInvalidUser, kInvalidUserText);
      return;
    }
    // One identifier went in, so the first entry is the one asked for. Everything still to be
    // done, building and sending the request, belongs to `send`.
    send(users.front().tinyid);
  };
  // A failed conversion goes to the callback through NotifyFailOf, and `send` is then not called.
  // The five-argument call picks the overload that also logs the failure under `op`.
  ConvertForChange(owner, {who}, op, on_converted, NotifyFailOf(cb));
}

// Sends `call`; the notify callback (when there is one) hears Done or the failure.
template <typename Rsp>
void SendNotifyRequest(const std::string& owner, const GroupCall& call, IGroupNotifyCallback* cb) {
  // Nothing in the reply body is passed on. `Rsp` cannot be deduced from the arguments, so each
  // caller has to name the reply type itself.
  SendGroupRequest<Rsp>(
      owner, call,
      [cb](const Rsp&) {
        if (cb) cb->Done();
      },
      NotifyFailOf(cb));
}

// Invites (or removes) `members`, converted first: `add` puts one tiny id in the request's
// sub-command, `fill` completes it, `results` makes the per-member answer from the reply and the
// converted tiny ids.
template <typename Req, typename Rsp, typename Add, typename Fill, typename Results>
void ChangeMembers(const std::string& owner, const char* op, const char* cmd,
                   const std::string& group_id, const std::vector<std::string>& members,
                   IGroupMemberResultCallback* cb, Add add, Fill fill, Results results) {
  // Everything is captured by value because the conversion may end after ChangeMembers has
  // returned. `cb` is called further down without a null test, so the public methods must turn
  // away a null callback first, as both do.
  auto on_converted = [owner, op, cmd, group_id, cb, add, fill,
                       results](const std::list<VixUser>& users) {
    IMLOG(kLogInfo, "%s UserIdToTinyId done", op);
    Req req;
    // The sub-command number and the message filled below belong together: 1 goes with subcmd_0x1.
    // Changing one without the other would send a body that does not match its number.
    req.set_subcmd(1);
    auto* sub = req.mutable_subcmd_0x1();
    sub->set_group_id(group_id);
    // The table remembers which identifier each tiny id came from, so that results can be given in
    // the caller's terms. A user the converter returns twice, say as 7 and 7, is added to the
    // request twice but has one row here.
    std::map<uint64_t, std::string> table;
    for (const VixUser& u : users) {
      IMLOG(kLogDebug, "%s UserIdToTinyId get: %s", op, u.ToString().c_str());
      table[u.tinyid] = u.identifier;
      add(sub, u.tinyid);
    }
    // `fill` has to run before the body is serialized a few lines down. The serialized string is a
    // snapshot, and fields set after it would not be sent.
    fill(sub);
    GroupCall call;
    call.cmd = cmd;
    call.body = req.SerializeAsString();
    // The table is copied into the closure, since the local one is gone when the reply comes.
    // `results` works from that copy, and its list is what Done receives.
    auto on_ok = [table, cb, results](const Rsp& rsp) { cb->Done(results(rsp, table)); };
    SendGroupRequest<Rsp>(owner, call, on_ok,
                          [cb](int32_t code, const std::string& text) { cb->Fail(code, text); });
  };
  // The conversion's failure and the request's failure reach the same Fail, so the caller cannot
  // tell from the call which of the two steps ended it.
  ConvertForChange(owner, members, op, on_converted,
                   [cb](int32_t code, const std::string& text) { cb->Fail(code, text); });
}

// The reply logs of a call that shows its reply bytes.
void LogReplyHex(GroupCall* call) {
  // The command is copied out of `call` at this moment, so `call->cmd` must be set before this
  // function is called. The copy also lets the log run after the caller's local GroupCall is gone.
  call->on_reply_log = [cmd = call->cmd](const std::string& reply) {
    IMLOG(kLogInfo, "ApiCall(%s) done.", cmd.c_str());
    IMLOG(kLogDebug, "cmd: %s|rsp: %s", cmd.c_str(), ToHexString(reply).c_str());
  };
}

// Answers one pending request or notice: the requester converted, then all seven fields sent.
template <typename Req, typename Rsp>
void HandleRequestImpl(const std::string& owner, const char* op, const char* cmd, bool log_reply,
                       const std::string& group_id, const std::string& from_user,
                       const std::string& msg, const std::string& extra, uint32_t decision,
                       uint64_t msg_key, const std::string& auth, IGroupNotifyCallback* cb) {
  // `cmd` becomes a string of its own for the closure, so it need not outlive this call. The
  // strings taken by reference are copied too, because the answer is built only once the
  // conversion has ended.
  auto on_converted = [owner, cmd = std::string(cmd), log_reply, group_id, from_user, msg, extra,
                       decision, msg_key, auth, cb](const std::list<VixUser>& users) {
    // No tiny id means there is nobody to answer. The request is not sent, and a callback, if
    // given, hears "to user invalid".
    if (users.empty()) {
      IMLOG(kLogError, "UserIdToTinyId failed: %s", from_user.c_str());
      if (cb) cb->Fail(kInvalidUser, kHandleToUserInvalidText);
      return;
    }
    Req req;
    req.set_subcmd(1);
    auto* sub = req.mutable_subcmd_0x1();
    sub->set_group_id(group_id);
    // Only `from_user` was converted, so the first entry is the requester.
    sub->set_from_tinyid(users.front().tinyid);
    sub->set_decision(decision);
    sub->set_auth(auth);
    sub->set_msg_key(msg_key);
    sub->set_handled_msg(msg);
    sub->set_extra_text(extra);
    GroupCall call;
    call.cmd = cmd;
    call.body = req.SerializeAsString();
    // The request bytes are logged for both kinds of answer, while `log_reply` governs the reply
    // bytes alone.
    IMLOG(kLogDebug, "cmd: %s|req: %s", call.cmd.c_str(), ToHexString(call.body).c_str());
    if (log_reply) LogReplyHex(&call);
    SendNotifyRequest<Rsp>(owner, call, cb);
  };
  // A null `cb` is allowed on this path: the closure tests it before failing, and the send helper
  // tests it before Done.
  ConvertForChange(owner, {from_user}, op, on_converted, NotifyFailOf(cb));
}

// The user's own record as it stands now (the null user's is empty).
VixUser OwnRecord(const std::string& owner) {
  // The record is returned by value on purpose. The shared pointer from GetUserImp is a temporary
  // that ends with this statement, so a reference into the user could be left dangling.
  return IMCoreCtx::GetInstance().GetUserImp(owner)->GetLoginUser();
}

}  // namespace

// ---- members in and out ----

bool GroupManager::InviteGroupMember(const std::string& group_id,
                                     const std::vector<std::string>& members,
                                     IGroupMemberResultCallback* cb) {
  // False means that nothing was started. True says only that the conversion was begun; the
  // outcome, even a failure met at once, is told through `cb`.
  if (!cb) return false;
  ChangeMembers<invite_pb::ReqBody, invite_pb::RspBody>(
      identifier_, "InviteGroupMember", kInviteCmd, group_id, members, cb,
      [](auto* sub, uint64_t tinyid) { sub->add_members()->set_member_tinyid(tinyid); },
      [](auto*) {},
      [](const invite_pb::RspBody& rsp, const std::map<uint64_t, std::string>& table) {
        // The reply names members by tiny id, and the table turns them back into identifiers. With
        // a as 7 and b as 8, a reply naming 7 with result 1 and an unknown 9 gives the single
        // entry a with status 1. A member the reply leaves out has no entry.
        std::vector<GroupMemberResult> results;
        for (const auto& m : rsp.subcmd_0x1().joined_members()) {
          auto it = table.find(m.member_tinyid());
          if (it == table.end()) continue;
          GroupMemberResult r;
          r.member = it->second;
          r.status = m.member_result();
          results.push_back(std::move(r));
        }
        return results;
      });
  return true;
}

bool GroupManager::DeleteGroupMember(const std::string& group_id,
                                     const std::vector<std::string>& members,
                                     IGroupMemberResultCallback* cb, const std::string& reason) {
  // Nobody could be told the outcome: nothing is sent.
  if (!cb) return false;
  // The tiny ids go in as a plain repeated field here, where an invitation wraps each one in a
  // message of its own. That difference is why ChangeMembers takes `add` as a parameter.
  ChangeMembers<delete_member_pb::ReqBody, delete_member_pb::RspBody>(
      identifier_, "DeleteGroupMember", kDeleteMemberCmd, group_id, members, cb,
      [](auto* sub, uint64_t tinyid) { sub->add_member_tinyids(tinyid); },
      [reason](auto* sub) {
        // An empty reason leaves the field unset; it is not sent as an empty text.
        if (!reason.empty()) sub->set_reason(reason);
      },
      [](const delete_member_pb::RspBody&, const std::map<uint64_t, std::string>& table) {
        // The service answers no per-member results: everyone asked for is out.
        std::vector<GroupMemberResult> results;
        // The walk follows the table, so the results come in rising order of tiny id, not in the
        // order asked, and a user named twice is listed once. For a as 9 and b as 4, b comes
        // first.
        for (const auto& [tiny, id] : table) {
          GroupMemberResult r;
          r.member = id;
          r.status = 1;
          results.push_back(std::move(r));
        }
        return results;
      });
  return true;
}

// ---- request answers ----

bool GroupManager::HandleJoinRequest(const std::string& group_id, const std::string& from_user,
                                     const std::string& msg, const std::string& extra,
                                     uint32_t decision, uint64_t msg_key, const std::string& auth,
                                     IGroupNotifyCallback* cb) {
  // The `true` turns on logging of the reply bytes. The method returns true whatever happens, so a
  // caller without a callback does not learn how the answer went.
  HandleRequestImpl<handle_join_pb::ReqBody, handle_join_pb::RspBody>(
      identifier_, "HandleJoinRequest", kHandleJoinCmd, true, group_id, from_user, msg, extra,
      decision, msg_key, auth, cb);
  return true;
}

bool GroupManager::HandleInviteRequest(const std::string& group_id, const std::string& from_user,
                                       const std::string& msg, const std::string& extra,
                                       uint32_t decision, uint64_t msg_key, const std::string& auth,
                                       IGroupNotifyCallback* cb) {
  // This differs from the join answer in the message types, the command and the `false`, which
  // leaves the reply bytes out of the log. The conversion, its failure text and the seven fields
  // are shared.
  HandleRequestImpl<handle_invite_pb::ReqBody, handle_invite_pb::RspBody>(
      identifier_, "HandleInviteRequest", kHandleInviteCmd, false, group_id, from_user, msg, extra,
      decision, msg_key, auth, cb);
  return true;
}

// ---- group information ----

bool GroupManager::ModifyGroupBaseInfo(const std::string& group_id, uint32_t type,
                                       const std::string& text, uint32_t number,
                                       IGroupNotifyCallback* cb) {
  base_info_pb::ReqBody req;
  req.set_group_id(group_id);
  auto* info = req.mutable_group_base_info();
  // `text` serves every type but 3, which reads `number`. These types are not the bit positions of
  // the option overload: type 2 is the introduction and 4 the notification, while bit 0x02 is the
  // notification and 0x04 the introduction.
  switch (type) {
    case 1:
      info->set_group_name(text);
      break;
    case 2:
      info->set_introduction(text);
      break;
    case 3:
      info->set_add_option(number);
      break;
    case 4:
      info->set_notification(text);
      break;
    case 5:
      info->set_face_url(text);
      break;
    default:
      // An unknown type leaves before anything is sent, and `cb` is not called. The caller has
      // only this false to go by.
      return false;
  }
  GroupCall call;
  call.cmd = kModifyBaseInfoCmd;
  call.body = req.SerializeAsString();
  // A group's information names no users here, so the request goes out directly, with no
  // conversion before it.
  SendNotifyRequest<base_info_pb::RspBody>(identifier_, call, cb);
  return true;
}

bool GroupManager::ModifyGroupBaseInfo(const ModifyGroupBaseInfoOption& option,
                                       IGroupNotifyCallback* cb) {
  base_info_pb::ReqBody req;
  req.set_group_id(option.group_id);
  auto* info = req.mutable_group_base_info();
  // Each bit sends one field with the value the option holds, even an empty one. Flags 0x05, for
  // example, send the name and the introduction and leave the rest unset. Flags of 0 still send a
  // request for the group.
  const uint64_t f = option.flags;
  if (f & 0x01) info->set_group_name(option.group_name);
  if (f & 0x02) info->set_notification(option.notification);
  if (f & 0x04) info->set_introduction(option.introduction);
  if (f & 0x08) info->set_face_url(option.face_url);
  if (f & 0x10) info->set_add_option(option.add_option);
  if (f & 0x20) info->set_max_member_num(option.max_member_num);
  // Yes is 2; the service's attribute is the negation of searchability.
  std::map<std::string, std::string> system;
  // Any value but 2 counts as no. With flags 0xC0 and both options at 2, the request carries
  // Visibility "1" and UnSearchability "0". With a bit clear its key is left out altogether, which
  // is not the same as sending "0".
  if (f & 0x40) system["Visibility"] = option.member_visible == 2 ? "1" : "0";
  if (f & 0x80) system["UnSearchability"] = option.searchable == 2 ? "0" : "1";
  // No flag guards the custom entries: whatever the option holds is handed over. System attributes
  // have a field of their own, so a custom key spelled like one of them does not mix with it.
  CustomInfoToPb(option.custom_info, info->mutable_custom_data());
  CustomInfoToPb(system, info->mutable_system_data());
  GroupCall call;
  call.cmd = kModifyBaseInfoCmd;
  call.body = req.SerializeAsString();
  IMLOG(kLogDebug, "cmd: %s|req: %s", call.cmd.c_str(), ToHexString(call.body).c_str());
  LogReplyHex(&call);
  SendNotifyRequest<base_info_pb::RspBody>(identifier_, call, cb);
  return true;
}

// ---- owner ----

bool GroupManager::ModifyGroupOwner(const std::string& group_id, const std::string& new_owner,
                                    IGroupNotifyCallback* cb) {
  // The identifier is copied to a local so that `[=]` captures the string. Using the member inside
  // the closure would capture `this`, and the manager may be gone when the conversion ends.
  const std::string owner = identifier_;
  ConvertOneForChange(owner, new_owner, "ModifyGroupOwner", false, cb, [=](uint64_t tinyid) {
    owner_pb::ReqBody req;
    req.set_group_id(group_id);
    req.set_new_owner_tiny_id(tinyid);
    GroupCall call;
    call.cmd = kChangeOwnerCmd;
    call.body = req.SerializeAsString();
    // The group assistant hears of the new owner before the caller does, so code run from Done
    // comes after that update. Without an assistant the update is skipped and Done still follows.
    auto on_ok = [owner, group_id, new_owner, cb](const owner_pb::RspBody&) {
      if (GroupAssistant* ga = GroupAssistantOf(owner)) ga->OnGroupUpdateOwner(group_id, new_owner);
      if (cb) cb->Done();
    };
    // SendNotifyRequest is not used because success has a step of its own here. The failure path
    // is the same as elsewhere.
    SendGroupRequest<owner_pb::RspBody>(owner, call, on_ok, NotifyFailOf(cb));
  });
  return true;
}

// ---- member information ----

bool GroupManager::ModifyGroupMemberInfoByTinyId(uint64_t tiny_id, const std::string& group_id,
                                                 uint32_t type, uint32_t value,
                                                 IGroupNotifyCallback* cb) {
  member_info_pb::ReqBody req;
  req.set_subcmd(1);
  auto* sub = req.mutable_subcmd_0x1();
  sub->set_group_id(group_id);
  auto* info = sub->mutable_member_info();
  info->set_tiny_id(tiny_id);
  // One call changes one field: 1 the message flag, 2 the role, 3 the silence time. Any other type
  // returns false with nothing sent and `cb` not called, so an asynchronous caller has to check
  // the type beforehand.
  switch (type) {
    case 1:
      info->set_msg_flag(value);
      break;
    case 2:
      info->set_role(value);
      break;
    case 3:
      info->set_shutup_time(value);
      break;
    default:
      return false;
  }
  GroupCall call;
  call.cmd = kModifyMemberInfoCmd;
  call.body = req.SerializeAsString();
  // The reply's closure takes this copy and not `this`, because the manager can be a temporary, as
  // it is when the call comes from the identifier overload below.
  const std::string owner = identifier_;
  auto on_ok = [owner, tiny_id, group_id, type, value, cb](const member_info_pb::RspBody&) {
    // Only the user's own message flag is passed to the assistant; changes to other members, or to
    // role and silence time, are not. The own record is read when the reply arrives, not when the
    // request was sent.
    if (type == 1 && tiny_id == OwnRecord(owner).tinyid) {
      ModifyGroupMemberInfoOption o;
      o.group_id = group_id;
      // Bit 0x01 marks the message flag as the one field that counts in this option, matching the
      // bit the option overload tests.
      o.flags = 0x01;
      o.msg_flag = value;
      if (GroupAssistant* ga = GroupAssistantOf(owner)) ga->OnGroupUpdateSelfInfo(group_id, o);
    }
    if (cb) cb->Done();
  };
  SendGroupRequest<member_info_pb::RspBody>(identifier_, call, on_ok, NotifyFailOf(cb));
  return true;
}

// The range test has to agree with the types the tiny id method accepts. On the converted path
// that method's false is dropped, so without the test this method would return true for an unknown
// type and the callback would wait for nothing.
bool GroupManager::ModifyGroupMemberInfo(const std::string& member, const std::string& group_id,
                                         uint32_t type, uint32_t value, IGroupNotifyCallback* cb) {
  // Whoever the member is, an unknown change sends nothing and is never answered.
  if (type < 1 || type > 3) return false;
  const VixUser self = OwnRecord(identifier_);
  // The user's own tiny id is already in the login record, so no conversion is needed. The return
  // value is the tiny id method's own.
  if (member == self.identifier)
    return ModifyGroupMemberInfoByTinyId(self.tinyid, group_id, type, value, cb);
  const std::string owner = identifier_;
  ConvertOneForChange(owner, member, "ModifyGroupMemberInfo", true, cb, [=](uint64_t tinyid) {
    // A fresh manager is made from the copied owner because the one that was called may no longer
    // exist. It may end right after the call, since the method copies what its closures need.
    GroupManager(owner).ModifyGroupMemberInfoByTinyId(tinyid, group_id, type, value, cb);
  });
  return true;
}

bool GroupManager::ModifyGroupMemberInfo(const ModifyGroupMemberInfoOption& option,
                                         IGroupNotifyCallback* cb) {
  const std::string owner = identifier_;
  // The `[=]` copies the whole option, although it came in as a reference, so the caller may drop
  // its own after this call. Unlike the typed overload, this one converts the member even when it
  // is the user.
  ConvertOneForChange(
      owner, option.member, "ModifyGroupMemberInfo", true, cb, [=](uint64_t tinyid) {
        member_info_pb::ReqBody req;
        req.set_subcmd(1);
        auto* sub = req.mutable_subcmd_0x1();
        sub->set_group_id(option.group_id);
        auto* info = sub->mutable_member_info();
        info->set_tiny_id(tinyid);
        // The first three bits match types 1 to 3 of the other overload, and 0x08 adds the name
        // card. Flags 0x09 send the message flag and the name card. Custom entries are handed over
        // whatever the flags say.
        const uint64_t f = option.flags;
        if (f & 0x01) info->set_msg_flag(option.msg_flag);
        if (f & 0x02) info->set_role(option.role);
        if (f & 0x04) info->set_shutup_time(option.silent_until);
        if (f & 0x08) info->set_name_card(option.name_card);
        CustomInfoToPb(option.custom_info, info->mutable_custom_data());
        GroupCall call;
        call.cmd = kModifyMemberInfoCmd;
        call.body = req.SerializeAsString();
        IMLOG(kLogDebug, "cmd: %s|req: %s", call.cmd.c_str(), ToHexString(call.body).c_str());
        LogReplyHex(&call);
        auto on_ok = [owner, option, cb](const member_info_pb::RspBody&) {
          // The test goes by identifier, where the tiny id method compares tiny ids. The assistant
          // receives the caller's whole option, so its flags may carry more bits than 0x01.
          if ((option.flags & 0x01) && option.member == OwnRecord(owner).identifier) {
            if (GroupAssistant* ga = GroupAssistantOf(owner))
              ga->OnGroupUpdateSelfInfo(option.group_id, option);
          }
          if (cb) cb->Done();
        };
        SendGroupRequest<member_info_pb::RspBody>(owner, call, on_ok, NotifyFailOf(cb));
      });
  return true;
}

}  // namespace imcore
