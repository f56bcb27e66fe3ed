#pragma once
// What the end-to-end tests against the loopback peers share: a network always reachable
// directly, on the classroom Wi-Fi, the access layer pointed at the loopback SSO service, and a
// filter of the frames that service received.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harl/HarlSDK/source/HarlAdapter.h"
#include "harl/HarlSDK/source/HarlTransportFactory.h"
#include "harl/net/HarlNetReachability.h"
#include "harl/net/WifiInfoProvider.h"
#include "platform/Settings.h"
#include "tests/peer/sso/SsoPeerCodec.h"

namespace orlet::testing {

class Reachable : public harl::IReachabilitySource {
 public:
  bool Start(platform::RunLoopThread&, std::function<void()>) override { return true; }
  void Stop() override {}
  bool GetFlags(std::uint32_t* flags) override {
    *flags = harl::kReachFlagReachable | harl::kReachFlagIsDirect;
    return true;
  }
};

class ClassroomWifi : public harl::WifiInfoProvider {
 public:
  void CurrentWifi(std::string* ssid, std::string* bssid) override {
    *ssid = "classroom";
    *bssid = "aa:bb:cc:dd:ee:ff";
  }
};

// Every built-in server address names 127.0.0.1:`port`, and the access layer's transport runs
// on the classroom network.
inline void pointAccessLayerAt(uint16_t port) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  for (const char* s : {"harl.builtin_foreign", "harl.builtin_group_a", "harl.builtin_group_b",
                        "harl.builtin_group_c", "harl.builtin_wifi", "harl.fallback_address",
                        "harl.common_address"}) {
    platform::Settings::set(s, address);
  }
  harl::HarlTransportOptions options;
  options.reachabilitySource = [] { return std::make_unique<Reachable>(); };
  options.wifiInfo = [] { return std::make_unique<ClassroomWifi>(); };
  harl::SetHarlModuleFactory(harl::MakeHarlTransportFactory(options));
}

// The frames of `all` that carry `cmd`, in order.
inline std::vector<peer::sso::SsoRequestFrame> of(
    const std::vector<peer::sso::SsoRequestFrame>& all, const std::string& cmd) {
  std::vector<peer::sso::SsoRequestFrame> out;
  for (const auto& r : all) {
    if (r.command == cmd) out.push_back(r);
  }
  return out;
}

}  // namespace orlet::testing
