// `VixManager`'s listener setters and its status requests (device token, push sound settings,
// background and foreground notices), each a framed body sent as the current user.
#include "orlet/OMCustomLogger.h"
#include "orlet/OrletIntWire.h"
#include "orlet/VixIMCoreWapper.h"
#include "orlet/VixInnerListener.h"
#include "orlet/VixManager.h"
#include "platform/Crypto.h"
#include "proto/orlet/stat_foreground.pb.h"
#include "proto/orlet/stat_pushsound.pb.h"
#include "proto/orlet/stat_settoken.pb.h"

namespace orlet {

namespace {

namespace st = morvane::im::im_service::stat_settoken;
namespace ps = morvane::im::im_service::stat_pushsound;
namespace fg = morvane::im::im_service::stat_foreground;

constexpr const char* kSetTokenCmd = "im_open_status.stat_settoken";
constexpr const char* kSetPushSoundCmd = "im_open_status.stat_set_pushsound";
constexpr const char* kGetPushSoundCmd = "im_open_status.stat_get_pushsound";
constexpr const char* kBackgroundCmd = "im_open_status.stat_background";
constexpr const char* kForegroundCmd = "im_open_status.stat_foreground";
constexpr int32_t kSetTokenEvent = 22;
constexpr const char* kTokenBeforeLoginText = "please set token after login";
constexpr const char* kInvalidConfigText = "invalid config";
constexpr const char* kStatusParseText = "setAPNS : parse failed";

// How one status request reads its reply: the family its log lines carry, the command, the
// text a reply that does not parse fails with, and which texts of a refused reply go to the log
// and to the caller.
template <typename Rsp>
struct StatusCall {
  const char* family;  // "SetToken", "SetAPNS", "Backgound", "Foreground"
  const char* cmd;
  const char* parseFailText;
  std::string (*logText)(const Rsp&);
  std::string (*failText)(const Rsp&);
};

// Where a request ends: the report item (set-token only) is closed with the outcome, then the
// caller's fail runs (both may be absent).
struct StatusEnd {
  std::shared_ptr<VixInnerReportItem> item;
  VixFail fail;

  void close() const {
    if (!item) return;
    item->EndEvent();
    VixIMCoreWapper::ReportEvent(item.get());
  }
  void failed(int32_t code, const std::string& text) const {
    if (item) item->code = code;
    close();
    if (fail) fail(code, text);
  }
};

// Sends `framed` as `identifier`; a reply that parses and carries no error code reaches `onOk`,
// anything else ends in `end.failed` with the request layer's or the reply's code.
template <typename Rsp, typename OnOk>
void sendStatus(const StatusCall<Rsp>& call, const std::optional<std::string>& identifier,
                const std::string& framed, StatusEnd end, OnOk onOk) {
  auto onReply = [call, end, onOk](const std::string& d) {
    Rsp rsp;
    if (!orletint_wire::parseReply(d, &rsp)) {
      VixLogf(1, "%s: parse response package fail, len=%d", call.family,
              static_cast<int>(d.size() < 4 ? 0 : d.size() - 4));
      end.failed(err::kParseRsp, call.parseFailText);
      return;
    }
    if (rsp.error().uint32_err_code() != 0) {
      const auto code = static_cast<int32_t>(rsp.error().uint32_err_code());
      VixLogf(1, "%s: response code error, code=%d, msg=%s", call.family, code,
              call.logText(rsp).c_str());
      end.failed(code, call.failText(rsp));
      return;
    }
    VixLogf(3, "%s %s Succ", call.family, call.cmd);
    end.close();
    onOk(rsp);
  };
  auto onFail = [call, end](int32_t code, const std::string& text) {
    VixLogf(3, "%s %s Failed: code=%d, err=%s", call.family, call.cmd, code, text.c_str());
    end.failed(code, text);
  };
  VixInnerRequest::request(identifier, call.cmd, framed, std::move(onReply), std::move(onFail));
}

// One listener slot of the user's settings, replaced under the manager's lock; the core then
// takes the settings at once (a listener set after login hears what the core delivers next).
template <typename L>
int32_t storeListener(std::mutex& mu, std::shared_ptr<L>& slot, std::shared_ptr<L> l,
                      VixIMCoreWapper& core) {
  {
    std::lock_guard<std::mutex> lock(mu);
    slot = std::move(l);
  }
  core.syncConfig();
  return 0;
}

template <typename Rsp>
std::string replyErrMsg(const Rsp& r) {
  return r.err_msg();
}
template <typename Rsp>
std::string replyErrorBytes(const Rsp& r) {
  return r.error().bytes_err_msg();
}

// A device token in the log: its length and a short digest, never the bytes.
std::string tokenFingerprint(const std::string& token) {
  const auto digest = platform::crypto::sha1(token);
  return "len=" + std::to_string(token.size()) +
         " sha1=" + platform::crypto::hexLower(digest.data(), 4);
}

}  // namespace

// ---- listener setters ----

// Each setter hands the settings to the core at once (after the manager's lock is released): a
// listener set after login hears the next message, not only the one after some later call
// through the core.

int32_t VixManager::setMessageListener(std::shared_ptr<VixMessageListener> l) {
  return storeListener(mu_, userConfig_.msgListener, std::move(l), *imcoreWapper_);
}

int32_t VixManager::addMessageListener(std::shared_ptr<VixMessageListener> l) {
  if (!l) return 1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (userConfig_.msgListener != l) userConfig_.msgListeners.add(std::move(l));
  }
  imcoreWapper_->syncConfig();
  return 0;
}

