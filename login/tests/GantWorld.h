#pragma once
// One login SDK against the in-process login peer: the peer answers trans payloads by role and
// hands "tessel64.login" to its ticket-login service, the stand-in access layer hands "tessel64.*"
// to it and answers on its callback thread, the real
// socket adapter carries the packets, and a GantHelper is set up with app id kAppid.

#include <memory>

#include "login/GantHelper.h"
#include "login/PrintGantLog.h"
#include "login/Tessel64_SafeSingleItemWrapper.h"
#include "login/Tessel64_SocketNetworkAdapterImpl.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/tests/GantTestSupport.h"
#include "tests/peer/login/LoginPayloads.h"
#include "tests/peer/login/LoginPeer.h"
#include "tests/peer/login/LoginService.h"

namespace gant::testing {

inline constexpr std::uint32_t kAppid = 1400000001;

struct GantWorld {
  // Call once per process before anything touches the platform information.
  static void prepareProcess(const std::string& name) {
    makeTempHome(name);
    installPrintGantLog();
    installSafeSingleItemWrapper();
    installTesselSocketAdapter();
  }

  GantWorld() {
    peer.setScript(peer::login::LoginPeer::Script::kCode0);
    peer.setPayloadHandler(payloads.handler());
    peer.setLoginService(&service);
    sender = std::make_shared<PeerSsoSender>(&peer);
    setOmbraSDKProxy(sender);
    helper = std::make_unique<GantHelper>();
    helper->init(kAppid, "1.0");
  }
  ~GantWorld() {
    helper.reset();
    setOmbraSDKProxy(nullptr);
    sender.reset();
  }

  // The first student of the web-API stand-in's fixtures.
  std::pair<std::string, std::string> student() const {
    for (const auto& [sig, id] : payloads.signatures()) {
      if (id == "10086") return {id, sig};
    }
    return {"10086", "missing"};
  }

  peer::login::LoginService service;  // "tessel64.login"
  peer::login::LoginPeer peer;
  peer::login::LoginPayloads payloads;
  std::shared_ptr<PeerSsoSender> sender;
  std::unique_ptr<GantHelper> helper;
};

}  // namespace gant::testing
