/*
 * Converts between identifiers and tiny ids for a parent task, in both directions. Each run()
 * takes what it can from the cache, sends the rest as one request through the shared base,
 * suspends until the SSO child ends, then puts the returned pairs into both the cache and the
 * result map. The base stores and reports failures; a subclass reports success itself once it has
 * taken in the answer.
 */
#include "imcore/src/link/tinyid_task.h"

#include <cstdlib>

#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/utils.h"
#include "proto/imcore/tinyid_to_userid.pb.h"
#include "proto/imcore/userid_to_tinyid.pb.h"

namespace imcore {

namespace u2t = morvane::im::im_service::im_open::userid_to_tinyid;
namespace t2u = morvane::im::im_service::im_open::tinyid_to_userid;

IdConvertTask::IdConvertTask(const std::string& identifier, int32_t event_id)
    : IMCoreTask(identifier), sso_(identifier) {
  item_.event_id = event_id;
}

bool IdConvertTask::StartSend(const char* cmd, const google::protobuf::MessageLite& req) {
  // The report item is a member and is reused by later runs, so its times start afresh with each
  // conversion.
  item_.SetStartNow();
  item_.end_ms = 0;
  std::string body;
  if (!req.SerializeToString(&body)) {
    // Local failures are reported by code alone; the text goes only to the parent, through
    // error_message_.
    Report(err::kSerializeReq, "");
    error_code_ = err::kSerializeReq;
    error_message_ = err::kParseReqText;
    return false;
  }
  sso_.Reset();
  sso_.set_command(cmd);
  sso_.set_request(body);
  sso_.set_parent(this);
  return true;
}

// May be called again after each 0. A return of 1 has reported nothing yet, whereas -1 already
// has, so callers must not report a failure twice.
int IdConvertTask::AwaitAnswer(google::protobuf::MessageLite* rsp) {
  int r = AwaitChild(sso_);
  if (r == 0) return 0;
  if (r < 0) {
    Report(error_code_, error_message_);
    return -1;
  }
  if (!rsp->ParseFromString(sso_.response())) {
    Report(err::kParseRsp, "");
    error_code_ = err::kParseRsp;
    error_message_ = err::kParseRspText;
    return -1;
  }
  return 1;
}

void IdConvertTask::Report(int32_t code, const std::string& text) {
  item_.code = code;
  item_.desc = text;
  IMCoreCtx::GetInstance().AddEvent(item_);
}

struct U2TTask::Bodies {
  u2t::ReqBody req;
  u2t::RspBody rsp;
};

U2TTask::U2TTask(const std::string& identifier)
    : IdConvertTask(identifier, IdCvt::kU2TEvent), bodies_(std::make_unique<Bodies>()) {}
U2TTask::~U2TTask() = default;

int U2TTask::run() {
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
  switch (resume_point_) {
    case 0: {
      u2t::ReqBody& req = bodies_->req;
      // A rerun would otherwise append its users to those of the previous request.
      req.Clear();
      req.mutable_msg_sdk_data()->set_uint32_sdk_app_id(static_cast<uint32_t>(user->sdk_app_id()));
      VixUser login = user->GetLoginUser();
      // Without a converter the whole input counts as missing. With one, if "a" of {"a", "b"} is
      // cached, "a" goes straight into the result and only "b" is requested.
      std::set<std::string> missing = identifiers;
      if (IdCvt* cvt = user->GetIdCvt()) missing = cvt->GetCachedTinyIds(identifiers, result);
      for (const std::string& id : missing) {
        if (id.empty()) continue;
        auto* u = req.add_rpt_msg_user_id();
        u->set_bytes_account_type(login.account_type);
        // The app id is sent both as a number and as text; strtoul gives 0 when the text does not
        // begin with a number.
        u->set_uint32_app_id(
            static_cast<uint32_t>(std::strtoul(login.app_id_at3rd.c_str(), nullptr, 10)));
        u->set_bytes_app_id(login.app_id_at3rd);
        u->set_bytes_identifier(id);
      }
      // Nothing is left to ask, so the task ends at once, without a request or a report event.
      if (req.rpt_msg_user_id_size() == 0) return Finish();
      if (!StartSend(IdCvt::kU2TCmd, req)) return FinishWithError(error_code_, error_message_);
      resume_point_ = kWaitPoint;
      [[fallthrough]];
    }
    case kWaitPoint: {
      u2t::RspBody& rsp = bodies_->rsp;
      int r = AwaitAnswer(&rsp);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      // Locals do not survive a suspension, so the login is fetched again here.
      VixUser login = user->GetLoginUser();
      for (const auto& a : rsp.rpt_msg_user_id()) {
        // An entry at or below the limit is logged and left out of the result, yet the task still
        // succeeds. The parent must therefore look for each identifier in the result map.
        if (a.uint64_tinyid() > IdCvt::kMaxInvalidTinyId) {
          VixUser u = MakeUser(login, a.bytes_identifier(), a.uint64_tinyid());
          // The converter may be gone by now; the pair then misses the cache but still reaches the
          // parent.
          if (IdCvt* cvt = user->GetIdCvt()) cvt->Put(u, u.tinyid);
          result[u.identifier] = u.tinyid;
        } else {
          IMLOG(kLogWarn, "tinyidConvert failed: identifier=%s", a.bytes_identifier().c_str());
        }
      }
      Report(0, "");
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
    : IdConvertTask(identifier, IdCvt::kT2UEvent), bodies_(std::make_unique<Bodies>()) {}
T2UTask::~T2UTask() = default;

// Takes the same path as U2TTask::run() in the other direction, with tiny ids as input and as the
// keys of the result.
int T2UTask::run() {
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
  switch (resume_point_) {
    case 0: {
      t2u::ReqBody& req = bodies_->req;
      req.Clear();
      req.mutable_msg_sdk_data()->set_uint32_sdk_app_id(static_cast<uint32_t>(user->sdk_app_id()));
      std::set<uint64_t> missing = tinyids;
      if (IdCvt* cvt = user->GetIdCvt()) missing = cvt->GetCachedUserIds(tinyids, result);
      for (uint64_t t : missing) {
        // Zero is never requested, so an input holding only 0 and cached ids ends below without a
        // send.
        if (t != 0) req.add_rpt_uint64_tinyid(t);
      }
      if (req.rpt_uint64_tinyid_size() == 0) return Finish();
      if (!StartSend(IdCvt::kT2UCmd, req)) return FinishWithError(error_code_, error_message_);
      resume_point_ = kWaitPoint;
      [[fallthrough]];
    }
    case kWaitPoint: {
      t2u::RspBody& rsp = bodies_->rsp;
      int r = AwaitAnswer(&rsp);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      VixUser login = user->GetLoginUser();
      for (const auto& a : rsp.rpt_msg_user_id()) {
        VixUser u = MakeUser(login, a.bytes_identifier(), a.uint64_tinyid());
        if (IdCvt* cvt = user->GetIdCvt()) cvt->Put(u, u.tinyid);
        result[u.tinyid] = u.identifier;
      }
      Report(0, "");
      return Finish();
    }
  }
  return kRunSuspended;
}

}  // namespace imcore
