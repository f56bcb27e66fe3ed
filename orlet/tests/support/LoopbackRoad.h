#pragma once
// What the end-to-end tests against the loopback peers share: a network always reachable
// directly, on the classroom Wi-Fi, and a filter of the frames the SSO peer received.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harl/net/HarlNetReachability.h"
#include "harl/net/WifiInfoProvider.h"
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
