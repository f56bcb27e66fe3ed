#include "av/client/AvclientSettings.h"

#include <mutex>

#include "platform/Settings.h"

namespace morvane::av {

void RegisterAvclientSettings() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Settings::registerRecord({
        {"avclient.client_type", "4",
         "client type the context hands the room engine at start (report platform number)"},
    });
  });
}

std::uint32_t AvclientClientType() {
  RegisterAvclientSettings();
  return static_cast<std::uint32_t>(platform::Settings::getInt("avclient.client_type"));
}

}  // namespace morvane::av
