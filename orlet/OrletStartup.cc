#include "orlet/OrletStartup.h"

#include <string>
#include <utility>

#include "harl/OMBRASDK/IGantHelper.h"
#include "harl/OMBRASDK/OmbraProtocols.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "login/GantHelper.h"
#include "login/GantRecords.h"
#include "login/OmbraSDKProxyInterface.h"
#include "login/PrintGantLog.h"
#include "login/Tessel64_SafeSingleItemWrapper.h"
#include "login/Tessel64_SocketNetworkAdapterImpl.h"

namespace orlet {

namespace {

using Result = harl::IGantHelper::Result;

Result failure(Result::Kind kind, const gant::GantErrInfo& e) {
  Result r;
  r.kind = kind;
  r.code = e.dwErrorCode;
  r.title = e.sErrorTitle;
  r.msg = e.sErrorMsg;
  r.extra = e.sExtraMsg;
  return r;
}

class ExchangeDone final : public gant::GantExchangeTicketListener {
 public:
  ExchangeDone(std::string identifier, harl::IGantHelper::Done done)
      : identifier_(std::move(identifier)), done_(std::move(done)) {}
  bool OnExchangeTicketSuccess() override {
    Result r;
    r.kind = Result::kSuccess;
    r.identifier = identifier_;
    done_(r);
    return true;
  }
  bool OnExchangeTicketFail(const gant::GantErrInfo& e) override {
    done_(failure(Result::kFail, e));
    return true;
  }
  bool OnExchangeTicketTimeout(const gant::GantErrInfo& e) override {
    done_(failure(Result::kTimeout, e));
    return true;
  }

 private:
  std::string identifier_;
  harl::IGantHelper::Done done_;
};

class RefreshDone final : public gant::GantRefreshTicketListener {
 public:
  RefreshDone(std::string identifier, harl::IGantHelper::Done done)
      : identifier_(std::move(identifier)), done_(std::move(done)) {}
  bool OnRefreshTicketSuccess(const gant::GantUserInfo& info) override {
    Result r;
    r.kind = Result::kSuccess;
    r.identifier = info.identifier.empty() ? identifier_ : info.identifier;
    done_(r);
    return true;
  }
  bool OnRefreshTicketFail(const gant::GantErrInfo& e) override {
    done_(failure(Result::kFail, e));
    return true;
  }
  bool OnRefreshTicketTimeout(const gant::GantErrInfo& e) override {
    done_(failure(Result::kTimeout, e));
    return true;
  }

 private:
  std::string identifier_;
  harl::IGantHelper::Done done_;
};

// A request the login SDK refused at once calls no listener: its caller still gets one answer.
void answerRefusal(std::int32_t rc, const harl::IGantHelper::Done& done) {
  if (rc == 0 || !done) return;
  Result r;
  r.kind = Result::kFail;
  r.code = rc;
  done(r);
}

class AccessLayerGantHelper final : public harl::IGantHelper {
 public:
  explicit AccessLayerGantHelper(gant::GantHelper& helper) : helper_(helper) {}
  void init(std::int32_t appid, const std::string& appVer) override {
    helper_.init(static_cast<std::uint32_t>(appid), appVer);
  }
  std::optional<platform::ValueMap> getSSOTicket(const std::string& identifier) override {
    platform::ValueMap m = helper_.getSSOTicket(identifier);
    if (m.empty()) return std::nullopt;
    return m;
  }
  // The login SDK keeps no single-sign-on identity of its own yet.
  std::optional<std::string> getSSOId() override { return std::nullopt; }
  bool needLogin(const std::string& identifier) override { return helper_.needLogin(identifier); }
  std::int64_t getLastRefreshTime(const std::string& identifier) override {
    return helper_.getLastRefreshTime(identifier);
  }
  void refreshTicket(const std::string& identifier, Done done) override {
    auto listener = std::make_shared<RefreshDone>(identifier, done);
    answerRefusal(helper_.GantRefreshTicket(identifier, listener), done);
  }
  void exchangeTicket(const std::string& identifier, const std::string& userSig,
                      Done done) override {
    auto listener = std::make_shared<ExchangeDone>(identifier, done);
    answerRefusal(helper_.GantExchangeTicket(identifier, userSig, listener), done);
  }

 private:
  gant::GantHelper& helper_;
};

class ReplyToLogin final : public harl::OmbraReqCallbackProtocol {
 public:
  explicit ReplyToLogin(std::shared_ptr<gant::OmbraReqCallbackProtocol> cb) : cb_(std::move(cb)) {}
  void onReqSucc(const platform::Bytes& body) override {
    if (auto cb = std::exchange(cb_, nullptr)) cb->onReqSucc(body);
  }
  void onReqFail(int code) override {
    if (auto cb = std::exchange(cb_, nullptr)) cb->onReqFail(code);
  }

 private:
  std::shared_ptr<gant::OmbraReqCallbackProtocol> cb_;
};

class LoginAccessLayer final : public gant::OmbraSDKProxyInterface {
 public:
  void sendMsgWithID(const std::string& identifier, const std::string& cmd,
                     const std::vector<std::uint8_t>& body, std::uint32_t timeoutSeconds,
                     std::shared_ptr<gant::OmbraReqCallbackProtocol> callback) override {
    // The login packets travel before any binding: no identifier means the zero-key route.
    std::optional<std::string> id;
    if (!identifier.empty()) id = identifier;
    harl::OmbraSDKProxy::sharedInstance().sendMsgWithID(
        id, cmd, body, static_cast<std::int32_t>(timeoutSeconds),
        std::make_shared<ReplyToLogin>(std::move(callback)));
  }
  void log(int level, const std::string& tag, const std::string& message) override {
    harl::OmbraSDKProxy::sharedInstance().log(level, tag, message);
  }
};

}  // namespace

std::shared_ptr<harl::IGantHelper> makeAccessLayerGantHelper(gant::GantHelper& helper) {
  return std::make_shared<AccessLayerGantHelper>(helper);
}

std::shared_ptr<gant::OmbraSDKProxyInterface> makeLoginAccessLayer() {
  return std::make_shared<LoginAccessLayer>();
}

void registerOrletLoginBridges() {
  // The login SDK's own platform parts: log sink, key store and packet transport.
  gant::installPrintGantLog();
  gant::installSafeSingleItemWrapper();
  gant::installTesselSocketAdapter();
  harl::SetGantHelper(makeAccessLayerGantHelper(gant::GantHelper::getInstance()));
  gant::setOmbraSDKProxy(makeLoginAccessLayer());
}

}  // namespace orlet
