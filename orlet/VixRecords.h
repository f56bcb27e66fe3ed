#pragma once
// The SDK's records the core bridge reads: the user configuration, the logging-in user and the
// event report. Plain values; the SDK's manager fills them (listeners are wired by the
// notification and listener adapters, which add their fields here).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

  void EndEvent();
};

}  // namespace orlet
