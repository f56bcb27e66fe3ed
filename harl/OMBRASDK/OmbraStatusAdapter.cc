#include "harl/OMBRASDK/OmbraStatusAdapter.h"

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/OMBRASDK/HarlDelegate.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "harl/OMBRASDK/OmbraUserData.h"
#include "platform/RunLoopThread.h"
#include "platform/StringFormat.h"
#include "proto/harl/stat_hello.pb.h"
#include "proto/harl/stat_reg.pb.h"

namespace harl {

namespace {

// A log line's text is cut at this many bytes.
constexpr size_t kOmbraStatusAdapterMaxLogText = 1023;

namespace reg = morvane::im::im_service::stat_reg;
namespace hello = morvane::im::im_service::stat_hello;

// The code the send path refused the current thread's registration with (0: not refused).
thread_local int t_sendRefusal = 0;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = platform::stringFormatV(kOmbraStatusAdapterMaxLogText, fmt, ap);
  va_end(ap);
  return text;
}

// Never destroyed: the access threads read it while the process exits.
const OmbraUserDataInputs& PlatformInfo() {
  static const auto* const info = new OmbraUserDataInputs(CurrentUserDataInputs(-1, ""));
  return *info;
}

void logOmbra(int level, const std::string& text) {
  OmbraSDKProxy::sharedInstance().log(level, "ombra", text);
}

// The content behind a valid frame, or false (with the access layer's line) when the length
// does not match.
bool unframe(const platform::Bytes& body, const char** data, int* size) {
  uint32_t len = 0;
  if (body.size() >= 4) {
    len = (uint32_t{body[0]} << 24) | (uint32_t{body[1]} << 16) | (uint32_t{body[2]} << 8) |
          uint32_t{body[3]};
  }
  if (body.size() < 4 || len <= 3 || len != body.size()) {
    logOmbra(3, format("length not match,len:%i,busibuflen:%i", static_cast<int>(len),
                       static_cast<int>(body.size())));
    return false;
  }
  *data = reinterpret_cast<const char*>(body.data()) + 4;
  *size = static_cast<int>(body.size() - 4);
  return true;
}

uint64_t tinyIdOf(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

std::string hostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace

OmbraStatusAdapter::OmbraStatusAdapter(OmbraSDKProxy& proxy) : proxy_(proxy) {}

OmbraStatusAdapter::~OmbraStatusAdapter() { stopStatHB(); }

void OmbraStatusAdapter::log(const std::string& text) { logOmbra(3, text); }

std::string OmbraStatusAdapter::pack(std::uint64_t tinyId, const std::string& guid,
                                     std::uint32_t cmd, std::uint32_t status) {
  const OmbraUserDataInputs& platformInfo = PlatformInfo();
  reg::ReqBody body;
  body.set_uint32_cmd(cmd);
  body.set_uint32_status(status);
  body.set_bytes_guid(guid);
  body.set_str_dev_name(platformInfo.device);
  body.set_str_os_version(platformInfo.osVersion);
  body.set_uint64_tinyid(tinyId);
  return body.SerializeAsString();
}

std::int32_t OmbraStatusAdapter::unpack(const platform::Bytes& framed) {
  const char* data = nullptr;
  int size = 0;
  if (!unframe(framed, &data, &size)) return 5;
  reg::RspBody rsp;
  if (!rsp.ParseFromArray(data, size)) {
    log("parse status resp failed");
    return 5;
  }
  uint32_t port = rsp.uint32_client_port();
  port = ((port & 0xFF) << 24) | ((port & 0xFF00) << 8) | ((port >> 8) & 0xFF00) | (port >> 24);
  log(
      format("errmsg:%s,errcode:%i,server_time:%d,update_flag:%d,timestamp:%d,client_ip:%s,"
             "client_port:%d,hello_interval:%d",
             rsp.str_errmsg().c_str(), static_cast<int>(rsp.msg_cmd_error_code().uint32_err_code()),
             static_cast<int>(rsp.uint32_server_time()), static_cast<int>(rsp.uint32_update_flag()),
             static_cast<int>(rsp.uint32_timestamp()), rsp.str_client_ip().c_str(),
             static_cast<int>(port), static_cast<int>(rsp.uint32_hello_interval())));
  return static_cast<std::int32_t>(rsp.msg_cmd_error_code().uint32_err_code());
}

void OmbraStatusAdapter::regStatus(const std::string& tinyId,
                                   std::shared_ptr<OmbraBindCallbackProtocol> cb) {
  const uint64_t tiny = tinyIdOf(tinyId);
  if (tiny == 0) {
    log("id == 0,cannot regStatus");
    failUnsent(tinyId, cb, 3);
    return;
  }
  const std::string& guid = proxy_.guid();
  if (guid.empty()) {
    log("guid == 0,cannot regStatus");
    failUnsent(tinyId, cb, 4);
    return;
  }
  const platform::Bytes body = FrameOmbraBody(pack(tiny, guid, 11, 1));
  const std::optional<std::string> identifier = proxy_.identifierForUin(tinyId);
  t_sendRefusal = 0;
  const std::int32_t seq =
      proxy_.sendMsgWithID(identifier, kStatRegCmd, body, 5, shared_from_this());
  if (const int refusal = std::exchange(t_sendRefusal, 0); refusal != 0) {
    log(format("regStatus not sent,reason:%i", refusal));
    failUnsent(tinyId, cb, refusal);
    return;
  }
  if (seq > 0 && identifier != proxy_.getIdentifier()) {
    OmbraPackInfo info;
    info.identifier = identifier;
    info.cmd = kStatRegCmd;
    info.body = body;
    info.timeout = kResendTimeout;
    info.cb = shared_from_this();
    info.bindCb = cb;
    info.ResendNum = kResends;
    proxy_.resendqueue().setObject(info, std::to_string(seq));
  }
}

void OmbraStatusAdapter::onReqFail(int code) { t_sendRefusal = code; }

void OmbraStatusAdapter::failUnsent(const std::string& tinyId,
                                    const std::shared_ptr<OmbraBindCallbackProtocol>& cb,
                                    int code) {
  if (cb) cb->onFail(code);
  if (cb && proxy_.bindingUin().objectForKey(tinyId) == cb) {
    proxy_.bindingUin().removeObjectForKey(tinyId);
  }
}

void OmbraStatusAdapter::unregStatus(const std::string& tinyId,
                                     std::shared_ptr<OmbraBindCallbackProtocol> cb) {
  const uint64_t tiny = tinyIdOf(tinyId);
  if (tiny == 0) {
    if (cb) cb->onFail(3);
    return;
  }
  const std::string& guid = proxy_.guid();
  if (guid.empty()) {
    if (cb) cb->onFail(4);
    return;
  }
  const platform::Bytes body = FrameOmbraBody(pack(tiny, guid, 21, 0));
  if (cb) cb->onSucc();
  isOnline_.store(0);
  const std::optional<std::string> identifier = proxy_.identifierForUin(tinyId);
  if (!identifier) log("can not unbind,not bind:" + tinyId);
  proxy_.sendMsgWithID(identifier, kStatRegCmd, body, 5, nullptr);
  if (identifier) proxy_.bindedUin().removeObjectForKey(*identifier);
}

void OmbraStatusAdapter::onInnerReqSucc(const std::string& uin, const platform::Bytes& body) {
  if (uin.empty()) log("tinyid null");
  std::shared_ptr<OmbraBindCallbackProtocol> cb = proxy_.bindingUin().objectForKey(uin);
  const std::int32_t code = unpack(body);
  const std::vector<std::string> identifiers =
      uin.empty() ? std::vector<std::string>{} : proxy_.connDic().allKeysForObject(uin);
  std::shared_ptr<OmbraUserStatusListenerProtocol> status =
      proxy_.delegate() ? proxy_.delegate()->userStatuscb() : nullptr;
  if (code != 0) {
    log(format("reg/unreg status error,code:%i", code));
    if (code == 1002) unregStatus(uin, nullptr);
    if (cb) {
      cb->onFail(code);
    } else if (status) {
      for (const auto& id : identifiers) status->onRegFail(code, "Status Reg Error", id);
    }
    proxy_.bindingUin().removeObjectForKey(uin);
    return;
  }
  log(format("on succ self.isOnline:%i", isOnline_.load()));
  isOnline_.store(1);
  stopStatHB();
  startStatHB();
  if (cb || isAutoUnreg_ == 1) {
    log("bind success,callback");
    if (cb) cb->onSucc();
  } else {
    log("auto reg success");
  }
  if (status) {
    for (const auto& id : identifiers) status->onRegSucc(id);
  }
  proxy_.bindingUin().removeObjectForKey(uin);
  if (!identifiers.empty()) proxy_.bindedUin().setObject(uin, identifiers.back());
}

void OmbraStatusAdapter::onInnerReqFail(const std::string& uin, int reason) {
  if (uin.empty()) log("tinyid null");
  log(format("harl status onpackstatus fail reason:%i,isonline:%i", reason, isOnline_.load()));
  log("bind fail,callback");
  if (std::shared_ptr<OmbraBindCallbackProtocol> cb = proxy_.bindingUin().objectForKey(uin)) {
    cb->onFail(reason == 6 ? 6 : 0);
  }
  proxy_.bindingUin().removeObjectForKey(uin);
}

void OmbraStatusAdapter::checkStatHB() {
  const OmbraUserDataInputs& platformInfo = PlatformInfo();
  hello::ReqBody req;
  req.set_uint32_cmd(11);
  req.set_bytes_guid(proxy_.guid());
  req.set_str_host_name(hostName());
  req.set_str_dev_name(platformInfo.device);
  req.set_str_os_version(platformInfo.osVersion);
  const platform::Bytes body = FrameOmbraBody(req.SerializeAsString());
  auto cb = std::make_shared<OmbraStatusHBAdapter>(weak_from_this());
  for (const std::string& identifier : proxy_.bindedUin().allKeys()) {
    proxy_.sendMsgWithID(identifier, kStatHelloCmd, body, 5, cb);
  }
}

void OmbraStatusAdapter::startStatHB() {
  stopStatHB();
  std::weak_ptr<OmbraStatusAdapter> weak = weak_from_this();
  hbTimer_.store(HarlSafeRunloop::instance().thread().addRepeatingTimer(
      std::chrono::seconds(hellointerval_.load()), [weak] {
        if (auto self = weak.lock()) self->checkStatHB();
      }));
}

void OmbraStatusAdapter::stopStatHB() {
  if (uint64_t id = hbTimer_.exchange(0)) HarlSafeRunloop::instance().thread().cancelTimer(id);
}

void OmbraStatusHBAdapter::onReqSucc(const platform::Bytes& body) {
  const char* data = nullptr;
  int size = 0;
  if (!unframe(body, &data, &size)) return;
  hello::RspBody rsp;
  if (!rsp.ParseFromArray(data, size)) {
    logOmbra(3, "parse hb resp failed");
    return;
  }
  if (rsp.msg_cmd_error_code().uint32_err_code() != 0) {
    logOmbra(3, format("hb resp not succes,fail code:%i",
                       static_cast<int>(rsp.msg_cmd_error_code().uint32_err_code())));
    return;
  }
  auto adapter = adapter_.lock();
  if (!adapter) return;
  const std::int32_t interval = static_cast<std::int32_t>(rsp.uint32_hello_interval());
  if (interval > 0 && interval != adapter->hellointerval()) {
    logOmbra(3, format("update status hb interval:%i", interval));
    adapter->setHellointerval(interval);
    adapter->stopStatHB();
    adapter->startStatHB();
  }
}

void OmbraStatusHBAdapter::onReqFail(int code) {
  logOmbra(3, format("fail on status hb,failreason:%i", code));
}

OmbraStatusOps::OmbraStatusOps(OmbraSDKProxy& proxy)
    : proxy_(proxy), adapter_(std::make_shared<OmbraStatusAdapter>(proxy)) {}

void OmbraStatusOps::regStatus(const std::string& tinyId,
                               std::shared_ptr<OmbraBindCallbackProtocol> cb) {
  adapter_->regStatus(tinyId, std::move(cb));
}

void OmbraStatusOps::unregStatus(const std::string& tinyId,
                                 std::shared_ptr<OmbraBindCallbackProtocol> cb) {
  adapter_->unregStatus(tinyId, std::move(cb));
}

std::shared_ptr<OmbraStatusOps> InstallOmbraStatusOps(OmbraSDKProxy& proxy) {
  auto ops = std::make_shared<OmbraStatusOps>(proxy);
  proxy.setStatusOps(ops);
  return ops;
}

}  // namespace harl
