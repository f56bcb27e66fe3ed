/*
 * Reads other users' status texts and sets the logged-in user's own. A read is a chain of
 * callbacks: identifiers become tiny ids, a framed query goes out, the answer is unpacked into the
 * callback's own status list, and a second conversion puts identifiers back before the callback is
 * answered. The steps share only the owner's identifier and the callback pointer, so the
 * StatusManager that began the read need not outlive it. A write runs as a task with an embedded
 * SSO child and answers its callback through the main thread.
 */
#include "imcore/src/link/status_manager.h"

#include <list>
#include <map>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/utils.h"
#include "proto/imcore/cs.pb.h"
#include "proto/imcore/open_status.pb.h"
#include "proto/imcore/stat_usrdefined.pb.h"
#include "proto/imcore/usinfo.pb.h"

namespace imcore {

namespace open = morvane::im::status::open;
namespace usrdef = morvane::im::im_service::stat_usrdefined;

namespace {

// 1 + 4 + 4 + 1 bytes, which is also the size of the smallest valid frame, one with empty head and
// body.
constexpr size_t kFrameOverhead = 10;  // "(", two lengths, ")"
constexpr size_t kClientTypeOffset = 12;

std::shared_ptr<UserImp> StatusUser(const std::string& id) {
  return IMCoreCtx::GetInstance().GetUserImp(id);
}

void PutU32(std::string& out, uint32_t v) {
  // The shift must be signed: it runs 24, 16, 8, 0 and ends the loop at -8. The value 258 is
  // written as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

uint32_t GetU32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // The cast to uint8_t keeps a byte such as 0xFF from being sign-extended over the higher bits.
  // The caller must have checked that four bytes exist at the offset.
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

// The body of a well-framed answer; false when the frame is not exactly "(", H, B, head, body,
// ")".
bool Unframe(const std::string& frame, std::string* body) {
  // The size test comes first, so that both length fields can be read below.
  if (frame.size() < kFrameOverhead || frame.front() != '(' || frame.back() != ')') return false;
  const uint64_t head_len = GetU32(frame, 1);
  const uint64_t body_len = GetU32(frame, 5);
  // The lengths are held in 64 bits, so the sum of two large 32-bit values cannot wrap round to
  // the frame size. With H = 3 and B = 5 the frame must have 18 bytes, and the body starts at
  // offset 12.
  if (head_len + body_len + kFrameOverhead != frame.size()) return false;
  body->assign(frame, 9 + head_len, body_len);
  return true;
}

}  // namespace

// Converts the identifiers first, looking each one up under the login's own account type and app
// id, and leaves the query itself to GetUserStatusByTinyId.
bool StatusManager::GetUserStatus(const std::vector<std::string>& identifiers,
                                  IStatusCallback* cb) {
  std::shared_ptr<UserImp> user = StatusUser(identifier_);
  VixUser login = user->GetLoginUser();
  std::list<VixUser> users;
  for (const std::string& id : identifiers) {
    VixUser u;
    u.account_type = login.account_type;
    u.app_id_at3rd = login.app_id_at3rd;
    u.identifier = id;
    users.push_back(u);
  }
  const std::string owner = identifier_;
  // Captures a copy of the owner instead of this, because the conversion may answer after this
  // manager is gone.
  auto on_succ = [owner, cb](const std::list<VixUser>& found) {
    std::vector<uint64_t> tinyids;
    for (const VixUser& u : found) tinyids.push_back(u.tinyid);
    // Only a wholly empty result is an error here; if some users were found, the query goes on
    // with those.
    if (tinyids.empty()) {
      cb->OnError(err::kUserNotExist, err::kUserNotExistText);
      return;
    }
    StatusManager(owner).GetUserStatusByTinyId(tinyids, cb);
  };
  auto on_fail = [cb](int32_t code, const std::string& text) {
    IMLOG(kLogInfo, "GetUserStatus UserIdToTinyId failed:%d", code);
    cb->OnError(code, text);
  };
  IdCvt* cvt = user->GetIdCvt();
  if (!cvt) {
    // The callback has its answer now and may have deleted itself, so it must not be touched
    // again. The return value stays true because the failure has been reported.
    cb->OnError(err::kNotLogin, err::kNotLoginText);
    return true;
  }
  cvt->UserIdToTinyId(users, on_succ, on_fail);
  return true;
}

bool StatusManager::GetUserStatusByTinyId(const std::vector<uint64_t>& tinyids,
                                          IStatusCallback* cb) {
  std::shared_ptr<UserImp> user = StatusUser(identifier_);
  morvane::im::cs::Head head;
  auto* service = head.mutable_msg_service_head();
  // Only the low 16 bits are sent: 0x12345 goes out as 0x2345.
  service->set_uint32_seq(static_cast<uint32_t>(AtomicIncrement(GetProcessStartTime()) & 0xffff));
  service->set_uint64_tinyid(user->GetLoginUser().tinyid);
  service->mutable_msg_inst()->set_uint32_client_type(kInstanceKind);
  service->mutable_msg_inst()->set_uint32_app_id2(
      IMCoreCtx::GetInstance().GetAppInfo().framework_app_id);
  service->mutable_msg_inst()->set_uint32_inst_id(static_cast<uint32_t>(user->sdk_app_id()));
  // The command inside the head differs from kQueryCmd, under which GetUserStatusReq sends the
  // whole packet.
  service->set_bytes_cmd(kInnerCmd);
  std::string head_bytes;
  if (!head.SerializeToString(&head_bytes)) {
    IMLOG(kLogInfo, "GetUserStatusByTinyId Head SerializeToString failed");
    cb->OnError(err::kSerializeReq, err::kReqSerializeText);
    return false;
  }
  IMLOG(kLogDebug, "GetUserStatusByTinyId|head: %s", ToHexString(head_bytes).c_str());

  open::ReqBody req;
  req.set_int32_type(static_cast<int32_t>(kInstanceKind));
  for (uint64_t t : tinyids) req.add_rpt_uint64_tinyid(t);
  // These two fields are the ones GetUserDefined can read; it rejects an instance that carries a
  // different one.
  req.add_rpt_uint32_field_id(kClientField);
  req.add_rpt_uint32_field_id(kUserInsField);
  std::string body_bytes;
  if (!req.SerializeToString(&body_bytes)) {
    IMLOG(kLogInfo, "GetUserStatusByTinyId Req SerializeToString failed");
    cb->OnError(err::kSerializeReq, err::kReqSerializeText);
    return false;
  }
  IMLOG(kLogDebug, "GetUserStatusByTinyId|body: %s", ToHexString(body_bytes).c_str());

  // The lengths are those of the serialised strings, so both parts are serialised before the frame
  // is begun. A head of 20 bytes and a body of 12 give a packet of 42.
  std::string packet(1, '(');
  PutU32(packet, static_cast<uint32_t>(head_bytes.size()));
  PutU32(packet, static_cast<uint32_t>(body_bytes.size()));
  packet += head_bytes;
  packet += body_bytes;
  packet.push_back(')');
  return GetUserStatusReq(packet, cb);
}

bool StatusManager::GetUserStatusReq(const std::string& packet, IStatusCallback* cb) {
  const std::string cmd = kQueryCmd;
  const std::string owner = identifier_;
  // Each path through this closure either answers the callback once and returns, or hands it on to
  // the conversion that will answer it.
  auto on_answer = [cmd, owner, cb](const std::string& answer) {
    IMLOG(kLogInfo, "ApiCall(%s) done.", cmd.c_str());
    std::string body;
    if (!Unframe(answer, &body)) {
      IMLOG(kLogInfo, "ApiCall(%s) resp format error.", cmd.c_str());
      cb->OnError(err::kParseRsp, err::kRespFormatText);
      return;
    }
    open::RspBody rsp;
    if (!rsp.ParseFromString(body)) {
      IMLOG(kLogInfo, "ApiCall(%s) resp decode failed.", cmd.c_str());
      cb->OnError(err::kParseRsp, err::kParseRespText);
      return;
    }
    IMLOG(kLogDebug, "cmd: %s|rsp: %s", cmd.c_str(), ToHexString(answer).c_str());
    StatusManager manager(owner);
    for (const auto& info : rsp.rpt_msg_info()) {
      UserDefinedStatus status;
      status.tinyid = info.uint64_tinyid();
      for (const auto& inst : info.rpt_msg_inst()) {
        UserDefinedStatusUint unit;
        // An instance that cannot be read is dropped alone. Of three instances with one
        // unreadable, the user keeps two; a user left with none is omitted from the list.
        if (manager.GetUserDefined(unit, inst)) {
          status.instances.push_back(unit);
        } else {
          IMLOG(kLogInfo, "ApiCall(%s) resp get user defined error.", cmd.c_str());
        }
      }
      if (!status.instances.empty()) cb->statuses.push_back(status);
    }
    if (cb->statuses.empty()) {
      IMLOG(kLogInfo, "ApiCall(%s) resp none user status.", cmd.c_str());
      cb->OnError(err::kParseRsp, err::kNoneUserStatusText);
      return;
    }
    // The statuses gathered so far are keyed by tiny id only, so the identifiers take a second
    // conversion.
    std::list<uint64_t> tinyids;
    for (const auto& s : cb->statuses) tinyids.push_back(s.tinyid);
    auto back_succ = [cb](const std::list<VixUser>& found) {
      // Matching goes by tiny id and not by position, so the order of the conversion's answer does
      // not matter. A user it leaves out is still delivered, with an empty identifier.
      std::map<uint64_t, std::string> names;
      for (const VixUser& u : found) names[u.tinyid] = u.identifier;
      for (auto& s : cb->statuses) {
        if (s.identifier.empty()) {
          auto it = names.find(s.tinyid);
          s.identifier = it == names.end() ? std::string() : it->second;
        }
      }
      cb->OnSuccess(cb->statuses);
    };
    // A failed name lookup fails the whole query, although the statuses are already at hand.
    auto back_fail = [cb](int32_t code, const std::string& text) {
      IMLOG(kLogInfo, "TinyIdToUserId failed: %d", code);
      cb->OnError(code, text);
    };
    // Fetched anew, since the login may have ended while the query was under way.
    IdCvt* cvt = StatusUser(owner)->GetIdCvt();
    if (!cvt) {
      cb->OnError(err::kNotLogin, err::kNotLoginText);
      return;
    }
    cvt->TinyIdToUserId(tinyids, back_succ, back_fail);
  };
  auto on_failure = [cmd, cb](int32_t code, const std::string& text) {
    IMLOG(kLogInfo, "ApiCall(%s) resp fail err:%s", cmd.c_str(), text.c_str());
    cb->OnError(code, text);
  };
  // The closure may run before this call returns, so nothing after it uses the callback. True says
  // only that the request was handed over, not that it succeeded.
  StatusUser(identifier_)
      ->SSORequest(cmd, packet, new Closure<EnvRequestClosure>(on_answer, on_failure), 0);
  return true;
}

// Reads the fields in the order they come and gives up on the first bad one. On false the output
// may be half filled, so the caller must discard it.
bool StatusManager::GetUserDefined(UserDefinedStatusUint& out, const open::InstInfo& inst) {
  if (inst.rpt_msg_field_size() == 0) {
    IMLOG(kLogInfo, "GetUserDefined resp none field, client type:%u", inst.uint32_client_type());
    return false;
  }
  for (const auto& field : inst.rpt_msg_field()) {
    switch (field.uint32_field_id()) {
      case kClientField:
        // The client type lives in bytes 12..15: a shorter record carries none.
        if (field.bytes_value().size() < kClientTypeOffset + 4) {
          IMLOG(kLogInfo, "GetUserDefined resp null client type");
          return false;
        }
        out.client_type = GetU32(field.bytes_value(), kClientTypeOffset);
        break;
      case kUserInsField: {
        morvane::im::usinfo::UsInsInfo ins;
        if (!ins.ParseFromString(field.bytes_value())) {
          IMLOG(kLogInfo, "GetUserDefined resp parse field fail");
          return false;
        }
        const std::string& text = ins.msg_orlet_ins().bytes_user_defined();
        // An empty text counts as no status and rejects the instance.
        if (text.empty()) {
          IMLOG(kLogInfo, "GetUserDefined resp null user defined");
          return false;
        }
        out.status = text;
        break;
      }
      default:
        IMLOG(kLogInfo, "GetUserDefined resp unsupport field");
        return false;
    }
  }
  return true;
}

void StatusManager::SetUserDefinedStatus(const std::string& status, IStatusSetUserDefCallback* cb) {
  // Read on the caller's thread and fixed in the request when the task is built.
  const uint32_t sdk_app_id = static_cast<uint32_t>(StatusUser(identifier_)->sdk_app_id());
  (new SetUserStatusTask(identifier_, cb, status, sdk_app_id))->work();
}

// Defined here so that the header needs no protobuf types. The destructor below has to follow it,
// as unique_ptr can delete only a complete type.
struct SetUserStatusTask::Bodies {
  usrdef::ReqBody req;
  usrdef::RspBody rsp;
};

SetUserStatusTask::SetUserStatusTask(const std::string& identifier, IStatusSetUserDefCallback* cb,
                                     const std::string& status, uint32_t sdk_app_id)
    : IMCoreTask(identifier), cb_(cb), sso_(identifier), bodies_(std::make_unique<Bodies>()) {
  bodies_->req.set_bytes_status(status);
  bodies_->req.set_uint32_sdk_app_id(sdk_app_id);
}

SetUserStatusTask::~SetUserStatusTask() = default;

void SetUserStatusTask::Answer(int32_t code, const std::string& text) {
  if (!cb_) return;
  IStatusSetUserDefCallback* cb = cb_;
  // Cleared before the job is queued, so a second call finds null and the caller hears one answer
  // at most. The job holds copies and does not need the task to be alive.
  cb_ = nullptr;
  auto job = [cb, code, text] {
    if (code == 0) {
      cb->OnSuccess();
    } else {
      cb->OnError(code, text);
    }
  };
  // Without a main thread to go to, answer here rather than never.
  IMCoreCtx::GetInstance().AnswerOnMainThread(std::move(job));
}

// The failing branches of run() go through here, so that none ends the task without answering the
// caller.
int SetUserStatusTask::Fail(int32_t code, const std::string& text) {
  Answer(code, text);
  return FinishWithError(code, text);
}

void SetUserStatusTask::OnRefused() { Answer(err::kNotLogin, err::kNotLoginText); }

int SetUserStatusTask::run() {
  switch (resume_point_) {
    case 0: {
      sso_.Reset();
      sso_.set_command(StatusManager::kSetCmd);
      std::string body;
      if (!bodies_->req.SerializeToString(&body))
        return Fail(err::kSerializeReq, err::kParseReqText);
      sso_.set_request(body);
      IMLOG(kLogDebug, "cmd: %s|req: %s", sso_.command().c_str(), ToHexString(body).c_str());
      sso_.set_parent(this);
      sso_.set_timeout(0);
      // Moved on before falling through, so that a later resumption enters at the wait and does
      // not send again.
      resume_point_ = kWaitPoint;
      [[fallthrough]];
    }
    case kWaitPoint: {
      int r = AwaitChild(sso_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return Fail(error_code_, error_message_);
      usrdef::RspBody& rsp = bodies_->rsp;
      if (!rsp.ParseFromString(sso_.response())) return Fail(err::kParseRsp, err::kParseRspText);
      IMLOG(kLogDebug, "cmd: %s|req: %s", sso_.command().c_str(),
            ToHexString(sso_.request()).c_str());
      // The exchange itself worked but the server refused the status; its own code and text go to
      // the caller unchanged.
      if (rsp.uint32_result() != 0) {
        IMLOG(kLogInfo, "ApiCall(%s) resp fail code:%d info:%s", sso_.command().c_str(),
              static_cast<int32_t>(rsp.uint32_result()), rsp.bytes_err_msg().c_str());
        return Fail(static_cast<int32_t>(rsp.uint32_result()), rsp.bytes_err_msg());
      }
      IMLOG(kLogInfo, "SetUserStatusTask done");
      Answer(0, "");
      return Finish();
    }
  }
  return kRunSuspended;
}

}  // namespace imcore
