#pragma once
// What the framework's modules read of the Wi-Fi identity manager. Read on "harlthread".

#include <string>

namespace harl {

class ISSIDMgr {
 public:
  virtual ~ISSIDMgr() = default;
  // The current Wi-Fi network's name and BSSID, each at most `maxLen` - 1 bytes; empty texts
  // when there is none.
  virtual void getSSID(std::string* ssid, std::string* bssid, int maxLen = 64) = 0;
};

}  // namespace harl
