#include "harl/base/KeychainOp.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "harl/HarlSettings.h"
#include "platform/Keychain.h"

#ifndef LANTREL_BUNDLE_ID
#define LANTREL_BUNDLE_ID ""
#endif

namespace harl {
namespace {

std::atomic<platform::Keychain*> g_testKeychain{nullptr};

platform::Keychain& Store() {
  platform::Keychain* k = g_testKeychain.load();
  return k ? *k : platform::Keychain::standard();
}

std::vector<std::uint8_t> KeychainBytes(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

constexpr char kMarkerAccount[] = "bundleSeedID";

}  // namespace

void KeychainOp::SetKeychainForTesting(platform::Keychain* keychain) { g_testKeychain = keychain; }

bool KeychainOp::addPasswordItem(const std::string& password, const std::string& userName,
                                 const std::string& accessGroup) {
  std::vector<std::uint8_t> existing;
  int status = Store().get(accessGroup, userName, &existing);
  if (status == platform::Keychain::kOk) return false;  // duplicate item
  if (status != platform::Keychain::kItemNotFound) return false;
  return Store().set(accessGroup, userName, KeychainBytes(password)) == platform::Keychain::kOk;
}

std::optional<std::string> KeychainOp::getPasswordItemForUserName(const std::string& userName,
                                                                  const std::string& accessGroup) {
  std::vector<std::uint8_t> value;
  if (Store().get(accessGroup, userName, &value) != platform::Keychain::kOk) return std::nullopt;
  return std::string(value.begin(), value.end());
}

bool KeychainOp::updatePasswordItem(const std::string& password, const std::string& userName,
                                    const std::string& accessGroup) {
  std::vector<std::uint8_t> existing;
  if (Store().get(accessGroup, userName, &existing) != platform::Keychain::kOk) return false;
  return Store().set(accessGroup, userName, KeychainBytes(password)) == platform::Keychain::kOk;
}

bool KeychainOp::deletePasswordItemWithUserName(const std::string& userName,
                                                const std::string& accessGroup) {
  int status = Store().remove(accessGroup, userName);
  return status == platform::Keychain::kOk || status == platform::Keychain::kItemNotFound;
}

std::optional<std::string> KeychainOp::getBundleSeedId() {
  std::vector<std::uint8_t> value;
  int status = Store().get("", kMarkerAccount, &value);
  if (status == platform::Keychain::kItemNotFound) {
    std::string marker = BundleSeedIdSetting() + "." + LANTREL_BUNDLE_ID;
    value = KeychainBytes(marker);
    status = Store().set("", kMarkerAccount, value);
  }
  if (status != platform::Keychain::kOk) return std::nullopt;
  std::string group(value.begin(), value.end());
  return group.substr(0, group.find('.'));
}

}  // namespace harl
