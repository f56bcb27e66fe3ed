#pragma once
// The network the end-to-end tests run on: always reachable directly, on the classroom Wi-Fi.

#include <cstdint>
#include <functional>
#include <string>

#include "harl/net/HarlNetReachability.h"
#include "harl/net/WifiInfoProvider.h"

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

}  // namespace orlet::testing
