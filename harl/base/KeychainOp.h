#pragma once
// Small secrets in the keychain: one generic-password item per user name, optionally in an
// access group (the item's service; "" when none), and the application identifier prefix
// (bundle seed id) kept in a marker item (service "", account "bundleSeedID", value
// "<seed>.<bundle id>", the seed from the setting "harl.bundle_seed_id").
//
// Statuses 0 and -25300 (not found) are told apart; every other status is a failure. Nothing
// is logged (values are secrets).
//
// Thread safety: any thread; the keychain serialises its items.

#include <optional>
#include <string>

namespace platform {
class Keychain;
}

namespace harl {

class KeychainOp {
 public:
  // NO when the item exists already (it is not replaced).
  static bool addPasswordItem(const std::string& password, const std::string& userName,
                              const std::string& accessGroup = "");
  static std::optional<std::string> getPasswordItemForUserName(const std::string& userName,
                                                               const std::string& accessGroup = "");
  // NO when no item exists (an update never creates one).
  static bool updatePasswordItem(const std::string& password, const std::string& userName,
                                 const std::string& accessGroup = "");
  // YES also when the item does not exist.
  static bool deletePasswordItemWithUserName(const std::string& userName,
                                             const std::string& accessGroup = "");
  // The part before the first "." of the marker item's access group; the first call creates
  // the marker.
  static std::optional<std::string> getBundleSeedId();

  // Tests point the store at a keychain file of their own; nullptr returns to the standard one.
  static void SetKeychainForTesting(platform::Keychain* keychain);
};

}  // namespace harl
