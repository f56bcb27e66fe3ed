#pragma once
// Process-wide switches of the messaging SDK, set by the manager before initialisation and
// read by initialisation, login, the logger and the push set-up.
//
// `enableIM` is true only while a core bridge is registered and `disableIM` was not called.
// `enableCrashReport` is false: no crash reporter exists in this system.
//
// Thread safety: every field from any thread (atomics; texts under a lock).

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace orlet {

class VixGlobalConfig {
 public:
  static VixGlobalConfig& sharedInstance();

  bool enableCrashReport() const { return enableCrashReport_.load(); }
  void setEnableCrashReport(bool on) { enableCrashReport_ = on; }
  bool enableIM() const;
  void setEnableIM(bool on) { enableIM_ = on; }
  bool enableLogPrint() const { return enableLogPrint_.load(); }
  void setEnableLogPrint(bool on) { enableLogPrint_ = on; }

  std::string logLevel() const;
  void setLogLevel(const std::string& name);
  std::string logListenerLevel() const;
  void setLogListenerLevel(const std::string& name);
  std::optional<std::string> dbPath() const;
  void setDbPath(const std::string& path);

 private:
  VixGlobalConfig() = default;

  std::atomic<bool> enableCrashReport_{false};
  std::atomic<bool> enableIM_{true};
  std::atomic<bool> enableLogPrint_{true};
  mutable std::mutex mu_;
  std::string logLevel_ = "DEBUG";          // guarded by mu_
  std::string logListenerLevel_ = "DEBUG";  // guarded by mu_
  std::optional<std::string> dbPath_;       // guarded by mu_
};

// The optional crash-report component. None exists here, so every call does nothing.
class VixFennickWapper {
 public:
  static void setComponentIdentifier(const std::string&, const std::string&) {}
  static void startWithAppId(const std::string&) {}
  static void setUserIdentifier(const std::string&) {}
  static void logFennick(int64_t, const std::string&, const std::string&) {}
};

}  // namespace orlet
