#include "tests/peer/sso/ServerListFixture.h"

#include <cassert>

#include "platform/Settings.h"

namespace peer::sso {
namespace {

std::vector<std::string> ToAddresses(const std::string& host, const std::vector<int>& ports) {
  std::vector<std::string> out;
  for (int port : ports) out.push_back(host + ":" + std::to_string(port));
  return out;
}

bool IsRegistered(const std::string& name) {
  for (const auto& spec : platform::Settings::all()) {
    if (name == spec.name) return true;
  }
  return false;
}

}  // namespace

const std::vector<std::string>& ServerListFixture::SettingNames() {
  static const std::vector<std::string> names = {"harl.builtin_foreign", "harl.builtin_group_a",
                                                 "harl.builtin_group_b", "harl.builtin_group_c",
                                                 "harl.builtin_wifi",    "harl.fallback_address",
                                                 "harl.common_address"};
  return names;
}

ServerListFixture::ServerListFixture(const std::string& host, const std::vector<int>& ports)
    : ServerListFixture(ToAddresses(host, ports)) {}

ServerListFixture::ServerListFixture(std::vector<std::string> addresses)
    : addresses_(std::move(addresses)) {
  assert(!addresses_.empty());
  std::string group;
  for (const auto& a : addresses_) group += (group.empty() ? "" : ",") + a;
  for (const std::string& name : SettingNames()) {
    if (IsRegistered(name)) previous_.emplace_back(name, platform::Settings::getString(name));
    bool single = name == "harl.fallback_address" || name == "harl.common_address";
    platform::Settings::set(name, single ? addresses_.front() : group);
  }
}

ServerListFixture::~ServerListFixture() {
  for (const std::string& name : SettingNames()) {
    bool restored = false;
    for (const auto& [n, value] : previous_) {
      if (n == name) {
        platform::Settings::set(name, value);
        restored = true;
      }
    }
    if (restored) continue;
    // Registered only after construction: back to its default.
    for (const auto& spec : platform::Settings::all()) {
      if (name == spec.name) platform::Settings::set(name, spec.defaultValue);
    }
  }
}

}  // namespace peer::sso
