#include "imcore/src/messages/recent_contact_task.h"

#include <map>
#include <set>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/log.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_manager.h"
#include "proto/imcore/msg_remove.pb.h"
#include "proto/imcore/recentcontact_get.pb.h"

namespace imcore {
namespace {

namespace recent_pb = Morvane::Cirrel::Recentcontact::Get;

constexpr uint32_t kRecentGroup = 564;
constexpr uint64_t kRecentItemC2C = 1;
constexpr uint64_t kRecentItemGroup = 2;

}  // namespace

RecentContactTask::RecentContactTask(const std::string& identifier)
    : IMCoreTask(identifier),
      sso_(identifier),
      t2u_(identifier),
      req_(std::make_unique<recent_pb::ReqBody>()),
      rsp_(std::make_unique<recent_pb::RspBody>()) {}

RecentContactTask::~RecentContactTask() = default;

int RecentContactTask::run() {
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
  switch (resume_point_) {
    case 0: {
      result_.Clear();
      req_->Clear();
      req_->set_tinyid(user->GetLoginUser().tinyid);
      req_->set_offset(0);
      req_->set_count(kCount);
      std::string body;
      if (!req_->SerializeToString(&body)) {
        return FinishWithError(err::kParseRsp, err::kParseRspText);
      }
      sso_.Arm(kCmd, body, this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      const int r = AwaitChild(sso_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      rsp_->Clear();
      if (!rsp_->ParseFromString(sso_.response())) {
        IMLOG(kLogError, "ApiCall(%s) done ParseFromArray failed", kCmd);
        return FinishWithError(err::kParseRsp, err::kParseRspText);
      }
      if (rsp_->status() != "OK") {
        IMLOG(kLogInfo, "ApiCall(%s) resp fail code:%llu info:%s display:%s", kCmd,
              static_cast<unsigned long long>(rsp_->code()), rsp_->info().c_str(),
              rsp_->display().c_str());
        return FinishWithError(static_cast<int32_t>(static_cast<uint32_t>(rsp_->code())),
                               rsp_->info());
      }
      t2u_.Reset();
      t2u_.tinyids.clear();
      t2u_.result.clear();
      for (const auto& item : rsp_->session_items()) {
        if (!MsgBuilder::IsConvertibleSubType(
                item.msg().msg_head().content_head().uint32_sub_type()))
          continue;
        CollectMsgTinyIds(identifier_, item.msg(), &t2u_.tinyids);
        if (item.type() == kRecentItemGroup) {
          t2u_.tinyids.insert(
              item.msg().msg_head().routine_head().group_info().uint64_from_tinyid());
        } else if (item.type() == kRecentItemC2C) {
          t2u_.tinyids.insert(item.peer_tinyid());
        }
      }
      t2u_.set_parent(this);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    }
    case kConvertPoint: {
      const int r = AwaitChild(t2u_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      construct_result();
      return Finish();
    }
  }
  return kRunSuspended;
}

void RecentContactTask::construct_result() {
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
  auto mm = std::dynamic_pointer_cast<MsgManager>(user->GetMsgManager());
  if (!mm) {
    IMLOG(kLogDebug, "build result but message manager is null");
    return;
  }
  result_.set_sync_flag(0);
  const uint64_t self = user->GetLoginUser().tinyid;
  const std::map<uint64_t, VixUser> users = ConvertedUserMap(identifier_, t2u_.result);
  for (const auto& item : rsp_->session_items()) {
    const WireMsg& msg = item.msg();
    const auto& content = msg.msg_head().content_head();
    const auto& routine = msg.msg_head().routine_head();
    if (!MsgBuilder::IsConvertibleSubType(content.uint32_sub_type())) continue;
    auto* entry = result_.add_session_msgs();
    if (item.type() == kRecentItemGroup) {
      const std::string group_id =
          content.uint32_msg_type() == kRecentGroup ? routine.group_info().bytes_group_id() : "";
      if (group_id.empty()) {
        IMLOG(kLogError, "SyncRecentContact group_id empty");
        continue;
      }
      if (mm->CheckMessageExist(2, group_id, content.uint32_group_seq(), content.uint32_random(),
                                content.uint32_server_time(),
                                self == routine.group_info().uint64_from_tinyid())) {
        IMLOG(kLogDebug, "Check Group MessageExist Message: seq=%llu, rand=%llu",
              static_cast<unsigned long long>(content.uint32_group_seq()),
              static_cast<unsigned long long>(content.uint32_random()));
        continue;
      }
      entry->mutable_session()->set_type(2);
      entry->mutable_session()->set_sid(group_id);
      const uint32_t readed = static_cast<uint32_t>(mm->GetGroupSeqCache().Get(group_id) >> 32);
      *entry->add_msgs() = BuildOwnerLocalMsg(identifier_, msg, readed, users);
      IMLOG(kLogDebug,
            "RecentGrp Message: grp=%s uint32_server_seq=%u uint32_rand=%u uint32_server_time=%u",
            group_id.c_str(), content.uint32_seq(), content.uint32_random(),
            content.uint32_server_time());
    } else if (item.type() == kRecentItemC2C) {
      auto it = t2u_.result.find(item.peer_tinyid());
      const std::string peer = it == t2u_.result.end() ? "" : it->second;
      if (peer.empty()) {
        IMLOG(kLogInfo, "RecentUser identifier empty: %llu",
              static_cast<unsigned long long>(item.peer_tinyid()));
        continue;
      }
      if (mm->CheckMessageExist(1, peer, content.uint32_seq(), content.uint32_random(),
                                content.uint32_server_time(),
                                self == routine.c2c_info().uint64_from_tinyid())) {
        IMLOG(kLogDebug, "Check C2C MessageExist Message: uint32_server_time=%llu, rand=%llu",
              static_cast<unsigned long long>(content.uint32_server_time()),
              static_cast<unsigned long long>(content.uint32_random()));
        continue;
      }
      entry->mutable_session()->set_type(1);
      entry->mutable_session()->set_sid(peer);
      uint64_t read = mm->GetC2CReadedTimeCache().Get(peer);
      if (read == 0) read = static_cast<uint64_t>(IMCoreCtx::GetInstance().GetTime());
      pb::Msg* local = entry->add_msgs();
      *local = BuildOwnerLocalMsg(identifier_, msg, static_cast<uint32_t>(read), users);
      local->set_flag(1);
      IMLOG(kLogDebug, "RecentC2C Message: identifier=%s, uint32_server_time=%u, rand=%u",
            peer.c_str(), content.uint32_server_time(), content.uint32_random());
    }
  }
}

MsgRemoveTask::MsgRemoveTask(const std::string& identifier)
    : IMCoreTask(identifier),
      req_(std::make_unique<morvane::im::im_service::msg_remove::ReqBody>()),
      rsp_(std::make_unique<morvane::im::im_service::msg_remove::RspBody>()),
      sso_(identifier) {}

MsgRemoveTask::~MsgRemoveTask() = default;

int MsgRemoveTask::run() {
  switch (resume_point_) {
    case 0: {
      if (req_->keys_size() == 0) return Finish();
      std::string body;
      if (!req_->SerializeToString(&body)) {
        return FinishWithError(err::kParseRsp, err::kParseRspText);
      }
      sso_.Arm(kCmd, body, this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (!sso_.step()) return kRunSuspended;
      if (sso_.error_code() != 0) {
        IMLOG(kLogError, "msg_remove rsp failed: code=%d msg=%s", sso_.error_code(),
              sso_.error_message().c_str());
      } else if (!rsp_->ParseFromString(sso_.response())) {
        IMLOG(kLogError, "msg_remove rsp: ParseFromString failed");
      }
      return Finish();
    }
  }
  return kRunSuspended;
}

}  // namespace imcore
