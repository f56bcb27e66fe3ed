#pragma once
// The neighbours the SDK entry calls: the access layer and the login SDK. Each is an interface
// registered once at start-up (`registerOrletNeighbours` registers the real ones); tests
// register fakes. The SDK's adapters implement the neighbours' own listener interfaces.
//
// Thread safety: register at start-up; look up and call from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace harl {
class OmbraBindCallbackProtocol;
class OmbraConnListenerProtocol;
class OmbraLogListenerProtocol;
class OmbraPushListenerProtocol;
class OmbraReqCallbackProtocol;
class OmbraUserStatusListenerProtocol;
}  // namespace harl

namespace gant {
class GantExchangeTicketListener;
}

namespace orlet {

// The access layer.
class OrletOmbra {
 public:
  virtual ~OrletOmbra() = default;
  // False when the access layer could not be created.
  virtual bool initWithAppid(int32_t harlAppid, int32_t sdkAppid, int32_t accType) = 0;
  virtual void setEnv(int32_t env) = 0;
  virtual void setLogListener(std::shared_ptr<harl::OmbraLogListenerProtocol> l) = 0;
  virtual void setConnectionListener(std::shared_ptr<harl::OmbraConnListenerProtocol> l) = 0;
  virtual void setUserStatusListener(std::shared_ptr<harl::OmbraUserStatusListenerProtocol> l) = 0;
  virtual void addPushListener(const std::string& cmd,
                               std::shared_ptr<harl::OmbraPushListenerProtocol> l) = 0;
  virtual void setOpenAppid(const std::string& appid) = 0;
  virtual void bindID(const std::string& identifier,
                      std::shared_ptr<harl::OmbraBindCallbackProtocol> cb) = 0;
  virtual void unbindID(const std::string& identifier,
                        std::shared_ptr<harl::OmbraBindCallbackProtocol> cb) = 0;
  virtual int32_t sendMsgWithID(const std::optional<std::string>& identifier,
                                const std::string& cmd, const platform::Bytes& body,
                                int32_t timeout,
                                std::shared_ptr<harl::OmbraReqCallbackProtocol> cb) = 0;
  virtual bool isConnected() = 0;
  virtual uint32_t getNetType() = 0;
  virtual std::string getHarlAppid() = 0;
  virtual std::string getSDKVer() = 0;
};

// The login SDK.
class OrletGant {
 public:
  virtual ~OrletGant() = default;
  // 0 when the exchange started, else the refusal code (no listener call then).
  virtual int32_t GantExchangeTicket(uint32_t sdkAppId, uint32_t accountType,
                                     const std::string& identifier, const std::string& appidAt3rd,
                                     const std::string& userSig,
                                     std::shared_ptr<gant::GantExchangeTicketListener> l) = 0;
  virtual int32_t GantExchangeTicket(const std::string& identifier, const std::string& userSig,
                                     std::shared_ptr<gant::GantExchangeTicketListener> l) = 0;
  // "tinyID", "identifier", "A2" …; empty without tickets.
  virtual platform::ValueMap getSSOTicket(const std::string& identifier) = 0;
};

void setOrletOmbra(std::shared_ptr<OrletOmbra> ombra);
std::shared_ptr<OrletOmbra> orletOmbra();
void setOrletGant(std::shared_ptr<OrletGant> gant);
std::shared_ptr<OrletGant> orletGant();

// Registers the real access layer and login SDK.
void registerOrletNeighbours();

}  // namespace orlet
