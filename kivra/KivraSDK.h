#pragma once
// The live-room facade's root. The client initialises it once with the platform application id
// and account type; the root then brings up, in this order, the messaging SDK, the crash
// component, the login SDK, its user-status listener registration and the audio/video context,
// keeps the context for the other facade classes, relays the messaging SDK's user-status events
// to the client's listener (a forced offline first leaves the room) and offers the facade's
// version, log call and log settings.
//
// Before a successful `initSdk` there is no context and the connection and refresh listener
// setters do nothing. A later successful `initSdk` runs the whole road again and replaces the
// context. Nothing tears the root down.
//
// Threads: the client calls on the main loop; the relays run where the messaging SDK reports
// them (the main loop). The application id and account type are atomic (any thread); the log
// calls run on any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include "orlet/VixManager.h"
#include "platform/ThreadChecker.h"

namespace morvane::av {
class SorelContext;
}  // namespace morvane::av

namespace orlet {
class VixRefreshListener;
}  // namespace orlet

namespace kivra {

class KivraSDK final : public orlet::VixUserStatusListener,
                       public std::enable_shared_from_this<KivraSDK> {
 public:
  // The root, created on the first call (once per process, any thread).
  static KivraSDK& getInstance();
  static KivraSDK& sharedInstance() { return getInstance(); }

  // 0 on success, else the messaging SDK's code (nothing further initialised).
  int32_t initSdk(int32_t appId, int32_t accountType);
  // "1.7.0.11812".
  static std::string getVersion();

  int32_t getAppId() const { return appId_.load(); }
  void setAppId(int32_t appId) { appId_.store(appId); }
  int32_t getAccountType() const { return accountType_.load(); }
  void setAccountType(int32_t accountType) { accountType_.store(accountType); }

  // The context made by the last successful `initSdk`, or null.
  std::shared_ptr<morvane::av::SorelContext> getAVContext() const;
  void setAVContext(std::shared_ptr<morvane::av::SorelContext> context);
  // Always the messaging SDK's shared manager.
  orlet::VixManager& getVixManager() const { return orlet::VixManager::sharedInstance(); }

  // The client's listener, held strongly and replacing any earlier one.
  void setUserStatusListener(std::shared_ptr<orlet::VixUserStatusListener> listener);
  std::shared_ptr<orlet::VixUserStatusListener> userStatusListener() const;
  // Handed to the messaging SDK's manager (and kept alive here) after a successful `initSdk`;
  // before it, nothing happens.
  void setConnListener(std::shared_ptr<orlet::VixConnListener> listener);
  void setRefreshListener(std::shared_ptr<orlet::VixRefreshListener> listener);

  // orlet::VixUserStatusListener: the relays to the client's listener.
  void onForceOffline() override;
  void onReConnFailed(int32_t code, const std::string& err) override;
  void onUserSigExpired() override;

  // The facade log (KivraLogManager).
  static void kivraLog(const std::string& tag, int64_t level, const std::string& pos,
                       const std::string& msg, const std::string& ext);
  static void kivralog(int64_t level, const std::string& tag, const std::string& msg);
  static void setLogLevel(int64_t level);
  static int64_t getLogLevel();
  static void setConsoleLogPrint(bool print);

  // Uploads the day's logs (`logDayOffset` days ago) with the stored application id in both id
  // places and the logged-in identifier; the result (code, message, log key) on the main loop.
  using UploadResult = std::function<void(int32_t code, const std::optional<std::string>& msg,
                                          const std::optional<std::string>& logKey)>;
  void uploadLog(const std::optional<std::string>& logDesc, int32_t logDayOffset,
                 UploadResult uploadResult);
  // A zip archive of the folder's files; whether it was written.
  static bool createZipFileAtPath(const std::string& path, const std::string& directory);

 private:
  KivraSDK() = default;

  platform::ThreadChecker thread_;
  std::atomic<int32_t> appId_{0};
  std::atomic<int32_t> accountType_{0};
  bool imManager_ = false;  // set by a successful `initSdk`
  std::shared_ptr<morvane::av::SorelContext> avContext_;
  std::shared_ptr<orlet::VixUserStatusListener> imUserStatusListener_;
  std::shared_ptr<orlet::VixConnListener> connListener_;
  std::shared_ptr<orlet::VixRefreshListener> refreshListener_;
};

}  // namespace kivra
