#include "harl/net/ServerListSettings.h"

#include <mutex>

#include "platform/Settings.h"

namespace harl {
namespace {

const char* GroupSetting(BuiltinGroup group) {
  switch (group) {
    case BuiltinGroup::kForeign:
      return "harl.builtin_foreign";
    case BuiltinGroup::kGroupA:
      return "harl.builtin_group_a";
    case BuiltinGroup::kGroupB:
      return "harl.builtin_group_b";
    case BuiltinGroup::kGroupC:
      return "harl.builtin_group_c";
    case BuiltinGroup::kWifi:
      return "harl.builtin_wifi";
  }
  return "harl.builtin_group_a";
}

}  // namespace

void RegisterServerListSettings() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Settings::registerRecord({
        {"harl.builtin_foreign", "127.0.0.1:14000,127.0.0.1:443,localhost:8080",
         "built-in carrier group outside country code 460: comma-separated host:port"},
        {"harl.builtin_group_a",
         "127.0.0.1:14000,127.0.0.1:80,127.0.0.1:443,127.0.0.2:14000,localhost:8080",
         "built-in carrier group A (and the TCP list's carrier default): host:port list"},
        {"harl.builtin_group_b",
         "127.0.0.1:14000,127.0.0.1:80,127.0.0.1:443,127.0.0.3:14000,localhost:8080",
         "built-in carrier group B (networks 46001, 46006, 46010): host:port list"},
        {"harl.builtin_group_c",
         "127.0.0.1:14000,127.0.0.1:80,127.0.0.1:443,127.0.0.4:14000,localhost:8080",
         "built-in carrier group C (networks 46003, 46005): host:port list"},
        {"harl.builtin_wifi", "127.0.0.1:14000,127.0.0.1:80,127.0.0.1:443,localhost:8080",
         "built-in Wi-Fi group: host:port list"},
        {"harl.fallback_address", "localhost:8080",
         "server address a pick returns when a list has nothing usable (host:port)"},
        {"harl.common_address", "localhost:8080",
         "server address both TCP lists always carry (host:port)"},
    });
  });
}

std::vector<std::string> BuiltinServerGroup(BuiltinGroup group) {
  RegisterServerListSettings();
  std::string text = platform::Settings::getString(GroupSetting(group));
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string entry = text.substr(start, comma - start);
    while (!entry.empty() && entry.front() == ' ') entry.erase(entry.begin());
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (!entry.empty()) out.push_back(entry);
    start = comma + 1;
  }
  return out;
}

std::string FallbackServerAddress() {
  RegisterServerListSettings();
  return platform::Settings::getString("harl.fallback_address");
}

std::string CommonServerAddress() {
  RegisterServerListSettings();
  return platform::Settings::getString("harl.common_address");
}

}  // namespace harl
