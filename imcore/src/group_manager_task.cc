/*
 * Creates a group in two awaited steps: member identifiers are converted to tiny ids, then the
 * request built from them is sent and its reply read. CreateGroupTask::run is entered again after
 * a suspension, and resume_point_ tells it which step to take up, so whatever must outlive the
 * wait sits in members, not locals. Failures and success both go through Answer, which gives the
 * callback one result. The GroupManager overloads only build and start the task.
 */
#include "imcore/src/group_manager_task.h"

#include "imcore/src/callbacks.h"
#include "imcore/src/errors.h"
#include "imcore/src/group_manager_proto.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/utils.h"
#include "proto/imcore/create_group.pb.h"

namespace imcore {

namespace create_pb = morvane::im::im_service::create_group;

// The header only declares this type, which keeps the protobuf classes out of it. The destructor
// is defined in this file for the same reason: unique_ptr needs Bodies complete to delete it.
struct CreateGroupTask::Bodies {
  create_pb::ReqBody req;
  create_pb::RspBody rsp;
};

CreateGroupTask::CreateGroupTask(const std::string& identifier, CreateGroupInfo info,
                                 ICreateGroupCallback* cb)
    : IMCoreTask(identifier),
      info_(std::move(info)),
      cb_(cb),
      u2t_(identifier),
      sso_(identifier),
      bodies_(std::make_unique<Bodies>()) {}

CreateGroupTask::~CreateGroupTask() = default;

uint64_t CreateGroupTask::OwnTinyId() const {
  return IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetLoginUser().tinyid;
}

void CreateGroupTask::Answer(int32_t code, const std::string& text, const std::string& group_id) {
  if (!cb_) return;
  ICreateGroupCallback* cb = cb_;
  // Clearing cb_ before the job is handed over makes a second Answer a no-op. The job captures
  // copies, so it does not need the task to exist when it runs.
  cb_ = nullptr;
  auto job = [cb, code, text, group_id] {
    if (code == 0) {
      cb->Done(group_id);
    } else {
      cb->Fail(code, text);
    }
  };
  // If the job is not accepted for the main thread, it runs here on the current one, so the
  // callback still hears the result.
  if (!IMCoreCtx::GetInstance().GetUserImp(identifier_)->RunOnMainThread(job)) job();
}

int CreateGroupTask::Fail(int32_t code, const std::string& text) {
  Answer(code, text, "");
  return FinishWithError(code, text);
}

void CreateGroupTask::OnRefused() { Answer(err::kNotLogin, err::kNotLoginText, ""); }

int CreateGroupTask::run() {
  switch (resume_point_) {
    case 0: {
      u2t_.Reset();
      for (const auto& m : info_.members) u2t_.identifiers.insert(m.member);
      IMLOG(kLogInfo, "CreateGroup|1-Begin|Succ|tinyid=%llu",
            static_cast<unsigned long long>(OwnTinyId()));
      u2t_.set_parent(this);
      // Set before waiting, so a resumed run goes straight to the conversion check without
      // resetting u2t_.
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    }
    case kConvertPoint: {
      // 0 means the child is still pending; a negative value means it failed, with its error in
      // error_code_ and error_message_.
      const int r = AwaitChild(u2t_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return Fail(error_code_, error_message_);
      create_pb::ReqBody& req = bodies_->req;
      req.set_subcmd(1);
      auto* sub = req.mutable_subcmd_0x1();
      for (const auto& m : info_.members) {
        auto it = u2t_.result.find(m.member);
        // A member without a tiny id is left out and the request still goes ahead: of three
        // members with one unknown, two are sent.
        if (it == u2t_.result.end() || it->second == 0) {
          IMLOG(kLogInfo, "member identifier not found: %s", m.member.c_str());
          continue;
        }
        auto* pm = sub->add_members();
        pm->set_tiny_id(it->second);
        if (m.role != 0) pm->set_role(static_cast<uint32_t>(m.role));
        CustomInfoToPb(m.custom_info, pm->mutable_custom_data());
      }
      sub->set_group_type(info_.group_type);
      sub->set_group_name(info_.group_name);
      // Empty or zero values stay unset in the request. add_option has its own flag, so its value
      // does not decide whether it is sent.
      if (!info_.notification.empty()) sub->set_notification(info_.notification);
      if (!info_.introduction.empty()) sub->set_introduction(info_.introduction);
      if (!info_.face_url.empty()) sub->set_face_url(info_.face_url);
      if (!info_.group_id.empty()) sub->set_group_id(info_.group_id);
      if (info_.add_option_set) sub->set_add_option(info_.add_option);
      if (info_.max_member_num != 0) sub->set_max_member_num(info_.max_member_num);
      CustomInfoToPb(info_.custom_info, sub->mutable_custom_data());
      sso_.Reset();
      sso_.set_command(kCmd);
      sso_.set_request(req.SerializeAsString());
      sso_.set_timeout(0);
      sso_.set_parent(this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      const int r = AwaitChild(sso_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return Fail(error_code_, error_message_);
      create_pb::RspBody& rsp = bodies_->rsp;
      if (!rsp.ParseFromString(sso_.response())) return Fail(err::kParseRsp, err::kParseRspText);
      const std::string& group_id = rsp.subcmd_0x1().group_id();
      const std::string& key = rsp.subcmd_0x1().long_polling_key();
      std::shared_ptr<IMsgManager> mm =
          IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetMsgManager();
      const int32_t code = static_cast<int32_t>(rsp.result().code());
      if (code != 0) {
        IMLOG(kLogError, "ApiCall(%s) resp fail code:%d info:%s", kCmd, code,
              rsp.result().error_message().c_str());
        if (code == kGroupIdInUse && !key.empty() && mm) mm->JoinLongPollingGroup(group_id, key);
        return Fail(code, rsp.result().error_message());
      }
      IMLOG(kLogInfo, "CreateGroup|2-Send|Succ|tinyid=%llu groupid=%s",
            static_cast<unsigned long long>(OwnTinyId()), group_id.c_str());
      if (mm) {
        if (!key.empty()) mm->JoinLongPollingGroup(group_id, key);
        // Done before Answer, so the cached entry for this group is dropped before the callback is
        // told.
        mm->RemoveGrpCache(group_id);
      }
      Answer(0, "", group_id);
      return Finish();
    }
  }
  return kRunSuspended;
}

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

bool GroupManager::CreateGroup(const CreateGroupInfo& info, ICreateGroupCallback* cb) {
  (new CreateGroupTask(identifier_, info, cb))->work();
  return true;
}

}  // namespace imcore