int32_t VixManager::removeMessageListener(std::shared_ptr<VixMessageListener> l) {
  if (!l) return 1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (userConfig_.msgListener == l) {
      userConfig_.msgListener.reset();
    } else {
      userConfig_.msgListeners.remove(l);
    }
  }
  imcoreWapper_->syncConfig();
  return 0;
}

// The other listeners have one slot each in the user's settings.
int32_t VixManager::setMessageUpdateListener(std::shared_ptr<VixMessageUpdateListener> l) {
  return storeListener(mu_, userConfig_.msgUpdateListener, std::move(l), *imcoreWapper_);
}

int32_t VixManager::setUploadProgressListener(std::shared_ptr<VixUploadProgressListener> l) {
  return storeListener(mu_, userConfig_.uploadProgressListener, std::move(l), *imcoreWapper_);
}

int32_t VixManager::setRefreshListener(std::shared_ptr<VixRefreshListener> l) {
  return storeListener(mu_, userConfig_.refreshListener, std::move(l), *imcoreWapper_);
}

int32_t VixManager::setMessageReceiptListener(std::shared_ptr<VixMessageReceiptListener> l) {
  return storeListener(mu_, userConfig_.receiptListener, std::move(l), *imcoreWapper_);
}

int32_t VixManager::setGroupMemberListener(std::shared_ptr<VixGroupMemberListener> l) {
  return storeListener(mu_, userConfig_.groupMemberListener, std::move(l), *imcoreWapper_);
}

int32_t VixManager::setGroupEventListener(std::shared_ptr<VixGroupEventListener> l) {
  return storeListener(mu_, userConfig_.groupEventListener, std::move(l), *imcoreWapper_);
}

int32_t VixManager::setFriendshipProxyListener(std::shared_ptr<VixFriendshipProxyListener> l) {
  return storeListener(mu_, userConfig_.friendshipProxyListener, std::move(l), *imcoreWapper_);
}

int32_t VixManager::setGroupAssistantListener(std::shared_ptr<VixGroupAssistantListener> l) {
  return storeListener(mu_, userConfig_.groupAssListener, std::move(l), *imcoreWapper_);
}

int32_t VixManager::setUserDefinedStatusListener(std::shared_ptr<VixUserDefinedStatusListener> l) {
  return storeListener(mu_, userConfig_.userDefinedStatusListener, std::move(l), *imcoreWapper_);
}

// ---- device token ----

int32_t VixManager::setToken(const std::optional<VixTokenParam>& token) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    tokenParam_ = token;
  }
  if (isLogin_.load()) doSetToken(token, nullptr, nullptr);
  return 0;
}

int32_t VixManager::setToken(const std::optional<VixTokenParam>& token, Succ succ, Fail fail) {
  if (token && token->busiId == 0) return 1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    tokenParam_ = token;
  }
  if (isLogin_.load()) {
    doSetToken(token, std::move(succ), std::move(fail));
  } else if (fail) {
    fail(err::kNotLogin, kTokenBeforeLoginText);
  }
  return 0;
}

void VixManager::resendToken() {
  std::optional<VixTokenParam> token;
  {
    std::lock_guard<std::mutex> lock(mu_);
    token = tokenParam_;
  }
  if (token) doSetToken(token, nullptr, nullptr);
}

