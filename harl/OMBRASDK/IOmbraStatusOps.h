#pragma once
// The status registration, heartbeat and guest log-in of the access layer, as the proxy and the
// framework delegate call them. The binding component registers its implementation with
// `OmbraSDKProxy::setStatusOps`; tests register recorders. Without one, registrations are
// logged and dropped.
//
// Threads: any (the delegate calls from "harlsafethread" and the main loop).

#include <memory>
#include <string>

namespace harl {

class OmbraBindCallbackProtocol;
class OmbraReqCallbackProtocol;

class IOmbraStatusOps {
 public:
  virtual ~IOmbraStatusOps() = default;
  // Registers (unregisters) the tiny id online; the bind callback may be null.
  virtual void regStatus(const std::string& tinyId,
                         std::shared_ptr<OmbraBindCallbackProtocol> cb) = 0;
  virtual void unregStatus(const std::string& tinyId,
                           std::shared_ptr<OmbraBindCallbackProtocol> cb) = 0;
  // The request callback of status registrations (resends use it).
  virtual std::shared_ptr<OmbraReqCallbackProtocol> statusCallback() = 0;
  // Guest mode: the start-up of initialisation, a new guest log-in, a ticket refresh.
  virtual void guestStartUp() {}
  virtual void guestLogin() {}
  virtual void refreshGuestTicket() {}
};

}  // namespace harl
