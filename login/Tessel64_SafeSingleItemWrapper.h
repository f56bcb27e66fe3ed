#pragma once
// The small key store of the platform information: a dictionary mirrored in the file
// "Tessel64_TesselConf/<identifier>" (JSON map of key → Base64 bytes; file 0600 in a 0700
// folder, replaced atomically, written only when a value changes) plus a keychain item of the
// same identifier. The keychain is the platform's file-backed stand-in (platform::Keychain), not
// a system keychain: its protection is the per-user folder's mode as well.
//
// Keychain item: service "login.<identifier>", account = the entry's key.
//
// Thread safety: any thread (one mutex).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "login/Tessel64_TesselPlatformInfo.h"

namespace platform {
class Keychain;
}

namespace gant {

class Tessel64_SafeSingleItemWrapper : public TesselKeyStore {
 public:
  // `keychain` null: platform::Keychain::standard(). The access group is not used on this system.
  static std::unique_ptr<Tessel64_SafeSingleItemWrapper> initSafeWithIdentifier(
      const std::string& identifier, const std::string& accessGroup = {},
      platform::Keychain* keychain = nullptr);

  std::optional<Bytes> fileStoreForKey(const std::string& key) const override;
  std::optional<Bytes> keyChainStoreForKey(const std::string& key) const override;
  bool setFileStoreObject(const Bytes& value, const std::string& key) override;
  void resetSafeKeychainItem() override;
  // Writes the keychain item's entry.
  bool setKeyChainStoreObject(const Bytes& value, const std::string& key);

  const std::string& filePath() const { return filePath_; }
  int fileWritesForTesting() const { return writes_; }

 private:
  Tessel64_SafeSingleItemWrapper(std::string identifier, platform::Keychain* keychain);
  bool writeLocked();

  std::string identifier_;
  std::string filePath_;
  platform::Keychain* keychain_;
  mutable std::mutex mu_;
  std::map<std::string, Bytes> wapperDict_;  // guarded by mu_
  int writes_ = 0;                           // guarded by mu_
};

// Installs the wrapper as the platform information's key-store factory.
void installSafeSingleItemWrapper();

}  // namespace gant
