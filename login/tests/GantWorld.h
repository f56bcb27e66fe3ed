#pragma once
// One login SDK against the in-process login peer: the peer answers trans payloads by role and
// hands "tessel64.login" to its ticket-login service, the stand-in access layer hands "tessel64.*"
// to it and answers on its callback thread, the real
// socket adapter carries the packets, and a GantHelper is set up with app id kAppid.

#include <atomic>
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

// A ticket entry as text: tickets are stored as bytes, some as strings.
inline std::string TicketText(const platform::Value& v) {
  if (const auto* b = v.asBytes()) return std::string(b->begin(), b->end());
  if (const auto* s = v.asString()) return *s;
  return {};
}

inline constexpr std::uint32_t kAppid = 1400000001;
inline constexpr std::uint64_t kGuestUinBase = 144115000000900000ull;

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
    // Registered guests log in with D = MD5(password digest ‖ salt).
    payloads.setOnGuest([this](const peer::login::LoginPayloads::Guest& g) {
      peer::login::LoginAccount a;
      a.name = g.userId;
      a.uin = kGuestUinBase + ++guests;
      a.salt = g.salt;
      a.pwdMd5 = g.pwdMd5;
      service.addAccount(a);
    });
    payloads.setOnRegistered([this](const peer::login::LoginPayloads::Registered& r) {
      service.registerAccount(r.account, r.salt, r.d, kGuestUinBase + 5000 + ++guests);
    });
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
  std::atomic<std::uint64_t> guests{0};
  std::unique_ptr<GantHelper> helper;
};

}  // namespace gant::testing
