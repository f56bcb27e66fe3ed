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

// One family's log texts.
struct StatusFamily {
  const char* name;  // "SetToken", "SetAPNS", "Backgound", "Foreground"
};

// Sends `body` as the current user; `onReply` gets the bytes after the prefix (or nullopt for
// a reply under 4 bytes), `onFail` the request layer's failure.
void sendStatus(const std::optional<std::string>& identifier, const char* cmd,
                const std::string& framed, std::function<void(const std::string& d)> onReply,
                VixFail onFail) {
  VixInnerRequest::request(identifier, cmd, framed, std::move(onReply), std::move(onFail));
}

void logFailure(const StatusFamily& f, const char* cmd, int32_t code, const std::string& text) {
  VixLogf(3, "%s %s Failed: code=%d, err=%s", f.name, cmd, code, text.c_str());
}

// A device token in the log: its length and a short digest, never the bytes.
std::string tokenFingerprint(const std::string& token) {
  const auto digest = platform::crypto::sha1(token);
  return "len=" + std::to_string(token.size()) + " sha1=" +
         platform::crypto::hexLower(digest.data(), 4);
}

}  // namespace

// ---- listener setters ----

#define VIX_SET_LISTENER(field, l)         \
  do {                                     \
    std::lock_guard<std::mutex> lock(mu_); \
    userConfig_.field = std::move(l);      \
  } while (0)

int32_t VixManager::setMessageListener(std::shared_ptr<VixMessageListener> l) {
  VIX_SET_LISTENER(msgListener, l);
  return 0;
}

int32_t VixManager::addMessageListener(std::shared_ptr<VixMessageListener> l) {
  if (!l) return 1;
  std::lock_guard<std::mutex> lock(mu_);
  if (userConfig_.msgListener != l) userConfig_.msgListeners.add(std::move(l));
  return 0;
}

int32_t VixManager::removeMessageListener(std::shared_ptr<VixMessageListener> l) {
  if (!l) return 1;
  std::lock_guard<std::mutex> lock(mu_);
  if (userConfig_.msgListener == l) {
    userConfig_.msgListener.reset();
  } else {
    userConfig_.msgListeners.remove(l);
  }
  return 0;
}

int32_t VixManager::setMessageUpdateListener(std::shared_ptr<VixMessageUpdateListener> l) {
  VIX_SET_LISTENER(msgUpdateListener, l);
  return 0;
}
int32_t VixManager::setUploadProgressListener(std::shared_ptr<VixUploadProgressListener> l) {
  VIX_SET_LISTENER(uploadProgressListener, l);
  return 0;
}
int32_t VixManager::setRefreshListener(std::shared_ptr<VixRefreshListener> l) {
  VIX_SET_LISTENER(refreshListener, l);
  return 0;
}
int32_t VixManager::setMessageReceiptListener(std::shared_ptr<VixMessageReceiptListener> l) {
  VIX_SET_LISTENER(receiptListener, l);
  return 0;
}
int32_t VixManager::setGroupMemberListener(std::shared_ptr<VixGroupMemberListener> l) {
  VIX_SET_LISTENER(groupMemberListener, l);
  return 0;
}
int32_t VixManager::setGroupEventListener(std::shared_ptr<VixGroupEventListener> l) {
  VIX_SET_LISTENER(groupEventListener, l);
  return 0;
}
int32_t VixManager::setFriendshipProxyListener(std::shared_ptr<VixFriendshipProxyListener> l) {
  VIX_SET_LISTENER(friendshipProxyListener, l);
  return 0;
}
int32_t VixManager::setGroupAssistantListener(std::shared_ptr<VixGroupAssistantListener> l) {
  VIX_SET_LISTENER(groupAssListener, l);
  return 0;
}
int32_t VixManager::setUserDefinedStatusListener(
    std::shared_ptr<VixUserDefinedStatusListener> l) {
  VIX_SET_LISTENER(userDefinedStatusListener, l);
  return 0;
}

#undef VIX_SET_LISTENER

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
  const StatusFamily f{"SetToken"};
  auto onReply = [f, item, succ, fail](const std::string& d) {
    st::RspBody rsp;
    if (!orletint_wire::parseReply(d, &rsp)) {
      VixLogf(1, "SetToken: parse response package fail, len=%d",
              static_cast<int>(d.size() < 4 ? 0 : d.size() - 4));
      item->code = err::kParseRsp;
      item->EndEvent();
      VixIMCoreWapper::ReportEvent(item.get());
      if (fail) fail(err::kParseRsp, err::kParseRspText);
      return;
    }
    if (rsp.error().uint32_err_code() != 0) {
      const auto code = static_cast<int32_t>(rsp.error().uint32_err_code());
      VixLogf(1, "SetToken: response code error, code=%d, msg=%s", code, rsp.err_msg().c_str());
      item->code = code;
      item->EndEvent();
      VixIMCoreWapper::ReportEvent(item.get());
      if (fail) fail(code, rsp.err_msg());
      return;
    }
    VixLogf(3, "%s %s Succ", f.name, kSetTokenCmd);
    item->EndEvent();
    VixIMCoreWapper::ReportEvent(item.get());
    if (succ) succ();
  };
  auto onFail = [f, item, fail](int32_t code, const std::string& text) {
    logFailure(f, kSetTokenCmd, code, text);
    item->code = code;
    item->EndEvent();
    VixIMCoreWapper::ReportEvent(item.get());
    if (fail) fail(code, text);
  };
  sendStatus(identifier, kSetTokenCmd, framed, std::move(onReply), std::move(onFail));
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
  const StatusFamily f{"SetAPNS"};
  auto onReply = [f, succ, fail](const std::string& d) {
    ps::SetRspBody rsp;
    if (!orletint_wire::parseReply(d, &rsp)) {
      VixLogf(1, "SetAPNS: parse response package fail, len=%d",
              static_cast<int>(d.size() < 4 ? 0 : d.size() - 4));
      if (fail) fail(err::kParseRsp, kStatusParseText);
      return;
    }
    if (rsp.error().uint32_err_code() != 0) {
      const auto code = static_cast<int32_t>(rsp.error().uint32_err_code());
      VixLogf(1, "SetAPNS: response code error, code=%d, msg=%s", code,
              rsp.error().bytes_err_msg().c_str());
      if (fail) fail(code, rsp.error().bytes_err_msg());
      return;
    }
    VixLogf(3, "%s %s Succ", f.name, kSetPushSoundCmd);
    if (succ) succ();
  };
  auto onFail = [f, fail](int32_t code, const std::string& text) {
    logFailure(f, kSetPushSoundCmd, code, text);
    if (fail) fail(code, text);
  };
  sendStatus(getCurrentIdentifier(), kSetPushSoundCmd, framed, std::move(onReply),
             std::move(onFail));
  return 0;
}

