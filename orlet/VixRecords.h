#pragma once
// The SDK's records the core bridge reads: the user configuration, the logging-in user and the
// event report. Plain values; the SDK's manager fills them. The listeners are shared: the core's
// notification and listener adapters call the ones set when the event arrives.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orlet/VixListeners.h"

namespace orlet {

struct VixFriendshipSetting {
  uint64_t friendFlags = 0;
  std::vector<std::string> friendCustom;
  std::vector<std::string> userCustom;
};

struct VixGroupSetting {
  uint64_t groupFlags = 0;
  std::vector<std::string> groupCustom;
  uint64_t memberFlags = 0;
  std::vector<std::string> memberCustom;
};

struct VixUserConfig {
  std::optional<std::string> currentUser;  // nullopt: not set
  bool enableStorage = true;
  bool enableAutoReport = false;
  bool enableReadReceipt = false;
  bool enableRecnetContact = false;
  bool enableRecnetContactNotify = false;
  bool enableFriendProxy = false;
  bool enableGroupAss = false;
  std::optional<VixFriendshipSetting> frdSetting;
  std::optional<VixGroupSetting> grpSetting;

  std::shared_ptr<VixMessageListener> msgListener;
  VixMessageListenerSet msgListeners;
  std::shared_ptr<VixMessageUpdateListener> msgUpdateListener;
  std::shared_ptr<VixUploadProgressListener> uploadProgressListener;
  std::shared_ptr<VixRefreshListener> refreshListener;
  std::shared_ptr<VixMessageReceiptListener> receiptListener;
  std::shared_ptr<VixUserDefinedStatusListener> userDefinedStatusListener;
  std::shared_ptr<VixFriendshipProxyListener> friendshipProxyListener;
  std::shared_ptr<VixGroupAssistantListener> groupAssListener;
  std::shared_ptr<VixGroupMemberListener> groupMemberListener;
  std::shared_ptr<VixGroupEventListener> groupEventListener;
};

// One user configuration shared by the bridge and the adapters it hands to the core, so a
// listener set after login is the one called. Any thread; `get` returns a snapshot.
class VixSharedUserConfig {
 public:
  explicit VixSharedUserConfig(VixUserConfig c) : config_(std::move(c)) {}
  VixUserConfig get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return config_;
  }
  void set(VixUserConfig c) {
    std::lock_guard<std::mutex> lock(mu_);
    config_ = std::move(c);
  }

 private:
  mutable std::mutex mu_;
  VixUserConfig config_;  // guarded by mu_
};

struct VixInnerUser {
  int32_t sdkAppId = 0;
  std::string identifier;
  std::string accoutType;
  std::string appidAt3rd;
  std::string a2;  // bytes
  uint64_t tinyId = 0;
};

// The SDK's event report; `EndEvent` stamps the end time (milliseconds since the epoch, on the
// core's clock, which tests replace with a manual one).
struct VixInnerReportItem {
  int32_t event = 0;
  int32_t code = 0;
  std::string desc;
  uint64_t startMs = 0;
  uint64_t endMs = 0;

  // Stamps the start time (an event made with it starts now).
  void BeginEvent();
  void EndEvent();
};

}  // namespace orlet
