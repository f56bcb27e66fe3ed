#pragma once
// The bridge from the messaging SDK's objects to the messaging core: starts the core once with
// the platform environment, starts and tears down the core user of the logged-in identifier,
// forwards per-user requests (login sync, pushes, task-thread jobs) and reports, and moves the
// message databases of older releases from the cache folder into the data folder.
//
// Folders: caches = the platform cache folder; data = `dbPath` of the global configuration when
// not empty, else the platform data folder + "/com_morvane_orlet_data".
//
// Thread safety: the instance operations run on their callers' threads (`initUser` on the thread
// pool); the core guards its user table. The blocks of `initUser` are answered on the main loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "orlet/OrletErrors.h"
#include "orlet/VixRecords.h"

namespace imcore {
struct UserConfig;
}

namespace orlet {

class VixIMCoreImpl {
 public:
  static constexpr const char* kSdkVersion = "2.5.4";
  static constexpr uint32_t kBuild = 10421;
  static constexpr uint32_t kSubBuild = 10420;
  static constexpr int32_t kDbFailed = err::kDbFailed;
  static constexpr const char* kDbFailedText = err::kDbFailedText;
  static constexpr const char* kCoreLogPrefix = "orlet_";

  using Success = std::function<void()>;
  using Failure = std::function<void(int32_t code, const std::string& text)>;

  static int32_t initTarsk();
  static std::string getVersion();
  static void ReportEvent(VixInnerReportItem* item);
  static void ReportSimulateIDFA(const std::string& idfa);

  static std::string cachesFolder();
  static std::string dataFolder();

  VixIMCoreImpl(VixUserConfig userConfig, VixInnerUser user);

  int32_t initUser(const std::string& tinyid, Success succ, Failure fail);
  int32_t prepareTarsk(const std::string& accountType, const std::string& appidAt3rd,
                       const std::string& identifier, Success succ, Failure fail) {
    return 0;
  }
  void loginSyncMsg();
  int32_t manualPush(const std::string& packet);
  void runOnTaskThread(std::function<void()> block);
  void logoutSdk();
  void moveDBToDocDir();

  // Copies: the wrapper updates the configuration from any thread while another thread's
  // forwarded call reads it, so each call works on the copy it took at its start.
  VixUserConfig userConfig() const {
    std::lock_guard<std::mutex> lock(mu_);
    return userConfig_;
  }
  // Also reaches the adapters already handed to the core (listeners set after login).
  void setUserConfig(VixUserConfig config) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      userConfig_ = config;
    }
    shared_->set(std::move(config));
  }
  const std::shared_ptr<VixSharedUserConfig>& sharedUserConfig() const { return shared_; }
  VixInnerUser user() const {
    std::lock_guard<std::mutex> lock(mu_);
    return user_;
  }
  void setUser(VixInnerUser user) {
    std::lock_guard<std::mutex> lock(mu_);
    user_ = std::move(user);
  }

  // The core's user options built from the configuration, with a cache adapter for each cache
  // listener that is set (`initUser` adds the notification handler).
  static imcore::UserConfig buildUserOptions(const VixUserConfig& config);

 private:
  std::string currentIdentifier() const { return userConfig().currentUser.value_or(""); }

  mutable std::mutex mu_;     // guards userConfig_ and user_; nothing is called under it
  VixUserConfig userConfig_;  // guarded by mu_
  std::shared_ptr<VixSharedUserConfig> shared_;
  VixInnerUser user_;  // guarded by mu_
};

}  // namespace orlet
