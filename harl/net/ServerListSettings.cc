#include "harl/net/ServerListSettings.h"

#include <mutex>

#include "harl/HarlSettings.h"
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

void RegisterServerListSettings() { RegisterHarlSettings(); }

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
