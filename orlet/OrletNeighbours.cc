#include "orlet/OrletNeighbours.h"

#include <cstdlib>
#include <mutex>

#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "login/GantHelper.h"

namespace orlet {

namespace {

struct Slots {
  std::mutex mu;
  std::shared_ptr<OrletOmbra> ombra;  // guarded by mu
  std::shared_ptr<OrletGant> gant;    // guarded by mu
};

Slots& slots() {
  static Slots* s = new Slots();
  return *s;
}

class RealOmbra final : public OrletOmbra {
 public:
  bool initWithAppid(int32_t harlAppid, int32_t sdkAppid, int32_t accType) override {
    harl::OmbraSDKProxy& p = harl::OmbraSDKProxy::sharedInstance();
    p.initWithAppid(harlAppid, sdkAppid, accType);
    return p.isInit();
  }
  void setEnv(int32_t env) override { proxy().setEnv(env); }
  void setLogListener(std::shared_ptr<harl::OmbraLogListenerProtocol> l) override {
    proxy().setLogListener(std::move(l));
  }
  void setConnectionListener(std::shared_ptr<harl::OmbraConnListenerProtocol> l) override {
    proxy().setConnectionListener(std::move(l));
  }
  void setUserStatusListener(std::shared_ptr<harl::OmbraUserStatusListenerProtocol> l) override {
    proxy().setUserStatusListener(std::move(l));
  }
  void addPushListener(const std::string& cmd,
                       std::shared_ptr<harl::OmbraPushListenerProtocol> l) override {
    proxy().addPushListener(cmd, std::move(l));
  }
  void setOpenAppid(const std::string& appid) override { proxy().setOpenAppid(appid); }
  void bindID(const std::string& identifier,
              std::shared_ptr<harl::OmbraBindCallbackProtocol> cb) override {
    proxy().bindID(identifier, std::move(cb));
  }
  void unbindID(const std::string& identifier,
                std::shared_ptr<harl::OmbraBindCallbackProtocol> cb) override {
    proxy().unbindID(identifier, std::move(cb));
  }
  int32_t sendMsgWithID(const std::optional<std::string>& identifier, const std::string& cmd,
                        const platform::Bytes& body, int32_t timeout,
                        std::shared_ptr<harl::OmbraReqCallbackProtocol> cb) override {
    return proxy().sendMsgWithID(identifier, cmd, body, timeout, std::move(cb));
  }
  bool isConnected() override { return proxy().isConnected(); }
  uint32_t getNetType() override { return static_cast<uint32_t>(proxy().getNetType()); }
  std::string getHarlAppid() override { return proxy().getHarlAppid(); }
  std::string getSDKVer() override { return proxy().getSDKVer(); }

 private:
  static harl::OmbraSDKProxy& proxy() { return harl::OmbraSDKProxy::sharedInstance(); }
};

class RealGant final : public OrletGant {
 public:
  int32_t GantExchangeTicket(uint32_t sdkAppId, uint32_t accountType, const std::string& identifier,
                             const std::string& appidAt3rd, const std::string& userSig,
                             std::shared_ptr<gant::GantExchangeTicketListener> l) override {
    const uint32_t at3rd = static_cast<uint32_t>(std::strtoul(appidAt3rd.c_str(), nullptr, 10));
    return gant::GantHelper::getInstance().GantExchangeTicket(sdkAppId, accountType, identifier,
                                                              at3rd, userSig, std::move(l));
  }
  int32_t GantExchangeTicket(const std::string& identifier, const std::string& userSig,
                             std::shared_ptr<gant::GantExchangeTicketListener> l) override {
    return gant::GantHelper::getInstance().GantExchangeTicket(identifier, userSig, std::move(l));
  }
  platform::ValueMap getSSOTicket(const std::string& identifier) override {
    return gant::GantHelper::getInstance().getSSOTicket(identifier);
  }
};

}  // namespace

void setOrletOmbra(std::shared_ptr<OrletOmbra> ombra) {
  std::lock_guard<std::mutex> lock(slots().mu);
  slots().ombra = std::move(ombra);
}

std::shared_ptr<OrletOmbra> orletOmbra() {
  std::lock_guard<std::mutex> lock(slots().mu);
  return slots().ombra;
}

void setOrletGant(std::shared_ptr<OrletGant> gant) {
  std::lock_guard<std::mutex> lock(slots().mu);
  slots().gant = std::move(gant);
}

std::shared_ptr<OrletGant> orletGant() {
  std::lock_guard<std::mutex> lock(slots().mu);
  return slots().gant;
}

void registerOrletNeighbours() {
  setOrletOmbra(std::make_shared<RealOmbra>());
  setOrletGant(std::make_shared<RealGant>());
}

}  // namespace orlet
