/*
 * Creates groups, lists them, reads self, member and group information and searches groups by
 * name, each as a task that can stop and resume. A run() is a switch on `resume_point_` whose
 * cases fall through: an answer already at hand goes straight on, and otherwise run() returns and
 * later re-enters at the saved case. Users are converted to tiny ids before a send or back after a
 * reply. Locals do not survive a wait, so what a later case needs is kept in the task. The
 * manager's methods only start tasks; outcomes come through callbacks.
 */
#include "imcore/src/groups/group_manager_task.h"

#include <set>

#include "imcore/src/callbacks.h"
#include "imcore/src/errors.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/groups/group_info_cmd.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/groups/group_pendency_task.h"
#include "imcore/src/groups/group_public_info.h"
#include "imcore/src/imcore_user_guard.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/utils.h"
#include "proto/imcore/create_group.pb.h"
#include "proto/imcore/get_group_list.pb.h"

namespace imcore {

namespace create_pb = morvane::im::im_service::create_group;

// The bodies sit behind a pointer, so the class can be declared without the generated message
// types. They last as long as the task does.
struct CreateGroupTask::Bodies {
  create_pb::ReqBody req;
  create_pb::RspBody rsp;
};

// The same identifier goes to the base and to both sub-tasks, so conversion and request act for
// one user. The group's description is moved in and belongs to the task from here on.
CreateGroupTask::CreateGroupTask(const std::string& identifier, CreateGroupInfo info,
                                 ICreateGroupCallback* cb)
    : AnswerTask(identifier, cb),
      info_(std::move(info)),
      u2t_(identifier),
      sso_(identifier),
      bodies_(std::make_unique<Bodies>()) {}

// The destructor is defined here, after Bodies, because destroying the owning pointer needs the
// complete type.
CreateGroupTask::~CreateGroupTask() = default;

// The user is looked up at each call, so the log lines show the tiny id as it stands at that
// moment.
uint64_t CreateGroupTask::OwnTinyId() const {
  return IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetLoginUser().tinyid;
}

int CreateGroupTask::run() {
  switch (resume_point_) {
    case 0: {
      u2t_.Reset();
      // The identifiers form a set, so a member named twice is looked up once.
      for (const auto& m : info_.members) u2t_.identifiers.insert(m.member);
      IMLOG(kLogInfo, "CreateGroup|1-Begin|Succ|tinyid=%llu",
            static_cast<unsigned long long>(OwnTinyId()));
      u2t_.set_parent(this);
      // The point is moved on before the wait. If it stayed at 0, resuming would reset the
      // conversion and start it over without end.
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    }
    case kConvertPoint: {
      // A value from Await means run() must return it now; no value means the conversion is
      // finished and the step goes on. Each wait in these tasks follows this pattern.
      if (auto stop = Await(u2t_)) return *stop;
      create_pb::ReqBody& req = bodies_->req;
      req.set_subcmd(1);
      auto* sub = req.mutable_subcmd_0x1();
      // The loop walks the caller's list and not the conversion's result, because the role and
      // custom data are found only there.
      for (const auto& m : info_.members) {
        auto it = u2t_.result.find(m.member);
        // A member without a tiny id is logged and left out, and the group is created without
        // them. With a as 7 and b as 0, the request names 7 alone.
        if (it == u2t_.result.end() || it->second == 0) {
          IMLOG(kLogInfo, "member identifier not found: %s", m.member.c_str());
          continue;
        }
        auto* pm = sub->add_members();
        pm->set_tiny_id(it->second);
        // Role 0 stands for "not given": the field is left out and not sent as 0.
        if (m.role != 0) pm->set_role(static_cast<uint32_t>(m.role));
        CustomInfoToPb(m.custom_info, pm->mutable_custom_data());
      }
      sub->set_group_type(info_.group_type);
      sub->set_group_name(info_.group_name);
      // Type and name are sent in any case; the optional texts only when they hold something. An
      // empty group id is left out as well, and the id to use is then read from the reply.
      if (!info_.notification.empty()) sub->set_notification(info_.notification);
      if (!info_.introduction.empty()) sub->set_introduction(info_.introduction);
      if (!info_.face_url.empty()) sub->set_face_url(info_.face_url);
      if (!info_.group_id.empty()) sub->set_group_id(info_.group_id);
      // The join option has a flag of its own, so that 0 can be sent as a real choice. The member
      // limit has none, and there 0 means that no limit was given.
      if (info_.add_option_set) sub->set_add_option(info_.add_option);
      if (info_.max_member_num != 0) sub->set_max_member_num(info_.max_member_num);
      CustomInfoToPb(info_.custom_info, sub->mutable_custom_data());
      sso_.Arm(kCmd, req.SerializeAsString(), this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (auto stop = Await(sso_)) return *stop;
      create_pb::RspBody& rsp = bodies_->rsp;
      if (!rsp.ParseFromString(sso_.response())) return Fail(err::kParseRsp, err::kParseRspText);
      // Both are references into the task's reply, so they stay good for the rest of this step
      // without copies.
      const std::string& group_id = rsp.subcmd_0x1().group_id();
      const std::string& key = rsp.subcmd_0x1().long_polling_key();
      // The message manager can be null, so each use below tests it. The creation itself is still
      // answered without one.
      std::shared_ptr<IMsgManager> mm =
          IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetMsgManager();
      const int32_t code = static_cast<int32_t>(rsp.result().code());
      if (code != 0) {
        IMLOG(kLogError, "ApiCall(%s) resp fail code:%d info:%s", kCmd, code,
              rsp.result().error_message().c_str());
        // A refusal can still carry a long polling key. When the group id is in use and a key came
        // along, the user joins that group's long polling, and the callback hears the failure all
        // the same.
        if (code == kGroupIdInUse && !key.empty() && mm) mm->JoinLongPollingGroup(group_id, key);
        return Fail(code, rsp.result().error_message());
      }
      IMLOG(kLogInfo, "CreateGroup|2-Send|Succ|tinyid=%llu groupid=%s",
            static_cast<unsigned long long>(OwnTinyId()), group_id.c_str());
      if (mm) {
        if (!key.empty()) mm->JoinLongPollingGroup(group_id, key);
        // This is done whether or not a key came; only the joining depends on the key.
        mm->RemoveGrpCache(group_id);
      }
      return Succeed(group_id);
    }
  }
  // Each case ends in a return or falls into the next, so this is reached only if the resume point
  // matches no case.
  return kRunSuspended;
}

// The short form gives members no role or custom data of their own, and every other setting keeps
// the default of CreateGroupInfo. The full overload then does the work.
bool GroupManager::CreateGroup(const std::string& type, const std::vector<std::string>& members,
                               const std::string& name, ICreateGroupCallback* cb) {
  CreateGroupInfo info;
  info.group_type = type;
  info.group_name = name;
  for (const auto& m : members) {
    NewGroupMemberInfo n;
    n.member = m;
    info.members.push_back(n);
  }
  return CreateGroup(info, cb);
}

// No pointer to the task is kept, so nothing here may touch it after work(). True says only that
// the task was started; success or failure comes through `cb`.
bool GroupManager::CreateGroup(const CreateGroupInfo& info, ICreateGroupCallback* cb) {
  (new CreateGroupTask(identifier_, info, cb))->work();
  return true;
}

}  // namespace imcore

namespace imcore {

namespace list_pb = morvane::im::im_service::get_group_list;

namespace {

// The list filter's fields by group info flag (bit → setter), beyond the fixed ones.
void AddListFilterFields(uint64_t flags, list_pb::GroupBaseInfo* f) {
  // Setting a field asks for it, and the value is a mere placeholder, which is why "" and 0 serve
  // as well as 1. Flags 0x3 ask for the name and the creation time. Bits with no line here, such
  // as 0x8, are passed over silently.
  if (flags & 0x1) f->set_group_name("");
  if (flags & 0x2) f->set_create_time(1);
  if (flags & 0x4) f->set_owner_tiny_id(1);
  if (flags & 0x10) f->set_last_info_time(1);
  if (flags & 0x40) f->set_last_msg_time(1);
  if (flags & 0x100) f->set_member_num(1);
  if (flags & 0x200) f->set_max_member_num(1);
  if (flags & 0x400) f->set_notification("");
  if (flags & 0x800) f->set_introduction("");
  if (flags & 0x1000) f->set_face_url("");
  if (flags & 0x2000) f->set_add_option(0);
  if (flags & 0x4000) f->set_group_type("");
}

}  // namespace

struct GetGroupListTask::Bodies {
  list_pb::ReqBody req;
  list_pb::RspBody rsp;
};

// `seq_only` chooses between a short request, with ids, sequences and the message flag, and the
// full one that adds the fields the user has set up.
GetGroupListTask::GetGroupListTask(const std::string& identifier, bool seq_only_in,
                                   IGroupListCallback* cb)
    : AnswerTask(identifier, cb),
      seq_only(seq_only_in),
      sso_(identifier),
      bodies_(std::make_unique<Bodies>()) {}

GetGroupListTask::~GetGroupListTask() = default;

int GetGroupListTask::run() {
  switch (resume_point_) {
    case 0: {
      // The list and the request are emptied first, since both are members and would keep what an
      // earlier pass put in them.
      groups.clear();
      list_pb::ReqBody& req = bodies_->req;
      req.Clear();
      req.set_subcmd(1);
      list_pb::GroupBaseInfo* f = req.mutable_subcmd_0x1()->mutable_base_info_filter();
      // These fields are asked for in both modes. The group id in particular is needed below,
      // where conversations missing from the list are removed.
      f->set_group_id("");
      f->set_info_seq(1);
      f->set_latest_msg_seq(1);
      f->mutable_self_info()->set_read_msg_seq(1);
      f->mutable_self_info()->set_msg_flag(0);
      if (!seq_only) {
        uint64_t flags = 0;
        std::vector<std::string> custom;
        // The assistant says which fields and custom keys the user wants. Without one the flags
        // stay 0 and no keys are added, but join time, role and unread count are still requested.
        if (IGroupAssistant* ga =
                IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetGroupAssistant()) {
          ga->GroupInfoRequest(&flags, &custom);
        }
        AddListFilterFields(flags, f);
        for (const auto& k : custom) {
          auto* d = f->add_custom_data();
          d->set_key(k);
          d->set_value("");
        }
        f->mutable_self_info()->set_join_time(1);
        f->mutable_self_info()->set_role(1);
        f->mutable_self_info()->set_unread_msg_num(1);
      }
      sso_.Arm(kCmd, req.SerializeAsString(), this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (auto stop = Await(sso_)) return *stop;
      list_pb::RspBody& rsp = bodies_->rsp;
      if (!rsp.ParseFromString(sso_.response())) {
        IMLOG(kLogInfo, "ApiCall(%s) resp decode failed.", kCmd);
        return Fail(err::kParseRsp, err::kParseRspText);
      }
      const int32_t code = static_cast<int32_t>(rsp.result().code());
      if (code != 0) {
        IMLOG(kLogError, "ApiCall(%s) resp fail code:%d info:%s", kCmd, code,
              rsp.result().error_message().c_str());
        return Fail(code, rsp.result().error_message());
      }
      // A success without the list is no list: deleting every group conversation on it
      // would lose them and their messages.
      if (!rsp.has_subcmd_0x1()) {
        IMLOG(kLogInfo, "ApiCall(%s) resp decode failed.", kCmd);
        return Fail(err::kParseRsp, err::kParseRspText);
      }
      // The user is held for the whole step, so it cannot disappear between reading its
      // conversations and deleting them.
      std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
      std::shared_ptr<IMsgManager> mm = user->GetMsgManager();
      std::set<std::string> ids;
      for (const auto& item : rsp.subcmd_0x1().groups()) {
        // A field the reply does not carry reads as 0 or an empty text. After a short request, an
        // empty name therefore means "not asked for", not that the group has none.
        GroupBaseInfo g;
        g.group_id = item.group_id();
        g.group_name = item.group_name();
        g.info_seq = item.info_seq();
        // No message yet (0): there is no latest sequence.
        g.latest_msg_seq = item.latest_msg_seq() == 0 ? 0 : item.latest_msg_seq() - 1;
        g.read_msg_seq = item.self_info().read_msg_seq();
        g.msg_flag = item.self_info().msg_flag();
        g.group_type = item.group_type();
        g.face_url = item.face_url();
        g.self_info.join_time = item.self_info().join_time();
        g.self_info.role = item.self_info().role();
        g.self_info.unread_msg_num = item.self_info().unread_msg_num();
        // The message flag is stored in two places, on the group and as the receive option in the
        // user's own information. A change here has to keep the two equal.
        g.self_info.recv_opt = item.self_info().msg_flag();
        groups.push_back(g);
        ids.insert(g.group_id);
        const std::string& key = item.self_info().long_polling_key();
        // Joining is done group by group while the list is read, and a group without a key is
        // still listed.
        if (!key.empty() && mm) mm->JoinLongPollingGroup(g.group_id, key);
      }
      // Collected first: deleting while walking by index would skip the neighbour of each one.
      std::vector<std::string> stale;
      // A group conversation (type 2) whose id the list does not name is stale. With conversations
      // g1, g2 and g3 and a list of g1 and g3, only g2 is collected. A list that is present but
      // empty makes every group conversation stale.
      const uint32_t count = user->GetSessionCount();
      for (uint32_t i = 0; i < count; ++i) {
        SessionPtr s = user->GetSession(i);
        if (Session::GetType(s) == 2 && !ids.count(Session::GetSid(s)))
          stale.push_back(Session::GetSid(s));
      }
      for (const auto& sid : stale) {
        IMLOG(kLogInfo, "Delete Session: %s", sid.c_str());
        // Without a message manager the ids are only logged, and the list is still returned to the
        // caller.
        if (mm) {
          mm->DeleteSession(2, sid, true);
          mm->RemoveGrpCache(sid);
        }
      }
      return Succeed(groups);
    }
  }
  return kRunSuspended;
}

// The task also removes conversations of groups no longer listed, so this call changes local state
// as well as reading the list.
bool GroupManager::GetGroupList(bool seq_only, IGroupListCallback* cb) {
  (new GetGroupListTask(identifier_, seq_only, cb))->work();
  return true;
}

// ---- member and group information tasks ----

namespace {

// The three information tasks below share this command and differ by sub-command: 8 for the user's
// own record, 0x10 for chosen members and 1 for groups.
constexpr const char* kInfoTaskCmd = GroupManager::kGetInfoCmd;
// These go to BuildMemberFilter beside the flags from the settings. The sets come to 0x3B for the
// user and 0x39 for chosen members, so they differ in bit 0x2 alone.
constexpr uint64_t kSelfMemberBits = 0x1 | 0x2 | 0x8 | 0x10 | 0x20;
constexpr uint64_t kChosenMemberBits = 0x1 | 0x8 | 0x10 | 0x20;

// Parses `reply` into `rsp`; on failure (or a refusal) the code and text to fail with.
bool ReadInfoReply(const std::string& reply, group_info_pb::RspBody* rsp, bool translate,
                   int32_t* code, std::string* text) {
  // `code` and `text` are written only on failure, so callers start them at 0 and empty and read
  // them only after a false.
  if (!rsp->ParseFromString(reply)) {
    IMLOG(kLogInfo, "ApiCall(%s) resp decode failed.", kInfoTaskCmd);
    *code = err::kParseRsp;
    *text = err::kParseRspText;
    return false;
  }
  if (rsp->result().code() != 0) {
    *code = static_cast<int32_t>(rsp->result().code());
    *text = rsp->result().error_message();
    // The log comes before the translation, so it shows the code as the service sent it.
    // `translate` matters for refusals only; a reply that cannot be parsed keeps its own code.
    IMLOG(kLogError, "ApiCall(%s) resp fail code:%d info:%s", kInfoTaskCmd, *code, text->c_str());
    if (translate) TranslateError(kInfoTaskCmd, code, text);
    return false;
  }
  return true;
}

}  // namespace

GroupGetSelfInfoTask::GroupGetSelfInfoTask(const std::string& identifier, std::string group_id,
                                           IGroupMemberCallback* cb)
    : AnswerTask(identifier, cb), group_id_(std::move(group_id)), sso_(identifier) {}

GroupGetSelfInfoTask::~GroupGetSelfInfoTask() = default;

int GroupGetSelfInfoTask::run() {
  switch (resume_point_) {
    case 0: {
      results.clear();
      group_info_pb::ReqBody req;
      req.set_subcmd(8);
      auto* sub = req.mutable_subcmd_0x8();
      sub->set_group_id(group_id_);
      auto* f = sub->mutable_member_info_filter();
      // The filter comes either from the user's settings for this group or from a fixed set of
      // four fields. In the fixed set it is again the presence of a field that asks for it, not
      // the 0 or the empty text.
      if (use_settings) {
        const GetGroupMemInfoOption o = MemberSettingsOf(identifier_, group_id_, {});
        BuildMemberFilter(o.flags, kSelfMemberBits, o.custom_keys, f);
      } else {
        f->set_join_time(0);
        f->set_role(0);
        f->set_msg_flag(0);
        f->set_name_card("");
      }
      sso_.Arm(kInfoTaskCmd, req.SerializeAsString(), this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (auto stop = Await(sso_)) return *stop;
      // The reply can be a local here because no wait comes after it: the record is built and
      // answered within the same step.
      group_info_pb::RspBody rsp;
      int32_t code = 0;
      std::string text;
      if (!ReadInfoReply(sso_.response(), &rsp, true, &code, &text)) return Fail(code, text);
      // The user's identifier is already known, so no tiny id has to be converted back, and the
      // result is a list of exactly one.
      results.push_back(MemberFromItem(rsp.subcmd_0x8().self_info(), identifier_, true));
      return Succeed(results);
    }
  }
  return kRunSuspended;
}

// The reply is read in two cases with a wait between them, once for its tiny ids and once for the
// records. A local would be lost if the task stopped there.
struct GroupGetMemberInfoTask::Bodies {
  group_info_pb::RspBody rsp;
};

// Two conversions frame the request: `u2t_` turns the asked identifiers into tiny ids, and `t2u_`
// turns the tiny ids of the reply back.
GroupGetMemberInfoTask::GroupGetMemberInfoTask(const std::string& identifier, std::string group_id,
                                               std::vector<std::string> members,
                                               IGroupMemberCallback* cb)
    : AnswerTask(identifier, cb),
      group_id_(std::move(group_id)),
      members_(std::move(members)),
      sso_(identifier),
      u2t_(identifier),
      t2u_(identifier),
      bodies_(std::make_unique<Bodies>()) {}

GroupGetMemberInfoTask::~GroupGetMemberInfoTask() = default;

int GroupGetMemberInfoTask::run() {
  switch (resume_point_) {
    case 0: {
      results.clear();
      u2t_.Reset();
      // The old result is cleared as well as the input. When no members are given the conversion
      // is skipped, and leftovers from an earlier pass would otherwise go into the request.
      u2t_.identifiers.clear();
      u2t_.result.clear();
      u2t_.identifiers.insert(members_.begin(), members_.end());
      u2t_.set_parent(this);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    }
    case kConvertPoint: {
      // With nobody to convert there is nothing to wait for, and the request below then names no
      // member.
      if (!members_.empty()) {
        if (auto stop = Await(u2t_)) return *stop;
      }
      const GetGroupMemInfoOption o = MemberSettingsOf(identifier_, group_id_, members_);
      group_info_pb::ReqBody req;
      req.set_subcmd(0x10);
      auto* sub = req.mutable_subcmd_0x10();
      sub->set_group_id(group_id_);
      // A tiny id of 0 marks a member who could not be converted; they are left out without an
      // error. Because the identifiers went through a set, a member asked for twice is sent once.
      for (const auto& [id, tiny] : u2t_.result)  // identifier order
        if (tiny != 0) sub->add_member_tiny_ids(tiny);
      BuildMemberFilter(o.flags, kChosenMemberBits, o.custom_keys,
                        sub->mutable_member_info_filter());
      sso_.Arm(kInfoTaskCmd, req.SerializeAsString(), this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (auto stop = Await(sso_)) return *stop;
      int32_t code = 0;
      std::string text;
      if (!ReadInfoReply(sso_.response(), &bodies_->rsp, true, &code, &text))
        return Fail(code, text);
      // The lookup is emptied before the new tiny ids go in, so it holds only those of this reply.
      ClearIdentifierLookup(&t2u_);
      for (const auto& m : bodies_->rsp.subcmd_0x10().members()) t2u_.tinyids.insert(m.tiny_id());
      t2u_.set_parent(this);
      resume_point_ = kBackPoint;
      [[fallthrough]];
    }
    case kBackPoint: {
      // A reply without members skips the lookup. The loop below then finds nothing, and the
      // caller gets a successful empty list.
      if (!t2u_.tinyids.empty()) {
        if (auto stop = Await(t2u_)) return *stop;
      }
      for (const auto& item : bodies_->rsp.subcmd_0x10().members()) {
        auto it = t2u_.result.find(item.tiny_id());
        // A member whose tiny id has no identifier is logged and dropped, so the list can be
        // shorter than the reply. The others keep the reply's order.
        if (it == t2u_.result.end() || it->second.empty()) {
          IMLOG(kLogError, "Empty user!");
          continue;
        }
        results.push_back(MemberFromItem(item, it->second, false));
      }
      return Succeed(results);
    }
  }
  return kRunSuspended;
}

GroupGetGroupInfoTask::GroupGetGroupInfoTask(const std::string& identifier,
                                             std::vector<std::string> group_ids,
                                             IGroupInfoListCallback* cb)
    : AnswerTask(identifier, cb),
      group_ids_(std::move(group_ids)),
      sso_(identifier),
      t2u_(identifier) {}

GroupGetGroupInfoTask::~GroupGetGroupInfoTask() = default;

int GroupGetGroupInfoTask::run() {
  switch (resume_point_) {
    case 0: {
      results.clear();
      // The ids sent are those in the settings answer, not `group_ids_` itself, so the two have to
      // stay in step.
      const GetGroupBaseInfoOption o = GroupSettingsOf(identifier_, group_ids_);
      group_info_pb::ReqBody req;
      req.set_subcmd(1);
      auto* sub = req.mutable_subcmd_0x1();
      for (const auto& id : o.group_ids) sub->add_group_ids(id);
      BuildGroupFilter(o.flags, o.custom_info, sub->mutable_base_info_filter());
      sso_.Arm(kInfoTaskCmd, req.SerializeAsString(), this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (auto stop = Await(sso_)) return *stop;
      // This reply is a local although a wait follows. That works because all that is needed later
      // is copied into `results` and `t2u_` first; a later case that needs more of the reply would
      // have to store it too.
      group_info_pb::RspBody rsp;
      int32_t code = 0;
      std::string text;
      // The `false` keeps a refusal's code and text as the service gave them, where the member
      // tasks ask for translation.
      if (!ReadInfoReply(sso_.response(), &rsp, false, &code, &text)) return Fail(code, text);
      ClearIdentifierLookup(&t2u_);
      for (const auto& item : rsp.subcmd_0x1().group_infos()) {
        if (item.uint32_err_code() != 0) {
          IMLOG(kLogError, "ApiCall(%s) resp item uint32_err_code failed: %d, %s", kInfoTaskCmd,
                static_cast<int>(item.uint32_err_code()), item.error_message().c_str());
          // When one group was asked for, its error is the answer. With several it only drops that
          // group: if g2 of g1 and g2 fails, the call succeeds with g1 alone.
          if (group_ids_.size() <= 1)
            return Fail(static_cast<int32_t>(item.uint32_err_code()), item.error_message());
          continue;
        }
        results.push_back(DetailFromItem(item));
        t2u_.tinyids.insert(item.owner_tiny_id());
      }
      // This covers both an empty reply and one where all groups failed. Past this point there is
      // at least one owner to look up, so the wait below needs no test for an empty set.
      if (results.empty()) return Fail(err::kNoSuccResult, err::kNoSuccResultText);
      t2u_.set_parent(this);
      resume_point_ = kOwnerPoint;
      [[fallthrough]];
    }
    case kOwnerPoint: {
      if (auto stop = Await(t2u_)) return *stop;
      for (auto& d : results) {
        auto it = t2u_.result.find(d.owner_tiny_id);
        // An owner without an identifier does not fail the call. The group stays in the results,
        // with its owner's tiny id and no owner name from the lookup.
        if (it == t2u_.result.end() || it->second.empty()) {
          IMLOG(kLogError, "Empty owner!");
        } else {
          d.owner = it->second;
        }
        // The copy is made after the owner has been filled in, and before the task's own answer
        // goes out.
        if (collect_results && result_list) result_list->push_back(d);
      }
      return Succeed(results);
    }
  }
  return kRunSuspended;
}

// No identifier is needed from the caller, since the task asks for the record of the user this
// manager serves.
bool GroupManager::GetSelfInfo(const std::string& group_id, IGroupMemberCallback* cb) {
  (new GroupGetSelfInfoTask(identifier_, group_id, cb))->work();
  return true;
}

// The id and the member list are copied into the task, so the caller's may go once this returns.
// Members that cannot be converted are missing from the result, not reported one by one.
bool GroupManager::GetGroupMembersInfo(const std::string& group_id,
                                       const std::vector<std::string>& members,
                                       IGroupMemberCallback* cb) {
  (new GroupGetMemberInfoTask(identifier_, group_id, members, cb))->work();
  return true;
}

// Groups that fail are left out when several are asked for, so callers should match results by
// group id and not by position.
bool GroupManager::GetGroupInfo(const std::vector<std::string>& group_ids,
                                IGroupInfoListCallback* cb) {
  (new GroupGetGroupInfoTask(identifier_, group_ids, cb))->work();
  return true;
}

// ---- group search ----

struct SearchGroupByNameContentTask::Bodies {
  // The hits are read twice, first for the tiny ids they mention and then, after the lookup, to
  // build the records.
  group_public_pb::RspBody rsp;
};

// The text, page, flags, keys and callback are not arguments: whoever makes the task sets them
// before starting it, because the first step builds the request from them.
SearchGroupByNameContentTask::SearchGroupByNameContentTask(const std::string& identifier)
    : AnswerTask(identifier),
      sso_(identifier),
      t2u_(identifier),
      bodies_(std::make_unique<Bodies>()) {}

SearchGroupByNameContentTask::~SearchGroupByNameContentTask() = default;

// Answered here, not through the main thread.
void SearchGroupByNameContentTask::OnRefused() {
  // The callback is taken and cleared in one step, so a later path finds null and it cannot be
  // answered twice. With no callback set, the refusal passes silently.
  if (IGroupInfoListCallbackV2* c = std::exchange(cb, nullptr))
    c->Fail(err::kNotLogin, err::kNotLoginText);
}

int SearchGroupByNameContentTask::run() {
  switch (resume_point_) {
    case 0: {
      group_public_pb::ReqBody req;
      req.set_subcmd(2);
      auto* sub = req.mutable_subcmd_0x2();
      sub->set_search_text(search_text);
      sub->set_page_index(static_cast<uint32_t>(page_index));
      sub->set_page_size(static_cast<uint32_t>(page_size));
      BuildPublicFilter(flags, custom_keys, true, sub->mutable_filter());
      sso_.Arm(kGroupPublicInfoCmd, req.SerializeAsString(), this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (auto stop = Await(sso_)) return *stop;
      group_public_pb::RspBody& rsp = bodies_->rsp;
      if (auto stop = ReadReply(kGroupPublicInfoCmd, sso_.response(), rsp)) return *stop;
      ClearIdentifierLookup(&t2u_);
      for (const auto& hit : rsp.subcmd_0x2().group_infos()) {
        // One failed hit ends the whole search with that hit's code, unlike the group information
        // task, which skips it when several groups were asked for.
        if (hit.result().code() != 0) {
          IMLOG(kLogError, "ApiCall(%s) resp item uint32_err_code failed: %d, msg=%s",
                kGroupPublicInfoCmd, static_cast<int>(hit.result().code()),
                hit.result().error_message().c_str());
          return Fail(static_cast<int32_t>(hit.result().code()), hit.result().error_message());
        }
        // The tiny ids of all hits are gathered into one set, so a single lookup serves the whole
        // page and a user found in several hits is asked for once.
        std::vector<uint64_t> refs;
        PublicHitTinyIds(hit, &refs);
        t2u_.tinyids.insert(refs.begin(), refs.end());
      }
      t2u_.set_parent(this);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    }
    case kConvertPoint: {
      if (auto stop = Await(t2u_)) return *stop;
      // The lookup's plain pairs are turned into user records keyed by tiny id, the form
      // DetailFromPublicHit takes. Only the identifier and the tiny id are filled.
      std::map<uint64_t, VixUser> users;
      for (const auto& [tiny, id] : t2u_.result) {
        VixUser u;
        u.identifier = id;
        u.tinyid = tiny;
        users.emplace(tiny, u);
      }
      std::vector<GroupDetailInfo> records;
      for (const auto& hit : bodies_->rsp.subcmd_0x2().group_infos())
        records.push_back(DetailFromPublicHit(identifier_, hit, users));
      // The total is the service's own number and not the size of `records`, which holds this
      // page's hits only. A total of 45 with 20 records is therefore no contradiction.
      const uint64_t total = bodies_->rsp.subcmd_0x2().total_num();
      return Succeed(total, records);
    }
  }
  return kRunSuspended;
}

// The option is handed to a task of its own, and true says only that it was started.
bool GroupManager::GetGroupPendency(const GroupPendencyOption& option,
                                    IGroupGetPendencyCallback* cb) {
  (new GetGroupPendencyTask(identifier_, option, cb))->work();
  return true;
}

// As with the other methods, the report's outcome is told through `cb` and not by the return
// value.
bool GroupManager::PendencyReport(uint64_t read_time, IGroupNotifyCallback* cb) {
  (new GroupPendencyReportTask(identifier_, read_time, cb))->work();
  return true;
}

}  // namespace imcore
