#pragma once
// Binding and ticket hand-over companions: the login SDK's tickets as the access layer reads
// them, and the bind callbacks of guest mode. The bind, unbind and log-in operations are the
// proxy's (OmbraSDKProxy::bindID, unbindID, login), implemented in OmbraBinding.cc.
//
// Bind results (onFail): 1 no ticket or empty tiny id; 3 tiny id "0"; 4 no device identifier;
// 7 the tiny id is still binding; 6 no registration reply; 0 other framework failure; other
// values are the registration reply's code. Unbind: 2 not online; 3 tiny id 0; 4 no device id.
//
// Thread safety: any thread.

#include <memory>
#include <optional>
#include <string>

#include "harl/OMBRASDK/OmbraProtocols.h"
#include "platform/Value.h"

namespace harl {

struct GantSSOTicket {
  std::string tinyID;
  platform::Bytes a2, d2, d2Key;
};

class GantSSOProxy {
 public:
  // The login SDK's ticket for `identifier`, or nullopt (logged) when it has none or its tiny
  // id is empty.
  static std::optional<GantSSOTicket> getSSOTicket(const std::string& identifier);
};

// Bind callback of guest mode: only logs.
class OmbraBindDelegate : public OmbraBindCallbackProtocol {
 public:
  void onSucc() override;
  void onFail(int code) override;
};

}  // namespace harl