int32_t VixManager::doSetToken(const std::optional<VixTokenParam>& token, Succ succ, Fail fail) {
  const VixTokenParam t = token.value_or(VixTokenParam{});
  std::optional<std::string> identifier;
  uint32_t sdkAppId;
  {
    std::lock_guard<std::mutex> lock(mu_);
    identifier = userConfig_.currentUser;
    sdkAppId = static_cast<uint32_t>(loginParam_.sdkAppId);
  }
  st::ReqBody body;
  body.set_field1("");
  body.set_field3(1);
  body.set_sdk_app_id(sdkAppId);
  body.set_busi_id(t.busiId);
  body.set_field13(1000);
  body.set_token(t.token);
  std::string framed;
  orletint_wire::frameMessage(body, &framed);
  VixLogf(3, "SetToken tokenId:%s", tokenFingerprint(t.token).c_str());
  auto item = std::make_shared<VixInnerReportItem>();
  item->event = kSetTokenEvent;
  item->BeginEvent();
  const StatusCall<st::RspBody> call{"SetToken", kSetTokenCmd, err::kParseRspText,
                                     replyErrMsg<st::RspBody>, replyErrMsg<st::RspBody>};
  sendStatus(call, identifier, framed, StatusEnd{item, fail}, [succ](const st::RspBody&) {
    if (succ) succ();
  });
  return 0;
}

// ---- push sound ----

int32_t VixManager::setAPNS(const std::optional<VixAPNSConfig>& config, Succ succ, Fail fail) {
  if (!config) {
    if (fail) fail(err::kInvalidParam, kInvalidConfigText);
    return 1;
  }
  ps::SetReqBody body;
  body.set_field1(1);
  ps::IOSConfig* c = body.mutable_config();
  if (config->openPush != 0) c->set_open_push(config->openPush);
  if (!config->c2cSound.empty()) c->set_c2c_sound(config->c2cSound);
  if (!config->groupSound.empty()) c->set_group_sound(config->groupSound);
  if (!config->videoSound.empty()) c->set_video_sound(config->videoSound);
  std::string framed;
  orletint_wire::frameMessage(body, &framed);
  const StatusCall<ps::SetRspBody> call{"SetAPNS", kSetPushSoundCmd, kStatusParseText,
                                        replyErrorBytes<ps::SetRspBody>,
                                        replyErrorBytes<ps::SetRspBody>};
  sendStatus(call, getCurrentIdentifier(), framed, StatusEnd{nullptr, fail},
             [succ](const ps::SetRspBody&) {
               if (succ) succ();
             });
  return 0;
}

int32_t VixManager::getAPNSConfig(std::function<void(const VixAPNSConfig&)> succ, Fail fail) {
  ps::GetReqBody body;
  body.set_tiny_id(getCurrentUser().tinyId);
  body.set_field2(1);
  std::string framed;
  orletint_wire::frameMessage(body, &framed);
  const StatusCall<ps::GetRspBody> call{"SetAPNS", kGetPushSoundCmd, kStatusParseText,
                                        replyErrorBytes<ps::GetRspBody>,
                                        replyErrorBytes<ps::GetRspBody>};
  sendStatus(call, getCurrentIdentifier(), framed, StatusEnd{nullptr, fail},
             [succ](const ps::GetRspBody& rsp) {
               VixAPNSConfig out;
               out.openPush = rsp.config().open_push();
               out.c2cSound = rsp.config().c2c_sound();
               out.groupSound = rsp.config().group_sound();
               out.videoSound = rsp.config().video_sound();
               if (succ) succ(out);
             });
  return 0;
}

// ---- background and foreground ----

int32_t VixManager::doBackgroud(const VixBackgroundParam& param, Succ succ, Fail fail) {
  fg::BackgroundReqBody body;
  body.set_c2c_unread(static_cast<uint32_t>(param.c2cUnread));
  body.set_group_unread(static_cast<uint32_t>(param.groupUnread));
  std::string framed;
  orletint_wire::frameMessage(body, &framed);
  const StatusCall<fg::RspBody> call{"Backgound", kBackgroundCmd, kStatusParseText,
                                     replyErrMsg<fg::RspBody>, replyErrorBytes<fg::RspBody>};
  sendStatus(call, getCurrentIdentifier(), framed, StatusEnd{nullptr, fail},
             [succ](const fg::RspBody&) {
               if (succ) succ();
             });
  return 0;
}

int32_t VixManager::doForeground() {
  std::string framed;
  orletint_wire::frameMessage(fg::ForegroundReqBody(), &framed);
  const StatusCall<fg::RspBody> call{"Foreground", kForegroundCmd, kStatusParseText,
                                     replyErrMsg<fg::RspBody>, replyErrorBytes<fg::RspBody>};
  sendStatus(call, getCurrentIdentifier(), framed, StatusEnd{}, [](const fg::RspBody&) {});
  return 0;
}

}  // namespace orlet
