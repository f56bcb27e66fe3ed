#pragma once
// The live-room facade's root: the platform application id and account type the client
// initialised it with, which the facade's requests read.
//
// Threads: any; the two values are atomic.

#include <atomic>
#include <cstdint>

namespace kivra {

class KivraSDK {
 public:
  static KivraSDK& sharedInstance();

  int32_t getAppId() const { return appId_.load(); }
  void setAppId(int32_t appId) { appId_.store(appId); }
  int32_t getAccountType() const { return accountType_.load(); }
  void setAccountType(int32_t accountType) { accountType_.store(accountType); }

 private:
  KivraSDK() = default;
  std::atomic<int32_t> appId_{0};
  std::atomic<int32_t> accountType_{0};
};

}  // namespace kivra
