#include "avbase/AvbaseSettings.h"

#include <mutex>

#include "platform/Settings.h"

namespace morvane::av {

void RegisterAvbaseSettings() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Settings::registerRecord({
        {"avbase.probe_ipv4", "8.8.8.8",
         "public IPv4 literal of the IPv4 reachability probe and of the NAT64 synthesis test"},
    });
  });
}

std::string ProbeIpv4Setting() {
  RegisterAvbaseSettings();
  return platform::Settings::getString("avbase.probe_ipv4");
}

}  // namespace morvane::av
