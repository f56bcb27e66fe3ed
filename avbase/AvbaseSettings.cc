/*
 * Registers two settings with their defaults and reads them back; both getters register first, so
 * they need no earlier setup call, and the once flag keeps concurrent first calls to a single
 * registration.
 */
#include "avbase/AvbaseSettings.h"

#include <cstdint>
#include <mutex>

#include "platform/Settings.h"

namespace morvane::av {

void RegisterAvbaseSettings() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Settings::registerRecord({
        {"avbase.probe_ipv4", "8.8.8.8",
         "public IPv4 literal of the IPv4 reachability probe and of the NAT64 synthesis test"},
        {"avbase.exit_wait_ms", "3000",
         "longest wait of the process's end for the task threads' queued work, ms"},
    });
  });
}

std::string ProbeIpv4Setting() {
  RegisterAvbaseSettings();
  return platform::Settings::getString("avbase.probe_ipv4");
}

long long AvbaseExitWaitMs() {
  RegisterAvbaseSettings();
  const std::int64_t ms = platform::Settings::getInt("avbase.exit_wait_ms");
  // Zero and negative settings both give 0, so callers never get a negative wait.
  return ms > 0 ? static_cast<long long>(ms) : 0;
}

}  // namespace morvane::av
