// `OrletInt`'s video invitation and the Nelvo signalling service with its listeners.
#include "orlet/OMCustomLogger.h"
#include "orlet/OrletInt.h"
#include "orlet/OrletIntWire.h"
#include "orlet/VixInnerListener.h"
#include "orlet/VixManager.h"
#include "proto/imcore/msg_subtype_0x32.pb.h"
#include "proto/orlet/general.pb.h"
#include "proto/orlet/nelvo.pb.h"

namespace orlet {

namespace {

namespace inv = morvane::im::im_service::msg_subtype_0x32;

// The spelling is part of the command string that is sent; changing it would name a different
// command.
constexpr const char* kInvitationCmd = "tarsk.videoinvitaion";
constexpr const char* kNelvoCmd = "im_open_msg.nelvo";
// Used in place of the shared `reqTimeout()`, so `setReqTimeout` has no effect on invitations.
constexpr int32_t kInvitationTimeout = 5;
constexpr uint32_t kNelvoMsgType = 561;
// Set for both ends of the message, sender and receiver.
constexpr uint32_t kNelvoUinType = 5;

OMErrResp nelvoErr(int32_t code, const std::string& text) {
  OMErrResp e;
  e.errCode = code;
  e.errTips = text;
  return e;
}

}  // namespace

int32_t OrletInt::requestVideoInvitation(int32_t bussType, int32_t authType, uint32_t authid,
                                         int32_t requestType,
                                         const std::vector<std::string>& receivers,
                                         int64_t roomid,
                                         const std::optional<std::string>& bytesBuffer,
                                         OkBlock okBlock, ErrBlock errBlock) {
  inv::MsgBody body;
  body.set_buss_type(bussType);
  body.set_auth_type(authType);
  body.set_auth_id(authid);
  body.set_request_type(requestType);
  body.set_room_id(roomid);
  body.set_sdk_app_id(static_cast<uint32_t>(getSdkAppId()));
  if (bytesBuffer) body.set_buffer(*bytesBuffer);
  VixManager& m = VixManager::sharedInstance();
  // This return and the next call neither block, so the caller learns of the refusal only from the
  // 1. The body filled so far is simply discarded.
  if (!m.getLoginUser()) return 1;
  // One copy serves the sender and every receiver, so a change of user midway cannot mix two
  // accounts in one invitation.
  const VixInnerUser user = m.getCurrentUser();
  if (user.accoutType.empty() || user.identifier.empty()) return 1;
  inv::UserInfo* sender = body.mutable_sender();
  sender->set_app_id_at_3rd(user.appidAt3rd);
  sender->set_identifier(user.identifier);
  sender->set_account_type(user.accoutType);
  for (const std::string& r : receivers) {
    inv::UserInfo* u = body.add_receivers();
    // Receivers take the sender's application id and account type; only the identifier is their
    // own. The list therefore addresses users of the same application and account type.
    u->set_app_id_at_3rd(user.appidAt3rd);
    u->set_identifier(r);
    u->set_account_type(user.accoutType);
  }
  std::string content;
  if (!body.SerializeToString(&content)) return -1;
  // The invitation is wrapped twice: its serialized bytes become the content of an outer message,
  // and that message gets the length prefix.
  morvane::im::msg::MsgBody outer;
  outer.set_bytes_msg_content(content);
  std::string framed;
  if (!orletint_wire::frameMessage(outer, &framed)) return -1;
  VixLog(3, "开始发出邀请");
  const std::string cmd = kInvitationCmd;
  auto succ = [this, cmd, okBlock, errBlock](const std::string& d) {
    VixLogf(3, "邀请成功，Response %s Succ", cmd.c_str());
    inv::RsqMsgBody rsp;
    if (!orletint_wire::parseReply(d, &rsp)) {
      const OMErrResp e = nelvoErr(orletint_err::kParseFail, orletint_err::kParseFailText);
      ErrBlock listener;
      {
        // The listener is copied under the lock and called after it is released. `mu_` is not
        // recursive, so a listener that sets a new listener from inside its call would otherwise
        // deadlock.
        std::lock_guard<std::mutex> lock(mu_);
        listener = rspErr_;
      }
      if (listener) listener(e);
      // The caller hears of the failure too, so the request is always answered.
      if (errBlock) errBlock(e);
      return;
    }
    bool hasListener;
    {
      // The response listener is looked at for the log line only; a good reply goes to okBlock and
      // not to `rspSucc_`.
      std::lock_guard<std::mutex> lock(mu_);
      hasListener = static_cast<bool>(rspSucc_);
    }
    VixLogf(3, "%s callback rspSucc=%x", cmd.c_str(), hasListener ? 1u : 0u);
    OMCommandResp out;
    // The parse above serves as a check only, and the caller receives the message still
    // serialized, without its prefix. A successful parse also means that the four prefix bytes
    // exist, which `substr(4)` relies on.
    out.rspbody = d.substr(4);
    if (okBlock) okBlock(out);
  };
  auto fail = [cmd, errBlock](int32_t code, const std::string& text) {
    VixLogf(3, "邀请失败，Response %s Failed: code=%d, err=%s", cmd.c_str(), code, text.c_str());
    if (errBlock) errBlock(nelvoErr(code, text));
  };
  VixInnerRequest::request(cmd, framed, kInvitationTimeout, std::move(succ), std::move(fail));
  return 0;
}

int32_t OrletInt::requestVideoInvitation(const AVMultiInvitationReq* req, OkBlock okBlock,
                                         ErrBlock errBlock) {
  // A missing request gives 0, the same value as a sent one, but no block will follow.
  if (!req) return 0;
  std::vector<std::string> receivers;
  // An absent receiver list becomes an empty one, and the invitation still goes ahead.
  if (req->receivers)
    for (const AVMultiInviteUser& u : *req->receivers) receivers.push_back(u.userOpenId);
  return requestVideoInvitation(req->bussType, req->authType, req->authId, req->requestType,
                                receivers, req->roomId, req->reverseData, std::move(okBlock),
                                std::move(errBlock));
}

int32_t OrletInt::requestNelvoSvr(uint64_t peerTinyId, const std::string& req, OkBlock okBlock,
                                  ErrBlock errBlock) {
  morvane::im::im_service::general::ReqBody body;
  auto* msg = body.mutable_msg();
  auto* head = msg->mutable_msg_head();
  head->mutable_content_head()->set_uint32_msg_type(kNelvoMsgType);
  auto* routine = head->mutable_routine_head();
  // The instance id field carries the application id, which is 0 when nobody is logged in.
  routine->mutable_inst_ctrl()->mutable_from_inst()->set_uint32_inst_id(
      static_cast<uint32_t>(getSdkAppId()));
  auto* c2c = routine->mutable_c2c_info();
  c2c->set_uint64_from_tinyid(getTinyId());
  c2c->set_uint64_to_tinyid(peerTinyId);
  c2c->set_enum_from_terminal(kNelvoUinType);
  c2c->set_enum_to_terminal(kNelvoUinType);
  msg->mutable_msg_body()->set_bytes_msg_content(req);
  std::string framed;
  if (relayRefuses_.load() || !orletint_wire::frameMessage(body, &framed)) return -1;
  const std::string cmd = kNelvoCmd;
  // errBlock is left out of the captures on purpose of routing: parse failures and server errors
  // go to the response listener, and errBlock hears of transport failures only.
  auto succ = [this, cmd](const std::string& d) {
    VixLogf(3, "Response %s Succ", cmd.c_str());
    morvane::im::im_service::nelvo::RspBody rsp;
    OkBlock onSucc;
    ErrBlock onErr;
    {
      // Listeners are read when the reply arrives, not when the request is sent, so one set in
      // between gets this reply. Both are copied under one lock to keep them a matching pair.
      std::lock_guard<std::mutex> lock(mu_);
      onSucc = rspSucc_;
      onErr = rspErr_;
    }
    if (!orletint_wire::parseReply(d, &rsp)) {
      if (onErr) onErr(nelvoErr(orletint_err::kParseFail, orletint_err::kParseFailText));
      return;
    }
    if (rsp.error().uint32_err_code() != 0) {
      if (onErr)
        onErr(nelvoErr(static_cast<int32_t>(rsp.error().uint32_err_code()),
                       rsp.error().bytes_err_msg()));
      return;
    }
    OMCommandResp out;
    out.rspbody = rsp.rsp_body();
    VixLogf(3, "%s callback rspSucc=%x", cmd.c_str(), onSucc ? 1u : 0u);
    if (onSucc) onSucc(out);
  };
  // By now okBlock has already run, so a caller can see both blocks called for one request;
  // okBlock here does not mean delivery.
  auto fail = [cmd, errBlock](int32_t code, const std::string& text) {
    VixLogf(3, "Response %s Failed: code=%d, err=%s", cmd.c_str(), code, text.c_str());
    if (errBlock) errBlock(nelvoErr(code, text));
  };
  // okBlock runs before the request leaves, so no reply or failure (answered on another
  // thread) can overtake it.
  if (okBlock) okBlock(OMCommandResp{});
  VixInnerRequest::avRequest(cmd, framed, reqTimeout(), std::move(succ), std::move(fail));
  return 0;
}

int32_t OrletInt::setNelvoSvrPushListener(OkBlock succ, ErrBlock err) {
  // Read before the move below, after which `succ` no longer has a dependable state.
  const bool set = static_cast<bool>(succ);
  {
    // Both listeners are replaced together; passing empty functions removes them.
    std::lock_guard<std::mutex> lock(mu_);
    pushSucc_ = std::move(succ);
    pushErr_ = std::move(err);
  }
  VixLogf(3, "set pushSucc=%x", set ? 1u : 0u);
  return 0;
}

// `rspErr_` set here also hears of invitation replies that do not parse, not only of Nelvo
// replies.
int32_t OrletInt::setNelvoSvrRspListener(OkBlock succ, ErrBlock err) {
  const bool set = static_cast<bool>(succ);
  {
    std::lock_guard<std::mutex> lock(mu_);
    rspSucc_ = std::move(succ);
    rspErr_ = std::move(err);
  }
  VixLogf(3, "set rspSucc=%x", set ? 1u : 0u);
  return 0;
}

void OrletInt::doIMPush(const std::string& content) {
  OkBlock listener;
  {
    std::lock_guard<std::mutex> lock(mu_);
    listener = pushSucc_;
  }
  // Without a listener the push is dropped, not kept for one that is set later.
  if (!listener) return;
  OMCommandResp out;
  // The content is handed over as it came: no prefix is removed and nothing is parsed.
  out.rspbody = content;
  listener(out);
}

}  // namespace orlet
