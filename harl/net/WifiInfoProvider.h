#pragma once
// Where the current Wi-Fi network's name (SSID) and access point (BSSID) come from.
//
// The system provider asks the wireless interfaces listed in /proc/net/wireless for their ESSID
// (SIOCGIWESSID) and access point (SIOCGIWAP) and answers the first associated one; without a
// wireless interface (a wired network) both are empty. The BSSID is written as six lower-case
// hex pairs joined by ":".
//
// Thread safety: any thread; the system provider keeps no state.

#include <memory>
#include <string>

namespace harl {

class WifiInfoProvider {
 public:
  virtual ~WifiInfoProvider() = default;
  // Both empty when there is no associated Wi-Fi interface.
  virtual void CurrentWifi(std::string* ssid, std::string* bssid) = 0;

  static std::unique_ptr<WifiInfoProvider> CreateSystem();
};

}  // namespace harl
