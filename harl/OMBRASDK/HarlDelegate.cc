#include "harl/OMBRASDK/HarlDelegate.h"

#include <cstdarg>
#include <cstdio>
#include <set>

#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/OMBRASDK/IOmbraStatusOps.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "harl/net/IHarlCallbackAdapter.h"
#include "platform/StringFormat.h"

namespace harl {

namespace {

// A log line's text is cut at this many bytes.
constexpr size_t kDelegateMaxLogText = 1023;

constexpr char kDelegateTag[] = "ombra";
constexpr char kDelegateCmdStatReg[] = "im_open_status.stat_reg";
constexpr char kCmdQueryHb[] = "im_open_status.stat_queryhb";
constexpr char kCmdForceOffline[] = "im_open_status.stat_forceoffline";
constexpr char kDelegateCmdHttp[] = "ombra.http";

}  // namespace

HarlDelegate::HarlDelegate(OmbraSDKProxy& proxy, bool isReconnect,
                           std::shared_ptr<VoLockDictionary<OmbraReqCallbackProtocol>> reqDic,
                           std::shared_ptr<VoLockDictionary<OmbraPushList>> pushcbDic)
    : proxy_(proxy),
      isReconnect_(isReconnect),
      reqDic_(std::move(reqDic)),
      pushcbDic_(std::move(pushcbDic)) {}

void HarlDelegate::log(int level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string text = platform::stringFormatV(kDelegateMaxLogText, format, ap);
  va_end(ap);
  proxy_.log(level, kDelegateTag, text);
}

void HarlDelegate::addPushListener(const std::string& cmd,
                                   std::shared_ptr<OmbraPushListenerProtocol> l) {
  if (!l) return;
  std::lock_guard<std::mutex> lock(pushAddMu_);
  auto list = std::make_shared<OmbraPushList>();
  if (auto old = pushcbDic_->objectForKey(cmd)) {
    *list = *old;
  } else {
    list->reserve(10);
  }
  list->push_back(std::move(l));
  pushcbDic_->setObject(list, cmd);
}

void HarlDelegate::setConncb(std::shared_ptr<OmbraConnListenerProtocol> l) {
  std::lock_guard<std::mutex> lock(listenerMu_);
  conncb_ = std::move(l);
}
void HarlDelegate::setLogcb(std::shared_ptr<OmbraLogListenerProtocol> l) {
  std::lock_guard<std::mutex> lock(listenerMu_);
  logcb_ = std::move(l);
}
void HarlDelegate::setUserStatuscb(std::shared_ptr<OmbraUserStatusListenerProtocol> l) {
  std::lock_guard<std::mutex> lock(listenerMu_);
  statuscb_ = std::move(l);
}
std::shared_ptr<OmbraConnListenerProtocol> HarlDelegate::conncb() const {
  std::lock_guard<std::mutex> lock(listenerMu_);
  return conncb_;
}
std::shared_ptr<OmbraLogListenerProtocol> HarlDelegate::logcb() const {
  std::lock_guard<std::mutex> lock(listenerMu_);
  return logcb_;
}
std::shared_ptr<OmbraUserStatusListenerProtocol> HarlDelegate::userStatuscb() const {
  std::lock_guard<std::mutex> lock(listenerMu_);
  return statuscb_;
}

void HarlDelegate::onHarlPacketState(const Dict& info) {
  // A send that is storing its callback right now finishes first.
  proxy_.waitForPendingSends();
  const int state = static_cast<int>(DictInt(info, "state"));
  const std::string cmd = DictString(info, "serviceCmd");
  const std::string uin = DictString(info, "recvUin");
  const std::string recvTime = DictString(info, "recvTime");
  const std::string seq = DictString(info, "seq");
  const Bytes body = DictBytes(info, "recvData");
  const int reason = static_cast<int>(DictInt(info, "failReason"));

  const std::string key = cmd + "@" + seq;  // OmbraSDKProxy::getReqKey of the sent request
  if (cmd != kDelegateCmdStatReg && !OmbraSDKProxy::isZeroKeyCmd(cmd) && uin != "0") {
    if (state == 3 && !proxy_.isUinLogin(uin) && recvTime != "0") {
      log(3, "uin not match,recv_uin:%s", uin.c_str());
      // The reply is not handed out, but the request is over: its caller still gets its one
      // answer, as a failed reply.
      if (std::shared_ptr<OmbraReqCallbackProtocol> cb = reqDic_->objectForKey(key)) {
        cb->onReqFail(kOmbraReplyFailed);
        proxy_.seq2uin().removeObjectForKey(seq);
        if (cmd != kDelegateCmdHttp) reqDic_->removeObjectForKey(key);
      }
      return;
    }
  }
  std::shared_ptr<OmbraReqCallbackProtocol> cb = reqDic_->objectForKey(key);
  if (!cb) {
    logPacketState(state, seq, cmd, key);
    handlePush(state, cmd, seq, key, uin, body, reason);
    return;
  }
  // A registration that timed out waiting for its reply is sent again.
  const bool regTimedOut = state == 4 && reason == 6 && cmd == kDelegateCmdStatReg;
  if (regTimedOut) {
    logPacketState(state, seq, cmd, key);
    if (resendRegistration(seq, cmd)) {
      // The record moved to the resent request; the old request is finished.
      proxy_.seq2uin().removeObjectForKey(seq);
      reqDic_->removeObjectForKey(key);
      return;
    }
  }
  // Of the link layer's failure texts only the unreadable reply's is the caller's to hear; the
  // others (time-outs, the server's own error texts) stay in the log.
  const std::string tips =
      DictString(info, "errTips") == kUnreadableReplyTips ? kUnreadableReplyTips : "";
  handleRequest(*cb, state, cmd, seq, uin, body, reason, tips);
  proxy_.seq2uin().removeObjectForKey(seq);
  if (cmd != kDelegateCmdHttp) reqDic_->removeObjectForKey(key);
  // The caller has its answer before the per-packet line is formatted and handed to the log
  // listener: the line costs the answer nothing.
  if (!regTimedOut) logPacketState(state, seq, cmd, key);
}

void HarlDelegate::logPacketState(int state, const std::string& seq, const std::string& cmd,
                                  const std::string& key) {
  log(4, "onpackstatus,status:%i,seq:%s,cmd:%s,key:%s", state, seq.c_str(), cmd.c_str(),
      key.c_str());
}

void HarlDelegate::handleRequest(OmbraReqCallbackProtocol& cb, int state, const std::string& cmd,
                                 const std::string& seq, const std::string& uin, const Bytes& body,
                                 int reason, const std::string& tips) {
  const bool isReg = cmd == kDelegateCmdStatReg;
  auto sentUin = [&] {
    auto u = proxy_.seq2uin().objectForKey(seq);
    return u ? *u : std::string();
  };
  if (state == 3) {
    if (isReg) proxy_.resendqueue().removeObjectForKey(seq);
    if (body.empty()) {
      // An empty reply still completes the request: answered as a failed reply.
      log(3, "request fail,failreason:%i", 4);
      if (isReg) {
        cb.onInnerReqFail(sentUin(), 4);
      } else {
        cb.onReqFail(4);
      }
      return;
    }
    if (isReg) {
      cb.onInnerReqSucc(uin, body);
    } else {
      cb.onReqSucc(body);
    }
    return;
  }
  if (state != 4) return;
  if (isReg) {
    proxy_.resendqueue().removeObjectForKey(seq);
    cb.onInnerReqFail(sentUin(), reason);
    return;
  }
  log(3, "request fail,failreason:%i", reason);
  cb.onReqFailWithText(reason, tips);
}

bool HarlDelegate::resendRegistration(const std::string& seq, const std::string& cmd) {
  auto info = proxy_.resendqueue().objectForKey(seq);
  if (!info || info->ResendNum <= 0) return false;
  auto ops = proxy_.statusOps();
  std::shared_ptr<OmbraReqCallbackProtocol> statusCb = ops ? ops->statusCallback() : nullptr;
  auto moved = std::make_shared<OmbraPackInfo>(*info);
  moved->ResendNum -= 1;
  proxy_.resendqueue().removeObjectForKey(seq);
  const std::int32_t newSeq =
      proxy_.sendMsgWithID(info->identifier, cmd, info->body, info->timeout, statusCb);
  if (newSeq <= 0) return false;  // not sent: the old request fails with its reason
  proxy_.resendqueue().setObject(moved, std::to_string(newSeq));
  return true;
}

void HarlDelegate::handlePush(int state, const std::string& cmd, const std::string& seq,
                              const std::string& key, const std::string& uin, const Bytes& body,
                              int reason) {
  auto list = pushcbDic_->objectForKey(cmd);
  if (!list) {
    log(3, "pack not find cb,status:%i,seq:%s,cmd:%s,key:%s", state, seq.c_str(), cmd.c_str(),
        key.c_str());
    return;
  }
  for (const auto& listener : *list) {
    if (state == 3 && !body.empty()) {
      const std::optional<std::string> identifier = proxy_.identifierForUin(uin);
      if (cmd == kCmdQueryHb) {
        if (proxy_.isBinding(uin)) {
          log(3, "no need to bind,is binding");
        } else {
          log(3, "on stat queryhb");
          proxy_.regStatus(uin, nullptr);
        }
        return;
      }
      if (cmd == kCmdForceOffline) {
        log(3, "on forceoffline");
        proxy_.unregStatus(uin, nullptr);
        if (auto s = userStatuscb()) s->onForceOffLine(identifier.value_or(""));
        return;
      }
      if (!identifier) log(3, "identifier nil,can not handle push");
      listener->onPushSucc(body, cmd, identifier);
    } else if (state == 4 && reason != 4) {
      listener->onPushFail(reason);
    }
  }
}

void HarlDelegate::onHarlSSOReturn(const Dict& info) {
  const std::string uin = DictString(info, "uin");
  const std::string code = DictString(info, "errCode");
  const std::string identifier = proxy_.identifierForUin(uin).value_or("");
  const auto guest = proxy_.getIdentifier();
  const bool isGuest = guest.has_value() && *guest == identifier;
  const long errCode = std::strtol(code.c_str(), nullptr, 10);
  if (isGuest && errCode == -10001) {
    proxy_.connDic().removeObjectForKey(identifier);
    if (auto sdk = proxy_.harlSDK()) sdk->notifyClearSigs(info);
    if (auto ops = proxy_.statusOps()) ops->refreshGuestTicket();
  } else if (isGuest && (errCode == -10003 || errCode == -10004)) {
    proxy_.connDic().removeObjectForKey(identifier);
    if (auto ops = proxy_.statusOps()) ops->guestLogin();
  }
  if (auto s = userStatuscb()) s->onTicketError(identifier, code);
}

void HarlDelegate::onHarlPhoneNetworkType(int type) {
  log(3, "network type %d", type);
  if (auto conn = conncb()) conn->onNetTypeChanged(type);
}

void HarlDelegate::onHarlNetworkState(const Dict& info) {
  const int state = static_cast<int>(DictInt(info, "state"));
  auto conn = conncb();
  switch (state) {
    case 2:
      log(3, "connecting");
      if (conn) conn->onConnecting();
      break;
    case 3: {
      log(3, "conn success");
      if (conn) {
        conn->onConnSucc(DictString(info, "ssoip"), DictString(info, "ssoport"));
      } else {
        log(3, "conn cb nil,return");
      }
      if (!isReconnect_) {
        isReconnect_ = true;
        break;
      }
      std::set<std::string> done;
      for (const auto& tiny : proxy_.bindedUin().allValues()) {
        if (!tiny || !done.insert(*tiny).second) continue;
        if (!proxy_.isBinding(*tiny)) proxy_.regStatus(*tiny, nullptr);
      }
      break;
    }
    case 5:
      log(3, "disconn");
      if (conn) {
        conn->onDisconnected();
      } else {
        log(3, "conn cb nil,return");
      }
      break;
    case 7:
      log(3, "need auth");
      if (conn) conn->onNeedAuth();
      break;
    default:
      break;
  }
}

}  // namespace harl
