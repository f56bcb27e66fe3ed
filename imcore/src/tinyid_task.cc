#include "imcore/src/tinyid_task.h"

#include <cstdlib>

#include "imcore/src/errors.h"
#include "imcore/src/idcvt.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/utils.h"
#include "proto/imcore/tinyid_to_userid.pb.h"
#include "proto/imcore/userid_to_tinyid.pb.h"

namespace imcore {

namespace u2t = morvane::im::im_service::im_open::userid_to_tinyid;
namespace t2u = morvane::im::im_service::im_open::tinyid_to_userid;

namespace {

VixUser Record(const VixUser& login, const std::string& identifier, uint64_t tinyid) {
  VixUser u;
  u.account_type = login.account_type;
  u.app_id_at3rd = login.app_id_at3rd;
  u.identifier = identifier;
  u.tinyid = tinyid;
  u.tinyid_text = UInt64ToString(tinyid);
  return u;
}

void Report(SdkReportItem& item, int32_t code, const std::string& text) {
  item.code = code;
  item.desc = text;
  IMCoreCtx::GetInstance().AddEvent(item);
}

}  // namespace

struct U2TTask::Bodies {
  u2t::ReqBody req;
  u2t::RspBody rsp;
};

U2TTask::U2TTask(const std::string& identifier)
    : IMCoreTask(identifier), bodies_(std::make_unique<Bodies>()), sso_(identifier) {
  item_.event_id = IdCvt::kU2TEvent;
}
U2TTask::~U2TTask() = default;

int U2TTask::run() {
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
  switch (resume_point_) {
    case 0: {
      item_.SetStartNow();
      item_.end_ms = 0;
      u2t::ReqBody& req = bodies_->req;
      req.Clear();
      req.mutable_msg_sdk_data()->set_uint32_sdk_app_id(static_cast<uint32_t>(user->sdk_app_id()));
      VixUser login = user->GetLoginUser();
      std::set<std::string> missing = identifiers;
      if (IdCvt* cvt = user->GetIdCvt()) missing = cvt->GetCachedTinyIds(identifiers, result);
      for (const std::string& id : missing) {
        if (id.empty()) continue;
        auto* u = req.add_rpt_msg_user_id();
        u->set_bytes_account_type(login.account_type);
        u->set_uint32_app_id(
            static_cast<uint32_t>(std::strtoul(login.app_id_at3rd.c_str(), nullptr, 10)));
        u->set_bytes_app_id(login.app_id_at3rd);
        u->set_bytes_identifier(id);
      }
      if (req.rpt_msg_user_id_size() == 0) return Finish();
      std::string body;
      if (!req.SerializeToString(&body)) {
        Report(item_, err::kSerializeReq, "");
        return FinishWithError(err::kSerializeReq, err::kParseReqText);
      }
      sso_.Reset();
      sso_.set_command(IdCvt::kU2TCmd);
      sso_.set_request(body);
      sso_.set_parent(this);
      resume_point_ = kWaitPoint;
      [[fallthrough]];
    }
    case kWaitPoint: {
      int r = AwaitChild(sso_);
      if (r == 0) return kRunSuspended;
      if (r < 0) {
        Report(item_, error_code_, error_message_);
        return FinishWithError(error_code_, error_message_);
      }
      u2t::RspBody& rsp = bodies_->rsp;
      if (!rsp.ParseFromString(sso_.response())) {
        Report(item_, err::kParseRsp, "");
        return FinishWithError(err::kParseRsp, err::kParseRspText);
      }
      VixUser login = user->GetLoginUser();
      for (const auto& a : rsp.rpt_msg_user_id()) {
        if (a.uint64_tinyid() > IdCvt::kMaxInvalidTinyId) {
          VixUser u = Record(login, a.bytes_identifier(), a.uint64_tinyid());
          if (IdCvt* cvt = user->GetIdCvt()) cvt->Put(u, u.tinyid);
          result[u.identifier] = u.tinyid;
        } else {
          IMLOG(kLogWarn, "tinyidConvert failed: identifier=%s", a.bytes_identifier().c_str());
        }
      }
      Report(item_, 0, "");
      return Finish();
    }
  }
  return kRunSuspended;
}

struct T2UTask::Bodies {
  t2u::ReqBody req;
  t2u::RspBody rsp;
};

T2UTask::T2UTask(const std::string& identifier)
    : IMCoreTask(identifier), bodies_(std::make_unique<Bodies>()), sso_(identifier) {
  item_.event_id = IdCvt::kT2UEvent;
}
T2UTask::~T2UTask() = default;

int T2UTask::run() {
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
  switch (resume_point_) {
    case 0: {
      item_.SetStartNow();
      item_.end_ms = 0;
      t2u::ReqBody& req = bodies_->req;
      req.Clear();
      req.mutable_msg_sdk_data()->set_uint32_sdk_app_id(static_cast<uint32_t>(user->sdk_app_id()));
      std::set<uint64_t> missing = tinyids;
      if (IdCvt* cvt = user->GetIdCvt()) missing = cvt->GetCachedUserIds(tinyids, result);
      for (uint64_t t : missing) {
        if (t != 0) req.add_rpt_uint64_tinyid(t);
      }
      if (req.rpt_uint64_tinyid_size() == 0) return Finish();
      std::string body;
      if (!req.SerializeToString(&body)) {
        Report(item_, err::kSerializeReq, "");
        return FinishWithError(err::kSerializeReq, err::kParseReqText);
      }
      sso_.Reset();
      sso_.set_command(IdCvt::kT2UCmd);
      sso_.set_request(body);
      sso_.set_parent(this);
      resume_point_ = kWaitPoint;
      [[fallthrough]];
    }
    case kWaitPoint: {
      int r = AwaitChild(sso_);
      if (r == 0) return kRunSuspended;
      if (r < 0) {
        Report(item_, error_code_, error_message_);
        return FinishWithError(error_code_, error_message_);
      }
      t2u::RspBody& rsp = bodies_->rsp;
      if (!rsp.ParseFromString(sso_.response())) {
        Report(item_, err::kParseRsp, "");
        return FinishWithError(err::kParseRsp, err::kParseRspText);
      }
      VixUser login = user->GetLoginUser();
      for (const auto& a : rsp.rpt_msg_user_id()) {
        VixUser u = Record(login, a.bytes_identifier(), a.uint64_tinyid());
        if (IdCvt* cvt = user->GetIdCvt()) cvt->Put(u, u.tinyid);
        result[u.tinyid] = u.identifier;
      }
      Report(item_, 0, "");
      return Finish();
    }
  }
  return kRunSuspended;
}

}  // namespace imcore