int32_t VixManager::getAPNSConfig(std::function<void(const VixAPNSConfig&)> succ, Fail fail) {
  ps::GetReqBody body;
  body.set_tiny_id(getCurrentUser().tinyId);
  body.set_field2(1);
  std::string framed;
  orletint_wire::frameMessage(body, &framed);
  const StatusFamily f{"SetAPNS"};
  auto onReply = [f, succ, fail](const std::string& d) {
    ps::GetRspBody rsp;
    if (!orletint_wire::parseReply(d, &rsp)) {
      VixLogf(1, "SetAPNS: parse response package fail, len=%d",
              static_cast<int>(d.size() < 4 ? 0 : d.size() - 4));
      if (fail) fail(err::kParseRsp, kStatusParseText);
      return;
    }
    if (rsp.error().uint32_err_code() != 0) {
      const auto code = static_cast<int32_t>(rsp.error().uint32_err_code());
      VixLogf(1, "SetAPNS: response code error, code=%d, msg=%s", code,
              rsp.error().bytes_err_msg().c_str());
      if (fail) fail(code, rsp.error().bytes_err_msg());
      return;
    }
    VixLogf(3, "%s %s Succ", f.name, kGetPushSoundCmd);
    VixAPNSConfig out;
    out.openPush = rsp.config().open_push();
    out.c2cSound = rsp.config().c2c_sound();
    out.groupSound = rsp.config().group_sound();
    out.videoSound = rsp.config().video_sound();
    if (succ) succ(out);
  };
  auto onFail = [f, fail](int32_t code, const std::string& text) {
    logFailure(f, kGetPushSoundCmd, code, text);
    if (fail) fail(code, text);
  };
  sendStatus(getCurrentIdentifier(), kGetPushSoundCmd, framed, std::move(onReply),
             std::move(onFail));
  return 0;
}

// ---- background and foreground ----

int32_t VixManager::doBackgroud(const VixBackgroundParam& param, Succ succ, Fail fail) {
  fg::BackgroundReqBody body;
  body.set_c2c_unread(static_cast<uint32_t>(param.c2cUnread));
  body.set_group_unread(static_cast<uint32_t>(param.groupUnread));
  std::string framed;
  orletint_wire::frameMessage(body, &framed);
  const StatusFamily f{"Backgound"};
  auto onReply = [f, succ, fail](const std::string& d) {
    fg::RspBody rsp;
    if (!orletint_wire::parseReply(d, &rsp)) {
      VixLogf(1, "Backgound: parse response package fail, len=%d",
              static_cast<int>(d.size() < 4 ? 0 : d.size() - 4));
      if (fail) fail(err::kParseRsp, kStatusParseText);
      return;
    }
    if (rsp.error().uint32_err_code() != 0) {
      const auto code = static_cast<int32_t>(rsp.error().uint32_err_code());
      VixLogf(1, "Backgound: response code error, code=%d, msg=%s", code, rsp.err_msg().c_str());
      if (fail) fail(code, rsp.error().bytes_err_msg());
      return;
    }
    VixLogf(3, "%s %s Succ", f.name, kBackgroundCmd);
    if (succ) succ();
  };
  auto onFail = [f, fail](int32_t code, const std::string& text) {
    logFailure(f, kBackgroundCmd, code, text);
    if (fail) fail(code, text);
  };
  sendStatus(getCurrentIdentifier(), kBackgroundCmd, framed, std::move(onReply),
             std::move(onFail));
  return 0;
}

int32_t VixManager::doForeground() {
  std::string framed;
  orletint_wire::frameMessage(fg::ForegroundReqBody(), &framed);
  const StatusFamily f{"Foreground"};
  auto onReply = [f](const std::string& d) {
    fg::RspBody rsp;
    if (!orletint_wire::parseReply(d, &rsp)) {
      VixLogf(1, "Foreground: parse response package fail, len=%d",
              static_cast<int>(d.size() < 4 ? 0 : d.size() - 4));
      return;
    }
    if (rsp.error().uint32_err_code() != 0) {
      VixLogf(1, "Foreground: response code error, code=%d, msg=%s",
              static_cast<int>(rsp.error().uint32_err_code()), rsp.err_msg().c_str());
      return;
    }
    VixLogf(3, "%s %s Succ", f.name, kForegroundCmd);
  };
  auto onFail = [f](int32_t code, const std::string& text) {
    logFailure(f, kForegroundCmd, code, text);
  };
  sendStatus(getCurrentIdentifier(), kForegroundCmd, framed, std::move(onReply),
             std::move(onFail));
  return 0;
}

}  // namespace orlet
