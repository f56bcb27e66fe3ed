#include "login/Tessel64_SafeSingleItemWrapper.h"

#include <sys/stat.h>
#include <unistd.h>

#include "login/TesselLog.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/Value.h"

namespace gant {

Tessel64_SafeSingleItemWrapper::Tessel64_SafeSingleItemWrapper(std::string identifier,
                                                               platform::Keychain* keychain)
    : identifier_(std::move(identifier)),
      keychain_(keychain ? keychain : &platform::Keychain::standard()) {}

std::unique_ptr<Tessel64_SafeSingleItemWrapper>
Tessel64_SafeSingleItemWrapper::initSafeWithIdentifier(const std::string& identifier,
                                                       const std::string&,
                                                       platform::Keychain* keychain) {
  std::unique_ptr<Tessel64_SafeSingleItemWrapper> w(
      new Tessel64_SafeSingleItemWrapper(identifier, keychain));
  w->filePath_ = dataSafeFilePathWithName(identifier);
  struct stat st {};
  if (::stat(w->filePath_.c_str(), &st) == 0) {
    TESSEL_LOG(3, "Using <<<<  file  >>>> for ksid and pwd sigkey");
    std::string text;
    platform::Value v;
    if (platform::Paths::readFile(w->filePath_, &text) && platform::Value::fromJson(text, &v) &&
        v.asMap()) {
      for (const auto& [key, entry] : *v.asMap()) {
        if (const platform::Bytes* b = entry.asBytes()) w->wapperDict_[key] = *b;
      }
    } else {
      TESSEL_LOG(1, "key store file unreadable, starting empty");
    }
    ::chmod(w->filePath_.c_str(), 0600);
  }
  TESSEL_LOG(3, "Using <<<<  keychain  >>>> for ksid and pwd sigkey");
  return w;
}

std::optional<Bytes> Tessel64_SafeSingleItemWrapper::fileStoreForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = wapperDict_.find(key);
  if (it == wapperDict_.end()) {
    TESSEL_LOG(3, "Read pwd sigkey from <<<<  file  >>>>  NULL, key=%s", key.c_str());
    return std::nullopt;
  }
  TESSEL_LOG(3, "Read pwd sigkey from file ok, key=%s, len=%zu", key.c_str(), it->second.size());
  return it->second;
}

std::optional<Bytes> Tessel64_SafeSingleItemWrapper::keyChainStoreForKey(
    const std::string& key) const {
  TESSEL_LOG(3, "Read ksid and pwd sigkey from <<<<  Keychain  >>>> ");
  Bytes value;
  if (keychain_->get("login." + identifier_, key, &value) != platform::Keychain::kOk) {
    return std::nullopt;
  }
  return value;
}

bool Tessel64_SafeSingleItemWrapper::setKeyChainStoreObject(const Bytes& value,
                                                            const std::string& key) {
  return keychain_->set("login." + identifier_, key, value) == platform::Keychain::kOk;
}

bool Tessel64_SafeSingleItemWrapper::setFileStoreObject(const Bytes& value,
                                                        const std::string& key) {
  TESSEL_LOG(3, "Set ksid and pwd sigkey into <<<<  file  >>>> ");
  std::lock_guard<std::mutex> lock(mu_);
  auto it = wapperDict_.find(key);
  if (it != wapperDict_.end() && it->second == value) return true;
  wapperDict_[key] = value;
  TESSEL_LOG(4, "set File object for key %s", key.c_str());
  if (!writeLocked()) {
    TESSEL_LOG(1, "write File failed");
    return false;
  }
  return true;
}

bool Tessel64_SafeSingleItemWrapper::writeLocked() {
  platform::ValueMap m;
  for (const auto& [key, value] : wapperDict_) m[key] = platform::Bytes(value);
  ++writes_;
  return platform::Paths::writeFileAtomically(filePath_, platform::Value(m).toJson(), 0600);
}

void Tessel64_SafeSingleItemWrapper::resetSafeKeychainItem() {
  std::lock_guard<std::mutex> lock(mu_);
  ::unlink(filePath_.c_str());
  keychain_->remove("login." + identifier_, kAccountKey);
  keychain_->remove("login." + identifier_, kValueKey);
}

void installSafeSingleItemWrapper() {
  setTesselKeyStoreFactory([](const std::string& identifier) -> std::unique_ptr<TesselKeyStore> {
    return Tessel64_SafeSingleItemWrapper::initSafeWithIdentifier(identifier);
  });
}

}  // namespace gant
